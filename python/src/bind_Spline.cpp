// bind_Spline.cpp: Spline, the cubic and Hermite curves through control points.
#include <limits>
#include <new>
#include <optional>

#include <Common/Geometry/Spline.h>

#include "Parallel.h"

#include "Bindings.h"

namespace GeometryPython {

using Geometry::Point3d;
using Geometry::Spline;

namespace {

// The library keeps a Spline's type, tension and bias private; the binding remembers them beside
// the object so that it can be pickled and shown. An object made by Spline.__new__ alone (see
// EmptyUntilConstructed in bind_Superposition.cpp) holds no curve until it is initialised.
struct SplineObject {
    // Leaves the optional empty, which marks the object as not initialised.
    SplineObject() = default;
    // Starts the remembered tension and bias at the values the library gives a new curve of this
    // type. They are not read back from the library, so a change of its defaults has to be
    // repeated here.
    explicit SplineObject(Spline::SplineType t)
        : spline(t), type(t), tension(t == Spline::Cardinal ? 0.5 : 1.0), bias(0.0)
    {
    }
    // pybind11 uses the class's operator new when it must provide storage for an object whose
    // __init__ never ran. Building a default SplineObject in that storage makes the optional
    // readable and empty instead of random memory. In an ordinary new-expression the real
    // constructor then runs over it, which loses nothing because the default object owns nothing.
    static void* operator new(std::size_t size)
    {
        // The global form ::new is needed in the next step, because the operator new declared in
        // this class hides the placement version.
        void* storage = ::operator new(size);
        ::new (storage) SplineObject();
        return storage;
    }
    // Releases what ::operator new allocated above; the two must stay a pair.
    static void operator delete(void* storage) { ::operator delete(storage); }

