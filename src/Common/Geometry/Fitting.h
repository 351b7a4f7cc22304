// Fitting.h: free functions that fit and describe point sets: superposition, shape and orientation.
#pragma once

#include "Export.h"
#include "Point3d.h"
#include <Common/LegacyArray.h>

namespace Geometry {

// ---- Principal axes of inertia ----

// Principal axes of inertia of the points taken as unit masses about their centroid. axis1, axis2
// and axis3 are orthonormal, ordered from the direction of greatest spread to that of least spread
// (for a flat set axis3 is its normal); each is signed so that the first point off its orthogonal
// plane through the centroid lies on its negative side. extents holds, in x, y and z, the semi-axes
// along axis1, axis2 and axis3 of the uniform solid ellipsoid with the same moments (0 along a
// direction without spread). center receives the centroid. Returns false for an empty array (axes
// and center (0, 0, 0)) and when the eigen-decomposition fails (axes (0, 0, 0), center the
// centroid); extents are then unchanged.
GEOMETRY_API bool GetPrincipalAxesOfGeometry(const Common::LegacyArray<Point3d>& points, Point3d& axis1,
                                             Point3d& axis2, Point3d& axis3, Point3d& extents, Point3d& center);

// ---- Planarity (principal components, Matrix3x3::PCA) ----

// True when every point lies within tolerance (a distance, in the units of the coordinates) of
// the best-fitting plane: the larger of the two extents along the plane's normal is compared, so
// the verdict does not depend on the sign of the normal. Fewer than three points are planar for
// any tolerance, a negative one included.
GEOMETRY_API bool IsPlanar(const Common::LegacyArray<Point3d>& points, double tolerance);

} // namespace Geometry
