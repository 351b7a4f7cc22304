// Tests of GetPrincipalAxesOfGeometry: boxes with known axes, signs and extents, linear and planar
// sets, independence of the unit of length, and refused input.
#include <Common/Geometry/Fitting.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"

using Common::LegacyArray;
using Geometry::GetPrincipalAxesOfGeometry;
using Geometry::Point3d;

namespace {

struct Axes {
    bool result;
    Point3d axis1, axis2, axis3, extents, center;
};

Axes Compute(const LegacyArray<Point3d>& points)
{
    Axes a{false, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {-1, -1, -1}, {9, 9, 9}};
    a.result = GetPrincipalAxesOfGeometry(points, a.axis1, a.axis2, a.axis3, a.extents, a.center);
    return a;
}

void ExpectDoubleEq(const Point3d& actual, const Point3d& expected, const char* what)
{
    EXPECT_DOUBLE_EQ(actual.x, expected.x) << what;
    EXPECT_DOUBLE_EQ(actual.y, expected.y) << what;
    EXPECT_DOUBLE_EQ(actual.z, expected.z) << what;
}

using TestSupport::ExpectNear;

void ExpectOrthonormal(const Axes& a)
{
    // Orthonormal to rounding of the 3 x 3 decomposition: a few units of 1e-16.
    const double tolerance = 1e-14;
    EXPECT_NEAR(a.axis1.Length(), 1.0, tolerance);
    EXPECT_NEAR(a.axis2.Length(), 1.0, tolerance);
    EXPECT_NEAR(a.axis3.Length(), 1.0, tolerance);
    EXPECT_NEAR(a.axis1.Dot(a.axis2), 0.0, tolerance);
    EXPECT_NEAR(a.axis1.Dot(a.axis3), 0.0, tolerance);
    EXPECT_NEAR(a.axis2.Dot(a.axis3), 0.0, tolerance);
}

void ExpectFiniteNonNegative(const Point3d& extents)
{
    for (const double e : {extents.x, extents.y, extents.z}) {
        EXPECT_TRUE(std::isfinite(e)) << e;
        EXPECT_GE(e, 0.0);
    }
}

// The eight corners of 0..6 x 0..4 x 0..2, x varying slowest and z fastest.
LegacyArray<Point3d> Box()
{
    LegacyArray<Point3d> box;
    for (const double x : {0.0, 6.0})
        for (const double y : {0.0, 4.0})
            for (const double z : {0.0, 2.0})
                box.push_back(Point3d(x, y, z));
    return box;
}

// A radicand that is 0 up to a few rounding units of the moments gives a semi-axis of about
// sqrt(eps) = 1.5e-8 times the largest one; this bound leaves a wide margin above that.
const double vanishingExtent = 1e-6;

} // namespace

