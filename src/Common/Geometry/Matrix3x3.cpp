// Matrix3x3.cpp: arithmetic, text form, builders and inversion of Matrix3x3.
#include "Matrix3x3.h"

#include <cmath>
#include <utility>

#include "Matrix4x4.h"
#include "detail/Constants.h"
#include "detail/MatrixElements.h"
#include "detail/PointScaling.h"

namespace Geometry {

using detail::degreesToRadians;
using detail::radiansToDegrees;

namespace {

using Elements = detail::MatrixElements<3>;

// Fixed auxiliary vector of the single-direction frame; used as written, it is not unit length.
const Point3d frameHelper(0.123456, 0.789123, 0.601701);
// Below this sine of the angle between two antiparallel-leaning vectors (about 0.06 degrees from a
// half turn) the rotation axis is cleaned of its rounding along the first vector. Above it the
// rounding tilts the result by at most about 2e-13, and the axis is used as computed.
const double nearHalfTurnSine = 0x1p-10;
// Below this sine of the angle between a unit direction and frameHelper (whose length is 1 to
// within 1e-7) the single-direction frame does not use their cross product.
const double nearHelperSine = 0x1p-10;

} // namespace

Matrix3x3::Matrix3x3(Axis axis, double degrees) { SetRotation(axis, degrees); }

Matrix3x3::Matrix3x3(const Point3d& axis, double degrees) { SetRotation(axis, degrees); }

Matrix3x3::Matrix3x3(const Point3d& from, const Point3d& to) { SetRotation(from, to); }

Matrix3x3& Matrix3x3::operator=(const Matrix4x4& m)
{
    CopyMatrix(m);
    return *this;
}

void Matrix3x3::CopyMatrix(const Matrix4x4& m)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            elements[3 * r + c] = m.Get(r, c);
}

Matrix3x3& Matrix3x3::operator+=(const Matrix3x3& m) { return Elements::Add(*this, m); }

Matrix3x3& Matrix3x3::operator-=(const Matrix3x3& m) { return Elements::Subtract(*this, m); }

Matrix3x3& Matrix3x3::operator*=(double s) { return Elements::Multiply(*this, s); }

Matrix3x3& Matrix3x3::operator/=(double d) { return Elements::Divide(*this, d); }

Matrix3x3& Matrix3x3::operator*=(const Matrix3x3& m)
{
    // The product goes to a temporary first, so m may be this matrix.
    *this = *this * m;
    return *this;
}

Matrix3x3& Matrix3x3::Transpose()
{
    std::swap(elements[1], elements[3]);
    std::swap(elements[2], elements[6]);
    std::swap(elements[5], elements[7]);
    return *this;
}

