// Point3d geometry: distances to lines and planes, projections, angles, normals, rotations.
#include <Common/Geometry/Point3d.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "TestSupport.h"

using Geometry::Point3d;

namespace {

using TestSupport::ExpectNear;

// A few ulps of a result of order 1.
const double roundoff = 1e-14;

} // namespace

TEST(Point3dGeometry, DistanceToLine)
{
    const Point3d p(3, 4, 0);
    EXPECT_EQ(p.DistanceToLine2(Point3d(0, 0, 0), Point3d(1, 0, 0)), 16.0);
    EXPECT_EQ(Geometry::DistanceToLine(p, Point3d(0, 0, 0), Point3d(0, 0, 7)), 5.0);
    // Two points 0.001 apart or closer make no line.
    EXPECT_EQ(p.DistanceToLine2(Point3d(1, 1, 1), Point3d(1, 1, 1)), 0.0);
    EXPECT_EQ(p.DistanceToLine2(Point3d(0, 0, 0), Point3d(0.0005, 0, 0)), 0.0);
}

TEST(Point3dGeometry, DistanceToPlaneAndSide)
{
    const Point3d a(0, 0, 0), b(0, 0, 2);
    struct Case {
        Point3d p;
        double distance2;
        int side;
    } cases[] = {{Point3d(0, 0, 5), 25, 1}, {Point3d(0, 0, -5), 25, -1}, {Point3d(3, 4, 0), 0, -1}};
    for (const Case& c : cases) {
        int side = 0;
        EXPECT_EQ(c.p.DistanceToPlane2(a, b, side), c.distance2);
        EXPECT_EQ(side, c.side);
        side = 0;
        EXPECT_EQ(Geometry::DistanceToPlane(c.p, a, b, side), std::sqrt(c.distance2));
        EXPECT_EQ(side, c.side);
    }
    int side = 42;
    EXPECT_EQ(Point3d(0, 0, 5).DistanceToPlane2(a, Point3d(0, 0, 0.0009), side), 0.0);
    EXPECT_EQ(side, 42) << "a degenerate plane leaves side unwritten";
}

TEST(Point3dGeometry, ProjectToPlane)
{
    const Point3d p(1, 2, 5), a(0, 0, 0);
    double distance = -1;
    int side = 0;
    EXPECT_SAME_BITS(p.ProjectToPlane(a, Point3d(0, 0, 1), distance, side), Point3d(1, 2, 0));
    EXPECT_EQ(distance, 5.0);
    EXPECT_EQ(side, 1);
    // The normal is not normalised: the move is |b - a| times the distance.
    EXPECT_SAME_BITS(p.ProjectToPlane(a, Point3d(0, 0, 2), distance, side), Point3d(1, 2, -5));
    EXPECT_EQ(distance, 5.0);

    float fdistance = -1;
    EXPECT_SAME_BITS(Geometry::ProjectToPlane(Point3d(0, 0, 0.1), a, Point3d(0, 0, 1), fdistance, side),
                     Point3d(0, 0, 0.1 - static_cast<double>(0.1f)));
    EXPECT_EQ(fdistance, 0.1f);

    side = 42;
    EXPECT_SAME_BITS(p.ProjectToPlane(a, Point3d(0, 0, 0.0001), distance, side), Point3d(1, 2, 5));
    EXPECT_EQ(distance, 0.0);
    EXPECT_EQ(side, 42);
}

TEST(Point3dGeometry, ProjectToLine)
{
    ExpectNear(Point3d(1, 1, 0).ProjectToLine(Point3d(0, 0, 0), Point3d(2, 0, 0)), Point3d(1, 0, 0), roundoff);
    EXPECT_SAME_BITS(Geometry::ProjectToLine(Point3d(5, 6, 7), Point3d(1, 2, 3), Point3d(1, 2, 3)), Point3d(1, 2, 3));
    EXPECT_SAME_BITS(Point3d(1, 2, 3).ProjectToLine(Point3d(1, 2, 3), Point3d(4, 4, 4)), Point3d(1, 2, 3));
    // The foot of the perpendicular: the offset from it is orthogonal to the line.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int i = 0; i < 200; ++i) {
        const Point3d p(u(rng), u(rng), u(rng)), a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
        const Point3d f = p.ProjectToLine(a, b);
        EXPECT_NEAR((p - f).Dot((b - a) / (b - a).Length()), 0.0, 1e-9);
        EXPECT_NEAR(f.DistanceToLine(a, b), 0.0, 1e-6);
    }
}

