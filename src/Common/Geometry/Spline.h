// Spline.h: cubic (beta, cardinal, B-spline) and Hermite curves sampled through 3D control points.
#pragma once

#include <type_traits>
#include <vector>

#include "Export.h"
#include "Point3d.h"
#include <Common/LegacyArray.h>

namespace Geometry {

// A curve type and its settings (tension, bias, granularity), plus the two curve generators.
//
// The cubic generator shares one basis cache among all objects of the process: the 4 x 4 basis
// and the table of curve parameters are rebuilt by GetCubicSpline only when the class-wide dirty
// flag is set, and always from the settings of the object that rebuilds them. The flag is set by
// every setter call on any object and by a constructor whose type differs from the type of the
// previous constructor call. A fresh cache is therefore used as it stands by every object,
// whatever its own settings: an object constructed with the same type as the one before, or
// whose settings were copied in, samples with the basis of the object that last rebuilt it.
//
// Thread safety: constructors, setters and GetCubicSpline read and write the shared cache without
// locks, so all Spline objects of a process together must be used by one thread at a time.
// HermiteSingle and GetHermiteSpline touch no shared state.
class GEOMETRY_API Spline {
public:
    // Stored as a 32-bit int, so every int value is a valid SplineType; values outside 0 .. 3
    // build no basis.
    enum SplineType : int { Beta = 0, Cardinal = 1, Bspline = 2, Hermite = 3 };

    // Granularity 6, bias 0, tension 0.5 for Cardinal and 1 for the other types. Marks the shared
    // cache stale when type differs from that of the previous constructor call.
    Spline(SplineType type);
    // Copying copies the four settings and leaves the shared cache alone.
    Spline(const Spline&) = default;
    Spline& operator=(const Spline&) = default;

    // Each setter stores its value unchecked and marks the shared cache stale, even when the
    // value is unchanged.
    GEOMETRY_KEEP void SetTension(double tension)
    {
        m_tension = tension;
        m_recalcMatrix = true;
    }
    GEOMETRY_KEEP void SetBias(double bias)
    {
        m_bias = bias;
        m_recalcMatrix = true;
    }
    // Samples per cubic segment; zero gives empty curves, a negative value makes GetCubicSpline
    // throw std::length_error.
    GEOMETRY_KEEP void SetGranularity(int granularity)
    {
        m_granularity = granularity;
        m_recalcMatrix = true;
    }
    [[nodiscard]] GEOMETRY_KEEP int GetGranularity() { return m_granularity; }

    // Replaces out with the cubic curve through points and returns 1. Every window of four
    // consecutive control points gives g = GetGranularity() samples at u = j / g, j = 0 .. g - 1,
    // of the segment between its second and third point, so out holds (n - 3) * g points for
    // n >= 4 control points and none otherwise. The cardinal curve passes through points[1] ..
    // points[n - 3]; the B-spline and beta curves pass near the points.
    // Rebuilds the shared cache from this object's settings first when it is stale, or when g
    // exceeds the length of the parameter table built by another object. A fresh cache built with
    // a larger granularity g' is used as it stands, so the samples are u = j / g' for j < g.
    // A Hermite object builds no basis: where a rebuild is due it gets no curve, and out keeps
    // (n + 2) * g points (its earlier contents, then zero points). A negative granularity throws
    // std::length_error with out and the cache unchanged. out must be another array than points.
    int GetCubicSpline(const Common::LegacyArray<Point3d>& points, Common::LegacyArray<Point3d>& out);

