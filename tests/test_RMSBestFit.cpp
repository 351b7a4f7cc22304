// Tests of RMSBestFit: the plane-rotation fit, its exact cases, the mended half turns, bad input.
#include <Common/Geometry/Fitting.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

using Common::LegacyArray;
using Geometry::Point3d;
using Geometry::RMSBestFit;
using Points = LegacyArray<Point3d>;

constexpr double pi = 3.141592653589793;

// ---- Independent references ------------------------------------------------------------------

struct Correlation {
    double m[3][3] = {};
    double ga = 0.0; // sum of |A[i] - cA|^2
    double gb = 0.0; // sum of |B[i] - cB|^2
    double norm = 0.0; // Frobenius norm of m
};

Correlation Correlate(const Points& a, const Points& b)
{
    const std::size_t n = a.size();
    Point3d ca, cb;
    for (std::size_t i = 0; i < n; ++i) {
        ca += a[i];
        cb += b[i];
    }
    ca /= static_cast<double>(n);
    cb /= static_cast<double>(n);
    Correlation c;
    for (std::size_t i = 0; i < n; ++i) {
        const Point3d u = a[i] - ca;
        const Point3d v = b[i] - cb;
        c.ga += u.Length2();
        c.gb += v.Length2();
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                c.m[r][k] += u[r] * v[k];
    }
    double sum = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            sum += c.m[r][k] * c.m[r][k];
    c.norm = std::sqrt(sum);
    return c;
}

long double Determinant4(long double n[4][4])
{
    long double det = 1.0L;
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(n[r][col]) > std::fabs(n[pivot][col]))
                pivot = r;
        if (n[pivot][col] == 0.0L)
            return 0.0L;
        if (pivot != col) {
            for (int k = 0; k < 4; ++k)
                std::swap(n[pivot][k], n[col][k]);
            det = -det;
        }
        det *= n[col][col];
        for (int r = col + 1; r < 4; ++r) {
            const long double f = n[r][col] / n[col][col];
            for (int k = col; k < 4; ++k)
                n[r][k] -= f * n[col][k];
        }
    }
    return det;
}

