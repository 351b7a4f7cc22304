// Tests of Point2d: construction, defensive indexing and division, vector operations, rotation,
// Angle and the text form.
#include <Common/Geometry/Point2d.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <sstream>

#include "TestSupport.h"

using Geometry::Point2d;
using Geometry::Point3d;

namespace {

// The largest finite float, written as a double. The minimum and maximum points use the range of
// float although their components are doubles.
const double floatMax = 3.4028234663852886e+38;

} // namespace

TEST(Point2d, NamedConstants)
{
    EXPECT_SAME_BITS(Point2d::origin, Point2d(0.0, 0.0));
    EXPECT_SAME_BITS(Point2d::iVector, Point2d(1.0, 0.0));
    EXPECT_SAME_BITS(Point2d::jVector, Point2d(0.0, 1.0));
    EXPECT_SAME_BITS(Point2d::minimum, Point2d(-floatMax, -floatMax));
    EXPECT_SAME_BITS(Point2d::maximum, Point2d(floatMax, floatMax));
}

TEST(Point2d, Construction)
{
    EXPECT_SAME_BITS(Point2d(), Point2d(0.0, 0.0));
    const double a[2] = {1.5, -2.5};
    EXPECT_SAME_BITS(Point2d(a), Point2d(1.5, -2.5));
    // The cast gives the null pointer the array type, which selects the constructor that reads two
    // doubles. Null yields the origin instead of being dereferenced.
    EXPECT_SAME_BITS(Point2d(static_cast<const double*>(nullptr)), Point2d(0.0, 0.0));
    // A Point3d gives up its z: only x and y are taken, here and in SetXY.
    EXPECT_SAME_BITS(Point2d(Point3d(1, 2, 3)), Point2d(1.0, 2.0));

    Point2d p(5, 6);
    p.SetXY(Point3d(7, 8, 9));
    EXPECT_SAME_BITS(p, Point2d(7.0, 8.0));
    float fx = 0, fy = 0;
    // GetXY narrows to float, so the results are compared with float literals; 0.1f is not equal
    // to the double 0.1.
    Point2d(0.1, -0.2).GetXY(fx, fy);
    EXPECT_EQ(fx, 0.1f);
    EXPECT_EQ(fy, -0.2f);
}

TEST(Point2d, IndexOutOfRangeSelectsX)
{
    const Point2d c(3, 4);
    EXPECT_EQ(c[0], 3.0);
    EXPECT_EQ(c[1], 4.0);
    // An index other than 0 and 1 selects x, so it neither reads past the point nor reports an
    // error.
    EXPECT_EQ(c[2], 3.0);
    EXPECT_EQ(c[-1], 3.0);

    Point2d p(3, 4);
    p[1] = 9;
    // The rule also holds for writing: index 7 overwrites x, which is why the point ends as (8,
    // 9).
    p[7] = 8;
    EXPECT_SAME_BITS(p, Point2d(8.0, 9.0));
    // The two components are contiguous: the pointer reaches y as element 1.
    double* d = p;
    d[1] = 10;
    EXPECT_EQ(p.y, 10.0);
}

TEST(Point2d, Arithmetic)
{
    const Point2d a(1, 2), b(4, -8);
    EXPECT_SAME_BITS(a + b, Point2d(5.0, -6.0));
    EXPECT_SAME_BITS(a - b, Point2d(-3.0, 10.0));
    EXPECT_SAME_BITS(a * b, Point2d(4.0, -16.0));
    EXPECT_SAME_BITS(a * 3.0, Point2d(3.0, 6.0));
    EXPECT_SAME_BITS(3.0 * a, Point2d(3.0, 6.0));
    // Division between points goes component by component: 4 / 1 and -8 / 2.
    EXPECT_SAME_BITS(b / a, Point2d(4.0, -4.0));
    EXPECT_SAME_BITS(b / 4.0, Point2d(1.0, -2.0));
    EXPECT_SAME_BITS(+a, Point2d(1.0, 2.0));
    EXPECT_SAME_BITS(-a, Point2d(-1.0, -2.0));

    Point2d p(1, 2);
    ((p += b) -= a) *= 2.0;
    // Step by step from (1, 2): adding b gives (5, -6), subtracting a gives (4, -8), and doubling
    // gives (8, -16). Each operator returns the point itself, so the chain changes p.
    EXPECT_SAME_BITS(p, Point2d(8.0, -16.0));
    (p *= a) /= Point2d(2, -4);
    // The product with a is (8, -32), and dividing by (2, -4) gives (4, 8).
    EXPECT_SAME_BITS(p, Point2d(4.0, 8.0));
    (p /= 4.0) /= Point2d(0.5, 0.25);
    EXPECT_SAME_BITS(p, Point2d(2.0, 8.0));
}