TEST(Point3dGeometry, BondAngle)
{
    const Point3d o(0, 0, 0);
    struct Case {
        Point3d a, c;
        double degrees;
    } cases[] = {
        {Point3d(1, 0, 0), Point3d(0, 1, 0), 90},
        {Point3d(2, 0, 0), Point3d(3, 0, 0), 0},
        {Point3d(1, 0, 0), Point3d(-1, 0, 0), 180},
        {o, Point3d(1, 1, 1), 90}, // a = b: vanishing vector
        {Point3d(1, 0, 0), Point3d(1, 1, 0), 45},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Geometry::Angle(c.a, o, c.c), c.degrees, 1e-12) << c.a << " / " << c.c;
    EXPECT_SAME_BITS(Geometry::Angle(o, o, o), std::acos(0.0) * 57.29577951308232);
}

TEST(Point3dGeometry, DihedralSignConvention)
{
    const Point3d a(1, 0, 0), b(0, 0, 0), c(0, 0, 1);
    struct Case {
        Point3d d;
        double degrees;
    } cases[] = {
        {Point3d(0, 1, 1), 90}, {Point3d(1, 0, 1), 0}, {Point3d(0, -1, 1), -90}, {Point3d(-1, 0, 1), 180},
        {Point3d(1, 1, 1), 45}, {Point3d(1, -1, 1), -45},
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(Geometry::Dihedral(a, b, c, k.d), k.degrees, 1e-12) << k.d;
        EXPECT_SAME_BITS(Geometry::Torsion(a, b, c, k.d), Geometry::Dihedral(a, b, c, k.d));
    }
    EXPECT_EQ(Geometry::Dihedral(a, b, b, Point3d(0, 1, 1)), 90.0) << "b = c";
    EXPECT_EQ(Geometry::Dihedral(a, b, Point3d(2, 0, 0), Point3d(3, 0, 0)), 90.0) << "collinear";
}

TEST(Point3dGeometry, DihedralOfRotatedChains)
{
    // Turning the last atom about the b-c axis by phi gives a torsion of phi.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> angle(-179, 179);
    for (int i = 0; i < 100; ++i) {
        const double phi = angle(rng);
        Point3d d(1, 0, 1.5);
        d.RotateAboutZ(phi);
        EXPECT_NEAR(Geometry::Dihedral(Point3d(1, 0, 0), Point3d(0, 0, 0), Point3d(0, 0, 1.5), d), phi, 1e-9);
    }
}

// Rounding takes the cosine of collinear rays and of planar chains just outside [-1, 1] in about
// a fifth of random cases; the clamps turn it into 0 or 180 degrees, where acos alone gives NaN.
TEST(Point3dGeometry, AnglesOfCollinearAndPlanarInputAreClamped)
{
    std::mt19937 rng(2718);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    std::uniform_real_distribution<double> t(0.1, 5.0);
    int outside = 0;
    for (int i = 0; i < 2000; ++i) {
        const Point3d b(u(rng), u(rng), u(rng));
        const Point3d dir(u(rng), u(rng), u(rng));
        const double sa = t(rng);
        const double sc = i % 2 == 0 ? t(rng) : -t(rng);
        const Point3d a = b + dir * sa;
        const Point3d c = b + dir * sc;
        const Point3d ua = a - b, uc = c - b;
        const double cosine = ua.Dot(uc) / std::sqrt(ua.Dot(ua) * uc.Dot(uc));
        outside += std::fabs(cosine) > 1.0;
        const double angle = Geometry::Angle(a, b, c);
        // acos just inside 1 in magnitude: a few units of rounding of the cosine give about 2e-6 degrees.
        EXPECT_NEAR(angle, sc > 0 ? 0.0 : 180.0, 1e-5) << a << b << c;

        // d in the plane of a, b, c: the torsion is 0 or 180 (the sign of 180 is the rounding's).
        const Point3d c2(u(rng), u(rng), u(rng));
        const Point3d d = c2 + (a - b) * (i % 2 == 0 ? t(rng) : -t(rng)) + (c2 - b) * t(rng);
        const double torsion = Geometry::Dihedral(a, b, c2, d);
        EXPECT_NEAR(std::fabs(torsion), i % 2 == 0 ? 0.0 : 180.0, 1e-5) << a << b << c2 << d;
    }
    // The clamps were exercised.
    EXPECT_GT(outside, 100);
}

