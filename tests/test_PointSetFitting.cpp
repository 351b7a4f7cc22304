// Tests of the point-set fits: PCA, the best-fitting line and plane, and IsPlanar.
#include <Common/Geometry/Fitting.h>
#include <Common/Geometry/Matrix3x3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "RunDetached.h"
#include "TestSupport.h"

namespace {

std::atomic<long> allocations{0};

} // namespace

// Counts every allocation of the test program and of the library it calls. Kept out of line, so
// the compiler does not pair the inlined malloc and free with the new and delete expressions.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using Geometry::IsPlanar;
using Geometry::Matrix3x3;
using Geometry::Point3d;
using Points = Common::LegacyArray<Point3d>;

namespace {

struct Pca {
    Point3d centroid;
    Point3d axis[3];
    double positive[3];
    double negative[3];
};

Pca RunPca(const Points& points)
{
    Pca r;
    Matrix3x3::PCA(points, r.centroid, r.axis[0], r.axis[1], r.axis[2], r.positive[0], r.negative[0], r.positive[1],
                   r.negative[1], r.positive[2], r.negative[2]);
    return r;
}

void ExpectPoint(const Point3d& p, double x, double y, double z)
{
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, z);
}

using TestSupport::ExpectNear;

void ExpectUnitAxes(const Pca& r)
{
    ExpectPoint(r.axis[0], 1, 0, 0);
    ExpectPoint(r.axis[1], 0, 1, 0);
    ExpectPoint(r.axis[2], 0, 0, 1);
}

Point3d RandomUnit(std::mt19937& rng)
{
    std::normal_distribution<double> n;
    return Geometry::Normalize(Point3d(n(rng), n(rng), n(rng)));
}

// A cloud with standard deviations 5, 2 and 0.5 along the columns of frame, moved to center.
Points RandomCloud(std::mt19937& rng, const Matrix3x3& frame, const Point3d& center, int n)
{
    std::normal_distribution<double> g;
    Points points;
    for (int i = 0; i < n; ++i) {
        const Point3d local(5.0 * g(rng), 2.0 * g(rng), 0.5 * g(rng));
        Matrix3x3 t(frame);
        points.push_back(t.Transpose().Transform(local) + center);
    }
    return points;
}

Matrix3x3 RandomRotation(std::mt19937& rng)
{
    std::uniform_real_distribution<double> angle(-180.0, 180.0);
    return Matrix3x3(RandomUnit(rng), angle(rng));
}

} // namespace

TEST(PointSetFitting, RectangleCornersAndExtents)
{
    const Points points{Point3d(0, 0, 0), Point3d(4, 0, 0), Point3d(0, 2, 0), Point3d(4, 2, 0)};
    const Pca r = RunPca(points);
    ExpectPoint(r.centroid, 2, 1, 0);
    ExpectUnitAxes(r);
    const double positive[3] = {2, 1, 0};
    const double negative[3] = {2, 1, 0};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r.positive[k], positive[k]);
        EXPECT_EQ(r.negative[k], negative[k]);
    }
    Point3d corners[4];
    Matrix3x3::BestFittingPlane(points, corners);
    ExpectPoint(corners[0], 4, 2, 0);
    ExpectPoint(corners[1], 0, 2, 0);
    ExpectPoint(corners[2], 0, 0, 0);
    ExpectPoint(corners[3], 4, 0, 0);
    EXPECT_TRUE(IsPlanar(points, 0.0));
}

TEST(PointSetFitting, LineCoversTheProjections)
{
    const Points points{Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(2, 0, 0), Point3d(5, 0, 0)};
    const Pca r = RunPca(points);
    ExpectPoint(r.centroid, 2, 0, 0);
    ExpectPoint(r.axis[0], 1, 0, 0);
    EXPECT_EQ(r.positive[0], 3);
    EXPECT_EQ(r.negative[0], 2);
    Point3d first(9, 9, 9);
    Point3d second(9, 9, 9);
    Matrix3x3::BestFittingLine(points, first, second);
    ExpectPoint(first, 5, 0, 0);
    ExpectPoint(second, 0, 0, 0);
}

