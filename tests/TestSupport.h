// TestSupport.h: what the unit tests share: bit-for-bit checks of doubles, points and matrices
// that report in hexfloat, and the one route by which tests reach private members.
#pragma once

#include <Common/Geometry/Matrix3x3.h>
#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/Point2d.h>
#include <Common/Geometry/Point3d.h>
#include <Common/Geometry/QuadraticMatrix.h>
#include <Common/Geometry/Spline.h>
#include <Common/LegacyArray.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// EXPECT_SAME_BITS(actual, expected): the two hold the same bits, element by element (so -0.0 is
// not 0.0, and a NaN matches only the same NaN). Takes doubles, Point2d, Point3d, Matrix3x3,
// Matrix4x4, QuadraticMatrix, std::vector<double> and LegacyArray<Point3d>. A failure names each
// differing element with both values in hexfloat and the line of the check, e.g.
// "y: 0x1.6a09e667f3bcdp-1 vs 0x1.6a09e667f3bcep-1 at test_Point3d.cpp:123". Where exact
// arithmetic equality is the point (a sum of small integers), EXPECT_EQ says it better.
#define EXPECT_SAME_BITS(actual, expected) \
    EXPECT_PRED_FORMAT2(::TestSupport::SameBits(__FILE__, __LINE__), actual, expected)

namespace TestSupport {

inline std::uint64_t BitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline std::string Hexfloat(double value)
{
    std::ostringstream out;
    out << std::hexfloat << value;
    return out.str();
}

// The predicate formatter behind EXPECT_SAME_BITS; it carries the caller's place for the message.
class SameBits {
public:
    SameBits(const char* file, int line) : m_file(file), m_line(line) {}

    ::testing::AssertionResult operator()(const char* a, const char* b, double x, double y) const
    {
        return Compare(a, b, &x, &y, 1, [](std::size_t) { return std::string(); });
    }
    ::testing::AssertionResult operator()(const char* a, const char* b, const Geometry::Point2d& p,
                                          const Geometry::Point2d& q) const
    {
        const double x[] = {p.x, p.y};
        const double y[] = {q.x, q.y};
        return Compare(a, b, x, y, 2, [](std::size_t i) { return std::string(1, "xy"[i]); });
    }
    ::testing::AssertionResult operator()(const char* a, const char* b, const Geometry::Point3d& p,
                                          const Geometry::Point3d& q) const
    {
        const double x[] = {p.x, p.y, p.z};
        const double y[] = {q.x, q.y, q.z};
        return Compare(a, b, x, y, 3, [](std::size_t i) { return std::string(1, "xyz"[i]); });
    }
    ::testing::AssertionResult operator()(const char* a, const char* b, const Geometry::Matrix3x3& m,
                                          const Geometry::Matrix3x3& n) const
    {
        return Compare(a, b, static_cast<const double*>(m), static_cast<const double*>(n), 9, Element(3));
    }
    ::testing::AssertionResult operator()(const char* a, const char* b, const Geometry::Matrix4x4& m,
                                          const Geometry::Matrix4x4& n) const
    {
        return Compare(a, b, static_cast<const double*>(m), static_cast<const double*>(n), 16, Element(4));
    }
    ::testing::AssertionResult operator()(const char* a, const char* b, const Geometry::QuadraticMatrix& m,
                                          const Geometry::QuadraticMatrix& n) const
    {
        if (m.Dimension() != n.Dimension())
            return Fail(a, b) << "orders " << m.Dimension() << " vs " << n.Dimension() << Place();
        const std::size_t order = static_cast<std::size_t>(m.Dimension());
        std::vector<double> x, y;
        for (std::size_t r = 0; r < order; ++r)
            for (std::size_t c = 0; c < order; ++c) {
                x.push_back(m(static_cast<int>(r), static_cast<int>(c)));
                y.push_back(n(static_cast<int>(r), static_cast<int>(c)));
            }
        return Compare(a, b, x.data(), y.data(), x.size(), Element(order));
    }
    ::testing::AssertionResult operator()(const char* a, const char* b, const std::vector<double>& x,
                                          const std::vector<double>& y) const
    {
        if (x.size() != y.size())
            return Fail(a, b) << "sizes " << x.size() << " vs " << y.size() << Place();
        return Compare(a, b, x.data(), y.data(), x.size(), [](std::size_t i) { return "[" + std::to_string(i) + "]"; });
    }
    ::testing::AssertionResult operator()(const char* a, const char* b, const Common::LegacyArray<Geometry::Point3d>& p,
                                          const Common::LegacyArray<Geometry::Point3d>& q) const
    {
        if (p.size() != q.size())
            return Fail(a, b) << "sizes " << p.size() << " vs " << q.size() << Place();
        std::vector<double> x, y;
        for (std::size_t i = 0; i < p.size(); ++i) {
            x.insert(x.end(), {p[i].x, p[i].y, p[i].z});
            y.insert(y.end(), {q[i].x, q[i].y, q[i].z});
        }
        return Compare(a, b, x.data(), y.data(), x.size(),
                       [](std::size_t i) { return "[" + std::to_string(i / 3) + "]." + "xyz"[i % 3]; });
    }

private:
    // At most this many differing elements are listed; the count of all of them follows.
    static constexpr std::size_t listed = 8;

