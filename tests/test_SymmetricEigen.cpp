// Tests of QuadraticMatrix::GetEigenvectorsAndEigenvalues: known decompositions, the properties of
// every successful result over random matrices, the residual test, bad input and allocation failure.
#include <Common/Geometry/QuadraticMatrix.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AllocationFailure.h"
#include "TestSupport.h"

using Geometry::QuadraticMatrix;

namespace {

using Access = Geometry::QuadraticMatrixTestAccess;

const double residualTolerance = 1e-14; // the tolerance GetEigenvectorsAndEigenvalues applies

QuadraticMatrix FromRows(const std::vector<std::vector<double>>& rows)
{
    const int n = static_cast<int>(rows.size());
    QuadraticMatrix m(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            m(i, j) = rows[i][j];
    return m;
}

QuadraticMatrix Diagonal(const std::vector<double>& diagonal)
{
    const int n = static_cast<int>(diagonal.size());
    QuadraticMatrix m(n);
    for (int i = 0; i < n; ++i)
        m(i, i) = diagonal[i];
    return m;
}

// The symmetric example with eigenvalues of about 5.59, 2.54, 1.99 and -0.118.
QuadraticMatrix Example4x4()
{
    return FromRows({{4, 1, 2, 0.3}, {1, 3, 0.5, 0.1}, {2, 0.5, 1, 0.7}, {0.3, 0.1, 0.7, 2}});
}

std::string Text(const QuadraticMatrix& m)
{
    std::ostringstream out;
    out << m;
    return out.str();
}

// Largest deviation of V^T V from the identity and of A V - V diag(values) from 0, the latter
// relative to max |lambda|.
struct Quality {
    double orthonormality;
    double residual;
};

Quality Measure(const QuadraticMatrix& a, const QuadraticMatrix& v, const std::vector<double>& values)
{
    const int n = a.Dimension();
    double largest = 0.0;
    for (const double lambda : values)
        largest = std::max(largest, std::fabs(lambda));
    Quality q{0.0, 0.0};
    for (int p = 0; p < n; ++p) {
        for (int k = 0; k < n; ++k) {
            double dot = 0.0;
            for (int i = 0; i < n; ++i)
                dot += v(i, p) * v(i, k);
            q.orthonormality = std::max(q.orthonormality, std::fabs(dot - (p == k ? 1.0 : 0.0)));
        }
        for (int r = 0; r < n; ++r) {
            double f = 0.0;
            for (int j = 0; j < n; ++j)
                f += a(r, j) * v(j, p);
            const double residual = std::fabs(f - values[p] * v(r, p));
            q.residual = std::max(q.residual, largest > 0.0 ? residual / largest : residual);
        }
    }
    return q;
}

} // namespace

// Diagonal input leaves the QL iteration nothing to do, so the result is exact and shows the sort:
// descending, stable for ties, with the columns permuted in step (including a 3-cycle and a 4-cycle).
TEST(SymmetricEigen, DiagonalMatricesGiveSortedUnitColumns)
{
    struct Case {
        std::vector<double> diagonal;
        std::vector<int> order; // column p of the result is unit vector order[p]
    };
    const Case cases[] = {
        {{0.0}, {0}},
        {{3.5}, {0}},
        {{-2.0}, {0}},
        {{0.0, 0.0, 0.0, 0.0}, {0, 1, 2, 3}},
        {{1.0, 2.0, 3.0}, {2, 1, 0}},
        {{1.0, 3.0, 2.0}, {1, 2, 0}},
        {{1.0, 1.0, 2.0}, {2, 0, 1}},
        {{2.0, 4.0, 1.0, 3.0}, {1, 3, 0, 2}},
        {{-1.0, 0.0, -1.0, 5.0, 0.0}, {3, 1, 4, 0, 2}},
    };
    for (const Case& c : cases) {
        const QuadraticMatrix a = Diagonal(c.diagonal);
        const int n = a.Dimension();
        QuadraticMatrix v;
        std::vector<double> values(n);
        ASSERT_TRUE(a.GetEigenvectorsAndEigenvalues(v, values.data())) << Text(a);
        ASSERT_EQ(v.Dimension(), n);
        for (int p = 0; p < n; ++p) {
            EXPECT_EQ(values[p], c.diagonal[c.order[p]]) << Text(a) << p;
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(v(i, p), i == c.order[p] ? 1.0 : 0.0) << Text(a) << i << ',' << p;
        }
    }
}

TEST(SymmetricEigen, FourByFourExample)
{
    const QuadraticMatrix a = Example4x4();
    QuadraticMatrix v;
    double values[4];
    ASSERT_TRUE(a.GetEigenvectorsAndEigenvalues(v, values));
    // The expected values are quoted to three significant digits.
    EXPECT_NEAR(values[0], 5.59, 0.005);
    EXPECT_NEAR(values[1], 2.54, 0.005);
    EXPECT_NEAR(values[2], 1.99, 0.005);
    EXPECT_NEAR(values[3], -0.118, 0.0005);
    // The trace 4 + 3 + 1 + 2 is invariant; each eigenvalue is accurate to a few ulps of |A| (about 6).
    EXPECT_NEAR(values[0] + values[1] + values[2] + values[3], 10.0, 1e-13);
}

// A zero eigenvalue computes as a rounding-sized number; the residual of its eigenvector is as small
// as rounding makes it, and the decomposition is correct.
TEST(SymmetricEigen, SingularAllOnesMatrixIsAccepted)
{
    const QuadraticMatrix a = FromRows({{1, 1}, {1, 1}});
    QuadraticMatrix v;
    double values[2];
    ASSERT_TRUE(a.GetEigenvectorsAndEigenvalues(v, values));
    // The reduction and QL steps in double arithmetic land one rounding away from 2 and 0.
    EXPECT_EQ(values[0], std::nextafter(2.0, 0.0));
    EXPECT_EQ(values[1], 2.220446049250313e-16);
    const double h = std::sqrt(0.5);
    EXPECT_NEAR(std::fabs(v(0, 0)), h, 1e-15);
    EXPECT_NEAR(v(1, 0), v(0, 0), 1e-15);
    EXPECT_NEAR(std::fabs(v(0, 1)), h, 1e-15);
    EXPECT_NEAR(v(1, 1), -v(0, 1), 1e-15);
}

// Random symmetric matrices of order 1 to 12, full rank and rank-deficient (B B^T with B of half
// the columns, so about half the eigenvalues are 0), each in three units: every call succeeds and
// every result is an orthonormal, descending, accurate decomposition.
TEST(SymmetricEigen, RandomMatricesDecomposeAccurately)
{
    std::mt19937 generator(20240517);
    std::uniform_real_distribution<double> entry(-1.0, 1.0);
    for (int n = 1; n <= 12; ++n) {
        for (int trial = 0; trial < 10; ++trial) {
            const bool deficient = trial % 2 == 1;
            QuadraticMatrix a(n);
            if (deficient) {
                const int rank = n / 2;
                std::vector<double> b(static_cast<std::size_t>(n) * rank);
                for (double& x : b)
                    x = entry(generator);
                // Exactly symmetric: (i, j) and (j, i) add the same products in the same order.
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        for (int k = 0; k < rank; ++k)
                            a(i, j) += b[i * rank + k] * b[j * rank + k];
            } else {
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j <= i; ++j)
                        a(i, j) = a(j, i) = entry(generator);
            }
            for (const double scale : {1.0, 1e-6, 1e6}) {
                QuadraticMatrix scaled(a);
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        scaled(i, j) *= scale;
                QuadraticMatrix v;
                std::vector<double> values(n);
                ASSERT_TRUE(scaled.GetEigenvectorsAndEigenvalues(v, values.data()))
                    << "n " << n << " trial " << trial << " scale " << scale << '\n' << Text(scaled);
                for (int k = 1; k < n; ++k)
                    EXPECT_GE(values[k - 1], values[k]);
                const Quality q = Measure(scaled, v, values);
                // Householder and QL are backward stable: errors of order n * eps, here a few
                // hundred units of rounding at most.
                EXPECT_LT(q.orthonormality, 1e-13) << "n " << n << " trial " << trial << " scale " << scale;
                EXPECT_LT(q.residual, 1e-13) << "n " << n << " trial " << trial << " scale " << scale;
            }
        }
    }
}

