// Point2d.cpp: the named points, the text form, the cached planar rotation and the angle of Point2d.
#include "Point2d.h"

#include "detail/Constants.h"
#include "detail/TextForm.h"
#include "detail/VertexAngle.h"

namespace Geometry {

using detail::degreesToRadians;
using detail::floatMax;

namespace {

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
    const double c[] = {p.x, p.y};
    return detail::WriteComponents(out, c);
}

std::istream& operator>>(std::istream& in, Point2d& p)
{
    double c[2];
    if (detail::ReadComponents(in, c)) {
        p.x = c[0];
        p.y = c[1];
    }
    return in;
}

double Angle(const Point2d& a, const Point2d& b, const Point2d& c) { return detail::VertexAngle(a, b, c); }

namespace {

// Defaulted members carry no mark of their own (see Export.h): taking their addresses makes the
// library export them with the rest of the class.
[[gnu::used]] const auto defaultedMembers = &Point2d::operator=;

} // namespace

} // namespace Geometry
