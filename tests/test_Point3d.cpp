// Point3d as a value: construction, access, arithmetic, equality, constants, text form, rounding.
#include <Common/Geometry/NumericUtils.h>
#include <Common/Geometry/Point3d.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <type_traits>

#include "TestSupport.h"

using Geometry::Point3d;

TEST(Point3dValue, LayoutIsThreeContiguousDoubles)
{
    // Trivial copyability permits copying points as raw bytes. A virtual function or a
    // user-written copy constructor would break it.
    static_assert(std::is_trivially_copyable<Point3d>::value, "");
    // Three doubles of 8 bytes with no padding, so an array of points is also a plain run of
    // coordinates.
    static_assert(sizeof(Point3d) == 24, "");
    Point3d p(1, 2, 3);
    // The point converts to a pointer to its own x, not to a copy, and the other two components
    // follow it.
    const double* d = p;
    EXPECT_EQ(d, &p.x);
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], 2.0);
    EXPECT_EQ(d[2], 3.0);
}

TEST(Point3dValue, Construction)
{
    EXPECT_SAME_BITS(Point3d(), Point3d(0, 0, 0));
    const double dv[] = {1.5, -2.0, 3.25};
    const float fv[] = {0.1f, 2.0f, -3.0f};
    EXPECT_SAME_BITS(Point3d(dv), Point3d(1.5, -2.0, 3.25));
    // Widening to double keeps the rounding of the float: 0.1f is not the double 0.1, hence the
    // cast in the expected value.
    EXPECT_SAME_BITS(Point3d(fv), Point3d(static_cast<double>(0.1f), 2.0, -3.0));
    // The cast picks between the double and the float constructor, which a bare nullptr could not
    // do. Both accept null and give the origin.
    EXPECT_SAME_BITS(Point3d(static_cast<const double*>(nullptr)), Point3d(0, 0, 0));
    EXPECT_SAME_BITS(Point3d(static_cast<const float*>(nullptr)), Point3d(0, 0, 0));

    float fx, fy, fz;
    Point3d(0.1, 2, 3).GetXYZ(fx, fy, fz);
    EXPECT_EQ(fx, 0.1f);
}

TEST(Point3dValue, IndexOutOfRangeSelectsX)
{
    Point3d p(1, 2, 3);
    const Point3d& c = p;
    EXPECT_EQ(c[0], 1.0);
    EXPECT_EQ(c[1], 2.0);
    EXPECT_EQ(c[2], 3.0);
    // Addresses are compared, so the test shows that x itself is selected. The smallest int is
    // included because it cannot be negated without overflow.
    for (int i : {3, -1, 100, std::numeric_limits<int>::min()})
        EXPECT_EQ(&c[i], &p.x) << i;
    // Writing through a bad index changes x and leaves y and z alone.
    p[7] = 9.0;
    EXPECT_SAME_BITS(p, Point3d(9, 2, 3));
}

TEST(Point3dValue, ArithmeticOperators)
{
    const Point3d a(1, 2, 3), b(4, 5, 6);
    EXPECT_SAME_BITS(a + b, Point3d(5, 7, 9));
    EXPECT_SAME_BITS(a - b, Point3d(-3, -3, -3));
    EXPECT_SAME_BITS(a * b, Point3d(4, 10, 18));
    EXPECT_SAME_BITS(a * 2.0, Point3d(2, 4, 6));
    EXPECT_SAME_BITS(2.0 * a, Point3d(2, 4, 6));
    // Division is by component: 4 / 2, 5 / 5 and 6 / 3.
    EXPECT_SAME_BITS(b / Point3d(2, 5, 3), Point3d(2, 1, 2));
    EXPECT_SAME_BITS(-a, Point3d(-1, -2, -3));
    EXPECT_SAME_BITS(+a, Point3d(1, 2, 3));

    Point3d p(1, 2, 3);
    (p += 1.0) *= 2.0;
    // A scalar is added to all three components: (1, 2, 3) becomes (2, 3, 4), then doubles to (4,
    // 6, 8). The compound operators return the point, so the second step acts on p too.
    EXPECT_SAME_BITS(p, Point3d(4, 6, 8));
    p -= Point3d(1, 1, 1);
    p -= 1.0;
    EXPECT_SAME_BITS(p, Point3d(2, 4, 6));
}

