// bench_Angles.cpp: Dihedral and Angle per call against the same formula written out in the caller's loop.
#include "BenchSupport.h"

#include <cmath>
#include <vector>

#include <Common/Geometry/Point3d.h>

namespace GeometryBench {
namespace {

using Geometry::Point3d;

// Every iteration walks 4 * 131072 = 524288 points, and the time is reported per quadruple.
const std::size_t quadruples = 131072;
const double toDegrees = 57.29577951308232;

// Made on first use and shared by both sides of both rows, so library and peer see the same
// points. OverQuadruples fetches them before the timed loop.
const std::vector<Point3d>& Quadruples()
{
    static const std::vector<Point3d> points = RandomPoints(4 * quadruples, 11);
    return points;
}

// What a caller writes without the library: the plane normals, the clamped cosine and the sign.
double PlainDihedral(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d)
{
    const double ux = a.x - b.x, uy = a.y - b.y, uz = a.z - b.z;
    const double vx = c.x - b.x, vy = c.y - b.y, vz = c.z - b.z;
    const double wx = d.x - c.x, wy = d.y - c.y, wz = d.z - c.z;
    // n1 = u x v is the normal of the plane through a, b and c, and n2 below that of b, c and d.
    // For a = (1, 0, 0), b = (0, 0, 0), c = (0, 0, 1), d = (0, 1, 1) they are (0, -1, 0) and (1,
    // 0, 0), so the cosine is 0 and the angle 90.
    const double n1x = uy * vz - uz * vy, n1y = uz * vx - ux * vz, n1z = ux * vy - uy * vx;
    // (b - c) x (d - c) = -v x w
    const double n2x = -(vy * wz - vz * wy), n2y = -(vz * wx - vx * wz), n2z = -(vx * wy - vy * wx);
    const double m = std::sqrt(n1x * n1x + n1y * n1y + n1z * n1z) * std::sqrt(n2x * n2x + n2y * n2y + n2z * n2z);
    double cosine = (n1x * n2x + n1y * n2y + n1z * n2z) / m;
    // Rounding can push the quotient slightly past 1 or -1, where acos would return NaN.
    cosine = cosine > 1.0 ? 1.0 : (cosine < -1.0 ? -1.0 : cosine);
    const double phi = std::acos(cosine) * toDegrees;
    // acos gives only the size of the angle. The sign comes from whether n1 x n2 points along the
    // axis v or against it; in the example above it is (0, 0, 1), along v, so the result is +90.
    const double sx = n1y * n2z - n1z * n2y, sy = n1z * n2x - n1x * n2z, sz = n1x * n2y - n1y * n2x;
    return sx * vx + sy * vy + sz * vz < 0.0 ? -phi : phi;
}

// The angle at b, between the directions to a and c. One square root of the product of both
// squared lengths replaces two separate roots.
double PlainAngle(const Point3d& a, const Point3d& b, const Point3d& c)
{
    const double ux = a.x - b.x, uy = a.y - b.y, uz = a.z - b.z;
    const double vx = c.x - b.x, vy = c.y - b.y, vz = c.z - b.z;
    double cosine = (ux * vx + uy * vy + uz * vz) / std::sqrt((ux * ux + uy * uy + uz * uz) * (vx * vx + vy * vy + vz * vz));
    cosine = cosine > 1.0 ? 1.0 : (cosine < -1.0 ? -1.0 : cosine);
    return std::acos(cosine) * toDegrees;
}

// Both rows use this loop, and Angle is handed a fourth point it ignores, so the stride through
// memory is the same. The output vector is made before Timed and stays out of its allocation
// count.
template <class F>
void OverQuadruples(benchmark::State& state, F f)
{
    const Point3d* p = Quadruples().data();
    std::vector<double> out(quadruples);
    Timed(state, quadruples, [&] {
        for (std::size_t i = 0; i < quadruples; ++i)
            out[i] = f(p[4 * i], p[4 * i + 1], p[4 * i + 2], p[4 * i + 3]);
        // Giving away the pointer and then clobbering memory makes the compiler treat the results
        // as read, so the stores cannot be dropped.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
}

// The initialiser runs before main and exists for its registrations; the value is not used. A
// limit of 1.2 lets the library take up to 20% longer than the written-out formula.
[[maybe_unused]] const bool registered = [] {
    const RowKey dihedral{"Dihedral", "131072 quads"};
    Ours(dihedral, Goal{GoalKind::Peer, 1.2}, [](benchmark::State& s) {
        OverQuadruples(s, [](const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
            return Geometry::Dihedral(a, b, c, d);
        });
    });
    Peer(dihedral, [](benchmark::State& s) { OverQuadruples(s, PlainDihedral); });

    const RowKey angle{"Angle", "131072 triples"};
    Ours(angle, Goal{GoalKind::Peer, 1.2}, [](benchmark::State& s) {
        OverQuadruples(s, [](const Point3d& a, const Point3d& b, const Point3d& c, const Point3d&) {
            return Geometry::Angle(a, b, c);
        });
    });
    Peer(angle, [](benchmark::State& s) {
        OverQuadruples(s, [](const Point3d& a, const Point3d& b, const Point3d& c, const Point3d&) {
            return PlainAngle(a, b, c);
        });
    });
    return true;
}();

} // namespace
} // namespace GeometryBench
