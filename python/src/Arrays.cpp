// Arrays.cpp: conversion and validation of the numpy arrays that reach the library.
#include "Arrays.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace GeometryPython {

// Turns Python objects into arrays and raw pointers the library can read, and raises TypeError for
// the wrong kind of data and ValueError for a wrong shape or value. Double input goes through
// AsDoubles, then a shape check and, for points, a finiteness scan. ToTrajectory and ToCoordinates
// first try to read float32 data where it lies and otherwise fall back to the double path. The
// results carry the numpy array beside the pointers into it, because the pointers are good only
// while that buffer lives. Frames are not scanned for NaN here.
std::string ShapeText(const py::array& array)
{
    std::ostringstream out;
    out << '(';
    for (py::ssize_t i = 0; i < array.ndim(); ++i) {
        if (i > 0)
            out << ", ";
        out << array.shape(i);
    }
    // A single dimension is written as Python writes a one-element tuple: five values give (5,),
    // not (5).
    if (array.ndim() == 1)
        out << ',';
    out << ')';
    return out.str();
}

// Existing arrays are borrowed and anything else goes through numpy.asarray, so nested lists work
// too. The dtype is judged before the conversion to double, since afterwards a boolean or complex
// origin could no longer be seen.
DoubleArray AsDoubles(py::handle object, const char* name)
{
    py::array array;
    if (py::isinstance<py::array>(object)) {
        array = py::reinterpret_borrow<py::array>(object);
    } else {
        try {
            array = py::module_::import("numpy").attr("asarray")(object);
        } catch (py::error_already_set& e) {
            throw py::type_error(std::string(name) + " cannot be read as an array of numbers: " + e.what());
        }
    }
    // Real numbers only: booleans, complex numbers, strings and objects are refused, not cast.
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u') {
        throw py::type_error(std::string(name) + " must be an array of real numbers; got dtype " +
                             py::str(array.dtype()).cast<std::string>());
    }
    // ensure clears the Python error and returns an empty handle on failure instead of throwing,
    // hence the test that follows.
    auto result = DoubleArray::ensure(array);
    if (!result) {
        // numpy's direct cast refuses some real dtypes (long double); its astype converts them,
        // rounding to the nearest double.
        try {
            result = DoubleArray(py::module_::import("numpy").attr("asarray")(array, py::arg("dtype") = "float64"));
        } catch (py::error_already_set& e) {
            throw py::type_error(std::string(name) + " cannot be converted to float64 (dtype " +
                                 py::str(array.dtype()).cast<std::string>() + "): " + e.what());
        }
    }
    // The library reads Point3d records straight from the buffer, so it must be aligned.
    if (!(result.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_))
        result = DoubleArray(py::module_::import("numpy").attr("array")(result, py::arg("copy") = true));
    return result;
}

namespace {

// A value is NaN or infinite exactly when its exponent bits are all ones; adding one unit of the
// exponent to the masked bits then carries into the sign bit. Integer operations and independent
// accumulators let the compiler pack the loop into vector registers. Bits is the unsigned
// integer of the size of Real.
template <class Bits, class Real>
bool AllFiniteBits(const Real* values, std::size_t count, Bits exponent, Bits exponentUnit)
{
    static_assert(sizeof(Bits) == sizeof(Real), "Bits must hold one Real");
    // With the double masks, 1.0 gives 0x3ff0... + 0x0010... = 0x4000..., top bit clear, while
    // infinity gives 0x7ff0... + 0x0010... = 0x8000..., top bit set. The mask drops the sign
    // first, so negative values behave the same. OR never clears a bit, so one bad value marks its
    // accumulator for good.
    Bits a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Bits b0, b1, b2, b3;
        // memcpy reads the bit pattern without breaking the aliasing rules, which a pointer cast
        // would do.
        std::memcpy(&b0, values + i, sizeof(b0));
        std::memcpy(&b1, values + i + 1, sizeof(b1));
        std::memcpy(&b2, values + i + 2, sizeof(b2));
        std::memcpy(&b3, values + i + 3, sizeof(b3));
        a0 |= (b0 & exponent) + exponentUnit;
        a1 |= (b1 & exponent) + exponentUnit;
        a2 |= (b2 & exponent) + exponentUnit;
        a3 |= (b3 & exponent) + exponentUnit;
    }
    // Takes the zero to three values left over: for a count of 6, the loop above handles four and
    // this one two.
    for (; i < count; ++i) {
        Bits b;
        std::memcpy(&b, values + i, sizeof(b));
        a0 |= (b & exponent) + exponentUnit;
    }
    // The shift leaves just the top bit, 63 for doubles and 31 for floats. A count of 0 yields
    // true.
    return (((a0 | a1) | (a2 | a3)) >> (8 * sizeof(Bits) - 1)) == 0;
}

} // namespace