    const char* m_file;
    int m_line;

    using Label = std::function<std::string(std::size_t)>;

    // "(row, column)" of element i of a row-major matrix of the given order.
    static Label Element(std::size_t order)
    {
        return [order](std::size_t i) {
            return "(" + std::to_string(i / order) + ", " + std::to_string(i % order) + ")";
        };
    }

    // The file name without its directories, as gtest's own messages would be read.
    std::string Place() const
    {
        const char* name = m_file;
        for (const char* c = m_file; *c != '\0'; ++c)
            if (*c == '/' || *c == '\\')
                name = c + 1;
        return std::string(" at ") + name + ":" + std::to_string(m_line);
    }

    static ::testing::AssertionResult Fail(const char* a, const char* b)
    {
        return ::testing::AssertionFailure() << a << " and " << b << " differ: ";
    }

    ::testing::AssertionResult Compare(const char* a, const char* b, const double* x, const double* y,
                                       std::size_t n, const Label& label) const
    {
        std::size_t differing = 0;
        std::ostringstream what;
        for (std::size_t i = 0; i < n; ++i) {
            if (BitsOf(x[i]) == BitsOf(y[i]))
                continue;
            if (differing < listed) {
                const std::string name = label(i);
                what << (differing == 0 ? "" : "; ") << name << (name.empty() ? "" : ": ") << Hexfloat(x[i])
                     << " vs " << Hexfloat(y[i]);
            }
            ++differing;
        }
        if (differing == 0)
            return ::testing::AssertionSuccess();
        auto failure = Fail(a, b);
        failure << what.str();
        if (differing > listed)
            failure << "; " << differing << " differing in all";
        return failure << Place();
    }
};

// The verdict of EXPECT_SAME_BITS alone, for a test that counts matches rather than expects them.
template <class T>
bool HaveSameBits(const T& a, const T& b)
{
    return static_cast<bool>(SameBits(__FILE__, __LINE__)("", "", a, b));
}

} // namespace TestSupport

