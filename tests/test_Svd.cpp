// Tests of the 3x3 singular value decomposition on general matrices. Symmetric positive
// semi-definite input, the library's own use, is tested through PCA in test_PointSetFitting.cpp;
// the private routines are reached here through the class's test access point, because no point
// set produces a non-symmetric or indefinite matrix.
#include <Common/Geometry/Matrix3x3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "RunDetached.h"
#include "TestSupport.h"

using Geometry::Matrix3x3;
using Geometry::MatrixTestAccess;
using Geometry::Point3d;

namespace {

struct Decomposition {
    Matrix3x3 sigma;
    Matrix3x3 u;
    Matrix3x3 v;
};

Decomposition Decompose(const Matrix3x3& m)
{
    Decomposition d{m, Matrix3x3(1, 2, 3, 4, 5, 6, 7, 8, 9), Matrix3x3(9, 8, 7, 6, 5, 4, 3, 2, 1)};
    MatrixTestAccess::SVD(d.sigma, d.u, d.v);
    return d;
}

using TestSupport::ExpectElements;

double MaxDeviation(const Matrix3x3& a, const Matrix3x3& b)
{
    double d = 0.0;
    for (int i = 0; i < 9; ++i)
        d = std::fmax(d, std::fabs(a.Get(i / 3, i % 3) - b.Get(i / 3, i % 3)));
    return d;
}

double OrthogonalityError(const Matrix3x3& m)
{
    Matrix3x3 t(m);
    return MaxDeviation(m * t.Transpose(), Matrix3x3(Matrix3x3::IdentityMatrix{}));
}

double FrobeniusNorm(const Matrix3x3& m)
{
    double sum = 0.0;
    for (int i = 0; i < 9; ++i)
        sum += m.Get(i / 3, i % 3) * m.Get(i / 3, i % 3);
    return std::sqrt(sum);
}

// The largest tolerance a pass can use: 1/90000 of the sum of the working matrix's absolute
// values, a sum that is at most 3 times the Frobenius norm, which the rotations preserve.
double MethodTolerance(const Matrix3x3& m) { return 3.0 * FrobeniusNorm(m) / 90000.0; }

// Checks every property of a decomposition of m, for matrices of order 1.
void ExpectValidDecomposition(const Matrix3x3& m, const Decomposition& d)
{
    const double sigma[3] = {d.sigma.Get(0, 0), d.sigma.Get(1, 1), d.sigma.Get(2, 2)};
    EXPECT_GE(sigma[0], sigma[1]);
    EXPECT_GE(sigma[1], sigma[2]);
    EXPECT_GE(sigma[2], 0.0);
    // U is a product of plane rotations.
    EXPECT_NEAR(d.u.Determinant(), 1.0, 1e-14);
    EXPECT_LT(OrthogonalityError(d.u), 1e-14);
    EXPECT_LT(OrthogonalityError(d.v), 1e-14);
    const double tolerance = MethodTolerance(m);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (r != c) {
                EXPECT_LE(std::fabs(d.sigma.Get(r, c)), tolerance) << "residue " << r << "," << c;
            }
        }
    }
    const Matrix3x3 diagonal(sigma[0], 0, 0, 0, sigma[1], 0, 0, 0, sigma[2]);
    EXPECT_LE(MaxDeviation(d.u * diagonal * d.v, m), tolerance);
}

} // namespace

TEST(Svd, Examples)
{
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    const Decomposition zero = Decompose(Matrix3x3());
    ExpectElements(zero.sigma, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "sigma");
    ExpectElements(zero.u, identity, "U");
    ExpectElements(zero.v, identity, "V");

    // The exchanges of the sort negate the entry that moves down.
    const Decomposition ascending = Decompose(Matrix3x3(1, 0, 0, 0, 2, 0, 0, 0, 3));
    ExpectElements(ascending.sigma, {3, 0, 0, 0, 2, 0, 0, 0, 1}, "sigma");
    ExpectElements(ascending.u, {0, 0, 1, 0, -1, 0, 1, 0, 0}, "U");
    ExpectElements(ascending.v, {0, 0, 1, 0, -1, 0, 1, 0, 0}, "V");

    // A negative value is made positive in V alone.
    const Decomposition negative = Decompose(Matrix3x3(3, 0, 0, 0, -2, 0, 0, 0, 1));
    ExpectElements(negative.sigma, {3, 0, 0, 0, 2, 0, 0, 0, 1}, "sigma");
    ExpectElements(negative.u, identity, "U");
    ExpectElements(negative.v, {1, 0, 0, 0, -1, 0, 0, 0, 1}, "V");

    // Equal values are not exchanged.
    const Decomposition equal = Decompose(Matrix3x3(2, 0, 0, 0, 2, 0, 0, 0, 2));
    ExpectElements(equal.sigma, {2, 0, 0, 0, 2, 0, 0, 0, 2}, "sigma");
    ExpectElements(equal.u, identity, "U");
    ExpectElements(equal.v, identity, "V");

    // 2e-5 is below 1/90000 of the sum 3.00002 and is dropped.
    const Decomposition dropped = Decompose(Matrix3x3(1, 2e-5, 0, 0, 1, 0, 0, 0, 1));
    ExpectElements(dropped.sigma, identity, "sigma");
    ExpectElements(dropped.u, identity, "U");
    ExpectElements(dropped.v, identity, "V");

    const Matrix3x3 shift(0, 1, 0, 0, 0, 1, 0, 0, 0);
    const Decomposition shifted = Decompose(shift);
    EXPECT_NEAR(shifted.sigma.Get(0, 0), 1.0, 1e-15);
    EXPECT_NEAR(shifted.sigma.Get(1, 1), 1.0, 1e-15);
    EXPECT_EQ(shifted.sigma.Get(2, 2), 0.0);
    ExpectValidDecomposition(shift, shifted);
}