// The residual test accepts a correct eigenpair at any scale and still rejects a vector or an
// eigenvalue that is wrong by far more than rounding, in both its column and its row form: its
// bound is in the units of the matrix, so it holds at 1e14 and 1e300 as at 1.
TEST(SymmetricEigen, ResidualTestRejectsWrongCandidates)
{
    for (const double scale : {1.0, 1e-6, 1e14, 1e100, 1e300}) {
        QuadraticMatrix a = Example4x4();
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                a(i, j) *= scale;
        QuadraticMatrix v;
        double values[4];
        ASSERT_TRUE(a.GetEigenvectorsAndEigenvalues(v, values));
        QuadraticMatrix rows(v);
        rows.Transpose();
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(Access::IsColumnEigenvector(a, k, v, values[k], residualTolerance)) << k;
            EXPECT_TRUE(Access::IsRowEigenvector(a, k, rows, values[k], residualTolerance)) << k;
            // An eigenvalue off by one part in 10^9.
            EXPECT_FALSE(Access::IsColumnEigenvector(a, k, v, values[k] * (1.0 + 1e-9), residualTolerance)) << k;
            // Another eigenvector: orthogonal to the right one, so wrong by a full unit.
            EXPECT_FALSE(Access::IsColumnEigenvector(a, k, v, values[(k + 1) % 4], residualTolerance)) << k;
            // The right vector tilted by 1e-9.
            QuadraticMatrix tilted(v);
            tilted(0, k) += 1e-9;
            EXPECT_FALSE(Access::IsColumnEigenvector(a, k, tilted, values[k], residualTolerance)) << k;
            QuadraticMatrix tiltedRows(rows);
            tiltedRows(k, 0) += 1e-9;
            EXPECT_FALSE(Access::IsRowEigenvector(a, k, tiltedRows, values[k], residualTolerance)) << k;
        }
        EXPECT_FALSE(Access::IsColumnEigenvector(a, -1, v, values[0], residualTolerance));
        EXPECT_FALSE(Access::IsColumnEigenvector(a, 4, v, values[0], residualTolerance));
        EXPECT_FALSE(Access::IsRowEigenvector(a, 4, rows, values[0], residualTolerance));
        EXPECT_FALSE(Access::IsColumnEigenvector(a, 0, QuadraticMatrix(3), 0.0, residualTolerance));
    }
}