// The vanishing thresholds of the angle functions, at 2^-23 exactly and one step to each side.
TEST(Point3dGeometry, AngleThresholdsAtTwoToTheMinus23)
{
    const Point3d o(0, 0, 0);
    const double small = 0x1p-12;
    // q = (u.u)(v.v) = 2^-24 * 2 = 2^-23 is not greater than the bound: the raw dot product 2^-12
    // is taken as the cosine. One step longer, the true 45 degrees.
    EXPECT_SAME_BITS(Geometry::Angle(Point3d(small, 0, 0), o, Point3d(1, 1, 0)), std::acos(small) * 57.29577951308232);
    EXPECT_NEAR(Geometry::Angle(Point3d(std::nextafter(small, 1.0), 0, 0), o, Point3d(1, 1, 0)), 45.0, 1e-12);
    // Dihedral: |N1| |N2| = 2^-12 * 2^-11 = 2^-23 reaches the bound and gives the true 0; one step
    // shorter, the fallback cosine 0 (the dot product 2^-23 minus a step being below the bound).
    const Point3d a(small, 0, 0), c(0, 0, 1);
    EXPECT_EQ(Geometry::Dihedral(a, o, c, Point3d(0x1p-11, 0, 1)), 0.0);
    EXPECT_EQ(Geometry::Dihedral(a, o, c, Point3d(std::nextafter(0x1p-11, 0.0), 0, 1)), 90.0);
    // Antiparallel normals: 180 at the bound, the fallback 90 one step below it.
    EXPECT_EQ(Geometry::Dihedral(a, o, c, Point3d(-0x1p-11, 0, 1)), 180.0);
    EXPECT_EQ(Geometry::Dihedral(a, o, c, Point3d(-std::nextafter(0x1p-11, 0.0), 0, 1)), 90.0);
}

// A NaN or an infinity in any coordinate gives NaN, never a plausible angle.
TEST(Point3dGeometry, AnglesOfNonFiniteInputAreNaN)
{
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    const Point3d chain[4] = {Point3d(1, 0, 0), Point3d(0, 0, 0), Point3d(0, 0, 1), Point3d(0, 1, 1)};
    for (const double bad : values) {
        for (int k = 0; k < 12; ++k) {
            Point3d p[4] = {chain[0], chain[1], chain[2], chain[3]};
            double* coordinates = &p[k / 3].x;
            coordinates[k % 3] = bad;
            EXPECT_TRUE(std::isnan(Geometry::Dihedral(p[0], p[1], p[2], p[3])))
                << bad << " at " << k << ": " << Geometry::Dihedral(p[0], p[1], p[2], p[3]);
            EXPECT_TRUE(std::isnan(Geometry::Torsion(p[0], p[1], p[2], p[3]))) << bad << " at " << k;
            if (k < 9) {
                EXPECT_TRUE(std::isnan(Geometry::Angle(p[0], p[1], p[2])))
                    << bad << " at " << k << ": " << Geometry::Angle(p[0], p[1], p[2]);
            }
        }
    }
}

TEST(Point3dGeometry, Normals)
{
    const double r3 = 0.5773502691896258;
    EXPECT_SAME_BITS(Point3d(0, 0, 0).Normal(), Point3d(r3, r3, r3));
    const double r2 = 1.0 / std::sqrt(2.0);
    EXPECT_SAME_BITS(Point3d(0, 0, 4).Normal(), Point3d(r2, r2, -0.0));
    const Point3d n = Geometry::Normal(Point3d(2, 3, 4));
    EXPECT_DOUBLE_EQ(n.Length(), 1.0);
    EXPECT_NEAR(n.Dot(Point3d(2, 3, 4)), 0.0, roundoff);
    ExpectNear(n, Point3d(-3.5, 1, 1) / Point3d(-3.5, 1, 1).Length(), roundoff);

    EXPECT_SAME_BITS(Geometry::Normal(Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(1, 1, 0)), Point3d(0, 0, 1));
    EXPECT_SAME_BITS(Geometry::Normal(Point3d(0, 0, 0), Point3d(1, 0, 0), Point3d(2, 0, 0)), Point3d(0, 0, 0));
}

