// Superposition.cpp: exact weighted superposition, RMSD and whole trajectories.
#include "Superposition.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "detail/JacobiRotation.h"
#include "detail/OptimalRotation.h"
#include "detail/SuperpositionKernel.h"

namespace Geometry {

// ---- The accurate optimal rotation (Horn's quaternion method, Jacobi eigenvectors) -----------

namespace {

// Horn's symmetric key matrix of the correlation matrix m, whose largest eigenvector is the
// quaternion of the best rotation.
inline void KeyMatrix(const double (&m)[3][3], double (&key)[4][4])
{
    const double sxx = m[0][0], sxy = m[0][1], sxz = m[0][2];
    const double syx = m[1][0], syy = m[1][1], syz = m[1][2];
    const double szx = m[2][0], szy = m[2][1], szz = m[2][2];
    key[0][0] = sxx + syy + szz;
    key[0][1] = syz - szy;
    key[0][2] = szx - sxz;
    key[0][3] = sxy - syx;
    key[1][0] = syz - szy;
    key[1][1] = sxx - syy - szz;
    key[1][2] = sxy + syx;
    key[1][3] = szx + sxz;
    key[2][0] = szx - sxz;
    key[2][1] = sxy + syx;
    key[2][2] = -sxx + syy - szz;
    key[2][3] = syz + szy;
    key[3][0] = sxy - syx;
    key[3][1] = szx + sxz;
    key[3][2] = syz + szy;
    key[3][3] = -sxx - syy + szz;
}

// The rotation of the quaternion q = (w, x, y, z), which need not be unit: the eigenvectors it
// comes from are unit only to rounding, and dividing by |q|^2 keeps R orthogonal to rounding.
inline void QuaternionRotation(const double (&q)[4], double (&r)[3][3])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double f = 2.0 / (w * w + x * x + y * y + z * z);
    r[0][0] = 1.0 - f * (y * y + z * z);
    r[0][1] = f * (x * y - w * z);
    r[0][2] = f * (x * z + w * y);
    r[1][0] = f * (x * y + w * z);
    r[1][1] = 1.0 - f * (x * x + z * z);
    r[1][2] = f * (y * z - w * x);
    r[2][0] = f * (x * z - w * y);
    r[2][1] = f * (y * z + w * x);
    r[2][2] = 1.0 - f * (x * x + y * y);
}

// Cyclic Jacobi on a 4x4 matrix converges quadratically; a handful of sweeps reach rounding level.
constexpr int maxJacobiSweeps = 32;
// Off-diagonal mass, relative to the whole matrix, at which the Jacobi sweeps stop: about the
// square of the double precision, below which rotations only shuffle rounding errors.
constexpr double jacobiOffDiagonalLimit = 1e-30;

// The unit eigenvector of the largest eigenvalue of the symmetric 4x4 matrix a (destroyed), by
// cyclic Jacobi rotations (each zeroes one off-diagonal pair; the accumulated rotations are the
// eigenvectors).
void LargestEigenvector(double (&a)[4][4], double (&q)[4])
{
    double v[4][4] = {{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}, {0.0, 0.0, 0.0, 1.0}};
    for (int sweep = 0; sweep < maxJacobiSweeps; ++sweep) {
        double off = 0.0;
        double total = 0.0;
        for (int p = 0; p < 4; ++p)
            for (int c = 0; c < 4; ++c) {
                total += a[p][c] * a[p][c];
                if (p != c)
                    off += a[p][c] * a[p][c];
            }
        if (!(off > jacobiOffDiagonalLimit * total))
            break;
        for (int p = 0; p < 3; ++p)
            for (int c = p + 1; c < 4; ++c)
                if (a[p][c] != 0.0)
                    detail::JacobiRotation(a, v, p, c);
    }
    int best = 0;
    for (int c = 1; c < 4; ++c)
        if (a[c][c] > a[best][best])
            best = c;
    for (int r = 0; r < 4; ++r)
        q[r] = v[r][best];
}

} // namespace

namespace detail {

void OptimalRotation(const double (&m)[3][3], double (&r)[3][3])
{
    double key[4][4];
    KeyMatrix(m, key);
    // Scaled to unit largest entry so the sums of squares in the sweeps cannot overflow; the
    // eigenvectors do not change.
    double largest = 0.0;
    for (const auto& row : key)
        for (const double e : row)
            largest = std::fmax(largest, std::fabs(e));
    if (largest > 0.0 && largest <= std::numeric_limits<double>::max())
        for (auto& row : key)
            for (double& e : row)
                e /= largest;
    double q[4];
    LargestEigenvector(key, q);
    QuaternionRotation(q, r);
}

} // namespace detail

// ---- Sums over the points ---------------------------------------------------------------------

