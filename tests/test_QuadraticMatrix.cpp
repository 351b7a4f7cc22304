// Tests of QuadraticMatrix: storage layout, copying and assignment, transpose, symmetry, text form.
#include <Common/Geometry/Matrix3x3.h>
#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/QuadraticMatrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <new>
#include <sstream>

#include "AllocationFailure.h"
#include "TestSupport.h"

using Geometry::QuadraticMatrix;

namespace {

// NaN compares unequal even to itself, which the symmetry cases below rely on.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// An n x n matrix with element (i, j) = 10 i + j, so every element is distinct and identifiable.
QuadraticMatrix Numbered(int n)
{
    // The digits read as row and column while n is at most 10: (2, 1) holds 21. From n = 11 on,
    // values repeat, since (0, 10) and (1, 0) would both hold 10.
    QuadraticMatrix m(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            m(i, j) = 10.0 * i + j;
    return m;
}

// Streams into a fresh stream with default formatting, so equal texts mean equal order and
// elements that agree to six significant digits.
std::string Text(const QuadraticMatrix& m)
{
    std::ostringstream out;
    out << m;
    return out.str();
}

} // namespace

TEST(QuadraticMatrix, NonPositiveOrdersGiveTheEmptyMatrix)
{
    // The smallest int is included because it has no positive counterpart: negating it would
    // overflow.
    for (const int n : {0, -3, std::numeric_limits<int>::min()}) {
        QuadraticMatrix m(n);
        const QuadraticMatrix& c = m;
        EXPECT_EQ(m.Dimension(), 0) << n;
        EXPECT_EQ(static_cast<double**>(m), nullptr) << n;
        EXPECT_EQ(static_cast<const double* const*>(c), nullptr) << n;
        EXPECT_FALSE(m.IsSymmetric()) << n;
        m.Transpose();
        EXPECT_EQ(m.Dimension(), 0) << n;
        EXPECT_EQ(Text(m), "Dimension = 0\n") << n;
    }
    EXPECT_EQ(QuadraticMatrix().Dimension(), 0);
    EXPECT_EQ(static_cast<double**>(QuadraticMatrix()), nullptr);
}

TEST(QuadraticMatrix, RowTableAddressesOneZeroedRowMajorBlock)
{
    QuadraticMatrix m(4);
    double** rows = m;
    ASSERT_NE(rows, nullptr);
    for (int i = 0; i < 4; ++i) {
        // Each row starts exactly four doubles after the one before, so the elements can also be
        // walked as one array from rows[0].
        EXPECT_EQ(rows[i], rows[0] + 4 * i);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(m(i, j), 0.0);
            EXPECT_EQ(&m(i, j), &rows[i][j]);
        }
    }
    EXPECT_TRUE(m.IsSymmetric());
    rows[2][3] = 7.0;
    EXPECT_EQ(static_cast<const QuadraticMatrix&>(m)(2, 3), 7.0);
}

TEST(QuadraticMatrix, BuiltFromFixedMatricesRowByRow)
{
    // The 3 x 3 matrix takes only the first nine values, so (2, 1) is 7.5 there but 9.5 in the 4 x
    // 4 one. The added half keeps every value non-zero, so an element left at its initial zero
    // would show.
    double values[16];
    for (int k = 0; k < 16; ++k)
        values[k] = k + 0.5;
    const QuadraticMatrix from3{Geometry::Matrix3x3(static_cast<const double*>(values))};
    const QuadraticMatrix from4{Geometry::Matrix4x4(static_cast<const double*>(values))};
    ASSERT_EQ(from3.Dimension(), 3);
    ASSERT_EQ(from4.Dimension(), 4);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(from3(i, j), values[3 * i + j]);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(from4(i, j), values[4 * i + j]);
}

TEST(QuadraticMatrix, CopyIsDeep)
{
    const QuadraticMatrix source = Numbered(3);
    QuadraticMatrix copy(source);
    ASSERT_EQ(copy.Dimension(), 3);
    EXPECT_NE(static_cast<double**>(copy), static_cast<const double* const*>(source));
    EXPECT_SAME_BITS(copy, source);
    copy(1, 2) = -1.0;
    EXPECT_EQ(source(1, 2), 12.0);

    const QuadraticMatrix empty;
    const QuadraticMatrix emptyCopy(empty);
    EXPECT_EQ(emptyCopy.Dimension(), 0);
    EXPECT_EQ(static_cast<const double* const*>(emptyCopy), nullptr);
}

TEST(QuadraticMatrix, AssignmentOfTheSameOrderKeepsTheStorage)
{
    QuadraticMatrix target(3);
    // Taken before the assignment: a row table obtained earlier must stay usable and show the new
    // values, as the read of rows[2][1] through it checks.
    double** const rows = target;
    QuadraticMatrix& result = (target = Numbered(3));
    EXPECT_EQ(&result, &target);
    EXPECT_EQ(static_cast<double**>(target), rows);
    EXPECT_EQ(rows[2][1], 21.0);

    target = target;
    EXPECT_EQ(static_cast<double**>(target), rows);
    EXPECT_EQ(Text(target), Text(Numbered(3)));
}