double Matrix3x3::Determinant() const
{
    const double* m = elements;
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

double Matrix3x3::Det() const { return Determinant(); }

Matrix3x3& Matrix3x3::Invert() { return Elements::Invert(*this); }

Matrix3x3& Matrix3x3::SetScale(double s) { return SetScale(s, s, s); }

Matrix3x3& Matrix3x3::SetScale(double sx, double sy, double sz)
{
    FillMatrix(1.0);
    elements[0] = sx;
    elements[4] = sy;
    elements[8] = sz;
    return *this;
}

Matrix3x3& Matrix3x3::SetScale(const Point3d& s) { return SetScale(s.x, s.y, s.z); }

Matrix3x3& Matrix3x3::SetReflection(Axis axis)
{
    FillMatrix(1.0);
    if (axis == XAxis || axis == YAxis || axis == ZAxis)
        elements[4 * axis] = -1.0;
    return *this;
}

Matrix3x3& Matrix3x3::SetRotation(Axis axis, double degrees)
{
    const double angle = degrees * degreesToRadians;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    FillMatrix(1.0);
    switch (axis) {
    case XAxis:
        Set(1, 1, c).Set(1, 2, s).Set(2, 1, -s).Set(2, 2, c);
        break;
    case YAxis:
        // The opposite sense of the axis-vector form about (0, 1, 0): +s at (0,2).
        Set(0, 0, c).Set(0, 2, s).Set(2, 0, -s).Set(2, 2, c);
        break;
    case ZAxis:
        Set(0, 0, c).Set(0, 1, s).Set(1, 0, -s).Set(1, 1, c);
        break;
    }
    return *this;
}

Matrix3x3& Matrix3x3::SetRotation(const Point3d& axis, double degrees)
{
    // The transpose of the usual column-vector axis-angle matrix, since points multiply on the left.
    const double angle = degrees * degreesToRadians;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double t = 1.0 - c;
    const Point3d n = Normalize(axis);
    const double x = n.x;
    const double y = n.y;
    const double z = n.z;
    return Set(c + x * x * t, x * y * t + z * s, x * z * t - y * s,
               x * y * t - z * s, c + y * y * t, y * z * t + x * s,
               x * z * t + y * s, y * z * t - x * s, c + z * z * t);
}

Matrix3x3& Matrix3x3::SetRotation(const Point3d& from, const Point3d& to)
{
    const double lengths = from.Length() * to.Length();
    if (lengths == 0.0 || from == to)
        return SetIdentity();
    Point3d n = from.Cross(to);
    const double cosine = from.Dot(to);
    double degrees;
    if (n == Point3d::origin) {
        if (cosine > 0.0)
            return SetIdentity();
        n = from.Normal();
        degrees = 180.0;
    } else {
        const double sine = n.Length() / lengths;
        degrees = std::atan2(sine, cosine / lengths) * radiansToDegrees;
        if (cosine < 0.0 && sine <= nearHalfTurnSine) {
            // Nearly or exactly antiparallel: the rounding of the cross product, about 1e-16 of
            // |from|·|to|, is then a large part of it, and its component along from would turn
            // from off the target by up to the full angle. Only the part perpendicular to from
            // is used; when rounding is most of the cross product any perpendicular axis serves,
            // the turn being a half turn to within rounding.
            const Point3d unitFrom = Normalize(from);
            const Point3d perpendicular = n - unitFrom * n.Dot(unitFrom);
            n = perpendicular.Length() >= 0.5 * n.Length() ? perpendicular : from.Normal();
        }
    }
    return SetRotation(n, degrees);
}

Matrix3x3& Matrix3x3::SetRotation(const Point3d& direction)
{
    const Point3d d = Normalize(direction);
    const Point3d c = d.Cross(frameHelper);
    // Within about 0.06 degrees of the helper (or of its opposite) the cross product is mostly
    // rounding and its direction is not perpendicular to d; the perpendicular of d alone stands
    // in. Farther out, the rounding tilts the frame by at most about 2e-13, and c is used.
    const double length = c.Length();
    const Point3d u = length <= nearHelperSine && d.Length() > 0.0 ? d.Normal() : Normalize(c);
    const Point3d w = u.Cross(d);
    return Set(w.x, w.y, w.z, u.x, u.y, u.z, d.x, d.y, d.z);
}

Matrix3x3& Matrix3x3::FractionalToCartesian(double a, double b, double c, double alpha, double beta,
                                            double gamma)
{
    if (a == 0.0 || b == 0.0 || c == 0.0 || alpha == 0.0 || beta == 0.0 || gamma == 0.0)
        return *this;
    // The usual convention: a along x, b in the x-y plane, c completing the right-handed cell.
    const double ca = std::cos(alpha * degreesToRadians);
    const double cb = std::cos(beta * degreesToRadians);
    const double cg = std::cos(gamma * degreesToRadians);
    const double sg = std::sin(gamma * degreesToRadians);
    // The cell volume over abc.
    const double v = std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
    return Set(a, 0.0, 0.0, b * cg, b * sg, 0.0, c * cb, c * (ca - cb * cg) / sg, c * v / sg);
}

Matrix3x3& Matrix3x3::FractionalToCartesian(const Point3d& lengths, const Point3d& angles)
{
    return FractionalToCartesian(lengths.x, lengths.y, lengths.z, angles.x, angles.y, angles.z);
}

void Matrix3x3::Print(std::ostream& out) const { Elements::Print(out, elements); }

Matrix3x3 operator+(const Matrix3x3& a, const Matrix3x3& b) { return detail::Sum(a, b); }

Matrix3x3 operator-(const Matrix3x3& a, const Matrix3x3& b) { return detail::Difference(a, b); }

Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b)
{
    Matrix3x3 r(Matrix3x3::Uninitialized);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.Set(i, j, a.Get(i, 0) * b.Get(0, j) + a.Get(i, 1) * b.Get(1, j) + a.Get(i, 2) * b.Get(2, j));
    return r;
}

