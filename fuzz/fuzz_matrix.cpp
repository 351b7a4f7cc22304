// fuzz_matrix: Invert, the determinants, the transform builders and the projective transform of
// Matrix3x3 and Matrix4x4 on arbitrary doubles.
#include "FuzzInput.h"

#include <Common/Geometry/Matrix3x3.h>
#include <Common/Geometry/Matrix4x4.h>

#include <cstring>

namespace {

using Geometry::Axis;
using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point3d;

Axis AnyAxis(FuzzedDataProvider& in) { return static_cast<Axis>(in.ConsumeIntegralInRange<int>(0, 3)); }

// Fills m through one of its builders or with raw doubles. Cases 0 to 6 are the builders; 7 and 8
// both reach the default, so about two selector values in nine give an arbitrary matrix.
template <class M>
void Build(M& m, FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 8)) {
    case 0:
        m.SetScale(FuzzInput::Point(in));
        break;
    case 1:
        m.SetReflection(AnyAxis(in));
        break;
    case 2:
        m.SetRotation(AnyAxis(in), FuzzInput::Double(in));
        break;
    case 3:
        m.SetRotation(FuzzInput::Point(in), FuzzInput::Double(in));
        break;
    case 4: {
        // Drawn into a local first because C++ leaves the evaluation order of arguments open, and
        // both points consume from the same input.
        const Point3d from = FuzzInput::Point(in);
        m.SetRotation(from, FuzzInput::Point(in));
        break;
    }
    case 5:
        m.SetRotation(FuzzInput::Point(in));
        break;
    case 6: {
        const Point3d lengths = FuzzInput::Point(in);
        m.FractionalToCartesian(lengths, FuzzInput::Point(in));
        break;
    }
    default:
        // The element count comes from the size of the type, so this holds only while M stores
        // nothing but its doubles.
        for (int i = 0; i < static_cast<int>(sizeof(M) / sizeof(double)); ++i)
            static_cast<double*>(m)[i] = FuzzInput::Double(in);
        break;
    }
}

// Nothing is compared here, since m may be singular or hold NaN; a finding shows as a crash or a
// sanitizer report. The volatile sink keeps results in use so that the compiler cannot drop the
// work behind them.
template <class M>
void Exercise(FuzzedDataProvider& in)
{
    M m;
    Build(m, in);
    const M original = m;
    volatile double sink = m.Determinant() + Determinant(m);
    M inverse = m;
    inverse.Invert();
    const M product = original * inverse;
    const Point3d p = FuzzInput::Point(in);
    const Point3d moved = p * m;
    sink = sink + moved.x + m.Rotate(p).y + product(0, 0);
    M t = m;
    t.Transpose();
    // Both operands are the same object, so the product is written over its own input.
    t *= t;
    t /= FuzzInput::Double(in);
    // The indices span the whole int range, so this read and the Set below mostly get values far
    // outside the matrix, negative ones included.
    sink = sink + t(in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>());
    t.Set(in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>(), 1.0);
    M copy = m;
    copy.Invert().Invert();
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        Exercise<Matrix3x3>(in);
        break;
    case 1:
        Exercise<Matrix4x4>(in);
        break;
    default: {
        Matrix4x4 m;
        m.SetRotation(FuzzInput::Point(in), FuzzInput::Point(in), FuzzInput::Double(in));
        m.SetTranslation(FuzzInput::Point(in));
        Matrix3x3 block;
        // Assigned after the declaration so that the conversion goes through operator= and not a
        // constructor.
        block = m;
        Matrix4x4 back;
        back = block;
        volatile double sink = back.Transform(FuzzInput::Point(in)).z + m.GetTranslation().x;
        (void)sink;
        break;
    }
    }
    return 0;
}
