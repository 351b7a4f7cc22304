// SuperpositionKernel.h: the passes over point sets that a fit needs, in a fixed order of sums.
// Internal: never installed. Included by Superposition.cpp, which compiles the passes once for
// baseline x86-64 and once for AVX2, and by the test that checks both give the same bits.
#pragma once

#include <cstddef>
#include <cstring>

#include "../Point3d.h"

namespace Geometry {
namespace detail {

// Point k of a pass goes to partial sum (lane) k mod 4; each lane adds in increasing k; lanes
// combine as (l0 + l1) + (l2 + l3). Four points are twelve consecutive doubles, so the partial
// sums live in arrays of twelve, element 3·lane + coordinate, and a pass adds twelve products
// element by element: vector code of any width adds the same numbers in the same order.
constexpr std::size_t passLanes = 4;
constexpr std::size_t passWidth = 12;

inline double CombineLanes(double l0, double l1, double l2, double l3) { return (l0 + l1) + (l2 + l3); }

// The lane sums of coordinate c of an array of twelve.
inline double CombineCoordinate(const double (&s)[passWidth], int c)
{
    return CombineLanes(s[c], s[3 + c], s[6 + c], s[9 + c]);
}

// The partial sums of a pass over a moving set A and a reference B, with a = A - shift,
// e = B - cb and u = w·a (u = a without weights), element 3·lane + r:
// same[.] sums u_r·e_r, next[.] sums u_r·e_(r+1 mod 3), last[.] sums u_r·e_(r+2 mod 3).
struct PassSums {
    double same[passWidth];
    double next[passWidth];
    double last[passWidth];
};

// The shift and centroid a pass subtracts.
struct PassOrigins {
    double sx, sy, sz;
    double cx, cy, cz;
};

typedef double PassVector __attribute__((vector_size(32)));

// Vectors travel by reference only: passing them by value would change with the target's ABI.
inline void LoadVector(PassVector& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void StoreVector(double* p, const PassVector& v) { std::memcpy(p, &v, sizeof v); }

// One point into its lane, the same arithmetic as the vector code, one element at a time.
template <bool weighted>
inline void AddPoint(const Point3d& p, const Point3d& q, const double* w, std::size_t k, const PassOrigins& o,
                     PassSums& sums)
{
    const std::size_t j = 3 * (k % passLanes);
    const double a[3] = {p.x - o.sx, p.y - o.sy, p.z - o.sz};
    const double e[3] = {q.x - o.cx, q.y - o.cy, q.z - o.cz};
    double u[3] = {a[0], a[1], a[2]};
    if (weighted)
        for (int r = 0; r < 3; ++r)
            u[r] = w[k] * a[r];
    for (int r = 0; r < 3; ++r) {
        sums.same[j + r] += u[r] * e[r];
        sums.next[j + r] += u[r] * e[(r + 1) % 3];
        sums.last[j + r] += u[r] * e[(r + 2) % 3];
    }
}

// The helpers below work on the three vectors of twelve consecutive doubles (a block of four
// points, or an array of lane sums). They are forced inline so that every vector stays a register
// of the pass that calls them, compiled for that pass's target.

inline __attribute__((always_inline)) void LoadBlock(const double* p, PassVector& v0, PassVector& v1, PassVector& v2)
{
    LoadVector(v0, p);
    LoadVector(v1, p + 4);
    LoadVector(v2, p + 8);
}

inline __attribute__((always_inline)) void StoreBlock(double* p, const PassVector& v0, const PassVector& v1,
                                                      const PassVector& v2)
{
    StoreVector(p, v0);
    StoreVector(p + 4, v1);
    StoreVector(p + 8, v2);
}

// d less an origin o repeated in the pattern of a block, (x y z x | y z x y | z x y z).
inline __attribute__((always_inline)) void SubtractOrigin(PassVector& d0, PassVector& d1, PassVector& d2,
                                                          const PassVector& o0, const PassVector& o1,
                                                          const PassVector& o2)
{
    d0 -= o0;
    d1 -= o1;
    d2 -= o2;
}

// A block less a repeated origin o.
inline __attribute__((always_inline)) void LoadOffsets(const double* p, const PassVector& o0, const PassVector& o1,
                                                       const PassVector& o2, PassVector& d0, PassVector& d1,
                                                       PassVector& d2)
{
    LoadBlock(p, d0, d1, d2);
    SubtractOrigin(d0, d1, d2, o0, o1, o2);
}

// The twelve weights of four points, (w0 w0 w0 w1 | w1 w1 w2 w2 | w2 w3 w3 w3).
inline void WeightPattern(const double* w, PassVector& w0, PassVector& w1, PassVector& w2)
{
    PassVector wk;
    LoadVector(wk, w);
    w0 = __builtin_shufflevector(wk, wk, 0, 0, 0, 1);
    w1 = __builtin_shufflevector(wk, wk, 1, 1, 2, 2);
    w2 = __builtin_shufflevector(wk, wk, 2, 3, 3, 3);
}

// u = w·d for the block of points k to k + 3 (u = d without weights; w is not read then).
template <bool weighted>
inline __attribute__((always_inline)) void WeighBlock(const double* w, std::size_t k, const PassVector& d0,
                                                      const PassVector& d1, const PassVector& d2, PassVector& u0,
                                                      PassVector& u1, PassVector& u2)
{
    u0 = d0;
    u1 = d1;
    u2 = d2;
    if (weighted) {
        PassVector w0, w1, w2;
        WeightPattern(w + k, w0, w1, w2);
        u0 = w0 * d0;
        u1 = w1 * d1;
        u2 = w2 * d2;
    }
}

// Nine vectors in the layout of PassSums, the vectors of same, next and last: the sums while a
// pass runs, and the forms of a block of the reference that it multiplies by u.
struct PassVectors {
    PassVector same0, same1, same2, next0, next1, next2, last0, last1, last2;
};

inline __attribute__((always_inline)) void LoadVectors(const double* same, const double* next, const double* last,
                                                       PassVectors& v)
{
    LoadBlock(same, v.same0, v.same1, v.same2);
    LoadBlock(next, v.next0, v.next1, v.next2);
    LoadBlock(last, v.last0, v.last1, v.last2);
}

inline __attribute__((always_inline)) void StoreVectors(const PassVectors& v, double* same, double* next,
                                                        double* last)
{
    StoreBlock(same, v.same0, v.same1, v.same2);
    StoreBlock(next, v.next0, v.next1, v.next2);
    StoreBlock(last, v.last0, v.last1, v.last2);
}

// The forms of a block e of the reference: e itself, and e with each point's coordinates turned
// by one and by two places, (e_y e_z e_x) and (e_z e_x e_y) of every point.
inline __attribute__((always_inline)) void TurnCoordinates(const PassVector& e0, const PassVector& e1,
                                                           const PassVector& e2, PassVectors& f)
{
    f.same0 = e0;
    f.same1 = e1;
    f.same2 = e2;
    f.next0 = __builtin_shufflevector(e0, e1, 1, 2, 0, 4);
    f.next1 = __builtin_shufflevector(__builtin_shufflevector(e0, e1, 5, 3, 7, 7), e2, 0, 1, 2, 4);
    f.next2 = __builtin_shufflevector(e1, e2, 2, 6, 7, 5);
    f.last0 = __builtin_shufflevector(e0, e1, 2, 0, 1, 5);
    f.last1 = __builtin_shufflevector(__builtin_shufflevector(e0, e1, 3, 4, 6, 6), e2, 0, 1, 4, 3);
    f.last2 = __builtin_shufflevector(e1, e2, 3, 7, 5, 6);
}

// Adds u times the forms f to the sums s, element by element.
inline __attribute__((always_inline)) void AddProducts(const PassVector& u0, const PassVector& u1,
                                                       const PassVector& u2, const PassVectors& f, PassVectors& s)
{
    s.same0 += u0 * f.same0;
    s.same1 += u1 * f.same1;
    s.same2 += u2 * f.same2;
    s.next0 += u0 * f.next0;
    s.next1 += u1 * f.next1;
    s.next2 += u2 * f.next2;
    s.last0 += u0 * f.last0;
    s.last1 += u1 * f.last1;
    s.last2 += u2 * f.last2;
}

// Adds points [k0, k1) of A (a) and B (b) to the sums; k0 is a multiple of 4. The sums are nine
// named vectors (no arrays of vectors), and those of A alone are left to SpreadPoints, so that
// all nine stay in registers.
template <bool weighted>
inline __attribute__((always_inline)) void AccumulatePass(const Point3d* a, const Point3d* b, const double* w,
                                                          const PassOrigins& o, std::size_t k0, std::size_t k1,
                                                          PassSums& sums)
{
    PassVectors s;
    LoadVectors(sums.same, sums.next, sums.last, s);
    const PassVector shift0 = {o.sx, o.sy, o.sz, o.sx}, shift1 = {o.sy, o.sz, o.sx, o.sy},
                     shift2 = {o.sz, o.sx, o.sy, o.sz};
    const PassVector centre0 = {o.cx, o.cy, o.cz, o.cx}, centre1 = {o.cy, o.cz, o.cx, o.cy},
                     centre2 = {o.cz, o.cx, o.cy, o.cz};
    std::size_t k = k0;
    for (; k + passLanes <= k1; k += passLanes) {
        PassVector a0, a1, a2, e0, e1, e2, u0, u1, u2;
        LoadBlock(&a[k].x, a0, a1, a2);
        LoadBlock(&b[k].x, e0, e1, e2);
        SubtractOrigin(a0, a1, a2, shift0, shift1, shift2);
        SubtractOrigin(e0, e1, e2, centre0, centre1, centre2);
        WeighBlock<weighted>(w, k, a0, a1, a2, u0, u1, u2);
        PassVectors f;
        TurnCoordinates(e0, e1, e2, f);
        AddProducts(u0, u1, u2, f, s);
    }
    StoreVectors(s, sums.same, sums.next, sums.last);
    for (; k < k1; ++k)
        AddPoint<weighted>(a[k], b[k], w, k, o, sums);
}

// The reference side of a pass prepared once for many moving sets: for each block of four points
// its nine forms (TurnCoordinates), as the pass forms them, in the layout of PassSums.
constexpr std::size_t formsPerBlock = 9;

inline __attribute__((always_inline)) void PrepareReferenceForms(const Point3d* b, const PassOrigins& o,
                                                                 std::size_t k0, std::size_t k1, double* forms)
{
    const PassVector centre0 = {o.cx, o.cy, o.cz, o.cx}, centre1 = {o.cy, o.cz, o.cx, o.cy},
                     centre2 = {o.cz, o.cx, o.cy, o.cz};
    for (std::size_t k = k0; k + passLanes <= k1; k += passLanes, forms += 4 * formsPerBlock) {
        PassVector e0, e1, e2;
        LoadOffsets(&b[k].x, centre0, centre1, centre2, e0, e1, e2);
        PassVectors f;
        TurnCoordinates(e0, e1, e2, f);
        StoreVectors(f, forms, forms + passWidth, forms + 2 * passWidth);
    }
}

// AccumulatePass with the reference side prepared: the same products in the same order, so the
// same bits. forms holds the blocks of [k0, k1); the last n mod 4 points come from b as before.
template <bool weighted>
inline __attribute__((always_inline)) void AccumulatePrepared(const Point3d* a, const Point3d* b, const double* w,
                                                              const PassOrigins& o, std::size_t k0, std::size_t k1,
                                                              const double* forms, PassSums& sums)
{
    PassVectors s;
    LoadVectors(sums.same, sums.next, sums.last, s);
    const PassVector shift0 = {o.sx, o.sy, o.sz, o.sx}, shift1 = {o.sy, o.sz, o.sx, o.sy},
                     shift2 = {o.sz, o.sx, o.sy, o.sz};
    std::size_t k = k0;
    for (; k + passLanes <= k1; k += passLanes, forms += 4 * formsPerBlock) {
        PassVector a0, a1, a2, u0, u1, u2;
        LoadOffsets(&a[k].x, shift0, shift1, shift2, a0, a1, a2);
        WeighBlock<weighted>(w, k, a0, a1, a2, u0, u1, u2);
        PassVectors f;
        LoadVectors(forms, forms + passWidth, forms + 2 * passWidth, f);
        AddProducts(u0, u1, u2, f, s);
    }
    StoreVectors(s, sums.same, sums.next, sums.last);
    for (; k < k1; ++k)
        AddPoint<weighted>(a[k], b[k], w, k, o, sums);
}

// The sum of w·p over a set (p without weights), element 3·lane + coordinate.
template <bool weighted>
inline __attribute__((always_inline)) void SumPoints(const Point3d* p, const double* w, std::size_t n,
                                                     double (&sum)[passWidth])
{
    PassVector s0 = {}, s1 = {}, s2 = {};
    std::size_t k = 0;
    for (; k + passLanes <= n; k += passLanes) {
        // Loaded one vector at a time, not by LoadBlock: so GCC schedules the baseline build of
        // this loop as it does the other passes (the bits are the same either way).
        PassVector d0, d1, d2, v0, v1, v2;
        LoadVector(d0, &p[k].x);
        LoadVector(d1, &p[k].x + 4);
        LoadVector(d2, &p[k].x + 8);
        WeighBlock<weighted>(w, k, d0, d1, d2, v0, v1, v2);
        s0 += v0;
        s1 += v1;
        s2 += v2;
    }
    StoreBlock(sum, s0, s1, s2);
    for (; k < n; ++k) {
        const std::size_t j = 3 * (k % passLanes);
        sum[j] += weighted ? w[k] * p[k].x : p[k].x;
        sum[j + 1] += weighted ? w[k] * p[k].y : p[k].y;
        sum[j + 2] += weighted ? w[k] * p[k].z : p[k].z;
    }
}

// About a centre c, with d = p - c and v = w·d (v = d without weights): adds points [k0, k1)
// (k0 a multiple of 4) to the sums of v and of v·d, element 3·lane + coordinate.
template <bool weighted>
inline __attribute__((always_inline)) void SpreadPoints(const Point3d* p, const double* w, std::size_t k0,
                                                        std::size_t k1, const Point3d& c,
                                                        double (&residue)[passWidth], double (&square)[passWidth])
{
    PassVector r0, r1, r2, g0, g1, g2;
    LoadBlock(residue, r0, r1, r2);
    LoadBlock(square, g0, g1, g2);
    const PassVector c0 = {c.x, c.y, c.z, c.x}, c1 = {c.y, c.z, c.x, c.y}, c2 = {c.z, c.x, c.y, c.z};
    std::size_t k = k0;
    for (; k + passLanes <= k1; k += passLanes) {
        // Loaded one vector at a time, as in SumPoints.
        PassVector d0, d1, d2, v0, v1, v2;
        LoadVector(d0, &p[k].x);
        LoadVector(d1, &p[k].x + 4);
        LoadVector(d2, &p[k].x + 8);
        SubtractOrigin(d0, d1, d2, c0, c1, c2);
        WeighBlock<weighted>(w, k, d0, d1, d2, v0, v1, v2);
        r0 += v0;
        r1 += v1;
        r2 += v2;
        g0 += v0 * d0;
        g1 += v1 * d1;
        g2 += v2 * d2;
    }
    StoreBlock(residue, r0, r1, r2);
    StoreBlock(square, g0, g1, g2);
    for (; k < k1; ++k) {
        const std::size_t j = 3 * (k % passLanes);
        const double d[3] = {p[k].x - c.x, p[k].y - c.y, p[k].z - c.z};
        for (int i = 0; i < 3; ++i) {
            const double v = weighted ? w[k] * d[i] : d[i];
            residue[j + i] += v;
            square[j + i] += v * d[i];
        }
    }
}

// p·M for the affine matrix e (row-major, column 3 = (0, 0, 0, 1)) over points [0, n), in place:
// x' = ((x·e0 + y·e4) + z·e8) + e12 and so on, times the weight w = ((x·0 + y·0) + z·0) + 1,
// which is exactly 1 for a finite point and NaN otherwise (Matrix4x4::Transform divides by the
// same w). Point by point: four points at a time as twelve doubles needs lane-crossing shuffles,
// which cost more than they save on the cores measured.
inline __attribute__((always_inline)) void TransformAffine(const double* e, Point3d* points, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        const double x = points[k].x, y = points[k].y, z = points[k].z;
        const double w = ((x * 0.0 + y * 0.0) + z * 0.0) + 1.0;
        points[k].x = (((x * e[0] + y * e[4]) + z * e[8]) + e[12]) * w;
        points[k].y = (((x * e[1] + y * e[5]) + z * e[9]) + e[13]) * w;
        points[k].z = (((x * e[2] + y * e[6]) + z * e[10]) + e[14]) * w;
    }
}

} // namespace detail
} // namespace Geometry
