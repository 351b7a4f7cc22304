// bind_Cell.cpp: periodic cells, dense distance tables and the pairs within a cutoff.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <Common/Geometry/Cell.h>
#include <Common/Geometry/NeighborSearch.h>

#include "Bindings.h"
#include "Parallel.h"

namespace GeometryPython {

using Geometry::Cell;
using Geometry::Matrix3x3;
using Geometry::NeighborPair;
using Geometry::NeighborSearch;
using Geometry::Point3d;

namespace {

// Below this many distances (or points) a call is too short to be worth releasing the GIL.
const std::size_t releaseThreshold = 4096;

// A cell as Python sees it: the library's cell and, when it was built from them, the lengths and
// angles it was given (for repr and pickling).
struct PyCell {
    // Held by value, so a copy of a PyCell carries its own lattice and NeighborPairs and
    // DistanceTable can point into a local one.
    Cell cell;
    // Tells whether dimensions holds the caller's six numbers. When false the array is just zeros,
    // so readers must test this first, as CellRepr, the dimensions property and pickling do.
    bool fromDimensions;
    // In the order a, b, c, alpha, beta, gamma, angles in degrees.
    double dimensions[6];
};

// Gives the second half of the sentence that MakeCell throws, so each text starts with "its" and
// has no final full stop.
std::string ProblemText(Cell::Problem problem)
{
    switch (problem) {
    case Cell::NonFinite:
        return "its values must be finite (and its volume representable)";
    case Cell::BadLength:
        return "its lengths must be positive";
    case Cell::BadAngles:
        return "its angles cannot close: each must lie in (0, 180), below the sum of the other two, and the "
               "three must sum to less than 360 degrees";
    // The limit in this message scales with the lengths: for a = b = c = 10 it is a volume of 1e-6
    // * 1000 = 0.001.
    case Cell::TooFlat:
        return "its vectors are (nearly) linearly dependent: the volume is below 1e-6 of a*b*c";
    // Listed in place of a default label, so a compiler that checks switches over enums can point
    // out a Problem value added later without a text.
    case Cell::NoProblem:
        break;
    }
    return "";
}

// Chooses the meaning of the input by shape alone: six values in a row are lengths and angles,
// three by three is a matrix of vectors. The constructor and unpickling both come through here, so
// they share one set of checks.
PyCell MakeCell(py::handle object)
{
    DoubleArray values = AsDoubles(object, "cell");
    // The identity is just a starting value. Both accepted shapes replace it, and any other shape
    // throws before it could be returned.
    PyCell result{Cell(Matrix3x3(Matrix3x3::Identity)), false, {0, 0, 0, 0, 0, 0}};
    if (values.ndim() == 1 && values.shape(0) == 6) {
        const double* v = values.data();
        result.cell = Cell(v[0], v[1], v[2], v[3], v[4], v[5]);
        result.fromDimensions = true;
        // Keeps the input as given, because lengths and angles recomputed from the vectors can
        // differ from it in the last bits.
        std::copy(v, v + 6, result.dimensions);
    } else if (values.ndim() == 2 && values.shape(0) == 3 && values.shape(1) == 3) {
        result.cell = Cell(Matrix3x3(values.data()));
    } else {
        throw py::value_error("cell must have shape (6,) (a, b, c, alpha, beta, gamma) or (3, 3) (vectors as "
                              "rows); got " + ShapeText(values));
    }
    // Checked once after both branches, since either constructor can yield a cell that is not
    // valid. A PyCell returned from here has therefore passed IsValid, and later code uses it
    // without asking again.
    if (!result.cell.IsValid())
        throw py::value_error("cell is not a cell: " + ProblemText(result.cell.GetProblem()));
    return result;
}

// The cell argument of the functions: None, a Cell, or what Cell() accepts.
bool ToCell(py::handle object, PyCell& out)
{
    // Here out is left as the caller set it, so the caller has to go by the return value: both
    // users turn false into a null cell pointer instead of using their identity placeholder.
    if (object.is_none())
        return false;
    // An existing Cell is copied whole, which keeps its given dimensions and skips the conversion
    // and checks that MakeCell already did.
    if (py::isinstance<PyCell>(object))
        out = object.cast<PyCell>();
    else
        out = MakeCell(object);
    return true;
}

// Coordinates (n, 3), n >= 0, read in place when they are float64 or float32 C-contiguous arrays
// (exactly one of doubles and floats is set when n > 0).
struct Coordinates {
    // Keeps a reference to the buffer that doubles or floats points into. The pointers stay good
    // just as long as this array, or a copy of the struct sharing it, is alive.
    py::array array;
    const Point3d* doubles = nullptr;
    const float* floats = nullptr;
    // Counts points, not numbers: the buffer holds 3 * count values.
    std::size_t count = 0;
};

// Tests whether the memory can be read directly as packed floats. A false result is no error:
// ToCoordinates then takes the AsDoubles route.
bool IsFloat32Array(py::handle object)
{
    if (!py::isinstance<py::array>(object))
        return false;
    // Borrows a reference without converting, so the flags tested below are those of the caller's
    // own array.
    const py::array array = py::reinterpret_borrow<py::array>(object);
    // Kind and item size together select four-byte floats, which a size test alone would mix up
    // with int32. C order is needed because points are read as consecutive x, y, z, and alignment
    // because they are read through a plain float pointer.
    return array.dtype().kind() == 'f' && array.dtype().itemsize() == 4 &&
           (array.flags() & py::array::c_style) && (array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_);
}

// Turns an argument into a checked pointer and count. With allowFloats false the result is in
// doubles whatever the input type, which MatchKinds relies on for widening.
Coordinates ToCoordinates(py::handle object, const char* name, bool allowFloats)
{
    Coordinates c;
    if (allowFloats && IsFloat32Array(object)) {
        c.array = py::reinterpret_borrow<py::array>(object);
    } else {
        c.array = AsDoubles(object, name);
    }
    // The dimension count is tested first, so shape(1) is not asked of an array with fewer than
    // two dimensions.
    if (c.array.ndim() != 2 || c.array.shape(1) != 3)
        throw py::value_error(std::string(name) + " must have shape (n, 3); got " + ShapeText(c.array));
    c.count = static_cast<std::size_t>(c.array.shape(0));
    // The item size shows which branch above ran: 4 for the borrowed float32 array, 8 for what
    // AsDoubles gives.
    if (c.array.dtype().itemsize() == 4) {
        c.floats = static_cast<const float*>(c.array.data());
        if (!AllFinite(c.floats, 3 * c.count))
            ThrowNotFinite(name);
    } else {
        // Views the buffer as an array of points, which requires Point3d to be exactly three
        // doubles, x, y, z, with no padding.
        c.doubles = static_cast<const Point3d*>(c.array.data());
        if (!AllFinite(static_cast<const double*>(c.array.data()), 3 * c.count))
            ThrowNotFinite(name);
    }
    return c;
}

// Both sets as floats, or both as doubles (a float set widened: the same values).
void MatchKinds(Coordinates& a, Coordinates& b, const char* nameA, const char* nameB)
{
    // The searches and Distances are handed two pointers of one type, so a mixed pair has to be
    // evened out before the callers branch on a single set's floats.
    if ((a.floats != nullptr) == (b.floats != nullptr))
        return;
    // Runs the float set through ToCoordinates again with floats disallowed. The new struct is
    // complete before the assignment drops the old array, so the source outlives the conversion.
    if (a.floats != nullptr)
        a = ToCoordinates(a.array, nameA, false);
    else
        b = ToCoordinates(b.array, nameB, false);
}

double ToCutoff(py::handle object)
{
    const double cutoff = ToFiniteDouble(object, "cutoff");
    // Zero passes, and so does -0.0, which does not compare below 0.0. NaN would also slip through
    // this comparison, so the finite check in the line above has to come first.
    if (cutoff < 0.0)
        throw py::value_error("cutoff must be at least 0; got " + FloatText(cutoff));
    return cutoff;
}

// Applies f to every point of an (..., 3) array into a new float64 array of the same shape.
template <class F>
DoubleArray MapPoints(py::handle object, const char* name, const F& f)
{
    DoubleArray in = AsDoubles(object, name);
    // A scalar has no last dimension, so the first test keeps shape from being asked for index -1.
    if (in.ndim() < 1 || in.shape(in.ndim() - 1) != 3)
        throw py::value_error(std::string(name) + " must have shape (..., 3); got " + ShapeText(in));
    // The leading dimensions are flattened: shape (2, 5, 3) has 30 values and gives 10 points, and
    // a single vector of shape (3,) gives 1.
    const std::size_t count = static_cast<std::size_t>(in.size() / 3);
    if (!AllFinite(in.data(), 3 * count))
        ThrowNotFinite(name);
    // Copies the full shape of the input, so a (3,) vector comes back as (3,) and not as (1, 3).
    DoubleArray out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    const Point3d* p = reinterpret_cast<const Point3d*>(in.data());
    Point3d* q = reinterpret_cast<Point3d*>(out.mutable_data());
    // Works on raw pointers fetched beforehand and touches no Python object, which is what allows
    // it to run with the GIL released. The f passed in must keep to the same rule.
    const auto run = [&] {
        for (std::size_t i = 0; i < count; ++i)
            q[i] = f(p[i]);
    };
    // Exactly 4096 points already release the GIL. The scope takes it back before out is returned,
    // since handling the array needs it.
    if (count >= releaseThreshold) {
        py::gil_scoped_release release;
        run();
    } else {
        run();
    }
    return out;
}

// Prints the cell in the form it was built from, so the text has the shape of an argument that
// Cell() accepts: six numbers, or three bracketed rows.
std::string CellRepr(const PyCell& c)
{
    std::string text = "Cell([";
    if (c.fromDimensions) {
        for (int k = 0; k < 6; ++k)
            text += (k > 0 ? ", " : "") + FloatText(c.dimensions[k]);
    } else {
        for (int r = 0; r < 3; ++r) {
            text += r > 0 ? ", [" : "[";
            for (int k = 0; k < 3; ++k)
                text += (k > 0 ? ", " : "") + FloatText(c.cell.Vectors().Get(r, k));
            text += "]";
        }
    }
    // Closes the outer list and the call. In the vector form each row has already closed its own
    // bracket.
    return text + "])";
}

// Returns a fresh array filled with a copy of the matrix, so writing to it from Python cannot
// alter the cell.
DoubleArray MatrixArray(const Matrix3x3& m)
{
    DoubleArray out = NewArray({3, 3});
    m.Get(out.mutable_data());
    return out;
}

// Does its Python work first, converting and checking arguments with the GIL held, then releases
// it for the search. The search calls back through run and allocate, which take the GIL again for
// as long as they need it.
py::tuple NeighborPairs(py::handle pointsObject, py::handle cutoffObject, py::handle otherObject,
                        py::handle cellObject, py::handle threadsObject)
{
    Coordinates points = ToCoordinates(pointsObject, "points", true);
    const double cutoff = ToCutoff(cutoffObject);
    const bool twoSets = !otherObject.is_none();
    Coordinates other;
    if (twoSets) {
        other = ToCoordinates(otherObject, "other", true);
        MatchKinds(points, other, "points", "other");
    }
    PyCell cell{Cell(Matrix3x3(Matrix3x3::Identity)), false, {0, 0, 0, 0, 0, 0}};
    const bool periodic = ToCell(cellObject, cell);
    const unsigned threads = ToThreadCount(threadsObject);

    // The set that gets indexed is the one supplying j. With two sets the search is built over
    // other and queried with points, so i stays an index into points.
    const Coordinates& indexed = twoSets ? other : points;
    // Null stands for no periodic boundaries. Otherwise it points into the local cell above, which
    // outlives the search.
    const Cell* cellPointer = periodic ? &cell.cell : nullptr;
    Progress none(py::none(), "neighbor_pairs");
    // The search runs with the GIL released, while DistanceTable calls RunBlocks with it held.
    // Taking it here gives RunBlocks the same starting state in both uses.
    const NeighborSearch::BlockRunner run = [&](std::size_t blocks, const std::function<void(std::size_t)>& work) {
        py::gil_scoped_acquire acquire;
        RunBlocks(blocks, threads, work, none);
    };
    // Declared outside the released scope because allocate assigns them from within the search and
    // they are needed after it. Creating and destroying them also has to happen with the GIL held.
    py::array_t<std::int64_t> pairs;
    DoubleArray distances;
    // Called back once the number of pairs is known, so the results go straight into arrays of the
    // final size. For 3 pairs these are (3, 2) and (3,). The raw pointers stay valid because the
    // outer variables own the arrays.
    const NeighborSearch::PairAllocator allocate = [&](std::size_t total) {
        py::gil_scoped_acquire acquire;
        pairs = py::array_t<std::int64_t>(std::vector<py::ssize_t>{static_cast<py::ssize_t>(total), 2});
        distances = NewArray({static_cast<py::ssize_t>(total)});
        return Geometry::PairArrays{pairs.mutable_data(), distances.mutable_data()};
    };
    {
        // Covers building the index as well as querying it. Search is declared after release, so
        // it is destroyed before the GIL is taken back.
        py::gil_scoped_release release;
        // The float and double inputs need different constructor calls, so the object is built in
        // place once the kind is known.
        std::optional<NeighborSearch> search;
        if (indexed.floats != nullptr)
            search.emplace(indexed.floats, indexed.count, cutoff, cellPointer, run);
        else
            search.emplace(indexed.doubles, indexed.count, cutoff, cellPointer, run);
        // With a single set the self search is used, which gives i < j. Querying the set against
        // itself would also meet each point with itself and each pair in both orders.
        if (!twoSets)
            search->AllSelfPairs(run, allocate);
        else if (points.floats != nullptr)
            search->AllPairs(points.floats, points.count, run, allocate);
        else
            search->AllPairs(points.doubles, points.count, run, allocate);
    }
    return py::make_tuple(pairs, distances);
}

DoubleArray DistanceTable(py::handle aObject, py::handle bObject, py::handle cellObject, py::handle threadsObject)
{
    Coordinates a = ToCoordinates(aObject, "a", true);
    // Without b this copies the struct, not the coordinates: both refer to one array, and
    // MatchKinds then finds equal kinds and does nothing.
    Coordinates b = bObject.is_none() ? a : ToCoordinates(bObject, "b", true);
    MatchKinds(a, b, "a", "b");
    PyCell cell{Cell(Matrix3x3(Matrix3x3::Identity)), false, {0, 0, 0, 0, 0, 0}};
    const Cell* cellPointer = ToCell(cellObject, cell) ? &cell.cell : nullptr;
    // Used as a divisor below, so it must be at least 1.
    const unsigned threads = ToThreadCount(threadsObject);
    const std::size_t n = a.count, m = b.count;
    DoubleArray out = NewArray({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(m)});
    double* o = out.mutable_data();
    // An empty set still gives a table of the right shape, (0, m) or (n, 0), and no blocks are
    // started.
    if (n == 0 || m == 0)
        return out;
    // Rows are independent, so any split gives the same bits; blocks of at least a few rows keep
    // the copy of b that each block makes small beside its work.
    const std::size_t rows = std::max<std::size_t>(16, n / (8 * static_cast<std::size_t>(threads)) + 1);
    // Must round up so the last partial block is counted. With n = 1000 and 4 threads, rows is
    // 1000 / 32 + 1 = 32 and 1000 / 32 rounds up to 32 blocks. With n = 100 the quotient gives 4,
    // the minimum of 16 applies, and there are 7 blocks.
    const std::size_t blocks = CeilDivide(n, rows);
    Progress none(py::none(), "distances");
    // Small tables stay on one thread: 64 by 64 is 4096 entries and uses the requested threads, 63
    // by 64 is 4032 and does not.
    RunBlocks(blocks, n * m >= releaseThreshold ? threads : 1,
              [&](std::size_t block) {
                  // The last block is cut off at n: for 1000 rows in blocks of 32, block 31 covers
                  // rows 992 to 999. Each block writes from o + begin * m, so blocks fill separate
                  // rows and need no locking.
                  const std::size_t begin = block * rows, end = std::min(n, begin + rows);
                  if (a.floats != nullptr)
                      Geometry::Distances(a.floats, begin, end, b.floats, m, cellPointer, o + begin * m);
                  else
                      Geometry::Distances(a.doubles, begin, end, b.doubles, m, cellPointer, o + begin * m);
              },
              none);
    return out;
}

} // namespace

// Registers the class and the two functions. ToCell's isinstance and cast for PyCell depend on the
// class registration made here.
void BindCell(py::module_& module)
{
    py::class_<PyCell>(module, "Cell", R"doc(
A periodic unit cell: three lattice vectors, with exact minimum images.

Parameters
----------
cell : array_like
    Either the lengths and angles ``[a, b, c, alpha, beta, gamma]`` (shape (6,); degrees; the
    order of a PDB CRYST1 record and of MDAnalysis ``dimensions``), whose vectors are the rows of
    ``fractional_to_cartesian`` (a along x, b in the x-y plane), or the three cell vectors as the
    rows of a (3, 3) array in any orientation and handedness (mdtraj ``unitcell_vectors``).

Raises
------
ValueError
    For another shape, and for what is not a cell: a length that is not finite and positive;
    angles that cannot close (each must lie in (0, 180) and below the sum of the other two, and
    the three must sum to less than 360, so (60, 60, 120) and (120, 120, 120) are refused although
    rounding leaves them a tiny volume); vectors with a NaN or infinity; and a volume below
    ``1e-6 * a * b * c`` (linearly dependent vectors). A left-handed set of vectors is a cell.
TypeError
    For values that are not real numbers.

Notes
-----
Minimum images are exact for every cell, however skewed: the basis is LLL-reduced into an
equivalent one, the displacement rounded in it, and every lattice vector that could still
shorten it is tried. No fixed set of 27 images is assumed.

Examples
--------
>>> import geometry
>>> cell = geometry.Cell([10.0, 10.0, 10.0, 90.0, 90.0, 90.0])
>>> cell.volume
1000.0
>>> cell.minimum_image([9.0, 0.0, -6.0]).round(12).tolist()
[-1.0, 0.0, 4.0]
)doc")
        .def(py::init([](py::object values) { return MakeCell(values); }), py::arg("cell"))
        .def_property_readonly(
            "vectors", [](const PyCell& c) { return MatrixArray(c.cell.Vectors()); },
            "The cell vectors a, b, c as the rows of a (3, 3) float64 array.")
        .def_property_readonly(
            "dimensions",
            [](const PyCell& c) {
                // A new array on each access, so changing it in Python leaves the cell as it was.
                DoubleArray out = NewArray({6});
                double* o = out.mutable_data();
                const Point3d l = c.cell.Lengths(), a = c.cell.Angles();
                const double values[6] = {l.x, l.y, l.z, a.x, a.y, a.z};
                std::copy(values, values + 6, o);
                // Overwrites the computed values with the given ones where there are any, so the
                // caller reads back exactly what was passed in. A cell built from vectors keeps
                // the computed lengths and angles.
                if (c.fromDimensions)
                    std::copy(c.dimensions, c.dimensions + 6, o);
                return out;
            },
            "The lengths and angles [a, b, c, alpha, beta, gamma] (6,) float64, degrees.")
        .def_property_readonly(
            "volume", [](const PyCell& c) { return c.cell.Volume(); }, "The volume |det(vectors)|.")
        .def_property_readonly(
            "reciprocal", [](const PyCell& c) { return MatrixArray(c.cell.Reciprocal()); },
            "The reciprocal vectors as rows (3, 3), with vectors @ reciprocal.T the identity (no 2 pi).")
        .def_property_readonly(
            "reduced_vectors", [](const PyCell& c) { return MatrixArray(c.cell.ReducedVectors()); },
            "An LLL-reduced basis of the same lattice as rows (3, 3).")
        .def(
            "wrap",
            [](const PyCell& c, py::object points) {
                // May run with the GIL released. Capturing c by reference is enough because the
                // Python call holds the cell until MapPoints returns.
                return MapPoints(points, "points", [&](const Point3d& p) { return c.cell.Wrap(p); });
            },
            py::arg("points"), R"doc(
Each point moved by a lattice vector into the cell.

Parameters
----------
points : array_like, shape (..., 3)

Returns
-------
numpy.ndarray
    A new float64 array of the shape of points whose fractional coordinates lie in [0, 1) (up
    to the rounding of the move).

Raises
------
ValueError
    For a last dimension other than 3 and for NaN or infinite coordinates.

Examples
--------
>>> import geometry
>>> geometry.Cell([10, 10, 10, 90, 90, 90]).wrap([[12.0, -1.0, 5.0]]).tolist()
[[2.0, 9.0, 5.0]]
)doc")
        .def(
            "minimum_image",
            [](const PyCell& c, py::object vectors) {
                return MapPoints(vectors, "vectors", [&](const Point3d& d) { return c.cell.MinimumImage(d); });
            },
            py::arg("vectors"), R"doc(
The minimum image of each displacement: the shortest of d + i a + j b + k c over all integers.

Parameters
----------
vectors : array_like, shape (..., 3)

Returns
-------
numpy.ndarray
    A new float64 array of the shape of vectors. Where two images are equally short either is
    returned (their lengths agree).

Raises
------
ValueError
    For a last dimension other than 3 and for NaN or infinite components.

Examples
--------
>>> import geometry
>>> skewed = geometry.Cell([[1, 0, 0], [7, 1, 0], [3, -5, 1]])   # the unit cubic lattice
>>> skewed.minimum_image([[0.9, 0.2, 0.1]]).round(12).tolist()
[[-0.1, 0.2, 0.1]]
)doc")
        .def("__repr__", &CellRepr)
        .def("__eq__", [](const PyCell& a, const PyCell& b) { return a.cell == b.cell; })
        .def("__ne__", [](const PyCell& a, const PyCell& b) { return a.cell != b.cell; })
        .def("__hash__",
             [](const PyCell& c) {
                 // Python's hash of floats, so that -0.0 and 0.0, equal elements, hash alike.
                 py::list values;
                 // Hashes the vectors and leaves out the stored dimensions, because equality
                 // compares the library cells alone. Hashing the dimensions could give equal cells
                 // different hashes.
                 for (int r = 0; r < 3; ++r)
                     for (int k = 0; k < 3; ++k)
                         values.append(c.cell.Vectors().Get(r, k));
                 return py::hash(py::tuple(values));
             })
        .def(py::pickle(
            [](const PyCell& c) {
                // The state needs no flag for its kind: its shape, (6,) or (3, 3), is what
                // MakeCell goes by when loading. Saving the dimensions when present also brings
                // back fromDimensions, and with it the same repr.
                if (c.fromDimensions) {
                    DoubleArray d = NewArray({6});
                    std::copy(c.dimensions, c.dimensions + 6, d.mutable_data());
                    return py::make_tuple(d);
                }
                return py::make_tuple(MatrixArray(c.cell.Vectors()));
            },
            [](py::tuple t) {
                // The size is tested before t[0] is read. The exception reaches Python as a
                // RuntimeError.
                if (t.size() != 1)
                    throw std::runtime_error("Cell state must hold its dimensions or vectors");
                // Loading goes through the full checks again, so a state that does not describe a
                // cell raises ValueError just as the constructor does.
                return MakeCell(t[0]);
            }));

    // The bound function takes plain handles, so pybind11 passes any object through and the
    // helpers do the conversion. Error messages can then name the argument, and None can mean that
    // an option was left out.
    module.def("neighbor_pairs", &NeighborPairs, py::arg("points"), py::arg("cutoff"), py::arg("other") = py::none(),
               py::arg("cell") = py::none(), py::arg("threads") = py::none(), R"doc(
Every pair of points within a cutoff, with or without periodic boundaries.

Parameters
----------
points : array_like, shape (n, 3)
cutoff : float
    The largest distance reported, in the units of the coordinates; 0 finds coincident points.
other : array_like, shape (m, 3), optional
    A second set: pairs then join a point of points (i) and one of other (j).
cell : Cell or array_like, optional
    Periodic boundaries: distances are those of the minimum image. Lengths and angles (6,) or
    vectors (3, 3) are read as by Cell().
threads : int, optional
    Threads to use; None for all available cores. The result is the same bits for every count.

Returns
-------
pairs : numpy.ndarray, shape (k, 2), int64
    (i, j) with i < j without other; sorted by (i, j).
distances : numpy.ndarray, shape (k,), float64
    The distance of each pair, from the direct difference of the two points (plus the lattice
    vector of the minimum image with a cell), at most cutoff.

Raises
------
ValueError
    For a negative or non-finite cutoff, NaN or infinite coordinates, shapes other than (n, 3)
    and a cell that is not one (see Cell).
TypeError
    For arrays that are not real numbers, a cutoff that is not a number, or threads not an int.

Notes
-----
A cell list over the points (over the reduced cell when there is one). Each pair is reported
once, at its shortest image, also when the cutoff exceeds half the cell width: a pair met
through several images counts once. float64 and float32 C-contiguous arrays are read in place;
float32 results are the bits of the same search on the widened coordinates. The result grows
with the pairs found, never as an n x n table.

Examples
--------
>>> import numpy as np, geometry
>>> points = np.array([[0.5, 0, 0], [9.5, 0, 0], [5, 5, 5]])
>>> pairs, distances = geometry.neighbor_pairs(points, 1.5, cell=[10, 10, 10, 90, 90, 90])
>>> pairs.tolist(), distances.tolist()
([[0, 1]], [1.0])
)doc");

    // The order of the py::arg entries has to match the parameters of DistanceTable, since
    // pybind11 pairs them by position.
    module.def("distances", &DistanceTable, py::arg("a"), py::arg("b") = py::none(), py::arg("cell") = py::none(),
               py::arg("threads") = py::none(), R"doc(
The table of distances between two sets of points, or within one.

Parameters
----------
a : array_like, shape (n, 3)
b : array_like, shape (m, 3), optional
    None for the distances within a.
cell : Cell or array_like, optional
    Periodic boundaries: each entry is the length of the minimum image of b[j] - a[i].
threads : int, optional
    Threads to use; None for all available cores. The result is the same bits for every count.

Returns
-------
numpy.ndarray, shape (n, m) or (n, n), float64
    Entry (i, j) is |b[j] - a[i]| from the direct difference, never through
    |a|^2 + |b|^2 - 2 a.b; distances(a) is symmetric to the bit with a zero diagonal.

Raises
------
ValueError
    For shapes other than (n, 3), NaN or infinite coordinates and a cell that is not one.
TypeError
    For arrays that are not real numbers.

Examples
--------
>>> import geometry
>>> geometry.distances([[0, 0, 0], [3, 4, 0]]).tolist()
[[0.0, 5.0], [5.0, 0.0]]
>>> geometry.distances([[1, 0, 0]], [[9, 0, 0]], cell=[10, 10, 10, 90, 90, 90]).tolist()
[[2.0]]
)doc");
}

} // namespace GeometryPython
