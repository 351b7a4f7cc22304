// Point3d.h: a double-precision point or direction in three dimensions, with its vector geometry.
#pragma once

#include <cmath>
#include <iosfwd>
#include <limits>
#include <type_traits>

#include "Export.h"
#include <Common/LegacyArray.h>

namespace Geometry {

class Point2d;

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
    // Point3d(point2d) would otherwise convert through the Point2d's double* and read three doubles,
    // past y. Explicit, so it adds no implicit conversion to overload resolution.
    explicit Point3d(const Point2d&) = delete;
    Point3d(const Point3d&) = default;
    Point3d& operator=(const Point3d&) = default;

    [[nodiscard]] GEOMETRY_KEEP double GetX() const { return x; }
    [[nodiscard]] GEOMETRY_KEEP double GetY() const { return y; }
    [[nodiscard]] GEOMETRY_KEEP double GetZ() const { return z; }
    GEOMETRY_KEEP void GetXYZ(double& px, double& py, double& pz) const
    {
        px = x;
        py = y;
        pz = z;
    }
    GEOMETRY_KEEP void GetXYZ(float& px, float& py, float& pz) const
    {
        px = static_cast<float>(x);
        py = static_cast<float>(y);
        pz = static_cast<float>(z);
    }
    GEOMETRY_KEEP void SetX(double v) { x = v; }
    GEOMETRY_KEEP void SetY(double v) { y = v; }
    GEOMETRY_KEEP void SetZ(double v) { z = v; }
    GEOMETRY_KEEP void SetXYZ(double px, double py, double pz)
    {
        x = px;
        y = py;
        z = pz;
    }
    GEOMETRY_KEEP void SetXYZ(const Point3d& p)
    {
        x = p.x;
        y = p.y;
        z = p.z;
    }

    // 0, 1, 2 select x, y, z; any other index selects x.
    GEOMETRY_KEEP double& operator[](int i) { return i == 1 ? y : (i == 2 ? z : x); }
    GEOMETRY_KEEP const double& operator[](int i) const { return i == 1 ? y : (i == 2 ? z : x); }
    // Pointer to x, the first of the three contiguous components.
    GEOMETRY_KEEP operator double*() { return &x; }
    GEOMETRY_KEEP operator const double*() const { return &x; }

