// bench_Splines.cpp: cubic and Hermite curves per sample against plain Horner and Hermite loops.
#include "BenchSupport.h"

#include <cmath>
#include <vector>

#include <Common/Geometry/Spline.h>

namespace GeometryBench {
namespace {

using Geometry::Point3d;
using Geometry::Spline;

// Both curve kinds and their plain counterparts use these two constants, so each pair does the
// same amount of work. The row labels "1000 x 16" repeat the values as text and must be changed
// with them.
const std::size_t controlPoints = 1000;
const int perSegment = 16;

// The array is built on the first call and then shared. The fixed seed gives every run the same
// points.
const Common::LegacyArray<Point3d>& Controls()
{
    static const Common::LegacyArray<Point3d> points = RandomArray(controlPoints, 21);
    return points;
}

void Cubic(benchmark::State& state)
{
    Spline spline(Spline::Cardinal);
    spline.SetGranularity(perSegment);
    const Common::LegacyArray<Point3d>& points = Controls();
    Common::LegacyArray<Point3d> out;
    // This untimed call fills out, so that out.size() can tell Timed how many samples one pass
    // yields.
    spline.GetCubicSpline(points, out);
    Timed(state, out.size(), [&] {
        spline.GetCubicSpline(points, out);
        // Together with ClobberMemory this makes the compiler treat the written samples as used,
        // so it can't drop the work.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }, 1);
}

// The cardinal basis of tension 0.5 per window, then Horner's rule per sample and coordinate.
void PlainCubic(benchmark::State& state)
{
    const double t = 0.5;
    // Rows are the coefficients of u^3, u^2, u and 1, columns the weights of the window's four
    // points. At u = 0 only the last row counts, giving p[w + 1]; at u = 1 the columns sum to 0,
    // 0, 1, 0, giving p[w + 2].
    const double m[4][4] = {
        {-t, 2.0 - t, t - 2.0, t},
        {2.0 * t, t - 3.0, 3.0 - 2.0 * t, -t},
        {-t, 0.0, t, 0.0},
        {0.0, 1.0, 0.0, 0.0},
    };
    const Common::LegacyArray<Point3d>& points = Controls();
    const Point3d* p = points.data();
    const std::size_t n = points.size();
    // Each window of four points yields one segment: 1000 points give 997 * 16 = 15952 samples.
    // The subtraction is unsigned, so n must be at least 3.
    std::vector<Point3d> out((n - 3) * perSegment);
    double u[perSegment];
    // u stops at 15/16, since u = 1 is the next window's first sample.
    for (int j = 0; j < perSegment; ++j)
        u[j] = static_cast<double>(j) / perSegment;
    Timed(state, out.size(), [&] {
        Point3d* o = out.data();
        for (std::size_t w = 0; w + 3 < n; ++w) {
            double c[3][4];
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 4; ++i)
                    c[k][i] = m[i][0] * p[w][k] + m[i][1] * p[w + 1][k] + m[i][2] * p[w + 2][k] + m[i][3] * p[w + 3][k];
            for (int j = 0; j < perSegment; ++j, ++o) {
                o->x = ((c[0][0] * u[j] + c[0][1]) * u[j] + c[0][2]) * u[j] + c[0][3];
                o->y = ((c[1][0] * u[j] + c[1][1]) * u[j] + c[1][2]) * u[j] + c[1][3];
                o->z = ((c[2][0] * u[j] + c[2][1]) * u[j] + c[2][2]) * u[j] + c[2][3];
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }, 1);
}

void Hermite(benchmark::State& state)
{
    Spline spline(Spline::Hermite);
    Common::LegacyArray<Point3d> points = Controls();
    Common::LegacyArray<Point3d> out;
    const int samples = spline.GetHermiteSpline(points, static_cast<int>(controlPoints), out, nullptr, nullptr, 0,
                                                perSegment, 1.0);
    Timed(state, static_cast<std::size_t>(samples), [&] {
        spline.GetHermiteSpline(points, static_cast<int>(controlPoints), out, nullptr, nullptr, 0, perSegment, 1.0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }, 1);
}

// Unit central differences tilted out of the plane of three neighbours, then the cubic Hermite
// basis per sample.
void PlainHermite(benchmark::State& state)
{
    const Common::LegacyArray<Point3d>& points = Controls();
    const Point3d* p = points.data();
    const std::size_t n = points.size();
    std::vector<Point3d> tangents(n);
    std::vector<Point3d> normals(n);
    // Neighbouring segments share an end point, so each writes 15 samples and the last point is
    // added once: 999 * 15 + 1 = 14986.
    std::vector<Point3d> out((n - 1) * (perSegment - 1) + 1);
    Timed(state, out.size(), [&] {
        Point3d* t = tangents.data();
        t[0] = p[1] - p[0];
        for (std::size_t i = 1; i + 1 < n; ++i)
            t[i] = p[i + 1] - p[i - 1];
        t[n - 1] = p[n - 1] - p[n - 2];
        Point3d* nm = normals.data();
        for (std::size_t i = 1; i + 1 < n; ++i)
            nm[i] = (p[i] - p[i - 1]).Cross(p[i + 1] - p[i]);
        // The end points lack a second neighbour and take the nearest inner normal, so this must
        // follow the loop and needs n >= 3.
        nm[0] = nm[1];
        nm[n - 1] = nm[n - 2];
        // The normal is perpendicular to the tangent and 0.9816^2 + 0.1908^2 is about 1, so the
        // result has nearly unit length. Zero lengths would divide by zero, so three neighbours
        // must not be collinear.
        for (std::size_t i = 0; i < n; ++i)
            t[i] = t[i] * (0.9816 / t[i].Length()) - nm[i] * (0.1908 / nm[i].Length());
        Point3d* o = out.data();
        for (std::size_t s = 0; s + 1 < n; ++s) {
            for (int i = 0; i < perSegment - 1; ++i) {
                const double u = static_cast<double>(i) / (perSegment - 1);
                const double u2 = u * u;
                const double u3 = u2 * u;
                // h00 and h01 sum to 1. At u = 0 h00 is 1 and the others are 0, so each segment
                // starts exactly at p[s].
                const double h00 = 2.0 * u3 - 3.0 * u2 + 1.0;
                const double h01 = 3.0 * u2 - 2.0 * u3;
                const double h10 = u3 - 2.0 * u2 + u;
                const double h11 = u3 - u2;
                *o++ = p[s + 1] * h01 + p[s] * h00 + t[s + 1] * h11 + t[s] * h10;
            }
        }
        *o = p[n - 1];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }, 1);
}

// The initializer runs during static initialization, so the probes are registered without any
// explicit call. Ours and Peer get the same RowKey, which ties the two timings together.
[[maybe_unused]] const bool registered = [] {
    const RowKey cubic{"GetCubicSpline (cardinal) per sample", "1000 x 16"};
    Ours(cubic, Goal{GoalKind::Peer, 1.2}, Cubic);
    Peer(cubic, PlainCubic);
    const RowKey hermite{"GetHermiteSpline per sample", "1000 x 16"};
    Ours(hermite, Goal{GoalKind::Peer, 1.2}, Hermite);
    Peer(hermite, PlainHermite);
    return true;
}();

} // namespace
} // namespace GeometryBench