Matrix3x3 operator*(const Matrix3x3& m, double s) { return detail::Scaled(m, s); }

Matrix3x3 operator*(double s, const Matrix3x3& m) { return m * s; }

Matrix3x3 operator/(const Matrix3x3& m, double d) { return detail::Quotient(m, d); }

double Determinant(const Matrix3x3& m) { return m.Determinant(); }

std::ostream& operator<<(std::ostream& out, const Matrix3x3& m) { return Elements::Write(out, m); }

std::istream& operator>>(std::istream& in, Matrix3x3& m) { return Elements::Read(in, m); }

// ---- Singular value decomposition by plane rotations ----
//
// Golub-Kahan-Reinsch carried out with Givens rotations only: the matrix is reduced to upper
// bidiagonal form, implicitly shifted sweeps chase the superdiagonal to zero, and the signs and
// order of the diagonal are cleaned up. Every row rotation of A is compensated in the columns of
// U and every column rotation in the rows of V, so U·A·V = M holds throughout.

namespace {

// A superdiagonal or diagonal element at or below 1/90000 of the sum of the absolute values of
// all nine elements counts as zero: the result is accurate to about 1e-5 of the matrix's size.
const double svdTolerance = 1.1111111111111112e-05;
// Finite input converges within a handful of passes; with NaN, an infinity or squares that
// overflow no element ever drops below the tolerance, and the cap ends the iteration.
const int svdMaxPasses = 500;
// The shift takes fourth powers of the elements, which overflow above about 1e77 and underflow
// below about 1e-77. Every step is homogeneous, so scaling by a power of two changes no bit of the
// result; it is applied only when the largest element lies outside [2^-200, 2^200], and results
// inside that range are exactly those of the unscaled method.
const double unscaledLargest = 0x1p200;
const double unscaledSmallest = 0x1p-200;

// Two doubles in one register; each lane computes exactly what the scalar expression does.
typedef double DoublePair __attribute__((vector_size(16)));

// The rotation step of PreGMU (rows of a, columns of b: line 3, step 1) and PosGMU (columns of a,
// rows of b: line 1, step 3): element k of line l of a is a[line * l + step * k], of b it is
// b[line * k + step * l]. Lines i and j of both turn by (p, q) element by element in one pass, each
// element of a before the matching one of b, so the result is the same when a and b are one matrix.
template <int line, int step>
void RotateLines(double* a, double* b, double p, double q, int i, int j)
{
    for (int k = 0; k < 3; ++k) {
        const double aik = a[line * i + step * k];
        const double ajk = a[line * j + step * k];
        a[line * i + step * k] = p * ajk + q * aik;
        a[line * j + step * k] = q * ajk - p * aik;
        const double bki = b[line * k + step * i];
        const double bkj = b[line * k + step * j];
        b[line * k + step * i] = p * bkj + q * bki;
        b[line * k + step * j] = q * bkj - p * bki;
    }
}

} // namespace

// The steps of the decomposition. The library is built without semantic interposition, so calls
// between these exported members bind inside the library and can be inlined like any other.

void Matrix3x3::ComGiv(double a, double b, double& c, double& s)
{
    // The ratio of the smaller to the larger magnitude, so the square never overflows.
    if (std::fabs(b) <= std::fabs(a)) {
        const double t = b / a;
        c = 1.0 / std::sqrt(t * t + 1.0);
        s = c * t;
    } else {
        const double t = a / b;
        s = 1.0 / std::sqrt(t * t + 1.0);
        c = s * t;
    }
}

void Matrix3x3::PreGMU(Matrix3x3& A, Matrix3x3& U, double p, double q, int i, int j)
{
    RotateLines<3, 1>(A.elements, U.elements, p, q, i, j);
}