// Both orders, a tie and 3-cycles, for the column and the row form of the sort.
TEST(SymmetricEigen, SortsPermuteInStepWithTheValues)
{
    struct Case {
        int order; // 1 ascending; any other value of the enumeration's range descending
        std::vector<double> values;
        std::vector<double> sorted;
        std::vector<int> source; // new line p is old line source[p]
    };
    const Case cases[] = {
        {1, {5.0, 1.0, -3.0, 1.0}, {-3.0, 1.0, 1.0, 5.0}, {2, 1, 3, 0}},
        {2, {5.0, 1.0, -3.0, 1.0}, {5.0, 1.0, 1.0, -3.0}, {0, 1, 3, 2}},
        {3, {1.0, 3.0, 2.0}, {3.0, 2.0, 1.0}, {1, 2, 0}},
        {1, {4.0}, {4.0}, {0}},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.values.size());
        QuadraticMatrix m(n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                m(i, j) = 10.0 * i + j;
        QuadraticMatrix columns(m);
        std::vector<double> columnValues = c.values;
        Access::SortColumns(columns, columnValues.data(), c.order);
        QuadraticMatrix rows(m);
        std::vector<double> rowValues = c.values;
        Access::SortRows(rows, rowValues.data(), c.order);
        EXPECT_SAME_BITS(columnValues, c.sorted);
        EXPECT_SAME_BITS(rowValues, c.sorted);
        for (int p = 0; p < n; ++p)
            for (int i = 0; i < n; ++i) {
                EXPECT_SAME_BITS(columns(i, p), m(i, c.source[p])) << i << ',' << p;
                EXPECT_SAME_BITS(rows(p, i), m(c.source[p], i)) << p << ',' << i;
            }
    }
}

