// Bindings.h: the families of the module, each defined in its own bind_*.cpp file.
#pragma once

#include <pybind11/pybind11.h>

#include <Common/Geometry/Point3d.h>
#include <Common/LegacyArray.h>

#include "Arrays.h"

namespace GeometryPython {

void BindPoint3d(py::module_& module);
void BindMatrices(py::module_& module);
void BindSpline(py::module_& module);
void BindFitting(py::module_& module);
void BindSuperposition(py::module_& module);
void BindAnalysis(py::module_& module);
void BindCell(py::module_& module);

// Python's repr of a float (the shortest text that reads back to the same double).
std::string FloatText(double value);

// A copy of the points into the library's point list.
Common::LegacyArray<Geometry::Point3d> ToLegacyArray(const Geometry::Point3d* points, std::size_t count);

// An (n, 3) array of the points.
DoubleArray ToArray(const Common::LegacyArray<Geometry::Point3d>& points, std::size_t count);

} // namespace GeometryPython