TEST(PrincipalAxes, KnownSetsGiveTheirAxesSignsAndExtents)
{
    struct Case {
        const char* name;
        LegacyArray<Point3d> points;
        Point3d center, axis1, axis2, axis3, extents;
    };
    LegacyArray<Point3d> flippedBox = Box();
    std::swap(flippedBox[0], flippedBox[7]);
    // The centroid first has offset 0 along every axis, so the next point, (6, 4, 2), signs them.
    LegacyArray<Point3d> centredBox = {Point3d(3, 2, 1)};
    for (const Point3d& p : flippedBox)
        centredBox.push_back(p);
    const Case cases[] = {
        {"single point", {Point3d(1.5, -2, 7)}, {1.5, -2, 7}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}},
        {"two points", {Point3d(0, 0, 0), Point3d(2, 0, 0)}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0},
         {std::sqrt(5.0), 0, 0}},
        {"rectangle", {Point3d(0, 0, 0), Point3d(4, 0, 0), Point3d(4, 2, 0), Point3d(0, 2, 0)}, {2, 1, 0},
         {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {std::sqrt(20.0), std::sqrt(5.0), 0}},
        {"box", Box(), {3, 2, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
         {std::sqrt(45.0), std::sqrt(20.0), std::sqrt(5.0)}},
        {"box, far corner first", flippedBox, {3, 2, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1},
         {std::sqrt(45.0), std::sqrt(20.0), std::sqrt(5.0)}},
        {"box, centroid first", centredBox, {3, 2, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1},
         {std::sqrt(40.0), std::sqrt(160.0 / 9.0), std::sqrt(40.0 / 9.0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Axes a = Compute(c.points);
        ASSERT_TRUE(a.result);
        // The tensors are diagonal and their entries exact or one rounding away, so every result
        // is exact up to rounding.
        ExpectDoubleEq(a.center, c.center, "center");
        ExpectDoubleEq(a.axis1, c.axis1, "axis1");
        ExpectDoubleEq(a.axis2, c.axis2, "axis2");
        ExpectDoubleEq(a.axis3, c.axis3, "axis3");
        ExpectDoubleEq(a.extents, c.extents, "extents");
    }
}

TEST(PrincipalAxes, RefusedInputZeroesTheAxesAndKeepsTheExtents)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Axes empty = Compute(LegacyArray<Point3d>());
    EXPECT_FALSE(empty.result);
    ExpectDoubleEq(empty.center, Point3d(0, 0, 0), "center");

    // A NaN coordinate makes the tensor's off-diagonal NaN, so it is not symmetric and the
    // decomposition refuses it; the centroid is still reported.
    const Axes invalid = Compute({Point3d(0, 0, 0), Point3d(nan, 1, 0), Point3d(2, 2, 4)});
    EXPECT_FALSE(invalid.result);
    EXPECT_TRUE(std::isnan(invalid.center.x));
    EXPECT_EQ(invalid.center.y, 1.0);
    EXPECT_EQ(invalid.center.z, 4.0 / 3.0);

    for (const Axes& a : {empty, invalid}) {
        ExpectDoubleEq(a.axis1, Point3d(0, 0, 0), "axis1");
        ExpectDoubleEq(a.axis2, Point3d(0, 0, 0), "axis2");
        ExpectDoubleEq(a.axis3, Point3d(0, 0, 0), "axis3");
        ExpectDoubleEq(a.extents, Point3d(-1, -1, -1), "extents");
    }
}

// A linear molecule: the moment about the line is 0 up to rounding. The decomposition is accepted,
// the first axis runs along the line, pointing away from the first point, and only the first extent
// is non-zero: sqrt(5) times the root mean square distance from the centroid.
TEST(PrincipalAxes, CollinearPointsGiveTheLineAsFirstAxis)
{
    struct Case {
        Point3d start, direction;
        std::vector<double> offsets;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 1, 1}, {0, 1, 2}},
        {{0.3, -1.0, 2.0}, {1, 2, -0.5}, {0, 0.4, 1.9, 3.1}},
        {{-5.0, 7.0, 0.25}, {-0.2, 0.7, 0.1}, {2.5, -1, 0, 0.75, 3, -2.25, 1.5}},
        {{12.0, 0.0, -3.0}, {0, 0, 1}, {1.54, 0, -1.54}},
    };
    for (const Case& c : cases) {
        const Point3d unit = c.direction / c.direction.Length();
        LegacyArray<Point3d> points;
        for (const double t : c.offsets)
            points.push_back(c.start + unit * t);
        SCOPED_TRACE(points.size());
        const Axes a = Compute(points);
        ASSERT_TRUE(a.result);
        ExpectOrthonormal(a);
        // Along the line to the rounding of the points themselves.
        EXPECT_NEAR(std::fabs(a.axis1.Dot(unit)), 1.0, 1e-14);
        EXPECT_LT((points[0] - a.center).Dot(a.axis1), 0.0);
        double meanSquare = 0.0;
        for (const Point3d& p : points)
            meanSquare += (p - a.center).Length2();
        meanSquare /= static_cast<double>(points.size());
        ExpectFiniteNonNegative(a.extents);
        // The moments come from squared offsets; 1e-12 covers their relative rounding.
        EXPECT_NEAR(a.extents.x, std::sqrt(5.0 * meanSquare), 1e-12 * a.extents.x);
        EXPECT_LE(a.extents.y, vanishingExtent * a.extents.x);
        EXPECT_LE(a.extents.z, vanishingExtent * a.extents.x);
    }
}

