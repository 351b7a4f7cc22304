// Tests of Matrix4x4: construction, element access, arithmetic, projective application, text forms.
#include <Common/Geometry/Matrix4x4.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "TestSupport.h"

using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point3d;
using TestSupport::ExpectElements;
using TestSupport::RandomMatrix;

namespace {

// A projective example: column 3 is not (0, 0, 0, 1).
const Matrix4x4 projective(2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3, 1, 2, -1, 0.5, 1.5, -2.5, 3);

} // namespace

TEST(Matrix4x4, ConstructorsFillAsNamed)
{
    // A matrix made without arguments holds 16 zeros, not the identity, so code that wants a
    // neutral matrix has to ask for IdentityMatrix.
    ExpectElements(Matrix4x4(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ExpectElements(Matrix4x4(Matrix4x4::NullMatrix{}), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ExpectElements(Matrix4x4(Matrix4x4::IdentityMatrix{}), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    double values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = i + 1;
    ExpectElements(Matrix4x4(values), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    ExpectElements(Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // The matrix starts from the values 1 to 16, so any element that SetIdentity failed to
    // overwrite would show up in the comparison.
    Matrix4x4 m(values);
    ExpectElements(m.SetIdentity(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    ExpectElements(m.SetNull(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

TEST(Matrix4x4, ElementAccessClampsOrIgnoresBadIndices)
{
    Matrix4x4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // The call operator clamps each index by itself into 0..3: (4, 4) lands on (3, 3) and (-1, 9)
    // on (0, 3). Comparing addresses proves that the same element is reached, not merely an equal
    // value.
    EXPECT_EQ(&m(4, 4), &m(3, 3));
    EXPECT_EQ(&m(-1, 9), &m(0, 3));
    // Storage is row by row, so element (2, 1) sits at offset 2·4 + 1 = 9.
    EXPECT_EQ(static_cast<double*>(m) + 9, &m(2, 1));
    // Set does not clamp as the call operator does: a bad index makes it drop the write. Each pair
    // has just one index out of range, so both the row check and the column check are exercised on
    // both sides.
    const int bad[][2] = {{4, 0}, {-1, 0}, {0, 4}, {0, -1}};
    for (const auto& b : bad) {
        m.Set(b[0], b[1], 99.0);
        ExpectElements(m, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    }
    double out[16];
    // Set returns the matrix, which lets Get follow in the same expression and copy out all 16
    // elements with the new -16 at the end.
    m.Set(3, 3, -16.0).Get(out);
    ExpectElements(Matrix4x4().Set(out), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -16});
    // The translation is the first three elements of row 3, here 13, 14 and 15; the weight of -16
    // in (3, 3) does not scale them.
    EXPECT_SAME_BITS(m.GetTranslation(), Point3d(13, 14, 15));
    Point3d t;
    m.GetTranslation(t);
    EXPECT_SAME_BITS(t, Point3d(13, 14, 15));
}

TEST(Matrix4x4, AssignmentFromMatrix3x3KeepsTheBorderButZeroesTheWeight)
{
    Matrix4x4 m(Matrix4x4::IdentityMatrix{});
    // This fills the border with values that differ from the identity: row 3 becomes 7, 8, 9, 1
    // and column 3 becomes 4, 5, 6, 1. After the assignment below only the 3x3 block and the
    // weight may have changed, the weight from 1 to 0.
    m.Set(3, 0, 7).Set(3, 1, 8).Set(3, 2, 9).Set(0, 3, 4).Set(1, 3, 5).Set(2, 3, 6);
    m = Matrix3x3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    ExpectElements(m, {1, 2, 3, 4, 4, 5, 6, 5, 7, 8, 9, 6, 7, 8, 9, 0});

    Matrix4x4 block(Matrix4x4::IdentityMatrix{});
    block = Matrix3x3(2, 0, 0, 0, 3, 0, 0, 0, 4);
    // With the weight zeroed and the rest of column 3 zero, the homogeneous weight of a
    // transformed point is 0, so Transform has nothing to divide by and returns maximum. Rotate
    // uses the 3x3 block alone and still works. Code that assigns a Matrix3x3 must set (3, 3)
    // again before it transforms points.
    EXPECT_EQ(block.Transform(Point3d()).x, Point3d::maximum.x);
    EXPECT_SAME_BITS(block.Rotate(Point3d(1, 1, 1)), Point3d(2, 3, 4));
}

TEST(Matrix4x4, ArithmeticAndProducts)
{
    const Matrix4x4 a(1, 2, 0, 1, 0, 1, 3, 0, 2, 0, 1, 1, 1, 1, 0, 2);
    const Matrix4x4 b(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 3, 0, 0, 1);
    // Element (0, 0) is row 0 of a times column 0 of b: 1·0 + 2·1 + 0·0 + 1·3 = 5. In the order b
    // * a it would be 0, so the expected values also fix the order of the operands.
    ExpectElements(a * b, {5, 1, 0, 1, 1, 0, 6, 0, 3, 2, 2, 1, 7, 1, 0, 2});
    ExpectElements(a + b, {1, 3, 0, 1, 1, 1, 3, 0, 2, 0, 3, 1, 4, 1, 0, 3});
    ExpectElements(a - b, {1, 1, 0, 1, -1, 1, 3, 0, 2, 0, -1, 1, -2, 1, 0, 1});
    ExpectElements(0.5 * a, {0.5, 1, 0, 0.5, 0, 0.5, 1.5, 0, 1, 0, 0.5, 0.5, 0.5, 0.5, 0, 1});
    ExpectElements(a * 0.5, {0.5, 1, 0, 0.5, 0, 0.5, 1.5, 0, 1, 0, 0.5, 0.5, 0.5, 0.5, 0, 1});
    ExpectElements(a / 2.0, {0.5, 1, 0, 0.5, 0, 0.5, 1.5, 0, 1, 0, 0.5, 0.5, 0.5, 0.5, 0, 1});
    // A zero divisor leaves the elements as they are instead of filling them with infinities and
    // NaNs; the compound form below keeps the same rule.
    ExpectElements(a / 0.0, {1, 2, 0, 1, 0, 1, 3, 0, 2, 0, 1, 1, 1, 1, 0, 2});
    Matrix4x4 m(a);
    m /= 0.0;
    ExpectElements(m, {1, 2, 0, 1, 0, 1, 3, 0, 2, 0, 1, 1, 1, 1, 0, 2});
    ((m += b) -= b) *= 3.0;
    // The compound operators return the matrix itself, so the whole chain acts on m. Adding and
    // subtracting b is exact for these small integers, which leaves exactly 3·a.
    ExpectElements(m, {3, 6, 0, 3, 0, 3, 9, 0, 6, 0, 3, 3, 3, 3, 0, 6});

    // The fixed seed yields the same sequence in each run, so a failure can be reproduced.
    std::mt19937 rng(5);
    TestSupport::ExpectCompoundProducts<Matrix4x4>(rng, 50);
}

TEST(Matrix4x4, TransformIsProjectiveAndRotateLinear)
{
    // The homogeneous row of (1, 2, 3, 1)·M is (1.5, -0.5, 9.5, 5.5).
    const Point3d p(1, 2, 3);
    // The expected values are written as quotients because the comparison is exact: multiplying by
    // a rounded 1 / 5.5 could differ in the last bit.
    EXPECT_SAME_BITS(projective.Transform(p), Point3d(1.5 / 5.5, -0.5 / 5.5, 9.5 / 5.5));
    EXPECT_SAME_BITS(p * projective, Point3d(1.5 / 5.5, -0.5 / 5.5, 9.5 / 5.5));
    // Rotate takes the 3x3 block alone, without translation or division. For x that is 1·2 + 2·4 +
    // 3·(-3) = 1.
    EXPECT_SAME_BITS(projective.Rotate(p), Point3d(1, -2, 12));
    // The const p selects the overload that returns a new point, while the non-const q is changed
    // in place. Both must give the same bits.
    Point3d q(p);
    projective.Transform(q);
    EXPECT_SAME_BITS(q, Point3d(1.5 / 5.5, -0.5 / 5.5, 9.5 / 5.5));
    Point3d r(p);
    projective.Rotate(r);
    EXPECT_SAME_BITS(r, Point3d(1, -2, 12));

    const Matrix4x4 identity(Matrix4x4::IdentityMatrix{});
    EXPECT_SAME_BITS(identity.Transform(p), Point3d(1, 2, 3));
    EXPECT_SAME_BITS(identity.Rotate(p), Point3d(1, 2, 3));
}

TEST(Matrix4x4, VanishingWeightGivesMaximum)
{
    const Point3d p(1, 2, 3);
    const Point3d& maximum = Point3d::maximum;
    // The null matrix gives every point the weight 0.
    EXPECT_SAME_BITS(Matrix4x4().Transform(p), maximum);
    Matrix4x4 m(Matrix4x4::IdentityMatrix{});
    // A negative weight is not a vanishing one: the point is divided by -1 and changes sign.
    m(3, 3) = -1.0;
    EXPECT_SAME_BITS(m.Transform(p), Point3d(-1, -2, -3));
    m(3, 3) = 1e-17;
    EXPECT_SAME_BITS(m.Transform(p), maximum);
    // The threshold is the double epsilon itself, inclusive.
    m(3, 3) = -2.220446049250313e-16;
    EXPECT_SAME_BITS(m.Transform(p), maximum);
    // This is twice the threshold, so the division takes place again.
    m(3, 3) = 4.440892098500626e-16;
    EXPECT_SAME_BITS(m.Transform(Point3d(1, 0, 0)), Point3d(1 / 4.440892098500626e-16, 0, 0));
    // One step above the threshold, of either sign, the point is divided.
    for (const double w : {std::nextafter(2.220446049250313e-16, 1.0), -std::nextafter(2.220446049250313e-16, 1.0)}) {
        m(3, 3) = w;
        // The zeros are written as 0 / w because a negative w turns them into -0.0, just as a real
        // division does.
        EXPECT_SAME_BITS(m.Transform(Point3d(1, 0, 0)), Point3d(1 / w, 0 / w, 0 / w));
        EXPECT_SAME_BITS(Point3d(1, 0, 0) * m, Point3d(1 / w, 0 / w, 0 / w));
    }
}

// Division by a scalar: every non-zero divisor divides, negative and tiny ones included; only 0.0
// and -0.0 leave the values.
TEST(Matrix4x4, DivisionByAnyNonZeroScalar)
{
    // For the non-zero divisors the quotients stay finite and normal: the largest element 4 over
    // 1e-300 is 4e300, and the smallest magnitude 0.5 over 1e300 is 5e-301.
    for (const double d : {-2.0, -0.5, -1e-300, 1e-300, 3.0, -1e300, 0.0, -0.0})
        TestSupport::ExpectDivisionByScalar(projective, d);
}

TEST(Matrix4x4, TransposeAndDeterminant)
{
    Matrix4x4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // Element (i, j) moves to (j, i): the 5 at (1, 0) ends up at (0, 1), second in the list.
    ExpectElements(m.Transpose(), {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16});

    // Triangular and permuted examples with exact determinants.
    EXPECT_EQ(Matrix4x4(2, 0, 0, 0, 5, 3, 0, 0, 7, 1, -1, 0, 9, 8, 6, 4).Determinant(), -24);
    // Exchanging two rows of the identity flips the sign of its determinant. The triangular matrix
    // above gives the product of its diagonal, 2·3·(-1)·4 = -24.
    EXPECT_EQ(Matrix4x4(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1).Determinant(), -1);
    EXPECT_SAME_BITS(projective.Det(), projective.Determinant());
    EXPECT_SAME_BITS(Geometry::Determinant(projective), projective.Determinant());

    // det(A·B) = det(A)·det(B), up to rounding: the 24 expansion terms of A·B reach about 400^4,
    // so each rounds by about 1e-5; the transpose's terms are about 1e4.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 100; ++trial) {
        const Matrix4x4 a = RandomMatrix<Matrix4x4>(rng);
        const Matrix4x4 b = RandomMatrix<Matrix4x4>(rng);
        const double expected = a.Determinant() * b.Determinant();
        // The absolute part of the tolerance covers products near zero, where a relative bound
        // alone would be too tight; the relative part grows with large determinants.
        EXPECT_NEAR((a * b).Determinant(), expected, 1e-3 + 1e-12 * std::fabs(expected));
        Matrix4x4 t(a);
        EXPECT_NEAR(t.Transpose().Determinant(), a.Determinant(), 1e-8);
    }
}

// The Laplace expansion in its fixed order, pinned to the last bit on general matrices whose
// expansion terms do not cancel exactly (the projective example, one with a zero column 3 but
// a translation, and one of mixed signs).
TEST(Matrix4x4, DeterminantIsPinnedBitForBit)
{
    // The expected values are hexadecimal literals, which give the bits without any decimal
    // rounding: -0x1.32p+5 is exactly -38.25. Summing the terms in another order may change the
    // last bit and fail here, even if the result is mathematically equal.
    const struct {
        Matrix4x4 m;
        double expected;
    } cases[] = {
        {projective, -0x1.32p+5},
        {Matrix4x4(0.1, 7, -2, 0, 3.5, -0.25, 1, 0, 2, 2, 9, 0, -4, 6, 1.5, 1), -0x1.bbd999999999ap+7},
        {Matrix4x4(1.1, 2.3, -0.7, 4.9, -3.3, 0.6, 2.8, -1.2, 5.5, -4.4, 0.3, 2.2, 0.9, 1.7, -2.6, 3.8),
         0x1.b7e05bc01a36ep+6},
    };
    for (const auto& c : cases)
        EXPECT_SAME_BITS(c.m.Determinant(), c.expected) << c.m;
}

TEST(Matrix4x4, TextForms)
{
    // Without a field width a blank follows each element, the last one included, so the text ends
    // in a blank.
    std::ostringstream blank;
    blank << Matrix4x4(Matrix4x4::IdentityMatrix{});
    EXPECT_EQ(blank.str(), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ");

    std::ostringstream wide;
    // The width holds for all 16 elements, not only the first, although standard stream output
    // resets it after each item. No blanks are added, so a width too small for the values would
    // run them together.
    wide.width(3);
    wide << Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(wide.str(), "  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16");

    std::ostringstream printed;
    // Print writes one row per line in columns of ten characters with six decimals. The
    // translation appears in the last row.
    Matrix4x4(Matrix4x4::IdentityMatrix{}).SetTranslation(-1.5, 0, 0).Print(printed);
    EXPECT_EQ(printed.str(), "  1.000000  0.000000  0.000000  0.000000\n"
                             "  0.000000  1.000000  0.000000  0.000000\n"
                             "  0.000000  0.000000  1.000000  0.000000\n"
                             " -1.500000  0.000000  0.000000  1.000000\n");
    // The fixed flag stays set on the stream after Print, so numbers written to it later also come
    // out in fixed notation.
    EXPECT_TRUE(printed.flags() & std::ios_base::fixed);

    Matrix4x4 m;
    std::istringstream full("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
    full >> m;
    ExpectElements(m, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // One input ends after 15 numbers, the other has a letter where the sixteenth should be.
    const char* const shortInputs[] = {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 z"};
    for (const char* text : shortInputs) {
        Matrix4x4 kept(projective);
        std::istringstream in(text);
        in >> kept;
        EXPECT_TRUE(in.fail());
        // Fifteen numbers were read without error, yet none of them may reach the matrix: a failed
        // read leaves the old elements in place.
        ExpectElements(kept, {2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3, 1, 2, -1, 0.5, 1.5, -2.5, 3});
    }
}