TEST(Point3dValue, DivisionByZeroLeavesTheValue)
{
    Point3d p(1, 2, 3);
    // One zero component blocks the whole division, so the point is never left partly divided.
    p /= Point3d(1, 0, 1);
    EXPECT_SAME_BITS(p, Point3d(1, 2, 3));
    p /= Point3d(1, -0.0, 1); // minus zero is zero too
    EXPECT_SAME_BITS(p, Point3d(1, 2, 3));
    Point3d q(2, 4, 6);
    q /= 0.0;
    EXPECT_SAME_BITS(q, Point3d(2, 4, 6));
    q /= 2.0;
    EXPECT_SAME_BITS(q, Point3d(1, 2, 3));
    EXPECT_SAME_BITS(Point3d(2, 4, 6) / 0.0, Point3d(2, 4, 6));
    EXPECT_SAME_BITS(Point3d(2, 4, 6) / Point3d(0, 1, 1), Point3d(2, 4, 6));
    // A NaN divisor is not zero, so the division happens.
    const Point3d n = Point3d(1, 1, 1) / Point3d(std::nan(""), 1, 1);
    EXPECT_TRUE(std::isnan(n.x));

    // Every non-zero scalar divides, negative and tiny ones included.
    for (const double d : {-2.0, -0.5, -1e-300, 1e-300, -1e300}) {
        Point3d a(2, -4, 6);
        a /= d;
        // The expected values are true quotients. Multiplying by a rounded reciprocal could differ
        // in the last bit, and the comparison is exact.
        EXPECT_SAME_BITS(a, Point3d(2 / d, -4 / d, 6 / d));
        EXPECT_SAME_BITS(Point3d(2, -4, 6) / d, Point3d(2 / d, -4 / d, 6 / d));
    }
    // Componentwise: a zero in any one component leaves all three; negative components divide.
    const Point3d divisors[] = {Point3d(0, 1, 1), Point3d(1, 0, 1), Point3d(1, 1, 0), Point3d(-0.0, -1, -1)};
    for (const Point3d& d : divisors) {
        Point3d a(2, -4, 6);
        a /= d;
        EXPECT_SAME_BITS(a, Point3d(2, -4, 6));
        EXPECT_SAME_BITS(Point3d(2, -4, 6) / d, Point3d(2, -4, 6));
    }
    Point3d a(2, -4, 6);
    a /= Point3d(-2, -0.5, 1e-300);
    // The components give 2 / -2 = -1, -4 / -0.5 = 8 and 6 / 1e-300, which is about 6e300 and
    // still finite.
    EXPECT_SAME_BITS(a, Point3d(-1, 8, 6 / 1e-300));
    EXPECT_SAME_BITS(Point3d(2, -4, 6) / Point3d(-2, -0.5, 1e-300), Point3d(-1, 8, 6 / 1e-300));
}

TEST(Point3dValue, ScalarReductions)
{
    const Point3d p(1, -2, 3), q(4, 5, 6);
    // The products are 4, -10 and 18, so the result is 12; whole numbers of this size are exact in
    // double.
    EXPECT_EQ(p.Dot(q), 4.0 - 10.0 + 18.0);
    EXPECT_SAME_BITS(Geometry::DotProduct(p, q), p.Dot(q));
    EXPECT_EQ(p.Sum(), 2.0);
    EXPECT_EQ(p.SumSquares(), 14.0);
    EXPECT_EQ(Geometry::Length2(p), 14.0);
    EXPECT_EQ(Point3d(3, 4, 0).Length(), 5.0);
    EXPECT_SAME_BITS(p.MidPoint(q), Point3d(2.5, 1.5, 4.5));
    // Direction runs from the object to the argument, q - p. Swapping the two would reverse all
    // the signs.
    EXPECT_SAME_BITS(p.Direction(q), Point3d(3, 7, 3));
    EXPECT_SAME_BITS(Geometry::Direction(p, q), Point3d(3, 7, 3));
}

