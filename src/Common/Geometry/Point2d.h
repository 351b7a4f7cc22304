// Point2d.h: a double-precision point or direction in the plane, with planar rotation and text form.
#pragma once

#include <cmath>
#include <iosfwd>
#include <limits>
#include <type_traits>

#include "Export.h"
#include "Point3d.h"

namespace Geometry {

// Two contiguous doubles x, y; any values, NaN and infinities included, form a valid point.
// Angles are in degrees. Failures are absorbed by the defensive results stated per member.
class GEOMETRY_API Point2d {
public:
    double x;
    double y;

    // Named constants; minimum and maximum hold -+3.4028234663852886e+38, the largest float.
    static const Point2d origin;
    static const Point2d iVector;
    static const Point2d jVector;
    static const Point2d minimum;
    static const Point2d maximum;

    GEOMETRY_KEEP constexpr Point2d() : x(0.0), y(0.0) {}
    GEOMETRY_KEEP constexpr Point2d(double px, double py) : x(px), y(py) {}
    // (0, 0), then p[0], p[1] when p is not null.
    GEOMETRY_KEEP Point2d(const double* const p) : x(0.0), y(0.0)
    {
        if (p) {
            x = p[0];
            y = p[1];
        }
    }
    // (p.x, p.y): z is dropped.
    GEOMETRY_KEEP constexpr Point2d(const Point3d& p) : x(p.x), y(p.y) {}
    // (0, 0), then the point read by operator>>; stays (0, 0) when the read fails.
    Point2d(std::istream& in);
    Point2d(const Point2d&) = default;
    Point2d& operator=(const Point2d&) = default;

    [[nodiscard]] GEOMETRY_KEEP double GetX() const { return x; }
    [[nodiscard]] GEOMETRY_KEEP double GetY() const { return y; }
    GEOMETRY_KEEP void GetXY(double& px, double& py) const
    {
        px = x;
        py = y;
    }
    // Rounds each component to float.
    GEOMETRY_KEEP void GetXY(float& px, float& py) const
    {
        px = static_cast<float>(x);
        py = static_cast<float>(y);
    }
    GEOMETRY_KEEP void SetX(double v) { x = v; }
    GEOMETRY_KEEP void SetY(double v) { y = v; }
    GEOMETRY_KEEP void SetXY(double px, double py)
    {
        x = px;
        y = py;
    }
    // x = p.x, y = p.y; z is dropped.
    GEOMETRY_KEEP void SetXY(const Point3d& p)
    {
        x = p.x;
        y = p.y;
    }

    // 0 and 1 select x and y; any other index selects x. The const form returns a copy.
    GEOMETRY_KEEP double& operator[](int i) { return i == 1 ? y : x; }
    [[nodiscard]] GEOMETRY_KEEP double operator[](int i) const { return i == 1 ? y : x; }
    // Pointer to x, the first of the two contiguous components.
    GEOMETRY_KEEP operator double*() { return &x; }
    GEOMETRY_KEEP operator const double*() const { return &x; }

    GEOMETRY_KEEP Point2d& operator+=(const Point2d& p)
    {
        x += p.x;
        y += p.y;
        return *this;
    }
    GEOMETRY_KEEP Point2d& operator-=(const Point2d& p)
    {
        x -= p.x;
        y -= p.y;
        return *this;
    }
    // Componentwise product.
    GEOMETRY_KEEP Point2d& operator*=(const Point2d& p)
    {
        x *= p.x;
        y *= p.y;
        return *this;
    }
    GEOMETRY_KEEP Point2d& operator*=(double s)
    {
        x *= s;
        y *= s;
        return *this;
    }
    // Componentwise quotient; unchanged when either component of p equals 0 (NaN does not).
    GEOMETRY_KEEP Point2d& operator/=(const Point2d& p)
    {
        if (p.x != 0.0 && p.y != 0.0) {
            x /= p.x;
            y /= p.y;
        }
        return *this;
    }
    // Unchanged when s equals 0.
    GEOMETRY_KEEP Point2d& operator/=(double s)
    {
        if (s != 0.0) {
            x /= s;
            y /= s;
        }
        return *this;
    }

