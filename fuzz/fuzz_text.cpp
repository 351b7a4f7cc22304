// fuzz_text: the extraction operators on arbitrary bytes, and the round trip at full precision.
//
// An extraction either assigns every component or leaves the target untouched, and it must leave
// the stream exactly as reading the same count of plain doubles one by one would: same state, same
// characters consumed, the same values stored. Finite values written with max_digits10 digits read
// back bit for bit.
#include "FuzzInput.h"

#include <Common/Geometry/Matrix3x3.h>
#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/Point2d.h>
#include <Common/Geometry/Point3d.h>

#include <cstring>
#include <ios>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

namespace {

using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point2d;
using Geometry::Point3d;

// The leftover characters of a stream, read after clearing its state.
std::string Rest(std::istream& in)
{
    in.clear();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Configure(std::istream& in, unsigned flags)
{
    if (flags & 1u)
        in >> std::noskipws;
    if (flags & 2u)
        in.setstate(std::ios::eofbit);
}

// T holds exactly N contiguous doubles, so its bytes are compared with those of a double array.
template <class T, int N>
void CheckExtraction(const std::string& text, unsigned flags)
{
    static_assert(sizeof(T) == N * sizeof(double), "the target is N doubles");
    double sentinel[N];
    for (int i = 0; i < N; ++i)
        sentinel[i] = -1234.5 - i;
    T target;
    std::memcpy(static_cast<void*>(&target), sentinel, sizeof target);

    std::istringstream in(text);
    Configure(in, flags);
    in >> target;

    std::istringstream reference(text);
    Configure(reference, flags);
    double values[N];
    bool complete = true;
    for (int i = 0; i < N && complete; ++i)
        complete = static_cast<bool>(reference >> values[i]);

    if (in.rdstate() != reference.rdstate())
        FuzzInput::Fail("stream state differs from reading plain doubles");
    if (Rest(in) != Rest(reference))
        FuzzInput::Fail("consumed characters differ from reading plain doubles");
    const void* expected = complete ? static_cast<const void*>(values) : static_cast<const void*>(sentinel);
    if (std::memcmp(static_cast<const void*>(&target), expected, sizeof target) != 0)
        FuzzInput::Fail(complete ? "target not fully assigned" : "target touched by a failed read");
}

// The stream constructors start from zeros and keep them on a failed read.
template <class T, int N>
void CheckStreamConstructor(const std::string& text)
{
    std::istringstream in(text);
    const T constructed(in);
    std::istringstream reference(text);
    double values[N] = {};
    double read[N];
    bool complete = true;
    for (int i = 0; i < N && complete; ++i)
        complete = static_cast<bool>(reference >> read[i]);
    if (complete)
        std::memcpy(values, read, sizeof values);
    if (std::memcmp(static_cast<const void*>(&constructed), values, sizeof constructed) != 0)
        FuzzInput::Fail("stream constructor result");
}

template <class T, int N>
void CheckRoundTrip(FuzzedDataProvider& in)
{
    double values[N];
    for (double& v : values) {
        v = FuzzInput::Double(in);
        if (!std::isfinite(v))
            v = 0.0;
    }
    T original;
    std::memcpy(static_cast<void*>(&original), values, sizeof original);
    std::ostringstream out;
    out.precision(std::numeric_limits<double>::max_digits10);
    out << original;
    std::istringstream back(out.str());
    T read;
    std::memset(static_cast<void*>(&read), 0, sizeof read);
    back >> read;
    if (back.fail() || std::memcmp(static_cast<const void*>(&read), values, sizeof read) != 0)
        FuzzInput::Fail("max_digits10 text does not read back bit for bit");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const int type = in.ConsumeIntegralInRange<int>(0, 3);
    const bool roundTrip = in.ConsumeBool();
    const unsigned flags = in.ConsumeIntegral<std::uint8_t>();
    if (roundTrip) {
        switch (type) {
        case 0:
            CheckRoundTrip<Point3d, 3>(in);
            break;
        case 1:
            CheckRoundTrip<Point2d, 2>(in);
            break;
        case 2:
            CheckRoundTrip<Matrix3x3, 9>(in);
            break;
        default:
            CheckRoundTrip<Matrix4x4, 16>(in);
            break;
        }
        return 0;
    }
    const std::string text = in.ConsumeRemainingBytesAsString();
    switch (type) {
    case 0:
        CheckExtraction<Point3d, 3>(text, flags);
        CheckStreamConstructor<Point3d, 3>(text);
        break;
    case 1:
        CheckExtraction<Point2d, 2>(text, flags);
        CheckStreamConstructor<Point2d, 2>(text);
        break;
    case 2:
        CheckExtraction<Matrix3x3, 9>(text, flags);
        break;
    default:
        CheckExtraction<Matrix4x4, 16>(text, flags);
        break;
    }
    return 0;
}
