// fuzz_spline: both spline generators with any type, tension and bias, bounded granularity and
// samples per segment, arbitrary control points, end neighbours and smoothing counts.
#include "FuzzInput.h"

#include <Common/Geometry/Spline.h>

#include <stdexcept>

// Sets up a spline from optional settings, then one drawn bool sends the run down either the cubic
// or the Hermite path. Each path compares the reported result with the size of the output list,
// and the Hermite path ends with a single evaluation whose value is dropped. The order of the
// draws is the input format, so reordering them changes what a stored input means.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // Half of the choices stay close to the types 0 to 2 that the length check below covers; the
    // other half may cast any int to the enum.
    const int rawType = in.ConsumeBool() ? in.ConsumeIntegral<int>() : in.ConsumeIntegralInRange<int>(0, 3);
    Geometry::Spline spline(static_cast<Geometry::Spline::SplineType>(rawType));
    if (in.ConsumeBool())
        spline.SetTension(FuzzInput::Double(in));
    if (in.ConsumeBool())
        spline.SetBias(FuzzInput::Double(in));
    if (in.ConsumeBool())
        spline.SetGranularity(in.ConsumeIntegralInRange<int>(-2, 64));
    Common::LegacyArray<Geometry::Point3d> points = FuzzInput::Points(in, 40);
    // The output starts with up to 16 elements, so a call that fails to resize it shows up in the
    // size checks.
    Common::LegacyArray<Geometry::Point3d> out(in.ConsumeIntegralInRange<std::size_t>(0, 16));

    if (in.ConsumeBool()) {
        // Only length_error is caught, and only a negative granularity excuses it; any other
        // exception ends the run as a failure.
        try {
            if (spline.GetCubicSpline(points, out) != 1)
                FuzzInput::Fail("GetCubicSpline returns 1");
        } catch (const std::length_error&) {
            if (spline.GetGranularity() >= 0)
                FuzzInput::Fail("length_error for a granularity that is not negative");
        }
        const std::size_t n = points.size();
        const int g = spline.GetGranularity();
        // Each run of four neighbouring points gives one segment: 10 points at granularity 5 give
        // 7 * 5 = 35 samples. Testing n >= 4 first keeps the unsigned n - 3 from wrapping.
        if (g >= 0 && rawType >= 0 && rawType <= 2 && out.size() != (n >= 4 ? (n - 3) * static_cast<std::size_t>(g) : 0))
            FuzzInput::Fail("cubic curve of the wrong length");
        // Without samples the control list may be the output too: nothing is read.
        if (g == 0) {
            spline.GetCubicSpline(points, points);
            if (!points.empty())
                FuzzInput::Fail("granularity 0 left control points in the output");
        }
        return 0;
    }

    // The range reaches one step past both ends, from -1 to one more than the list holds.
    const int count = in.ConsumeIntegralInRange<int>(-1, static_cast<int>(points.size()) + 1);
    const int iterations = in.ConsumeIntegralInRange<int>(-2, 50);
    const int perSegment = in.ConsumeIntegralInRange<int>(-1, 40);
    const double scale = FuzzInput::Double(in);
    Geometry::Point3d before = FuzzInput::Point(in);
    Geometry::Point3d after = FuzzInput::Point(in);
    const std::size_t outSizeBefore = out.size();
    const int written = spline.GetHermiteSpline(points, count, out, in.ConsumeBool() ? &before : nullptr,
                                                in.ConsumeBool() ? &after : nullptr, iterations, perSegment, scale);
    // Zero means the call was refused. Otherwise neighbouring segments share an end point: count 4
    // with perSegment 5 gives 3 * 4 + 1 = 13 points.
    if (written == 0) {
        if (out.size() != outSizeBefore)
            FuzzInput::Fail("refused Hermite call changed out");
    } else if (written < 0 || static_cast<std::size_t>(written) > out.size() ||
               written != (count - 1) * (perSegment - 1) + 1) {
        FuzzInput::Fail("Hermite result count");
    }
    double u = FuzzInput::Double(in);
    (void)Geometry::Spline::HermiteSingle(before, after, before, after, u);
    return 0;
}