namespace Geometry {

// The one way tests reach private and protected members: each class names its <Class>TestAccess
// struct a friend, nothing in the library defines them, and each member here forwards to the
// member of the same name.

// The steps of the singular value decomposition, for general matrices that no point set produces.
struct MatrixTestAccess {
    static void SVD(Matrix3x3& A, Matrix3x3& U, Matrix3x3& V) { Matrix3x3::SVD(A, U, V); }
    static void MatrixToVector(Matrix3x3& M, int column, Point3d& out) { Matrix3x3::MatrixToVector(M, column, out); }
    static void ComGiv(double a, double b, double& c, double& s) { Matrix3x3::ComGiv(a, b, c, s); }
    static void PreGMU(Matrix3x3& A, Matrix3x3& U, double p, double q, int i, int j) { Matrix3x3::PreGMU(A, U, p, q, i, j); }
    static void PosGMU(Matrix3x3& A, Matrix3x3& V, double p, double q, int i, int j) { Matrix3x3::PosGMU(A, V, p, q, i, j); }
    static void PreGiv(Matrix3x3& A, int i, int j, int col, Matrix3x3& U) { Matrix3x3::PreGiv(A, i, j, col, U); }
    static void PosGiv(Matrix3x3& A, int i, int j, int row, Matrix3x3& V) { Matrix3x3::PosGiv(A, i, j, row, V); }
    static void SVDiag(Matrix3x3& U, Matrix3x3& S, Matrix3x3& V) { Matrix3x3::SVDiag(U, S, V); }
};

// The residual test, and the sorts with the order given by its value (1 ascending, 2 descending;
// the enumeration's range also holds 0 and 3).
struct QuadraticMatrixTestAccess {
    static bool IsColumnEigenvector(const QuadraticMatrix& m, int index, const QuadraticMatrix& v, double lambda,
                                    double tol)
    {
        return m.IsColumnEigenvector(index, v, lambda, tol);
    }
    static bool IsRowEigenvector(const QuadraticMatrix& m, int index, const QuadraticMatrix& v, double lambda,
                                 double tol)
    {
        return m.IsRowEigenvector(index, v, lambda, tol);
    }
    static void SortColumns(QuadraticMatrix& m, double* values, int order)
    {
        m.SortColumns(values, static_cast<QuadraticMatrix::EigenvalueSortOrder>(order));
    }
    static void SortRows(QuadraticMatrix& m, double* values, int order)
    {
        m.SortRows(values, static_cast<QuadraticMatrix::EigenvalueSortOrder>(order));
    }
    static bool DecomposeOnRowTables(const QuadraticMatrix& m, QuadraticMatrix& vectors, double* values)
    {
        return m.DecomposeOnRowTables(vectors, values);
    }
};

// The basis builders, the evaluation through the shared basis and the segment sampler.
struct SplineTestAccess {
    static void GetCardinalMatrix(Spline& s) { s.GetCardinalMatrix(); }
    static void GetBsplineMatrix(Spline& s) { s.GetBsplineMatrix(); }
    static void GetBetaMatrix(Spline& s) { s.GetBetaMatrix(); }
    static double Matrix(Spline& s, double p0, double p1, double p2, double p3, double u)
    {
        return s.Matrix(p0, p1, p2, p3, u);
    }
    static void Hermite1to4(Spline& s, const Point3d& p0, const Point3d& p1, const Point3d& t0, const Point3d& t1,
                            Common::LegacyArray<Point3d>& out, int start, int n)
    {
        s.Hermite1to4(p0, p1, t0, t1, out, start, n);
    }
};

} // namespace Geometry