TEST(Svd, RandomMatricesDecomposeWithinTheMethodsTolerance)
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 3000; ++trial) {
        double e[9];
        for (double& x : e)
            x = u(rng);
        switch (trial % 6) {
        case 1: // rank 1
            for (int i = 0; i < 9; ++i)
                e[i] = e[i / 3] * e[3 + i % 3];
            break;
        case 2: // rank 2
            for (int c = 0; c < 3; ++c)
                e[6 + c] = 0.25 * e[c] - 0.75 * e[3 + c];
            break;
        case 3: // symmetric, indefinite
            e[3] = e[1];
            e[6] = e[2];
            e[7] = e[5];
            break;
        case 4: // rows of very different size
            for (int c = 0; c < 3; ++c) {
                e[3 + c] *= 1e-4;
                e[6 + c] *= 1e-9;
            }
            break;
        case 5: // two equal singular values: a rotation scaled by 2
            {
                const Matrix3x3 r(Point3d(e[0], e[1], e[2]), 180.0 * e[3]);
                for (int i = 0; i < 9; ++i)
                    e[i] = 2.0 * r.Get(i / 3, i % 3);
            }
            break;
        }
        const Matrix3x3 m(e);
        SCOPED_TRACE(trial);
        ExpectValidDecomposition(m, Decompose(m));
    }
}

// Every step is homogeneous, so scaling by a power of two scales the singular values and leaves
// U and V bit for bit, also far outside the range where the shift's fourth powers stay finite.
TEST(Svd, ScaleChangesOnlyTheSingularValues)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        double e[9];
        for (double& x : e)
            x = u(rng);
        const Matrix3x3 m(e);
        const Decomposition base = Decompose(m);
        for (int exponent : {-900, -600, -300, -100, 40, 100, 300, 600, 900}) {
            SCOPED_TRACE(exponent);
            Matrix3x3 scaled(m);
            scaled *= std::ldexp(1.0, exponent);
            const Decomposition d = Decompose(scaled);
            EXPECT_SAME_BITS(d.u, base.u);
            EXPECT_SAME_BITS(d.v, base.v);
            for (int k = 0; k < 3; ++k)
                EXPECT_SAME_BITS(d.sigma.Get(k, k), std::ldexp(base.sigma.Get(k, k), exponent)) << k;
        }
    }
}

TEST(Svd, LargeAndTinyMatricesDecompose)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double scale : {1e-150, 1e-80, 1e80, 1e200}) {
        for (int trial = 0; trial < 50; ++trial) {
            double e[9];
            for (double& x : e)
                x = u(rng);
            const Matrix3x3 m(e);
            Decomposition d = Decompose(m * scale);
            d.sigma /= scale;
            SCOPED_TRACE(scale);
            ExpectValidDecomposition(m, d);
        }
    }
}

