// bind_Point3d.cpp: Point3d, and the bond and torsion angles over arrays of points.
#include <cmath>
#include <limits>
#include <vector>

#include <pybind11/operators.h>

#include <Common/Geometry/Point3d.h>

#include "Bindings.h"

namespace GeometryPython {

using Geometry::Point3d;

namespace {

// The library's test for a vanishing vector product in Angle and Dihedral (Point3d.cpp): products
// of lengths at or below 2^-23, the float epsilon. Below it the library returns a stand-in value;
// here the angle is undefined and gives NaN.
const double vanishingProduct = 1.1920928955078125e-07;

// Below this many angles the loop is too short to be worth releasing the GIL.
const std::size_t releaseThreshold = 4096;

// Turns a Python index into 0, 1 or 2. Negative values count from the end as in a Python sequence:
// -1 becomes 2 and -3 becomes 0, while 3 and -4 raise IndexError. Both __getitem__ and __setitem__
// go through it, so the component operator of Point3d receives an index in range.
int ComponentIndex(int i)
{
    // The range is tested before 3 is added; otherwise -4 would turn into -1 and pass as an index.
    if (i < -3 || i > 2)
        throw py::index_error("Point3d index out of range");
    return i < 0 ? i + 3 : i;
}

// Arrays of shape (..., 3), checked and broadcast against each other.
struct VectorArguments {
    // One entry per argument, in the order of the call, so arrays[1] is the vertex b. These
    // handles also keep the buffers alive while MapPoints reads them through raw pointers.
    std::vector<DoubleArray> arrays; // C-contiguous, all of the broadcast shape
    // Left empty when scalar is true, since no result array is built then.
    py::tuple shape;                 // the broadcast shape without the last axis
    // The product of the extents in shape: 1 for plain points, 0 when one of the axes has length
    // 0.
    std::size_t count = 0;           // points per array
    // An argument of shape (1, 3) already clears this, so the caller then gets an array of shape
    // (1,) and not a float.
    bool scalar = true;              // every argument had shape (3,)
};

// Converts and checks the arguments one by one, then stretches them to a common shape. With a of
// shape (5, 1, 3), b of shape (4, 3) and c of shape (3,), the broadcast shape is (5, 4, 3),
// result.shape is (5, 4) and count is 60 / 3 = 20. The second member of each pair is the name that
// error messages use.
VectorArguments BroadcastVectors(const std::vector<std::pair<py::handle, const char*>>& arguments)
{
    VectorArguments result;
    std::vector<DoubleArray> arrays;
    // Checking comes before broadcasting, so that an error names the argument and shows the shape
    // the caller passed, and so that repeated elements are not scanned for NaN again.
    for (const auto& argument : arguments) {
        DoubleArray array = AsDoubles(argument.first, argument.second);
        // The test for at least one axis has to come first: a bare number gives an array with no
        // axes, and there is no last axis to ask for.
        if (array.ndim() < 1 || array.shape(array.ndim() - 1) != 3) {
            throw py::value_error(std::string(argument.second) + " must have shape (..., 3); got " +
                                  ShapeText(array));
        }
        // With NaN and infinity refused here, a NaN in the results is not simply a bad coordinate
        // passed through.
        if (!AllFinite(array.data(), static_cast<std::size_t>(array.size())))
            ThrowNotFinite(argument.second);
        // A single argument with more than one axis is enough to make the whole call return an
        // array.
        result.scalar = result.scalar && array.ndim() == 1;
        arrays.push_back(array);
    }
    // Plain points need no broadcasting, so this path avoids the import of numpy and the shape
    // work. The shape member stays an empty tuple.
    if (result.scalar) {
        result.arrays = arrays;
        result.count = 1;
        return result;
    }
    py::module_ numpy = py::module_::import("numpy");
    // numpy.broadcast_shapes takes each shape as a separate tuple argument, so the extents are
    // copied into Python tuples and unpacked in the call below.
    py::list shapes;
    for (const DoubleArray& array : arrays) {
        py::tuple arrayShape(static_cast<std::size_t>(array.ndim()));
        for (py::ssize_t i = 0; i < array.ndim(); ++i)
            arrayShape[static_cast<std::size_t>(i)] = py::int_(array.shape(i));
        shapes.append(arrayShape);
    }
    py::tuple shape;
    // numpy reports incompatible shapes by raising. The error is caught here so that the
    // ValueError can name the arguments and list all their shapes.
    try {
        shape = numpy.attr("broadcast_shapes")(*shapes);
    } catch (py::error_already_set&) {
        std::string names, texts;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            // Joins the entries as in prose: three arguments give "a, b and c". The same separator
            // is used for the names and the shapes, which keeps the two lists parallel.
            const char* separator = i == 0 ? "" : (i + 1 == arguments.size() ? " and " : ", ");
            names += separator;
            names += arguments[i].second;
            texts += separator + ShapeText(arrays[i]);
        }
        throw py::value_error(names + " cannot be broadcast together: shapes " + texts);
    }
    // broadcast_to returns a view that can repeat elements through zero strides, whereas MapPoints
    // steps through plain memory. Each view is therefore passed through AsDoubles again to obtain
    // the packed layout.
    for (const DoubleArray& array : arrays)
        result.arrays.push_back(AsDoubles(numpy.attr("broadcast_to")(array, shape), "array"));
    // The last axis of every input is 3, so it is also 3 after broadcasting and can be dropped:
    // (5, 4, 3) leaves (5, 4).
    result.shape = py::tuple(shape[py::slice(0, static_cast<py::ssize_t>(shape.size()) - 1, 1)]);
    // All arrays now have the same size, so the first one can stand for the rest.
    result.count = static_cast<std::size_t>(result.arrays[0].size() / 3);
    return result;
}

// Angle at b in degrees; NaN where a or c coincides with b (as far as the library can tell).
double DefinedAngle(const Point3d& a, const Point3d& b, const Point3d& c)
{
    // Both edges start at the vertex b, so either one shrinks to null when its end point meets b.
    const Point3d u = a - b;
    const Point3d v = c - b;
    // Dot of a vector with itself is its squared length, so the squares are multiplied here. With
    // a and c both 0.02 from b the product is 1.6e-7 and the angle is computed; at 0.01 it is 1e-8
    // and the result is NaN. The negated comparison also sends a NaN product, such as infinity
    // times 0 after an overflow, to the NaN result.
    if (!(u.Dot(u) * v.Dot(v) > vanishingProduct))
        return std::numeric_limits<double>::quiet_NaN();
    return Geometry::Angle(a, b, c);
}

// Torsion in degrees in (-180, 180]; NaN where three consecutive points are collinear.
double DefinedDihedral(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d)
{
    // Normals of the planes a, b, c and b, c, d. Collinear points span no plane, and their normal
    // has length 0. For (1,0,0), (0,0,0), (0,0,1), (0,1,1) the normals are (0,-1,0) and (1,0,0), a
    // right angle apart.
    const Point3d n1 = (a - b).Cross(c - b);
    const Point3d n2 = (b - c).Cross(d - c);
    // Plain lengths are multiplied here, not squares as in DefinedAngle, and a product equal to
    // the threshold still counts as defined. The negated form catches a NaN product as well.
    if (!(n1.Length() * n2.Length() >= vanishingProduct))
        return std::numeric_limits<double>::quiet_NaN();
    const double phi = Geometry::Dihedral(a, b, c, d);
    // -180 and 180 describe the same torsion; folding the first onto the second keeps the range
    // half-open. Only the exact value -180 is changed, so -179.999 stays as it is.
    return phi == -180.0 ? 180.0 : phi;
}

// Calls function(points, i) for each index and collects the doubles, as a float for plain points
// and as an array otherwise. Here points holds one pointer per argument. The function must not
// touch Python objects, because long loops run it without the GIL.
template <class Function>
py::object MapPoints(const VectorArguments& arguments, Function function)
{
    // Borrowed pointers: they stay valid only while arguments holds its arrays.
    std::vector<const Point3d*> points;
    // Reads each row of three doubles as one Point3d, so points[k][i] starts at double 3 * i. This
    // depends on Point3d being exactly three adjacent doubles x, y, z; another member or a virtual
    // method in the class would break it.
    for (const DoubleArray& array : arguments.arrays)
        points.push_back(reinterpret_cast<const Point3d*>(array.data()));
    if (arguments.scalar)
        return py::float_(function(points, 0));
    std::vector<py::ssize_t> shape;
    for (py::handle extent : arguments.shape)
        shape.push_back(extent.cast<py::ssize_t>());
    // The result is allocated and its data pointer fetched while the GIL is still held, since both
    // steps use Python objects. An empty shape such as (0,) gives an empty array, and the loop
    // below does not run.
    DoubleArray result(shape);
    double* out = result.mutable_data();
    const std::size_t n = arguments.count;
    if (n >= releaseThreshold) {
        // The loop only reads and writes plain memory, so other Python threads may run meanwhile.
        // The GIL is taken back at the end of this block, before the result is returned.
        py::gil_scoped_release release;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = function(points, i);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = function(points, i);
    }
    // Moves the handle into the py::object that is returned, without taking another reference.
    return std::move(result);
}

} // namespace