TEST(Point2d, ZeroDivisorLeavesValueUnchanged)
{
    const Point2d a(3, -6);
    // One zero component is enough to stop the whole division. With (2, 0) even x stays 3 instead
    // of becoming 1.5, so a point is never half divided. Minus zero counts as zero.
    for (const Point2d& divisor : {Point2d(0, 2), Point2d(2, 0), Point2d(0, 0), Point2d(-0.0, 1)}) {
        EXPECT_SAME_BITS(a / divisor, Point2d(3.0, -6.0));
        Point2d p(a);
        p /= divisor;
        EXPECT_SAME_BITS(p, Point2d(3.0, -6.0));
    }
    EXPECT_SAME_BITS(a / 0.0, Point2d(3.0, -6.0));
    Point2d p(a);
    p /= -0.0;
    EXPECT_SAME_BITS(p, Point2d(3.0, -6.0));
}

TEST(Point2d, EqualityWithinSmallestNormalFloat)
{
    const double t = 1.1754943508222875e-38; // 2^-126
    EXPECT_TRUE(Point2d(1, 2) == Point2d(1, 2));
    // The absolute differences add up to t/2 + t/2 = t, which still counts as equal. In the next
    // case they add up to slightly more than t, and the points differ.
    EXPECT_TRUE(Point2d(0, 0) == Point2d(t / 2, -t / 2));
    EXPECT_FALSE(Point2d(0, 0) == Point2d(t, t / 1024));
    EXPECT_TRUE(Point2d(0, 0) != Point2d(t, t / 1024));
    const Point2d nan(std::nan(""), 0);
    // A comparison with NaN is false, so such a point is not even equal to itself, and != has to
    // report true for it.
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(nan != nan);
}

TEST(Point2d, VectorOperations)
{
    const Point2d a(1, 2), b(4, 6);
    EXPECT_SAME_BITS(a.Direction(b), Point2d(3.0, 4.0));
    // The free functions are called without a namespace and are found through the type of their
    // arguments. Each must agree with the member of the same name.
    EXPECT_SAME_BITS(Direction(a, b), Point2d(3.0, 4.0));
    EXPECT_EQ(a.Dot(b), 16.0);
    // The difference is (3, 4), so the squared distance is 9 + 16 = 25 and the distance below is
    // exactly 5.
    EXPECT_EQ(a.Distance2(b), 25.0);
    EXPECT_EQ(Distance2(b, a), 25.0);
    EXPECT_EQ(a.Distance(b), 5.0);
    EXPECT_EQ(Distance(a, b), 5.0);
    EXPECT_EQ(b.Length2(), 52.0);
    EXPECT_EQ(Length2(b), 52.0);
    EXPECT_EQ(Point2d(3, 4).Length(), 5.0);
    EXPECT_EQ(Length(Point2d(-3, 4)), 5.0);
    EXPECT_SAME_BITS(a.MidPoint(b), Point2d(2.5, 4.0));
    EXPECT_SAME_BITS(MidPoint(a, b), Point2d(2.5, 4.0));
    EXPECT_EQ(a.Sum(), 3.0);
    EXPECT_EQ(Sum(b), 10.0);
    EXPECT_EQ(a.SumSquares(), 5.0);
    EXPECT_EQ(SumSquares(b), 52.0);
}