// With NaN or an infinity no element ever drops below the tolerance; the pass cap ends the call,
// and the failure shows as non-finite values in the result rather than a plausible decomposition.
// Finite matrices near the overflow threshold decompose like any others.
TEST(Svd, NonFiniteInputReturns)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Matrix3x3 nonFinite[] = {
        Matrix3x3(nan, 0, 0, 0, 1, 0, 0, 0, 1),
        Matrix3x3(1, 2, 3, 4, nan, 6, 7, 8, 9),
        Matrix3x3(1, 2, 3, 4, 5, 6, 7, 8, inf),
        Matrix3x3(-inf, 2, 3, 4, 5, 6, 7, 8, 9),
        Matrix3x3(inf, inf, -inf, inf, 1, 0, nan, 0, 1),
    };
    for (const Matrix3x3& m : nonFinite) {
        auto done = TestSupport::RunDetached([m] { return Decompose(m); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << m;
        const Decomposition d = done.get();
        bool finite = true;
        for (int i = 0; i < 9; ++i)
            finite = finite && std::isfinite(d.sigma.Get(i / 3, i % 3)) && std::isfinite(d.u.Get(i / 3, i % 3)) &&
                     std::isfinite(d.v.Get(i / 3, i % 3));
        EXPECT_FALSE(finite) << m;
    }
    const struct {
        Matrix3x3 m;
        double scale;
    } huge[] = {
        {Matrix3x3(1, -3, 2, 0.5, 1, 7, -1, 2, 4), 1e200},
        {Matrix3x3(0.5, -0.25, 0.5, 0.25, 0.5, -0.5, -0.5, 0.25, 0.5), 1e308},
    };
    for (const auto& h : huge) {
        auto done = TestSupport::RunDetached([h] { return Decompose(h.m * h.scale); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << h.m;
        Decomposition d = done.get();
        d.sigma /= h.scale;
        ExpectValidDecomposition(h.m, d);
    }
}

// The exported steps of the decomposition, each against its definition.
TEST(Svd, ExportedStepsDoWhatTheyName)
{
    // Rotation coefficients: (c, s) = ±(a, b)/|(a, b)|, the coefficient of the larger magnitude
    // positive (c on a tie).
    const struct {
        double a, b, c, s;
    } givens[] = {{3, 4, 0.6, 0.8}, {-3, 4, -0.6, 0.8}, {4, -3, 0.8, -0.6}, {-4, -3, 0.8, 0.6},
                  {5, 0, 1, 0},     {0, -2, -0.0, 1},   {-1, -1, std::sqrt(0.5), std::sqrt(0.5)}};
    for (const auto& g : givens) {
        double c = 7;
        double s = 7;
        MatrixTestAccess::ComGiv(g.a, g.b, c, s);
        EXPECT_DOUBLE_EQ(c, g.c) << g.a << ',' << g.b;
        EXPECT_DOUBLE_EQ(s, g.s) << g.a << ',' << g.b;
    }

    const Matrix3x3 m(2, -1, 3, 0.5, 4, -2, 1.5, 2.5, -3);
    const Matrix3x3 identity(Matrix3x3::IdentityMatrix{});
    // Row and column rotations keep U·A and A·V; (1, 0) exchanges the pair and negates the one
    // that moves to j.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (i == j)
                continue;
            Matrix3x3 a(m), u(identity), b(m), v(identity);
            MatrixTestAccess::PreGMU(a, u, 0.6, 0.8, i, j);
            MatrixTestAccess::PosGMU(b, v, 0.6, 0.8, i, j);
            EXPECT_LT(MaxDeviation(u * a, m), 1e-15 * 8) << i << j;
            EXPECT_LT(MaxDeviation(b * v, m), 1e-15 * 8) << i << j;
            Matrix3x3 x(m), ux(identity), y(m), vy(identity);
            MatrixTestAccess::PreGMU(x, ux, 1, 0, i, j);
            MatrixTestAccess::PosGMU(y, vy, 1, 0, i, j);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(x.Get(i, k), m.Get(j, k));
                EXPECT_EQ(x.Get(j, k), -m.Get(i, k));
                EXPECT_EQ(y.Get(k, i), m.Get(k, j));
                EXPECT_EQ(y.Get(k, j), -m.Get(k, i));
            }
            // The annihilations zero their target and keep the product; an exact zero target is
            // left alone.
            const int other = 3 - i - j;
            Matrix3x3 r(m), ur(identity), c(m), vc(identity);
            MatrixTestAccess::PreGiv(r, i, j, other, ur);
            MatrixTestAccess::PosGiv(c, i, j, other, vc);
            EXPECT_NEAR(r.Get(j, other), 0.0, 1e-15 * 8) << i << j;
            EXPECT_NEAR(c.Get(other, j), 0.0, 1e-15 * 8) << i << j;
            EXPECT_LT(MaxDeviation(ur * r, m), 1e-15 * 8) << i << j;
            EXPECT_LT(MaxDeviation(c * vc, m), 1e-15 * 8) << i << j;
            Matrix3x3 z(m);
            z.Set(j, other, 0.0);
            Matrix3x3 zr(z), uz(identity);
            MatrixTestAccess::PreGiv(zr, i, j, other, uz);
            EXPECT_SAME_BITS(zr, z) << i << j;
            EXPECT_SAME_BITS(uz, identity) << i << j;
        }

    // The clean-up: signs made positive and the diagonal sorted, U·S·V kept.
    Matrix3x3 s(-1, 0, 0, 0, 3, 0, 0, 0, -2);
    Matrix3x3 u(identity), v(identity);
    MatrixTestAccess::SVDiag(u, s, v);
    ExpectElements(s, {3, 0, 0, 0, 2, 0, 0, 0, 1}, "sorted");
    EXPECT_LT(MaxDeviation(u * s * v, Matrix3x3(-1, 0, 0, 0, 3, 0, 0, 0, -2)), 1e-15);
    EXPECT_EQ(u.Determinant(), 1.0);
}

TEST(Svd, MatrixToVectorCountsColumnsFromOne)
{
    Matrix3x3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const struct {
        int column;
        Point3d expected;
    } cases[] = {{1, Point3d(1, 4, 7)}, {0, Point3d(1, 4, 7)},  {-5, Point3d(1, 4, 7)},
                 {2, Point3d(2, 5, 8)}, {3, Point3d(3, 6, 9)}, {4, Point3d(3, 6, 9)}};
    for (const auto& c : cases) {
        Point3d out(-1, -1, -1);
        MatrixTestAccess::MatrixToVector(m, c.column, out);
        EXPECT_SAME_BITS(out, c.expected) << c.column;
    }
}
