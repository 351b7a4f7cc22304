// detail/LatticeImage.h: the reduced lattice of a cell as plain doubles, lattice vectors from
// integer coefficients, and the exact search for the shortest image of a displacement.
#pragma once

#include <cmath>

#include "../Cell.h"
#include "../Point3d.h"

namespace Geometry {
namespace detail {

struct Lattice {
    Point3d basis[3];      // the reduced basis vectors
    Point3d reciprocal[3]; // their reciprocal vectors: coefficient k of d is d·reciprocal[k]
    double reciprocalLength[3];
    // The longest displacement whose reduced fractional coordinates all lie in [-1/2, 1/2]: no
    // rounded remainder is longer (up to rounding).
    double longestRemainder;
};

inline Point3d Row(const Matrix3x3& m, int r) { return Point3d(m.Get(r, 0), m.Get(r, 1), m.Get(r, 2)); }

inline double Dot(const Point3d& a, const Point3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline double SquaredLength(const Point3d& d) { return d.x * d.x + d.y * d.y + d.z * d.z; }

inline Lattice MakeLattice(const Cell& cell)
{
    Lattice l;
    for (int k = 0; k < 3; ++k) {
        l.basis[k] = Row(cell.ReducedVectors(), k);
        l.reciprocal[k] = Row(cell.ReducedReciprocal(), k);
        l.reciprocalLength[k] = std::sqrt(SquaredLength(l.reciprocal[k]));
    }
    double longest = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
        const double s0 = (corner & 1) ? 0.5 : -0.5, s1 = (corner & 2) ? 0.5 : -0.5, s2 = (corner & 4) ? 0.5 : -0.5;
        const Point3d v(s0 * l.basis[0].x + s1 * l.basis[1].x + s2 * l.basis[2].x,
                        s0 * l.basis[0].y + s1 * l.basis[1].y + s2 * l.basis[2].y,
                        s0 * l.basis[0].z + s1 * l.basis[1].z + s2 * l.basis[2].z);
        longest = std::fmax(longest, SquaredLength(v));
    }
    l.longestRemainder = std::sqrt(longest);
    return l;
}

// m0·b0 + m1·b1 + m2·b2 for integer-valued coefficients, summed in that order.
inline Point3d LatticeVector(const Point3d basis[3], double m0, double m1, double m2)
{
    return Point3d(m0 * basis[0].x + m1 * basis[1].x + m2 * basis[2].x,
                   m0 * basis[0].y + m1 * basis[1].y + m2 * basis[2].y,
                   m0 * basis[0].z + m1 * basis[1].z + m2 * basis[2].z);
}

// d + L, componentwise: the one form in which every image is computed, so the neighbour search
// and the minimum image give the same bits for the same coefficients.
inline Point3d Shifted(const Point3d& d, const Point3d& l) { return Point3d(d.x + l.x, d.y + l.y, d.z + l.z); }

// The reduced coefficients of the shortest image of d into m (integers held in doubles) and the
// image itself, d + LatticeVector(m); NaN when d is not finite.
inline Point3d ShortestImage(const Lattice& l, const Point3d& d, double m[3])
{
    // Slack on the search bounds, in fractional units: far above the rounding of the coefficients
    // (a few units in the last place of |f|), so that no candidate is lost to it.
    const double slack = 1e-9;
    const double f[3] = {Dot(d, l.reciprocal[0]), Dot(d, l.reciprocal[1]), Dot(d, l.reciprocal[2])};
    if (!(std::isfinite(f[0]) && std::isfinite(f[1]) && std::isfinite(f[2]))) {
        m[0] = m[1] = m[2] = 0.0;
        const double nan = std::nan("");
        return Point3d(nan, nan, nan);
    }
    double r[3];
    for (int k = 0; k < 3; ++k)
        r[k] = -std::nearbyint(f[k]);
    Point3d best = Shifted(d, LatticeVector(l.basis, r[0], r[1], r[2]));
    double best2 = SquaredLength(best);
    // Beyond the longest possible remainder the digits of d are gone (d is astronomically long);
    // the bound keeps the search to the few candidates a remainder can have.
    const double radius = std::fmin(std::sqrt(best2), l.longestRemainder) * (1.0 + slack);
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        const double remainder = f[k] + r[k];
        const double t = radius * l.reciprocalLength[k] + slack;
        lo[k] = std::ceil(-remainder - t);
        hi[k] = std::floor(-remainder + t);
    }
    m[0] = r[0];
    m[1] = r[1];
    m[2] = r[2];
    for (double n0 = lo[0]; n0 <= hi[0]; n0 += 1.0)
        for (double n1 = lo[1]; n1 <= hi[1]; n1 += 1.0)
            for (double n2 = lo[2]; n2 <= hi[2]; n2 += 1.0) {
                if (n0 == 0.0 && n1 == 0.0 && n2 == 0.0)
                    continue;
                const double c0 = r[0] + n0, c1 = r[1] + n1, c2 = r[2] + n2;
                const Point3d image = Shifted(d, LatticeVector(l.basis, c0, c1, c2));
                const double image2 = SquaredLength(image);
                if (image2 < best2) {
                    best = image;
                    best2 = image2;
                    m[0] = c0;
                    m[1] = c1;
                    m[2] = c2;
                }
            }
    return best;
}

} // namespace detail
} // namespace Geometry
