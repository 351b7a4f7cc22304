// Tests of Matrix3x3: construction, element access, arithmetic, application to points, text forms.
#include <Common/Geometry/Matrix3x3.h>
#include <Common/Geometry/Matrix4x4.h>

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "TestSupport.h"

using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point3d;
using TestSupport::ExpectElements;
using TestSupport::RandomMatrix;

namespace {

// The example whose row-vector product differs from the column-vector one.
const Matrix3x3 example(2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3);

} // namespace

TEST(Matrix3x3, ConstructorsFillAsNamed)
{
    ExpectElements(Matrix3x3(), {0, 0, 0, 0, 0, 0, 0, 0, 0});
    ExpectElements(Matrix3x3(Matrix3x3::NullMatrix{}), {0, 0, 0, 0, 0, 0, 0, 0, 0});
    ExpectElements(Matrix3x3(Matrix3x3::IdentityMatrix{}), {1, 0, 0, 0, 1, 0, 0, 0, 1});
    const double values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ExpectElements(Matrix3x3(values), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ExpectElements(Matrix3x3(1, 2, 3, 4, 5, 6, 7, 8, 9), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    Matrix3x3 copy(example);
    ExpectElements(copy, {2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3});
    Matrix3x3 m(Matrix3x3::IdentityMatrix{});
    m.SetNull();
    ExpectElements(m, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    m.SetIdentity();
    ExpectElements(m, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

TEST(Matrix3x3, ElementAccessClampsOrIgnoresBadIndices)
{
    Matrix3x3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(&m(5, -1), &m(2, 0));
    EXPECT_EQ(&m(-3, 7), &m(0, 2));
    EXPECT_EQ(m(1, 2), 6);
    const Matrix3x3& c = m;
    EXPECT_EQ(c(9, 9), 9);
    EXPECT_EQ(static_cast<const double*>(c) + 7, &c(2, 1));

    const int bad[][2] = {{3, 0}, {-1, 0}, {0, 3}, {0, -1}, {-1, -1}, {3, 3}};
    for (const auto& b : bad) {
        m.Set(b[0], b[1], 99.0);
        ExpectElements(m, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    }
    m.Set(2, 1, -8.0)(0, 0) = -1.0;
    ExpectElements(m, {-1, 2, 3, 4, 5, 6, 7, -8, 9});

    double out[9];
    example.Get(out);
    ExpectElements(Matrix3x3().Set(out), {2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3});
}

TEST(Matrix3x3, AssignmentFromMatrix4x4TakesTheUpperLeftBlock)
{
    double values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = i;
    Matrix3x3 m;
    m = Matrix4x4(values);
    ExpectElements(m, {0, 1, 2, 4, 5, 6, 8, 9, 10});
}

TEST(Matrix3x3, ArithmeticIsElementWiseAndProductsRowTimesColumn)
{
    const Matrix3x3 a(1, 2, 3, 4, 5, 6, 7, 8, 10);
    const Matrix3x3 b(0, 1, -1, 2, 0, 3, -2, 1, 1);
    ExpectElements(a + b, {1, 3, 2, 6, 5, 9, 5, 9, 11});
    ExpectElements(a - b, {1, 1, 4, 2, 5, 3, 9, 7, 9});
    ExpectElements(a * 2.0, {2, 4, 6, 8, 10, 12, 14, 16, 20});
    ExpectElements(2.0 * a, {2, 4, 6, 8, 10, 12, 14, 16, 20});
    ExpectElements(a / 2.0, {0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 5});
    ExpectElements(a * b, {-2, 4, 8, -2, 10, 17, -4, 17, 27});

    Matrix3x3 m(a);
    (m += b) -= b;
    ExpectElements(m, {1, 2, 3, 4, 5, 6, 7, 8, 10});
    (m *= 4.0) /= 2.0;
    ExpectElements(m, {2, 4, 6, 8, 10, 12, 14, 16, 20});
}

TEST(Matrix3x3, DivisionByZeroLeavesTheValues)
{
    Matrix3x3 m(example);
    m /= 0.0;
    ExpectElements(m, {2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3});
    ExpectElements(example / 0.0, {2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3});
    // Every non-zero divisor divides, negative and tiny ones included; -0.0 is zero too.
    for (const double d : {-2.0, -0.5, -1e-300, 1e-300, 3.0, -1e300, -0.0})
        TestSupport::ExpectDivisionByScalar(example, d);
}

TEST(Matrix3x3, CompoundProductUsesTheOldValuesOfBothOperands)
{
    std::mt19937 rng(31);
    TestSupport::ExpectCompoundProducts<Matrix3x3>(rng, 50);
}

TEST(Matrix3x3, PointsAreRowVectorsOnTheLeft)
{
    // (1, 2, 3)·M, not M·(1, 2, 3)ᵀ = (9, 2.5, -2.5).
    const Point3d p(1, 2, 3);
    const Point3d expected(7.5, 14.5, -10);
    const Point3d results[] = {example.Transform(p), example.Rotate(p), p * example};
    for (const Point3d& r : results)
        EXPECT_SAME_BITS(r, expected);
    Point3d q(p);
    example.Transform(q);
    EXPECT_SAME_BITS(q, expected);
    Point3d r(p);
    example.Rotate(r);
    EXPECT_SAME_BITS(r, expected);
    // A product applied to a point acts as its left factor first.
    const Matrix3x3 b(0, 1, 0, -1, 0, 0, 0, 0, 2);
    const Point3d viaProduct = (example * b).Transform(p);
    const Point3d stepwise = b.Transform(example.Transform(p));
    EXPECT_SAME_BITS(viaProduct, stepwise);
}

TEST(Matrix3x3, TransposeSwapsAcrossTheDiagonal)
{
    Matrix3x3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    ExpectElements(m.Transpose(), {1, 4, 7, 2, 5, 8, 3, 6, 9});
}

TEST(Matrix3x3, DeterminantExpandsAlongTheFirstRow)
{
    EXPECT_EQ(example.Determinant(), -26.75);
    std::mt19937 rng(7);
    for (int trial = 0; trial < 100; ++trial) {
        const Matrix3x3 m = RandomMatrix<Matrix3x3>(rng);
        const double expected = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                                m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                                m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
        EXPECT_SAME_BITS(m.Determinant(), expected);
        EXPECT_SAME_BITS(m.Det(), expected);
        EXPECT_SAME_BITS(Geometry::Determinant(m), expected);
    }
}

TEST(Matrix3x3, InsertionWritesNineFields)
{
    const Matrix3x3 identity(Matrix3x3::IdentityMatrix{});
    std::ostringstream blank;
    blank << identity;
    EXPECT_EQ(blank.str(), "1 0 0 0 1 0 0 0 1 ");

    std::ostringstream wide;
    wide.width(12);
    wide << Matrix3x3(1, 2, 3, 4, 5, 6, 7, 8, -9);
    EXPECT_EQ(wide.str(), std::string(11, ' ') + "1" + std::string(11, ' ') + "2" + std::string(11, ' ') + "3" +
                              std::string(11, ' ') + "4" + std::string(11, ' ') + "5" + std::string(11, ' ') + "6" +
                              std::string(11, ' ') + "7" + std::string(11, ' ') + "8" + std::string(10, ' ') + "-9");
    EXPECT_FALSE(wide.flags() & std::ios_base::fixed);
}

TEST(Matrix3x3, PrintWritesFixedRowsAndLeavesTheFlag)
{
    std::ostringstream out;
    Matrix3x3(1, 0, 0, 0, -2.5, 0, 0, 0, 1).Print(out);
    EXPECT_EQ(out.str(), "  1.000000  0.000000  0.000000\n"
                         "  0.000000 -2.500000  0.000000\n"
                         "  0.000000  0.000000  1.000000\n");
    EXPECT_TRUE(out.flags() & std::ios_base::fixed);
}

TEST(Matrix3x3, ExtractionStoresOnlyAFullMatrix)
{
    Matrix3x3 m;
    std::istringstream nine("1 2 3\n4 5 6\n7 8 9");
    nine >> m;
    EXPECT_TRUE(nine.eof());
    EXPECT_FALSE(nine.fail());
    ExpectElements(m, {1, 2, 3, 4, 5, 6, 7, 8, 9});

    const char* const shortInputs[] = {"1 2 3 4 5 6 7 8", "1 2 3 4 x 6 7 8 9", ""};
    for (const char* text : shortInputs) {
        Matrix3x3 kept(example);
        std::istringstream in(text);
        in >> kept;
        EXPECT_TRUE(in.fail()) << text;
        ExpectElements(kept, {2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3});
    }

    // Extraction stops after nine numbers; the rest stays in the stream.
    std::istringstream more("9 8 7 6 5 4 3 2 1 42");
    more >> m;
    double rest = 0;
    more >> rest;
    ExpectElements(m, {9, 8, 7, 6, 5, 4, 3, 2, 1});
    EXPECT_EQ(rest, 42);
}
