// Constants.h: the numeric constants that several sources of the library share. Internal to the
// library, never installed.
#pragma once

namespace Geometry {
namespace detail {

// Angles cross the interface in degrees; these are the conversion factors, as doubles.
constexpr double degreesToRadians = 0.017453292519943295; // pi / 180
constexpr double radiansToDegrees = 57.29577951308232;    // 180 / pi
// Products of lengths at or below 2^-23 (float epsilon) count as vanishing in the angle tests.
constexpr double vanishingProduct = 1.1920928955078125e-07;
// The largest finite float, held as a double: the bounds Point3d::maximum and Point2d::maximum.
constexpr double floatMax = 3.4028234663852886e+38;

} // namespace detail
} // namespace Geometry