// Refused input writes nothing: the eigenvector matrix keeps its storage and contents and the
// eigenvalue array its sentinels.
TEST(SymmetricEigen, RefusedInputLeavesOutputsUntouched)
{
    QuadraticMatrix asymmetric = Example4x4();
    asymmetric(1, 0) = std::nextafter(asymmetric(0, 1), 2.0);
    const QuadraticMatrix empty;
    struct Case {
        const char* name;
        const QuadraticMatrix& a;
        bool nullValues;
    };
    const Case cases[] = {
        {"last-bit asymmetry", asymmetric, false},
        {"empty matrix", empty, false},
        {"null eigenvalue pointer", Example4x4(), true},
    };
    for (const Case& c : cases) {
        QuadraticMatrix v(2);
        v(0, 1) = 7.0;
        double** const rows = v;
        double values[4] = {-1.0, -1.0, -1.0, -1.0};
        EXPECT_FALSE(c.a.GetEigenvectorsAndEigenvalues(v, c.nullValues ? nullptr : values)) << c.name;
        EXPECT_EQ(v.Dimension(), 2) << c.name;
        EXPECT_EQ(static_cast<double**>(v), rows) << c.name;
        EXPECT_EQ(Text(v), "Dimension = 2\nRow #1\n0 7\nRow #2\n0 0\n") << c.name;
        for (const double value : values)
            EXPECT_EQ(value, -1.0) << c.name;
    }
}

// Non-finite and extreme entries that pass the symmetry test: the call returns false for the
// non-finite ones and decomposes the extreme finite ones.
TEST(SymmetricEigen, NonFiniteEntriesReturn)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double huge = std::numeric_limits<double>::max();
    const std::vector<std::vector<std::vector<double>>> cases = {
        {{nan}},
        {{nan, 1}, {1, 2}},
        {{1, 0, 0}, {0, 2, 0}, {0, 0, nan}},
        {{nan, 0.5, 0.25}, {0.5, nan, 0.125}, {0.25, 0.125, nan}},
        {{inf, 1}, {1, 2}},
        {{inf, 0, 1}, {0, -inf, 1}, {1, 1, 0}},
        {{huge, huge, 0}, {huge, -huge, huge}, {0, huge, huge}},
        {{1e-310, 1e-320}, {1e-320, 0}},
    };
    for (const auto& rows : cases) {
        const QuadraticMatrix a = FromRows(rows);
        QuadraticMatrix v;
        std::vector<double> values(rows.size());
        const bool verdict = a.GetEigenvectorsAndEigenvalues(v, values.data());
        EXPECT_EQ(v.Dimension(), a.Dimension()) << Text(a) << verdict;
        bool finite = true;
        for (const auto& row : rows)
            for (const double x : row)
                finite = finite && std::isfinite(x);
        // Non-finite input has no decomposition, nor has the matrix of the largest doubles, whose
        // eigenvalues (up to about 2.4 times its entries) exceed them; the tiny one decomposes.
        EXPECT_EQ(verdict, finite && a(0, 0) < 1.0) << Text(a);
    }
    // A NaN off the diagonal makes the matrix asymmetric, so the call refuses it outright.
    QuadraticMatrix v;
    double values[2];
    EXPECT_FALSE(FromRows({{1, nan}, {nan, 1}}).GetEigenvectorsAndEigenvalues(v, values));
    EXPECT_EQ(v.Dimension(), 0);
}

