// bind_Fitting.cpp: the shape of a point set: principal axes of inertia and planarity.
#include <Common/Geometry/Fitting.h>

#include "Bindings.h"

namespace GeometryPython {

using Geometry::Point3d;

// Both functions follow one order: Python arguments are converted while the GIL is held, the
// library then computes on plain C++ data with the GIL released, and Python objects are made again
// only once it is back.
void BindFitting(py::module_& module)
{
    // The docstrings of the module's functions open with their Python signature.
    py::options options;
    // The switch-off lasts as long as the options object, that is to the end of this function;
    // pybind11 then restores the earlier setting.
    options.disable_function_signatures();
    module.def(
        "principal_axes",
        [](py::object points) {
            // The conversion reads a Python object, so it must come before the release. The set is
            // declared outside the block below so that its points outlive the computation.
            const PointSet set = ToPointSet(points, "points");
            Point3d axes[3], extents, center;
            bool ok;
            {
                // The inner braces end the release: the GIL is back before the throw and the
                // NewArray calls, which need it. Nothing inside the block may touch a Python
                // object.
                py::gil_scoped_release release;
                const Common::LegacyArray<Point3d> list = ToLegacyArray(set.points, set.count);
                ok = Geometry::GetPrincipalAxesOfGeometry(list, axes[0], axes[1], axes[2], extents, center);
            }
            // pybind11 turns this into a Python RuntimeError, so axes and extents from a failed
            // computation are never copied out.
            if (!ok)
                throw std::runtime_error("the eigen-decomposition of the inertia tensor failed");
            DoubleArray c = NewArray({3}), a = NewArray({3, 3}), e = NewArray({3});
            for (int i = 0; i < 3; ++i) {
                c.mutable_data()[i] = center[i];
                e.mutable_data()[i] = extents[i];
                // Axis i fills row i: the z component of axes[1] lands in flat element 3 * 1 + 2 =
                // 5.
                for (int j = 0; j < 3; ++j)
                    a.mutable_data()[3 * i + j] = axes[i][j];
            }
            return py::make_tuple(c, a, e);
        },
        py::arg("points"),
        R"doc(principal_axes(points) -> (center, axes, extents)

Principal axes of inertia of the points taken as unit masses.

Parameters
----------
points : array_like, shape (n, 3)
    Real coordinates, finite.

Returns
-------
center : numpy.ndarray, shape (3,)
    The centroid.
axes : numpy.ndarray, shape (3, 3)
    One orthonormal axis a row, from the direction of greatest spread to that of least (for a
    flat set the last row is its normal).
extents : numpy.ndarray, shape (3,)
    The semi-axes along each axis of the uniform solid ellipsoid with the same moments.

Raises
------
ValueError
    For a shape other than (n, 3), no points, or NaN or infinite coordinates.

Examples
--------
>>> import numpy as np, geometry
>>> center, axes, extents = geometry.principal_axes([[-2., 0, 0], [2, 0, 0], [0, 1, 0], [0, -1, 0]])
>>> print(center + 0.0, np.abs(axes[0]) + 0.0)
[0. 0. 0.] [1. 0. 0.]
)doc");

    module.def(
        "is_planar",
        [](py::object points, py::object tolerance) {
            const PointSet set = ToPointSet(points, "points");
            const double t = ToFiniteDouble(tolerance, "tolerance");
            // Here the release lasts until the lambda returns. Locals are destroyed in reverse
            // order, so list goes while the GIL is still released, and set only after it has been
            // taken back. The plain bool becomes a Python object later, with the GIL held.
            py::gil_scoped_release release;
            const Common::LegacyArray<Point3d> list = ToLegacyArray(set.points, set.count);
            return Geometry::IsPlanar(list, t);
        },
        py::arg("points"), py::arg("tolerance"),
        R"doc(is_planar(points, tolerance) -> bool

Whether the points lie in a plane, within a tolerance.

Parameters
----------
points : array_like, shape (n, 3)
    Real coordinates, finite.
tolerance : float
    A distance, in the units of the coordinates.

Returns
-------
bool
    True when every point lies within tolerance of the best-fitting plane; fewer than three
    points are planar.

Raises
------
ValueError
    As principal_axes(), and for a tolerance that is not finite.
TypeError
    For a tolerance that is not a real number.

Examples
--------
>>> import geometry
>>> print(geometry.is_planar([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0.01]], 0.1))
True
)doc");
}

} // namespace GeometryPython
