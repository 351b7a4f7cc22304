// fuzz_orientation: Quaternion from arbitrary and from rotation matrices, its normalisation,
// axis and angle and rotation matrix, and both CalculateEulerAngles forms on arbitrary frames.
#include "FuzzInput.h"

#include <Common/Geometry/Fitting.h>
#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/Quaternion.h>

// Each input takes one of four paths: a quaternion from 16 arbitrary matrix entries, one from an
// axis and angle rotation, one from four raw components, or the Euler angles between two arbitrary
// frames. The first and third paths only run the calls and add results to a volatile sink, which
// keeps them from being optimised away. The other two also check results and abort through
// FuzzInput::Fail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Geometry::Point3d;
    FuzzedDataProvider in(data, size);
    volatile double sink = 0.0;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
        Geometry::Matrix4x4 m;
        for (int i = 0; i < 16; ++i)
            static_cast<double*>(m)[i] = FuzzInput::Double(in);
        Geometry::Quaternion q(m);
        double x, y, z, w, r;
        // Read before Normalize so that the axis and angle are also taken from a quaternion of any
        // length.
        q.GetRotation(x, y, z, r);
        q.Normalize();
        q.GetParams(x, y, z, w);
        sink = sink + q.GetRotationMatrix()(0, 0) + r + w + q.IaValid();
        break;
    }
    case 1: {
        // A proper rotation: the quaternion is valid and of unit length.
        const Point3d axis = FuzzInput::Point(in);
        const double degrees = FuzzInput::Double(in);
        Geometry::Matrix4x4 m(axis, degrees);
        Geometry::Quaternion q(m);
        double x, y, z, w;
        q.GetParams(x, y, z, w);
        const double n = x * x + y * y + z * z + w * w;
        // Unit length is demanded only for usable input: an axis of (0, 0, 0) or one 1e150 long
        // fails these limits and goes unchecked.
        bool finite = std::isfinite(degrees) && std::fabs(degrees) < 1e6 && FuzzInput::Finite(axis) &&
                      axis.Length() > 1e-100 && axis.Length() < 1e100;
        // Written as !(x < limit) so that a NaN norm, for which every comparison is false, also
        // counts as broken.
        if (finite && (!q.IaValid() || !(std::fabs(n - 1.0) < 1e-9)))
            FuzzInput::Fail("a rotation gives a valid unit quaternion");
        sink = sink + q.GetRotationMatrix()(1, 2);
        break;
    }
    case 2: {
        const double x = FuzzInput::Double(in), y = FuzzInput::Double(in), z = FuzzInput::Double(in);
        Geometry::Quaternion q(x, y, z, FuzzInput::Double(in));
        double ax, ay, az, r;
        q.GetRotation(ax, ay, az, r);
        sink = sink + q.GetRotationMatrix()(2, 2) + r;
        q.Normalize();
        sink = sink + q.GetRotationMatrix()(2, 1);
        break;
    }
    default: {
        Geometry::CoordinateSystem a{FuzzInput::Point(in), FuzzInput::Point(in), FuzzInput::Point(in),
                                     FuzzInput::Point(in)};
        Geometry::CoordinateSystem b{FuzzInput::Point(in), FuzzInput::Point(in), FuzzInput::Point(in),
                                     FuzzInput::Point(in)};
        double tilt = 0.0, node = 0.0;
        // Success is required for any pair of frames, even with NaN or axes that are neither unit
        // nor orthogonal.
        if (!Geometry::CalculateEulerAngles(a, b, tilt, node))
            FuzzInput::Fail("CalculateEulerAngles(tilt, node) returns true");
        bool finite = true;
        for (const Point3d* p : {&a.xAxis, &a.yAxis, &a.zAxis, &b.xAxis, &b.yAxis, &b.zAxis})
            finite = finite && FuzzInput::Finite(*p) && p->Length() < 1e100;
        // The range is checked only when all six axes are finite and shorter than 1e100; a NaN
        // angle then fails too.
        if (finite && !(tilt >= 0.0 && tilt <= 180.0 && node >= -180.0 && node <= 180.0))
            FuzzInput::Fail("Euler angles out of range");
        // Distinct starting values reveal any write: the call must return false and leave 1, 2 and
        // 3 in place.
        double alpha = 1.0, beta = 2.0, gamma = 3.0;
        if (Geometry::CalculateEulerAngles(a, b, alpha, beta, gamma) || alpha != 1.0 || beta != 2.0 || gamma != 3.0)
            FuzzInput::Fail("the three-angle form computes nothing");
        break;
    }
    }
    (void)sink;
    return 0;
}
