// Point2d.cpp: the named points, the text form, the cached planar rotation and the angle of Point2d.
#include "Point2d.h"

#include <istream>
#include <ostream>
#include <tuple>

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

// The class is exported whole: referencing every member and free function the header defines
// inline makes the library carry an out-of-line, exported copy of each.
[[gnu::used]] const auto inlineMembers = std::make_tuple(
    &Point2d::GetX, &Point2d::GetY, static_cast<void (Point2d::*)(double&, double&) const>(&Point2d::GetXY),
    static_cast<void (Point2d::*)(float&, float&) const>(&Point2d::GetXY), &Point2d::SetX, &Point2d::SetY,
    static_cast<void (Point2d::*)(double, double)>(&Point2d::SetXY),
    static_cast<void (Point2d::*)(const Point3d&)>(&Point2d::SetXY),
    static_cast<double& (Point2d::*)(int)>(&Point2d::operator[]),
    static_cast<double (Point2d::*)(int) const>(&Point2d::operator[]),
    static_cast<double* (Point2d::*)()>(&Point2d::operator double*),
    static_cast<const double* (Point2d::*)() const>(&Point2d::operator const double*), &Point2d::operator+=,
    &Point2d::operator-=, static_cast<Point2d& (Point2d::*)(const Point2d&)>(&Point2d::operator*=),
    static_cast<Point2d& (Point2d::*)(double)>(&Point2d::operator*=),
    static_cast<Point2d& (Point2d::*)(const Point2d&)>(&Point2d::operator/=),
    static_cast<Point2d& (Point2d::*)(double)>(&Point2d::operator/=), &Point2d::Direction, &Point2d::Dot,
    &Point2d::Distance2, &Point2d::Distance, &Point2d::Length2, &Point2d::Length, &Point2d::MidPoint,
    &Point2d::Sum, &Point2d::SumSquares, &Point2d::SumPowers, &Point2d::Maximum, &Point2d::Minimum,
    &Point2d::ChangeLength, &Point2d::Normalize);

[[gnu::used]] const auto inlineFunctions = std::make_tuple(
    static_cast<Point2d (*)(const Point2d&, const Point2d&)>(&operator+),
    static_cast<Point2d (*)(const Point2d&, const Point2d&)>(&operator-),
    static_cast<Point2d (*)(const Point2d&, const Point2d&)>(&operator*),
    static_cast<Point2d (*)(const Point2d&, double)>(&operator*),
    static_cast<Point2d (*)(double, const Point2d&)>(&operator*),
    static_cast<Point2d (*)(const Point2d&, const Point2d&)>(&operator/),
    static_cast<Point2d (*)(const Point2d&, double)>(&operator/),
    static_cast<Point2d (*)(const Point2d&)>(&operator+), static_cast<Point2d (*)(const Point2d&)>(&operator-),
    static_cast<bool (*)(const Point2d&, const Point2d&)>(&operator==),
    static_cast<bool (*)(const Point2d&, const Point2d&)>(&operator!=),
    static_cast<Point2d (*)(const Point2d&, const Point2d&)>(&Direction),
    static_cast<double (*)(const Point2d&, const Point2d&)>(&Distance2),
    static_cast<double (*)(const Point2d&, const Point2d&)>(&Distance),
    static_cast<double (*)(const Point2d&)>(&Length2), static_cast<double (*)(const Point2d&)>(&Length),
    static_cast<Point2d (*)(const Point2d&, const Point2d&)>(&MidPoint),
    static_cast<double (*)(const Point2d&)>(&Sum), static_cast<double (*)(const Point2d&)>(&SumSquares),
    static_cast<double (*)(const Point2d&, unsigned int)>(&SumPowers));

} // namespace

} // namespace Geometry
