// Matrix4x4.h: the 4 x 4 matrix of doubles for homogeneous (and projective) transforms of points.
#pragma once

#include <cmath>
#include <iosfwd>
#include <type_traits>

#include "Export.h"
#include "Matrix3x3.h"
#include "Point3d.h"

namespace Geometry {

// Sixteen doubles, row-major: element (r, c) is at 4r + c. A point p is the row vector
// (x, y, z, 1) multiplied on the left, p' = (x, y, z, 1)·M: the upper-left 3 x 3 block is the
// linear part, row 3 the translation, column 3 gives the homogeneous weight (0, 0, 0, 1 for an
// affine transform), and A·B applied to a point acts as A first. Angles are in degrees.
class GEOMETRY_API Matrix4x4 {
public:
    // Members defined in this header are marked GEOMETRY_KEEP, so the library carries an exported
    // copy of each.

    // Tags that select a constructor; their values are ignored.
    enum UninitializedMatrix { Uninitialized };
    enum IdentityMatrix { Identity };
    enum NullMatrix { Null };

    // The zero matrix (not the identity).
    GEOMETRY_KEEP Matrix4x4() { FillMatrix(0.0); }
    // Leaves the elements unset.
    GEOMETRY_KEEP Matrix4x4(UninitializedMatrix) {}
    GEOMETRY_KEEP Matrix4x4(IdentityMatrix) { FillMatrix(1.0); }
    GEOMETRY_KEEP Matrix4x4(NullMatrix) { FillMatrix(0.0); }
    // Sixteen doubles, row-major.
    GEOMETRY_KEEP Matrix4x4(const double* values) { CopyMatrix(values); }
    // Elements row by row: (0,0), (0,1), (0,2), (0,3), (1,0), ... (3,3).
    GEOMETRY_KEEP Matrix4x4(double m00, double m01, double m02, double m03, double m10, double m11, double m12,
                            double m13, double m20, double m21, double m22, double m23, double m30, double m31,
                            double m32, double m33)
    {
        Set(m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33);
    }
    Matrix4x4(const Matrix4x4&) = default;
    // Rotation constructors: the same matrices as the SetRotation forms with these arguments
    // (the two-point form turns from onto to; the three-argument form rotates about an axis
    // through center).
    Matrix4x4(Axis axis, double degrees);
    Matrix4x4(const Point3d& axis, double degrees);
    Matrix4x4(const Point3d& from, const Point3d& to);
    Matrix4x4(const Point3d& axis, const Point3d& center, double degrees);

    Matrix4x4& operator=(const Matrix4x4&) = default;
    // Writes m into rows 0-2, columns 0-2 and sets (3,3) to 0 (not 1); the other six elements of
    // row 3 and column 3 keep their values.
    Matrix4x4& operator=(const Matrix3x3& m);