TEST(PointSetFitting, AxesFollowTheDecompositionsOrderAndSigns)
{
    // Spread along y only: the exchange that brings y first negates the x axis moving down.
    const Pca y = RunPca(Points{Point3d(0, 0, 0), Point3d(0, 2, 0), Point3d(0, 4, 0)});
    ExpectPoint(y.axis[0], 0, 1, 0);
    ExpectPoint(y.axis[1], -1, 0, 0);
    ExpectPoint(y.axis[2], 0, 0, 1);

    // Scatter diag(2, 8, 18): the axes are the columns of U for diag(1, 2, 3).
    const Pca ascending = RunPca(Points{Point3d(1, 0, 0), Point3d(-1, 0, 0), Point3d(0, 2, 0), Point3d(0, -2, 0),
                                        Point3d(0, 0, 3), Point3d(0, 0, -3)});
    ExpectPoint(ascending.axis[0], 0, 0, 1);
    ExpectPoint(ascending.axis[1], 0, -1, 0);
    ExpectPoint(ascending.axis[2], 1, 0, 0);
    EXPECT_EQ(ascending.positive[0], 3);
    EXPECT_EQ(ascending.negative[1], 2);

    // Scatter 2·I: nothing is exchanged.
    ExpectUnitAxes(RunPca(Points{Point3d(1, 0, 0), Point3d(-1, 0, 0), Point3d(0, 1, 0), Point3d(0, -1, 0),
                                 Point3d(0, 0, 1), Point3d(0, 0, -1)}));
}

TEST(PointSetFitting, DegenerateSets)
{
    const Pca empty = RunPca(Points());
    ExpectPoint(empty.centroid, 0, 0, 0);
    ExpectUnitAxes(empty);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(empty.positive[k], 0.0);
        EXPECT_EQ(empty.negative[k], 0.0);
    }
    Point3d first(1, 1, 1);
    Point3d second(1, 1, 1);
    Matrix3x3::BestFittingLine(Points(), first, second);
    ExpectPoint(first, 0, 0, 0);
    ExpectPoint(second, 0, 0, 0);
    Point3d corners[4] = {Point3d(1, 1, 1), Point3d(1, 1, 1), Point3d(1, 1, 1), Point3d(1, 1, 1)};
    Matrix3x3::BestFittingPlane(Points(), corners);
    for (const Point3d& c : corners)
        ExpectPoint(c, 0, 0, 0);

    const Pca single = RunPca(Points{Point3d(1.5, -2, 7)});
    ExpectPoint(single.centroid, 1.5, -2, 7);
    ExpectUnitAxes(single);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(single.positive[k], 0.0);
        EXPECT_EQ(single.negative[k], 0.0);
    }

    // Coinciding points: the spread is zero, or rounding of the centroid.
    const Point3d p(0.1, -3.7, 2.9);
    const Points same{p, p, p, p, p, p, p};
    const Pca coinciding = RunPca(same);
    ExpectNear(coinciding.centroid, p, 1e-15 * 8);
    for (int k = 0; k < 3; ++k) {
        EXPECT_LE(coinciding.positive[k], 1e-14);
        EXPECT_LE(coinciding.negative[k], 1e-14);
    }
    EXPECT_TRUE(IsPlanar(same, 1e-12));

    // The caller's outputs have no influence, and may even be references into the list.
    Points aliased{Point3d(0, 0, 0), Point3d(4, 0, 0), Point3d(0, 2, 0), Point3d(4, 2, 0)};
    double extents[6];
    Matrix3x3::PCA(aliased, aliased[0], aliased[1], aliased[2], aliased[3], extents[0], extents[1], extents[2],
                   extents[3], extents[4], extents[5]);
    ExpectPoint(aliased[0], 2, 1, 0);
    ExpectPoint(aliased[1], 1, 0, 0);
    EXPECT_EQ(extents[0], 2);
    EXPECT_EQ(extents[2], 1);
}