    GEOMETRY_KEEP Point3d& operator+=(const Point3d& p)
    {
        x += p.x;
        y += p.y;
        z += p.z;
        return *this;
    }
    GEOMETRY_KEEP Point3d& operator+=(double s)
    {
        x += s;
        y += s;
        z += s;
        return *this;
    }
    GEOMETRY_KEEP Point3d& operator-=(const Point3d& p)
    {
        x -= p.x;
        y -= p.y;
        z -= p.z;
        return *this;
    }
    GEOMETRY_KEEP Point3d& operator-=(double s)
    {
        x -= s;
        y -= s;
        z -= s;
        return *this;
    }
    // Componentwise product.
    GEOMETRY_KEEP Point3d& operator*=(const Point3d& p)
    {
        x *= p.x;
        y *= p.y;
        z *= p.z;
        return *this;
    }
    GEOMETRY_KEEP Point3d& operator*=(double s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    // Componentwise quotient; unchanged when any component of p equals 0 (NaN does not).
    GEOMETRY_KEEP Point3d& operator/=(const Point3d& p)
    {
        if (p.x != 0.0 && p.y != 0.0 && p.z != 0.0) {
            x /= p.x;
            y /= p.y;
            z /= p.z;
        }
        return *this;
    }
    // Unchanged when s equals 0.
    GEOMETRY_KEEP Point3d& operator/=(double s)
    {
        if (s != 0.0) {
            x /= s;
            y /= s;
            z /= s;
        }
        return *this;
    }

    // p - this: the vector from this point to p.
    [[nodiscard]] GEOMETRY_KEEP Point3d Direction(const Point3d& p) const { return Point3d(p.x - x, p.y - y, p.z - z); }
    [[nodiscard]] GEOMETRY_KEEP double Dot(const Point3d& p) const { return x * p.x + y * p.y + z * p.z; }
    [[nodiscard]] GEOMETRY_KEEP Point3d MidPoint(const Point3d& p) const
    {
        return Point3d((x + p.x) * 0.5, (y + p.y) * 0.5, (z + p.z) * 0.5);
    }
    [[nodiscard]] GEOMETRY_KEEP double Sum() const { return x + y + z; }
    [[nodiscard]] GEOMETRY_KEEP double SumSquares() const { return x * x + y * y + z * z; }
    [[nodiscard]] GEOMETRY_KEEP double Length2() const { return x * x + y * y + z * z; }
    [[nodiscard]] GEOMETRY_KEEP double Length() const { return std::sqrt(x * x + y * y + z * z); }

    // Squared distance |q - this|^2, and the distance.
    [[nodiscard]] GEOMETRY_KEEP double Distance2(const Point3d& q) const
    {
        const double dx = q.x - x;
        const double dy = q.y - y;
        const double dz = q.z - z;
        return dx * dx + dy * dy + dz * dz;
    }
    [[nodiscard]] GEOMETRY_KEEP double Distance(const Point3d& q) const { return std::sqrt(Distance2(q)); }
    // Squared distance to the infinite line through a and b; 0 when a and b are 0.001 apart or less.
    [[nodiscard]] double DistanceToLine2(const Point3d& a, const Point3d& b) const;
    [[nodiscard]] double DistanceToLine(const Point3d& a, const Point3d& b) const;
    // Squared distance to the plane through a with normal b - a; side = 1 in front, -1 otherwise.
    // When b - a is 0.001 long or less the result is 0 and side is not written.
    double DistanceToPlane2(const Point3d& a, const Point3d& b, int& side) const;
    double DistanceToPlane(const Point3d& a, const Point3d& b, int& side) const;
    // True when the sum of the absolute component differences is at most tolerance.
    [[nodiscard]] GEOMETRY_KEEP bool Compare(const Point3d& q, double tolerance) const
    {
        return std::fabs(x - q.x) + std::fabs(y - q.y) + std::fabs(z - q.z) <= tolerance;
    }
    // False when a component lies below low or above high; faces count as inside.
    [[nodiscard]] GEOMETRY_KEEP bool CheckInsideBox(const Point3d& low, const Point3d& high) const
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
    [[nodiscard]] Point3d ProjectToLine(const Point3d& a, const Point3d& b) const;
    // This point moved along b - a by distance * side (the unnormalised b - a, so it lands on the
    // plane when |b - a| = 1). Writes the distance and the side; for a degenerate plane the result
    // is this point, the distance 0 and side is left as the caller set it.
    [[nodiscard]] Point3d ProjectToPlane(const Point3d& a, const Point3d& b, double& distance, int& side) const;
    // The same with the distance rounded to float, and the rounded value used for the move.
    [[nodiscard]] Point3d ProjectToPlane(const Point3d& a, const Point3d& b, float& distance, int& side) const;

    // The cross product this x q, not normalised.
    [[nodiscard]] GEOMETRY_KEEP Point3d Cross(const Point3d& q) const
    {
        return Point3d(y * q.z - z * q.y, z * q.x - x * q.z, x * q.y - y * q.x);
    }
    // this x q; when all three components are exactly 0, Normal() of this point instead.
    [[nodiscard]] Point3d CrossNormal(const Point3d& q) const;
    // A unit vector perpendicular to this one; the null vector gives (1, 1, 1)/sqrt(3).
    [[nodiscard]] Point3d Normal() const;

    // Rescales to the given length; unchanged when the length already matches exactly or the
    // point is null (or NaN). A negative length reverses the direction.
    GEOMETRY_KEEP Point3d& ChangeLength(double length)
    {
        const double squares = x * x + y * y + z * z;
        // Squares that overflow, or fall below the normal range, would give a wrong length
        // (components near 1e160 or 1e-160): such a point is divided by a power of two near its
        // largest component first, which is exact. Every other point takes the plain formula.
        if (squares > std::numeric_limits<double>::max() || squares < std::numeric_limits<double>::min()) {
            const double largest = std::fmax(std::fabs(x), std::fmax(std::fabs(y), std::fabs(z)));
            if (largest > 0.0 && largest <= std::numeric_limits<double>::max()) {
                int exponent = 0;
                std::frexp(largest, &exponent);
                const double sx = std::ldexp(x, -exponent);
                const double sy = std::ldexp(y, -exponent);
                const double sz = std::ldexp(z, -exponent);
                const double scaled = std::sqrt(sx * sx + sy * sy + sz * sz);
                if (std::ldexp(scaled, exponent) == length)
                    return *this;
                const double f = length / scaled;
                x = sx * f;
                y = sy * f;
                z = sz * f;
                return *this;
            }
        }
        const double l = std::sqrt(squares);
        if (l == length || !(l > 0.0))
            return *this;
        const double f = length / l;
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    GEOMETRY_KEEP Point3d& Normalize() { return ChangeLength(1.0); }
    // Right-handed rotations about the coordinate axes, in degrees; 0 leaves the point untouched.
    Point3d& RotateAboutX(double degrees);
    Point3d& RotateAboutY(double degrees);
    Point3d& RotateAboutZ(double degrees);
    // Componentwise extremes: a component is replaced where q's is strictly greater (smaller).
    GEOMETRY_KEEP Point3d& Maximum(const Point3d& q)
    {
        if (q.x > x)
            x = q.x;
        if (q.y > y)
            y = q.y;
        if (q.z > z)
            z = q.z;
        return *this;
    }
    GEOMETRY_KEEP Point3d& Minimum(const Point3d& q)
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
    [[nodiscard]] double SumPowers(int n) const;
};

static_assert(std::is_trivially_copyable<Point3d>::value, "Point3d is copied as three doubles");
static_assert(std::is_standard_layout<Point3d>::value, "Point3d is laid out as three doubles");
static_assert(sizeof(Point3d) == 3 * sizeof(double), "Point3d holds exactly x, y, z");

[[nodiscard]] GEOMETRY_INLINE Point3d operator+(const Point3d& a, const Point3d& b)
{
    return Point3d(a.x + b.x, a.y + b.y, a.z + b.z);
}
[[nodiscard]] GEOMETRY_INLINE Point3d operator-(const Point3d& a, const Point3d& b)
{
    return Point3d(a.x - b.x, a.y - b.y, a.z - b.z);
}
// Componentwise product, not a dot or cross product.
[[nodiscard]] GEOMETRY_INLINE Point3d operator*(const Point3d& a, const Point3d& b)
{
    return Point3d(a.x * b.x, a.y * b.y, a.z * b.z);
}
[[nodiscard]] GEOMETRY_INLINE Point3d operator*(const Point3d& a, double s)
{
    return Point3d(a.x * s, a.y * s, a.z * s);
}
[[nodiscard]] GEOMETRY_INLINE Point3d operator*(double s, const Point3d& a)
{
    return Point3d(a.x * s, a.y * s, a.z * s);
}
// Componentwise quotient; an unchanged copy of a when any component of b equals 0.
[[nodiscard]] GEOMETRY_INLINE Point3d operator/(const Point3d& a, const Point3d& b)
{
    Point3d r(a);
    r /= b;
    return r;
}
// An unchanged copy of a when s equals 0.
[[nodiscard]] GEOMETRY_INLINE Point3d operator/(const Point3d& a, double s)
{
    Point3d r(a);
    r /= s;
    return r;
}
// Adding an integer to a point would otherwise compile as pointer arithmetic on its double* and
// read outside the point when the result is made a Point3d again; there is no scalar + or -.
template <class I, typename std::enable_if<std::is_integral<I>::value || std::is_enum<I>::value, int>::type = 0>
Point3d operator+(const Point3d&, I) = delete;
template <class I, typename std::enable_if<std::is_integral<I>::value || std::is_enum<I>::value, int>::type = 0>
Point3d operator+(I, const Point3d&) = delete;
template <class I, typename std::enable_if<std::is_integral<I>::value || std::is_enum<I>::value, int>::type = 0>
Point3d operator-(const Point3d&, I) = delete;
[[nodiscard]] GEOMETRY_INLINE Point3d operator+(const Point3d& a) { return a; }
[[nodiscard]] GEOMETRY_INLINE Point3d operator-(const Point3d& a) { return Point3d(-a.x, -a.y, -a.z); }
// Equal when the absolute differences sum to at most 2^-126, the smallest normal float.
[[nodiscard]] GEOMETRY_INLINE bool operator==(const Point3d& a, const Point3d& b)
{
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) <= 1.1754943508222875e-38;
}
[[nodiscard]] GEOMETRY_INLINE bool operator!=(const Point3d& a, const Point3d& b) { return !(a == b); }

// Writes x, y, z separated by one blank; with a field width w > 0 set, three fields of width w
// and no separator. The stream's precision and flags apply; nothing follows z.
GEOMETRY_API std::ostream& operator<<(std::ostream& out, const Point3d& p);
// Reads three doubles; p is assigned only when all three were read, else p is untouched and
// the stream is left failed.
GEOMETRY_API std::istream& operator>>(std::istream& in, Point3d& p);

// Free twins of the members: the point the member is called on comes first.
[[nodiscard]] GEOMETRY_INLINE Point3d Direction(const Point3d& a, const Point3d& b) { return a.Direction(b); }
[[nodiscard]] GEOMETRY_INLINE double DotProduct(const Point3d& a, const Point3d& b) { return a.Dot(b); }
[[nodiscard]] GEOMETRY_INLINE Point3d MidPoint(const Point3d& a, const Point3d& b) { return a.MidPoint(b); }
[[nodiscard]] GEOMETRY_INLINE double Sum(const Point3d& p) { return p.Sum(); }
[[nodiscard]] GEOMETRY_INLINE double SumSquares(const Point3d& p) { return p.SumSquares(); }
[[nodiscard]] GEOMETRY_INLINE double Length2(const Point3d& p) { return p.Length2(); }
[[nodiscard]] GEOMETRY_INLINE double Length(const Point3d& p) { return p.Length(); }
[[nodiscard]] GEOMETRY_INLINE double Distance2(const Point3d& p, const Point3d& q) { return p.Distance2(q); }
[[nodiscard]] GEOMETRY_INLINE double Distance(const Point3d& p, const Point3d& q) { return p.Distance(q); }
[[nodiscard]] GEOMETRY_API double DistanceToLine2(const Point3d& p, const Point3d& a, const Point3d& b);
[[nodiscard]] GEOMETRY_API double DistanceToLine(const Point3d& p, const Point3d& a, const Point3d& b);
GEOMETRY_API double DistanceToPlane2(const Point3d& p, const Point3d& a, const Point3d& b, int& side);
GEOMETRY_API double DistanceToPlane(const Point3d& p, const Point3d& a, const Point3d& b, int& side);
[[nodiscard]] GEOMETRY_INLINE bool Compare(const Point3d& p, const Point3d& q, double tolerance)
{
    return p.Compare(q, tolerance);
}
// Note the order: the point comes last.
[[nodiscard]] GEOMETRY_INLINE bool CheckPointInsideBox(const Point3d& low, const Point3d& high, const Point3d& p)
{
    return p.CheckInsideBox(low, high);
}
[[nodiscard]] GEOMETRY_API Point3d ProjectToLine(const Point3d& p, const Point3d& a, const Point3d& b);
[[nodiscard]] GEOMETRY_API Point3d ProjectToPlane(const Point3d& p, const Point3d& a, const Point3d& b,
                                                  double& distance, int& side);
[[nodiscard]] GEOMETRY_API Point3d ProjectToPlane(const Point3d& p, const Point3d& a, const Point3d& b,
                                                  float& distance, int& side);

// The angle at vertex b between b->a and b->c, 0 to 180 degrees; about 90 for vanishing vectors.
[[nodiscard]] GEOMETRY_API double Angle(const Point3d& a, const Point3d& b, const Point3d& c);
// The torsion angle of a-b-c-d about b->c, -180 to 180 degrees (positive when b-a turns clockwise
// onto c-d looking along b->c); collinear input gives 90, a NaN or infinite coordinate NaN.
[[nodiscard]] GEOMETRY_API double Dihedral(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d);
// Identical to Dihedral.
[[nodiscard]] GEOMETRY_API double Torsion(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d);

[[nodiscard]] GEOMETRY_INLINE Point3d CrossProduct(const Point3d& p, const Point3d& q) { return p.Cross(q); }
// out = p x q; when that is null under Point3d equality, out = p.Normal(). out may alias p or q.
GEOMETRY_API void CrossProduct(const Point3d& p, const Point3d& q, Point3d& out);
[[nodiscard]] GEOMETRY_API Point3d CrossNormal(const Point3d& p, const Point3d& q);
// The same as the three-argument CrossProduct.
GEOMETRY_API void CrossNormal(const Point3d& p, const Point3d& q, Point3d& out);
[[nodiscard]] GEOMETRY_API Point3d Normal(const Point3d& p);
// Unit normal (b - a) x (c - b) of the plane through three points; null for collinear points.
[[nodiscard]] GEOMETRY_API Point3d Normal(const Point3d& a, const Point3d& b, const Point3d& c);

[[nodiscard]] GEOMETRY_INLINE Point3d ChangeLength(const Point3d& p, double length)
{
    Point3d r(p);
    r.ChangeLength(length);
    return r;
}
[[nodiscard]] GEOMETRY_INLINE Point3d Normalize(const Point3d& p)
{
    Point3d r(p);
    r.Normalize();
    return r;
}
[[nodiscard]] GEOMETRY_INLINE Point3d Maximum(const Point3d& p, const Point3d& q)
{
    Point3d r(p);
    r.Maximum(q);
    return r;
}
[[nodiscard]] GEOMETRY_INLINE Point3d Minimum(const Point3d& p, const Point3d& q)
{
    Point3d r(p);
    r.Minimum(q);
    return r;
}
[[nodiscard]] GEOMETRY_API double SumPowers(const Point3d& p, int n);

} // namespace Geometry

// The point list of the interface is instantiated once, inside the library.
extern template class Common::LegacyArray<Geometry::Point3d>;