void Matrix3x3::PosGMU(Matrix3x3& A, Matrix3x3& V, double p, double q, int i, int j)
{
    RotateLines<1, 3>(A.elements, V.elements, p, q, i, j);
}

void Matrix3x3::PreGiv(Matrix3x3& A, int i, int j, int col, Matrix3x3& U)
{
    const double target = A.elements[3 * j + col];
    if (target == 0.0)
        return;
    double c;
    double s;
    ComGiv(target, A.elements[3 * i + col], c, s);
    PreGMU(A, U, c, s, i, j);
}

void Matrix3x3::PosGiv(Matrix3x3& A, int i, int j, int row, Matrix3x3& V)
{
    const double target = A.elements[3 * row + j];
    if (target == 0.0)
        return;
    double c;
    double s;
    ComGiv(target, A.elements[3 * row + i], c, s);
    PosGMU(A, V, c, s, i, j);
}

void Matrix3x3::SVDiag(Matrix3x3& U, Matrix3x3& S, Matrix3x3& V)
{
    double* const s = S.elements;
    double* const v = V.elements;
    for (int i = 0; i < 3; ++i) {
        if (s[4 * i] < 0.0) {
            s[4 * i] = -s[4 * i];
            for (int k = 0; k < 3; ++k)
                v[3 * i + k] = -v[3 * i + k];
        }
    }
    // Selection sort by exchanges; (p, q) = (1, 0) swaps the pair and negates the one moving to
    // j in both the row and the column step, so both values stay positive.
    for (int i = 0; i < 2; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (s[4 * j] > s[4 * i]) {
                PreGMU(S, U, 1.0, 0.0, i, j);
                PosGMU(S, V, 1.0, 0.0, i, j);
            }
}

// Every step of the sweeps is inlined into the decomposition (flatten), as one loop nest.
[[gnu::flatten]] void Matrix3x3::SVD(Matrix3x3& A, Matrix3x3& U, Matrix3x3& V)
{
    U.SetIdentity();
    V.SetIdentity();
    double* const a = A.elements;
    double largest = 0.0;
    for (int k = 0; k < 9; ++k)
        if (std::fabs(a[k]) > largest)
            largest = std::fabs(a[k]);
    int exponent = 0;
    if (std::isfinite(largest) && largest > 0.0 && (largest > unscaledLargest || largest < unscaledSmallest)) {
        std::frexp(largest, &exponent);
        for (int k = 0; k < 9; ++k)
            a[k] = std::ldexp(a[k], -exponent);
    }

    // Bidiagonalisation: clear column 0 below the diagonal, then (2,1), then (0,2), whose row
    // rotation refills (1,0), which a column rotation clears again.
    PreGiv(A, 0, 1, 0, U);
    PreGiv(A, 0, 2, 0, U);
    PreGiv(A, 1, 2, 1, U);
    PreGiv(A, 1, 0, 2, U);
    PosGiv(A, 1, 0, 1, V);

    // Diagonal d0, d1, d2 and superdiagonal e0, e1.
    double& d0 = a[0];
    double& d1 = a[4];
    double& e0 = a[1];
    double& e1 = a[5];
    for (int pass = 0; pass < svdMaxPasses; ++pass) {
        double sum = 0.0;
        for (int k = 0; k < 9; ++k)
            sum += std::fabs(a[k]);
        const double tol = sum * svdTolerance;

        // A vanishing diagonal element above a live superdiagonal: rotate its row away.
        if (std::fabs(e0) <= tol) {
            e0 = 0.0;
        } else if (std::fabs(d0) <= tol) {
            d0 = 0.0;
            PreGiv(A, 1, 0, 1, U);
            PreGiv(A, 2, 0, 2, U);
            continue;
        }
        if (std::fabs(e1) <= tol) {
            e1 = 0.0;
        } else if (std::fabs(d1) <= tol) {
            d1 = 0.0;
            PreGiv(A, 2, 1, 2, U);
            continue;
        }

        // The unreduced block first..last; a single diagonal element means the sweep is done.
        const int last = e1 == 0.0 ? 1 : 2;
        const int first = e0 == 0.0 ? 1 : 0;
        if (first == last)
            break;

        // Wilkinson shift: the eigenvalue of the trailing 2 x 2 block of AᵀA nearer to its
        // last diagonal element.
        const double x = a[3 * (last - 1) + (last - 1)];
        double aa = x * x;
        if (last - first == 2)
            aa += e0 * e0;
        const double b = x * a[3 * (last - 1) + last];
        const double cc = a[3 * (last - 1) + last] * a[3 * (last - 1) + last] + a[3 * last + last] * a[3 * last + last];
        const double w = (aa - cc) / 2.0;
        const double r = std::sqrt(w * w + b * b);
        const double mu = w >= 0.0 ? w + cc - r : w + cc + r;

        // Implicit QR step on AᵀA - mu·I: the first column rotation is set by the shifted first
        // column, then the bulge it creates is chased down the band.
        double y = a[3 * first + first] * a[3 * first + first] - mu;
        double z = a[3 * first + first] * a[3 * first + first + 1];
        for (int j = first; j < last; ++j) {
            double c;
            double s;
            ComGiv(z, y, c, s);
            PosGMU(A, V, c, s, j, j + 1);
            PreGiv(A, j, j + 1, j, U);
            if (j < last - 1) {
                y = a[3 * j + j + 1];
                z = a[3 * j + j + 2];
            }
        }
    }
    SVDiag(U, A, V);
    if (exponent != 0)
        for (int k = 0; k < 9; ++k)
            a[k] = std::ldexp(a[k], exponent);
}

void Matrix3x3::MatrixToVector(Matrix3x3& M, int column, Point3d& out)
{
    const int k = column < 1 ? 0 : (column > 3 ? 2 : column - 1);
    out = Point3d(M.elements[k], M.elements[3 + k], M.elements[6 + k]);
}

// ---- Principal components and the fits built on them ----

namespace {

// The largest offsets of the points from c along and against each axis, each at least 0.
template <class Points>
void Extents(const Points& p, std::size_t n, const Point3d& c, const Point3d (&axis)[3], double (&positive)[3],
             double (&negative)[3])
{
    // The first two axes travel as register pairs (lane 0 axis 0, lane 1 axis 1) and the third
    // alone; each lane forms the same dot product and makes the same strict comparison as the
    // scalar code, the selections only being branch-free.
    const DoublePair u01 = {axis[0].x, axis[1].x};
    const DoublePair v01 = {axis[0].y, axis[1].y};
    const DoublePair w01 = {axis[0].z, axis[1].z};
    const double u2 = axis[2].x, v2 = axis[2].y, w2 = axis[2].z;
    DoublePair positive01 = {0.0, 0.0};
    DoublePair negative01 = {0.0, 0.0};
    double positive2 = 0.0;
    double negative2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // c - p is exactly -(p - c), and so its dot product exactly -along: rounding to nearest
        // is symmetric. Only a zero's sign differs, and zero never passes the strict comparison.
        const double dx = p[i].x - c.x;
        const double dy = p[i].y - c.y;
        const double dz = p[i].z - c.z;
        const DoublePair xv = {dx, dx};
        const DoublePair yv = {dy, dy};
        const DoublePair zv = {dz, dz};
        const DoublePair along01 = xv * u01 + yv * v01 + zv * w01;
        const DoublePair against01 = -along01;
        positive01 = along01 > positive01 ? along01 : positive01;
        negative01 = against01 > negative01 ? against01 : negative01;
        const double along2 = dx * u2 + dy * v2 + dz * w2;
        if (along2 > positive2)
            positive2 = along2;
        if (-along2 > negative2)
            negative2 = -along2;
    }
    positive[0] = positive01[0];
    positive[1] = positive01[1];
    positive[2] = positive2;
    negative[0] = negative01[0];
    negative[1] = negative01[1];
    negative[2] = negative2;
}

} // namespace