TEST(PointSetFitting, IsPlanarTakesTheFartherSide)
{
    for (double tolerance : {-1.0, 0.0, 1e300}) {
        EXPECT_TRUE(IsPlanar(Points(), tolerance));
        EXPECT_TRUE(IsPlanar(Points{Point3d(1, 2, 3)}, tolerance));
        EXPECT_TRUE(IsPlanar(Points{Point3d(1, 2, 3), Point3d(-5, 0, 8)}, tolerance));
    }
    // Three points always lie in a plane, but a negative tolerance is still compared.
    EXPECT_FALSE(IsPlanar(Points{Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(0, 1, 0)}, -1.0));

    // A grid in z = 0 with one point 0.5 off the plane, on either side: whichever sign the
    // normal takes, the outlier's side is measured.
    for (double side : {1.0, -1.0}) {
        Points points;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                points.push_back(Point3d(i, j, 0));
        points.push_back(Point3d(2, 2, 0.5 * side));
        const Pca r = RunPca(points);
        const double farther = std::fmax(r.positive[2], r.negative[2]);
        EXPECT_NEAR(farther, 0.5 * 25 / 26, 1e-12) << side;
        EXPECT_FALSE(IsPlanar(points, 0.4)) << side;
        EXPECT_TRUE(IsPlanar(points, 0.5)) << side;
    }
}

TEST(PointSetFitting, AxesAreTheEigenvectorsOfTheScatter)
{
    std::mt19937 rng(8080);
    std::uniform_real_distribution<double> u(-100.0, 100.0);
    for (int trial = 0; trial < 100; ++trial) {
        const Matrix3x3 frame = RandomRotation(rng);
        const Point3d center(u(rng), u(rng), u(rng));
        const Points points = RandomCloud(rng, frame, center, 200);
        const Pca r = RunPca(points);

        // Centroid and scatter computed independently.
        Point3d c;
        for (const Point3d& p : points)
            c += p;
        c /= static_cast<double>(points.size());
        ExpectNear(r.centroid, c, 1e-12);
        Matrix3x3 scatter;
        for (const Point3d& p : points) {
            const Point3d d = p - c;
            const double v[3] = {d.x, d.y, d.z};
            for (int i = 0; i < 9; ++i)
                scatter(i / 3, i % 3) += v[i / 3] * v[i % 3];
        }
        double norm = 0.0;
        for (int i = 0; i < 9; ++i)
            norm += scatter.Get(i / 3, i % 3) * scatter.Get(i / 3, i % 3);
        norm = std::sqrt(norm);

        // Orthonormal and right-handed.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(r.axis[k].Length(), 1.0, 1e-14);
        EXPECT_NEAR(r.axis[0].Dot(r.axis[1]), 0.0, 1e-14);
        EXPECT_NEAR(r.axis[0].Dot(r.axis[2]), 0.0, 1e-14);
        ExpectNear(r.axis[0].Cross(r.axis[1]), r.axis[2], 1e-14);

        // Scatter·a = λ·a up to the decomposition's tolerance (1/90000 of 3 times the norm),
        // with λ decreasing; the Matrix3x3 product of a row vector is aᵀ·C, the same for a
        // symmetric C.
        double previous = std::numeric_limits<double>::infinity();
        for (int k = 0; k < 3; ++k) {
            const Point3d image = scatter.Transform(r.axis[k]);
            const double lambda = image.Dot(r.axis[k]);
            EXPECT_LE((image - r.axis[k] * lambda).Length(), 3.0 * norm / 90000.0);
            EXPECT_LE(lambda, previous);
            previous = lambda;
            // The generating axes are recovered: their spreads differ by factors of 2.5 and more.
            const Point3d truth(frame.Get(0, k), frame.Get(1, k), frame.Get(2, k));
            EXPECT_GT(std::fabs(truth.Dot(r.axis[k])), 0.99);
        }

        // Extents are the largest projections on either side.
        for (int k = 0; k < 3; ++k) {
            double positive = 0.0;
            double negative = 0.0;
            for (const Point3d& p : points) {
                positive = std::fmax(positive, (p - c).Dot(r.axis[k]));
                negative = std::fmax(negative, (c - p).Dot(r.axis[k]));
            }
            EXPECT_NEAR(r.positive[k], positive, 1e-12);
            EXPECT_NEAR(r.negative[k], negative, 1e-12);
        }
    }
}