// The decomposition is homogeneous: scaling the matrix by a power of two scales the eigenvalues by
// it and leaves the eigenvectors bit for bit, over the whole range of doubles, up to entries near
// the overflow threshold and down to entries that are themselves near the subnormal range.
TEST(SymmetricEigen, PowerOfTwoScalesGiveScaledResultsBitForBit)
{
    std::mt19937 generator(42);
    // Entries with at most 11 significant bits, so that they stay normal at every scale used.
    std::uniform_int_distribution<int> entry(-1024, 1024);
    for (const int n : {2, 3, 5}) {
        for (int trial = 0; trial < 10; ++trial) {
            QuadraticMatrix a(n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j <= i; ++j)
                    a(i, j) = a(j, i) = entry(generator) / 1024.0;
            QuadraticMatrix v;
            std::vector<double> values(n);
            ASSERT_TRUE(a.GetEigenvectorsAndEigenvalues(v, values.data())) << Text(a);
            for (const int exponent : {-1060, -1010, -1000, -600, 600, 1000, 1010, 1021}) {
                QuadraticMatrix scaled(a);
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        scaled(i, j) = std::ldexp(a(i, j), exponent);
                QuadraticMatrix w;
                std::vector<double> scaledValues(n);
                ASSERT_TRUE(scaled.GetEigenvectorsAndEigenvalues(w, scaledValues.data()))
                    << "2^" << exponent << '\n' << Text(a);
                SCOPED_TRACE(testing::Message() << "2^" << exponent << '\n' << Text(a));
                for (int k = 0; k < n; ++k) {
                    // At 2^-1060 an eigenvalue near rounding size of 1 falls into the subnormal range.
                    if (std::fabs(values[k]) > 0x1p-12 || exponent > -1060) {
                        EXPECT_SAME_BITS(scaledValues[k], std::ldexp(values[k], exponent)) << k;
                    }
                }
                EXPECT_SAME_BITS(w, v);
            }
        }
    }
}

// Near the overflow threshold and deep in the small numbers the decomposition succeeds and is
// accurate; where an eigenvalue itself exceeds the largest double the call refuses.
TEST(SymmetricEigen, ExtremeMagnitudesDecompose)
{
    const std::vector<std::vector<std::vector<double>>> cases = {
        {{9e307, 4e307}, {4e307, 9e307}},
        {{1e-303, 4e-304}, {4e-304, 9e-304}},
        {{1e-310, 2e-311, 0}, {2e-311, 3e-310, 1e-311}, {0, 1e-311, 5e-311}},
        // Gershgorin keeps every eigenvalue below 1.7e308.
        {{1e308, -5e307, 2e307}, {-5e307, 1e307, 5e307}, {2e307, 5e307, -8e307}},
        {{4, 1, 2, 0.3}, {1, 3, 0.5, 0.1}, {2, 0.5, 1, 0.7}, {0.3, 0.1, 0.7, 2}},
    };
    for (const auto& rows : cases) {
        const QuadraticMatrix a = FromRows(rows);
        const int n = a.Dimension();
        double largest = 0.0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                largest = std::max(largest, std::fabs(a(i, j)));
        QuadraticMatrix v;
        std::vector<double> values(n);
        ASSERT_TRUE(a.GetEigenvectorsAndEigenvalues(v, values.data())) << Text(a);
        // Measured in units of the largest entry, so that the checks' own squares stay in range.
        QuadraticMatrix unit(a);
        std::vector<double> unitValues(values);
        for (int i = 0; i < n; ++i) {
            unitValues[i] /= largest;
            for (int j = 0; j < n; ++j)
                unit(i, j) /= largest;
        }
        const Quality q = Measure(unit, v, unitValues);
        // Subnormal entries carry fewer digits; everything else is at the usual rounding level.
        const double tolerance = largest < 1e-300 ? 1e-9 : 1e-13;
        EXPECT_LT(q.orthonormality, tolerance) << Text(a);
        EXPECT_LT(q.residual, tolerance) << Text(a);
    }
    // Eigenvalues 2e308 and 0: the first is no double.
    QuadraticMatrix v;
    double values[2];
    EXPECT_FALSE(FromRows({{1e308, 1e308}, {1e308, 1e308}}).GetEigenvectorsAndEigenvalues(v, values));
}