TEST(Point3dGeometry, CrossProductsAndFallbacks)
{
    const Point3d i(1, 0, 0), twoI(2, 0, 0), j(0, 1, 0);
    const double r2 = 1.0 / std::sqrt(2.0);
    EXPECT_SAME_BITS(Geometry::CrossProduct(i, twoI), Point3d(0, 0, 0));
    EXPECT_SAME_BITS(i.CrossNormal(twoI), Point3d(-0.0, r2, r2));
    EXPECT_SAME_BITS(Geometry::CrossNormal(i, twoI), Point3d(-0.0, r2, r2));
    Point3d out;
    Geometry::CrossProduct(i, twoI, out);
    EXPECT_SAME_BITS(out, Point3d(-0.0, r2, r2));
    Geometry::CrossNormal(i, twoI, out);
    EXPECT_SAME_BITS(out, Point3d(-0.0, r2, r2));
    EXPECT_SAME_BITS(i.Cross(j), Point3d(0, 0, 1));
    EXPECT_SAME_BITS(i.CrossNormal(j), Point3d(0, 0, 1));
    Geometry::CrossProduct(i, j, out);
    EXPECT_SAME_BITS(out, Point3d(0, 0, 1));

    // The three-argument forms treat a cross product below 2^-126 as null; the member only exact 0.
    const Point3d tiny(1e-20, 0, 0), tinyY(0, 1e-20, 0);
    EXPECT_SAME_BITS(tiny.CrossNormal(tinyY), Point3d(0, 0, 1e-40));
    Geometry::CrossProduct(tiny, tinyY, out);
    EXPECT_EQ(out, tiny.Normal());

    // The output may be one of the inputs.
    Point3d p(1, 0, 0);
    Geometry::CrossProduct(p, Point3d(3, 0, 0), p);
    EXPECT_SAME_BITS(p, Point3d(-0.0, r2, r2));
}

TEST(Point3dGeometry, ChangeLengthAndNormalize)
{
    Point3d p(3, 4, 0);
    p.ChangeLength(5);
    EXPECT_SAME_BITS(p, Point3d(3, 4, 0));
    const Point3d two = Geometry::ChangeLength(Point3d(3, 4, 0), 2);
    EXPECT_DOUBLE_EQ(two.x, 1.2);
    EXPECT_DOUBLE_EQ(two.y, 1.6);
    const Point3d back = Geometry::ChangeLength(Point3d(3, 4, 0), -1);
    EXPECT_DOUBLE_EQ(back.x, -0.6);
    EXPECT_DOUBLE_EQ(back.y, -0.8);
    EXPECT_SAME_BITS(back.z, -0.0);
    EXPECT_SAME_BITS(Geometry::ChangeLength(Point3d(3, 4, 0), 0), Point3d(0, 0, 0));
    EXPECT_SAME_BITS(Geometry::Normalize(Point3d(0, 0, 0)), Point3d(0, 0, 0));
    Point3d n(std::nan(""), 1, 1);
    n.Normalize();
    EXPECT_TRUE(std::isnan(n.x));
    EXPECT_EQ(n.y, 1.0);
    EXPECT_DOUBLE_EQ(Geometry::Normalize(Point3d(1, 2, 3)).Length(), 1.0);
}