TEST(QuadraticMatrix, AssignmentOfAnotherOrderReplacesTheStorage)
{
    // Going from 5 to 3 exposes a stale row stride: row 2 must start 6 doubles in, not 10.
    QuadraticMatrix target = Numbered(5);
    target = Numbered(3);
    EXPECT_EQ(target.Dimension(), 3);
    EXPECT_EQ(Text(target), Text(Numbered(3)));
    double** const rows = target;
    EXPECT_EQ(rows[2], rows[0] + 6);

    // Passing through the empty matrix checks that storage can be dropped to null and then
    // allocated again.
    target = QuadraticMatrix();
    EXPECT_EQ(target.Dimension(), 0);
    EXPECT_EQ(static_cast<double**>(target), nullptr);
    target = Numbered(2);
    EXPECT_EQ(Text(target), Text(Numbered(2)));
}

// The copy needs two blocks (values, then the row table); failing either must leave the target whole
// and leak nothing (the sanitizer build checks the leak).
TEST(QuadraticMatrix, FailedAssignmentLeavesTheTargetUnchanged)
{
    // The orders must differ, 3 into 5, because an assignment of equal order reuses the storage
    // and would have no allocation to fail.
    const QuadraticMatrix source = Numbered(3);
    for (const long succeeding : {0L, 1L}) {
        QuadraticMatrix target = Numbered(5);
        // This value sets the target apart from a fresh Numbered(5), so only the untouched
        // original matches the text taken before.
        target(4, 4) = -2.5;
        double** const rows = target;
        const std::string before = Text(target);
        AllocationFailure::FailAfter(succeeding);
        EXPECT_THROW(target = source, std::bad_alloc) << succeeding;
        EXPECT_EQ(target.Dimension(), 5);
        EXPECT_EQ(static_cast<double**>(target), rows);
        EXPECT_EQ(Text(target), before);
    }
}

// Squared in 32 bits, 2^31 - 1 wraps to 1, so a wrapped count would ask for a single element and
// succeed instead of throwing.
TEST(QuadraticMatrix, AnImpossibleOrderThrowsInsteadOfOverflowing)
{
    // 2^31 - 1 squared doubles exceed any address space; the count must not wrap around in int.
    EXPECT_THROW(QuadraticMatrix(std::numeric_limits<int>::max()), std::bad_alloc);
}

TEST(QuadraticMatrix, TransposeExchangesMirroredElements)
{
    // Element (1, 3) starts as 13 and must become 31. Each mirrored pair has to be swapped once; a
    // loop over the full square would swap it twice and change nothing.
    QuadraticMatrix m = Numbered(4);
    m.Transpose();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(m(i, j), 10.0 * j + i);
    m.Transpose();
    EXPECT_EQ(Text(m), Text(Numbered(4)));

    QuadraticMatrix one(1);
    one(0, 0) = 3.0;
    one.Transpose();
    EXPECT_EQ(one(0, 0), 3.0);
}

TEST(QuadraticMatrix, SymmetryIsExactAndIgnoresTheDiagonal)
{
    // Each case overwrites the cell (row, column) of a matrix with zeros on the diagonal and ones
    // elsewhere.
    struct Case {
        const char* name;
        int n;
        int row, column;
        double value;
        bool symmetric;
    };
    const Case cases[] = {
        {"1x1 NaN", 1, 0, 0, notANumber, true},
        {"diagonal NaN", 3, 1, 1, notANumber, true},
        {"zero off-diagonal", 3, 0, 0, 5.0, true},
        {"last-bit difference", 3, 0, 1, std::nextafter(1.0, 2.0), false},
        {"last-bit difference, lower", 3, 2, 1, std::nextafter(1.0, 2.0), false},
        {"NaN off the diagonal", 3, 2, 0, notANumber, false},
    };
    for (const Case& c : cases) {
        QuadraticMatrix m(c.n);
        for (int i = 0; i < c.n; ++i)
            for (int j = 0; j < c.n; ++j)
                m(i, j) = i == j ? 0.0 : 1.0;
        m(c.row, c.column) = c.value;
        // The NaN goes into both mirrored cells, so the matrix counts as asymmetric only because
        // NaN differs from itself.
        if (c.row != c.column && std::isnan(c.value))
            m(c.column, c.row) = notANumber;
        EXPECT_EQ(m.IsSymmetric(), c.symmetric) << c.name;
    }
}

TEST(QuadraticMatrix, TextForm)
{
    QuadraticMatrix m(2);
    m(0, 0) = 1.0;
    m(0, 1) = 2.0;
    m(1, 0) = 3.0;
    m(1, 1) = 4.0;
    EXPECT_EQ(Text(m), "Dimension = 2\nRow #1\n1 2\nRow #2\n3 4\n");

    // The caller's stream settings apply; Print sets none of its own.
    std::ostringstream out;
    out << std::fixed << std::setprecision(2);
    // -0.125 is exact in binary and lies halfway between two decimals, so the expected -0.12 comes
    // from rounding the tie to even.
    m(1, 1) = -0.125;
    m.Print(out);
    EXPECT_EQ(out.str(), "Dimension = 2\nRow #1\n1.00 2.00\nRow #2\n3.00 -0.12\n");

    QuadraticMatrix one(1);
    one(0, 0) = 0.5;
    EXPECT_EQ(Text(one), "Dimension = 1\nRow #1\n0.5\n");
}
