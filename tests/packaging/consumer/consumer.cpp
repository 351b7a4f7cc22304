// A program that uses the installed library through every public header, each included on its
// own and through the umbrella header, calling something out of line from each.
#include <Common/Geometry/Export.h>
#include <Common/Geometry/Fitting.h>
#include <Common/Geometry/Matrix3x3.h>
#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/NumericUtils.h>
#include <Common/Geometry/Point2d.h>
#include <Common/Geometry/Point3d.h>
#include <Common/Geometry/QuadraticMatrix.h>
#include <Common/Geometry/Quaternion.h>
#include <Common/Geometry/Rect.h>
#include <Common/Geometry/Spline.h>
#include <Common/LegacyArray.h>
#include <Common/Geometry/Geometry.h>

#include <cmath>
#include <iostream>
#include <sstream>

#ifdef GEOMETRY_EXPECT_CXX20
// Compiled only when the build defines GEOMETRY_EXPECT_CXX20. 202002L is the value of __cplusplus
// for C++20, so a lower standard stops the build here rather than failing at run time.
static_assert(__cplusplus >= 202002L, "the package's flags left the consumer's -std=c++20 alone");
#endif

namespace {

int failures = 0;

// Reports a failed check on stderr and carries on, so one run lists each failure. The count it
// raises decides the exit status of main.
void Check(bool ok, const char* what)
{
    if (!ok) {
        std::cerr << "unexpected result from the installed library: " << what << '\n';
        ++failures;
    }
}

} // namespace

int main()
{
    using Geometry::Point3d;
    // The torsion is about the z axis, from b to c: a lies along x from b and d lies along y from
    // c, which makes 90 degrees. The four points are reused as input for the checks further down.
    const Point3d a(1, 0, 0), b(0, 0, 0), c(0, 0, 1), d(0, 1, 1);
    const double torsion = Geometry::Dihedral(a, b, c, d);
    Common::LegacyArray<Point3d> points{a, b, c, d};
    Check(std::fabs(torsion - 90.0) < 1e-12 && points.size() == 4 && points == points, "Point3d, LegacyArray");

    std::istringstream text("1.5 -2");
    Geometry::Point2d p;
    text >> p;
    Check(p.x == 1.5 && p.y == -2.0 && std::fabs(Geometry::Angle(Geometry::Point2d(1, 0), Geometry::Point2d(0, 0),
                                                                 Geometry::Point2d(0, 1)) - 90.0) < 1e-12,
          "Point2d");

    Geometry::Matrix3x3 m(Geometry::ZAxis, 90.0);
    Geometry::Matrix3x3 inverse = m;
    // Invert works in place, so it is applied to a copy and m stays available for the product
    // below.
    inverse.Invert();
    Check(std::fabs((m * inverse).Get(0, 0) - 1.0) < 1e-12 && std::fabs(m.Determinant() - 1.0) < 1e-12, "Matrix3x3");
    Point3d centroid, a1, a2, a3;
    double e[6];
    Geometry::Matrix3x3::PCA(points, centroid, a1, a2, a3, e[0], e[1], e[2], e[3], e[4], e[5]);
    Check(std::fabs(a1.Length() - 1.0) < 1e-9, "PCA");

    Geometry::Matrix4x4 t;
    t.SetTranslation(1.0, 2.0, 3.0);
    // b is the origin, so its image is the translation itself and can be compared exactly.
    Check(t.Transform(b) == Point3d(1, 2, 3), "Matrix4x4");
    Geometry::Quaternion q(Geometry::Matrix4x4(Geometry::ZAxis, 60.0));
    double x, y, z, radians;
    q.GetRotation(x, y, z, radians);
    // The matrix was built from 60 degrees but GetRotation gives radians, hence pi/3 =
    // 1.0471975511965976.
    Check(q.IaValid() && std::fabs(radians - 1.0471975511965976) < 1e-9, "Quaternion");

    Geometry::QuadraticMatrix s(2);
    s(0, 0) = 2.0;
    s(1, 1) = 1.0;
    Geometry::QuadraticMatrix vectors;
    double values[2];
    // The larger of the two diagonal entries is expected first in values.
    Check(s.GetEigenvectorsAndEigenvalues(vectors, values) && values[0] == 2.0, "QuadraticMatrix");

    Point3d axis1, axis2, axis3, extents, center;
    Check(Geometry::GetPrincipalAxesOfGeometry(points, axis1, axis2, axis3, extents, center) &&
              Geometry::IsPlanar(Common::LegacyArray<Point3d>{a, b, c}, 0.0),
          "Fitting");
    Common::LegacyArray<Point3d> fitted = points;
    // Fitting a set of points onto itself should move nothing, so the last point must still be at
    // d.
    Geometry::RMSBestFit(points, points, fitted);
    Check(fitted[3].Distance(d) < 1e-9, "RMSBestFit");
    double tilt = 0.0, node = 0.0;
    const Geometry::CoordinateSystem frame{b, Point3d::iVector, Point3d::jVector, Point3d::kVector};
    Check(Geometry::CalculateEulerAngles(frame, frame, tilt, node) && tilt == 0.0, "CalculateEulerAngles");

    Geometry::Spline spline(Geometry::Spline::Cardinal);
    Common::LegacyArray<Point3d> curve;
    spline.GetCubicSpline(points, curve);
    // The number of curve points expected is the spline's granularity, not the number of control
    // points, which is four.
    Check(curve.size() == static_cast<std::size_t>(spline.GetGranularity()), "Spline");

    const Geometry::Rect r(0, 0, 10, 20);
    // Halving the rectangle takes its bottom from 20 to 10. The packed value 0x00020001 holds 2 in
    // its high 16 bits, which is read as y.
    Check(r.Width() == 10 && r.MulDiv(1, 2).bottom == 10 && Geometry::Point(0x00020001ul).y == 2, "Rect");
    // The tie at 2.5 must go to 2, where std::round would give 3.
    Check(Geometry::NumericUtils::RoundToInteger(2.5) == 2.0, "NumericUtils");

    if (failures == 0)
        std::cout << "torsion " << torsion << " degrees; every public header works from the installed tree\n";
    return failures == 0 ? 0 : 1;
}
