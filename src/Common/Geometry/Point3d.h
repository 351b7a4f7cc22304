// Point3d.h: a double-precision point or direction in three dimensions, with its vector geometry.
#pragma once

#include <cmath>
#include <iosfwd>
#include <type_traits>

#include "Export.h"
#include <Common/LegacyArray.h>

namespace Geometry {

// Three contiguous doubles x, y, z; any values, NaN and infinities included, form a valid point.
// All angles are in degrees. Failures are absorbed by the defensive results stated per member.
class GEOMETRY_API Point3d {
public:
    enum UninitializedPoint { Uninitialized };

    double x;
    double y;
    double z;

    // Named constants; minimum and maximum hold -+3.4028234663852886e+38, the largest float.
    static const Point3d origin;
    static const Point3d zero;
    static const Point3d iVector;
    static const Point3d jVector;
    static const Point3d kVector;
    static const Point3d minimum;
    static const Point3d maximum;

    GEOMETRY_KEEP constexpr Point3d() : x(0.0), y(0.0), z(0.0) {}
    GEOMETRY_KEEP constexpr Point3d(double px, double py, double pz) : x(px), y(py), z(pz) {}
    // Leaves the components unset.
    GEOMETRY_KEEP Point3d(UninitializedPoint) {}
    // (0, 0, 0), then p[0], p[1], p[2] when p is not null.
    GEOMETRY_KEEP Point3d(const double* const p) : x(0.0), y(0.0), z(0.0)
    {
        if (p) {
            x = p[0];
            y = p[1];
            z = p[2];
        }
    }
    GEOMETRY_KEEP Point3d(const float* const p) : x(0.0), y(0.0), z(0.0)
    {
        if (p) {
            x = p[0];
            y = p[1];
            z = p[2];
        }
    }
    // (0, 0, 0), then the point read by operator>>; stays (0, 0, 0) when the read fails.
    Point3d(std::istream& in);

    double GetX() const { return x; }
    double GetY() const { return y; }
    double GetZ() const { return z; }
    void GetXYZ(double& px, double& py, double& pz) const
    {
        px = x;
        py = y;
        pz = z;
    }
    void GetXYZ(float& px, float& py, float& pz) const
    {
        px = static_cast<float>(x);
        py = static_cast<float>(y);
        pz = static_cast<float>(z);
    }
    void SetX(double v) { x = v; }
    void SetY(double v) { y = v; }
    void SetZ(double v) { z = v; }
    void SetXYZ(double px, double py, double pz)
    {
        x = px;
        y = py;
        z = pz;
    }
    void SetXYZ(const Point3d& p)
    {
        x = p.x;
        y = p.y;
        z = p.z;
    }

    // 0, 1, 2 select x, y, z; any other index selects x.
    double& operator[](int i) { return i == 1 ? y : (i == 2 ? z : x); }
    const double& operator[](int i) const { return i == 1 ? y : (i == 2 ? z : x); }
    // Pointer to x, the first of the three contiguous components.
    operator double*() { return &x; }
    operator const double*() const { return &x; }

