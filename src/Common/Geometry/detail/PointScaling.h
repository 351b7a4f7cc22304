// PointScaling.h: scaling point sets by a power of two, shared by the fits of Matrix3x3.cpp and
// Fitting.cpp. Internal to the library, never installed.
//
// The principal components, the principal axes and the planarity test are homogeneous in the
// coordinates: scaled by a power of two, the points give the same axes bit for bit and lengths
// scaled by it, as long as no square of a coordinate difference overflows or falls below the
// normal range. The trace of the scatter matrix (or of the inertia tensor) shows when one would:
// outside [2^-900, 2^900], or 0 while some point lies off the centroid (every square underflowed).
// Only then is the computation repeated on the points scaled to a largest magnitude in [1/2, 1).
#pragma once

#include <cmath>
#include <cstddef>

#include "../Point3d.h"

namespace Geometry {
namespace detail {

constexpr double squaresTraceLargest = 0x1p900;
constexpr double squaresTraceSmallest = 0x1p-900;

// The points as they are, or scaled by 2^-exponent as they are read. The plain points are read by
// reference, so the loops load the coordinates directly rather than through a copy.
struct PlainPoints {
    const Point3d* p;
    const Point3d& operator[](std::size_t i) const { return p[i]; }
};

struct ScaledPoints {
    const Point3d* p;
    int exponent;
    Point3d operator[](std::size_t i) const
    {
        return Point3d(std::ldexp(p[i].x, -exponent), std::ldexp(p[i].y, -exponent), std::ldexp(p[i].z, -exponent));
    }
};

inline Point3d ScaleBy(const Point3d& p, int exponent)
{
    return Point3d(std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent));
}

// The exponent that brings the largest coordinate magnitude to [1/2, 1), or 0 when there is no
// finite, non-zero one to scale by.
inline int LargestCoordinateExponent(const Point3d* p, std::size_t n)
{
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        largest = std::fmax(largest, std::fmax(std::fabs(p[i].x), std::fmax(std::fabs(p[i].y), std::fabs(p[i].z))));
    int exponent = 0;
    if (largest > 0.0 && std::isfinite(largest))
        std::frexp(largest, &exponent);
    return exponent;
}

// Whether the squares of the coordinate differences from c, whose sum is trace, left the range
// in which they are exact up to rounding.
inline bool SquaresOutOfRange(const Point3d* p, std::size_t n, const Point3d& c, double trace)
{
    if (trace > squaresTraceLargest || (trace > 0.0 && trace < squaresTraceSmallest))
        return true;
    if (trace != 0.0)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (p[i].x != c.x || p[i].y != c.y || p[i].z != c.z)
            return true;
    return false;
}

// The centroid c and the upper triangle of the scatter matrix (xx, xy, xz, yy, yz, zz), not
// divided by n, summed in index order. The sums are locals, which the compiler keeps in registers:
// stores to the outputs could alias the points and would be made on every step.
template <class Points>
void Scatter(const Points& p, std::size_t n, Point3d& centroid, double (&s)[6])
{
    Point3d c(0.0, 0.0, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        c += p[i];
    c /= static_cast<double>(n);
    centroid = c;
    double sxx = 0.0, sxy = 0.0, sxz = 0.0, syy = 0.0, syz = 0.0, szz = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point3d d = p[i] - c;
        sxx += d.x * d.x;
        sxy += d.x * d.y;
        syy += d.y * d.y;
        syz += d.y * d.z;
        sxz += d.x * d.z;
        szz += d.z * d.z;
    }
    s[0] = sxx;
    s[1] = sxy;
    s[2] = sxz;
    s[3] = syy;
    s[4] = syz;
    s[5] = szz;
}

} // namespace detail
} // namespace Geometry