TEST(Point2d, SumPowers)
{
    // Any component to the power 0 counts as 1, so the sum is 2 whatever the point.
    EXPECT_EQ(Point2d(5, 7).SumPowers(0), 2.0);
    EXPECT_EQ(Point2d(-1, 2).SumPowers(3), 7.0);
    EXPECT_EQ(SumPowers(Point2d(-1, 2), 3), 7.0);
    // The exponent is read as unsigned: 2^32 - 1, not -1 (which would give 0.5 + 1).
    EXPECT_EQ(Point2d(2, 1).SumPowers(4294967295u), INFINITY);
}

TEST(Point2d, MaximumAndMinimumTakeStrictlyBetterComponents)
{
    Point2d p(1, 5);
    // Each component is chosen by itself: x = 3 comes from the first argument and y = 6 from the
    // second, so the result need not be one of the points passed in.
    p.Maximum(Point2d(3, 2)).Maximum(Point2d(0, 6));
    EXPECT_SAME_BITS(p, Point2d(3.0, 6.0));
    p.Minimum(Point2d(4, -1)).Minimum(Point2d(-2, 0));
    EXPECT_SAME_BITS(p, Point2d(-2.0, -1.0));
    // NaN never compares greater or smaller, so it is never taken.
    p.Maximum(Point2d(std::nan(""), std::nan("")));
    EXPECT_SAME_BITS(p, Point2d(-2.0, -1.0));
}

TEST(Point2d, ChangeLengthAndNormalize)
{
    Point2d p(3, 4);
    // The length goes from 5 to 10, so both components are doubled.
    p.ChangeLength(10);
    EXPECT_SAME_BITS(p, Point2d(6.0, 8.0));
    // A negative length reverses the direction: the factor is -5 / 10 = -0.5.
    p.ChangeLength(-5);
    EXPECT_SAME_BITS(p, Point2d(-3.0, -4.0));
    p.Normalize();
    // The factor 1 / 5 has no exact binary form, so the result is compared within a few units in
    // the last place and not bit for bit.
    EXPECT_DOUBLE_EQ(p.x, -0.6);
    EXPECT_DOUBLE_EQ(p.y, -0.8);

    // The zero vector has no direction to keep, so both calls leave it as it is instead of
    // dividing by zero.
    Point2d null;
    null.Normalize();
    EXPECT_SAME_BITS(null, Point2d(0.0, 0.0));
    null.ChangeLength(3);
    EXPECT_SAME_BITS(null, Point2d(0.0, 0.0));
    Point2d nan(std::nan(""), 1);
    nan.ChangeLength(2);
    EXPECT_TRUE(std::isnan(nan.x));
    // With a NaN length the point is left alone: y is still 1 and has not turned into NaN.
    EXPECT_EQ(nan.y, 1.0);
}

// Components whose squares overflow or leave the normal range still give the direction; inside
// that range the result is the plain formula's, bit for bit.
TEST(Point2d, ChangeLengthOutsideTheRangeOfSquares)
{
    const double roundoff = 1e-15; // a few ulps of a result of order 1
    // The squares of these components cannot be used directly: (3e160)² overflows, (3e-170)²
    // underflows to zero, and (3e-160)² is subnormal and has lost digits. The lengths themselves
    // are representable, even that of (1e308, 1e308), about 1.41e308.
    const struct {
        Point2d p;
        double length;
        double x, y;
    } cases[] = {
        {Point2d(3e160, -4e160), 1, 0.6, -0.8},
        {Point2d(3e-170, 4e-170), 10, 6, 8},
        {Point2d(0, 3e-160), 1, 0, 1},
        {Point2d(1e308, 1e308), 2, std::sqrt(2.0), std::sqrt(2.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p << " to length " << c.length);
        Point2d p = c.p;
        p.ChangeLength(c.length);
        // The tolerance grows with the requested length, as the rounding error of the result does.
        EXPECT_NEAR(p.x, c.x, roundoff * c.length);
        EXPECT_NEAR(p.y, c.y, roundoff * c.length);
    }
    // An infinite component gives NaN, unlike the zero vector, which comes back unchanged.
    Point2d infinite(INFINITY, 1);
    infinite.Normalize();
    EXPECT_TRUE(std::isnan(infinite.x));

    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-500, 500);
    for (int i = 0; i < 2000; ++i) {
        // Both components share the exponent, so neither swamps the other. Their squares stay
        // below 2^1000, well under the overflow bound of 2^1024.
        const int e = exponent(random);
        Point2d p(std::ldexp(mantissa(random), e), std::ldexp(mantissa(random), e));
        // The reference takes one reciprocal and multiplies both components by it. Dividing each
        // component by the length could round differently in the last bit.
        const double f = 1.0 / std::sqrt(p.x * p.x + p.y * p.y);
        const Point2d expected(p.x * f, p.y * f);
        p.Normalize();
        EXPECT_SAME_BITS(p, expected);
    }
}

