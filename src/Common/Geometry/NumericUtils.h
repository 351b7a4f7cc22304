// NumericUtils.h: small numeric helpers shared by the library and its callers.
#pragma once

#include "Export.h"

namespace Geometry {
namespace NumericUtils {

// The nearest integer to x as a double, halves to the even neighbour (2.5 -> 2, -2.5 -> -2).
// Computed as (|x| + 2^52) - 2^52 with the sign of x restored, so -0.4 gives -0.0, -0.0 gives +0.0
// and NaN stays NaN. Values of magnitude 2^52 and above (infinities included) are integers
// already and come back unchanged. Needs round-to-nearest and no FMA contraction.
[[nodiscard]] GEOMETRY_API double RoundToInteger(double x);

} // namespace NumericUtils
} // namespace Geometry