void Matrix3x3::PCA(const Common::LegacyArray<Point3d>& points, Point3d& centroid, Point3d& a1, Point3d& a2,
                    Point3d& a3, double& a1Positive, double& a1Negative, double& a2Positive, double& a2Negative,
                    double& a3Positive, double& a3Negative)
{
    const Point3d* p = points.data();
    const std::size_t n = points.size();

    // Every output is formed in locals first: a caller may pass references into the point list.
    // Coordinates whose squares leave the range of doubles are scaled by a power of two (exact).
    Point3d c;
    double s[6];
    detail::Scatter(detail::PlainPoints{p}, n, c, s);
    int exponent = 0;
    if (detail::SquaresOutOfRange(p, n, c, s[0] + s[3] + s[5])) {
        exponent = detail::LargestCoordinateExponent(p, n);
        if (exponent != 0)
            detail::Scatter(detail::ScaledPoints{p, exponent}, n, c, s);
    }
    Matrix3x3 C(s[0], s[1], s[2], s[1], s[3], s[4], s[2], s[4], s[5]);

    Matrix3x3 U(Uninitialized);
    Matrix3x3 V(Uninitialized);
    SVD(C, U, V);
    // The columns of U, a proper rotation, in the order of the sorted singular values.
    Point3d axis[3];
    for (int k = 0; k < 3; ++k)
        axis[k] = Point3d(U.elements[k], U.elements[3 + k], U.elements[6 + k]);

    double positive[3];
    double negative[3];
    if (exponent == 0) {
        Extents(detail::PlainPoints{p}, n, c, axis, positive, negative);
    } else {
        Extents(detail::ScaledPoints{p, exponent}, n, c, axis, positive, negative);
        c = detail::ScaleBy(c, exponent);
        for (int k = 0; k < 3; ++k) {
            positive[k] = std::ldexp(positive[k], exponent);
            negative[k] = std::ldexp(negative[k], exponent);
        }
    }
    centroid = c;
    a1 = axis[0];
    a2 = axis[1];
    a3 = axis[2];
    a1Positive = positive[0];
    a1Negative = negative[0];
    a2Positive = positive[1];
    a2Negative = negative[1];
    a3Positive = positive[2];
    a3Negative = negative[2];
}