TEST(PointSetFitting, FitsOfARotatedCopyLandOnTheCopy)
{
    std::mt19937 rng(9090);
    std::uniform_real_distribution<double> u(-50.0, 50.0);
    for (int trial = 0; trial < 100; ++trial) {
        const Points points = RandomCloud(rng, RandomRotation(rng), Point3d(u(rng), u(rng), u(rng)), 100);
        const Matrix3x3 turn = RandomRotation(rng);
        const Point3d shift(u(rng), u(rng), u(rng));
        Points copy;
        for (const Point3d& p : points)
            copy.push_back(turn.Transform(p) + shift);
        const Pca a = RunPca(points);
        const Pca b = RunPca(copy);
        ExpectNear(b.centroid, turn.Transform(a.centroid) + shift, 1e-11);
        for (int k = 0; k < 3; ++k) {
            // Each axis turns with the points, up to its sign; a flipped axis swaps the extents.
            const Point3d turned = turn.Transform(a.axis[k]);
            const double sign = turned.Dot(b.axis[k]) < 0.0 ? -1.0 : 1.0;
            // The decomposition drops elements up to 1/90000 of the scatter's size, and the
            // smallest gap between its values is about 1/8 of that size (variances 25, 4, 0.25):
            // each fit fixes the axes to about 1e-4, and the extents (up to about 20) to 2e-3.
            ExpectNear(b.axis[k], turned * sign, 1e-3);
            EXPECT_NEAR(sign > 0 ? b.positive[k] : b.negative[k], a.positive[k], 2e-2);
            EXPECT_NEAR(sign > 0 ? b.negative[k] : b.positive[k], a.negative[k], 2e-2);
        }

        Point3d corners[4];
        Matrix3x3::BestFittingPlane(copy, corners);
        // Counter-clockwise seen from the side a3 points to, in the plane through the centroid.
        EXPECT_GT((corners[1] - corners[0]).Cross(corners[2] - corners[1]).Dot(b.axis[2]), 0.0);
        for (const Point3d& corner : corners)
            EXPECT_NEAR((corner - b.centroid).Dot(b.axis[2]), 0.0, 1e-11);
        EXPECT_NEAR(corners[0].Distance(corners[1]), b.positive[0] + b.negative[0], 1e-11);
        EXPECT_NEAR(corners[1].Distance(corners[2]), b.positive[1] + b.negative[1], 1e-11);

        Point3d first;
        Point3d second;
        Matrix3x3::BestFittingLine(copy, first, second);
        ExpectNear(first - second, b.axis[0] * (b.positive[0] + b.negative[0]), 1e-11);
    }
}

TEST(PointSetFitting, CollinearAndCoplanarSets)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    for (int trial = 0; trial < 100; ++trial) {
        const Point3d origin(u(rng), u(rng), u(rng));
        const Point3d d1 = RandomUnit(rng);
        const Point3d d2 = Geometry::Normalize(d1.Cross(RandomUnit(rng)));
        Points line;
        Points plane;
        for (int i = 0; i < 30; ++i) {
            line.push_back(origin + d1 * u(rng));
            plane.push_back(origin + d1 * u(rng) + d2 * (0.5 * u(rng)));
        }
        const Pca l = RunPca(line);
        EXPECT_NEAR(std::fabs(l.axis[0].Dot(d1)), 1.0, 1e-12);
        for (int k = 1; k < 3; ++k) {
            EXPECT_LE(l.positive[k], 1e-12);
            EXPECT_LE(l.negative[k], 1e-12);
        }
        EXPECT_TRUE(IsPlanar(line, 1e-12));

        // The plane's spread along its normal is rounding only.
        const Pca p = RunPca(plane);
        EXPECT_NEAR(std::fabs(p.axis[2].Dot(d1.Cross(d2))), 1.0, 1e-12);
        EXPECT_TRUE(IsPlanar(plane, 1e-12));
        Points bent(plane);
        bent.push_back(plane[0] + d1.Cross(d2) * 0.1);
        EXPECT_FALSE(IsPlanar(bent, 0.05));
    }
}