// The least possible sum of squared deviations over proper rotations, by the characteristic
// polynomial of Horn's key matrix (D. L. Theobald, Acta Cryst. A61, 478 (2005)): its largest root
// is the maximal trace, found by Newton's method from the upper bound (ga + gb)/2, where all
// derivatives are positive, so the iteration falls monotonically onto the root.
double LeastSquaredDeviation(const Correlation& c)
{
    const auto& s = c.m;
    const long double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2];
    const long double syx = s[1][0], syy = s[1][1], syz = s[1][2];
    const long double szx = s[2][0], szy = s[2][1], szz = s[2][2];
    long double key[4][4] = {
        {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
        {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
        {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
        {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
    };
    const long double det3 = sxx * (syy * szz - syz * szy) - sxy * (syx * szz - syz * szx) + sxz * (syx * szy - syy * szx);
    const long double c2 = -2.0L * static_cast<long double>(c.norm) * c.norm;
    const long double c1 = -8.0L * det3;
    const long double c0 = Determinant4(key);
    long double lambda = 0.5L * (static_cast<long double>(c.ga) + c.gb);
    for (int i = 0; i < 500; ++i) {
        const long double l2 = lambda * lambda;
        const long double p = l2 * l2 + c2 * l2 + c1 * lambda + c0;
        const long double dp = 4.0L * l2 * lambda + 2.0L * c2 * lambda + c1;
        if (!(dp > 0.0L))
            break;
        const long double step = p / dp;
        lambda -= step;
        if (!(std::fabs(step) > 1e-19L * std::fabs(lambda)))
            break;
    }
    const long double e = static_cast<long double>(c.ga) + c.gb - 2.0L * lambda;
    return e > 0.0L ? static_cast<double>(e) : 0.0;
}

double SquaredDeviation(const Points& p, const Points& b)
{
    double e = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i)
        e += p[i].Distance2(b[i]);
    return e;
}

// The plane-rotation iteration as its contract states it, written independently: the fit must
// reproduce it bit for bit wherever it reaches the best fit.
Points PlaneRotationFit(const Points& a, const Points& b, Points p)
{
    const std::size_t n = a.size();
    Point3d sa, sb;
    for (std::size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
    }
    const Point3d ca = sa / static_cast<double>(n);
    const Point3d cb = sb / static_cast<double>(n);
    double m[3][3] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < n; ++i)
                m[r][c] += (a[i] - ca)[r] * (b[i] - cb)[c];
    double rot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int js[3] = {1, 2, 0};
    const int ks[3] = {2, 0, 1};
    bool mark = false;
    for (int step = 0; step < 101; ++step) {
        const int i = step % 3;
        if (i == 0 && step != 0)
            mark = true;
        const int j = js[i], k = ks[i];
        const double d = m[k][j] - m[j][k];
        const double s = m[j][j] + m[k][k];
        const double big = std::sqrt(s * s + d * d);
        if (big != 0.0 && std::fabs(d) > 0.001 * std::fabs(s)) {
            for (auto* x : {&m, &rot}) {
                for (int c = 0; c < 3; ++c) {
                    const double xj = (*x)[j][c], xk = (*x)[k][c];
                    (*x)[j][c] = (s * xj + d * xk) / big;
                    (*x)[k][c] = (s * xk - d * xj) / big;
                }
            }
            mark = false;
        }
        if (i == 2 && mark)
            break;
    }
    Point3d t;
    for (int r = 0; r < 3; ++r)
        t[r] = cb[r] - (rot[r][0] * ca.x + rot[r][1] * ca.y + rot[r][2] * ca.z);
    for (auto& q : p) {
        const Point3d o = q;
        for (int r = 0; r < 3; ++r)
            q[r] = (rot[r][0] * o.x + rot[r][1] * o.y + rot[r][2] * o.z) + t[r];
    }
    return p;
}

// ---- Test data -------------------------------------------------------------------------------

using TestSupport::AxisAngle;
using TestSupport::Rotation;

class Random : public TestSupport::RandomDraws {
public:
    using RandomDraws::RandomDraws;
    // A set of n points with the given spreads along x, y, z.
    Points Cloud(int n, const Point3d& spread)
    {
        Points p(static_cast<std::size_t>(n));
        for (auto& q : p)
            q = Point3d(Normal() * spread.x, Normal() * spread.y, Normal() * spread.z) + Point3d(2.0, -1.0, 0.5);
        return p;
    }
};

// The guarantee of the header: the fitted sum of squared deviations exceeds the least possible
// one by at most 0.0041·|M|.
void ExpectBestFit(const Points& a, const Points& b, const char* what)
{
    Points p(a);
    RMSBestFit(a, b, p);
    const Correlation c = Correlate(a, b);
    const double least = LeastSquaredDeviation(c);
    // The guarantee, plus rounding of both sums (a few ulps of ga + gb).
    EXPECT_LE(SquaredDeviation(p, b), least + 0.0041 * c.norm + 1e-12 * (c.ga + c.gb)) << what;
}

// Runs f on another thread and fails the whole test program if it has not returned within a
// generous bound, so a missing iteration cap shows as a failure, not as a hang.
template <class F>
void ExpectFinishes(F f)
{
    std::packaged_task<void()> task(f);
    std::future<void> done = task.get_future();
    std::thread(std::move(task)).detach();
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "RMSBestFit did not return";
        std::_Exit(EXIT_FAILURE);
    }
    done.get();
}

// ---- Exact cases ------------------------------------------------------------------------------

TEST(RMSBestFit, OneCorrespondenceTranslatesOnly)
{
    const Points a{Point3d(1, 2, 3)};
    const Points b{Point3d(4, 6, 8)};
    Points p{Point3d(0, 0, 0), Point3d(1, 1, 1)};
    RMSBestFit(a, b, p);
    EXPECT_EQ(p, (Points{Point3d(3, 4, 5), Point3d(4, 5, 6)}));
}

TEST(RMSBestFit, CollinearQuarterTurnLandsExactlyOnReference)
{
    const Points a{Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(2, 0, 0)};
    const Points b{Point3d(0, 0, 0), Point3d(0, 1, 0), Point3d(0, 2, 0)};
    Points p(a);
    RMSBestFit(a, b, p);
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].x, b[i].x);
        EXPECT_EQ(p[i].y, b[i].y);
        EXPECT_EQ(p[i].z, b[i].z);
    }
}

TEST(RMSBestFit, CoincidingMovingPointsTranslateByCentroidDifference)
{
    const Points a{Point3d(1, 1, 1), Point3d(1, 1, 1), Point3d(1, 1, 1)};
    const Points b{Point3d(0, 0, 0), Point3d(3, 0, 0), Point3d(0, 6, 3)};
    const Points original{Point3d(0.5, -2, 7), Point3d(1, 1, 1)};
    Points p(original);
    RMSBestFit(a, b, p);
    const Point3d t = Point3d(1, 2, 1) - Point3d(1, 1, 1); // cB - cA
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].x, original[i].x + t.x);
        EXPECT_EQ(p[i].y, original[i].y + t.y);
        EXPECT_EQ(p[i].z, original[i].z + t.z);
    }
}

