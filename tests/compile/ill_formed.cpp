// Uses of the interface that must not compile, one per CASE, each with the word its diagnostic
// must contain; CASE 0 holds the documented uses around them, which must compile cleanly.
#include <Common/Geometry/Geometry.h>

#include <cstddef>
#include <type_traits>

using namespace Geometry;

namespace {

void TakesPoint3d(const Point3d&) {}

} // namespace

void Uses(Point3d& p, const Point3d& q, Point2d& flat, const Matrix3x3& m, const Matrix4x4& t, Rect& r)
{
#if CASE == 0
    // Point3d: construction from arrays and the other documented conversions.
    const double values[3] = {1, 2, 3};
    const float floats[3] = {1, 2, 3};
    Point3d a(values), b(floats), c(p), d = q;
    d = a;
    double* raw = p;
    const double* craw = q;
    raw[2] = craw[1] + p[2] + q[0];
    p += 1;
    p -= 2;
    p *= 3;
    p /= 4;
    c = a + b - c * 2 + 2 * d - (-a) + (+b) / 2.0 + a * b / b;
    TakesPoint3d(c.Cross(d).Normal());
    const Point2d fromPoint3d(q);
    flat = Point2d(a);
    flat.SetXY(q);
    flat += fromPoint3d;
    flat = flat + fromPoint3d - flat * 2.0;
    double* flatRaw = flat;
    flatRaw[1] = flat[0];
    TakesPoint3d(q * m);
    TakesPoint3d(t.Transform(q));
    Point& corner = r.TopLeft();
    corner.x = 3;
    r.BottomRight() = Point(7, 8);
    static_assert(std::is_same<std::underlying_type<Axis>::type, int>::value, "any int is an Axis");
    (void)p.Length();
#elif CASE == 1 // rejected: deleted
    Point3d fromPoint2d(flat);
    (void)fromPoint2d;
#elif CASE == 2 // rejected: deleted
    const Point3d fromPoint2d = static_cast<Point3d>(flat);
    (void)fromPoint2d;
#elif CASE == 3 // rejected: deleted
    Point3d shifted = p + 1;
    (void)shifted;
#elif CASE == 4 // rejected: deleted
    Point3d shifted = 1 + p;
    (void)shifted;
#elif CASE == 5 // rejected: deleted
    Point3d shifted = p - std::size_t{1};
    (void)shifted;
#elif CASE == 6 // rejected: deleted
    Point2d shifted = flat + 1;
    (void)shifted;
#elif CASE == 7 // rejected: deleted
    Point2d shifted = flat - 1L;
    (void)shifted;
#elif CASE == 8 // rejected: nodiscard
    m.Transform(q);
#elif CASE == 9 // rejected: nodiscard
    t.Transform(q);
#elif CASE == 10 // rejected: nodiscard
    Normalize(p);
#elif CASE == 11 // rejected: nodiscard
    p.Cross(q);
#elif CASE == 12 // rejected: nodiscard
    r.CenterPoint();
#elif CASE == 13 // rejected: nodiscard
    Dihedral(p, q, p, q);
#elif CASE == 14 // rejected: nodiscard
    Superpose(&p, &q, nullptr, 1);
#elif CASE == 15 // rejected: nodiscard
    MinimalRMSD(&p, &q, nullptr, 1);
#endif
    (void)p;
    (void)q;
    (void)flat;
    (void)m;
    (void)t;
    (void)r;
}
