// fuzz_superposition: RMSBestFit on arbitrary point lists of up to a few hundred points, with
// references longer or shorter than the moving list and the fitted list aliasing either input.
#include "FuzzInput.h"

#include <Common/Geometry/Fitting.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Geometry::Point3d;
    FuzzedDataProvider in(data, size);
    Common::LegacyArray<Point3d> moving = FuzzInput::Points(in, 200);
    Common::LegacyArray<Point3d> reference = FuzzInput::Points(in, 200);
    if (in.ConsumeBool()) {
        // A moved copy of the moving points, so the fit has an exact answer to find.
        const Point3d shift = FuzzInput::Point(in);
        reference = moving;
        for (Point3d& p : reference)
            p = Point3d(-p.y, p.x, p.z) + shift;
    }
    Common::LegacyArray<Point3d> points = FuzzInput::Points(in, 50);
    const Common::LegacyArray<Point3d> before = points;
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        Geometry::RMSBestFit(moving, reference, points);
        if (points.size() != before.size())
            FuzzInput::Fail("the fitted list changed size");
        if ((moving.empty() || reference.size() < moving.size()) && !before.empty() &&
            std::memcmp(static_cast<const void*>(points.data()), before.data(), before.size() * sizeof(Point3d)) != 0)
            FuzzInput::Fail("a fit without correspondences moved the points");
        break;
    case 1: {
        const std::size_t n = moving.size();
        Geometry::RMSBestFit(moving, reference, moving);
        if (moving.size() != n)
            FuzzInput::Fail("the fitted list changed size");
        break;
    }
    default:
        Geometry::RMSBestFit(moving, reference, reference);
        break;
    }
    return 0;
}
