// Matrix3x3.h: the 3 x 3 matrix of doubles that rotates, scales and reflects points, with its
// builders, inversion, singular value decomposition and the principal-component fits built on it.
#pragma once

#include <iosfwd>
#include <type_traits>

#include "Export.h"
#include "Point3d.h"
#include <Common/LegacyArray.h>

namespace Geometry {

class Matrix4x4;

// The coordinate axes as the builders take them; other values leave the identity.
enum Axis : int { XAxis = 0, YAxis = 1, ZAxis = 2 };

// Nine doubles, row-major: element (r, c) is at 3r + c. Points are row vectors multiplied on the
// left, p' = p·M, so row 0 is the image of the x unit vector and A·B applied to a point acts as A
// first, then B. Angles are in degrees. Nothing is allocated; the matrix is copied as nine doubles.
class GEOMETRY_API Matrix3x3 {
public:
    // Members defined in this header are marked GEOMETRY_KEEP, so the library carries an exported
    // copy of each.

    // Tags that select a constructor; their values are ignored.
    enum UninitializedMatrix { Uninitialized };
    enum IdentityMatrix { Identity };
    enum NullMatrix { Null };

    // The zero matrix (not the identity).
    GEOMETRY_KEEP Matrix3x3() { FillMatrix(0.0); }
    // Leaves the elements unset.
    GEOMETRY_KEEP Matrix3x3(UninitializedMatrix) {}
    GEOMETRY_KEEP Matrix3x3(IdentityMatrix) { FillMatrix(1.0); }
    GEOMETRY_KEEP Matrix3x3(NullMatrix) { FillMatrix(0.0); }
    // Nine doubles, row-major.
    GEOMETRY_KEEP Matrix3x3(const double* values) { CopyMatrix(values); }
    // Elements row by row: (0,0), (0,1), (0,2), (1,0), ... (2,2).
    GEOMETRY_KEEP Matrix3x3(double m00, double m01, double m02, double m10, double m11, double m12, double m20,
                            double m21, double m22)
    {
        Set(m00, m01, m02, m10, m11, m12, m20, m21, m22);
    }
    Matrix3x3(const Matrix3x3&) = default;
    // Rotation constructors: the same matrices as the SetRotation forms with these arguments
    // (the two-vector form turns from onto to; it is not the frame builder).
    Matrix3x3(Axis axis, double degrees);
    Matrix3x3(const Point3d& axis, double degrees);
    Matrix3x3(const Point3d& from, const Point3d& to);

    Matrix3x3& operator=(const Matrix3x3&) = default;
    // The upper-left 3 x 3 block (rows 0-2, columns 0-2) of m.
    Matrix3x3& operator=(const Matrix4x4& m);

    // Element (row, column); each index is clamped into 0..2.
    GEOMETRY_KEEP double& operator()(int row, int column) { return elements[3 * Clamp(row) + Clamp(column)]; }
    GEOMETRY_KEEP const double& operator()(int row, int column) const
    {
        return elements[3 * Clamp(row) + Clamp(column)];
    }
    // Element (row, column) without a range check: indices must lie in 0..2.
    [[nodiscard]] GEOMETRY_KEEP double Get(int row, int column) const { return elements[3 * row + column]; }
    // Stores the value only when both indices lie in 0..2; otherwise nothing changes.
    GEOMETRY_KEEP Matrix3x3& Set(int row, int column, double value)
    {
        if (row >= 0 && row <= 2 && column >= 0 && column <= 2)
            elements[3 * row + column] = value;
        return *this;
    }
    // The first of the nine row-major elements.
    GEOMETRY_KEEP operator double*() { return elements; }
    GEOMETRY_KEEP operator const double*() const { return elements; }
    // Copies the nine elements, row-major, into values.
    GEOMETRY_KEEP void Get(double* values) const
    {
        for (int i = 0; i < 9; ++i)
            values[i] = elements[i];
    }
    GEOMETRY_KEEP Matrix3x3& Set(const double* values)
    {
        CopyMatrix(values);
        return *this;
    }
    GEOMETRY_KEEP Matrix3x3& Set(double m00, double m01, double m02, double m10, double m11, double m12,
                                 double m20, double m21, double m22)
    {
        elements[0] = m00;
        elements[1] = m01;
        elements[2] = m02;
        elements[3] = m10;
        elements[4] = m11;
        elements[5] = m12;
        elements[6] = m20;
        elements[7] = m21;
        elements[8] = m22;
        return *this;
    }
    GEOMETRY_KEEP Matrix3x3& SetIdentity()
    {
        FillMatrix(1.0);
        return *this;
    }
    GEOMETRY_KEEP Matrix3x3& SetNull()
    {
        FillMatrix(0.0);
        return *this;
    }

