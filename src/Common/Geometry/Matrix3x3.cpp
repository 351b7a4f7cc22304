// Matrix3x3.cpp: arithmetic, text form, builders and inversion of Matrix3x3.
#include "Matrix3x3.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <tuple>

#include "Matrix4x4.h"

namespace Geometry {

namespace {

const double degreesToRadians = 0.017453292519943295; // pi / 180
const double radiansToDegrees = 57.29577951308232;    // 180 / pi
// Fixed auxiliary vector of the single-direction frame; used as written, it is not unit length.
const Point3d frameHelper(0.123456, 0.789123, 0.601701);

// Gauss-Jordan elimination on row-major 3 x 3 arrays: a is reduced, r starts as the identity and
// ends as the inverse.
const int order = 3;

// Partial pivoting for column i: brings the row with the largest |a(r,i)|, r >= i, to row i
// (ties keep the earlier row). False when that largest value is exactly 0.
bool PivotColumn(double* a, double* r, int i)
{
    int p = i;
    double largest = std::fabs(a[order * i + i]);
    for (int row = i + 1; row < order; ++row) {
        const double v = std::fabs(a[order * row + i]);
        if (v > largest) {
            largest = v;
            p = row;
        }
    }
    if (largest == 0.0)
        return false;
    if (p != i) {
        // Columns left of i are no longer read, so only the rest of a's rows is exchanged.
        for (int k = i; k < order; ++k)
            std::swap(a[order * i + k], a[order * p + k]);
        for (int k = 0; k < order; ++k)
            std::swap(r[order * i + k], r[order * p + k]);
    }
    return true;
}

bool Eliminate(double* a, double* r)
{
    for (int k = 0; k < order * order; ++k)
        r[k] = 0.0;
    for (int k = 0; k < order; ++k)
        r[order * k + k] = 1.0;
    for (int i = 0; i < order; ++i) {
        if (!PivotColumn(a, r, i))
            return false;
        const double pivot = a[order * i + i];
        if (pivot != 1.0) {
            a[order * i + i] = 1.0;
            for (int k = i + 1; k < order; ++k)
                a[order * i + k] /= pivot;
            for (int k = 0; k < order; ++k)
                r[order * i + k] /= pivot;
        }
        // Every other row, above and below; a(j,i) itself is left as it is, it is not read again.
        for (int j = 0; j < order; ++j) {
            if (j == i)
                continue;
            const double b = a[order * j + i];
            if (b == 0.0)
                continue;
            for (int k = i + 1; k < order; ++k)
                a[order * j + k] -= b * a[order * i + k];
            for (int k = 0; k < order; ++k)
                r[order * j + k] -= b * r[order * i + k];
        }
    }
    return true;
}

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

Matrix3x3& Matrix3x3::operator+=(const Matrix3x3& m)
{
    for (int i = 0; i < 9; ++i)
        elements[i] += m.elements[i];
    return *this;
}

Matrix3x3& Matrix3x3::operator-=(const Matrix3x3& m)
{
    for (int i = 0; i < 9; ++i)
        elements[i] -= m.elements[i];
    return *this;
}

Matrix3x3& Matrix3x3::operator*=(double s)
{
    for (int i = 0; i < 9; ++i)
        elements[i] *= s;
    return *this;
}

Matrix3x3& Matrix3x3::operator/=(double d)
{
    if (d != 0.0)
        for (int i = 0; i < 9; ++i)
            elements[i] /= d;
    return *this;
}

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

Matrix3x3& Matrix3x3::Invert()
{
    // Reduced on a copy, so a singular matrix keeps the caller's values.
    double a[9];
    double r[9];
    Get(a);
    if (Eliminate(a, r))
        CopyMatrix(r);
    return *this;
}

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
        degrees = std::atan2(n.Length() / lengths, cosine / lengths) * radiansToDegrees;
    }
    return SetRotation(n, degrees);
}