// Every step is homogeneous in the coordinates: points scaled by a power of two give the same axes
// bit for bit and the centroid and extents scaled by it, from coordinates near 2^-1000 to near the
// overflow threshold, where the squares of the offsets leave the range of doubles.
TEST(PointSetFitting, PowerOfTwoScalesGiveScaledResultsBitForBit)
{
    std::mt19937 rng(78);
    // Coordinates with at most 14 significant bits, so that they stay normal at every scale used.
    std::uniform_int_distribution<int> coordinate(-8192, 8192);
    for (int trial = 0; trial < 5; ++trial) {
        Points points;
        for (int i = 0; i < 12; ++i)
            points.push_back(Point3d(coordinate(rng) / 1024.0, coordinate(rng) / 2048.0, coordinate(rng) / 8192.0));
        const Pca unit = RunPca(points);
        for (const int exponent : {-1000, -700, -520, 520, 700, 1000}) {
            Points scaled;
            for (const Point3d& p : points)
                scaled.push_back(Point3d(std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent)));
            const Pca r = RunPca(scaled);
            SCOPED_TRACE(testing::Message() << "2^" << exponent);
            EXPECT_SAME_BITS(r.centroid, Point3d(std::ldexp(unit.centroid.x, exponent),
                                                 std::ldexp(unit.centroid.y, exponent),
                                                 std::ldexp(unit.centroid.z, exponent)));
            for (int k = 0; k < 3; ++k) {
                EXPECT_SAME_BITS(r.axis[k], unit.axis[k]) << k;
                EXPECT_SAME_BITS(r.positive[k], std::ldexp(unit.positive[k], exponent)) << k;
                EXPECT_SAME_BITS(r.negative[k], std::ldexp(unit.negative[k], exponent)) << k;
            }
        }
    }
}

// The verdict rests on a normal accurate to rounding: three points are always planar, points in a
// plane are planar at a tolerance of a few units of rounding of their spread, and a point lifted off
// the plane by a millionth of the spread is seen at a tolerance ten times smaller, at any scale.
TEST(PointSetFitting, IsPlanarToRounding)
{
    EXPECT_TRUE(IsPlanar(Points{Point3d(1, 2, 3), Point3d(-2.0891329800401808, 2.6832019585810696, 6.88336098185825),
                                Point3d(-5.36477686834966, 3.862115794431676, 10.484793930646937)},
                         1e-3));
    std::mt19937 rng(90000);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const double scale : {1e-200, 1e-3, 1.0, 1e3, 1e200}) {
        for (int trial = 0; trial < 50; ++trial) {
            const Point3d origin(u(rng) * scale, u(rng) * scale, u(rng) * scale);
            const Point3d d1 = Geometry::Normalize(Point3d(u(rng), u(rng), u(rng)));
            const Point3d d2 = Geometry::Normalize(d1.Cross(Point3d(u(rng), u(rng), u(rng))).Cross(d1));
            Points triple;
            for (int i = 0; i < 3; ++i)
                triple.push_back(Point3d(u(rng), u(rng), u(rng)) * scale);
            // Coordinates of order scale: their rounding is about 1e-16 of it.
            EXPECT_TRUE(IsPlanar(triple, 1e-14 * scale)) << scale << ' ' << trial;
            Points plane;
            for (int i = 0; i < 8; ++i)
                plane.push_back(origin + d1 * (u(rng) * scale) + d2 * (0.1 * u(rng) * scale));
            EXPECT_TRUE(IsPlanar(plane, 1e-14 * scale)) << scale << ' ' << trial;
            plane[trial % 8] += d1.Cross(d2) * (1e-6 * scale);
            EXPECT_FALSE(IsPlanar(plane, 1e-7 * scale)) << scale << ' ' << trial;
        }
    }
}

// NaN, infinite and huge coordinates: every call returns; PCA's extents stay non-negative.
TEST(PointSetFitting, NonFiniteCoordinatesReturn)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Points inputs[] = {
        Points{Point3d(0, 0, 0), Point3d(nan, 1, 2), Point3d(3, 4, 5), Point3d(1, 0, 0)},
        Points{Point3d(0, 0, 0), Point3d(inf, 1, 2), Point3d(3, 4, 5), Point3d(1, 0, 0)},
        Points{Point3d(-inf, 0, 0), Point3d(inf, 1, 2), Point3d(3, nan, 5), Point3d(1, 0, 0)},
        Points{Point3d(1e200, 0, 0), Point3d(-1e200, 1e200, 0), Point3d(0, 0, 1e200), Point3d(1, 2, 3)},
        Points{Point3d::maximum, Point3d::minimum, Point3d(0, 0, 0), Point3d(1, 2, 3)},
    };
    for (const Points& points : inputs) {
        auto done = TestSupport::RunDetached([points] {
            const Pca r = RunPca(points);
            Point3d corners[4];
            Matrix3x3::BestFittingPlane(points, corners);
            Point3d first;
            Point3d second;
            Matrix3x3::BestFittingLine(points, first, second);
            (void)IsPlanar(points, 1.0);
            return r;
        });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const Pca r = done.get();
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(r.positive[k], 0.0);
            EXPECT_GE(r.negative[k], 0.0);
        }
    }
}