namespace {

using detail::CombineCoordinate;
using detail::CombineLanes;
using detail::PassOrigins;
using detail::PassSums;
using detail::passWidth;
constexpr std::size_t lanes = detail::passLanes;

const double quietNaN = std::numeric_limits<double>::quiet_NaN();

inline bool Finite(const Point3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

inline double CombineLanes(const double (&s)[lanes]) { return CombineLanes(s[0], s[1], s[2], s[3]); }

// The sum over the three coordinates of lane sums of squares: (x + y) + z.
inline double CombineSquares(const double (&s)[passWidth])
{
    return (CombineCoordinate(s, 0) + CombineCoordinate(s, 1)) + CombineCoordinate(s, 2);
}

// ---- The passes for baseline x86-64 and for AVX2, chosen at run time ---------------------------

GEOMETRY_SUPERPOSITION_PASSES(BaselinePasses, );
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GEOMETRY_PASS_AVX2 1
GEOMETRY_SUPERPOSITION_PASSES(Avx2Passes, __attribute__((target("avx2"))));

// The first Zen cores split 256-bit lane-crossing shuffles into several slow micro-ops: there the
// baseline build of the shuffling steps is the faster one (the bits are equal).
template <bool weighted>
struct Zen1Passes : Avx2Passes<weighted> {
    template <class B>
    void Forms(const B& b, const PassOrigins& o, std::size_t k0, std::size_t k1, double* forms) const
    {
        BaselinePasses<weighted>().Forms(b, o, k0, k1, forms);
    }
    template <class T>
    void Transform(const double* e, T* p, std::size_t n) const
    {
        BaselinePasses<weighted>().Transform(e, p, n);
    }
};
#endif

// Calls body with the passes for this CPU, weighted when w is given.
template <class Body>
void WithPasses(const double* w, Body&& body)
{
#ifdef GEOMETRY_PASS_AVX2
    if (__builtin_cpu_supports("avx2")) {
        if (__builtin_cpu_is("znver1"))
            return w ? body(Zen1Passes<true>()) : body(Zen1Passes<false>());
        return w ? body(Avx2Passes<true>()) : body(Avx2Passes<false>());
    }
#endif
    return w ? body(BaselinePasses<true>()) : body(BaselinePasses<false>());
}

// ---- The sets a fit reads ------------------------------------------------------------------------

template <class T>
using Plain = detail::Coordinates<T, false>;
template <class T>
using Scaled = detail::Coordinates<T, true>;

template <class T>
Plain<T> PlainSet(const T* p)
{
    return Plain<T>{p, 1.0, 0};
}

inline const double* Coordinates(const Point3d* p) { return reinterpret_cast<const double*>(p); }
static_assert(sizeof(Point3d) == 3 * sizeof(double), "a Point3d array is an array of xyz triples");

// The sums of squares of a fit are accurate where the bound (Ga + Gb)/2 lies in this range: below
// it the squares of coordinate differences fall out of the normal range, above it the sums of
// squares of the residual pass may overflow. Outside it the sets are fitted scaled by a power of 2.
constexpr double boundSmallest = 0x1p-900;
constexpr double boundLargest = 0x1p900;
// The scale brings the largest coordinate magnitude to [1/2, 1), or, for coordinates below the
// normal range, to at least 2^-74 (2^1000 is the largest scale applied; the squares stay normal).
constexpr int smallestScaleExponent = -1000;

// Whether every point of weight other than 0 is the first such point: then the set has no extent,
// whatever rounding made of the squares.
template <class P>
bool WithoutExtent(const P& p, const double* w, std::size_t n)
{
    std::size_t first = 0;
    while (first < n && w && !(w[first] > 0.0))
        ++first;
    for (std::size_t k = first + 1; k < n; ++k)
        if ((!w || w[k] > 0.0) && (p(k, 0) != p(first, 0) || p(k, 1) != p(first, 1) || p(k, 2) != p(first, 2)))
            return false;
    return true;
}

// The frexp exponent of the largest coordinate magnitude of n xyz triples (0 when all are 0);
// false when one is not finite.
template <class T>
bool LargestExponent(const T* p, std::size_t n, int& exponent)
{
    double largest = 0.0;
    for (std::size_t i = 0; i < 3 * n; ++i)
        largest = std::fmax(largest, std::fabs(static_cast<double>(p[i])));
    exponent = 0;
    if (!(largest <= std::numeric_limits<double>::max()))
        return false;
    if (largest > 0.0)
        std::frexp(largest, &exponent);
    return true;
}

// The total weight W; false for a negative or NaN weight or a total that is not positive and
// finite. Without weights W = n, the same bits as n ones summed in lanes.
bool TotalWeight(const double* w, std::size_t n, double& total)
{
    if (!w) {
        total = static_cast<double>(n);
        return n > 0;
    }
    double s[lanes] = {};
    bool valid = true;
    for (std::size_t k = 0; k < n; ++k) {
        valid &= w[k] >= 0.0;
        s[k % lanes] += w[k];
    }
    total = CombineLanes(s);
    return valid && total > 0.0 && total <= std::numeric_limits<double>::max();
}

// What a fit needs of a set in the role of the reference: its centroid cb, the residue
// eps = sum of w·(b - cb) (zero but for rounding) and its spread Gb = sum of w·|b - cb|^2.
struct ReferenceRole {
    Point3d centroid;
    double residue[3];
    double spread;
    bool valid;
};

// Passes over two sets run in chunks of this many points (a multiple of 4, so every sum keeps its
// order), so that each chunk is read from the cache by the passes after the first.
constexpr std::size_t atomsPerChunk = 256;

// The weighted centroid of a set.
template <class P>
Point3d Centroid(const P& b, const double* w, std::size_t n, double total)
{
    double sum[passWidth] = {}, unused[passWidth] = {};
    WithPasses(w, [&](auto passes) { passes.template Spread<false>(b, w, 0, n, Point3d(0.0, 0.0, 0.0), sum, unused); });
    return Point3d(CombineCoordinate(sum, 0) / total, CombineCoordinate(sum, 1) / total,
                   CombineCoordinate(sum, 2) / total);
}

// The lane sums of v = w·d and of v·d for a set about a centre, d = p - centre (SpreadPoints).
struct SpreadSums {
    double residue[passWidth];
    double square[passWidth];
};

ReferenceRole FinishReference(const Point3d& c, const SpreadSums& s)
{
    ReferenceRole ref{};
    ref.centroid = c;
    for (int r = 0; r < 3; ++r)
        ref.residue[r] = CombineCoordinate(s.residue, r);
    ref.spread = CombineSquares(s.square);
    ref.valid = Finite(c) && std::isfinite(ref.residue[0]) && std::isfinite(ref.residue[1])
                && std::isfinite(ref.residue[2]) && std::isfinite(ref.spread);
    return ref;
}

template <class P>
ReferenceRole PrepareReference(const P& b, const double* w, std::size_t n, double total)
{
    const Point3d c = Centroid(b, w, n, total);
    SpreadSums s{};
    WithPasses(w, [&](auto passes) { passes.template Spread<true>(b, w, 0, n, c, s.residue, s.square); });
    return FinishReference(c, s);
}

// A set in the role of the moving one, from the sums of u = w·a and u·a, a = A - shift (the
// shift is its first point): its centroid, its offset c' = (sum of u)/W from the shift and its
// spread Ga = sum of u·a - c'·(sum of u).
struct MovingRole {
    Point3d shift;
    double offset[3];
    Point3d centroid;
    double spread;
    bool valid;
};

MovingRole FinishMoving(const Point3d& shift, const double (&sum)[passWidth], const double (&square)[passWidth],
                        double total)
{
    MovingRole mov{};
    mov.shift = shift;
    double s[3];
    for (int r = 0; r < 3; ++r) {
        s[r] = CombineCoordinate(sum, r);
        mov.offset[r] = s[r] / total;
    }
    mov.centroid = Point3d(shift.x + mov.offset[0], shift.y + mov.offset[1], shift.z + mov.offset[2]);
    const double g = CombineSquares(square);
    const double spread = g - ((mov.offset[0] * s[0] + mov.offset[1] * s[1]) + mov.offset[2] * s[2]);
    // Rounding can take the spread of a set without extent below 0; its true value is 0.
    mov.spread = spread > 0.0 ? spread : 0.0;
    mov.valid = Finite(shift) && Finite(mov.centroid) && std::isfinite(g);
    return mov;
}

// The moving role without the pass over a pair: the sums of u and u·a are those about the shift,
// the same arithmetic as in the pass.
template <class P>
MovingRole PrepareMoving(const P& a, const double* w, std::size_t n, double total)
{
    SpreadSums s{};
    const Point3d shift = a.Point(0);
    WithPasses(w, [&](auto passes) { passes.template Spread<true>(a, w, 0, n, shift, s.residue, s.square); });
    return FinishMoving(shift, s.residue, s.square, total);
}

// The pass sums of the moving set a over the reference b, and, when not nullptr, the spread sums
// of a about the shift of o and of b about its centroid, all in one sweep: each block of four
// points is read once for the reference's spread and once for the pass, from the cache.
template <class A, class B>
void Sweep(const A& a, const B& b, const double* w, std::size_t n, const PassOrigins& o, PassSums& sums,
           SpreadSums* moving, SpreadSums* reference)
{
    WithPasses(w, [&](auto passes) {
        SpreadSums unused{};
        const Point3d centre(o.cx, o.cy, o.cz);
        for (std::size_t k0 = 0; k0 < n; k0 += atomsPerChunk) {
            const std::size_t k1 = n - k0 < atomsPerChunk ? n : k0 + atomsPerChunk;
            if (reference)
                passes.template Spread<true>(b, w, k0, k1, centre, reference->residue, reference->square);
            if (moving)
                passes.template Moving<true, false>(a, b, w, o, k0, k1, nullptr, sums, moving->residue,
                                                    moving->square);
            else
                passes.template Moving<false, false>(a, b, w, o, k0, k1, nullptr, sums, unused.residue,
                                                     unused.square);
        }
    });
}

PassOrigins Origins(const Point3d& shift, const ReferenceRole& ref)
{
    return PassOrigins{shift.x, shift.y, shift.z, ref.centroid.x, ref.centroid.y, ref.centroid.z};
}

// The correlation matrix M = sum of w·(A - cA)(B - cB)^T = sum of u·e^T - c'·eps^T; false when it
// is not finite.
bool FinishCorrelation(const PassSums& sums, const MovingRole& mov, const ReferenceRole& ref, double (&m)[3][3])
{
    // Row r: same holds column r, next column r + 1 and last column r + 2 (mod 3).
    for (int r = 0; r < 3; ++r) {
        const int c1 = r == 2 ? 0 : r + 1, c2 = r == 0 ? 2 : r - 1;
        m[r][r] = CombineCoordinate(sums.same, r) - mov.offset[r] * ref.residue[r];
        m[r][c1] = CombineCoordinate(sums.next, r) - mov.offset[r] * ref.residue[c1];
        m[r][c2] = CombineCoordinate(sums.last, r) - mov.offset[r] * ref.residue[c2];
    }
    bool finite = true;
    for (const auto& row : m)
        for (const double x : row)
            finite &= std::isfinite(x) != 0;
    return finite;
}

// ---- The optimal rotation and the least deviation ------------------------------------------------

// The fast route is the quaternion characteristic polynomial (QCP): the largest eigenvalue L of
// Horn's key matrix K is the largest root of det(L·I - K) = L^4 + c2·L^2 + c1·L + c0 with
// c2 = -2·|M|^2, c1 = -8·det M, c0 = det K (D. L. Theobald, Acta Cryst. A61, 478 (2005)), found
// by Newton's method from the upper bound (Ga + Gb)/2, and the rotation is a column of the
// adjugate of K - L·I (P. Liu, D. K. Agrafiotis, D. L. Theobald, J. Comput. Chem. 31, 1561
// (2010)). Its accuracy falls where the deviation Ga + Gb - 2L is small beside its rounding
// (near-perfect fits) and where L is nearly multiple (symmetric or degenerate sets), where the
// polynomial is flat at its root; there the accurate route takes over.

// Newton steps from the upper bound fall monotonically onto a simple root in a few steps; a
// double root halves the distance each step, and such roots go to the accurate route anyway.
constexpr int maxNewtonSteps = 64;
// Newton stops once a step is below 2^-27 of the scaled bound; the error left is then of the
// order of the step squared, below the rounding of the polynomial.
constexpr double newtonStop = 7.450580596923828e-09;
// The rounding of the coefficients and of the polynomial near its root, in units of the double
// epsilon times the scaled bound^4 (a bound measured on random and degenerate sets, with margin).
constexpr double polynomialRounding = 64.0 * std::numeric_limits<double>::epsilon();
// The deviation from the polynomial is used where its estimated error is below this fraction of
// it, so that the RMSD is good to 1e-10 of itself; elsewhere the deviation is summed over the
// fitted points.
constexpr double deviationTolerance = 2e-10;
// Below this slope of the polynomial at its root (in units of the scaled bound^3) the adjugate
// column loses more than about 1e-7 of its direction, and the rotation comes from Jacobi.
constexpr double slopeForAdjugate = 1e-2;

// The relative rounding error of a sum over n points, for the decision above: sqrt(n) epsilons.
// Rounding errors of long sums add up like a random walk (measured on compact sets of 10^3 to 10^6
// points, the deviation's error from the sums stayed below a tenth of this, times Ga + Gb).
inline double SumsRounding(std::size_t n)
{
    return std::sqrt(static_cast<double>(n)) * std::numeric_limits<double>::epsilon();
}

struct Fit {
    double r[3][3];
    double deviation; // the weighted sum of squared deviations, when !summed
    bool summed;      // the deviation must be summed over the fitted points
};

// The 2x2 minors of rows 0, 1 (s) and of rows 2, 3 (c) of a 4x4 matrix, in the order in which
// s_i and c_i are complementary (they share no column): the Laplace expansion along the two pairs
// of rows gives both the determinant and the adjugate.
struct Minors {
    double s0, s1, s2, s3, s4, s5;
    double c0, c1, c2, c3, c4, c5;
};

inline Minors PairMinors(const double (&a)[4][4])
{
    Minors m;
    m.s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    m.s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    m.s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    m.s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    m.s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    m.s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    m.c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    m.c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    m.c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    m.c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    m.c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    m.c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    return m;
}

// The quaternion of the largest eigenvalue l of the (scaled) key matrix k, from the column of
// the adjugate of k - l·I with the largest diagonal element (the adjugate is P'(l)·q·q^T).
void AdjugateRotation(const double (&k)[4][4], double l, double (&r)[3][3])
{
    double a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a[i][j] = k[i][j] - (i == j ? l : 0.0);
    // The adjugate by Laplace expansion along the minors of rows 0, 1 and of rows 2, 3.
    const Minors m = PairMinors(a);
    const double adj[4][4] = {
        {a[1][1] * m.c5 - a[1][2] * m.c4 + a[1][3] * m.c3, -a[0][1] * m.c5 + a[0][2] * m.c4 - a[0][3] * m.c3,
         a[3][1] * m.s5 - a[3][2] * m.s4 + a[3][3] * m.s3, -a[2][1] * m.s5 + a[2][2] * m.s4 - a[2][3] * m.s3},
        {-a[1][0] * m.c5 + a[1][2] * m.c2 - a[1][3] * m.c1, a[0][0] * m.c5 - a[0][2] * m.c2 + a[0][3] * m.c1,
         -a[3][0] * m.s5 + a[3][2] * m.s2 - a[3][3] * m.s1, a[2][0] * m.s5 - a[2][2] * m.s2 + a[2][3] * m.s1},
        {a[1][0] * m.c4 - a[1][1] * m.c2 + a[1][3] * m.c0, -a[0][0] * m.c4 + a[0][1] * m.c2 - a[0][3] * m.c0,
         a[3][0] * m.s4 - a[3][1] * m.s2 + a[3][3] * m.s0, -a[2][0] * m.s4 + a[2][1] * m.s2 - a[2][3] * m.s0},
        {-a[1][0] * m.c3 + a[1][1] * m.c1 - a[1][2] * m.c0, a[0][0] * m.c3 - a[0][1] * m.c1 + a[0][2] * m.c0,
         -a[3][0] * m.s3 + a[3][1] * m.s1 - a[3][2] * m.s0, a[2][0] * m.s3 - a[2][1] * m.s1 + a[2][2] * m.s0},
    };
    // adj is symmetric in exact arithmetic; row j of it is column j.
    int best = 0;
    for (int j = 1; j < 4; ++j)
        if (std::fabs(adj[j][j]) > std::fabs(adj[best][best]))
            best = j;
    QuaternionRotation(adj[best], r);
}

inline double Determinant3(const double (&m)[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
           + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The determinant of a 4x4 matrix by complementary 2x2 minors of rows 0, 1 and 2, 3.
inline double Determinant4(const double (&a)[4][4])
{
    const Minors m = PairMinors(a);
    return m.s0 * m.c5 - m.s1 * m.c4 + m.s2 * m.c3 + m.s3 * m.c2 - m.s4 * m.c1 + m.s5 * m.c0;
}

// The best rotation for M and, where the polynomial gives it accurately, the least deviation.
// bound: an upper bound of the largest eigenvalue, (Ga + Gb)/2 for a fit. sumsRounding: the
// relative rounding error of the sums M, Ga and Gb, which enters the deviation Ga + Gb - 2L in full.
Fit Solve(const double (&m)[3][3], double bound, double sumsRounding)
{
    Fit fit{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}, 0.0, false};
    if (!(bound > 0.0))
        return fit; // both sets are single points repeated: the translation fits exactly
    // Scaled by a power of 2 (exact but for subnormal results) so that the bound lies in
    // [0.5, 1): no overflow in L^4. Spreads so extreme that the scale itself would not be a
    // normal number take the accurate route.
    int exponent;
    std::frexp(bound, &exponent);
    if (exponent < -1020 || exponent > 1020) {
        detail::OptimalRotation(m, fit.r);
        fit.summed = true;
        return fit;
    }
    const double scale = std::ldexp(1.0, -exponent), unscale = std::ldexp(1.0, exponent);
    double s[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s[i][j] = m[i][j] * scale;
    const double l0 = bound * scale;
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2];
    const double syx = s[1][0], syy = s[1][1], syz = s[1][2];
    const double szx = s[2][0], szy = s[2][1], szz = s[2][2];
    double key[4][4];
    KeyMatrix(s, key);
    const double norm2 = ((sxx * sxx + syy * syy) + szz * szz)
                         + (((sxy * sxy + syx * syx) + (sxz * sxz + szx * szx)) + (syz * syz + szy * szy));
    const double c2 = -2.0 * norm2;
    const double c1 = -8.0 * Determinant3(s);
    const double c0 = Determinant4(key);
    double l = l0;
    double step = 0.0;
    double slope = 0.0;
    bool converged = false;
    for (int i = 0; i < maxNewtonSteps; ++i) {
        const double l2 = l * l;
        const double p = (l2 + c2) * l2 + c1 * l + c0;
        slope = (4.0 * l2 + 2.0 * c2) * l + c1;
        if (!(slope > 0.0))
            break;
        step = p / slope;
        l -= step;
        if (std::fabs(step) <= newtonStop) {
            converged = true;
            break;
        }
    }
    if (converged) {
        const double l2 = l * l;
        slope = (4.0 * l2 + 2.0 * c2) * l + c1;
    }
    // The estimated error of l: the rounding of the polynomial over its slope, plus the Newton
    // error left (the step squared times P''/(2·P'), P'' at most 12 here).
    const double error = (polynomialRounding + 12.0 * step * step) / slope;
    const double deviation = 2.0 * (l0 - l);
    const bool adjugate = converged && slope >= slopeForAdjugate;
    if (adjugate)
        AdjugateRotation(key, l, fit.r);
    else
        detail::OptimalRotation(m, fit.r);
    if (converged && slope > 0.0 && 2.0 * error + 2.0 * l0 * sumsRounding <= deviationTolerance * deviation)
        fit.deviation = deviation * unscale;
    else
        fit.summed = true;
    return fit;
}


// The weighted sum of squared deviations of R·(a - ca) from b - cb, with a - ca formed as
// (a - shift) - c' as in the pass.
template <class A, class B>
double Residual(const A& a, const B& b, const double* w, std::size_t n, const MovingRole& mov,
                const ReferenceRole& ref, const double (&r)[3][3])
{
    const detail::ResidualTerms t{{mov.shift.x, mov.shift.y, mov.shift.z},
                                  {mov.offset[0], mov.offset[1], mov.offset[2]},
                                  {ref.centroid.x, ref.centroid.y, ref.centroid.z},
                                  {{r[0][0], r[0][1], r[0][2]}, {r[1][0], r[1][1], r[1][2]}, {r[2][0], r[2][1], r[2][2]}}};
    double s[lanes] = {};
    WithPasses(w, [&](auto passes) { passes.Residual(a, b, w, 0, n, t, s); });
    return CombineLanes(s);
}

Matrix4x4 InvalidTransform()
{
    Matrix4x4 m(Matrix4x4::Uninitialized);
    double* const e = m;
    for (int i = 0; i < 16; ++i)
        e[i] = quietNaN;
    return m;
}

double Invalid(Matrix4x4* transform)
{
    if (transform)
        *transform = InvalidTransform();
    return quietNaN;
}

// The motion x -> R·x + t, t = cb - R·ca, as a row-vector matrix: element (c, r) = R[r][c]; for
// scaled sets t is formed in their units and then scaled back by 2^exponent.
Matrix4x4 MotionMatrix(const double (&r)[3][3], const Point3d& ca, const Point3d& cb, int exponent)
{
    double t[3] = {cb.x - ((r[0][0] * ca.x + r[0][1] * ca.y) + r[0][2] * ca.z),
                   cb.y - ((r[1][0] * ca.x + r[1][1] * ca.y) + r[1][2] * ca.z),
                   cb.z - ((r[2][0] * ca.x + r[2][1] * ca.y) + r[2][2] * ca.z)};
    if (exponent != 0)
        for (double& x : t)
            x = std::ldexp(x, exponent);
    return Matrix4x4(r[0][0], r[1][0], r[2][0], 0.0, r[0][1], r[1][1], r[2][1], 0.0, r[0][2], r[1][2], r[2][2], 0.0,
                     t[0], t[1], t[2], 1.0);
}

template <class TA, class TB>
double FitScaled(const TA* a, const TB* b, const double* w, std::size_t n, double total, Matrix4x4* transform);

// The RMSD (and, when transform is not nullptr, the motion) of one moving set whose pass sums
// are complete; NaN for invalid input. Plain sets whose sums left the accurate range are fitted
// again scaled; a scaled fit whose RMSD or translation does not fit in a double is invalid.
template <class A, class B>
double Conclude(const A& a, const B& b, const double* w, std::size_t n, double total, const MovingRole& mov,
                const ReferenceRole& ref, const PassSums& sums, Matrix4x4* transform)
{
    double m[3][3];
    const bool finite = FinishCorrelation(sums, mov, ref, m) && mov.valid && ref.valid;
    const double bound = 0.5 * (mov.spread + ref.spread);
    if constexpr (!A::scaled) {
        const bool accurate = bound >= boundSmallest && bound <= boundLargest;
        if (!finite || !(accurate || (bound == 0.0 && WithoutExtent(a, w, n) && WithoutExtent(b, w, n))))
            return FitScaled(a.p, b.p, w, n, total, transform);
    }
    if (!finite)
        return Invalid(transform);
    const Fit fit = Solve(m, bound, SumsRounding(n));
    const double deviation = fit.summed ? Residual(a, b, w, n, mov, ref, fit.r) : fit.deviation;
    double rmsd = std::sqrt(deviation / total);
    if (A::scaled)
        rmsd = std::ldexp(rmsd, a.exponent);
    // Formed also for the RMSD alone, which is valid exactly when the motion is.
    const Matrix4x4 motion = MotionMatrix(fit.r, mov.centroid, ref.centroid, a.exponent);
    const double* const e = motion;
    if (!(std::isfinite(rmsd) && std::isfinite(e[12]) && std::isfinite(e[13]) && std::isfinite(e[14])))
        return Invalid(transform);
    if (transform)
        *transform = motion;
    return rmsd;
}

// One moving set against a reference, in one sweep after the reference's centroid.
template <class A, class B>
double FitOne(const A& a, const B& b, const double* w, std::size_t n, double total, Matrix4x4* transform)
{
    const Point3d centroid = Centroid(b, w, n, total);
    const Point3d shift = a.Point(0);
    PassSums sums{};
    SpreadSums moving{}, reference{};
    Sweep(a, b, w, n, PassOrigins{shift.x, shift.y, shift.z, centroid.x, centroid.y, centroid.z}, sums, &moving,
          &reference);
    const MovingRole mov = FinishMoving(shift, moving.residue, moving.square, total);
    return Conclude(a, b, w, n, total, mov, FinishReference(centroid, reference), sums, transform);
}

// The fit of both sets scaled by the power of 2 that brings the larger of their largest coordinate
// magnitudes to [1/2, 1): exact, so the fit is that of the sets as given, its RMSD and translation
// scaled back.
template <class TA, class TB>
double FitScaled(const TA* a, const TB* b, const double* w, std::size_t n, double total, Matrix4x4* transform)
{
    int ea, eb;
    if (!LargestExponent(a, n, ea) || !LargestExponent(b, n, eb))
        return Invalid(transform);
    const int exponent = std::max(std::max(ea, eb), smallestScaleExponent);
    const double scale = std::ldexp(1.0, -exponent);
    const Scaled<TA> sa{a, scale, exponent};
    const Scaled<TB> sb{b, scale, exponent};
    return FitOne(sa, sb, w, n, total, transform);
}

template <class T>
double FitPair(const T* a, const T* b, const double* w, std::size_t n, Matrix4x4* transform)
{
    double total;
    if (n == 0 || a == nullptr || b == nullptr || !TotalWeight(w, n, total))
        return Invalid(transform);
    return FitOne(PlainSet(a), PlainSet(b), w, n, total, transform);
}

template <class T>
Superposition SuperposeSets(const T* moving, const T* reference, const double* weights, std::size_t n)
{
    Superposition s{Matrix4x4(Matrix4x4::Uninitialized), 0.0, false};
    s.rmsd = FitPair(moving, reference, weights, n, &s.transform);
    s.valid = !std::isnan(s.rmsd);
    return s;
}

// The sum of w·|a - b|^2 over two sets. A coordinate that is not finite makes its term, and so the
// sum, infinite or NaN (every term is at least 0 or NaN).
template <class P>
double SquaredDistances(const P& a, const P& b, const double* w, std::size_t n)
{
    double s[lanes] = {};
    WithPasses(w, [&](auto passes) { passes.Distances(a, b, w, 0, n, s); });
    return CombineLanes(s);
}

template <class T>
bool AllFinite(const T* p, std::size_t n)
{
    for (std::size_t i = 0; i < 3 * n; ++i)
        if (!std::isfinite(p[i]))
            return false;
    return true;
}

template <class T>
double RMSDOf(const T* a, const T* b, const double* w, std::size_t n)
{
    double total;
    if (n == 0 || a == nullptr || b == nullptr || !TotalWeight(w, n, total))
        return quietNaN;
    const double sum = SquaredDistances(PlainSet(a), PlainSet(b), w, n);
    if ((sum >= boundSmallest && sum <= boundLargest) || (sum == 0.0 && std::memcmp(a, b, 3 * n * sizeof(T)) == 0))
        return std::sqrt(sum / total);
    if (!AllFinite(a, n) || !AllFinite(b, n))
        return quietNaN;
    // Squares out of the normal range: the same sum over the sets scaled by a power of 2.
    int ea, eb;
    LargestExponent(a, n, ea);
    LargestExponent(b, n, eb);
    const int exponent = std::max(std::max(ea, eb), smallestScaleExponent);
    const double scale = std::ldexp(1.0, -exponent);
    const double scaled = SquaredDistances(Scaled<T>{a, scale, exponent}, Scaled<T>{b, scale, exponent}, w, n);
    return std::ldexp(std::sqrt(scaled / total), exponent);
}

} // namespace

namespace detail {

void FastOptimalRotation(const double (&m)[3][3], double (&r)[3][3])
{
    // trace(R·M) is at most the sum of the singular values of M, at most sqrt(3)·|M|.
    double sum = 0.0;
    for (const auto& row : m)
        for (const double e : row)
            sum += e * e;
    const Fit fit = Solve(m, 1.7320508075688772 * std::sqrt(sum), 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = fit.r[i][j];
}

} // namespace detail

namespace {

template <class T>
void TransformSet(const Matrix4x4& m, T* points, std::size_t n)
{
    const double* const e = m;
    if (!(e[3] == 0.0 && e[7] == 0.0 && e[11] == 0.0 && e[15] == 1.0)) {
        for (std::size_t i = 0; i < n; ++i) {
            T* const p = points + 3 * i;
            Point3d q(p[0], p[1], p[2]);
            m.Transform(q);
            p[0] = static_cast<T>(q.x);
            p[1] = static_cast<T>(q.y);
            p[2] = static_cast<T>(q.z);
        }
        return;
    }
    // An affine matrix: see TransformAffine for why the weight is multiplied in.
    WithPasses(nullptr, [&](auto passes) { passes.Transform(e, points, n); });
}

// Frames are fitted in groups, atoms in chunks: each chunk of the reference is centred and turned
// once for the whole group (about 18 kB on the stack) and read from the first-level cache by
// every frame, and every sum keeps its order (chunks are multiples of 4).
constexpr std::size_t framesPerGroup = 16;
constexpr std::size_t formsPerChunk = atomsPerChunk / lanes * detail::formsPerBlock * lanes;

template <class T>
void FitFrames(const T* frames, std::size_t frameCount, std::size_t atomCount, std::size_t frameStride,
               const Point3d* reference, const double* weights, double* rmsd, Matrix4x4* transforms)
{
    double total = 0.0;
    const bool valid = atomCount > 0 && frames && reference && TotalWeight(weights, atomCount, total);
    const Plain<double> b = PlainSet(Coordinates(reference));
    const ReferenceRole ref = valid ? PrepareReference(b, weights, atomCount, total) : ReferenceRole{};
    if (!valid) {
        for (std::size_t f = 0; f < frameCount; ++f) {
            if (rmsd)
                rmsd[f] = quietNaN;
            if (transforms)
                transforms[f] = InvalidTransform();
        }
        return;
    }
    for (std::size_t first = 0; first < frameCount; first += framesPerGroup) {
        const std::size_t count = frameCount - first < framesPerGroup ? frameCount - first : framesPerGroup;
        PassSums sums[framesPerGroup] = {};
        double moved[framesPerGroup][passWidth] = {};
        double squares[framesPerGroup][passWidth] = {};
        PassOrigins origins[framesPerGroup];
        double forms[formsPerChunk];
        for (std::size_t g = 0; g < count; ++g)
            origins[g] = Origins(PlainSet(frames + (first + g) * frameStride).Point(0), ref);
        for (std::size_t k0 = 0; k0 < atomCount; k0 += atomsPerChunk) {
            const std::size_t k1 = atomCount - k0 < atomsPerChunk ? atomCount : k0 + atomsPerChunk;
            WithPasses(weights, [&](auto passes) {
                passes.Forms(b, origins[0], k0, k1, forms);
                for (std::size_t g = 0; g < count; ++g) {
                    const Plain<T> a = PlainSet(frames + (first + g) * frameStride);
                    passes.template Moving<true, true>(a, b, weights, origins[g], k0, k1, forms, sums[g],
                                                       moved[g], squares[g]);
                }
            });
        }
        for (std::size_t g = 0; g < count; ++g) {
            const std::size_t f = first + g;
            const Plain<T> a = PlainSet(frames + f * frameStride);
            const MovingRole mov = FinishMoving(a.Point(0), moved[g], squares[g], total);
            Matrix4x4 transform(Matrix4x4::Uninitialized);
            const double value = Conclude(a, b, weights, atomCount, total, mov, ref, sums[g],
                                          transforms ? &transform : nullptr);
            if (rmsd)
                rmsd[f] = value;
            if (transforms)
                transforms[f] = transform;
        }
    }
}

// The pairwise matrix is filled in tiles of this many rows and columns, whose per-frame data
// (both roles) is formed once per tile on the stack.
constexpr std::size_t tileFrames = 32;

struct FrameRoles {
    MovingRole moving;
    ReferenceRole reference;
};

template <class T>
FrameRoles PrepareFrame(const T* p, const double* w, std::size_t n, double total)
{
    return FrameRoles{PrepareMoving(PlainSet(p), w, n, total), PrepareReference(PlainSet(p), w, n, total)};
}

// The pairs of a tile that share one frame as their reference, each the MinimalRMSD of its moving
// frame onto it: the reference's forms are made once per chunk for all of them (as the frames of
// a trajectory share theirs in FitFrames), which gives each pair the sums of its own sweep.
template <class T>
void ShareReference(const T* reference, const FrameRoles& rr, const T* const* moving, const FrameRoles* const* roles,
                    std::size_t count, const double* w, std::size_t n, double total, double* const* values)
{
    const Plain<T> b = PlainSet(reference);
    PassSums sums[tileFrames];
    PassOrigins origins[tileFrames];
    bool swept[tileFrames];
    bool any = false;
    for (std::size_t g = 0; g < count; ++g) {
        sums[g] = PassSums{};
        swept[g] = roles[g]->moving.valid && rr.reference.valid;
        origins[g] = Origins(roles[g]->moving.shift, rr.reference);
        any |= swept[g];
    }
    if (any)
        WithPasses(w, [&](auto passes) {
            double forms[formsPerChunk];
            SpreadSums unused{};
            for (std::size_t k0 = 0; k0 < n; k0 += atomsPerChunk) {
                const std::size_t k1 = n - k0 < atomsPerChunk ? n : k0 + atomsPerChunk;
                passes.Forms(b, origins[0], k0, k1, forms);
                // Two sets at a time where both are swept.
                std::size_t g = 0, h = 0;
                for (;;) {
                    while (g < count && !swept[g])
                        ++g;
                    h = g + 1;
                    while (h < count && !swept[h])
                        ++h;
                    if (h >= count)
                        break;
                    passes.MovingTwice(PlainSet(moving[g]), PlainSet(moving[h]), b, w, origins[g], origins[h], k0, k1,
                                       forms, sums[g], sums[h]);
                    g = h + 1;
                }
                if (g < count)
                    passes.template Moving<false, true>(PlainSet(moving[g]), b, w, origins[g], k0, k1, forms,
                                                        sums[g], unused.residue, unused.square);
            }
        });
    for (std::size_t g = 0; g < count; ++g)
        *values[g] = Conclude(PlainSet(moving[g]), b, w, n, total, roles[g]->moving, rr.reference, sums[g], nullptr);
}

template <class T>
void PairwiseFrames(const T* frames, std::size_t frameCount, std::size_t atomCount, std::size_t frameStride,
                    const double* weights, std::size_t rowBegin, std::size_t rowEnd, const T* others,
                    std::size_t otherCount, std::size_t otherStride, double* out)
{
    if (rowEnd <= rowBegin || out == nullptr)
        return;
    double total = 0.0;
    const bool valid = atomCount > 0 && frames && others && TotalWeight(weights, atomCount, total);
    // The square matrix: a pair of rows inside the range is computed once and written twice.
    const bool square = others == frames && otherStride == frameStride;
    for (std::size_t i0 = rowBegin; i0 < rowEnd; i0 += tileFrames) {
        const std::size_t i1 = rowEnd - i0 < tileFrames ? rowEnd : i0 + tileFrames;
        // Rows [i0, computed) have values; the others are NaN.
        const std::size_t computed = valid ? std::min(i1, std::max(i0, frameCount)) : i0;
        FrameRoles rows[tileFrames];
        for (std::size_t i = i0; i < computed; ++i)
            rows[i - i0] = PrepareFrame(frames + i * frameStride, weights, atomCount, total);
        for (std::size_t j0 = 0; j0 < otherCount; j0 += tileFrames) {
            const std::size_t j1 = otherCount - j0 < tileFrames ? otherCount : j0 + tileFrames;
            FrameRoles columns[tileFrames];
            if (computed > i0)
                for (std::size_t j = j0; j < j1; ++j)
                    columns[j - j0] = PrepareFrame(others + j * otherStride, weights, atomCount, total);
            const auto mirrored = [&](std::size_t j) { return square && j >= rowBegin && j < rowEnd && j < frameCount; };
            // Pair (i, j) is taken in the order of the frames' addresses: the later one is the
            // reference. A mirrored pair below the diagonal is written with the pair (j, i).
            const auto rowIsReference = [&](std::size_t i, std::size_t j) {
                return std::less<const T*>()(others + j * otherStride, frames + i * frameStride);
            };
            double values[tileFrames][tileFrames];
            const T* moving[tileFrames];
            const FrameRoles* roles[tileFrames];
            double* targets[tileFrames];
            for (std::size_t j = j0; j < j1; ++j) {
                std::size_t count = 0;
                for (std::size_t i = i0; i < computed; ++i)
                    if (!(mirrored(j) && j < i) && !rowIsReference(i, j)) {
                        moving[count] = frames + i * frameStride;
                        roles[count] = &rows[i - i0];
                        targets[count++] = &values[i - i0][j - j0];
                    }
                ShareReference(others + j * otherStride, columns[j - j0], moving, roles, count, weights, atomCount,
                               total, targets);
            }
            for (std::size_t i = i0; i < computed; ++i) {
                std::size_t count = 0;
                for (std::size_t j = j0; j < j1; ++j)
                    if (!(mirrored(j) && j < i) && rowIsReference(i, j)) {
                        moving[count] = others + j * otherStride;
                        roles[count] = &columns[j - j0];
                        targets[count++] = &values[i - i0][j - j0];
                    }
                ShareReference(frames + i * frameStride, rows[i - i0], moving, roles, count, weights, atomCount, total,
                               targets);
            }
            for (std::size_t i = i0; i < i1; ++i)
                for (std::size_t j = j0; j < j1; ++j) {
                    if (mirrored(j) && j < i)
                        continue;
                    const double value = i < computed ? values[i - i0][j - j0] : quietNaN;
                    out[(i - rowBegin) * otherCount + j] = value;
                    if (mirrored(j))
                        out[(j - rowBegin) * otherCount + i] = value;
                }
        }
    }
}

} // namespace

// ---- The interface ----------------------------------------------------------------------------

Superposition Superpose(const Common::LegacyArray<Point3d>& moving, const Common::LegacyArray<Point3d>& reference)
{
    if (moving.size() != reference.size())
        return Superposition{InvalidTransform(), quietNaN, false};
    return Superpose(moving.data(), reference.data(), nullptr, moving.size());
}

Superposition Superpose(const Point3d* moving, const Point3d* reference, const double* weights, std::size_t n)
{
    return SuperposeSets(Coordinates(moving), Coordinates(reference), weights, n);
}

Superposition Superpose(const float* moving, const float* reference, const double* weights, std::size_t n)
{
    return SuperposeSets(moving, reference, weights, n);
}

double RMSD(const Point3d* a, const Point3d* b, const double* weights, std::size_t n)
{
    return RMSDOf(Coordinates(a), Coordinates(b), weights, n);
}

double RMSD(const float* a, const float* b, const double* weights, std::size_t n)
{
    return RMSDOf(a, b, weights, n);
}

double MinimalRMSD(const Point3d* moving, const Point3d* reference, const double* weights, std::size_t n)
{
    return FitPair(Coordinates(moving), Coordinates(reference), weights, n, nullptr);
}

double MinimalRMSD(const float* moving, const float* reference, const double* weights, std::size_t n)
{
    return FitPair(moving, reference, weights, n, nullptr);
}

void TransformPoints(const Matrix4x4& m, Point3d* points, std::size_t n)
{
    TransformSet(m, reinterpret_cast<double*>(points), n);
}

void TransformPoints(const Matrix4x4& m, float* points, std::size_t n) { TransformSet(m, points, n); }

void SuperposeFrames(const Point3d* frames, std::size_t frameCount, std::size_t atomCount, const Point3d* reference,
                     const double* weights, double* rmsd, Matrix4x4* transforms)
{
    FitFrames(Coordinates(frames), frameCount, atomCount, 3 * atomCount, reference, weights, rmsd, transforms);
}

void SuperposeFrames(const float* frames, std::size_t frameCount, std::size_t atomCount, std::size_t frameStride,
                     const Point3d* reference, const double* weights, double* rmsd, Matrix4x4* transforms)
{
    FitFrames(frames, frameCount, atomCount, frameStride, reference, weights, rmsd, transforms);
}

void PairwiseRMSD(const Point3d* frames, std::size_t frameCount, std::size_t atomCount, const double* weights,
                  std::size_t rowBegin, std::size_t rowEnd, const Point3d* others, std::size_t otherCount, double* out)
{
    PairwiseFrames(Coordinates(frames), frameCount, atomCount, 3 * atomCount, weights, rowBegin, rowEnd,
                   Coordinates(others), otherCount, 3 * atomCount, out);
}

void PairwiseRMSD(const float* frames, std::size_t frameCount, std::size_t atomCount, std::size_t frameStride,
                  const double* weights, std::size_t rowBegin, std::size_t rowEnd, const float* others,
                  std::size_t otherCount, std::size_t otherStride, double* out)
{
    PairwiseFrames(frames, frameCount, atomCount, frameStride, weights, rowBegin, rowEnd, others, otherCount,
                   otherStride, out);
}

} // namespace Geometry