// The least squared deviation of two-point sets in closed form: about their centroids each set is
// a segment through 0, and the best turn lays one along the other, leaving 2·(|a0| - |b0|)^2.
// (Their key matrix has a double largest eigenvalue, where the Newton reference is slow.)
double TwoPointLeastDeviation(const Points& a, const Points& b)
{
    const long double la = 0.5L * std::sqrt(static_cast<long double>(a[0].Distance2(a[1])));
    const long double lb = 0.5L * std::sqrt(static_cast<long double>(b[0].Distance2(b[1])));
    return static_cast<double>(2.0L * (la - lb) * (la - lb));
}

// The plane rotations as stated decide the result to the last bit where they reach the best fit
// to rounding; every other result is the best fit, better than theirs. With noise the plane
// steps' tolerance leaves them short nearly always; exact cases are in the tests above.
TEST(RMSBestFit, ReproducesPlaneRotationsWhereTheyReachTheBestFit)
{
    struct Shape {
        int n;
        Point3d spread;
    };
    const Shape shapes[] = {{12, {3, 2, 1}}, {40, {1, 1, 1}}, {7, {2, 1, 0}}, {2, {1, 1, 1}}, {5, {4, 0.2, 0.1}}};
    Random random(20240611);
    for (const Shape& shape : shapes)
        for (int trial = 0; trial < 200; ++trial) {
            const Points a = random.Cloud(shape.n, shape.spread);
            const Rotation rot = AxisAngle(random.Vector(), random.Uniform(0.0, 2.0 * pi / 3.0));
            const Points b = random.Moved(a, rot, random.Vector() * 5.0, 0.01);
            Points p(a);
            const Points expected = PlaneRotationFit(a, b, p);
            RMSBestFit(a, b, p);
            const Correlation c = Correlate(a, b);
            const double least = shape.n == 2 ? TwoPointLeastDeviation(a, b) : LeastSquaredDeviation(c);
            const double fitted = SquaredDeviation(p, b);
            // The precision of the reference, as in the tests above.
            EXPECT_NEAR(fitted, least, 1e-9 * (c.ga + c.gb)) << "n " << shape.n << " trial " << trial;
            if (!TestSupport::HaveSameBits(p, expected)) {
                EXPECT_LT(fitted, SquaredDeviation(expected, b)) << "n " << shape.n << " trial " << trial;
            }
        }
}

// Exact copies land on their copies to rounding, also where the plane steps converge far from the
// best fit: a helix of 100 residues lying along (1, 1, 1) and turned 10 degrees about that axis,
// and random sets turned at random.
TEST(RMSBestFit, ConvergedResultsAreTheBestFit)
{
    Points helix;
    const Rotation along = AxisAngle(Point3d(-1, 1, 0), std::acos(1.0 / std::sqrt(3.0))); // z onto (1, 1, 1)
    for (int i = 0; i < 100; ++i) {
        const double t = 100.0 * pi / 180.0 * i; // 100 degrees a residue, 1.5 A a rise, radius 2.3 A
        helix.push_back(along.Apply(Point3d(2.3 * std::cos(t), 2.3 * std::sin(t), 1.5 * i)) + Point3d(5, -3, 2));
    }
    Random random(1234);
    std::vector<std::pair<Points, Points>> cases;
    cases.emplace_back(helix, random.Moved(helix, AxisAngle(Point3d(1, 1, 1), 10.0 * pi / 180.0), Point3d(1, 2, 3), 0.0));
    for (int trial = 0; trial < 300; ++trial) {
        const Points a = random.Cloud(random.Integer(3, 50), Point3d(3, 1.5, 0.5));
        cases.emplace_back(a, random.Moved(a, AxisAngle(random.Vector(), random.Uniform(0.0, pi)), random.Vector() * 10.0, 0.0));
    }
    for (const auto& c : cases) {
        Points p(c.first);
        RMSBestFit(c.first, c.second, p);
        double scale = 0.0;
        for (const Point3d& q : c.second)
            scale = std::max(scale, q.Length());
        for (std::size_t i = 0; i < p.size(); ++i)
            ASSERT_LE(p[i].Distance(c.second[i]), 1e-12 * scale) << c.first.size() << " points, point " << i;
    }
}

// ---- Best fit, mended half turns included -----------------------------------------------------

