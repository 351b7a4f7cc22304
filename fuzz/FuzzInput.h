// FuzzInput.h: turns the fuzzer's bytes into the doubles, sizes and point lists the targets feed in.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <Common/Geometry/Point3d.h>
#include <Common/LegacyArray.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace FuzzInput {

// Raw bit patterns alone almost never hit the values that break numerical code, so a selector
// byte picks between a raw pattern, a special value and a moderate number.
inline double Double(FuzzedDataProvider& in)
{
    static const double specials[] = {0.0,
                                      -0.0,
                                      1.0,
                                      -1.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::denorm_min(),
                                      -std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::min(),
                                      std::numeric_limits<double>::max(),
                                      -std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::epsilon(),
                                      1e300,
                                      -1e300,
                                      1e-300,
                                      1e150,
                                      1e-150,
                                      3.4028234663852886e+38,
                                      1e-3,
                                      180.0,
                                      90.0};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return in.ConsumeFloatingPoint<double>();
    case 1:
        return specials[in.ConsumeIntegralInRange<std::size_t>(0, sizeof(specials) / sizeof(specials[0]) - 1)];
    case 2:
        return in.ConsumeFloatingPointInRange<double>(-1000.0, 1000.0);
    default:
        return static_cast<double>(in.ConsumeIntegralInRange<int>(-4, 4));
    }
}

inline Geometry::Point3d Point(FuzzedDataProvider& in)
{
    const double x = Double(in);
    const double y = Double(in);
    const double z = Double(in);
    return Geometry::Point3d(x, y, z);
}

// Up to maxCount points, sometimes all drawn near one line or one plane so that the degenerate
// branches of the fits are reached.
inline Common::LegacyArray<Geometry::Point3d> Points(FuzzedDataProvider& in, std::size_t maxCount)
{
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, maxCount);
    const int shape = in.ConsumeIntegralInRange<int>(0, 3);
    const Geometry::Point3d base = Point(in);
    const Geometry::Point3d u = Point(in);
    const Geometry::Point3d v = Point(in);
    Common::LegacyArray<Geometry::Point3d> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        switch (shape) {
        case 0:
            points.push_back(Point(in));
            break;
        case 1:
            points.push_back(base + u * Double(in));
            break;
        case 2:
            points.push_back(base + u * Double(in) + v * Double(in));
            break;
        default:
            points.push_back(base + u * Double(in) + v * Double(in) + Point(in) * 1e-9);
            break;
        }
    }
    return points;
}

inline bool Finite(const Geometry::Point3d& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// A broken invariant is a finding: report it and abort so libFuzzer saves the input.
[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

} // namespace FuzzInput
