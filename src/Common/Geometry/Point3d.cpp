// Point3d.cpp: the named points, the text form and the geometric queries of Point3d.
#include "Point3d.h"

#include <cmath>
#include <limits>

#include "detail/Constants.h"
#include "detail/TextForm.h"
#include "detail/VertexAngle.h"

namespace Geometry {

using detail::degreesToRadians;
using detail::floatMax;
using detail::radiansToDegrees;
using detail::vanishingProduct;

namespace {

// Below this squared length a line or plane given by two points is degenerate (0.001 apart).
const double degenerateSquaredLength = 1e-6;

// The rotation by degrees in the plane of the components u and v, counter-clockwise seen from
// the third axis: y, z about x and x, y about z; 0 leaves them untouched.
void RotateInPlane(double& u, double& v, double degrees)
{
    if (degrees == 0.0)
        return;
    const double r = degrees * degreesToRadians;
    const double c = std::cos(r);
    const double s = std::sin(r);
    const double nu = u * c - v * s;
    const double nv = u * s + v * c;
    u = nu;
    v = nv;
}

// Both forms of ProjectToPlane. The distance is stored in the caller's type first and the move
// uses the stored value, so the float form moves by the rounded distance.
template <class Distance>
Point3d ProjectOntoPlane(const Point3d& p, const Point3d& a, const Point3d& b, Distance& distance, int& side)
{
    const Point3d n = b - a;
    // A degenerate plane moves nothing; side keeps the caller's value and is not read.
    if (!(n.Dot(n) > degenerateSquaredLength)) {
        distance = Distance(0);
        return p;
    }
    distance = static_cast<Distance>(std::sqrt(p.DistanceToPlane2(a, b, side)));
    return p - n * (static_cast<double>(distance) * side);
}

} // namespace

// Constant-initialised, so they hold their values before any dynamic initialisation runs.
const Point3d Point3d::origin(0.0, 0.0, 0.0);
const Point3d Point3d::zero(0.0, 0.0, 0.0);
const Point3d Point3d::iVector(1.0, 0.0, 0.0);
const Point3d Point3d::jVector(0.0, 1.0, 0.0);
const Point3d Point3d::kVector(0.0, 0.0, 1.0);
const Point3d Point3d::minimum(-floatMax, -floatMax, -floatMax);
const Point3d Point3d::maximum(floatMax, floatMax, floatMax);

Point3d::Point3d(std::istream& in) : x(0.0), y(0.0), z(0.0)
{
    in >> *this;
}

std::ostream& operator<<(std::ostream& out, const Point3d& p)
{
    const double c[] = {p.x, p.y, p.z};
    return detail::WriteComponents(out, c);
}

std::istream& operator>>(std::istream& in, Point3d& p)
{
    double c[3];
    if (detail::ReadComponents(in, c)) {
        p.x = c[0];
        p.y = c[1];
        p.z = c[2];
    }
    return in;
}

double Point3d::DistanceToLine2(const Point3d& a, const Point3d& b) const
{
    const Point3d d = a - b;
    const double dd = d.Dot(d);
    if (!(dd > degenerateSquaredLength))
        return 0.0;
    const Point3d w = *this - a;
    // |d x (d x w)|^2 / |d|^4 equals |d x w|^2 / |d|^2, the squared distance to the line.
    return d.Cross(d.Cross(w)).Length2() / (dd * dd);
}

double Point3d::DistanceToLine(const Point3d& a, const Point3d& b) const
{
    return std::sqrt(DistanceToLine2(a, b));
}

double Point3d::DistanceToPlane2(const Point3d& a, const Point3d& b, int& side) const
{
    const Point3d n = b - a;
    const double nn = n.Dot(n);
    if (!(nn > degenerateSquaredLength))
        return 0.0;
    const double s = n.Dot(*this - a);
    side = s > 0.0 ? 1 : -1;
    return s * s / nn;
}

double Point3d::DistanceToPlane(const Point3d& a, const Point3d& b, int& side) const
{
    return std::sqrt(DistanceToPlane2(a, b, side));
}

Point3d Point3d::ProjectToLine(const Point3d& a, const Point3d& b) const
{
    const double theta = Angle(b, a, *this);
    const double h = (a - *this).Length();
    const double l = h * std::cos(theta * degreesToRadians);
    Point3d u = b - a;
    u.Normalize();
    u.ChangeLength(l);
    return a + u;
}

Point3d Point3d::ProjectToPlane(const Point3d& a, const Point3d& b, double& distance, int& side) const
{
    return ProjectOntoPlane(*this, a, b, distance, side);
}

Point3d Point3d::ProjectToPlane(const Point3d& a, const Point3d& b, float& distance, int& side) const
{
    return ProjectOntoPlane(*this, a, b, distance, side);
}

Point3d Point3d::CrossNormal(const Point3d& q) const
{
    const Point3d c = Cross(q);
    if (c.x == 0.0 && c.y == 0.0 && c.z == 0.0)
        return Normal();
    return c;
}

Point3d Point3d::Normal() const
{
    // Solve t . p = 0 for the first non-zero component of p, the others of t being 1.
    Point3d t(1.0, 1.0, 1.0);
    if (x != 0.0)
        t.x = -(y + z) / x;
    else if (y != 0.0)
        t.y = -(x + z) / y;
    else if (z != 0.0)
        t.z = -(x + y) / z;
    t.ChangeLength(1.0);
    return t;
}

Point3d& Point3d::RotateAboutX(double degrees)
{
    RotateInPlane(y, z, degrees);
    return *this;
}

// The same rotation as RotateInPlane(z, x, degrees), written out: with the helper inlined the
// compiler orders the operands of the products differently, which decides the sign of the NaN
// returned where two NaNs meet (a NaN coordinate rotated by a NaN or infinite angle).
Point3d& Point3d::RotateAboutY(double degrees)
{
    if (degrees == 0.0)
        return *this;
    const double r = degrees * degreesToRadians;
    const double c = std::cos(r);
    const double s = std::sin(r);
    const double nx = z * s + x * c;
    const double nz = z * c - x * s;
    x = nx;
    z = nz;
    return *this;
}

Point3d& Point3d::RotateAboutZ(double degrees)
{
    RotateInPlane(x, y, degrees);
    return *this;
}

double Point3d::SumPowers(int n) const
{
    // |n| through double, so INT_MIN does not overflow.
    const double e = n < 0 ? -static_cast<double>(n) : static_cast<double>(n);
    return std::pow(x, e) + std::pow(y, e) + std::pow(z, e);
}

double DistanceToLine2(const Point3d& p, const Point3d& a, const Point3d& b) { return p.DistanceToLine2(a, b); }
double DistanceToLine(const Point3d& p, const Point3d& a, const Point3d& b) { return p.DistanceToLine(a, b); }
double DistanceToPlane2(const Point3d& p, const Point3d& a, const Point3d& b, int& side)
{
    return p.DistanceToPlane2(a, b, side);
}
double DistanceToPlane(const Point3d& p, const Point3d& a, const Point3d& b, int& side)
{
    return p.DistanceToPlane(a, b, side);
}
Point3d ProjectToLine(const Point3d& p, const Point3d& a, const Point3d& b) { return p.ProjectToLine(a, b); }
Point3d ProjectToPlane(const Point3d& p, const Point3d& a, const Point3d& b, double& distance, int& side)
{
    return p.ProjectToPlane(a, b, distance, side);
}
Point3d ProjectToPlane(const Point3d& p, const Point3d& a, const Point3d& b, float& distance, int& side)
{
    return p.ProjectToPlane(a, b, distance, side);
}

double Angle(const Point3d& a, const Point3d& b, const Point3d& c) { return detail::VertexAngle(a, b, c); }

double Dihedral(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d)
{
    const Point3d n1 = (a - b).Cross(c - b);
    const Point3d n2 = (b - c).Cross(d - c);
    const double m = n1.Length() * n2.Length();
    const double dot = n1.Dot(n2);
    double cosine;
    if (m >= vanishingProduct)
        cosine = dot / m;
    else if (std::isnan(m) || std::isnan(dot))
        // A NaN or infinite coordinate: the fallback below would turn it into a plausible angle.
        return std::numeric_limits<double>::quiet_NaN();
    else
        cosine = dot < vanishingProduct ? 0.0 : 1.0;
    if (cosine > 1.0)
        cosine = 1.0;
    else if (cosine < -1.0)
        cosine = -1.0;
    const double phi = std::acos(cosine) * radiansToDegrees;
    return n1.Cross(n2).Dot(c - b) < 0.0 ? -phi : phi;
}

double Torsion(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d)
{
    return Dihedral(a, b, c, d);
}

void CrossProduct(const Point3d& p, const Point3d& q, Point3d& out)
{
    // Both results are formed before out is written, since out may be p or q.
    const Point3d c = p.Cross(q);
    out = c == Point3d::origin ? p.Normal() : c;
}

Point3d CrossNormal(const Point3d& p, const Point3d& q) { return p.CrossNormal(q); }

void CrossNormal(const Point3d& p, const Point3d& q, Point3d& out) { CrossProduct(p, q, out); }

Point3d Normal(const Point3d& p) { return p.Normal(); }

Point3d Normal(const Point3d& a, const Point3d& b, const Point3d& c)
{
    Point3d n = (b - a).Cross(c - b);
    n.Normalize();
    return n;
}

double SumPowers(const Point3d& p, int n) { return p.SumPowers(n); }

namespace {

// Defaulted members carry no mark of their own (see Export.h): taking their addresses makes the
// library export them with the rest of the class.
[[gnu::used]] const auto defaultedMembers = &Point3d::operator=;

} // namespace

} // namespace Geometry

template class Common::LegacyArray<Geometry::Point3d>;