TEST(Point2d, RotateQuarterTurnAndWholeTurns)
{
    Point2d p(1, 0);
    p.Rotate(90);
    // cos of the rounded pi/2 is 6.1e-17, its sine rounds to 1.
    EXPECT_SAME_BITS(p, Point2d(6.123233995736766e-17, 1.0));

    // Whole turns must return the point bit for bit. The sine of the rounded 2·pi is about
    // -2.4e-16, and times 7.5 it would already disturb the x of 0.25.
    for (double turns : {360.0, 0.0, -720.0, 3600.0, -0.0}) {
        Point2d q(0.25, -7.5);
        q.Rotate(turns);
        EXPECT_SAME_BITS(q, Point2d(0.25, -7.5));
    }
}

TEST(Point2d, RotateTwiceByThirtyEqualsSixty)
{
    // Two turns by 30 round more often than one by 60, so the results agree only within a few
    // units in the last place.
    Point2d twice(1, 2), once(1, 2);
    twice.Rotate(30);
    twice.Rotate(30);
    once.Rotate(60);
    EXPECT_DOUBLE_EQ(twice.x, once.x);
    EXPECT_DOUBLE_EQ(twice.y, once.y);
}

TEST(Point2d, RotateAgreesWithRotationAboutZ)
{
    // Point3d::RotateAboutZ computes the same planar rotation independently of the cache; the
    // alternating angles make every other call reuse or refill the cache.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
    std::uniform_real_distribution<double> angle(-720.0, 720.0);
    for (int i = 0; i < 200; ++i) {
        // The angle 45 returns on each third pass, after two random angles. A sine or cosine left
        // over from one of those would show up as a difference from q.
        const double degrees = i % 3 == 0 ? 45.0 : angle(rng);
        Point2d p(coordinate(rng), coordinate(rng));
        Point3d q(p.x, p.y, 0.0);
        p.Rotate(degrees);
        q.RotateAboutZ(degrees);
        EXPECT_SAME_BITS(p.x, q.x);
        EXPECT_SAME_BITS(p.y, q.y);
    }
}

TEST(Point2d, RotateOfNonFiniteAngleGivesNaN)
{
    // Neither value has a sine or cosine, and the NaN must reach both components instead of
    // leaving the point unchanged.
    for (double degrees : {std::nan(""), double(INFINITY)}) {
        Point2d p(1, 2);
        p.Rotate(degrees);
        EXPECT_TRUE(std::isnan(p.x));
        EXPECT_TRUE(std::isnan(p.y));
    }
    // The cache still works for ordinary angles afterwards.
    Point2d p(1, 0);
    p.Rotate(90);
    EXPECT_SAME_BITS(p, Point2d(6.123233995736766e-17, 1.0));
}

