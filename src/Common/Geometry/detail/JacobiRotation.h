// JacobiRotation.h: one rotation of the cyclic Jacobi eigenvalue method on a small symmetric matrix.
// Internal: never installed. Shared by the 3x3 sweeps of the planarity test and the 4x4 sweeps of
// the optimal rotation.
#pragma once

#include <cmath>

namespace Geometry {
namespace detail {

// Beyond this |theta| the square theta^2 nears overflow (about 1.3e154); the smaller root
// t = tan φ is then 1/(2·theta) to rounding.
constexpr double jacobiLargeTheta = 1e150;

// Zeroes the off-diagonal pair a[p][q] = a[q][p] (p < q, a[p][q] not 0) of the symmetric matrix a
// by a plane rotation, and turns columns p and q of v, which accumulates the eigenvectors. Forced
// inline: the sweeps call it with constant sizes, and as a call it would keep a and v in memory.
template <int N>
inline __attribute__((always_inline)) void JacobiRotation(double (&a)[N][N], double (&v)[N][N], int p, int q)
{
    const double apq = a[p][q];
    // The rotation angle from tan 2φ = 2·a_pq/(a_qq - a_pp), with the smaller root t = tan φ.
    const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
    const double t = std::fabs(theta) > jacobiLargeTheta
                         ? 0.5 / theta
                         : (theta < 0.0 ? -1.0 : 1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    const double c = 1.0 / std::sqrt(t * t + 1.0);
    const double s = t * c;
    a[p][p] -= t * apq;
    a[q][q] += t * apq;
    a[p][q] = 0.0;
    a[q][p] = 0.0;
    for (int r = 0; r < N; ++r) {
        if (r == p || r == q)
            continue;
        const double arp = a[r][p];
        const double arq = a[r][q];
        a[r][p] = a[p][r] = c * arp - s * arq;
        a[r][q] = a[q][r] = s * arp + c * arq;
    }
    for (int r = 0; r < N; ++r) {
        const double vrp = v[r][p];
        const double vrq = v[r][q];
        v[r][p] = c * vrp - s * vrq;
        v[r][q] = s * vrp + c * vrq;
    }
}

} // namespace detail
} // namespace Geometry