TEST(Point3dValue, EqualityIsWithinSmallestNormalFloat)
{
    const double nan = std::nan("");
    // For the case with three differences of 0.5e-38, each lies below the bound of about
    // 1.175e-38, but their sum of 1.5e-38 lies above it. The NaN cases are unequal even when both
    // points hold NaN in the same place.
    struct Case {
        Point3d a, b;
        bool equal;
    } cases[] = {
        {Point3d(0, 0, 0), Point3d(1e-30, 0, 0), false},
        {Point3d(0, 0, 0), Point3d(1e-39, 0, 0), true},
        {Point3d(0, 0, 0), Point3d(1.1754943508222875e-38, 0, 0), true}, // the bound is inclusive
        {Point3d(0, 0, 0), Point3d(std::nextafter(1.1754943508222875e-38, 1.0), 0, 0), false},
        // The sum of the three differences counts, not the largest.
        {Point3d(0, 0, 0), Point3d(0.5e-38, -0.5e-38, 0.5e-38), false},
        {Point3d(1e-39, 0, 0), Point3d(0, 0, -1e-39), true},
        {Point3d(1, 2, 3), Point3d(1, 2, 3), true},
        {Point3d(nan, 0, 0), Point3d(nan, 0, 0), false},
        {Point3d(0, 0, 0), Point3d(0, 0, nan), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
        // Inequality must be the exact opposite of equality, for NaN as well, where both could
        // otherwise come out false.
        EXPECT_EQ(c.a != c.b, !c.equal) << c.a << " vs " << c.b;
    }
}

TEST(Point3dValue, NamedConstants)
{
    EXPECT_SAME_BITS(Point3d::origin, Point3d(0, 0, 0));
    EXPECT_SAME_BITS(Point3d::zero, Point3d(0, 0, 0));
    // The two constants have equal values but are separate objects, so code must not tell points
    // apart by comparing addresses with one of them.
    EXPECT_NE(&Point3d::origin, &Point3d::zero);
    EXPECT_SAME_BITS(Point3d::iVector, Point3d(1, 0, 0));
    EXPECT_SAME_BITS(Point3d::jVector, Point3d(0, 1, 0));
    EXPECT_SAME_BITS(Point3d::kVector, Point3d(0, 0, 1));
    // The limits come from float although the components are doubles, so a valid double coordinate
    // can lie outside minimum and maximum.
    const double floatMax = static_cast<double>(std::numeric_limits<float>::max());
    EXPECT_SAME_BITS(Point3d::minimum, Point3d(-floatMax, -floatMax, -floatMax));
    EXPECT_SAME_BITS(Point3d::maximum, Point3d(floatMax, floatMax, floatMax));
    EXPECT_EQ(Point3d::minimum.x, -3.4028234663852886e+38);
    // The lowest double is about -1.8e308, far below the constant, so a search that starts from
    // these limits covers only the range of float.
    EXPECT_NE(Point3d::minimum.x, std::numeric_limits<double>::lowest());
}

TEST(Point3dText, WritesWithBlanksOrInColumns)
{
    std::ostringstream plain;
    plain << Point3d(1.5, -2, 3.25);
    EXPECT_EQ(plain.str(), "1.5 -2 3.25");

    std::ostringstream columns;
    // The width applies to each of the three components, not just the first, and no blank is added
    // between the columns.
    columns.width(6);
    columns << Point3d(1.5, -2, 3.25);
    EXPECT_EQ(columns.str(), "   1.5    -2  3.25");

    std::ostringstream precise;
    // A new stream writes six significant digits, so 3.14159265 is shortened to 3.14159.
    precise << Point3d(1.5, -2, 3.14159265);
    EXPECT_EQ(precise.str(), "1.5 -2 3.14159");

    // The stream's own flags apply and are left as they were.
    std::ostringstream fixed;
    fixed.setf(std::ios::fixed);
    fixed.precision(2);
    fixed << Point3d(1, 2, 3);
    EXPECT_EQ(fixed.str(), "1.00 2.00 3.00");
    EXPECT_EQ(fixed.precision(), 2);
}

TEST(Point3dText, ReadsAllThreeOrNothing)
{
    struct Case {
        // The accepted inputs also show that any white space separates the numbers and that text
        // after the third is left unread. The rejected ones fail at the end of the text, at a
        // letter, and on no text at all.
        const char* text;
        bool ok;
    } cases[] = {
        {"1 2 3", true},
        {"  1\n2\t3  rest", true},
        {"1 2", false},
        {"1 x 3", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        // The starting values differ from those in the texts, so a partial read such as the 1 of
        // "1 x 3" would be noticed.
        Point3d p(7, 8, 9);
        in >> p;
        EXPECT_EQ(!in.fail(), c.ok) << c.text;
        if (c.ok)
            EXPECT_SAME_BITS(p, Point3d(1, 2, 3));
        else
            EXPECT_SAME_BITS(p, Point3d(7, 8, 9));
    }

    std::istringstream bad("1 2");
    // Construction has no earlier value to fall back on and yields the origin. As "0 0 0" would
    // give the same point, only the state of the stream tells a failed read apart.
    const Point3d fromStream(bad);
    EXPECT_SAME_BITS(fromStream, Point3d(0, 0, 0));
    EXPECT_TRUE(bad.fail());
}

TEST(Point3dText, FullPrecisionRoundTrips)
{
    const Point3d p(0.1, -1.0 / 3.0, 6.02214076e23);
    std::ostringstream out;
    // For double this is 17 digits, enough to tell any two values apart. With the default six,
    // -1/3 would come back as -0.333333.
    out.precision(std::numeric_limits<double>::max_digits10);
    out << p;
    std::istringstream in(out.str());
    Point3d q;
    in >> q;
    EXPECT_SAME_BITS(q, p);
}

TEST(NumericUtils, RoundToIntegerHalvesToEven)
{
    using Geometry::NumericUtils::RoundToInteger;
    // Halves go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. Rounding halves
    // away from zero would give 1, 2 and 3.
    struct Case {
        double in, out;
    } cases[] = {{0.5, 0.0},  {1.5, 2.0},   {2.5, 2.0},   {3.5, 4.0},  {-2.5, -2.0},
                 {-1.6, -2.0}, {-0.4, -0.0}, {-0.0, 0.0}, {7.0, 7.0}, {123456.49, 123456.0}};
    for (const Case& c : cases) {
        const double r = RoundToInteger(c.in);
        EXPECT_SAME_BITS(r, c.out) << c.in;
    }
    // NaN must come through as NaN and not turn into some ordinary number.
    EXPECT_TRUE(std::isnan(RoundToInteger(std::nan(""))));
}

// From 2^52 on every double is an integer; the rounding addition would move the odd ones of
// [2^52, 2^53) to an even neighbour, so they must come back as they went in.
TEST(NumericUtils, RoundToIntegerKeepsIntegersFromTwoToThe52)
{
    using Geometry::NumericUtils::RoundToInteger;
    const double twoTo52 = 4503599627370496.0;
    const double largest = std::numeric_limits<double>::max();
    const double infinity = std::numeric_limits<double>::infinity();
    // Between 2^52 and 2^53 doubles are exactly 1 apart, so the odd values listed are exact, up to
    // the last one, 2^53 - 1. From 2^53 on the spacing is 2 or more and odd integers no longer
    // occur, which is why the next step adds 2.
    for (const double x : {twoTo52, twoTo52 + 1, twoTo52 + 3, 2 * twoTo52 - 1, 2 * twoTo52, 2 * twoTo52 + 2, 1e300,
                           largest, infinity}) {
        EXPECT_SAME_BITS(RoundToInteger(x), x);
        // Negative values need the same protection, so the range check has to go by magnitude.
        EXPECT_SAME_BITS(RoundToInteger(-x), -x);
    }
    // Just below 2^52 the halves still go to the even neighbour.
    EXPECT_EQ(RoundToInteger(twoTo52 - 0.5), twoTo52);
    // Here doubles are 0.5 apart, so the half is exact. It lies between 2^52 - 2 and 2^52 - 1, and
    // the even one is the lower. For 2^52 - 0.5 the even neighbour is the upper one, so rounding
    // may reach 2^52 itself.
    EXPECT_EQ(RoundToInteger(twoTo52 - 1.5), twoTo52 - 2);
    EXPECT_EQ(RoundToInteger(-(twoTo52 - 1.5)), -(twoTo52 - 2));
}