    Point3d& operator+=(const Point3d& p)
    {
        x += p.x;
        y += p.y;
        z += p.z;
        return *this;
    }
    Point3d& operator+=(double s)
    {
        x += s;
        y += s;
        z += s;
        return *this;
    }
    Point3d& operator-=(const Point3d& p)
    {
        x -= p.x;
        y -= p.y;
        z -= p.z;
        return *this;
    }
    Point3d& operator-=(double s)
    {
        x -= s;
        y -= s;
        z -= s;
        return *this;
    }
    // Componentwise product.
    Point3d& operator*=(const Point3d& p)
    {
        x *= p.x;
        y *= p.y;
        z *= p.z;
        return *this;
    }
    Point3d& operator*=(double s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    // Componentwise quotient; unchanged when any component of p equals 0 (NaN does not).
    Point3d& operator/=(const Point3d& p)
    {
        if (p.x != 0.0 && p.y != 0.0 && p.z != 0.0) {
            x /= p.x;
            y /= p.y;
            z /= p.z;
        }
        return *this;
    }
    // Unchanged when s equals 0.
    Point3d& operator/=(double s)
    {
        if (s != 0.0) {
            x /= s;
            y /= s;
            z /= s;
        }
        return *this;
    }

    // p - this: the vector from this point to p.
    Point3d Direction(const Point3d& p) const { return Point3d(p.x - x, p.y - y, p.z - z); }
    double Dot(const Point3d& p) const { return x * p.x + y * p.y + z * p.z; }
    Point3d MidPoint(const Point3d& p) const
    {
        return Point3d((x + p.x) * 0.5, (y + p.y) * 0.5, (z + p.z) * 0.5);
    }
    double Sum() const { return x + y + z; }
    double SumSquares() const { return x * x + y * y + z * z; }
    double Length2() const { return x * x + y * y + z * z; }
    double Length() const { return std::sqrt(x * x + y * y + z * z); }

    // Squared distance |q - this|^2, and the distance.
    double Distance2(const Point3d& q) const
    {
        const double dx = q.x - x;
        const double dy = q.y - y;
        const double dz = q.z - z;
        return dx * dx + dy * dy + dz * dz;
    }
    double Distance(const Point3d& q) const { return std::sqrt(Distance2(q)); }
    // Squared distance to the infinite line through a and b; 0 when a and b are 0.001 apart or less.
    double DistanceToLine2(const Point3d& a, const Point3d& b) const;
    double DistanceToLine(const Point3d& a, const Point3d& b) const;
    // Squared distance to the plane through a with normal b - a; side = 1 in front, -1 otherwise.
    // When b - a is 0.001 long or less the result is 0 and side is not written.
    double DistanceToPlane2(const Point3d& a, const Point3d& b, int& side) const;
    double DistanceToPlane(const Point3d& a, const Point3d& b, int& side) const;
    // True when the sum of the absolute component differences is at most tolerance.
    bool Compare(const Point3d& q, double tolerance) const
    {
        return std::fabs(x - q.x) + std::fabs(y - q.y) + std::fabs(z - q.z) <= tolerance;
    }
    // False when a component lies below low or above high; faces count as inside.
    bool CheckInsideBox(const Point3d& low, const Point3d& high) const
    {
        if (x < low.x || x > high.x)
            return false;
        if (y < low.y || y > high.y)
            return false;
        if (z < low.z || z > high.z)
            return false;
        return true;
    }

    // Foot of the perpendicular on the line through a and b; a when a and b coincide.
    Point3d ProjectToLine(const Point3d& a, const Point3d& b) const;
    // This point moved along b - a by distance * side (the unnormalised b - a, so it lands on the
    // plane when |b - a| = 1). Writes the distance and the side; for a degenerate plane the result
    // is this point, the distance 0 and side is left as the caller set it.
    Point3d ProjectToPlane(const Point3d& a, const Point3d& b, double& distance, int& side) const;
    // The same with the distance rounded to float, and the rounded value used for the move.
    Point3d ProjectToPlane(const Point3d& a, const Point3d& b, float& distance, int& side) const;

    // The cross product this x q, not normalised.
    Point3d Cross(const Point3d& q) const
    {
        return Point3d(y * q.z - z * q.y, z * q.x - x * q.z, x * q.y - y * q.x);
    }
    // this x q; when all three components are exactly 0, Normal() of this point instead.
    Point3d CrossNormal(const Point3d& q) const;
    // A unit vector perpendicular to this one; the null vector gives (1, 1, 1)/sqrt(3).
    Point3d Normal() const;

    // Rescales to the given length; unchanged when the length already matches exactly or the
    // point is null (or NaN). A negative length reverses the direction.
    Point3d& ChangeLength(double length)
    {
        const double l = std::sqrt(x * x + y * y + z * z);
        if (l == length || !(l > 0.0))
            return *this;
        const double f = length / l;
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    Point3d& Normalize() { return ChangeLength(1.0); }
    // Right-handed rotations about the coordinate axes, in degrees; 0 leaves the point untouched.
    Point3d& RotateAboutX(double degrees);
    Point3d& RotateAboutY(double degrees);
    Point3d& RotateAboutZ(double degrees);
    // Componentwise extremes: a component is replaced where q's is strictly greater (smaller).
    Point3d& Maximum(const Point3d& q)
    {
        if (q.x > x)
            x = q.x;
        if (q.y > y)
            y = q.y;
        if (q.z > z)
            z = q.z;
        return *this;
    }
    Point3d& Minimum(const Point3d& q)
    {
        if (q.x < x)
            x = q.x;
        if (q.y < y)
            y = q.y;
        if (q.z < z)
            z = q.z;
        return *this;
    }
    // x^|n| + y^|n| + z^|n| by pow; n = 0 gives 3 for finite points.
    double SumPowers(int n) const;
};

static_assert(std::is_trivially_copyable<Point3d>::value, "Point3d is copied as three doubles");
static_assert(std::is_standard_layout<Point3d>::value, "Point3d is laid out as three doubles");
static_assert(sizeof(Point3d) == 3 * sizeof(double), "Point3d holds exactly x, y, z");

GEOMETRY_API inline Point3d operator+(const Point3d& a, const Point3d& b)
{
    return Point3d(a.x + b.x, a.y + b.y, a.z + b.z);
}
GEOMETRY_API inline Point3d operator-(const Point3d& a, const Point3d& b)
{
    return Point3d(a.x - b.x, a.y - b.y, a.z - b.z);
}
// Componentwise product, not a dot or cross product.
GEOMETRY_API inline Point3d operator*(const Point3d& a, const Point3d& b)
{
    return Point3d(a.x * b.x, a.y * b.y, a.z * b.z);
}
GEOMETRY_API inline Point3d operator*(const Point3d& a, double s) { return Point3d(a.x * s, a.y * s, a.z * s); }
GEOMETRY_API inline Point3d operator*(double s, const Point3d& a) { return Point3d(a.x * s, a.y * s, a.z * s); }
// Componentwise quotient; an unchanged copy of a when any component of b equals 0.
GEOMETRY_API inline Point3d operator/(const Point3d& a, const Point3d& b)
{
    Point3d r(a);
    r /= b;
    return r;
}
// An unchanged copy of a when s equals 0.
GEOMETRY_API inline Point3d operator/(const Point3d& a, double s)
{
    Point3d r(a);
    r /= s;
    return r;
}
GEOMETRY_API inline Point3d operator+(const Point3d& a) { return a; }
GEOMETRY_API inline Point3d operator-(const Point3d& a) { return Point3d(-a.x, -a.y, -a.z); }
// Equal when the absolute differences sum to at most 2^-126, the smallest normal float.
GEOMETRY_API inline bool operator==(const Point3d& a, const Point3d& b)
{
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) <= 1.1754943508222875e-38;
}
GEOMETRY_API inline bool operator!=(const Point3d& a, const Point3d& b) { return !(a == b); }

// Writes x, y, z separated by one blank; with a field width w > 0 set, three fields of width w
// and no separator. The stream's precision and flags apply; nothing follows z.
GEOMETRY_API std::ostream& operator<<(std::ostream& out, const Point3d& p);
// Reads three doubles; p is assigned only when all three were read, else p is untouched and
// the stream is left failed.
GEOMETRY_API std::istream& operator>>(std::istream& in, Point3d& p);

// Free twins of the members: the point the member is called on comes first.
GEOMETRY_API inline Point3d Direction(const Point3d& a, const Point3d& b) { return a.Direction(b); }
GEOMETRY_API inline double DotProduct(const Point3d& a, const Point3d& b) { return a.Dot(b); }
GEOMETRY_API inline Point3d MidPoint(const Point3d& a, const Point3d& b) { return a.MidPoint(b); }
GEOMETRY_API inline double Sum(const Point3d& p) { return p.Sum(); }
GEOMETRY_API inline double SumSquares(const Point3d& p) { return p.SumSquares(); }
GEOMETRY_API inline double Length2(const Point3d& p) { return p.Length2(); }
GEOMETRY_API inline double Length(const Point3d& p) { return p.Length(); }
GEOMETRY_API inline double Distance2(const Point3d& p, const Point3d& q) { return p.Distance2(q); }
GEOMETRY_API inline double Distance(const Point3d& p, const Point3d& q) { return p.Distance(q); }
GEOMETRY_API double DistanceToLine2(const Point3d& p, const Point3d& a, const Point3d& b);
GEOMETRY_API double DistanceToLine(const Point3d& p, const Point3d& a, const Point3d& b);
GEOMETRY_API double DistanceToPlane2(const Point3d& p, const Point3d& a, const Point3d& b, int& side);
GEOMETRY_API double DistanceToPlane(const Point3d& p, const Point3d& a, const Point3d& b, int& side);
GEOMETRY_API inline bool Compare(const Point3d& p, const Point3d& q, double tolerance) { return p.Compare(q, tolerance); }
// Note the order: the point comes last.
GEOMETRY_API inline bool CheckPointInsideBox(const Point3d& low, const Point3d& high, const Point3d& p)
{
    return p.CheckInsideBox(low, high);
}
GEOMETRY_API Point3d ProjectToLine(const Point3d& p, const Point3d& a, const Point3d& b);
GEOMETRY_API Point3d ProjectToPlane(const Point3d& p, const Point3d& a, const Point3d& b, double& distance,
                                    int& side);
GEOMETRY_API Point3d ProjectToPlane(const Point3d& p, const Point3d& a, const Point3d& b, float& distance,
                                    int& side);

// The angle at vertex b between b->a and b->c, 0 to 180 degrees; about 90 for vanishing vectors.
GEOMETRY_API double Angle(const Point3d& a, const Point3d& b, const Point3d& c);
// The torsion angle of a-b-c-d about b->c, -180 to 180 degrees (positive when b-a turns clockwise
// onto c-d looking along b->c); collinear input gives 90, a NaN or infinite coordinate NaN.
GEOMETRY_API double Dihedral(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d);
// Identical to Dihedral.
GEOMETRY_API double Torsion(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d);

GEOMETRY_API inline Point3d CrossProduct(const Point3d& p, const Point3d& q) { return p.Cross(q); }
// out = p x q; when that is null under Point3d equality, out = p.Normal(). out may alias p or q.
GEOMETRY_API void CrossProduct(const Point3d& p, const Point3d& q, Point3d& out);
GEOMETRY_API Point3d CrossNormal(const Point3d& p, const Point3d& q);
// The same as the three-argument CrossProduct.
GEOMETRY_API void CrossNormal(const Point3d& p, const Point3d& q, Point3d& out);
GEOMETRY_API Point3d Normal(const Point3d& p);
// Unit normal (b - a) x (c - b) of the plane through three points; null for collinear points.
GEOMETRY_API Point3d Normal(const Point3d& a, const Point3d& b, const Point3d& c);

GEOMETRY_API inline Point3d ChangeLength(const Point3d& p, double length)
{
    Point3d r(p);
    r.ChangeLength(length);
    return r;
}
GEOMETRY_API inline Point3d Normalize(const Point3d& p)
{
    Point3d r(p);
    r.Normalize();
    return r;
}
GEOMETRY_API inline Point3d Maximum(const Point3d& p, const Point3d& q)
{
    Point3d r(p);
    r.Maximum(q);
    return r;
}
GEOMETRY_API inline Point3d Minimum(const Point3d& p, const Point3d& q)
{
    Point3d r(p);
    r.Minimum(q);
    return r;
}
GEOMETRY_API double SumPowers(const Point3d& p, int n);

} // namespace Geometry

// The point list of the interface is instantiated once, inside the library.
extern template class Common::LegacyArray<Geometry::Point3d>;
