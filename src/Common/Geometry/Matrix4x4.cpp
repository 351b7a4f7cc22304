// Matrix4x4.cpp: arithmetic, text form, builders and inversion of Matrix4x4.
#include "Matrix4x4.h"

#include <utility>

#include "detail/MatrixElements.h"

namespace Geometry {

namespace {

using Elements = detail::MatrixElements<4>;

// The determinant of the 3 x 3 minor of m on rows 1-3 and the given columns, by its first row.
double Minor(const double* m, int c0, int c1, int c2)
{
    // The pointers skip elements 0 to 3, since Determinant expands along row 0 and needs the
    // minors of the rows below it. The columns must come in ascending order: swapping two of them
    // flips the sign of the result.
    const double* r1 = m + 4;
    const double* r2 = m + 8;
    const double* r3 = m + 12;
    return r1[c0] * (r2[c1] * r3[c2] - r2[c2] * r3[c1]) - r1[c1] * (r2[c0] * r3[c2] - r2[c2] * r3[c0]) +
           r1[c2] * (r2[c0] * r3[c1] - r2[c1] * r3[c0]);
}

} // namespace

// The four rotation constructors start with unset elements, so the SetRotation they call has to
// write all sixteen before it reads one. SetAffineBlock ensures that by filling the whole matrix
// first.
Matrix4x4::Matrix4x4(Axis axis, double degrees) { SetRotation(axis, degrees); }

Matrix4x4::Matrix4x4(const Point3d& axis, double degrees) { SetRotation(axis, degrees); }

Matrix4x4::Matrix4x4(const Point3d& from, const Point3d& to) { SetRotation(from, to); }

Matrix4x4::Matrix4x4(const Point3d& axis, const Point3d& center, double degrees)
{
    SetRotation(axis, center, degrees);
}

Matrix4x4& Matrix4x4::operator=(const Matrix3x3& m)
{
    // The Matrix3x3 overload must stay declared: a Matrix3x3 also converts to const double*, and
    // the pointer overload would then be chosen and read sixteen doubles from an array of nine.
    CopyMatrix(m);
    return *this;
}

void Matrix4x4::CopyMatrix(const Matrix3x3& m)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            elements[4 * r + c] = m.Get(r, c);
    elements[15] = 0.0;
}

Matrix4x4& Matrix4x4::operator+=(const Matrix4x4& m) { return Elements::Add(*this, m); }

Matrix4x4& Matrix4x4::operator-=(const Matrix4x4& m) { return Elements::Subtract(*this, m); }

Matrix4x4& Matrix4x4::operator*=(double s) { return Elements::Multiply(*this, s); }

Matrix4x4& Matrix4x4::operator/=(double d) { return Elements::Divide(*this, d); }

Matrix4x4& Matrix4x4::operator*=(const Matrix4x4& m)
{
    // The product goes to a temporary first, so m may be this matrix.
    *this = *this * m;
    return *this;
}

Matrix4x4& Matrix4x4::Transpose()
{
    // Starting c at r + 1 visits each of the six off-diagonal pairs once, for example elements 1
    // and 4. Starting at 0 would swap every pair twice and leave the matrix as it was.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            std::swap(elements[4 * r + c], elements[4 * c + r]);
    return *this;
}

double Matrix4x4::Determinant() const
{
    const double* m = elements;
    // The signs alternate along row 0. After SetScale(2) only the first term is non-zero: its
    // minor is 2·(2·1 - 0·0) = 4, so the determinant is 2·4 = 8.
    return m[0] * Minor(m, 1, 2, 3) - m[1] * Minor(m, 0, 2, 3) + m[2] * Minor(m, 0, 1, 3) -
           m[3] * Minor(m, 0, 1, 2);
}

double Matrix4x4::Det() const { return Determinant(); }

Matrix4x4& Matrix4x4::Invert() { return Elements::Invert(*this); }

// Each builder below takes the upper-left block from the Matrix3x3 builder of the same name, so
// the two agree to the last bit, and completes it with row 3 and column 3 of the identity.
namespace {

// The identity goes in first because the loops reach only nine elements. Without it a translation
// or weight column left from earlier use would survive in the other seven.
void SetAffineBlock(Matrix4x4& m, const Matrix3x3& block)
{
    m.SetIdentity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.Set(r, c, block.Get(r, c));
}

} // namespace

Matrix4x4& Matrix4x4::SetScale(double s)
{
    // The temporary may start unset because the builder overwrites all nine elements. The
    // reference it returns stays valid only until the end of this statement, which is long enough
    // for the copy.
    SetAffineBlock(*this, Matrix3x3(Matrix3x3::Uninitialized).SetScale(s));
    return *this;
}

Matrix4x4& Matrix4x4::SetScale(double sx, double sy, double sz)
{
    SetAffineBlock(*this, Matrix3x3(Matrix3x3::Uninitialized).SetScale(sx, sy, sz));
    return *this;
}

Matrix4x4& Matrix4x4::SetScale(const Point3d& s)
{
    SetAffineBlock(*this, Matrix3x3(Matrix3x3::Uninitialized).SetScale(s));
    return *this;
}