    Matrix3x3& operator+=(const Matrix3x3& m);
    Matrix3x3& operator-=(const Matrix3x3& m);
    Matrix3x3& operator*=(double s);
    // Unchanged when d equals 0.
    Matrix3x3& operator/=(double d);
    // This becomes this·m, formed from both old values (so A *= A gives A·A).
    Matrix3x3& operator*=(const Matrix3x3& m);

    // p·M: p'[c] = x·M(0,c) + y·M(1,c) + z·M(2,c).
    [[nodiscard]] GEOMETRY_KEEP Point3d Transform(const Point3d& p) const
    {
        return Point3d(p.x * elements[0] + p.y * elements[3] + p.z * elements[6],
                       p.x * elements[1] + p.y * elements[4] + p.z * elements[7],
                       p.x * elements[2] + p.y * elements[5] + p.z * elements[8]);
    }
    // Replaces p by p·M.
    GEOMETRY_KEEP void Transform(Point3d& p) const { p = Transform(static_cast<const Point3d&>(p)); }
    // Identical to Transform.
    [[nodiscard]] GEOMETRY_KEEP Point3d Rotate(const Point3d& p) const { return Transform(p); }
    GEOMETRY_KEEP void Rotate(Point3d& p) const { p = Transform(static_cast<const Point3d&>(p)); }

    // Transposes in place.
    Matrix3x3& Transpose();
    // The determinant by expansion along the first row; Det is the same.
    [[nodiscard]] double Determinant() const;
    [[nodiscard]] double Det() const;
    // Replaces the matrix by its inverse (Gauss-Jordan elimination with partial pivoting). When a
    // pivot column is exactly zero the matrix is singular and keeps the values it had. No other
    // test: a nearly singular matrix gives a huge inverse.
    Matrix3x3& Invert();

    // Builders; each overwrites the whole matrix and returns it.
    // The identity with s (or sx, sy, sz) on the diagonal.
    Matrix3x3& SetScale(double s);
    Matrix3x3& SetScale(double sx, double sy, double sz);
    Matrix3x3& SetScale(const Point3d& s);
    // The identity with -1 at the diagonal element of the axis.
    Matrix3x3& SetReflection(Axis axis);
    // Rotation about a coordinate axis. For x and z, +s lands at (1,2) and (0,1): counter-clockwise
    // seen from the positive end. For y, +s lands at (0,2), turning (1, 0, 0) towards (0, 0, 1):
    // the opposite sense of the axis-vector form with (0, 1, 0).
    Matrix3x3& SetRotation(Axis axis, double degrees);
    // Right-handed rotation about the normalised axis; a null axis gives cos(angle) times identity.
    Matrix3x3& SetRotation(const Point3d& axis, double degrees);
    // The rotation turning the direction of from onto that of to (about from x to; a half turn
    // about from.Normal() when antiparallel), to within rounding also for nearly antiparallel
    // vectors. The identity when either is null, or the two are equal or parallel.
    Matrix3x3& SetRotation(const Point3d& from, const Point3d& to);
    // A right-handed orthonormal frame with row 2 the normalised direction: it takes the z unit
    // vector onto the direction. Row 1 is the normalised direction x (0.123456, 0.789123, 0.601701),
    // or, within 0.06 degrees of that helper's line, Normal() of the direction. A null direction
    // gives the zero matrix.
    Matrix3x3& SetRotation(const Point3d& direction);
    // Crystallographic frame: cell edges a, b, c and angles alpha (b, c), beta (a, c), gamma (a, b)
    // in degrees. Rows are the cell vectors, a along x, b in the x-y plane, so fractional (u, v, w)
    // times M gives Cartesian coordinates. Any argument equal to 0 leaves the matrix untouched;
    // angles that form no cell give NaN at (2,2).
    Matrix3x3& FractionalToCartesian(double a, double b, double c, double alpha, double beta, double gamma);
    // The same with a, b, c from lengths and alpha, beta, gamma from angles.
    Matrix3x3& FractionalToCartesian(const Point3d& lengths, const Point3d& angles);

    // Principal components of a point set: the centroid, three orthonormal right-handed axes
    // ordered by decreasing spread (a3 is the normal of the best-fitting plane; the sign of each
    // axis is the decomposition's), and the largest extent of the points from the centroid along
    // each axis, positive (along +ak) then negative, each at least 0. An empty set gives the
    // origin, the unit axes and zero extents. Points scaled by a power of two give the same axes
    // and scaled centroid and extents, over the whole range of finite doubles.
    static void PCA(const Common::LegacyArray<Point3d>& points, Point3d& centroid, Point3d& a1, Point3d& a2,
                    Point3d& a3, double& a1Positive, double& a1Negative, double& a2Positive, double& a2Negative,
                    double& a3Positive, double& a3Negative);
    // The segment along a1 through the centroid covering the projections of all points:
    // first = c + (positive extent)·a1, second = c - (negative extent)·a1.
    static void BestFittingLine(const Common::LegacyArray<Point3d>& points, Point3d& first, Point3d& second);
    // The four corners of the rectangle in the plane of a1 and a2 through the centroid covering
    // the projections of all points, counter-clockwise seen from the side a3 points to.
    static void BestFittingPlane(const Common::LegacyArray<Point3d>& points, Point3d* const corners);