namespace {

// What PCA gives, for the fits that use only part of it; positive[k] and negative[k] are the
// extents along axis[k].
struct PrincipalComponents {
    Point3d centroid;
    Point3d axis[3];
    double positive[3];
    double negative[3];
};

PrincipalComponents ComponentsOf(const Common::LegacyArray<Point3d>& points)
{
    PrincipalComponents k;
    Matrix3x3::PCA(points, k.centroid, k.axis[0], k.axis[1], k.axis[2], k.positive[0], k.negative[0],
                   k.positive[1], k.negative[1], k.positive[2], k.negative[2]);
    return k;
}

} // namespace

void Matrix3x3::BestFittingLine(const Common::LegacyArray<Point3d>& points, Point3d& first, Point3d& second)
{
    const PrincipalComponents k = ComponentsOf(points);
    const Point3d& c = k.centroid;
    first = c + k.positive[0] * k.axis[0];
    second = c - k.negative[0] * k.axis[0];
}

void Matrix3x3::BestFittingPlane(const Common::LegacyArray<Point3d>& points, Point3d* const corners)
{
    const PrincipalComponents k = ComponentsOf(points);
    const Point3d& c = k.centroid;
    const Point3d& a1 = k.axis[0];
    const Point3d& a2 = k.axis[1];
    corners[0] = c + k.positive[0] * a1 + k.positive[1] * a2;
    corners[1] = c - k.negative[0] * a1 + k.positive[1] * a2;
    corners[2] = c - k.negative[0] * a1 - k.negative[1] * a2;
    corners[3] = c + k.positive[0] * a1 - k.negative[1] * a2;
}

namespace {

// Defaulted members carry no mark of their own (see Export.h): taking their addresses makes the
// library export them with the rest of the class.
[[gnu::used]] const auto defaultedMembers =
    static_cast<Matrix3x3& (Matrix3x3::*)(const Matrix3x3&)>(&Matrix3x3::operator=);

} // namespace

} // namespace Geometry
