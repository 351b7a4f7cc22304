// SuperpositionKernel.h: the one pass over a moving set and the reference that a fit needs.
// Internal: never installed. Included by Superposition.cpp, which compiles the pass once for
// baseline x86-64 and once for AVX2, and by the test that checks both give the same bits.
#pragma once

#include <cstddef>
#include <cstring>

#include "../Point3d.h"

namespace Geometry {
namespace detail {

// Point k of a pass goes to partial sum (lane) k mod 4; each lane adds in increasing k; lanes
// combine as (l0 + l1) + (l2 + l3). The order is written out here, independent of the vector
// width, so the baseline and the AVX2 builds compute the same bits.
constexpr std::size_t passLanes = 4;

inline double CombineLanes(const double (&s)[passLanes]) { return (s[0] + s[1]) + (s[2] + s[3]); }

// The lane sums of one pass, with a' = a - shift (shift: the first moving point), e = b - cb
// (cb: the reference centroid) and u = w·a' (u = a' without weights):
// m[3r + c] = sum of u_r·e_c, s[r] = sum of u_r, g = sum of (u_x·a'_x + u_y·a'_y) + u_z·a'_z.
struct PassSums {
    double m[9][passLanes];
    double s[3][passLanes];
    double g[passLanes];
};

// The shift and centroid a pass subtracts.
struct PassOrigins {
    double sx, sy, sz;
    double cx, cy, cz;
};

typedef double PassVector __attribute__((vector_size(32)));

// Vectors travel by reference only: passing them by value would change with the target's ABI.
inline void LoadLanes(PassVector& r, const double (&v)[passLanes]) { std::memcpy(&r, v, sizeof r); }

inline void StoreLanes(double (&v)[passLanes], const PassVector& r) { std::memcpy(v, &r, sizeof r); }

// Adds points [k0, k1) to the sums (k0 a multiple of 4). With stats false only m is summed (the
// pairwise matrix knows s and g of every frame already); the bits of m do not depend on it.
template <bool weighted, bool stats>
inline __attribute__((always_inline)) void AccumulatePass(const Point3d* a, const Point3d* b, const double* w,
                                                          const PassOrigins& o, std::size_t k0, std::size_t k1,
                                                          PassSums& sums)
{
    PassVector m[9];
    PassVector s[3];
    PassVector g;
    for (int i = 0; i < 9; ++i)
        LoadLanes(m[i], sums.m[i]);
    for (int i = 0; i < 3; ++i)
        LoadLanes(s[i], sums.s[i]);
    LoadLanes(g, sums.g);
    const PassVector sx = {o.sx, o.sx, o.sx, o.sx}, sy = {o.sy, o.sy, o.sy, o.sy}, sz = {o.sz, o.sz, o.sz, o.sz};
    const PassVector cx = {o.cx, o.cx, o.cx, o.cx}, cy = {o.cy, o.cy, o.cy, o.cy}, cz = {o.cz, o.cz, o.cz, o.cz};
    std::size_t k = k0;
    for (; k + passLanes <= k1; k += passLanes) {
        const Point3d* p = a + k;
        const Point3d* q = b + k;
        const PassVector ax = PassVector{p[0].x, p[1].x, p[2].x, p[3].x} - sx;
        const PassVector ay = PassVector{p[0].y, p[1].y, p[2].y, p[3].y} - sy;
        const PassVector az = PassVector{p[0].z, p[1].z, p[2].z, p[3].z} - sz;
        const PassVector ex = PassVector{q[0].x, q[1].x, q[2].x, q[3].x} - cx;
        const PassVector ey = PassVector{q[0].y, q[1].y, q[2].y, q[3].y} - cy;
        const PassVector ez = PassVector{q[0].z, q[1].z, q[2].z, q[3].z} - cz;
        PassVector ux = ax, uy = ay, uz = az;
        if (weighted) {
            const PassVector wk = {w[k], w[k + 1], w[k + 2], w[k + 3]};
            ux = wk * ax;
            uy = wk * ay;
            uz = wk * az;
        }
        m[0] += ux * ex;
        m[1] += ux * ey;
        m[2] += ux * ez;
        m[3] += uy * ex;
        m[4] += uy * ey;
        m[5] += uy * ez;
        m[6] += uz * ex;
        m[7] += uz * ey;
        m[8] += uz * ez;
        if (stats) {
            s[0] += ux;
            s[1] += uy;
            s[2] += uz;
            g += (ux * ax + uy * ay) + uz * az;
        }
    }
    for (int i = 0; i < 9; ++i)
        StoreLanes(sums.m[i], m[i]);
    for (int i = 0; i < 3; ++i)
        StoreLanes(sums.s[i], s[i]);
    StoreLanes(sums.g, g);
    // The last n mod 4 points, each into its own lane, the same arithmetic one lane at a time.
    for (; k < k1; ++k) {
        const std::size_t l = k % passLanes;
        const double ax = a[k].x - o.sx, ay = a[k].y - o.sy, az = a[k].z - o.sz;
        const double ex = b[k].x - o.cx, ey = b[k].y - o.cy, ez = b[k].z - o.cz;
        double ux = ax, uy = ay, uz = az;
        if (weighted) {
            ux = w[k] * ax;
            uy = w[k] * ay;
            uz = w[k] * az;
        }
        sums.m[0][l] += ux * ex;
        sums.m[1][l] += ux * ey;
        sums.m[2][l] += ux * ez;
        sums.m[3][l] += uy * ex;
        sums.m[4][l] += uy * ey;
        sums.m[5][l] += uy * ez;
        sums.m[6][l] += uz * ex;
        sums.m[7][l] += uz * ey;
        sums.m[8][l] += uz * ez;
        if (stats) {
            sums.s[0][l] += ux;
            sums.s[1][l] += uy;
            sums.s[2][l] += uz;
            sums.g[l] += (ux * ax + uy * ay) + uz * az;
        }
    }
}

} // namespace detail
} // namespace Geometry
