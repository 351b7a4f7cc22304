// Arrays.h: numpy arrays at the boundary of the module: conversion to float64 and the checks
// that keep bad input (wrong shapes, NaN, bad weights) away from the library's calls.
#pragma once

#include <cstddef>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Common/Geometry/Point3d.h>

namespace GeometryPython {

namespace py = pybind11;

using DoubleArray = py::array_t<double, py::array::c_style>;

// The shape as Python prints a tuple: "(5, 3)", "(3,)", "()".
std::string ShapeText(const py::array& array);

// A float64, C-contiguous, aligned array with the values of object, which is not copied when it
// already is one. TypeError naming the argument for anything that is not an array of real numbers.
DoubleArray AsDoubles(py::handle object, const char* name);

// True when no value is NaN or infinite.
bool AllFinite(const double* values, std::size_t count);

// One point: shape (3,), and finite when asked, else ValueError.
Geometry::Point3d ToPoint(py::handle object, const char* name, bool requireFinite = true);

// One structure: shape (n, 3) with n >= 1 and finite coordinates, else ValueError.
struct PointSet {
    DoubleArray array;
    const Geometry::Point3d* points;
    std::size_t count;
};
PointSet ToPointSet(py::handle object, const char* name);

// A trajectory: shape (frames, n, 3) with frames >= 1 and n >= 1, else ValueError. Finiteness is
// left to the caller, which checks each block of frames where it reads it.
struct FrameSet {
    DoubleArray array;
    const Geometry::Point3d* points;
    std::size_t frames;
    std::size_t atoms;
};
FrameSet ToFrameSet(py::handle object, const char* name);

// A trajectory as the library reads it: float32 frames in place where the array allows it
// (aligned, C-contiguous within each frame, a positive stride between frames: a C-contiguous
// array or a slice of its frames), float32 frames of any other layout as an aligned packed
// float32 copy, else the frames of a float64 array (converted from other dtypes and layouts as
// AsDoubles does, packed). Shape and emptiness are checked as ToFrameSet does.
struct Trajectory {
    py::array array;                            // holds the frames' memory; the caller's for float32
    const Geometry::Point3d* points = nullptr;  // float64: frame f at points + f * atoms
    const float* floats = nullptr;              // float32: frame f at floats + f * frameStride
    std::size_t frameStride = 0;                // floats from one frame to the next
    std::size_t frames = 0;
    std::size_t atoms = 0;
};
// allowFloats false always gives float64 frames.
Trajectory ToTrajectory(py::handle object, const char* name, bool allowFloats = true);

// One structure as ToPointSet checks it: float32 C-contiguous (n, 3) arrays in place (floats),
// everything else as float64 (points).
struct Coordinates {
    py::array array;
    const Geometry::Point3d* points = nullptr;
    const float* floats = nullptr;
    std::size_t count = 0;
};
Coordinates ToCoordinates(py::handle object, const char* name, bool allowFloats = true);

// True when no value is NaN or infinite.
bool AllFinite(const float* values, std::size_t count);

// "name[i]": an element of an argument, as messages name it.
std::string IndexedName(const char* name, std::size_t i);

// ValueError "<name> contains NaN or infinite coordinates" (name may carry an index).
[[noreturn]] void ThrowNotFinite(const std::string& name);

// Weights for n points, or an empty array for None (all weights 1). ValueError for a shape other
// than (n,), for a negative or non-finite weight and for a total weight of 0; the message names
// the weights and the shape of `against`, the argument that sets n.
DoubleArray ToWeights(py::handle object, std::size_t n, const py::array& against, const char* againstName);
inline const double* WeightsOrNull(const DoubleArray& weights)
{
    return weights.size() == 0 ? nullptr : weights.data();
}

// A finite Python float, else ValueError naming the argument.
double ToFiniteDouble(py::handle object, const char* name);

// New uninitialised float64 arrays of the given shape.
DoubleArray NewArray(std::initializer_list<py::ssize_t> shape);

} // namespace GeometryPython
