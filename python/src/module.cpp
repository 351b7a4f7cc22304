// module.cpp: the compiled module geometry._geometry; the package geometry re-exports it.
#include <cstring>

#include "Bindings.h"

namespace GeometryPython {

// Python's own repr gives the shortest text that reads back as the same double, so 0.1 becomes
// "0.1"; the caller must hold the GIL.
std::string FloatText(double value) { return py::repr(py::float_(value)).cast<std::string>(); }

Common::LegacyArray<Geometry::Point3d> ToLegacyArray(const Geometry::Point3d* points, std::size_t count)
{
    Common::LegacyArray<Geometry::Point3d> list(count);
    // An empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0)
        std::memcpy(static_cast<void*>(list.data()), points, count * sizeof(Geometry::Point3d));
    return list;
}

// The caller keeps count within the size of points. The block copy needs Point3d to be exactly
// three packed doubles: count 2 fills a (2, 3) array.
DoubleArray ToArray(const Common::LegacyArray<Geometry::Point3d>& points, std::size_t count)
{
    DoubleArray array = NewArray({static_cast<py::ssize_t>(count), 3});
    if (count > 0)
        std::memcpy(array.mutable_data(), points.data(), count * sizeof(Geometry::Point3d));
    return array;
}

} // namespace GeometryPython

PYBIND11_MODULE(_geometry, module)
{
    module.doc() = "Double-precision 3D geometry for molecular and crystallographic modelling.";
    module.attr("__version__") = GEOMETRY_VERSION;
    // pybind11 needs a type registered before it serves as a base or default argument, so keep
    // that order among these calls.
    GeometryPython::BindPoint3d(module);
    GeometryPython::BindMatrices(module);
    GeometryPython::BindSpline(module);
    GeometryPython::BindFitting(module);
    GeometryPython::BindSuperposition(module);
    GeometryPython::BindAnalysis(module);
    GeometryPython::BindCell(module);
}
