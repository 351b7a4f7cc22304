// fuzz_fitting: PCA, BestFittingLine, BestFittingPlane and IsPlanar on point lists of up to a few
// hundred arbitrary points, degenerate shapes (collinear, coplanar, nearly so) included.
#include "FuzzInput.h"

#include <Common/Geometry/Fitting.h>
#include <Common/Geometry/Matrix3x3.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Geometry::Matrix3x3;
    using Geometry::Point3d;
    FuzzedDataProvider in(data, size);
    const Common::LegacyArray<Point3d> points = FuzzInput::Points(in, 300);
    const double tolerance = FuzzInput::Double(in);

    // One fit per input: non-finite input runs the decomposition to its pass cap, which is slow
    // under the sanitizers, so fitting all four at once would cut the throughput by four.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
        Point3d centroid, a1, a2, a3;
        double e[6];
        Matrix3x3::PCA(points, centroid, a1, a2, a3, e[0], e[1], e[2], e[3], e[4], e[5]);
        bool moderate = !points.empty();
        for (const Point3d& p : points)
            moderate = moderate && FuzzInput::Finite(p) && std::fabs(p.x) < 1e100 && std::fabs(p.y) < 1e100 &&
                       std::fabs(p.z) < 1e100;
        if (moderate) {
            // Finite input of moderate size: unit axes and extents that are not negative.
            for (const Point3d* a : {&a1, &a2, &a3})
                if (!(std::fabs(a->Length() - 1.0) < 1e-6))
                    FuzzInput::Fail("PCA axis is not a unit vector");
            for (double v : e)
                if (!(v >= 0.0))
                    FuzzInput::Fail("PCA extent below 0");
        }
        break;
    }
    case 1: {
        Point3d first, second;
        Matrix3x3::BestFittingLine(points, first, second);
        break;
    }
    case 2: {
        Point3d corners[4];
        Matrix3x3::BestFittingPlane(points, corners);
        break;
    }
    default:
        if (!Geometry::IsPlanar(points, tolerance) && points.size() < 3)
            FuzzInput::Fail("fewer than three points are planar");
        break;
    }
    return 0;
}