    // Empty until a constructor with a type has run. CurveOf and __repr__ test it before they use
    // the curve.
    std::optional<Spline> spline;
    // This default and the two below are visible only on an object without a curve, where the
    // properties type, tension and bias still answer.
    Spline::SplineType type = Spline::Beta;
    // Copy of the last value given to the curve. Code that calls SetTension on the curve must
    // update it too, or repr and pickles would show an old value; the same holds for bias.
    double tension = 1.0;
    double bias = 0.0;
};

// The curve of an initialised object, else TypeError.
Spline& CurveOf(SplineObject& s)
{
    // Dereferencing an empty optional is undefined behaviour, so methods that need the curve fetch
    // it through this function. The reference is valid as long as the object lives.
    if (!s.spline)
        throw py::type_error("this Spline was never initialised: build it with Spline(type)");
    return *s.spline;
}

// Spline.SplineType(7) is a value pybind11 accepts but the library has no curve for.
Spline::SplineType CheckedType(Spline::SplineType type)
{
    // There is no default label: a value outside the four, such as 7, drops out of the switch and
    // reaches the throw, which prints the number. A new curve type has to be added here and in
    // TypeName.
    switch (type) {
    case Spline::Beta:
    case Spline::Cardinal:
    case Spline::Bspline:
    case Spline::Hermite:
        return type;
    }
    throw py::value_error("type must be Spline.Beta, Spline.Cardinal, Spline.Bspline or Spline.Hermite; got " +
                          std::to_string(static_cast<int>(type)));
}

// Returns string literals, so the caller has nothing to free. The last return only serves values
// outside the four, which CheckedType keeps out of the constructor and of unpickling.
const char* TypeName(Spline::SplineType type)
{
    switch (type) {
    case Spline::Beta:
        return "Spline.Beta";
    case Spline::Cardinal:
        return "Spline.Cardinal";
    case Spline::Bspline:
        return "Spline.Bspline";
    case Spline::Hermite:
        return "Spline.Hermite";
    }
    return "Spline.SplineType";
}

} // namespace

// The class comes first because the enum is nested in it, and the enum comes before the
// constructor that takes it, so that pybind11 can show its Python name in the signature.
void BindSpline(py::module_& module)
{
    py::class_<SplineObject> spline(module, "Spline", R"doc(
Cubic (beta, cardinal, B-spline) and Hermite curves sampled through 3D control points.

Parameters
----------
type : Spline.SplineType
    Spline.Beta, Spline.Cardinal, Spline.Bspline or Spline.Hermite (any other value raises
    ValueError). Granularity 6, bias 0, tension 0.5 for Cardinal and 1 otherwise.

Notes
-----
All Spline objects of a process share one basis cache (as in the C++ library); the module
keeps the GIL during these calls, so Python threads cannot interleave them. An object made by
Spline.__new__ alone has no curve: its methods raise TypeError.

Examples
--------
>>> import numpy as np, geometry
>>> spline = geometry.Spline(geometry.Spline.Cardinal)
>>> print(spline.GetCubicSpline(np.arange(18.0).reshape(6, 3)).shape)
(18, 3)
)doc");
    // export_values also puts the four names on the class, so Spline.Cardinal works as well as
    // Spline.SplineType.Cardinal.
    py::enum_<Spline::SplineType>(spline, "SplineType")
        .value("Beta", Spline::Beta)
        .value("Cardinal", Spline::Cardinal)
        .value("Bspline", Spline::Bspline)
        .value("Hermite", Spline::Hermite)
        .export_values();
    // The type is checked before a library curve is built from it.
    spline.def(py::init([](Spline::SplineType type) { return SplineObject(CheckedType(type)); }), py::arg("type"))
        .def_property_readonly("type", [](const SplineObject& s) { return s.type; })
        .def_property_readonly("tension", [](const SplineObject& s) { return s.tension; })
        .def_property_readonly("bias", [](const SplineObject& s) { return s.bias; })
        .def(
            "SetTension",
            [](SplineObject& s, double tension) {
                // CurveOf throws for an object without a curve before the remembered tension is
                // touched, so curve and copy change together.
                CurveOf(s).SetTension(tension);
                s.tension = tension;
            },
            py::arg("tension"), "Sets the tension (cardinal and beta curves).")
        .def(
            "SetBias",
            [](SplineObject& s, double bias) {
                // Same order as in SetTension: the curve first, then the remembered copy.
                CurveOf(s).SetBias(bias);
                s.bias = bias;
            },
            py::arg("bias"), "Sets the bias (beta curves).")
        .def(
            "SetGranularity", [](SplineObject& s, int granularity) { CurveOf(s).SetGranularity(granularity); },
            py::arg("granularity"), "Samples per cubic segment.")
        .def(
            "GetGranularity", [](SplineObject& s) { return CurveOf(s).GetGranularity(); }, "Samples per cubic segment.")
        .def(
            "GetCubicSpline",
            [](SplineObject& s, py::object points) {
                // Fetched before the points are converted, so an object without a curve is
                // reported first.
                Spline& curve = CurveOf(s);
                const PointSet control = ToPointSet(points, "points");
                // SetGranularity passes on any int, so a negative value is refused only here, when
                // samples are needed. Zero gets through and by the formula gives no samples.
                if (curve.GetGranularity() < 0)
                    throw py::value_error("the granularity is negative");
                const Common::LegacyArray<Point3d> in = ToLegacyArray(control.points, control.count);
                Common::LegacyArray<Point3d> out;
                // The library sizes out itself, and its size gives the number of rows: 6 control
                // points at granularity 6 give (6 - 3) * 6 = 18.
                curve.GetCubicSpline(in, out);
                return ToArray(out, out.size());
            },
            py::arg("points"), R"doc(
The cubic curve through the control points (n, 3): for n >= 4, (n - 3) * granularity samples
(an array (m, 3)), each window of four points giving the segment between its middle two.
)doc")
        .def(
            "GetHermiteSpline",
            [](SplineObject& s, py::object points, py::object count, py::object before, py::object after,
               int iterations, int perSegment, double scale) {
                Spline& curve = CurveOf(s);
                const PointSet control = ToPointSet(points, "points");
                Common::LegacyArray<Point3d> in = ToLegacyArray(control.points, control.count);
                // Outside 2..len(points) the library draws nothing, which the check below reports.
                const int n = count.is_none() ? static_cast<int>(control.count)
                                              : static_cast<int>(ToCount(count, "count", std::numeric_limits<int>::min(),
                                                                         std::numeric_limits<int>::max(),
                                                                         "None or an int"));
                // These hold the optional neighbours and must live until the library call below,
                // which receives their addresses. When an argument is None, a null pointer is
                // passed instead of the unused default point.
                Point3d first, last;
                if (!before.is_none())
                    first = ToPoint(before, "before");
                if (!after.is_none())
                    last = ToPoint(after, "after");
                Common::LegacyArray<Point3d> out;
                // Returns the number of samples, with 0 meaning that no curve was drawn. A count
                // of 4 with 5 samples per segment gives (4 - 1) * (5 - 1) + 1 = 13, as
                // neighbouring segments share their end point.
                const int written = curve.GetHermiteSpline(in, n, out, before.is_none() ? nullptr : &first,
                                                              after.is_none() ? nullptr : &last, iterations,
                                                              perSegment, scale);
                if (written == 0)
                    throw py::value_error("no Hermite curve: count must lie in 2..len(points) and per_segment be >= 2");
                // The row count comes from the returned number and not from out.size(), unlike in
                // GetCubicSpline.
                return ToArray(out, static_cast<std::size_t>(written));
            },
            py::arg("points"), py::arg("count") = py::none(), py::arg("before") = py::none(),
            py::arg("after") = py::none(), py::arg("iterations"), py::arg("per_segment"), py::arg("scale"), R"doc(
The Hermite curve through the first count control points.

Parameters
----------
points : array_like, shape (n, 3)
    The control points.
count : int, optional
    How many of them, 2..n (all by default); any integer type.
before, after : array_like, shape (3,), optional
    The neighbours beyond the ends.
iterations : int
    Above 0, the interior points are first smoothed that many times.
per_segment : int
    Samples joining each neighbouring pair, ends included, at least 2.
scale : float
    The tangents' length, about abs(scale).

Returns
-------
numpy.ndarray, shape ((count - 1) * (per_segment - 1) + 1, 3)

Raises
------
ValueError
    For a count outside 2..n or per_segment below 2 (no curve), and bad points.
TypeError
    For a count that is not an integer.
)doc")
        .def_static(
            "HermiteSingle",
            [](const Point3d& p0, const Point3d& p1, const Point3d& t0, const Point3d& t1, double u) {
                // Static in the library, so it needs no Spline object and no check through
                // CurveOf.
                return Spline::HermiteSingle(p0, p1, t0, t1, u);
            },
            py::arg("p0"), py::arg("p1"), py::arg("t0"), py::arg("t1"), py::arg("u"),
            "The cubic Hermite segment from p0 to p1 with tangents t0 and t1, at u.")
        .def("__repr__",
             [](const SplineObject& s) {
                 // Printing an object without a curve gives this text instead of the TypeError
                 // from CurveOf, so it can still be shown in a debugger or a message.
                 if (!s.spline)
                     return std::string("Spline(uninitialised)");
                 // s is const here, so the granularity is read from a copy of the curve and the
                 // object itself is not touched.
                 Spline copy = *s.spline;
                 return std::string("Spline(") + TypeName(s.type) + ", tension=" + FloatText(s.tension) +
                        ", bias=" + FloatText(s.bias) + ", granularity=" + std::to_string(copy.GetGranularity()) +
                        ")";
             })
        .def(py::pickle(
            [](SplineObject& s) { return py::make_tuple(s.type, s.tension, s.bias, CurveOf(s).GetGranularity()); },
            [](py::tuple t) {
                // The items follow the order written above: type, tension, bias, granularity.
                // Pickling an object without a curve already fails in CurveOf, so a state always
                // describes a real curve.
                if (t.size() != 4)
                    throw std::runtime_error("Spline state must hold type, tension, bias, granularity");
                // The type is checked again because the state comes from outside. This constructor
                // fills the optional, so the calls through s.spline below are valid; it also sets
                // the defaults for the type, which the stored values then replace.
                SplineObject s(CheckedType(t[0].cast<Spline::SplineType>()));
                // Each value goes to the curve and to the remembered copy, as in the setters.
                s.spline->SetTension(t[1].cast<double>());
                s.tension = t[1].cast<double>();
                s.spline->SetBias(t[2].cast<double>());
                s.bias = t[2].cast<double>();
                // Has no remembered copy, because the library can report the granularity itself.
                s.spline->SetGranularity(t[3].cast<int>());
                return s;
            }));
}

} // namespace GeometryPython
