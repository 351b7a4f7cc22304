// bind_Matrices.cpp: Matrix3x3, Matrix4x4 (with Axis), Quaternion and the unit-cell matrix.
#include <cmath>
#include <string>

#include <pybind11/operators.h>

#include <Common/Geometry/Matrix3x3.h>
#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/Quaternion.h>

#include "Bindings.h"

namespace GeometryPython {

using Geometry::Axis;
using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point3d;
using Geometry::Quaternion;

namespace {

// Degrees to radians, as the library's builders convert them.
const double degreesToRadians = 0.017453292519943295;
// The least volume over abc of a unit cell fractional_to_cartesian takes (see its docstring).
const double minimumVolumeFactor = 1e-6;

// The axis-angle builders keep the library's result for an axis with no direction (cos(angle)
// times the identity, not a rotation); Python refuses such an axis instead, unless the angle's
// cosine is exactly 1, where that result is the identity.
void CheckAxis(const Point3d& axis, double degrees, const char* name)
{
    // The test works on a normalised copy, so the caller's axis keeps its length. A unit vector
    // has a squared length of about 1, and the limit of 0.5 leaves ample room for rounding. A NaN
    // compares false and falls through to the checks below.
    Point3d unit = axis;
    unit.Normalize();
    if (unit.Length2() > 0.5)
        return;
    // A finite axis without direction passes only when there is no turn: 0 and 360 degrees both
    // give a cosine of exactly 1.0, while 1 degree gives about 0.99985 and is refused. A NaN angle
    // fails the comparison and is refused too.
    if (std::isfinite(axis.x) && std::isfinite(axis.y) && std::isfinite(axis.z) &&
        std::cos(degrees * degreesToRadians) == 1.0)
        return;
    throw py::value_error(std::string(name) + " must be a finite vector of non-zero length; got (" +
                          FloatText(axis.x) + ", " + FloatText(axis.y) + ", " + FloatText(axis.z) + ")");
}

// The frame builder gives the zero block for a null direction; Python refuses it.
void CheckDirection(const Point3d& direction)
{
    // Same test as in CheckAxis, but there is no angle here that could make a null direction
    // harmless, so nothing is exempted.
    Point3d unit = direction;
    unit.Normalize();
    // Written as a negated comparison so that a NaN length is refused as well; a plain "<= 0.5"
    // would let it through.
    if (!(unit.Length2() > 0.5)) {
        throw py::value_error("direction must be a finite vector of non-zero length; got (" + FloatText(direction.x) +
                              ", " + FloatText(direction.y) + ", " + FloatText(direction.z) + ")");
    }
}

// Quaternion(m) reads any matrix; a block that is no rotation gives a quaternion of no meaning
// that the library still marks valid, so Python refuses it. Orthonormal within this much per
// element of R·R^T - I: matrices printed with six decimals (PDB BIOMT records) are within 3e-6.
const double rotationTolerance = 1e-5;

// Two tests are needed. The row products show whether the block is orthonormal, which a reflection
// is too; the sign of the determinant then tells a rotation from a reflection. The block diag(1,
// 1, -1) has a deviation of 0 but a determinant of -1, and the zero block already fails the first
// test with a deviation of 1.
void CheckRotationBlock(const Matrix4x4& m)
{
    // Holds the largest deviation found so far, or NaN once one element has given NaN.
    double worst = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The dot product of rows i and j is element (i, j) of R·R^T, which should be 1 on the
            // diagonal and 0 elsewhere. A block scaled by 1.00001 gives 1.00002 on the diagonal, a
            // deviation of 2e-5, and is refused.
            const double dot = m.Get(i, 0) * m.Get(j, 0) + m.Get(i, 1) * m.Get(j, 1) + m.Get(i, 2) * m.Get(j, 2);
            const double deviation = std::fabs(dot - (i == j ? 1.0 : 0.0));
            // std::max(worst, NaN) would return worst and lose the NaN, so it is stored
            // explicitly. Once stored it stays, because std::max returns its first argument when
            // the comparison is false; keep the argument order.
            worst = std::isnan(deviation) ? deviation : std::max(worst, deviation);
        }
    // The 3 x 3 matrix takes the upper-left block by assignment from the 4 x 4 one. The lambda
    // wraps that assignment so that block itself can be const.
    const Matrix3x3 block = [&] {
        Matrix3x3 r;
        r = m;
        return r;
    }();
    // Negated comparisons again: a NaN in worst or in the determinant leads to the refusal. For a
    // block that passed the first test the determinant is close to +1 or -1, so its sign is
    // enough.
    if (!(worst <= rotationTolerance) || !(block.Determinant() > 0.0)) {
        throw py::value_error("m must hold a proper rotation in its upper-left 3 x 3 block (orthonormal within " +
                              FloatText(rotationTolerance) + ", determinant +1); got one with determinant " +
                              FloatText(block.Determinant()));
    }
}

// Builds a matrix from any array-like of N x N or N * N numbers. Both the values constructor and
// unpickling go through here, so they accept the same shapes and raise the same errors.
template <class Matrix, int N>
Matrix MatrixFrom(py::handle object)
{
    DoubleArray array = AsDoubles(object, "values");
    // ndim is tested first because pybind11 raises an IndexError when shape() is asked for a
    // dimension the array does not have.
    const bool square = array.ndim() == 2 && array.shape(0) == N && array.shape(1) == N;
    const bool flat = array.ndim() == 1 && array.shape(0) == N * N;
    if (!square && !flat) {
        throw py::value_error("values must have shape (" + std::to_string(N) + ", " + std::to_string(N) +
                              ") or (" + std::to_string(N * N) + ",); got " + ShapeText(array));
    }
    // Both shapes hand over the same kind of flat buffer, read row by row: for N = 3, element 5 is
    // row 1, column 2. The local array keeps the buffer alive during the construction.
    return Matrix(array.data());
}

// The elements are written into a newly requested array, so later changes to that array do not
// reach the matrix. Conversion to numpy, pickling and fractional_to_cartesian share this path.
template <class Matrix, int N>
DoubleArray MatrixArray(const Matrix& m)
{
    DoubleArray array = NewArray({N, N});
    m.Get(array.mutable_data());
    return array;
}

// Maps a Python index, which may count from the end, to 0..N-1. For N = 3, -1 becomes 2 and -3
// becomes 0, while 3 and -4 raise IndexError. Item access relies on this range check before
// calling Get or Set.
template <int N>
int MatrixIndex(int i)
{
    if (i < -N || i >= N)
        throw py::index_error("matrix index out of range");
    return i < 0 ? i + N : i;
}

// The text has the form of a call to the values constructor, with one inner list for each row.
template <class Matrix, int N>
std::string MatrixRepr(const char* name, const Matrix& m)
{
    std::string text = std::string(name) + "([";
    for (int r = 0; r < N; ++r) {
        text += r == 0 ? "[" : ", [";
        for (int c = 0; c < N; ++c)
            text += (c == 0 ? "" : ", ") + FloatText(m.Get(r, c));
        text += "]";
    }
    return text + "])";
}

// The members Matrix3x3 and Matrix4x4 share, with the same names and meaning.
template <class Matrix, int N>
void BindMatrixCommon(py::class_<Matrix>& cls, const char* name)
{
    // pybind11 tries overloads in the order they are registered. The values constructor takes a
    // py::object, which matches any single argument, so a one-argument constructor registered
    // after it would not be reached; those with two arguments are told apart by their types. The
    // in-place methods return self by reference, which Python sees as the same object, so calls
    // can be chained. Multiplication by a number and by a point from the left both register
    // __rmul__, and the operand's type selects between them.
    cls.def(py::init<>())
        .def(py::init([](py::object values) { return MatrixFrom<Matrix, N>(values); }), py::arg("values"))
        .def(py::init<Axis, double>(), py::arg("axis"), py::arg("degrees"))
        .def(py::init([](const Point3d& axis, double degrees) {
                 // The check comes first, so a refused axis leaves no matrix behind. The overload
                 // taking an Axis needs none, since a coordinate axis has a direction.
                 CheckAxis(axis, degrees, "axis");
                 return Matrix(axis, degrees);
             }),
             py::arg("axis"), py::arg("degrees"))
        .def(py::init<const Point3d&, const Point3d&>(), py::arg("from_"), py::arg("to"))
        .def_static("identity", [] { return Matrix(Matrix::Identity); }, "The identity matrix.")
        .def("__repr__", [name](const Matrix& m) { return MatrixRepr<Matrix, N>(name, m); })
        .def(
            "__array__",
            [](const Matrix& m, py::object dtype) {
                // The elements are first exported as doubles; astype then converts that array when
                // a dtype is given, so a request for float32 rounds only the result, not the
                // matrix.
                DoubleArray array = MatrixArray<Matrix, N>(m);
                return dtype.is_none() ? py::object(array) : py::object(array.attr("astype")(dtype));
            },
            py::arg("dtype") = py::none())
        .def("__getitem__",
             [](const Matrix& m, std::pair<int, int> rc) {
                 // The pair is filled from an index such as m[-1, 0], which reads the first
                 // element of the last row. A single integer, as in m[0], does not convert to a
                 // pair and gives a TypeError.
                 return m.Get(MatrixIndex<N>(rc.first), MatrixIndex<N>(rc.second));
             })
        .def("__setitem__",
             [](Matrix& m, std::pair<int, int> rc, double v) {
                 // Both indices are checked before Set runs, so an IndexError leaves the matrix
                 // unchanged.
                 m.Set(MatrixIndex<N>(rc.first), MatrixIndex<N>(rc.second), v);
             })
        .def(py::pickle([](const Matrix& m) { return py::make_tuple(MatrixArray<Matrix, N>(m)); },
                        [](py::tuple t) {
                            // The pickled state is a tuple of one item, the element array;
                            // MatrixFrom then checks the array's shape as for a constructor
                            // argument.
                            if (t.size() != 1)
                                throw std::runtime_error("matrix state must hold the element array");
                            return MatrixFrom<Matrix, N>(t[0]);
                        }))
        .def(py::self + py::self)
        .def(py::self - py::self)
        .def(py::self * py::self, "The product self·other: applied to a point, self acts first.")
        .def(py::self * double())
        .def(double() * py::self)
        .def(py::self / double(), "Unchanged when the divisor is 0.")
        .def(py::self += py::self)
        .def(py::self -= py::self)
        .def(py::self *= py::self)
        .def(py::self *= double())
        .def(py::self /= double())
        .def(
            "__rmul__", [](const Matrix& m, const Point3d& p) { return m.Transform(p); }, py::is_operator(),
            "p * m: the point p transformed as the row vector p·M.")
        .def("Transform", py::overload_cast<const Point3d&>(&Matrix::Transform, py::const_), py::arg("p"),
             "The point p transformed as the row vector p·M.")
        .def("Transpose", &Matrix::Transpose, py::return_value_policy::reference_internal,
             "Transposes in place; returns self.")
        .def("Determinant", &Matrix::Determinant, "The determinant.")
        .def("Invert", &Matrix::Invert, py::return_value_policy::reference_internal,
             "Replaces the matrix by its inverse in place (a singular matrix is left as it was); returns self.")
        .def("SetIdentity", &Matrix::SetIdentity, py::return_value_policy::reference_internal,
             "Makes this the identity; returns self.")
        .def("SetNull", &Matrix::SetNull, py::return_value_policy::reference_internal,
             "Makes this the zero matrix; returns self.")
        .def("SetScale", py::overload_cast<double>(&Matrix::SetScale), py::arg("s"),
             py::return_value_policy::reference_internal, "The identity scaled by s; returns self.")
        .def("SetScale", py::overload_cast<double, double, double>(&Matrix::SetScale), py::arg("sx"), py::arg("sy"),
             py::arg("sz"), py::return_value_policy::reference_internal,
             "The diagonal scale (sx, sy, sz); returns self.")
        .def("SetReflection", &Matrix::SetReflection, py::arg("axis"), py::return_value_policy::reference_internal,
             "The mirror that negates the given axis; returns self.")
        .def("SetRotation", py::overload_cast<Axis, double>(&Matrix::SetRotation), py::arg("axis"),
             py::arg("degrees"), py::return_value_policy::reference_internal,
             "Rotation about a coordinate axis, in degrees.")
        .def(
            "SetRotation",
            [](Matrix& m, const Point3d& axis, double degrees) -> Matrix& {
                // Raising before the library call keeps the old contents of m when the axis is
                // refused.
                CheckAxis(axis, degrees, "axis");
                // The declared return type Matrix& matters: without it the lambda would return a
                // copy, and a chained call in Python would change that copy instead of m.
                return m.SetRotation(axis, degrees);
            },
            py::arg("axis"), py::arg("degrees"), py::return_value_policy::reference_internal,
            "Right-handed rotation about the direction axis, in degrees; ValueError for an axis of length 0.")
        .def("SetRotation", py::overload_cast<const Point3d&, const Point3d&>(&Matrix::SetRotation),
             py::arg("from_"), py::arg("to"), py::return_value_policy::reference_internal,
             "The rotation turning the direction from_ onto to.")
        .def(
            "SetRotation",
            [](Matrix& m, const Point3d& direction) -> Matrix& {
                // As above, a refused direction leaves m as it was.
                CheckDirection(direction);
                return m.SetRotation(direction);
            },
            py::arg("direction"), py::return_value_policy::reference_internal,
            "A right-handed orthonormal frame whose row 2 is the normalised direction; ValueError for a null one.")
        .def("FractionalToCartesian",
             py::overload_cast<double, double, double, double, double, double>(&Matrix::FractionalToCartesian),
             py::arg("a"), py::arg("b"), py::arg("c"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"),
             py::return_value_policy::reference_internal,
             "The crystallographic frame: rows are the cell vectors, a along x, b in the x-y plane.");
}

// Accepts exactly one dimension of four numbers, in the order x, y, z, w; shapes (1, 4) and (4, 1)
// are refused. Testing ndim first also keeps shape(0) from being asked of a bare number.
Quaternion QuaternionFrom(py::handle object)
{
    DoubleArray array = AsDoubles(object, "xyzw");
    if (array.ndim() != 1 || array.shape(0) != 4)
        throw py::value_error("xyzw must have shape (4,); got " + ShapeText(array));
    const double* q = array.data();
    return Quaternion(q[0], q[1], q[2], q[3]);
}

// Takes q by value, so whatever GetParams does cannot reach the caller's quaternion. The x, y, z
// and w properties, the repr, the numpy conversion and pickling read the components through here
// and so agree on their order.
py::tuple Params(Quaternion q)
{
    double x, y, z, w;
    q.GetParams(x, y, z, w);
    return py::make_tuple(x, y, z, w);
}

} // namespace

void BindMatrices(py::module_& module)
{
    // Registered before the matrix classes so that the signatures pybind11 generates for their
    // overloads can show the Python name of the type. export_values also places the members in the
    // module itself, which is why geometry.ZAxis works.
    py::enum_<Axis>(module, "Axis", "The coordinate axes the matrix builders take.")
        .value("XAxis", Geometry::XAxis)
        .value("YAxis", Geometry::YAxis)
        .value("ZAxis", Geometry::ZAxis)
        .export_values();

    // The class object is kept in a variable because its members are registered in several steps,
    // and their order counts.
    py::class_<Matrix3x3> m3(module, "Matrix3x3", R"doc(
A 3 x 3 matrix of doubles, row-major, acting on row vectors: p' = p·M.

Parameters
----------
values : array_like, shape (3, 3) or (9,), optional
    The elements, row by row; Matrix3x3() is the zero matrix, Matrix3x3.identity() the identity.
axis, degrees
    Instead of values: the rotation about an Axis or a Point3d direction, in degrees (an axis of
    length 0 raises ValueError, unless the turn is none).
from_, to : Point3d
    Instead of values: the rotation turning the direction from_ onto to.

Notes
-----
p * m in Python, or numpy's p @ numpy.asarray(m). Row 0 is the image of the x unit vector, and a
product a * b applied to a point acts as a first. numpy.asarray(m) gives the (3, 3) array.

Examples
--------
>>> import geometry
>>> print(geometry.Point3d(1, 0, 0) * geometry.Matrix3x3(geometry.ZAxis, 90.0))
Point3d(6.123233995736766e-17, 1.0, 0.0)
)doc");
    // Before the constructor from values, which would read a Matrix4x4 as a (4, 4) array.
    m3.def(py::init([](const Matrix4x4& m) {
        // Matrix4x4 is registered only further down. That works because pybind11 looks up an
        // argument's type when the constructor is called, not when it is defined.
        Matrix3x3 r;
        r = m;
        return r;
    }),
           py::arg("m"), "The upper-left 3 x 3 block of a Matrix4x4.");
    // The shared members follow the block constructor above. The SetScale overload after them,
    // taking a Point3d, joins the two shared ones under the same name.
    BindMatrixCommon<Matrix3x3, 3>(m3, "Matrix3x3");
    m3.def("SetScale", py::overload_cast<const Point3d&>(&Matrix3x3::SetScale), py::arg("s"),
             py::return_value_policy::reference_internal);

    py::class_<Matrix4x4> m4(module, "Matrix4x4", R"doc(
A 4 x 4 matrix of doubles, row-major, for homogeneous transforms of row vectors.

p' = (x, y, z, 1)·M divided by its weight. The upper-left 3 x 3 block is the linear part and
row 3 the translation (the transpose of the column-vector form numpy users may expect).

Parameters
----------
values : array_like, shape (4, 4) or (16,), optional
    The elements, row by row; Matrix4x4() is the zero matrix, Matrix4x4.identity() the identity.
axis, degrees; from_, to
    Instead of values: the rotations of Matrix3x3, completed with row and column 3 of the
    identity.
axis, center, degrees
    Instead of values: the rotation about the line through center along axis.

Notes
-----
numpy.asarray(m) gives the (4, 4) array.

Examples
--------
>>> import geometry
>>> print(geometry.Point3d(1, 1, 1) * geometry.Matrix4x4.identity().SetTranslation(1, 2, 3))
Point3d(2.0, 3.0, 4.0)
)doc");
    // With N = 4 the shared code takes shapes (4, 4) and (16,) and indices from -4 to 3. The
    // builders added below take a center as a third argument, so they cannot be confused with the
    // shared ones of two arguments.
    BindMatrixCommon<Matrix4x4, 4>(m4, "Matrix4x4");
    m4.def(py::init([](const Point3d& axis, const Point3d& center, double degrees) {
               // The rule is that of the two-argument constructor: an axis of length 0 is accepted
               // only when the angle makes no turn.
               CheckAxis(axis, degrees, "axis");
               return Matrix4x4(axis, center, degrees);
           }),
           py::arg("axis"), py::arg("center"), py::arg("degrees"), "Rotation about the line through center along axis.")
        .def("Rotate", py::overload_cast<const Point3d&>(&Matrix4x4::Rotate, py::const_), py::arg("p"),
             "The upper-left 3 x 3 block applied to p: no translation, no weight.")
        .def("GetTranslation", py::overload_cast<>(&Matrix4x4::GetTranslation, py::const_),
             "The translation, row 3 without column 3.")
        .def("SetTranslation", py::overload_cast<double, double, double>(&Matrix4x4::SetTranslation),
             py::arg("tx"), py::arg("ty"), py::arg("tz"), py::return_value_policy::reference_internal)
        .def("SetTranslation", py::overload_cast<const Point3d&>(&Matrix4x4::SetTranslation), py::arg("t"),
             py::return_value_policy::reference_internal)
        .def(
            "SetRotation",
            [](Matrix4x4& m, const Point3d& axis, const Point3d& center, double degrees) -> Matrix4x4& {
                // Checked before the call, so m keeps its old contents when the axis is refused.
                CheckAxis(axis, degrees, "axis");
                return m.SetRotation(axis, center, degrees);
            },
            py::arg("axis"), py::arg("center"), py::arg("degrees"), py::return_value_policy::reference_internal,
            "Rotation about the line through center along axis.");

    py::class_<Quaternion>(module, "Quaternion", R"doc(
A rotation as a quaternion with components in x, y, z, w order (w = cos(angle / 2)).

Parameters
----------
x, y, z, w : float, optional
    The components, stored as given; Quaternion() is (1, 0, 0, 0), the half turn about x.
m : Matrix4x4
    Instead: the rotation of its upper-left block (row-vector convention). ValueError for a
    block that is no proper rotation (orthonormal within 1e-5 per element of R·R^T - I,
    determinant positive), such as the zero matrix or a reflection.
xyzw : array_like, shape (4,)
    Instead: the four components.

Notes
-----
numpy.asarray(q) gives (x, y, z, w).

Examples
--------
>>> import geometry
>>> q = geometry.Quaternion(geometry.Matrix4x4(geometry.Point3d(0, 0, 1), 90.0))
>>> print(round(q.z, 12), round(q.w, 12), q.IaValid())
0.707106781187 0.707106781187 True
)doc")
        .def(py::init<>())
        .def(py::init<double, double, double, double>(), py::arg("x"), py::arg("y"), py::arg("z"), py::arg("w"))
        .def(py::init([](const Matrix4x4& m) {
                 // This overload must stay ahead of the one for xyzw. That one takes any object,
                 // so it would claim a Matrix4x4, read it as a (4, 4) array and refuse it for its
                 // shape. The check precedes the construction because the quaternion itself would
                 // not reveal a bad block.
                 CheckRotationBlock(m);
                 return Quaternion(m);
             }),
             py::arg("m"))
        .def(py::init([](py::object xyzw) { return QuaternionFrom(xyzw); }), py::arg("xyzw"))
        .def_property_readonly("x", [](const Quaternion& q) { return Params(q)[0].cast<double>(); })
        .def_property_readonly("y", [](const Quaternion& q) { return Params(q)[1].cast<double>(); })
        .def_property_readonly("z", [](const Quaternion& q) { return Params(q)[2].cast<double>(); })
        .def_property_readonly("w", [](const Quaternion& q) { return Params(q)[3].cast<double>(); })
        .def("GetParams", &Params, "(x, y, z, w).")
        .def("IaValid", &Quaternion::IaValid, "False when the matrix it was built from had no usable case.")
        .def("Normalize", &Quaternion::Normalize, "Scales to unit length in place.")
        .def(
            "GetRotation",
            [](const Quaternion& q) {
                // The angle comes back in radians although the matrix builders take degrees: a
                // quarter turn is returned as about 1.5708 and has to be converted to 90 before it
                // is passed to Matrix4x4(axis, degrees).
                double x, y, z, radians;
                q.GetRotation(x, y, z, radians);
                return py::make_tuple(Point3d(x, y, z), radians);
            },
            "(axis, angle in radians, 0 to 2 pi) of the normalised quaternion.")
        .def(
            "GetRotationMatrix", [](Quaternion q) { return q.GetRotationMatrix(); },
            "The rotation as a Matrix4x4 (row-vector convention).")
        .def("__repr__",
             [](const Quaternion& q) {
                 // One call to Params supplies the four numbers, printed in the order the
                 // constructor takes them.
                 const py::tuple p = Params(q);
                 return "Quaternion(" + FloatText(p[0].cast<double>()) + ", " + FloatText(p[1].cast<double>()) +
                        ", " + FloatText(p[2].cast<double>()) + ", " + FloatText(p[3].cast<double>()) + ")";
             })
        .def(
            "__array__",
            [](const Quaternion& q, py::object dtype) {
                // Built as doubles in the order x, y, z, w and converted afterwards if a dtype is
                // given, as for the matrices. QuaternionFrom reads the same layout back.
                DoubleArray array = NewArray({4});
                const py::tuple p = Params(q);
                for (int i = 0; i < 4; ++i)
                    array.mutable_data()[i] = p[static_cast<std::size_t>(i)].cast<double>();
                return dtype.is_none() ? py::object(array) : py::object(array.attr("astype")(dtype));
            },
            py::arg("dtype") = py::none())
        .def(py::pickle([](const Quaternion& q) { return Params(q); },
                        [](py::tuple t) {
                            // The state is the tuple from Params. The components go back through
                            // the plain constructor without being normalised, so a quaternion that
                            // is not of unit length survives pickling as it was.
                            if (t.size() != 4)
                                throw std::runtime_error("Quaternion state must hold x, y, z, w");
                            return Quaternion(t[0].cast<double>(), t[1].cast<double>(), t[2].cast<double>(),
                                              t[3].cast<double>());
                        }));

    // The docstrings of the module's functions open with their Python signature.
    py::options options;
    // Set only after the classes are bound, so their methods keep the signatures pybind11
    // generates; the setting ends with this function.
    options.disable_function_signatures();
    module.def(
        "fractional_to_cartesian",
        [](py::object a, py::object b, py::object c, py::object alpha, py::object beta, py::object gamma) {
            // Names and arguments are kept in parallel arrays so that one loop can check them and
            // still name the offending parameter. The arguments arrive as plain objects, which
            // leaves the type check and its message to ToFiniteDouble.
            const char* lengthNames[] = {"a", "b", "c"};
            const char* angleNames[] = {"alpha", "beta", "gamma"};
            const py::object lengthArgs[] = {a, b, c};
            const py::object angleArgs[] = {alpha, beta, gamma};
            double lengths[3], angles[3];
            for (int i = 0; i < 3; ++i) {
                // Each pass checks a length and then the angle with the same index, so a bad alpha
                // is reported before a bad b.
                lengths[i] = ToFiniteDouble(lengthArgs[i], lengthNames[i]);
                if (!(lengths[i] > 0.0))
                    throw py::value_error(std::string(lengthNames[i]) + " must be positive");
                angles[i] = ToFiniteDouble(angleArgs[i], angleNames[i]);
                // The limits are excluded because at 0 or 180 degrees two edges would lie along
                // one line and the cell would have no volume.
                if (!(angles[i] > 0.0 && angles[i] < 180.0))
                    throw py::value_error(std::string(angleNames[i]) + " must lie strictly between 0 and 180 degrees");
            }
            // The cell's volume over abc, by the library's own formula: the angles form a cell
            // exactly where it is positive, and below the threshold the cell is too thin to tell
            // from a flat one (rounding of the cosines alone moves its square by about 1e-16).
            const double ca = std::cos(angles[0] * degreesToRadians);
            const double cb = std::cos(angles[1] * degreesToRadians);
            const double cg = std::cos(angles[2] * degreesToRadians);
            // Three right angles give 1. Angles of 60, 60 and 60 give 1 - 0.75 + 0.25 = 0.5, a
            // volume factor of about 0.707.
            const double squared = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
            // The squares are compared, with a limit of 1e-12, so no root is taken of a value that
            // may be negative. That limit lies well above the rounding error named above.
            if (!(squared >= minimumVolumeFactor * minimumVolumeFactor)) {
                // The squared value is negative for angles that cannot meet in a corner: 30, 30
                // and 120 give -1.5. Its root would be NaN, so the message then says 0.
                throw py::value_error("alpha, beta and gamma form no unit cell: its volume over a*b*c is " +
                                      (squared > 0.0 ? FloatText(std::sqrt(squared)) : std::string("0")) +
                                      ", below " + FloatText(minimumVolumeFactor));
            }
            Matrix3x3 m(Matrix3x3::Identity);
            // The library takes the angles in degrees, so the values go in as given; the
            // conversion to radians above served only the check.
            m.FractionalToCartesian(lengths[0], lengths[1], lengths[2], angles[0], angles[1], angles[2]);
            DoubleArray result = MatrixArray<Matrix3x3, 3>(m);
            // Finite arguments do not ensure a finite result, since products of very large lengths
            // and cosines are formed on the way. The nine elements are therefore tested after the
            // computation, and the caller gets a ValueError instead of infinities or NaN.
            if (!AllFinite(result.data(), 9))
                throw py::value_error("a, b and c are too large: the cell matrix overflows");
            return result;
        },
        py::arg("a"), py::arg("b"), py::arg("c"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"),
        R"doc(fractional_to_cartesian(a, b, c, alpha, beta, gamma) -> numpy.ndarray

The fractional-to-Cartesian matrix of a unit cell.

Parameters
----------
a, b, c : float
    The edge lengths, positive.
alpha, beta, gamma : float
    The angles between b and c, a and c, a and b, in degrees, strictly between 0 and 180.

Returns
-------
numpy.ndarray, shape (3, 3)
    Rows are the cell vectors, a along x, b in the x-y plane, so that
    ``cartesian = fractional @ matrix`` (row vectors, the library's convention).

Raises
------
ValueError
    For a length that is not positive, an angle outside (0, 180), and angles that form no cell:
    the cell's volume over a*b*c, sqrt(1 - cos²α - cos²β - cos²γ + 2 cosα cosβ cosγ), below
    1e-6 (flatter than any crystal; (60, 60, 120) and (120, 120, 120) are flat, where rounding
    alone would leave a volume of 0 or 3e-8).
TypeError
    For an argument that is not a real number.

Examples
--------
>>> import geometry
>>> print(geometry.fractional_to_cartesian(2, 3, 4, 90, 90, 90).round(12) + 0.0)
[[2. 0. 0.]
 [0. 3. 0.]
 [0. 0. 4.]]
)doc");
}

} // namespace GeometryPython