// A half turn about z whose plane has no asymmetry: the plane rotations never start it.
TEST(RMSBestFit, HalfTurnWithoutAsymmetryLandsOnReference)
{
    const Points a{Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 1, 0)};
    const Points b{Point3d(0, 0, 0), Point3d(-1, 0, 0), Point3d(0, -1, 0)};
    Points p(a);
    RMSBestFit(a, b, p);
    for (std::size_t i = 0; i < p.size(); ++i)
        EXPECT_NEAR(p[i].Distance(b[i]), 0.0, 1e-14) << i; // Jacobi eigenvector to rounding
}

// A set elongated along (1, 1, 1) and turned half round that axis: every plane's trace is
// positive, yet the symmetric end state is a saddle.
TEST(RMSBestFit, HalfTurnAboutDiagonalOfElongatedSetLandsOnReference)
{
    Random random(111);
    for (int trial = 0; trial < 50; ++trial) {
        Points a(8);
        for (auto& q : a) {
            const double t = random.Normal() * 3.0;
            q = Point3d(t, t, t) + random.Vector() * 0.3;
        }
        const Points b = random.Moved(a, AxisAngle(Point3d(1, 1, 1), pi), Point3d(1, 2, 3), 0.0);
        Points p(a);
        RMSBestFit(a, b, p);
        for (std::size_t i = 0; i < p.size(); ++i)
            ASSERT_NEAR(p[i].Distance(b[i]), 0.0, 1e-12) << trial; // exact optimum, ulps of 10
    }
}

// Near half turns with noise about generic axes. A half turn about a principal axis of the set
// leaves the correlation matrix symmetric, so these sets are built with known principal axes
// (all sign combinations of a few points) and then oriented at random; there the plane rotations
// stall as on the exact half turn. Half turns about random axes are the control.
TEST(RMSBestFit, NearHalfTurnsWithNoiseLandOnTheBestFit)
{
    Random random(314159);
    for (int trial = 0; trial < 400; ++trial) {
        const Rotation orientation = AxisAngle(random.Vector(), random.Uniform(0.0, pi));
        Points a;
        for (int m = random.Integer(1, 4); m > 0; --m) {
            const Point3d q(random.Normal() * 3.0, random.Normal() * 2.0, random.Normal());
            for (int signs = 0; signs < 8; ++signs)
                a.push_back(orientation.Apply(
                    Point3d(signs & 1 ? -q.x : q.x, signs & 2 ? -q.y : q.y, signs & 4 ? -q.z : q.z)));
        }
        const int k = trial % 4;
        const Point3d axis = k == 3 ? random.Vector()
                                    : Point3d(orientation.r[0][k], orientation.r[1][k], orientation.r[2][k]);
        const double angle = pi - random.Uniform(0.0, 0.001);
        const Points b = random.Moved(a, AxisAngle(axis, angle), random.Vector(), 0.001);
        ExpectBestFit(a, b, k == 3 ? "random axis" : "principal axis");
    }
}

// Randomly turned, shifted, slightly noisy copies of random sets of many shapes: the fit is
// within the guaranteed tolerance of the least-squares optimum, and the motion is proper (the
// handedness of the fitted set is kept even against a mirror image).
TEST(RMSBestFit, RandomCopiesFitWithinToleranceOfOptimum)
{
    const Point3d spreads[] = {{1, 1, 1}, {3, 2, 1}, {2, 1, 0}, {5, 0.1, 0.1}, {1, 1, 0.01}};
    Random random(271828);
    for (const Point3d& spread : spreads)
        for (int trial = 0; trial < 400; ++trial) {
            const Points a = random.Cloud(random.Integer(3, 60), spread);
            Rotation rot = AxisAngle(random.Vector(), random.Uniform(0.0, pi));
            const bool mirror = trial % 5 == 0;
            if (mirror)
                for (auto& row : rot.r)
                    row[0] = -row[0];
            const Points b = random.Moved(a, rot, random.Vector() * 10.0, 0.001);
            ExpectBestFit(a, b, mirror ? "mirror image" : "copy");
            Points p(a);
            RMSBestFit(a, b, p);
            const double before = (a[1] - a[0]).Cross(a[2] - a[0]).Dot(a[3 % a.size()] - a[0]);
            const double after = (p[1] - p[0]).Cross(p[2] - p[0]).Dot(p[3 % p.size()] - p[0]);
            EXPECT_NEAR(after, before, 1e-9 * (1.0 + std::fabs(before))); // rounding of a rigid motion
        }
}