    // Element (row, column); each index is clamped into 0..3.
    GEOMETRY_KEEP double& operator()(int row, int column) { return elements[4 * Clamp(row) + Clamp(column)]; }
    GEOMETRY_KEEP const double& operator()(int row, int column) const
    {
        return elements[4 * Clamp(row) + Clamp(column)];
    }
    // Element (row, column) without a range check: indices must lie in 0..3.
    [[nodiscard]] GEOMETRY_KEEP double Get(int row, int column) const { return elements[4 * row + column]; }
    // Stores the value only when both indices lie in 0..3; otherwise nothing changes.
    GEOMETRY_KEEP Matrix4x4& Set(int row, int column, double value)
    {
        if (row >= 0 && row <= 3 && column >= 0 && column <= 3)
            elements[4 * row + column] = value;
        return *this;
    }
    // The first of the sixteen row-major elements.
    GEOMETRY_KEEP operator double*() { return elements; }
    GEOMETRY_KEEP operator const double*() const { return elements; }
    // Copies the sixteen elements, row-major, into values.
    GEOMETRY_KEEP void Get(double* values) const
    {
        for (int i = 0; i < 16; ++i)
            values[i] = elements[i];
    }
    GEOMETRY_KEEP Matrix4x4& Set(const double* values)
    {
        CopyMatrix(values);
        return *this;
    }
    GEOMETRY_KEEP Matrix4x4& Set(double m00, double m01, double m02, double m03, double m10, double m11,
                                 double m12, double m13, double m20, double m21, double m22, double m23,
                                 double m30, double m31, double m32, double m33)
    {
        elements[0] = m00;
        elements[1] = m01;
        elements[2] = m02;
        elements[3] = m03;
        elements[4] = m10;
        elements[5] = m11;
        elements[6] = m12;
        elements[7] = m13;
        elements[8] = m20;
        elements[9] = m21;
        elements[10] = m22;
        elements[11] = m23;
        elements[12] = m30;
        elements[13] = m31;
        elements[14] = m32;
        elements[15] = m33;
        return *this;
    }
    // The translation, row 3 without column 3.
    [[nodiscard]] GEOMETRY_KEEP Point3d GetTranslation() const
    {
        return Point3d(elements[12], elements[13], elements[14]);
    }
    GEOMETRY_KEEP void GetTranslation(Point3d& t) const { t = GetTranslation(); }
    GEOMETRY_KEEP Matrix4x4& SetIdentity()
    {
        FillMatrix(1.0);
        return *this;
    }
    GEOMETRY_KEEP Matrix4x4& SetNull()
    {
        FillMatrix(0.0);
        return *this;
    }

    Matrix4x4& operator+=(const Matrix4x4& m);
    Matrix4x4& operator-=(const Matrix4x4& m);
    Matrix4x4& operator*=(double s);
    // Unchanged when d equals 0.
    Matrix4x4& operator/=(double d);
    // This becomes this·m, formed from both old values (so A *= A gives A·A).
    Matrix4x4& operator*=(const Matrix4x4& m);

    // The projective product (x, y, z, 1)·M divided by its weight w; Point3d::maximum when
    // |w| <= 2^-52 (the double epsilon). A negative weight divides as well.
    [[nodiscard]] GEOMETRY_KEEP Point3d Transform(const Point3d& p) const
    {
        // A weight at or below the double epsilon 2^-52 counts as vanishing.
        const double vanishingWeight = 2.220446049250313e-16;
        const double w = p.x * elements[3] + p.y * elements[7] + p.z * elements[11] + elements[15];
        if (std::fabs(w) <= vanishingWeight)
            return Point3d::maximum;
        return Point3d((p.x * elements[0] + p.y * elements[4] + p.z * elements[8] + elements[12]) / w,
                       (p.x * elements[1] + p.y * elements[5] + p.z * elements[9] + elements[13]) / w,
                       (p.x * elements[2] + p.y * elements[6] + p.z * elements[10] + elements[14]) / w);
    }
    GEOMETRY_KEEP void Transform(Point3d& p) const { p = Transform(static_cast<const Point3d&>(p)); }
    // The upper-left 3 x 3 block alone: no translation, no weight, no division.
    [[nodiscard]] GEOMETRY_KEEP Point3d Rotate(const Point3d& p) const
    {
        return Point3d(p.x * elements[0] + p.y * elements[4] + p.z * elements[8],
                       p.x * elements[1] + p.y * elements[5] + p.z * elements[9],
                       p.x * elements[2] + p.y * elements[6] + p.z * elements[10]);
    }
    GEOMETRY_KEEP void Rotate(Point3d& p) const { p = Rotate(static_cast<const Point3d&>(p)); }

    // Transposes in place.
    Matrix4x4& Transpose();
    // Laplace expansion along row 0, each 3 x 3 minor by its first row; Det is the same.
    [[nodiscard]] double Determinant() const;
    [[nodiscard]] double Det() const;
    // Replaces the whole matrix (projective part included) by its inverse, as Matrix3x3::Invert;
    // a matrix with an exactly zero pivot column keeps the values it had.
    Matrix4x4& Invert();