Matrix4x4& Matrix4x4::SetReflection(Axis axis)
{
    SetAffineBlock(*this, Matrix3x3(Matrix3x3::Uninitialized).SetReflection(axis));
    return *this;
}

Matrix4x4& Matrix4x4::SetTranslation(double tx, double ty, double tz)
{
    // An earlier translation is replaced, not added to; to combine two, multiply the matrices.
    FillMatrix(1.0);
    elements[12] = tx;
    elements[13] = ty;
    elements[14] = tz;
    return *this;
}

Matrix4x4& Matrix4x4::SetTranslation(const Point3d& t) { return SetTranslation(t.x, t.y, t.z); }

Matrix4x4& Matrix4x4::SetRotation(Axis axis, double degrees)
{
    SetAffineBlock(*this, Matrix3x3(Matrix3x3::Uninitialized).SetRotation(axis, degrees));
    return *this;
}

Matrix4x4& Matrix4x4::SetRotation(const Point3d& axis, double degrees)
{
    SetAffineBlock(*this, Matrix3x3(Matrix3x3::Uninitialized).SetRotation(axis, degrees));
    return *this;
}

Matrix4x4& Matrix4x4::SetRotation(const Point3d& from, const Point3d& to)
{
    SetAffineBlock(*this, Matrix3x3(Matrix3x3::Uninitialized).SetRotation(from, to));
    return *this;
}

Matrix4x4& Matrix4x4::SetRotation(const Point3d& direction)
{
    // For a null direction the block is all zeros but (3,3) is still 1, so Transform takes every
    // finite point to the origin.
    SetAffineBlock(*this, Matrix3x3(Matrix3x3::Uninitialized).SetRotation(direction));
    return *this;
}

Matrix4x4& Matrix4x4::SetRotation(const Point3d& axis, const Point3d& center, double degrees)
{
    // This has to come first: it fills the block that Rotate reads below and resets row 3, which
    // would erase a translation stored earlier.
    SetRotation(axis, degrees);
    // The translation that keeps the center fixed: center - center·R.
    const Point3d turned = Rotate(center);
    // For 90 degrees about z with center (1, 0, 0), turned is (0, 1, 0) and row 3 becomes (1, -1,
    // 0). Transforming the center then gives (0 + 1, 1 - 1, 0), the center again, to within
    // rounding.
    elements[12] = center.x - turned.x;
    elements[13] = center.y - turned.y;
    elements[14] = center.z - turned.z;
    return *this;
}

Matrix4x4& Matrix4x4::FractionalToCartesian(double a, double b, double c, double alpha, double beta,
                                            double gamma)
{
    // The Matrix3x3 builder has the same test, but there it would return the temporary with its
    // elements still unset, and SetAffineBlock would copy those over this matrix. Testing here
    // keeps the old values.
    if (a == 0.0 || b == 0.0 || c == 0.0 || alpha == 0.0 || beta == 0.0 || gamma == 0.0)
        return *this;
    SetAffineBlock(*this, Matrix3x3(Matrix3x3::Uninitialized).FractionalToCartesian(a, b, c, alpha, beta, gamma));
    return *this;
}

Matrix4x4& Matrix4x4::FractionalToCartesian(const Point3d& lengths, const Point3d& angles)
{
    return FractionalToCartesian(lengths.x, lengths.y, lengths.z, angles.x, angles.y, angles.z);
}

void Matrix4x4::Print(std::ostream& out) const { Elements::Print(out, elements); }

Matrix4x4 operator+(const Matrix4x4& a, const Matrix4x4& b) { return detail::Sum(a, b); }

Matrix4x4 operator-(const Matrix4x4& a, const Matrix4x4& b) { return detail::Difference(a, b); }

Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b)
{
    // The result may start unset since the loops store every element, and it is separate from a
    // and b, so both may be the same matrix. For translations by 1 and 2 along x, element (3,0) is
    // 1·1 + 0·0 + 0·0 + 1·2 = 3.
    Matrix4x4 r(Matrix4x4::Uninitialized);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.Set(i, j,
                  a.Get(i, 0) * b.Get(0, j) + a.Get(i, 1) * b.Get(1, j) + a.Get(i, 2) * b.Get(2, j) +
                      a.Get(i, 3) * b.Get(3, j));
    return r;
}

Matrix4x4 operator*(const Matrix4x4& m, double s) { return detail::Scaled(m, s); }

Matrix4x4 operator*(double s, const Matrix4x4& m) { return m * s; }

Matrix4x4 operator/(const Matrix4x4& m, double d) { return detail::Quotient(m, d); }

double Determinant(const Matrix4x4& m) { return m.Determinant(); }

std::ostream& operator<<(std::ostream& out, const Matrix4x4& m) { return Elements::Write(out, m); }

std::istream& operator>>(std::istream& in, Matrix4x4& m) { return Elements::Read(in, m); }

namespace {

// Defaulted members carry no mark of their own (see Export.h): taking their addresses makes the
// library export them with the rest of the class.
[[gnu::used]] const auto defaultedMembers =
    static_cast<Matrix4x4& (Matrix4x4::*)(const Matrix4x4&)>(&Matrix4x4::operator=);

} // namespace

} // namespace Geometry
