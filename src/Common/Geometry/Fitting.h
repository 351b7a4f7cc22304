// Fitting.h: free functions that fit, superpose and orient point sets.
#pragma once

#include "Export.h"
#include "Point3d.h"
#include <Common/LegacyArray.h>

namespace Geometry {

// ---- Planarity (principal components, Matrix3x3::PCA) ----

// True when every point lies within tolerance (a distance, in the units of the coordinates) of
// the best-fitting plane: the larger of the two extents along the plane's normal is compared, so
// the verdict does not depend on the sign of the normal. Fewer than three points are planar for
// any tolerance, a negative one included.
GEOMETRY_API bool IsPlanar(const Common::LegacyArray<Point3d>& points, double tolerance);

} // namespace Geometry