namespace TestSupport {

// The element checks the tests share. A failure names the element, after `what` when one is given.

// Each coordinate within tolerance of the expected one.
inline void ExpectNear(const Geometry::Point3d& actual, const Geometry::Point3d& expected, double tolerance,
                       const char* what = "")
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Each element of a Matrix3x3 (9 values) or Matrix4x4 (16 values), row by row, equal to the
// expected one.
template <class Matrix, std::size_t N>
void ExpectElements(const Matrix& m, const double (&expected)[N], const char* what = "")
{
    static_assert(N == 9 || N == 16, "a 3x3 or a 4x4 matrix");
    const int order = N == 9 ? 3 : 4;
    for (int i = 0; i < static_cast<int>(N); ++i)
        EXPECT_EQ(m.Get(i / order, i % order), expected[i])
            << what << (*what == '\0' ? "" : " ") << "element " << i / order << "," << i % order;
}

// The test data of the fitting tests.

// A rotation as plain rows, independent of the library's matrices.
struct Rotation {
    double r[3][3];
    Geometry::Point3d Apply(const Geometry::Point3d& p) const
    {
        return Geometry::Point3d(r[0][0] * p.x + r[0][1] * p.y + r[0][2] * p.z,
                                 r[1][0] * p.x + r[1][1] * p.y + r[1][2] * p.z,
                                 r[2][0] * p.x + r[2][1] * p.y + r[2][2] * p.z);
    }
};

// The right-handed turn by angle (radians) about the axis u (Rodrigues' formula).
inline Rotation AxisAngle(Geometry::Point3d u, double angle)
{
    u.Normalize();
    const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
    return {{{c + u.x * u.x * v, u.x * u.y * v - u.z * s, u.x * u.z * v + u.y * s},
             {u.y * u.x * v + u.z * s, c + u.y * u.y * v, u.y * u.z * v - u.x * s},
             {u.z * u.x * v - u.y * s, u.z * u.y * v + u.x * s, c + u.z * u.z * v}}};
}

// Reproducible draws from one seeded engine, in the order of the calls; each test file adds the
// point sets it needs on top.
class RandomDraws {
public:
    explicit RandomDraws(unsigned seed) : m_engine(seed) {}
    double Normal() { return m_normal(m_engine); }
    double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(m_engine); }
    int Integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_engine); }
    Geometry::Point3d Vector() { return Geometry::Point3d(Normal(), Normal(), Normal()); }
    // The image of a under x -> R·x + shift, plus Gaussian noise of the given size per coordinate.
    template <class Points>
    Points Moved(const Points& a, const Rotation& rot, const Geometry::Point3d& shift, double noise)
    {
        Points b(a);
        for (auto& q : b)
            q = rot.Apply(q) + shift + Vector() * noise;
        return b;
    }

private:
    std::mt19937_64 m_engine;
    std::normal_distribution<double> m_normal;
};

// Helpers of the Matrix3x3 and Matrix4x4 tests, written once over the order.

template <class Matrix>
struct MatrixOrder;
template <>
struct MatrixOrder<Geometry::Matrix3x3> {
    static constexpr int value = 3;
};
template <>
struct MatrixOrder<Geometry::Matrix4x4> {
    static constexpr int value = 4;
};

// Elements uniform in [-10, 10), drawn row by row.
template <class Matrix>
Matrix RandomMatrix(std::mt19937& rng)
{
    constexpr int n = MatrixOrder<Matrix>::value;
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    Matrix m;
    for (int i = 0; i < n * n; ++i)
        m.Set(i / n, i % n, u(rng));
    return m;
}

// m /= d and m / d divide every element by d, bit for bit, and leave m as it is when d equals 0.
template <class Matrix>
void ExpectDivisionByScalar(const Matrix& m, double d)
{
    constexpr int n = MatrixOrder<Matrix>::value;
    Matrix a(m);
    a /= d;
    const Matrix b = m / d;
    for (int i = 0; i < n * n; ++i) {
        const double expected = d == 0.0 ? m.Get(i / n, i % n) : m.Get(i / n, i % n) / d;
        EXPECT_SAME_BITS(a.Get(i / n, i % n), expected) << d << ' ' << i;
        EXPECT_SAME_BITS(b.Get(i / n, i % n), expected) << d << ' ' << i;
    }
}

// For each of the given number of random pairs (a, b), drawn a then b: a *= a gives a·a and a *= b
// gives a·b, bit for bit, so the compound product reads the old values of both operands.
template <class Matrix>
void ExpectCompoundProducts(std::mt19937& rng, int trials)
{
    for (int trial = 0; trial < trials; ++trial) {
        const Matrix a = RandomMatrix<Matrix>(rng);
        const Matrix b = RandomMatrix<Matrix>(rng);
        Matrix self(a);
        self *= self;
        Matrix other(a);
        other *= b;
        EXPECT_SAME_BITS(self, a * a) << "trial " << trial;
        EXPECT_SAME_BITS(other, a * b) << "trial " << trial;
    }
}

} // namespace TestSupport