// The call may write the eigenvectors into the matrix it decomposes: the result is the same as
// into another matrix, bit for bit, for the order-3 path and the general one.
TEST(SymmetricEigen, EigenvectorsIntoTheMatrixItself)
{
    for (const QuadraticMatrix& a : {Example4x4(), FromRows({{2, -1, 0.5}, {-1, 3, 0.25}, {0.5, 0.25, 1}})}) {
        const int n = a.Dimension();
        QuadraticMatrix v;
        std::vector<double> expected(n);
        ASSERT_TRUE(a.GetEigenvectorsAndEigenvalues(v, expected.data()));
        QuadraticMatrix self(a);
        std::vector<double> values(n);
        ASSERT_TRUE(self.GetEigenvectorsAndEigenvalues(self, values.data())) << Text(a);
        EXPECT_SAME_BITS(values, expected);
        EXPECT_SAME_BITS(self, v);
    }
}

// Failing each allocation of a call in turn: every call either throws std::bad_alloc or succeeds
// (the stable sort falls back to a slower path without its buffer), and none leaks (sanitizer build).
TEST(SymmetricEigen, AllocationFailureAtAnyPointLeaksNothing)
{
    const QuadraticMatrix a = Example4x4();
    const long before = AllocationFailure::made;
    {
        QuadraticMatrix v;
        double values[4];
        ASSERT_TRUE(a.GetEigenvectorsAndEigenvalues(v, values));
    }
    const long count = AllocationFailure::made - before;
    ASSERT_GT(count, 0);
    for (long k = 0; k < count; ++k) {
        QuadraticMatrix v;
        double values[4];
        AllocationFailure::FailAfter(k);
        try {
            EXPECT_TRUE(a.GetEigenvectorsAndEigenvalues(v, values)) << k;
        } catch (const std::bad_alloc&) {
        }
        AllocationFailure::FailAfter(-1);
    }
}

// Order 3 runs on local arrays with the order fixed at compile time; the row-table path that
// serves every other order must give the same bits on the same matrices.
TEST(SymmetricEigen, OrderThreePathMatchesTheRowTablePathBitForBit)
{
    std::mt19937 rng(17);
    std::normal_distribution<double> g;
    std::vector<QuadraticMatrix> cases = {
        FromRows({{2, 0, 0}, {0, 2, 0}, {0, 0, 1}}), FromRows({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}),
        FromRows({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), FromRows({{4, 1e-300, 0}, {1e-300, -4, 2}, {0, 2, 1e300}}),
        FromRows({{-0.0, 0, 0}, {0, 0.0, 0}, {0, 0, -0.0}}),
        // Scaled before the decomposition, and refused.
        FromRows({{1e305, 2e304, 0}, {2e304, -3e305, 1e300}, {0, 1e300, 5e304}}),
        FromRows({{3e-310, 1e-311, 0}, {1e-311, -2e-310, 0}, {0, 0, 1e-309}}),
        FromRows({{1, std::nan(""), 0}, {std::nan(""), 1, 0}, {0, 0, 1}}),
    };
    for (int trial = 0; trial < 2000; ++trial) {
        QuadraticMatrix m(3);
        // Inertia-like tensors with a wide spread of scales, and integers that make ties.
        const double scale = std::pow(10.0, static_cast<double>(trial % 13) - 6.0);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j <= i; ++j)
                m(i, j) = m(j, i) = trial % 3 == 0 ? std::round(3.0 * g(rng)) : scale * g(rng) * (i == j ? 10.0 : 1.0);
        cases.push_back(m);
    }
    for (const QuadraticMatrix& m : cases) {
        QuadraticMatrix v, w;
        double values[3], expected[3];
        const bool ok = m.GetEigenvectorsAndEigenvalues(v, values);
        ASSERT_EQ(ok, Access::DecomposeOnRowTables(m, w, expected)) << m;
        if (!ok)
            continue;
        for (int k = 0; k < 3; ++k)
            EXPECT_SAME_BITS(values[k], expected[k]) << k << '\n' << m;
        EXPECT_SAME_BITS(v, w) << m;
    }
}