// Registers the class first and the functions angle and dihedral after it. Methods bound by
// pointer call the library directly; lambdas are used where the Python form differs, such as
// output parameters returned in a tuple or indices that need checking.
void BindPoint3d(py::module_& module)
{
    py::class_<Point3d> point(module, "Point3d", R"doc(
A point or direction in three dimensions: three doubles x, y, z.

Parameters
----------
x, y, z : float, optional
    The coordinates; Point3d() is the origin.
xyz : array_like, shape (3,)
    Instead of x, y, z: any sequence or array of three real numbers (any real dtype).

Notes
-----
numpy.asarray(p) gives the array (3,). Members keep the C++ names. Equality is the library's:
the absolute differences sum to at most 2**-126. Angles are in degrees.

Examples
--------
>>> import geometry
>>> p = geometry.Point3d(3, 0, 4)
>>> print(p.Length(), p + geometry.Point3d(1, 1, 1))
5.0 Point3d(4.0, 1.0, 5.0)
)doc");
    // pybind11 tries constructors in the order of definition. These take 0, 3 and 1 arguments, so
    // a call can match only one of them.
    point.def(py::init<>())
        .def(py::init<double, double, double>(), py::arg("x"), py::arg("y"), py::arg("z"))
        .def(py::init([](py::object xyz) { return ToPoint(xyz, "xyz", false); }), py::arg("xyz"))
        .def_readwrite("x", &Point3d::x)
        .def_readwrite("y", &Point3d::y)
        .def_readwrite("z", &Point3d::z)
        .def("__repr__",
             [](const Point3d& p) {
                 return "Point3d(" + FloatText(p.x) + ", " + FloatText(p.y) + ", " + FloatText(p.z) + ")";
             })
        .def(
            "__array__",
            [](const Point3d& p, py::object dtype) {
                // The coordinates are copied into the array, so writing to numpy.asarray(p) does
                // not move the point.
                DoubleArray array = NewArray({3});
                double* out = array.mutable_data();
                out[0] = p.x;
                out[1] = p.y;
                out[2] = p.z;
                // Without a dtype the float64 array is returned as it is; otherwise numpy does the
                // conversion.
                if (dtype.is_none())
                    return py::object(array);
                return py::object(array.attr("astype")(dtype));
            },
            py::arg("dtype") = py::none())
        .def("__len__", [](const Point3d&) { return 3; })
        .def("__getitem__", [](const Point3d& p, int i) { return p[ComponentIndex(i)]; })
        .def("__setitem__", [](Point3d& p, int i, double v) { p[ComponentIndex(i)] = v; })
        .def("__iter__", [](const Point3d& p) { return py::iter(py::make_tuple(p.x, p.y, p.z)); })
        .def(py::pickle([](const Point3d& p) { return py::make_tuple(p.x, p.y, p.z); },
                        [](py::tuple t) {
                            // The state is the tuple (x, y, z) written by the function above; a
                            // tuple of another length is refused before its items are read.
                            if (t.size() != 3)
                                throw std::runtime_error("Point3d state must hold x, y, z");
                            return Point3d(t[0].cast<double>(), t[1].cast<double>(), t[2].cast<double>());
                        }))
        .def(py::self == py::self)
        .def(py::self != py::self)
        .def(py::self + py::self)
        .def(py::self - py::self)
        .def(py::self * py::self, "Componentwise product.")
        .def(py::self * double())
        .def(double() * py::self)
        .def(py::self / py::self, "Componentwise quotient; unchanged when any component of the divisor is 0.")
        .def(py::self / double(), "Unchanged when the divisor is 0.")
        .def(py::self += py::self)
        .def(py::self -= py::self)
        .def(py::self *= double())
        .def(py::self /= double())
        .def(-py::self)
        .def(+py::self)
        .def("Dot", &Point3d::Dot, py::arg("p"), "Dot product.")
        .def("Cross", &Point3d::Cross, py::arg("q"), "Cross product self x q, not normalised.")
        .def("CrossNormal", &Point3d::CrossNormal, py::arg("q"),
             "self x q; Normal() of self when that is exactly null.")
        .def("Normal", &Point3d::Normal, "A unit vector perpendicular to this one.")
        .def("Length", &Point3d::Length, "Euclidean length.")
        .def("Length2", &Point3d::Length2, "Squared length.")
        .def("Sum", &Point3d::Sum, "x + y + z.")
        .def("SumSquares", &Point3d::SumSquares, "x**2 + y**2 + z**2.")
        .def("SumPowers", &Point3d::SumPowers, py::arg("n"), "x**|n| + y**|n| + z**|n|.")
        .def("Distance", &Point3d::Distance, py::arg("q"), "Distance to q.")
        .def("Distance2", &Point3d::Distance2, py::arg("q"), "Squared distance.")
        .def("DistanceToLine", &Point3d::DistanceToLine, py::arg("a"), py::arg("b"),
             "Distance to the line through a and b; 0 when a and b are 0.001 apart or less.")
        .def("DistanceToLine2", &Point3d::DistanceToLine2, py::arg("a"), py::arg("b"),
             "Squared distance to the line through a and b.")
        .def(
            "DistanceToPlane",
            [](const Point3d& p, const Point3d& a, const Point3d& b) {
                // The library reports the side through a reference parameter, which Python cannot
                // pass, so it becomes the second item of the tuple. The call stands on its own
                // line so that side is filled before the tuple is built.
                int side = 0;
                const double d = p.DistanceToPlane(a, b, side);
                return py::make_tuple(d, side);
            },
            py::arg("a"), py::arg("b"),
            "(distance, side) to the plane through a with normal b - a; side 1 in front, -1 behind, "
            "(0, 0) for a degenerate plane.")
        .def(
            "DistanceToPlane2",
            [](const Point3d& p, const Point3d& a, const Point3d& b) {
                int side = 0;
                const double d = p.DistanceToPlane2(a, b, side);
                return py::make_tuple(d, side);
            },
            py::arg("a"), py::arg("b"), "(squared distance, side), as DistanceToPlane.")
        .def("ProjectToLine", &Point3d::ProjectToLine, py::arg("a"), py::arg("b"),
             "Foot of the perpendicular on the line through a and b.")
        .def(
            "ProjectToPlane",
            [](const Point3d& p, const Point3d& a, const Point3d& b) {
                // Two output parameters here: the moved point is the return value, and distance
                // and side follow it in the tuple.
                double distance = 0.0;
                int side = 0;
                const Point3d q = p.ProjectToPlane(a, b, distance, side);
                return py::make_tuple(q, distance, side);
            },
            py::arg("a"), py::arg("b"),
            "(point, distance, side): this point moved along b - a onto the plane through a.")
        .def("MidPoint", &Point3d::MidPoint, py::arg("p"), "The point halfway to p.")
        .def("Direction", &Point3d::Direction, py::arg("p"), "p - self.")
        .def("Compare", &Point3d::Compare, py::arg("q"), py::arg("tolerance"),
             "True when the absolute component differences sum to at most tolerance.")
        .def("CheckInsideBox", &Point3d::CheckInsideBox, py::arg("low"), py::arg("high"),
             "True inside the box from low to high, faces included.")
        .def("Normalize", &Point3d::Normalize, py::return_value_policy::reference_internal,
             "Scales to unit length in place (a null point is unchanged); returns self.")
        .def("ChangeLength", &Point3d::ChangeLength, py::arg("length"), py::return_value_policy::reference_internal,
             "Rescales to the given length in place; returns self.")
        .def("RotateAboutX", &Point3d::RotateAboutX, py::arg("degrees"), py::return_value_policy::reference_internal,
             "Right-handed rotation about x in place; returns self.")
        .def("RotateAboutY", &Point3d::RotateAboutY, py::arg("degrees"), py::return_value_policy::reference_internal,
             "Right-handed rotation about y in place; returns self.")
        .def("RotateAboutZ", &Point3d::RotateAboutZ, py::arg("degrees"), py::return_value_policy::reference_internal,
             "Right-handed rotation about z in place; returns self.")
        .def("Maximum", &Point3d::Maximum, py::arg("q"), py::return_value_policy::reference_internal,
             "Componentwise maximum with q, in place; returns self.")
        .def("Minimum", &Point3d::Minimum, py::arg("q"), py::return_value_policy::reference_internal,
             "Componentwise minimum with q, in place; returns self.");
    // Makes hash(p) raise TypeError, so points cannot be dictionary keys or set members.
    // Coordinates can change in place and equality has a tolerance, so equal points could not be
    // guaranteed equal hashes.
    point.attr("__hash__") = py::none();
    // The constants are converted to Python objects, which works only once the class is
    // registered. pybind11 copies them, so Point3d.origin.x = 1 leaves the C++ constant alone, but
    // Python code that reads the attribute later sees the change.
    point.attr("origin") = Point3d::origin;
    point.attr("zero") = Point3d::zero;
    point.attr("iVector") = Point3d::iVector;
    point.attr("jVector") = Point3d::jVector;
    point.attr("kVector") = Point3d::kVector;
    // The lower-case minimum and maximum are constants; the methods Minimum and Maximum are
    // separate and modify the point.
    point.attr("minimum") = Point3d::minimum;
    point.attr("maximum") = Point3d::maximum;

    // The docstrings of the module's functions open with their Python signature.
    py::options options;
    // Applies to definitions made from here on, so the methods of Point3d above keep their
    // generated signatures. The previous setting returns when options goes out of scope at the end
    // of the function.
    options.disable_function_signatures();
    module.def(
        "angle",
        [](py::object a, py::object b, py::object c) {
            // args must outlive the MapPoints call, which reads its arrays through raw pointers.
            const VectorArguments args = BroadcastVectors({{a, "a"}, {b, "b"}, {c, "c"}});
            // The lambda captures nothing and works on plain points only, as MapPoints requires.
            // The index into p follows the order of the list above, so p[1] is the vertex. With a
            // of shape (100, 3) and single points b and c, it runs 100 times.
            return MapPoints(args, [](const std::vector<const Point3d*>& p, std::size_t i) {
                return DefinedAngle(p[0][i], p[1][i], p[2][i]);
            });
        },
        py::arg("a"), py::arg("b"), py::arg("c"),
        R"doc(angle(a, b, c) -> float | numpy.ndarray

The angle a-b-c at the vertex b, in degrees (0 to 180).

Parameters
----------
a, b, c : array_like, shape (3,) or (..., 3)
    Points that broadcast against each other; any real dtype (numpy.longdouble included) is
    read as float64.

Returns
-------
float or numpy.ndarray
    A float for three points, else an array of the broadcast shape without the last axis; NaN
    where a or c coincides with b.

Raises
------
ValueError
    For a last axis other than 3, shapes that do not broadcast, and NaN or infinite
    coordinates.
TypeError
    For arrays that are not of real numbers.

Examples
--------
>>> import geometry
>>> print(round(geometry.angle([1, 0, 0], [0, 0, 0], [0, 1, 0]), 12))
90.0
)doc");
    module.def(
        "dihedral",
        [](py::object a, py::object b, py::object c, py::object d) {
            // Same path as angle with a fourth array. The order a, b, c, d matters, as the middle
            // two points form the bond.
            const VectorArguments args = BroadcastVectors({{a, "a"}, {b, "b"}, {c, "c"}, {d, "d"}});
            return MapPoints(args, [](const std::vector<const Point3d*>& p, std::size_t i) {
                return DefinedDihedral(p[0][i], p[1][i], p[2][i], p[3][i]);
            });
        },
        py::arg("a"), py::arg("b"), py::arg("c"), py::arg("d"),
        R"doc(dihedral(a, b, c, d) -> float | numpy.ndarray

The torsion angle a-b-c-d about the bond b->c, in degrees in (-180, 180].

Parameters
----------
a, b, c, d : array_like, shape (3,) or (..., 3)
    Points that broadcast against each other, as in angle().

Returns
-------
float or numpy.ndarray
    Positive when b-a turns clockwise onto c-d looking along b->c (the IUPAC sign); NaN where
    the torsion is undefined (a, b, c or b, c, d collinear).

Raises
------
ValueError, TypeError
    As angle().

Examples
--------
>>> import geometry
>>> print(round(geometry.dihedral([1, 0, 0], [0, 0, 0], [0, 0, 1], [0, 1, 1]), 12))
90.0
)doc");
}

} // namespace GeometryPython