    // p - this: the vector from this point to p.
    [[nodiscard]] GEOMETRY_KEEP Point2d Direction(const Point2d& p) const { return Point2d(p.x - x, p.y - y); }
    [[nodiscard]] GEOMETRY_KEEP double Dot(const Point2d& p) const { return x * p.x + y * p.y; }
    // Squared distance |p - this|^2, and the distance.
    [[nodiscard]] GEOMETRY_KEEP double Distance2(const Point2d& p) const
    {
        const double dx = p.x - x;
        const double dy = p.y - y;
        return dx * dx + dy * dy;
    }
    [[nodiscard]] GEOMETRY_KEEP double Distance(const Point2d& p) const { return std::sqrt(Distance2(p)); }
    [[nodiscard]] GEOMETRY_KEEP double Length2() const { return x * x + y * y; }
    [[nodiscard]] GEOMETRY_KEEP double Length() const { return std::sqrt(x * x + y * y); }
    [[nodiscard]] GEOMETRY_KEEP Point2d MidPoint(const Point2d& p) const
    {
        return Point2d((x + p.x) * 0.5, (y + p.y) * 0.5);
    }
    [[nodiscard]] GEOMETRY_KEEP double Sum() const { return x + y; }
    [[nodiscard]] GEOMETRY_KEEP double SumSquares() const { return x * x + y * y; }
    // x^n + y^n by pow; n = 0 gives 2 for finite points.
    [[nodiscard]] GEOMETRY_KEEP double SumPowers(unsigned int n) const
    {
        const double e = static_cast<double>(n);
        return std::pow(x, e) + std::pow(y, e);
    }
    // Componentwise extremes: a component is replaced where p's is strictly greater (smaller).
    GEOMETRY_KEEP Point2d& Maximum(const Point2d& p)
    {
        if (p.x > x)
            x = p.x;
        if (p.y > y)
            y = p.y;
        return *this;
    }
    GEOMETRY_KEEP Point2d& Minimum(const Point2d& p)
    {
        if (p.x < x)
            x = p.x;
        if (p.y < y)
            y = p.y;
        return *this;
    }
    // Rescales to the given length; unchanged when the length already matches exactly or the
    // point is null (or NaN). A negative length reverses the direction.
    GEOMETRY_KEEP void ChangeLength(double length)
    {
        const double squares = x * x + y * y;
        // Squares that overflow, or fall below the normal range, would give a wrong length: such
        // a point is divided by a power of two near its larger component first, which is exact.
        // Every other point takes the plain formula.
        if (squares > std::numeric_limits<double>::max() || squares < std::numeric_limits<double>::min()) {
            const double larger = std::fmax(std::fabs(x), std::fabs(y));
            if (larger > 0.0 && larger <= std::numeric_limits<double>::max()) {
                int exponent = 0;
                std::frexp(larger, &exponent);
                const double sx = std::ldexp(x, -exponent);
                const double sy = std::ldexp(y, -exponent);
                const double scaled = std::sqrt(sx * sx + sy * sy);
                if (std::ldexp(scaled, exponent) == length)
                    return;
                const double f = length / scaled;
                x = sx * f;
                y = sy * f;
                return;
            }
        }
        const double l = std::sqrt(squares);
        if (l == length || !(l > 0.0))
            return;
        const double f = length / l;
        x *= f;
        y *= f;
    }
    // Unit length; the null point stays null.
    GEOMETRY_KEEP void Normalize() { ChangeLength(1.0); }
    // Counter-clockwise rotation about the origin by degrees; whole turns leave the point untouched.
    // The cosine and sine of the last angle are kept in one process-wide cache, initially those of
    // 180 degrees (-1 and exactly 0), so a first half turn gives exactly (-x, -y). The cache has no
    // lock: callers that rotate from several threads at once must serialise their Rotate calls.
    void Rotate(double degrees);
};

static_assert(std::is_trivially_copyable<Point2d>::value, "Point2d is copied as two doubles");
static_assert(std::is_standard_layout<Point2d>::value, "Point2d is laid out as two doubles");
static_assert(sizeof(Point2d) == 2 * sizeof(double), "Point2d holds exactly x, y");

[[nodiscard]] GEOMETRY_INLINE Point2d operator+(const Point2d& a, const Point2d& b)
{
    return Point2d(a.x + b.x, a.y + b.y);
}
[[nodiscard]] GEOMETRY_INLINE Point2d operator-(const Point2d& a, const Point2d& b)
{
    return Point2d(a.x - b.x, a.y - b.y);
}
// Componentwise product, not a dot product.
[[nodiscard]] GEOMETRY_INLINE Point2d operator*(const Point2d& a, const Point2d& b)
{
    return Point2d(a.x * b.x, a.y * b.y);
}
[[nodiscard]] GEOMETRY_INLINE Point2d operator*(const Point2d& a, double s) { return Point2d(a.x * s, a.y * s); }
[[nodiscard]] GEOMETRY_INLINE Point2d operator*(double s, const Point2d& a) { return Point2d(a.x * s, a.y * s); }
// Componentwise quotient; an unchanged copy of a when either component of b equals 0.
[[nodiscard]] GEOMETRY_INLINE Point2d operator/(const Point2d& a, const Point2d& b)
{
    Point2d r(a);
    r /= b;
    return r;
}
// An unchanged copy of a when s equals 0.
[[nodiscard]] GEOMETRY_INLINE Point2d operator/(const Point2d& a, double s)
{
    Point2d r(a);
    r /= s;
    return r;
}
// Adding an integer to a point would otherwise compile as pointer arithmetic on its double* and
// read outside the point when the result is made a Point2d again; there is no scalar + or -.
template <class I, typename std::enable_if<std::is_integral<I>::value || std::is_enum<I>::value, int>::type = 0>
Point2d operator+(const Point2d&, I) = delete;
template <class I, typename std::enable_if<std::is_integral<I>::value || std::is_enum<I>::value, int>::type = 0>
Point2d operator+(I, const Point2d&) = delete;
template <class I, typename std::enable_if<std::is_integral<I>::value || std::is_enum<I>::value, int>::type = 0>
Point2d operator-(const Point2d&, I) = delete;
[[nodiscard]] GEOMETRY_INLINE Point2d operator+(const Point2d& a) { return a; }
[[nodiscard]] GEOMETRY_INLINE Point2d operator-(const Point2d& a) { return Point2d(-a.x, -a.y); }
// Equal when the absolute differences sum to at most 2^-126, the smallest normal float.
[[nodiscard]] GEOMETRY_INLINE bool operator==(const Point2d& a, const Point2d& b)
{
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) <= 1.1754943508222875e-38;
}
[[nodiscard]] GEOMETRY_INLINE bool operator!=(const Point2d& a, const Point2d& b) { return !(a == b); }

