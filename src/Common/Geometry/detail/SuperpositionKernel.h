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
// combine as (l0 + l1) + (l2 + l3). Four points are twelve consecutive coordinates, so the partial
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
typedef float PassFloats __attribute__((vector_size(16)));

// Vectors travel by reference only: passing them by value would change with the target's ABI.
// Four floats are widened to four doubles as they are loaded, which is exact.
inline void LoadVector(PassVector& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void LoadVector(PassVector& v, const float* p)
{
    PassFloats f;
    std::memcpy(&f, p, sizeof f);
    // Element by element rather than __builtin_convertvector, which GCC splits into halves.
    v = PassVector{f[0], f[1], f[2], f[3]};
}
inline void StoreVector(double* p, const PassVector& v) { std::memcpy(p, &v, sizeof v); }

// The points a pass reads: xyz triples of T (double or float) from p, read as doubles. Scaled
// sets are read multiplied by scale = 2^-exponent, which is exact but for results below the
// normal range: so sets whose sums of squares would leave the range of doubles are fitted.
// Every arithmetic step after the widening is the same for both T, so float coordinates give
// the bits of the same coordinates held as doubles.
template <class T, bool isScaled = false>
struct Coordinates {
    static constexpr bool scaled = isScaled;
    const T* p;
    double scale;
    int exponent;
    double operator()(std::size_t k, int c) const
    {
        const double x = static_cast<double>(p[3 * k + c]);
        return scaled ? x * scale : x;
    }
    Point3d Point(std::size_t k) const { return Point3d((*this)(k, 0), (*this)(k, 1), (*this)(k, 2)); }
};

// One point into its lane, the same arithmetic as the vector code, one element at a time.
template <bool weighted, class A, class B>
inline void AddPoint(const A& a, const B& b, const double* w, std::size_t k, const PassOrigins& o, PassSums& sums)
{
    const std::size_t j = 3 * (k % passLanes);
    const double d[3] = {a(k, 0) - o.sx, a(k, 1) - o.sy, a(k, 2) - o.sz};
    const double e[3] = {b(k, 0) - o.cx, b(k, 1) - o.cy, b(k, 2) - o.cz};
    double u[3] = {d[0], d[1], d[2]};
    if (weighted)
        for (int r = 0; r < 3; ++r)
            u[r] = w[k] * d[r];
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

// The block of points k to k + 3 of a set, as doubles (and scaled, for a scaled set). Loaded one
// vector at a time: so GCC schedules the baseline build of every pass alike.
template <class P>
inline __attribute__((always_inline)) void LoadPoints(const P& a, std::size_t k, PassVector& v0, PassVector& v1,
                                                      PassVector& v2)
{
    LoadVector(v0, a.p + 3 * k);
    LoadVector(v1, a.p + 3 * k + 4);
    LoadVector(v2, a.p + 3 * k + 8);
    if (P::scaled) {
        const PassVector s = {a.scale, a.scale, a.scale, a.scale};
        v0 *= s;
        v1 *= s;
        v2 *= s;
    }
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

inline void OriginPattern(double x, double y, double z, PassVector& o0, PassVector& o1, PassVector& o2)
{
    o0 = PassVector{x, y, z, x};
    o1 = PassVector{y, z, x, y};
    o2 = PassVector{z, x, y, z};
}

// The reference side of a pass prepared once for many moving sets: for each block of four points
// its nine forms (TurnCoordinates), as the pass forms them, in the layout of PassSums.
constexpr std::size_t formsPerBlock = 9;

template <class B>
inline __attribute__((always_inline)) void PrepareReferenceForms(const B& b, const PassOrigins& o, std::size_t k0,
                                                                 std::size_t k1, double* forms)
{
    PassVector centre0, centre1, centre2;
    OriginPattern(o.cx, o.cy, o.cz, centre0, centre1, centre2);
    for (std::size_t k = k0; k + passLanes <= k1; k += passLanes, forms += 4 * formsPerBlock) {
        PassVector e0, e1, e2;
        LoadPoints(b, k, e0, e1, e2);
        SubtractOrigin(e0, e1, e2, centre0, centre1, centre2);
        PassVectors f;
        TurnCoordinates(e0, e1, e2, f);
        StoreVectors(f, forms, forms + passWidth, forms + 2 * passWidth);
    }
}

// About a centre c, with d = p - c and v = w·d (v = d without weights): adds points [k0, k1)
// (k0 a multiple of 4) to the sums of v and, when squares is set, of v·d, element
// 3·lane + coordinate. With c = 0 and no squares this is the sum of w·p, exactly: p - 0 = p.
template <bool weighted, bool squares, class P>
inline __attribute__((always_inline)) void SpreadPoints(const P& p, const double* w, std::size_t k0, std::size_t k1,
                                                        const Point3d& c, double (&residue)[passWidth],
                                                        double (&square)[passWidth])
{
    PassVector r0, r1, r2, g0, g1, g2;
    LoadBlock(residue, r0, r1, r2);
    LoadBlock(square, g0, g1, g2);
    PassVector c0, c1, c2;
    OriginPattern(c.x, c.y, c.z, c0, c1, c2);
    std::size_t k = k0;
    for (; k + passLanes <= k1; k += passLanes) {
        PassVector d0, d1, d2, v0, v1, v2;
        LoadPoints(p, k, d0, d1, d2);
        if (squares)
            SubtractOrigin(d0, d1, d2, c0, c1, c2);
        WeighBlock<weighted>(w, k, d0, d1, d2, v0, v1, v2);
        r0 += v0;
        r1 += v1;
        r2 += v2;
        if (squares) {
            g0 += v0 * d0;
            g1 += v1 * d1;
            g2 += v2 * d2;
        }
    }
    StoreBlock(residue, r0, r1, r2);
    StoreBlock(square, g0, g1, g2);
    for (; k < k1; ++k) {
        const std::size_t j = 3 * (k % passLanes);
        const double d[3] = {squares ? p(k, 0) - c.x : p(k, 0), squares ? p(k, 1) - c.y : p(k, 1),
                             squares ? p(k, 2) - c.z : p(k, 2)};
        for (int i = 0; i < 3; ++i) {
            const double v = weighted ? w[k] * d[i] : d[i];
            residue[j + i] += v;
            if (squares)
                square[j + i] += v * d[i];
        }
    }
}

// Column c of a block (or of an array of lane sums) is its vector c, elements 4c to 4c + 3 of
// its twelve. Each column of the moving set meets its own columns of the sums and of the forms
// only, so a pass runs column by column: five sums in registers, none spilled, while the block's
// other columns wait in the first-level cache.
template <bool weighted, bool spread, bool prepared, int c, class A, class B>
inline __attribute__((always_inline)) void AccumulateColumn(const A& a, const B& b, const double* w,
                                                            const PassOrigins& o, std::size_t k0, std::size_t k1,
                                                            const double* forms, PassSums& sums,
                                                            double (&residue)[passWidth], double (&square)[passWidth])
{
    PassVector same, next, last, r, g;
    LoadVector(same, sums.same + 4 * c);
    LoadVector(next, sums.next + 4 * c);
    LoadVector(last, sums.last + 4 * c);
    LoadVector(r, residue + 4 * c);
    LoadVector(g, square + 4 * c);
    PassVector shifts[3];
    OriginPattern(o.sx, o.sy, o.sz, shifts[0], shifts[1], shifts[2]);
    const PassVector shift = shifts[c];
    PassVector centre0, centre1, centre2;
    OriginPattern(o.cx, o.cy, o.cz, centre0, centre1, centre2);
    for (std::size_t k = k0; k + passLanes <= k1; k += passLanes, forms += prepared ? 4 * formsPerBlock : 0) {
        PassVector blocks[3];
        LoadPoints(a, k, blocks[0], blocks[1], blocks[2]);
        const PassVector d = blocks[c] - shift;
        PassVector u = d;
        if (weighted) {
            PassVector weights[3];
            WeightPattern(w + k, weights[0], weights[1], weights[2]);
            u = weights[c] * d;
        }
        if (spread) {
            r += u;
            g += u * d;
        }
        PassVector fs, fn, fl;
        if (prepared) {
            LoadVector(fs, forms + 4 * c);
            LoadVector(fn, forms + passWidth + 4 * c);
            LoadVector(fl, forms + 2 * passWidth + 4 * c);
        } else {
            // The forms of this column from the block of the reference (the other columns' forms
            // and the loads they alone need are dropped by the compiler).
            PassVector e0, e1, e2;
            LoadPoints(b, k, e0, e1, e2);
            SubtractOrigin(e0, e1, e2, centre0, centre1, centre2);
            PassVectors f;
            TurnCoordinates(e0, e1, e2, f);
            fs = c == 0 ? f.same0 : (c == 1 ? f.same1 : f.same2);
            fn = c == 0 ? f.next0 : (c == 1 ? f.next1 : f.next2);
            fl = c == 0 ? f.last0 : (c == 1 ? f.last1 : f.last2);
        }
        same += u * fs;
        next += u * fn;
        last += u * fl;
    }
    StoreVector(sums.same + 4 * c, same);
    StoreVector(sums.next + 4 * c, next);
    StoreVector(sums.last + 4 * c, last);
    StoreVector(residue + 4 * c, r);
    StoreVector(square + 4 * c, g);
}

// Adds points [k0, k1) (k0 a multiple of 4) of a moving set A (a) against a reference B (b) to
// the pass sums, and, when spread is set, to the sums of u and u·d about the shift, d = A - shift,
// as SpreadPoints would: every sum gets the same terms in the same order as point by point
// (AddPoint). With prepared, the reference's forms of the blocks of [k0, k1) are read from forms
// (PrepareReferenceForms), which pays where many moving sets meet one reference; otherwise they
// are formed from b as the pass goes, and forms is not read.
template <bool weighted, bool spread, bool prepared, class A, class B>
inline __attribute__((always_inline)) void AccumulateMoving(const A& a, const B& b, const double* w,
                                                            const PassOrigins& o, std::size_t k0, std::size_t k1,
                                                            const double* forms, PassSums& sums,
                                                            double (&residue)[passWidth], double (&square)[passWidth])
{
    AccumulateColumn<weighted, spread, prepared, 0>(a, b, w, o, k0, k1, forms, sums, residue, square);
    AccumulateColumn<weighted, spread, prepared, 1>(a, b, w, o, k0, k1, forms, sums, residue, square);
    AccumulateColumn<weighted, spread, prepared, 2>(a, b, w, o, k0, k1, forms, sums, residue, square);
    for (std::size_t k = k1 - (k1 - k0) % passLanes; k < k1; ++k) {
        AddPoint<weighted>(a, b, w, k, o, sums);
        const std::size_t j = 3 * (k % passLanes);
        const double d[3] = {a(k, 0) - o.sx, a(k, 1) - o.sy, a(k, 2) - o.sz};
        for (int i = 0; spread && i < 3; ++i) {
            const double v = weighted ? w[k] * d[i] : d[i];
            residue[j + i] += v;
            square[j + i] += v * d[i];
        }
    }
}

// Column c of the pass sums of two moving sets a and b against one reference's prepared forms,
// without the spread sums: each set's sums get the terms of AccumulateColumn in its order, and the
// two sets' chains of additions, independent, overlap in the pipeline.
template <bool weighted, int c, class A>
inline __attribute__((always_inline)) void AccumulateColumnTwice(const A& a, const A& b, const double* w,
                                                                 const PassOrigins& oa, const PassOrigins& ob,
                                                                 std::size_t k0, std::size_t k1, const double* forms,
                                                                 PassSums& sa, PassSums& sb)
{
    PassVector sameA, nextA, lastA, sameB, nextB, lastB;
    LoadVector(sameA, sa.same + 4 * c);
    LoadVector(nextA, sa.next + 4 * c);
    LoadVector(lastA, sa.last + 4 * c);
    LoadVector(sameB, sb.same + 4 * c);
    LoadVector(nextB, sb.next + 4 * c);
    LoadVector(lastB, sb.last + 4 * c);
    PassVector shifts[3];
    OriginPattern(oa.sx, oa.sy, oa.sz, shifts[0], shifts[1], shifts[2]);
    const PassVector shiftA = shifts[c];
    OriginPattern(ob.sx, ob.sy, ob.sz, shifts[0], shifts[1], shifts[2]);
    const PassVector shiftB = shifts[c];
    for (std::size_t k = k0; k + passLanes <= k1; k += passLanes, forms += 4 * formsPerBlock) {
        PassVector blocks[3];
        LoadPoints(a, k, blocks[0], blocks[1], blocks[2]);
        const PassVector da = blocks[c] - shiftA;
        LoadPoints(b, k, blocks[0], blocks[1], blocks[2]);
        const PassVector db = blocks[c] - shiftB;
        PassVector ua = da, ub = db;
        if (weighted) {
            PassVector weights[3];
            WeightPattern(w + k, weights[0], weights[1], weights[2]);
            ua = weights[c] * da;
            ub = weights[c] * db;
        }
        PassVector fs, fn, fl;
        LoadVector(fs, forms + 4 * c);
        LoadVector(fn, forms + passWidth + 4 * c);
        LoadVector(fl, forms + 2 * passWidth + 4 * c);
        sameA += ua * fs;
        sameB += ub * fs;
        nextA += ua * fn;
        nextB += ub * fn;
        lastA += ua * fl;
        lastB += ub * fl;
    }
    StoreVector(sa.same + 4 * c, sameA);
    StoreVector(sa.next + 4 * c, nextA);
    StoreVector(sa.last + 4 * c, lastA);
    StoreVector(sb.same + 4 * c, sameB);
    StoreVector(sb.next + 4 * c, nextB);
    StoreVector(sb.last + 4 * c, lastB);
}

// The pass sums of two moving sets a and b against one reference r, whose forms of the blocks of
// [k0, k1) are prepared: the sums of AccumulateMoving<weighted, false, true> for each set.
template <bool weighted, class A, class B>
inline __attribute__((always_inline)) void AccumulateTwice(const A& a, const A& b, const B& r, const double* w,
                                                           const PassOrigins& oa, const PassOrigins& ob,
                                                           std::size_t k0, std::size_t k1, const double* forms,
                                                           PassSums& sa, PassSums& sb)
{
    AccumulateColumnTwice<weighted, 0>(a, b, w, oa, ob, k0, k1, forms, sa, sb);
    AccumulateColumnTwice<weighted, 1>(a, b, w, oa, ob, k0, k1, forms, sa, sb);
    AccumulateColumnTwice<weighted, 2>(a, b, w, oa, ob, k0, k1, forms, sa, sb);
    for (std::size_t k = k1 - (k1 - k0) % passLanes; k < k1; ++k) {
        AddPoint<weighted>(a, r, w, k, oa, sa);
        AddPoint<weighted>(b, r, w, k, ob, sb);
    }
}

// The x, y and z of the four points of a block, (x0 x1 x2 x3) and so on: point k + i in lane i.
inline __attribute__((always_inline)) void SeparateCoordinates(const PassVector& v0, const PassVector& v1,
                                                               const PassVector& v2, PassVector& x, PassVector& y,
                                                               PassVector& z)
{
    // v0 = (x0 y0 z0 x1), v1 = (y1 z1 x2 y2), v2 = (z2 x3 y3 z3).
    x = __builtin_shufflevector(__builtin_shufflevector(v0, v1, 0, 3, 6, 6), v2, 0, 1, 2, 5);
    y = __builtin_shufflevector(__builtin_shufflevector(v0, v1, 1, 4, 7, 7), v2, 0, 1, 2, 6);
    z = __builtin_shufflevector(__builtin_shufflevector(v0, v1, 2, 5, 5, 5), v2, 0, 1, 4, 7);
}

// What the residual pass subtracts and turns by: the moving set's shift and offset, the
// reference's centroid and the rotation.
struct ResidualTerms {
    double shift[3];
    double offset[3];
    double centre[3];
    double r[3][3];
};

// Adds to each lane of sum the weighted square of its lane of f: ((w·fx)·fx + (w·fy)·fy) +
// (w·fz)·fz, without weights (fx·fx + fy·fy) + fz·fz; the weights of points k..k+3 from w + k.
template <bool weighted>
inline __attribute__((always_inline)) void AddSquares(PassVector& sum, const PassVector& fx, const PassVector& fy,
                                                      const PassVector& fz, const double* w, std::size_t k)
{
    PassVector ux = fx, uy = fy, uz = fz;
    if (weighted) {
        PassVector wk;
        LoadVector(wk, w + k);
        ux = wk * fx;
        uy = wk * fy;
        uz = wk * fz;
    }
    sum += (ux * fx + uy * fy) + uz * fz;
}

// The scalar form of AddSquares, for point k.
template <bool weighted>
inline __attribute__((always_inline)) double Square(double fx, double fy, double fz, const double* w, std::size_t k)
{
    if (weighted) {
        const double wk = w[k];
        return ((wk * fx) * fx + (wk * fy) * fy) + (wk * fz) * fz;
    }
    return (fx * fx + fy * fy) + fz * fz;
}

// Adds to lane k mod 4 of s, for points [k0, k1) (k0 a multiple of 4), the weighted square of
// f = R·((a - shift) - offset) - (b - centre): ((w·fx)·fx + (w·fy)·fy) + (w·fz)·fz, without
// weights (fx·fx + fy·fy) + fz·fz. Four points at a time, one in each lane of a vector, each lane
// the scalar expression.
template <bool weighted, class A, class B>
inline __attribute__((always_inline)) void ResidualSquares(const A& a, const B& b, const double* w, std::size_t k0,
                                                           std::size_t k1, const ResidualTerms& t, double (&s)[passLanes])
{
    PassVector shift[3], offset[3], centre[3], r[3][3];
    for (int i = 0; i < 3; ++i) {
        shift[i] = PassVector{t.shift[i], t.shift[i], t.shift[i], t.shift[i]};
        offset[i] = PassVector{t.offset[i], t.offset[i], t.offset[i], t.offset[i]};
        centre[i] = PassVector{t.centre[i], t.centre[i], t.centre[i], t.centre[i]};
        for (int j = 0; j < 3; ++j)
            r[i][j] = PassVector{t.r[i][j], t.r[i][j], t.r[i][j], t.r[i][j]};
    }
    PassVector sum;
    LoadVector(sum, s);
    std::size_t k = k0;
    for (; k + passLanes <= k1; k += passLanes) {
        PassVector v0, v1, v2, ax, ay, az, bx, by, bz;
        LoadPoints(a, k, v0, v1, v2);
        SeparateCoordinates(v0, v1, v2, ax, ay, az);
        LoadPoints(b, k, v0, v1, v2);
        SeparateCoordinates(v0, v1, v2, bx, by, bz);
        const PassVector dx = (ax - shift[0]) - offset[0];
        const PassVector dy = (ay - shift[1]) - offset[1];
        const PassVector dz = (az - shift[2]) - offset[2];
        const PassVector fx = ((r[0][0] * dx + r[0][1] * dy) + r[0][2] * dz) - (bx - centre[0]);
        const PassVector fy = ((r[1][0] * dx + r[1][1] * dy) + r[1][2] * dz) - (by - centre[1]);
        const PassVector fz = ((r[2][0] * dx + r[2][1] * dy) + r[2][2] * dz) - (bz - centre[2]);
        AddSquares<weighted>(sum, fx, fy, fz, w, k);
    }
    StoreVector(s, sum);
    for (; k < k1; ++k) {
        const double dx = (a(k, 0) - t.shift[0]) - t.offset[0];
        const double dy = (a(k, 1) - t.shift[1]) - t.offset[1];
        const double dz = (a(k, 2) - t.shift[2]) - t.offset[2];
        const double fx = ((t.r[0][0] * dx + t.r[0][1] * dy) + t.r[0][2] * dz) - (b(k, 0) - t.centre[0]);
        const double fy = ((t.r[1][0] * dx + t.r[1][1] * dy) + t.r[1][2] * dz) - (b(k, 1) - t.centre[1]);
        const double fz = ((t.r[2][0] * dx + t.r[2][1] * dy) + t.r[2][2] * dz) - (b(k, 2) - t.centre[2]);
        s[k % passLanes] += Square<weighted>(fx, fy, fz, w, k);
    }
}

// Adds to lane k mod 4 of s, for points [k0, k1) (k0 a multiple of 4), the weighted square of
// d = a - b: ((w·dx)·dx + (w·dy)·dy) + (w·dz)·dz, without weights (dx·dx + dy·dy) + dz·dz. Four
// points at a time, one in each lane of a vector, each lane the scalar expression.
template <bool weighted, class A, class B>
inline __attribute__((always_inline)) void DistanceSquares(const A& a, const B& b, const double* w, std::size_t k0,
                                                           std::size_t k1, double (&s)[passLanes])
{
    PassVector sum;
    LoadVector(sum, s);
    std::size_t k = k0;
    for (; k + passLanes <= k1; k += passLanes) {
        PassVector v0, v1, v2, ax, ay, az, bx, by, bz;
        LoadPoints(a, k, v0, v1, v2);
        SeparateCoordinates(v0, v1, v2, ax, ay, az);
        LoadPoints(b, k, v0, v1, v2);
        SeparateCoordinates(v0, v1, v2, bx, by, bz);
        const PassVector dx = ax - bx, dy = ay - by, dz = az - bz;
        AddSquares<weighted>(sum, dx, dy, dz, w, k);
    }
    StoreVector(s, sum);
    for (; k < k1; ++k) {
        const double dx = a(k, 0) - b(k, 0), dy = a(k, 1) - b(k, 1), dz = a(k, 2) - b(k, 2);
        s[k % passLanes] += Square<weighted>(dx, dy, dz, w, k);
    }
}

inline void StoreVector(float* p, const PassVector& v)
{
    const PassFloats f = __builtin_convertvector(v, PassFloats);
    std::memcpy(p, &f, sizeof f);
}

// Point k of the xyz triples at p moved by the affine matrix e, as in TransformAffine.
template <class T>
inline void TransformPoint(const double* e, T* p)
{
    const double x = p[0], y = p[1], z = p[2];
    const double w = ((x * 0.0 + y * 0.0) + z * 0.0) + 1.0;
    p[0] = static_cast<T>((((x * e[0] + y * e[4]) + z * e[8]) + e[12]) * w);
    p[1] = static_cast<T>((((x * e[1] + y * e[5]) + z * e[9]) + e[13]) * w);
    p[2] = static_cast<T>((((x * e[2] + y * e[6]) + z * e[10]) + e[14]) * w);
}

// p·M for the affine matrix e (row-major, column 3 = (0, 0, 0, 1)) over the n xyz triples at p,
// in place: x' = ((x·e0 + y·e4) + z·e8) + e12 and so on, times the weight
// w = ((x·0 + y·0) + z·0) + 1, which is exactly 1 for a finite point and NaN otherwise
// (Matrix4x4::Transform divides by the same w); float points are widened, and the results rounded
// back. Four points at a time as twelve coordinates, each element the scalar expression; the
// weight, 1 for a block of finite points, is applied point by point to a block that is not.
template <class T>
inline __attribute__((always_inline)) void TransformAffine(const double* e, T* p, std::size_t n)
{
    // Coefficients of x, y, z and the translation for the three vectors of a block.
    PassVector cx0, cx1, cx2, cy0, cy1, cy2, cz0, cz1, cz2, t0, t1, t2;
    OriginPattern(e[0], e[1], e[2], cx0, cx1, cx2);
    OriginPattern(e[4], e[5], e[6], cy0, cy1, cy2);
    OriginPattern(e[8], e[9], e[10], cz0, cz1, cz2);
    OriginPattern(e[12], e[13], e[14], t0, t1, t2);
    std::size_t k = 0;
    for (; k + passLanes <= n; k += passLanes, p += passWidth) {
        PassVector v0, v1, v2;
        LoadVector(v0, p);
        LoadVector(v1, p + 4);
        LoadVector(v2, p + 8);
        // v - v is 0 exactly where v is finite.
        const PassVector finite = (v0 - v0) + (v1 - v1) + (v2 - v2);
        if (!(finite[0] == 0.0 && finite[1] == 0.0 && finite[2] == 0.0 && finite[3] == 0.0)) {
            for (std::size_t i = 0; i < passLanes; ++i)
                TransformPoint(e, p + 3 * i);
            continue;
        }
        // v0 = (x0 y0 z0 x1), v1 = (y1 z1 x2 y2), v2 = (z2 x3 y3 z3): the x, y, z of the point of
        // each element.
        const PassVector x0 = __builtin_shufflevector(v0, v0, 0, 0, 0, 3);
        const PassVector y0 = __builtin_shufflevector(v0, v1, 1, 1, 1, 4);
        const PassVector z0 = __builtin_shufflevector(v0, v1, 2, 2, 2, 5);
        const PassVector x1 = __builtin_shufflevector(v0, v1, 3, 3, 6, 6);
        const PassVector y1 = __builtin_shufflevector(v1, v1, 0, 0, 3, 3);
        const PassVector z1 = __builtin_shufflevector(v1, v2, 1, 1, 4, 4);
        const PassVector x2 = __builtin_shufflevector(v1, v2, 2, 5, 5, 5);
        const PassVector y2 = __builtin_shufflevector(v1, v2, 3, 6, 6, 6);
        const PassVector z2 = __builtin_shufflevector(v2, v2, 0, 3, 3, 3);
        StoreVector(p, ((x0 * cx0 + y0 * cy0) + z0 * cz0) + t0);
        StoreVector(p + 4, ((x1 * cx1 + y1 * cy1) + z1 * cz1) + t1);
        StoreVector(p + 8, ((x2 * cx2 + y2 * cy2) + z2 * cz2) + t2);
    }
    for (; k < n; ++k, p += 3)
        TransformPoint(e, p);
}

// The passes compiled for one target (attributes: empty for the baseline, or a target attribute),
// as the members of Name<weighted>: the same source for every target, and, with the order of the
// sums fixed in it, the same bits.
#define GEOMETRY_SUPERPOSITION_PASSES(Name, attributes)                                                               \
    template <bool weighted>                                                                                          \
    struct Name {                                                                                                     \
        template <class B>                                                                                            \
        attributes void Forms(const B& b, const ::Geometry::detail::PassOrigins& o, std::size_t k0, std::size_t k1,   \
                              double* forms) const                                                                    \
        {                                                                                                             \
            ::Geometry::detail::PrepareReferenceForms(b, o, k0, k1, forms);                                           \
        }                                                                                                             \
        template <bool spread, bool prepared, class A, class B>                                                       \
        attributes void Moving(const A& a, const B& b, const double* w, const ::Geometry::detail::PassOrigins& o,     \
                               std::size_t k0, std::size_t k1, const double* forms, ::Geometry::detail::PassSums& sums, \
                               double (&residue)[::Geometry::detail::passWidth],                                      \
                               double (&square)[::Geometry::detail::passWidth]) const                                 \
        {                                                                                                             \
            ::Geometry::detail::AccumulateMoving<weighted, spread, prepared>(a, b, w, o, k0, k1, forms, sums, residue, \
                                                                             square);                                 \
        }                                                                                                             \
        template <class A, class B>                                                                                   \
        attributes void MovingTwice(const A& a, const A& b, const B& r, const double* w,                              \
                                    const ::Geometry::detail::PassOrigins& oa, const ::Geometry::detail::PassOrigins& ob, \
                                    std::size_t k0, std::size_t k1, const double* forms,                              \
                                    ::Geometry::detail::PassSums& sa, ::Geometry::detail::PassSums& sb) const         \
        {                                                                                                             \
            ::Geometry::detail::AccumulateTwice<weighted>(a, b, r, w, oa, ob, k0, k1, forms, sa, sb);                 \
        }                                                                                                             \
        template <class A, class B>                                                                                   \
        attributes void Residual(const A& a, const B& b, const double* w, std::size_t k0, std::size_t k1,             \
                                 const ::Geometry::detail::ResidualTerms& t,                                          \
                                 double (&s)[::Geometry::detail::passLanes]) const                                    \
        {                                                                                                             \
            ::Geometry::detail::ResidualSquares<weighted>(a, b, w, k0, k1, t, s);                                     \
        }                                                                                                             \
        template <class A, class B>                                                                                   \
        attributes void Distances(const A& a, const B& b, const double* w, std::size_t k0, std::size_t k1,            \
                                  double (&s)[::Geometry::detail::passLanes]) const                                   \
        {                                                                                                             \
            ::Geometry::detail::DistanceSquares<weighted>(a, b, w, k0, k1, s);                                        \
        }                                                                                                             \
        template <bool squares, class P>                                                                              \
        attributes void Spread(const P& p, const double* w, std::size_t k0, std::size_t k1,                           \
                               const ::Geometry::Point3d& c, double (&residue)[::Geometry::detail::passWidth],        \
                               double (&square)[::Geometry::detail::passWidth]) const                                 \
        {                                                                                                             \
            ::Geometry::detail::SpreadPoints<weighted, squares>(p, w, k0, k1, c, residue, square);                    \
        }                                                                                                             \
        template <class T>                                                                                            \
        attributes void Transform(const double* e, T* p, std::size_t n) const                                         \
        {                                                                                                             \
            ::Geometry::detail::TransformAffine(e, p, n);                                                             \
        }                                                                                                             \
    }

} // namespace detail
} // namespace Geometry