// Components whose squares overflow or leave the normal range (near 1e160 and 1e-160) still give
// the direction; the expected values are those of the same direction at unit scale.
TEST(Point3dGeometry, ChangeLengthOutsideTheRangeOfSquares)
{
    const double r3 = 1 / std::sqrt(3.0);
    struct Case {
        Point3d p;
        double length;
        Point3d expected;
    };
    const Case cases[] = {
        {Point3d(3e160, 4e160, 0), 1, Point3d(0.6, 0.8, 0)},
        {Point3d(3e160, 4e160, 0), 10, Point3d(6, 8, 0)},
        {Point3d(0, -3e-170, 4e-170), 1, Point3d(0, -0.6, 0.8)},
        {Point3d(3e-160, 0, 4e-160), 1, Point3d(0.6, 0, 0.8)},
        {Point3d(1e308, -1e308, 1e308), 1, Point3d(r3, -r3, r3)},
        {Point3d(1e200, 1, 0), 1, Point3d(1, 0, 0)},
        {Point3d(4.9e-324, 0, 0), -2, Point3d(-2, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p << " to length " << c.length);
        Point3d p = c.p;
        p.ChangeLength(c.length);
        ExpectNear(p, c.expected, roundoff);
        ExpectNear(Geometry::Normalize(c.p), c.expected * (1 / c.length), roundoff);
    }
    // The normal of a vector with a tiny x has a huge x before it is normalised.
    const Point3d n = Point3d(1e-300, 1, 0).Normal();
    ExpectNear(n, Point3d(-1, 0, 0), roundoff);
    // Null, NaN and infinite points behave as before: unchanged, unchanged, NaN.
    EXPECT_SAME_BITS(Geometry::Normalize(Point3d(0, -0.0, 0)), Point3d(0, -0.0, 0));
    EXPECT_TRUE(std::isnan(Geometry::Normalize(Point3d(std::nan(""), 1e200, 0)).x));
    EXPECT_EQ(Geometry::Normalize(Point3d(std::nan(""), 1e200, 0)).y, 1e200);
    EXPECT_TRUE(std::isnan(Geometry::Normalize(Point3d(INFINITY, 1, 0)).x));
}

// Inside the range of the squares the result is the plain formula's, bit for bit.
TEST(Point3dGeometry, ChangeLengthInRangeIsThePlainFormula)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-500, 500);
    for (int i = 0; i < 2000; ++i) {
        const int e = exponent(random);
        const Point3d p(std::ldexp(mantissa(random), e), std::ldexp(mantissa(random), e),
                        std::ldexp(mantissa(random), e));
        const double length = std::ldexp(mantissa(random), exponent(random));
        const double f = length / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        SCOPED_TRACE(testing::Message() << p << " to length " << length);
        EXPECT_SAME_BITS(Geometry::ChangeLength(p, length), Point3d(p.x * f, p.y * f, p.z * f));
    }
}

TEST(Point3dGeometry, RotationsAboutAxesAreRightHanded)
{
    const Point3d p(1, 2, 3);
    ExpectNear(Point3d(p).RotateAboutX(90), Point3d(1, -3, 2), roundoff);
    ExpectNear(Point3d(p).RotateAboutY(90), Point3d(3, 2, -1), roundoff);
    ExpectNear(Point3d(p).RotateAboutZ(90), Point3d(-2, 1, 3), roundoff);
    Point3d same(-0.0, 2, 3);
    same.RotateAboutZ(0).RotateAboutX(0).RotateAboutY(0);
    EXPECT_SAME_BITS(same, Point3d(-0.0, 2, 3));
    ExpectNear(Point3d(p).RotateAboutZ(360), p, roundoff);
}

TEST(Point3dGeometry, ComparisonsExtremesAndPowers)
{
    EXPECT_TRUE(Point3d(0, 0, 0).Compare(Point3d(0.5, 0.25, 0.25), 1.0));
    EXPECT_FALSE(Geometry::Compare(Point3d(0, 0, 0), Point3d(0.5, 0.25, 0.25), 0.75));

    const Point3d low(0, 0, 0), high(1, 1, 1);
    EXPECT_TRUE(Geometry::CheckPointInsideBox(low, high, Point3d(1, 0, 0.5)));
    EXPECT_TRUE(Point3d(0, 1, 1).CheckInsideBox(low, high));
    EXPECT_FALSE(Point3d(0.5, 0.5, 1.0000001).CheckInsideBox(low, high));
    EXPECT_FALSE(Point3d(-1e-300, 0.5, 0.5).CheckInsideBox(low, high));
    EXPECT_TRUE(Point3d(std::nan(""), 0.5, 0.5).CheckInsideBox(low, high));

    EXPECT_SAME_BITS(Geometry::Maximum(Point3d(1, 5, 3), Point3d(2, 4, 3)), Point3d(2, 5, 3));
    EXPECT_SAME_BITS(Geometry::Minimum(Point3d(1, 5, 3), Point3d(2, 4, 3)), Point3d(1, 4, 3));
    Point3d m(1, 1, 1);
    m.Maximum(Point3d(std::nan(""), 2, 0)).Minimum(Point3d(0, 3, 0));
    EXPECT_SAME_BITS(m, Point3d(0, 2, 0));

    EXPECT_EQ(Point3d(1, 2, 3).SumPowers(-2), 14.0);
    EXPECT_EQ(Geometry::SumPowers(Point3d(1, -2, 3), 3), 20.0);
    EXPECT_EQ(Point3d(5, 6, 7).SumPowers(0), 3.0);
    EXPECT_EQ(Point3d(1, 1, 1).SumPowers(std::numeric_limits<int>::min()), 3.0);
}