    // Writes a Hermite curve through points[0 .. count - 1] to the start of out and returns the
    // number of curve points, (count - 1) * (perSegment - 1) + 1. Each neighbouring pair is joined
    // by one cubic segment of perSegment samples, ends included, with tangents of length about
    // |scale| built from the points: iterations 0 tilts central-difference tangents about 11
    // degrees out of the local plane of three neighbours; iterations > 0 first moves each interior
    // point halfway towards the midpoint of its neighbours that many times (points is changed in
    // place), then uses plain central differences; iterations < 0 uses plain central differences.
    // before and after, when not null, give the neighbour beyond each end for the end tangents.
    // A negative scale turns every tangent round, those at given ends included. out is resized to points.size() * (perSegment + 1) and never trimmed: use the result, not
    // out.size(). The settings and the shared cache are not used. count < 2,
    // count > points.size(), perSegment < 2, or a result beyond the range of int return 0 with
    // both arrays untouched. out must be another array than points.
    int GetHermiteSpline(Common::LegacyArray<Point3d>& points, int count, Common::LegacyArray<Point3d>& out,
                         Point3d* before, Point3d* after, int iterations, int perSegment, double scale);

    // The cubic Hermite segment from p0 to p1 with tangents t0 and t1 at u (u is only read):
    // h00 p0 + h01 p1 + h10 t0 + h11 t1, summed per coordinate as (h01 p1 + h00 p0) + (h11 t1 +
    // h10 t0). u is not clamped, so values outside [0, 1] extrapolate.
    [[nodiscard]] GEOMETRY_KEEP static Point3d HermiteSingle(const Point3d& p0, const Point3d& p1, const Point3d& t0,
                                                             const Point3d& t1, double& u)
    {
        const double u2 = u * u;
        const double u3 = u2 * u;
        const double h00 = 2.0 * u3 - 3.0 * u2 + 1.0;
        const double h01 = 3.0 * u2 - 2.0 * u3;
        const double h10 = u3 - 2.0 * u2 + u;
        const double h11 = u3 - u2;
        return (p1 * h01 + p0 * h00) + (t1 * h11 + t0 * h10);
    }

protected:
    // Overwrite all 16 entries of the shared basis; they read the settings of this object and
    // leave the parameter table and the dirty flag alone.
    void GetCardinalMatrix();
    void GetBsplineMatrix();
    // Divides by delta = tension + 2 bias^3 + 4 bias^2 + 4 bias + 2; delta = 0 gives infinite or
    // NaN entries.
    void GetBetaMatrix();

    // One coordinate of one cubic segment through the shared basis as it stands (all zero before
    // the first rebuild): (u^3, u^2, u, 1) times the basis times (p0, p1, p2, p3), rows summed left
    // to right and the polynomial evaluated by Horner's rule.
    GEOMETRY_KEEP double Matrix(double p0, double p1, double p2, double p3, double u)
    {
        double r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = m_matrix[i][0] * p0 + m_matrix[i][1] * p1 + m_matrix[i][2] * p2 + m_matrix[i][3] * p3;
        return ((r[0] * u + r[1]) * u + r[2]) * u + r[3];
    }

    // Writes n samples of the Hermite segment at u = i / (n - 1) to out[start .. start + n - 1];
    // the first is p0 and the last p1 exactly. Writes nothing when n <= 0 or the range does not lie
    // inside out; n = 1 gives one NaN sample (u = 0 / 0). The arguments may be elements of out.
    void Hermite1to4(const Point3d& p0, const Point3d& p1, const Point3d& t0, const Point3d& t1,
                     Common::LegacyArray<Point3d>& out, int start, int n);

private:
    SplineType m_type;
    int m_granularity;
    double m_tension;
    double m_bias;

    // The shared cache. m_matrix: row 0 multiplies u^3, row 3 the constant term; column c the c-th
    // control value of the window. m_alpha: u_j = j / granularity of the object that built it.
    // m_oldType: the type of the most recent constructor call. m_recalcMatrix: the dirty flag.
    static double m_matrix[4][4];
    static std::vector<double> m_alpha;
    static SplineType m_oldType;
    static bool m_recalcMatrix;

    // Lets the unit tests reach the protected builders and sampler; nothing in the library defines it.
    friend struct SplineTestAccess;
};

static_assert(sizeof(Spline::SplineType) == 4, "SplineType is stored as a 32-bit int");
static_assert(std::is_trivially_copyable<Spline>::value, "copying a Spline copies its four settings");

} // namespace Geometry
