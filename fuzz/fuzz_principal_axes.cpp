// fuzz_principal_axes: GetPrincipalAxesOfGeometry on point lists of up to a few hundred arbitrary
// points, degenerate shapes (collinear, coplanar, nearly so) included.
#include "FuzzInput.h"

#include <Common/Geometry/Fitting.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const Common::LegacyArray<Geometry::Point3d> points = FuzzInput::Points(in, 300);
    Geometry::Point3d a1, a2, a3, extents, center;
    const bool ok = Geometry::GetPrincipalAxesOfGeometry(points, a1, a2, a3, extents, center);
    if (points.empty() && ok)
        FuzzInput::Fail("axes of an empty point list");
    bool finite = true;
    for (const Geometry::Point3d& p : points)
        finite = finite && FuzzInput::Finite(p) && std::fabs(p.x) < 1e100 && std::fabs(p.y) < 1e100 &&
                 std::fabs(p.z) < 1e100;
    if (ok && finite) {
        // Moderate finite input: the axes are unit vectors to rounding.
        for (const Geometry::Point3d* a : {&a1, &a2, &a3})
            if (!(std::fabs(a->Length() - 1.0) < 1e-6))
                FuzzInput::Fail("principal axis is not a unit vector");
    }
    return 0;
}