TEST(RMSBestFit, CollinearSetsFitLineOntoLine)
{
    Random random(42);
    for (int trial = 0; trial < 100; ++trial) {
        const Point3d dir = random.Vector();
        Points a(6);
        for (auto& q : a)
            q = dir * random.Normal() + Point3d(1, 2, 3);
        const Points b = random.Moved(a, AxisAngle(random.Vector(), random.Uniform(0.0, pi)), Point3d(-4, 0, 1), 0.0);
        ExpectBestFit(a, b, "collinear");
    }
}

// ---- Array handling -----------------------------------------------------------------------------

TEST(RMSBestFit, PointsMayBeTheMovingOrTheReferenceArray)
{
    Random random(7);
    const Points a = random.Cloud(20, Point3d(2, 2, 1));
    const Points b = random.Moved(a, AxisAngle(Point3d(1, 2, 3), 1.0), Point3d(4, 5, 6), 0.05);
    Points expectedA(a);
    RMSBestFit(a, b, expectedA);
    Points expectedB(b);
    RMSBestFit(a, b, expectedB);

    Points moving(a);
    RMSBestFit(moving, b, moving);
    EXPECT_SAME_BITS(moving, expectedA);
    Points reference(b);
    RMSBestFit(a, reference, reference);
    EXPECT_SAME_BITS(reference, expectedB);
}

TEST(RMSBestFit, ReferencePointsAfterTheFirstNAreIgnored)
{
    Random random(8);
    const Points a = random.Cloud(10, Point3d(1, 2, 3));
    const Points b = random.Moved(a, AxisAngle(Point3d(0, 1, 1), 0.5), Point3d(1, 0, 0), 0.1);
    Points longer(b);
    longer.push_back(Point3d(100, 100, 100));
    Points expected(a);
    RMSBestFit(a, b, expected);
    Points p(a);
    RMSBestFit(a, longer, p);
    EXPECT_SAME_BITS(p, expected);
}

// No correspondences, or fewer reference points than moving ones: nothing to fit, nothing moves.
// An empty points array is simply nothing to move.
TEST(RMSBestFit, UnusableInputLeavesPointsUnchanged)
{
    const Points original{Point3d(1, 2, 3), Point3d(-1, 0, 5)};
    const Points three{Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 1, 0)};
    const Points two{Point3d(5, 5, 5), Point3d(6, 5, 5)};
    const struct {
        Points a, b;
    } cases[] = {{Points{}, three}, {Points{}, Points{}}, {three, two}, {two, Points{}}};
    for (const auto& c : cases) {
        Points p(original);
        RMSBestFit(c.a, c.b, p);
        EXPECT_SAME_BITS(p, original);
    }
    Points empty;
    RMSBestFit(three, three, empty);
    EXPECT_EQ(empty.size(), 0u);
}

// ---- Numbers outside the arithmetic ---------------------------------------------------------------

// NaN among the moving points makes the whole motion NaN; NaN in one coordinate of a reference
// point makes that coordinate of every fitted point NaN.
TEST(RMSBestFit, NaNCoordinatesPropagateToEveryPoint)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Points good{Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 2, 0), Point3d(0, 0, 3)};
    for (int coordinate = 0; coordinate < 3; ++coordinate) {
        Points a(good);
        a[2][coordinate] = nan;
        Points p{Point3d(1, 1, 1), Point3d(-2, 0, 4)};
        ExpectFinishes([&] { RMSBestFit(a, good, p); });
        for (const Point3d& q : p)
            EXPECT_TRUE(std::isnan(q.x) && std::isnan(q.y) && std::isnan(q.z)) << coordinate;

        Points b(good);
        b[2][coordinate] = nan;
        p = Points{Point3d(1, 1, 1), Point3d(-2, 0, 4)};
        ExpectFinishes([&] { RMSBestFit(good, b, p); });
        for (const Point3d& q : p)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(std::isnan(q[k]), k == coordinate) << coordinate << k;
    }
}

// Infinite and overflowing coordinates: the call returns and writes only its own points.
TEST(RMSBestFit, InfiniteAndHugeCoordinatesReturn)
{
    const double values[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e200,
                             -1e300, std::numeric_limits<double>::max()};
    Random random(9);
    for (const double v : values)
        for (int coordinate = 0; coordinate < 3; ++coordinate) {
            Points a = random.Cloud(5, Point3d(1, 1, 1));
            const Points b = random.Moved(a, AxisAngle(Point3d(1, 0, 0), pi), Point3d(), 0.0);
            a[1][coordinate] = v;
            Points p(a);
            ExpectFinishes([&] { RMSBestFit(a, b, p); });
            EXPECT_EQ(p.size(), a.size());
        }
}

} // namespace