    // Writes the rows in fixed-point notation (the flag stays set), fields of width 10, each row
    // ended by endl.
    void Print(std::ostream& out) const;

private:
    // The singular value decomposition M = U·Σ·V by plane rotations (bidiagonalisation, shifted
    // sweeps, sign and order clean-up). On return A holds Σ, sorted descending and non-negative.
    // (c, s) = ±(a, b)/|(a, b)|, positive on the larger of |a|, |b|.
    static void ComGiv(double a, double b, double& c, double& s);
    // Rotates rows i, j of A by (p, q) and columns i, j of U to compensate (U·A unchanged).
    static void PreGMU(Matrix3x3& A, Matrix3x3& U, double p, double q, int i, int j);
    // Rotates columns i, j of A by (p, q) and rows i, j of V to compensate (A·V unchanged).
    static void PosGMU(Matrix3x3& A, Matrix3x3& V, double p, double q, int i, int j);
    // Row rotation of rows i and j that zeroes A(j, col); nothing when it already is 0.
    static void PreGiv(Matrix3x3& A, int i, int j, int col, Matrix3x3& U);
    // Column rotation of columns i and j that zeroes A(row, j); nothing when it already is 0.
    static void PosGiv(Matrix3x3& A, int i, int j, int row, Matrix3x3& V);
    static void SVD(Matrix3x3& A, Matrix3x3& U, Matrix3x3& V);
    // Makes the diagonal of S non-negative and sorts it descending, keeping U·S·V.
    static void SVDiag(Matrix3x3& U, Matrix3x3& S, Matrix3x3& V);
    // Column number 1..3 of M (clamped into that range) into out.
    static void MatrixToVector(Matrix3x3& M, int column, Point3d& out);

    GEOMETRY_KEEP void CopyMatrix(const double* values)
    {
        for (int i = 0; i < 9; ++i)
            elements[i] = values[i];
    }
    GEOMETRY_KEEP void CopyMatrix(const Matrix3x3& m) { CopyMatrix(m.elements); }
    // The upper-left 3 x 3 block of m.
    void CopyMatrix(const Matrix4x4& m);
    // value on the diagonal, 0 elsewhere.
    GEOMETRY_KEEP void FillMatrix(double value)
    {
        for (int i = 0; i < 9; ++i)
            elements[i] = 0.0;
        elements[0] = value;
        elements[4] = value;
        elements[8] = value;
    }
    GEOMETRY_KEEP static int Clamp(int index) { return index < 0 ? 0 : (index > 2 ? 2 : index); }

    // Lets the unit tests reach the decomposition directly, for general (non-symmetric) matrices
    // that no point set produces; nothing in the library defines it.
    friend struct MatrixTestAccess;

    double elements[9];
};

static_assert(std::is_trivially_copyable<Matrix3x3>::value, "Matrix3x3 is copied as nine doubles");
static_assert(std::is_standard_layout<Matrix3x3>::value, "Matrix3x3 is laid out as nine doubles");
static_assert(sizeof(Matrix3x3) == 9 * sizeof(double), "Matrix3x3 holds exactly nine doubles");

[[nodiscard]] GEOMETRY_API Matrix3x3 operator+(const Matrix3x3& a, const Matrix3x3& b);
[[nodiscard]] GEOMETRY_API Matrix3x3 operator-(const Matrix3x3& a, const Matrix3x3& b);
// a·b: element (i, j) = sum over k of a(i,k)·b(k,j).
[[nodiscard]] GEOMETRY_API Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b);
[[nodiscard]] GEOMETRY_API Matrix3x3 operator*(const Matrix3x3& m, double s);
[[nodiscard]] GEOMETRY_API Matrix3x3 operator*(double s, const Matrix3x3& m);
// An unchanged copy of m when d equals 0.
[[nodiscard]] GEOMETRY_API Matrix3x3 operator/(const Matrix3x3& m, double d);
// p·M, the same as m.Transform(p).
[[nodiscard]] GEOMETRY_INLINE Point3d operator*(const Point3d& p, const Matrix3x3& m) { return m.Transform(p); }
[[nodiscard]] GEOMETRY_API double Determinant(const Matrix3x3& m);

// The nine elements row-major, each in a field of the stream's width when that is non-zero (no
// separator), else each followed by one blank; no line break.
GEOMETRY_API std::ostream& operator<<(std::ostream& out, const Matrix3x3& m);
// Reads nine doubles; the matrix is assigned only when all nine were read, else it is untouched.
GEOMETRY_API std::istream& operator>>(std::istream& in, Matrix3x3& m);

} // namespace Geometry
