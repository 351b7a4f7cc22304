// VertexAngle.h: the angle at a vertex, written once for Point2d and Point3d. Internal to the
// library, never installed.
#pragma once

#include <cmath>

#include "Constants.h"

// Compilers without noipa (clang) keep the function out of line at least.
#if __has_cpp_attribute(gnu::noipa)
#define GEOMETRY_DETAIL_STANDALONE [[gnu::noipa]]
#else
#define GEOMETRY_DETAIL_STANDALONE [[gnu::noinline]]
#endif

namespace Geometry {
namespace detail {

// The angle at vertex b between b->a and b->c, 0 to 180 degrees, for either point type.
// Vanishing vectors: the raw dot product stands in for the cosine (exactly 90 for a = b).
// The product of the squared lengths is only compared and, when it is a number, square-rooted,
// so the order of its two factors shows in no result.
// Kept out of line (noipa): inlined into Angle, the compiler may swap the operands of a product,
// which changes which NaN comes out where two NaNs meet. Each Angle is a jump to it.
template <class P>
GEOMETRY_DETAIL_STANDALONE double VertexAngle(const P& a, const P& b, const P& c)
{
    const P u = a - b;
    const P v = c - b;
    const double dot = u.Dot(v);
    const double q = u.Dot(u) * v.Dot(v);
    if (!(q > vanishingProduct))
        return std::acos(dot) * radiansToDegrees;
    const double cosine = dot / std::sqrt(q);
    if (cosine > 1.0)
        return 0.0;
    if (cosine < -1.0)
        return 180.0;
    return std::acos(cosine) * radiansToDegrees;
}

} // namespace detail
} // namespace Geometry

#undef GEOMETRY_DETAIL_STANDALONE
