// Point2d.cpp: the named points, the text form, the cached planar rotation and the angle of Point2d.
#include "Point2d.h"

#include <istream>
#include <ostream>

namespace Geometry {

namespace {

const double degreesToRadians = 0.017453292519943295; // pi / 180
const double radiansToDegrees = 57.29577951308232;    // 180 / pi
// Products of squared lengths at or below 2^-23 (float epsilon) count as vanishing in Angle.
const double vanishingProduct = 1.1920928955078125e-07;
// The largest finite float, held as a double.
const double floatMax = 3.4028234663852886e+38;

// The last angle Rotate used with its cosine and sine. It starts as the exact values for a half
// turn (cos and sin of the rounded pi give -1 and 1.2e-16), and is constant-initialised so it
// holds them before any dynamic initialisation runs. Unsynchronised by design; see Rotate.
struct RotationCache {
    double degrees;
    double cosine;
    double sine;
};
RotationCache rotationCache = {180.0, -1.0, 0.0};

} // namespace

const Point2d Point2d::origin(0.0, 0.0);
const Point2d Point2d::iVector(1.0, 0.0);
const Point2d Point2d::jVector(0.0, 1.0);
const Point2d Point2d::minimum(-floatMax, -floatMax);
const Point2d Point2d::maximum(floatMax, floatMax);

Point2d::Point2d(std::istream& in) : x(0.0), y(0.0)
{
    in >> *this;
}

void Point2d::Rotate(double degrees)
{
    if (std::fmod(degrees, 360.0) == 0.0)
        return;
    if (degrees != rotationCache.degrees) {
        const double r = degrees * degreesToRadians;
        rotationCache.degrees = degrees;
        rotationCache.cosine = std::cos(r);
        rotationCache.sine = std::sin(r);
    }
    const double c = rotationCache.cosine;
    const double s = rotationCache.sine;
    const double nx = x * c - y * s;
    const double ny = y * c + x * s;
    x = nx;
    y = ny;
}

std::ostream& operator<<(std::ostream& out, const Point2d& p)
{
    const std::streamsize w = out.width();
    out << p.x;
    if (w <= 0)
        out << ' ';
    else
        out.width(w);
    out << p.y;
    return out;
}

std::istream& operator>>(std::istream& in, Point2d& p)
{
    double v[2];
    for (double& c : v)
        if (!(in >> c))
            return in;
    p.x = v[0];
    p.y = v[1];
    return in;
}

double Angle(const Point2d& a, const Point2d& b, const Point2d& c)
{
    const Point2d u = a - b;
    const Point2d v = c - b;
    const double dot = u.Dot(v);
    const double q = v.Dot(v) * u.Dot(u);
    // Vanishing vectors: the raw dot product stands in for the cosine (exactly 90 for a = b).
    if (!(q > vanishingProduct))
        return std::acos(dot) * radiansToDegrees;
    const double cosine = dot / std::sqrt(q);
    if (cosine > 1.0)
        return 0.0;
    if (cosine < -1.0)
        return 180.0;
    return std::acos(cosine) * radiansToDegrees;
}

namespace {

// Defaulted members carry no mark of their own (see Export.h): taking their addresses makes the
// library export them with the rest of the class.
[[gnu::used]] const auto defaultedMembers = &Point2d::operator=;

} // namespace

} // namespace Geometry