// Writes x and y separated by one blank; with a field width w > 0 set, two fields of width w and
// no separator. The stream's precision and flags apply; nothing follows y.
GEOMETRY_API std::ostream& operator<<(std::ostream& out, const Point2d& p);
// Reads two doubles; p is assigned only when both were read, else p is untouched and the stream
// is left failed.
GEOMETRY_API std::istream& operator>>(std::istream& in, Point2d& p);

// Free twins of the members: the point the member is called on comes first.
[[nodiscard]] GEOMETRY_INLINE Point2d Direction(const Point2d& a, const Point2d& b) { return a.Direction(b); }
[[nodiscard]] GEOMETRY_INLINE double Distance2(const Point2d& a, const Point2d& b) { return a.Distance2(b); }
[[nodiscard]] GEOMETRY_INLINE double Distance(const Point2d& a, const Point2d& b) { return a.Distance(b); }
[[nodiscard]] GEOMETRY_INLINE double Length2(const Point2d& p) { return p.Length2(); }
[[nodiscard]] GEOMETRY_INLINE double Length(const Point2d& p) { return p.Length(); }
[[nodiscard]] GEOMETRY_INLINE Point2d MidPoint(const Point2d& a, const Point2d& b) { return a.MidPoint(b); }
[[nodiscard]] GEOMETRY_INLINE double Sum(const Point2d& p) { return p.Sum(); }
[[nodiscard]] GEOMETRY_INLINE double SumSquares(const Point2d& p) { return p.SumSquares(); }
[[nodiscard]] GEOMETRY_INLINE double SumPowers(const Point2d& p, unsigned int n) { return p.SumPowers(n); }

// The angle at vertex b between b->a and b->c, 0 to 180 degrees; about 90 for vanishing vectors
// (exactly 90 when a or c equals b).
[[nodiscard]] GEOMETRY_API double Angle(const Point2d& a, const Point2d& b, const Point2d& c);

} // namespace Geometry