TEST(Point2d, Angle)
{
    // The middle argument of Angle is the vertex: the angle lies between the directions from o to
    // the two outer points, and the result is in degrees.
    const Point2d o(0, 0);
    // acos(0) and acos(-1) times the rounded 180/pi give exactly 90 and 180.
    EXPECT_EQ(Angle(Point2d(1, 0), o, Point2d(0, 1)), 90.0);
    EXPECT_EQ(Angle(Point2d(2, 0), o, Point2d(-3, 0)), 180.0);
    // Parallel vectors must give exactly 0. A cosine rounded to just above 1 would make acos
    // return NaN.
    EXPECT_EQ(Angle(Point2d(1, 1), o, Point2d(3, 3)), 0.0);
    EXPECT_DOUBLE_EQ(Angle(Point2d(1, 0), o, Point2d(1, 1)), 45.0);
    // Vanishing vectors: the raw dot product is taken as the cosine.
    EXPECT_EQ(Angle(o, o, Point2d(0, 1)), 90.0);
    // The vectors are parallel, but their dot product 1e-4 is not divided by the lengths, so the
    // result is about 89.994 degrees instead of 0.
    EXPECT_DOUBLE_EQ(Angle(Point2d(1e-2, 0), o, Point2d(1e-2, 0)), std::acos(1e-4) * 57.29577951308232);
}

TEST(Point2d, AngleAgreesWithThreeDimensionalAngle)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
    for (int i = 0; i < 200; ++i) {
        const Point2d a(coordinate(rng), coordinate(rng)), b(coordinate(rng), coordinate(rng)),
            c(coordinate(rng), coordinate(rng));
        const double planar = Angle(a, b, c);
        // With z = 0 both versions must agree to the last bit, so a change to the arithmetic of
        // one has to be matched in the other.
        EXPECT_SAME_BITS(planar, Angle(Point3d(a.x, a.y, 0), Point3d(b.x, b.y, 0), Point3d(c.x, c.y, 0)));
        EXPECT_GE(planar, 0.0);
        EXPECT_LE(planar, 180.0);
    }
}

TEST(Point2d, WriteWithAndWithoutWidth)
{
    std::ostringstream plain;
    plain << Point2d(1.5, -2);
    EXPECT_EQ(plain.str(), "1.5 -2");

    std::ostringstream wide;
    // The width applies to both components and replaces the separating blank. It is used up
    // afterwards: the bar is not padded.
    wide << std::setw(5) << Point2d(1.5, -2) << '|';
    EXPECT_EQ(wide.str(), "  1.5   -2|");

    std::ostringstream fixed;
    fixed << std::fixed << std::setprecision(3) << Point2d(0.1, 2);
    EXPECT_EQ(fixed.str(), "0.100 2.000");
}

TEST(Point2d, ReadTwoNumbers)
{
    std::istringstream in("3.25 -4");
    Point2d p;
    in >> p;
    EXPECT_SAME_BITS(p, Point2d(3.25, -4.0));
    EXPECT_FALSE(in.fail());

    // Leading blanks and the line break are skipped, and reading stops after the second number, so
    // the trailing word does no harm.
    std::istringstream again("  7e-3\n8 rest");
    EXPECT_SAME_BITS(Point2d(again), Point2d(7e-3, 8.0));

    std::ostringstream out;
    // Seventeen significant digits identify any double, so the text gives back the same bits.
    out << std::setprecision(17) << Point2d(0.1, -1.0 / 3.0);
    std::istringstream back(out.str());
    EXPECT_SAME_BITS(Point2d(back), Point2d(0.1, -1.0 / 3.0));
}

TEST(Point2d, FailedReadLeavesPointUntouched)
{
    // The inputs fail at different places: a bad second number, a missing second one, no text at
    // all, and a bad first one.
    for (const char* text : {"1.5 abc", "1.5", "", "x 2"}) {
        std::istringstream in(text);
        Point2d p(9, 9);
        in >> p;
        EXPECT_TRUE(in.fail()) << text;
        EXPECT_SAME_BITS(p, Point2d(9.0, 9.0));
        std::istringstream again(text);
        // The constructor has no earlier value to keep, so a failed read gives the origin, even
        // where the first number was readable.
        EXPECT_SAME_BITS(Point2d(again), Point2d(0.0, 0.0));
    }
}
