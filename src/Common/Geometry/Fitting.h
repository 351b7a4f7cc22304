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
// centroid); extents are then unchanged. Points scaled by a power of two give the same axes and
// scaled extents and center, over the whole range of finite doubles.
GEOMETRY_API bool GetPrincipalAxesOfGeometry(const Common::LegacyArray<Point3d>& points, Point3d& axis1,
                                             Point3d& axis2, Point3d& axis3, Point3d& extents, Point3d& center);

// ---- Planarity ----

// True when every point lies within tolerance (a distance, in the units of the coordinates) of
// the best-fitting plane through the centroid: the largest distance on either side is compared, so
// the verdict does not depend on the sign of the normal. The normal is the eigenvector of the
// smallest eigenvalue of the scatter matrix, accurate to rounding (the a3 of Matrix3x3::PCA is
// accurate only to about 1e-5). Fewer than three points are planar for any tolerance, a negative
// one included; NaN or infinite coordinates count as planar.
[[nodiscard]] GEOMETRY_API bool IsPlanar(const Common::LegacyArray<Point3d>& points, double tolerance);

// ---- Least-squares superposition -------------------------------------------------------------

// Finds the proper rotation R and translation t that bring the moving points A as close as
// possible, in the least-squares sense, to the reference points B (B[i] corresponds to A[i]),
// and replaces every point p of `points` by R·p + t (column vectors). `points` keeps its size
// and order; it may be empty, and it may be the same object as `moving` or `reference`.
//
// With n = moving.size(): n = 0, or a reference shorter than n, leaves `points` unchanged;
// n = 1 translates by reference[0] - moving[0]; reference points after the first n are ignored.
// Otherwise, with cA, cB the centroids and M = sum of (A[i] - cA)(B[i] - cB)^T, R maximises
// trace(R·M) by plane rotations about x, y, z in turn, each turning its plane only when the
// block's asymmetry exceeds 0.001 of its trace, for at most 101 steps; then t = cB - R·cA.
// Where the plane rotations end short of the best rotation, R is replaced by the optimal proper
// rotation (Horn's quaternion method, the route Superpose falls back on): that is, with S = R·M
// and |M| the Frobenius norm, when trace(S) is more than 2^-46·|M| (rounding) below its maximum,
// or when trace(S)·I - sym(S) has an eigenvalue below -1e-6·|M| (a stall on a saddle, a turn of
// about 180 degrees that no plane's asymmetry starts). A result of the plane rotations that is
// optimal to rounding (exact quarter turns about an axis, for instance) is kept to the last bit.
// Guarantee: the motion is the least-squares optimum to rounding (congruent sets land on each
// other to about 1e-12 of their scale, whatever their shape or orientation); where that optimum
// is not unique (two points, a line) one of the optimal motions is returned. For the RMSD, the
// motion itself, weights and whole trajectories, see Superposition.h.
// Coinciding moving points give M = 0 and a pure translation by cB - cA. For n >= 2, NaN in a
// moving point makes every fitted coordinate NaN, and NaN in a coordinate of a reference point
// makes that coordinate of every fitted point NaN. No heap allocation; two passes over the
// correspondences and one over `points`.
GEOMETRY_API void RMSBestFit(const Common::LegacyArray<Point3d>& moving, const Common::LegacyArray<Point3d>& reference,
                             Common::LegacyArray<Point3d>& points);

// ---- Euler angles between coordinate systems -------------------------------------------------

// A coordinate system: an origin and three axis directions (expected to be orthonormal and
// right-handed; nothing checks or normalises them).
struct GEOMETRY_API CoordinateSystem {
    Point3d origin;
    Point3d xAxis;
    Point3d yAxis;
    Point3d zAxis;
};

// tilt: the angle between a.zAxis and b.zAxis, 0 to 180 degrees. node: the angle of the line of
// nodes N = b.zAxis x a.zAxis (b.yAxis when tilt < 0.01 degrees) from a.yAxis, -180 to 180
// degrees, negative when N leans towards +a.xAxis. A null N (opposite z axes) gives node 90;
// a null z axis gives tilt 90. The origins are not read. Always returns true.
GEOMETRY_API bool CalculateEulerAngles(CoordinateSystem a, CoordinateSystem b, double& tilt, double& node);
// Computes nothing: returns false and leaves all three outputs unchanged.
GEOMETRY_API bool CalculateEulerAngles(CoordinateSystem a, CoordinateSystem b, double& alpha, double& beta,
                                       double& gamma);

} // namespace Geometry