TEST(PointSetFitting, NoHeapAllocation)
{
    std::mt19937 rng(4321);
    const Points points = RandomCloud(rng, RandomRotation(rng), Point3d(1, 2, 3), 1000);
    Pca r;
    Point3d corners[4];
    Point3d first;
    Point3d second;
    const long before = allocations.load();
    Matrix3x3::PCA(points, r.centroid, r.axis[0], r.axis[1], r.axis[2], r.positive[0], r.negative[0], r.positive[1],
                   r.negative[1], r.positive[2], r.negative[2]);
    Matrix3x3::BestFittingLine(points, first, second);
    Matrix3x3::BestFittingPlane(points, corners);
    const bool planar = IsPlanar(points, 0.1);
    const long after = allocations.load();
    EXPECT_EQ(after - before, 0);
    EXPECT_FALSE(planar);
}

namespace {

// PCA written plainly: centroid, the scatter summed into the matrix, the decomposition, and the
// extents with the reversed offsets formed as c - p; the library must give the same bits.
Pca ReferencePca(const Points& points)
{
    const std::size_t n = points.size();
    Point3d c;
    for (std::size_t i = 0; i < n; ++i)
        c += points[i];
    c /= static_cast<double>(n);
    Matrix3x3 scatter;
    for (std::size_t i = 0; i < n; ++i) {
        const Point3d d = points[i] - c;
        scatter(0, 0) += d.x * d.x;
        scatter(0, 1) += d.x * d.y;
        scatter(1, 1) += d.y * d.y;
        scatter(1, 2) += d.y * d.z;
        scatter(0, 2) += d.x * d.z;
        scatter(2, 2) += d.z * d.z;
    }
    scatter(1, 0) = scatter(0, 1);
    scatter(2, 0) = scatter(0, 2);
    scatter(2, 1) = scatter(1, 2);
    Matrix3x3 u, v;
    Geometry::MatrixTestAccess::SVD(scatter, u, v);
    Pca r{c, {}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    for (int k = 0; k < 3; ++k)
        r.axis[k] = Point3d(u(0, k), u(1, k), u(2, k));
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            r.positive[k] = std::max(r.positive[k], (points[i] - c).Dot(r.axis[k]));
            r.negative[k] = std::max(r.negative[k], (c - points[i]).Dot(r.axis[k]));
        }
    return r;
}

} // namespace

TEST(PointSetFitting, PcaMatchesThePlainFormulaBitForBit)
{
    std::mt19937 rng(23);
    std::vector<Points> sets = {
        Points{Point3d(1, 2, 3), Point3d(1, 2, 3), Point3d(1, 2, 3)},
        Points{Point3d(0, 0, 0), Point3d(2, 0, 0), Point3d(1, 0, 0)},
        Points{Point3d(-1, 0, 0), Point3d(1, 0, 0), Point3d(0, 1, 0), Point3d(0, -1, 0), Point3d(0, 0, 0)},
    };
    for (int trial = 0; trial < 300; ++trial)
        sets.push_back(RandomCloud(rng, RandomRotation(rng), 100.0 * RandomUnit(rng), 3 + trial % 40));
    for (const Points& points : sets) {
        const Pca ours = RunPca(points);
        const Pca reference = ReferencePca(points);
        for (int k = 0; k < 3; ++k) {
            EXPECT_SAME_BITS(ours.axis[k], reference.axis[k]) << k;
            EXPECT_SAME_BITS(ours.positive[k], reference.positive[k]) << k;
            EXPECT_SAME_BITS(ours.negative[k], reference.negative[k]) << k;
        }
        EXPECT_SAME_BITS(ours.centroid, reference.centroid);
    }
}