// A benzene-like ring of radius 1.39 in many orientations. By the perpendicular-axis theorem the
// third radicand is 0 up to rounding, and of either sign: it must give a zero extent, never NaN.
TEST(PrincipalAxes, PlanarRingsGiveFiniteExtents)
{
    const double radius = 1.39;
    const double pi = 3.141592653589793;
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int trial = 0; trial < 32; ++trial) {
        // An orthonormal in-plane pair u, w from a random normal.
        Point3d normal(uniform(generator), uniform(generator), uniform(generator));
        normal = normal / normal.Length();
        Point3d u = normal.Cross(std::fabs(normal.x) < 0.9 ? Point3d(1, 0, 0) : Point3d(0, 1, 0));
        u = u / u.Length();
        const Point3d w = normal.Cross(u);
        const Point3d center(uniform(generator) * 10, uniform(generator) * 10, uniform(generator) * 10);
        LegacyArray<Point3d> ring;
        for (int k = 0; k < 6; ++k) {
            const double angle = pi / 3.0 * k;
            ring.push_back(center + u * (radius * std::cos(angle)) + w * (radius * std::sin(angle)));
        }
        SCOPED_TRACE(trial);
        const Axes a = Compute(ring);
        ASSERT_TRUE(a.result);
        ExpectOrthonormal(a);
        ExpectFiniteNonNegative(a.extents);
        // In-plane moments r^2 / 2, normal moment r^2: semi-axes sqrt(2.5) r in the plane.
        EXPECT_NEAR(a.extents.x, std::sqrt(2.5) * radius, 1e-12);
        EXPECT_NEAR(a.extents.y, std::sqrt(2.5) * radius, 1e-12);
        EXPECT_LE(a.extents.z, vanishingExtent * a.extents.x);
        EXPECT_NEAR(std::fabs(a.axis3.Dot(normal)), 1.0, 1e-14);
    }
}

// The heavy atoms of a small non-planar molecule, in angstroms and in smaller units: the verdict,
// the axes and their signs do not depend on the unit, and the extents scale with it.
TEST(PrincipalAxes, ResultDoesNotDependOnTheUnitOfLength)
{
    const LegacyArray<Point3d> molecule = {Point3d(0.370, -1.210, 2.050), Point3d(1.900, -1.210, 2.050),
                                           Point3d(2.470, 0.210, 2.050), Point3d(2.250, 0.850, 3.440),
                                           Point3d(3.870, 0.120, 1.720)};
    const Axes reference = Compute(molecule);
    ASSERT_TRUE(reference.result);
    ExpectOrthonormal(reference);
    for (const double scale : {0.1, 0.01, 1e-6}) {
        LegacyArray<Point3d> scaled;
        for (const Point3d& p : molecule)
            scaled.push_back(p * scale);
        SCOPED_TRACE(scale);
        const Axes a = Compute(scaled);
        ASSERT_TRUE(a.result);
        // Scaling rounds each coordinate once; the moments are well separated, so the axes move by
        // a few units of rounding, far below 1e-12.
        ExpectNear(a.axis1, reference.axis1, 1e-12, "axis1");
        ExpectNear(a.axis2, reference.axis2, 1e-12, "axis2");
        ExpectNear(a.axis3, reference.axis3, 1e-12, "axis3");
        ExpectNear(a.extents / scale, reference.extents, 1e-12, "extents");
        ExpectNear(a.center / scale, reference.center, 1e-12, "center");
    }
}

// Every step is homogeneous in the coordinates: points scaled by a power of two give the same axes
// bit for bit and the centroid and extents scaled by it, from coordinates near 2^-1000 to near the
// overflow threshold, where the squares of the offsets leave the range of doubles.
TEST(PrincipalAxes, PowerOfTwoScalesGiveScaledResultsBitForBit)
{
    std::mt19937 rng(77);
    // Coordinates with at most 14 significant bits, so that they stay normal at every scale used.
    std::uniform_int_distribution<int> coordinate(-8192, 8192);
    for (int trial = 0; trial < 5; ++trial) {
        LegacyArray<Point3d> points;
        for (int i = 0; i < 12; ++i)
            points.push_back(Point3d(coordinate(rng) / 1024.0, coordinate(rng) / 2048.0, coordinate(rng) / 8192.0));
        const Axes unit = Compute(points);
        ASSERT_TRUE(unit.result);
        for (const int exponent : {-1000, -700, -520, 520, 700, 1000}) {
            LegacyArray<Point3d> scaled;
            for (const Point3d& p : points)
                scaled.push_back(Point3d(std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent)));
            const Axes a = Compute(scaled);
            ASSERT_TRUE(a.result) << "2^" << exponent;
            SCOPED_TRACE(testing::Message() << "2^" << exponent);
            EXPECT_SAME_BITS(a.axis1, unit.axis1);
            EXPECT_SAME_BITS(a.axis2, unit.axis2);
            EXPECT_SAME_BITS(a.axis3, unit.axis3);
            const auto scale = [exponent](const Point3d& p) {
                return Point3d(std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent));
            };
            EXPECT_SAME_BITS(a.extents, scale(unit.extents));
            EXPECT_SAME_BITS(a.center, scale(unit.center));
        }
    }
}