bool AllFinite(const double* values, std::size_t count)
{
    return AllFiniteBits<std::uint64_t>(values, count, 0x7ff0000000000000u, 0x0010000000000000u);
}

std::string IndexedName(const char* name, std::size_t i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

void ThrowNotFinite(const std::string& name)
{
    throw py::value_error(name + " contains NaN or infinite coordinates");
}

Geometry::Point3d ToPoint(py::handle object, const char* name, bool requireFinite)
{
    DoubleArray array = AsDoubles(object, name);
    // The dimension count is tested first because shape(0) is valid only when that axis exists;
    // the checks below follow the same order.
    if (array.ndim() != 1 || array.shape(0) != 3)
        throw py::value_error(std::string(name) + " must have shape (3,); got " + ShapeText(array));
    if (requireFinite && !AllFinite(array.data(), 3))
        ThrowNotFinite(name);
    return Geometry::Point3d(array.data());
}

PointSet ToPointSet(py::handle object, const char* name)
{
    DoubleArray array = AsDoubles(object, name);
    if (array.ndim() != 2 || array.shape(1) != 3)
        throw py::value_error(std::string(name) + " must have shape (n, 3); got " + ShapeText(array));
    if (array.shape(0) == 0)
        throw py::value_error(std::string(name) + " is empty: shape " + ShapeText(array));
    const std::size_t n = static_cast<std::size_t>(array.shape(0));
    if (!AllFinite(array.data(), 3 * n))
        ThrowNotFinite(name);
    // The cast relies on Point3d being three packed doubles, so row i of the array is point i.
    return {array, reinterpret_cast<const Geometry::Point3d*>(array.data()), n};
}

// Accepts NaN and infinite coordinates, unlike ToPointSet; a caller that needs finite frames has
// to scan them itself.
FrameSet ToFrameSet(py::handle object, const char* name)
{
    DoubleArray array = AsDoubles(object, name);
    if (array.ndim() != 3 || array.shape(2) != 3)
        throw py::value_error(std::string(name) + " must have shape (frames, n, 3); got " + ShapeText(array));
    if (array.shape(0) == 0 || array.shape(1) == 0)
        throw py::value_error(std::string(name) + " is empty: shape " + ShapeText(array));
    return {array, reinterpret_cast<const Geometry::Point3d*>(array.data()), static_cast<std::size_t>(array.shape(0)),
            static_cast<std::size_t>(array.shape(1))};
}

namespace {

// The float32 array object is, when the library can read it in place: aligned, in native byte
// order, with the given number of dimensions, the last two of extent (n, 3) C-contiguous.
bool InPlaceFloats(py::handle object, py::ssize_t ndim)
{
    if (!py::isinstance<py::array>(object))
        return false;
    const auto array = py::reinterpret_borrow<py::array>(object);
    if (!py::isinstance<py::array_t<float>>(array) || array.ndim() != ndim || array.shape(ndim - 1) != 3 ||
        array.size() == 0)
        return false;
    const auto flags = array.flags();
    if (!(flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) || !array.dtype().attr("isnative").cast<bool>())
        return false;
    const py::ssize_t triple = static_cast<py::ssize_t>(3 * sizeof(float));
    // Strides are in bytes: packed rows have 4 and 12. With a single row the row stride is never
    // used, so its value does not matter. In the three-dimensional case the stride between frames
    // is left for ToTrajectory to judge.
    return array.strides(ndim - 1) == static_cast<py::ssize_t>(sizeof(float)) &&
           (array.shape(ndim - 2) == 1 || array.strides(ndim - 2) == triple);
}

// Frames of a float32 dtype that cannot be read in place (unaligned, as arrays received over a
// network may be; byte-swapped; strided within a frame) as an aligned C-contiguous float32 copy:
// half the memory of a float64 one, and the same values.
py::object Float32Copy(py::handle object)
{
    if (py::isinstance<py::array>(object)) {
        const auto array = py::reinterpret_borrow<py::array>(object);
        // Kind and item size are compared, not the exact type, so byte-swapped float32 is caught
        // as well.
        if (array.dtype().kind() == 'f' && array.dtype().itemsize() == 4 && array.ndim() == 3 && array.size() > 0 &&
            !InPlaceFloats(array, 3)) {
            py::list requirements;
            // C asks for contiguous row order and A for alignment; the plain float32 dtype brings
            // native byte order.
            requirements.append("C");
            requirements.append("A");
            return py::module_::import("numpy").attr("require")(array, "float32", requirements);
        }
    }
    return py::reinterpret_borrow<py::object>(object);
}

} // namespace

// Fills either floats with a frameStride or points. Input that fails the float test, wrong shapes
// included, ends in ToFrameSet, which converts it or raises the error.
Trajectory ToTrajectory(py::handle input, const char* name, bool allowFloats)
{
    Trajectory t;
    const py::object object = allowFloats ? Float32Copy(input) : py::reinterpret_borrow<py::object>(input);
    if (allowFloats && InPlaceFloats(object, 3)) {
        const auto array = py::reinterpret_borrow<py::array>(object);
        const auto frames = static_cast<std::size_t>(array.shape(0));
        const auto atoms = static_cast<std::size_t>(array.shape(1));
        const py::ssize_t stride = array.strides(0);
        // Frames may have gaps but must run forward without overlapping. Every second frame of 10
        // atoms has a stride of 240 bytes, or 60 floats, at least the 30 needed. A reversed
        // (negative) or broadcast (zero) stride takes the double path.
        const bool strideUsable = stride > 0 && stride % static_cast<py::ssize_t>(sizeof(float)) == 0 &&
                                  static_cast<std::size_t>(stride) / sizeof(float) >= 3 * atoms;
        if (frames == 1 || strideUsable) {
            t.array = array;
            t.floats = static_cast<const float*>(array.data());
            // frameStride counts floats, not bytes. The stride of a lone frame carries no meaning,
            // so the packed size stands in for it.
            t.frameStride = frames == 1 ? 3 * atoms : static_cast<std::size_t>(stride) / sizeof(float);
            t.frames = frames;
            t.atoms = atoms;
            return t;
        }
    }
    const FrameSet set = ToFrameSet(object, name);
    t.array = set.array;
    t.points = set.points;
    t.frames = set.frames;
    t.atoms = set.atoms;
    return t;
}

Coordinates ToCoordinates(py::handle object, const char* name, bool allowFloats)
{
    Coordinates c;
    if (allowFloats && InPlaceFloats(object, 2)) {
        const auto array = py::reinterpret_borrow<py::array>(object);
        c.array = array;
        c.floats = static_cast<const float*>(array.data());
        c.count = static_cast<std::size_t>(array.shape(0));
        // The float path must scan for itself; the double path gets the same check inside
        // ToPointSet.
        if (!AllFinite(c.floats, 3 * c.count))
            ThrowNotFinite(name);
        return c;
    }
    const PointSet set = ToPointSet(object, name);
    c.array = set.array;
    c.points = set.points;
    c.count = set.count;
    return c;
}

// Same test with the float layout: 1.0f gives 0x3f800000 + 0x00800000 = 0x40000000, and infinity
// gives 0x80000000.
bool AllFinite(const float* values, std::size_t count)
{
    return AllFiniteBits<std::uint32_t>(values, count, 0x7f800000u, 0x00800000u);
}

// None yields an array of length 0, which stands for no weights. Otherwise there must be n finite
// weights, none negative, with a positive finite sum. The against arguments serve only the error
// message.
DoubleArray ToWeights(py::handle object, std::size_t n, const py::array& against, const char* againstName)
{
    if (object.is_none())
        return DoubleArray(0);
    DoubleArray weights = AsDoubles(object, "weights");
    if (weights.ndim() != 1 || static_cast<std::size_t>(weights.shape(0)) != n) {
        throw py::value_error("weights has shape " + ShapeText(weights) + " but " + againstName + " has shape " +
                              ShapeText(against) + ": expected (" + std::to_string(n) + ",)");
    }
    const double* w = weights.data();
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Checked before the sign, since NaN < 0.0 is false and would slip past that test.
        if (!std::isfinite(w[i]))
            throw py::value_error("weights[" + std::to_string(i) + "] is not finite");
        if (w[i] < 0.0)
            throw py::value_error("weights[" + std::to_string(i) + "] is negative");
        total += w[i];
    }
    if (!(total > 0.0))
        throw py::value_error("weights sum to 0: at least one weight must be positive");
    // Finite weights can still overflow when added: two of 1e308 sum to infinity.
    if (!std::isfinite(total))
        throw py::value_error("weights sum to infinity");
    return weights;
}

double ToFiniteDouble(py::handle object, const char* name)
{
    // PyNumber_Check refuses strings, which float() would parse.
    double value = 0.0;
    // Complex numbers pass PyNumber_Check, so they are excluded separately.
    bool converted = PyNumber_Check(object.ptr()) && !PyComplex_Check(object.ptr());
    if (converted) {
        value = PyFloat_AsDouble(object.ptr());
        // -1.0 is both a legitimate value and the error signal; only a pending Python exception
        // tells them apart.
        if (value == -1.0 && PyErr_Occurred()) {
            // The pending exception must be cleared before the type_error below replaces it.
            PyErr_Clear();
            converted = false;
        }
    }
    if (!converted) {
        throw py::type_error(std::string(name) + " must be a real number; got " +
                             py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
    }
    if (!std::isfinite(value))
        throw py::value_error(std::string(name) + " must be finite");
    return value;
}

// The elements are not initialised, so the caller has to write each one before handing the array
// to Python.
DoubleArray NewArray(std::initializer_list<py::ssize_t> shape)
{
    return DoubleArray(std::vector<py::ssize_t>(shape));
}

} // namespace GeometryPython