    // Builders; each overwrites the whole matrix and returns it. The upper-left block is that of
    // the Matrix3x3 builder of the same name, completed by row 3 and column 3 of the identity.
    Matrix4x4& SetScale(double s);
    Matrix4x4& SetScale(double sx, double sy, double sz);
    Matrix4x4& SetScale(const Point3d& s);
    Matrix4x4& SetReflection(Axis axis);
    // The identity with row 3 = (tx, ty, tz, 1).
    Matrix4x4& SetTranslation(double tx, double ty, double tz);
    Matrix4x4& SetTranslation(const Point3d& t);
    Matrix4x4& SetRotation(Axis axis, double degrees);
    Matrix4x4& SetRotation(const Point3d& axis, double degrees);
    Matrix4x4& SetRotation(const Point3d& from, const Point3d& to);
    Matrix4x4& SetRotation(const Point3d& direction);
    // Rotation about the line through center along axis: p·M = (p - center)·R + center.
    Matrix4x4& SetRotation(const Point3d& axis, const Point3d& center, double degrees);
    // Crystallographic frame in the upper-left block; any argument equal to 0 leaves the matrix
    // untouched.
    Matrix4x4& FractionalToCartesian(double a, double b, double c, double alpha, double beta, double gamma);
    Matrix4x4& FractionalToCartesian(const Point3d& lengths, const Point3d& angles);

    // Writes the rows in fixed-point notation (the flag stays set), fields of width 10, each row
    // ended by endl.
    void Print(std::ostream& out) const;

private:
    GEOMETRY_KEEP void CopyMatrix(const double* values)
    {
        for (int i = 0; i < 16; ++i)
            elements[i] = values[i];
    }
    GEOMETRY_KEEP void CopyMatrix(const Matrix4x4& m) { CopyMatrix(m.elements); }
    // The block copy of operator=(const Matrix3x3&).
    void CopyMatrix(const Matrix3x3& m);
    // value on the diagonal, 0 elsewhere.
    GEOMETRY_KEEP void FillMatrix(double value)
    {
        for (int i = 0; i < 16; ++i)
            elements[i] = 0.0;
        elements[0] = value;
        elements[5] = value;
        elements[10] = value;
        elements[15] = value;
    }
    GEOMETRY_KEEP static int Clamp(int index) { return index < 0 ? 0 : (index > 3 ? 3 : index); }

    double elements[16];
};

static_assert(std::is_trivially_copyable<Matrix4x4>::value, "Matrix4x4 is copied as sixteen doubles");
static_assert(std::is_standard_layout<Matrix4x4>::value, "Matrix4x4 is laid out as sixteen doubles");
static_assert(sizeof(Matrix4x4) == 16 * sizeof(double), "Matrix4x4 holds exactly sixteen doubles");

[[nodiscard]] GEOMETRY_API Matrix4x4 operator+(const Matrix4x4& a, const Matrix4x4& b);
[[nodiscard]] GEOMETRY_API Matrix4x4 operator-(const Matrix4x4& a, const Matrix4x4& b);
// a·b: element (i, j) = sum over k of a(i,k)·b(k,j).
[[nodiscard]] GEOMETRY_API Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b);
[[nodiscard]] GEOMETRY_API Matrix4x4 operator*(const Matrix4x4& m, double s);
[[nodiscard]] GEOMETRY_API Matrix4x4 operator*(double s, const Matrix4x4& m);
// An unchanged copy of m when d equals 0.
[[nodiscard]] GEOMETRY_API Matrix4x4 operator/(const Matrix4x4& m, double d);
// The projective product, the same as m.Transform(p).
[[nodiscard]] GEOMETRY_INLINE Point3d operator*(const Point3d& p, const Matrix4x4& m) { return m.Transform(p); }
[[nodiscard]] GEOMETRY_API double Determinant(const Matrix4x4& m);

// The sixteen elements row-major, each in a field of the stream's width when that is non-zero
// (no separator), else each followed by one blank; no line break.
GEOMETRY_API std::ostream& operator<<(std::ostream& out, const Matrix4x4& m);
// Reads sixteen doubles; the matrix is assigned only when all were read, else it is untouched.
GEOMETRY_API std::istream& operator>>(std::istream& in, Matrix4x4& m);

} // namespace Geometry