Matrix3x3& Matrix3x3::SetRotation(const Point3d& direction)
{
    const Point3d d = Normalize(direction);
    const Point3d u = Normalize(d.Cross(frameHelper));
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

void Matrix3x3::Print(std::ostream& out) const
{
    out.setf(std::ios_base::fixed);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out.width(10);
            out << elements[3 * r + c];
        }
        out << std::endl;
    }
}

Matrix3x3 operator+(const Matrix3x3& a, const Matrix3x3& b)
{
    Matrix3x3 r(a);
    r += b;
    return r;
}

Matrix3x3 operator-(const Matrix3x3& a, const Matrix3x3& b)
{
    Matrix3x3 r(a);
    r -= b;
    return r;
}

Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b)
{
    Matrix3x3 r(Matrix3x3::Uninitialized);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.Set(i, j, a.Get(i, 0) * b.Get(0, j) + a.Get(i, 1) * b.Get(1, j) + a.Get(i, 2) * b.Get(2, j));
    return r;
}

Matrix3x3 operator*(const Matrix3x3& m, double s)
{
    Matrix3x3 r(m);
    r *= s;
    return r;
}

Matrix3x3 operator*(double s, const Matrix3x3& m) { return m * s; }

Matrix3x3 operator/(const Matrix3x3& m, double d)
{
    Matrix3x3 r(m);
    r /= d;
    return r;
}

double Determinant(const Matrix3x3& m) { return m.Determinant(); }

std::ostream& operator<<(std::ostream& out, const Matrix3x3& m)
{
    const std::streamsize w = out.width();
    const double* e = m;
    for (int i = 0; i < 9; ++i) {
        if (w != 0) {
            out.width(w);
            out << e[i];
        } else {
            out << e[i] << ' ';
        }
    }
    return out;
}

std::istream& operator>>(std::istream& in, Matrix3x3& m)
{
    double v[9];
    for (int i = 0; i < 9 && !in.fail(); ++i)
        in >> v[i];
    if (!in.fail())
        m.Set(v);
    return in;
}

namespace {

// The class is exported whole: referencing every member and free function the header defines
// inline makes the library carry an out-of-line, exported copy of each.
[[gnu::used]] const auto inlineMembers = std::make_tuple(
    static_cast<double& (Matrix3x3::*)(int, int)>(&Matrix3x3::operator()),
    static_cast<const double& (Matrix3x3::*)(int, int) const>(&Matrix3x3::operator()),
    static_cast<double (Matrix3x3::*)(int, int) const>(&Matrix3x3::Get),
    static_cast<void (Matrix3x3::*)(double*) const>(&Matrix3x3::Get),
    static_cast<Matrix3x3& (Matrix3x3::*)(int, int, double)>(&Matrix3x3::Set),
    static_cast<Matrix3x3& (Matrix3x3::*)(const double*)>(&Matrix3x3::Set),
    static_cast<Matrix3x3& (Matrix3x3::*)(double, double, double, double, double, double, double, double, double)>(
        &Matrix3x3::Set),
    static_cast<double* (Matrix3x3::*)()>(&Matrix3x3::operator double*),
    static_cast<const double* (Matrix3x3::*)() const>(&Matrix3x3::operator const double*),
    &Matrix3x3::SetIdentity, &Matrix3x3::SetNull,
    static_cast<Matrix3x3& (Matrix3x3::*)(const Matrix3x3&)>(&Matrix3x3::operator=),
    static_cast<Point3d (Matrix3x3::*)(const Point3d&) const>(&Matrix3x3::Transform),
    static_cast<void (Matrix3x3::*)(Point3d&) const>(&Matrix3x3::Transform),
    static_cast<Point3d (Matrix3x3::*)(const Point3d&) const>(&Matrix3x3::Rotate),
    static_cast<void (Matrix3x3::*)(Point3d&) const>(&Matrix3x3::Rotate));

[[gnu::used]] const auto inlineFunctions =
    std::make_tuple(static_cast<Point3d (*)(const Point3d&, const Matrix3x3&)>(&operator*));

} // namespace

} // namespace Geometry
