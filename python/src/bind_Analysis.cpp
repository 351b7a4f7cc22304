// bind_Analysis.cpp: the alignment workflow: iterated average structure, RMSF, radius of gyration
// and gyration tensor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/Superposition.h>
#include <Common/Geometry/TrajectoryAnalysis.h>

#include "Bindings.h"
#include "Parallel.h"

namespace GeometryPython {

using Geometry::Matrix3x3;
using Geometry::Matrix4x4;
using Geometry::Point3d;

namespace {

// Blocks per thread, so that threads even out.
const std::size_t blocksPerThread = 8;
// Frames per block of fits, at least: the library prepares the target once per call.
const std::size_t minimumFrames = 16;
// Atoms per block of averages, at least: every block runs over all frames, a cost per frame
// that a few dozen atoms hide.
const std::size_t minimumAtoms = 32;
// A thread is worth starting for about this many points of work; with threads=None smaller calls
// run on fewer threads (with the same results).
const double pointsPerThread = 100000.0;

// The iterated average as average_structure() returns it.
struct Average {
    DoubleArray positions;
    std::size_t iterations;
    bool converged;
    double change;
    py::object fits;
};

unsigned ThreadsFor(py::handle threadsObject, double points)
{
    const unsigned threads = ToThreadCount(threadsObject);
    if (!threadsObject.is_none())
        return threads;
    const double useful = std::max(1.0, std::floor(points / pointsPerThread));
    return useful < static_cast<double>(threads) ? static_cast<unsigned>(useful) : threads;
}

std::size_t CeilDivide(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// Items per block when count items are shared out among threads, at least minimum each.
std::size_t PerBlock(std::size_t count, unsigned threads, std::size_t minimum)
{
    return std::max(minimum, CeilDivide(count, blocksPerThread * threads));
}

std::string IndexedName(const char* name, std::size_t i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

[[noreturn]] void ThrowOverflow(const std::string& names)
{
    throw py::value_error(names + ": the sums of squares of their coordinates overflow");
}

// The first frame of set with a NaN or infinite coordinate, or set.frames.
std::size_t FirstBadFrame(const FrameSet& set)
{
    const std::size_t perFrame = 3 * set.atoms;
    const double* values = reinterpret_cast<const double*>(set.points);
    for (std::size_t f = 0; f < set.frames; ++f)
        if (!AllFinite(values + f * perFrame, perFrame))
            return f;
    return set.frames;
}

// Raises the error for a frame whose value came out NaN or infinite: its own NaN or infinite
// coordinates, or else sums that overflow.
[[noreturn]] void ThrowBadFrames(const FrameSet& set, const char* name, const char* partner)
{
    const std::size_t bad = FirstBadFrame(set);
    if (bad != set.frames)
        ThrowNotFinite(IndexedName(name, bad));
    ThrowOverflow(std::string(name) + (partner != nullptr ? std::string(" and ") + partner : std::string()));
}

// A reference of the frames' shape, or nothing for None.
std::vector<Point3d> ToReference(py::handle object, const FrameSet& frames)
{
    if (object.is_none())
        return {};
    const PointSet reference = ToPointSet(object, "reference");
    if (reference.count != frames.atoms) {
        throw py::value_error("reference has shape " + ShapeText(reference.array) + " but frames has shape " +
                              ShapeText(frames.array) + ": expected (" + std::to_string(frames.atoms) + ", 3)");
    }
    return std::vector<Point3d>(reference.points, reference.points + reference.count);
}

// Fits every frame onto target, the frames shared out among the threads; raises for a frame the
// library cannot fit.
void FitAll(const FrameSet& frames, const Point3d* target, const double* weights, unsigned threads, double* rmsd,
            Matrix4x4* transforms, const char* targetName)
{
    Progress none(py::none(), "");
    const std::size_t perBlock = PerBlock(frames.frames, threads, minimumFrames);
    const std::size_t atoms = frames.atoms;
    RunBlocks(CeilDivide(frames.frames, perBlock), threads,
              [&](std::size_t b) {
                  const std::size_t begin = b * perBlock;
                  const std::size_t end = std::min(frames.frames, begin + perBlock);
                  Geometry::SuperposeFrames(frames.points + begin * atoms, end - begin, atoms, target, weights,
                                            rmsd + begin, transforms + begin);
              },
              none);
    for (std::size_t f = 0; f < frames.frames; ++f)
        if (std::isnan(rmsd[f]))
            ThrowBadFrames(frames, "frames", targetName);
}

// work(begin, end) for blocks of atoms shared out among the threads. Each atom's sums run over
// the frames in frame order whatever the split, so the results do not depend on the threads.
template <class Work>
void OverAtoms(std::size_t atoms, unsigned threads, const Work& work)
{
    Progress none(py::none(), "");
    const std::size_t perBlock = PerBlock(atoms, threads, minimumAtoms);
    RunBlocks(CeilDivide(atoms, perBlock), threads,
              [&](std::size_t b) { work(b * perBlock, std::min(atoms, b * perBlock + perBlock)); }, none);
}

double RMSDReleased(const Point3d* a, const Point3d* b, const double* weights, std::size_t n)
{
    py::gil_scoped_release release;
    return Geometry::RMSD(a, b, weights, n);
}

std::size_t ToIterations(py::handle object)
{
    if (!py::isinstance<py::int_>(object) || py::isinstance<py::bool_>(object)) {
        throw py::type_error("max_iterations must be an int; got " +
                             py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
    }
    const long long value = object.cast<long long>();
    if (value < 1)
        throw py::value_error("max_iterations must be at least 1; got " + std::to_string(value));
    return static_cast<std::size_t>(value);
}

Average AverageStructureCall(py::object framesObject, py::object weightsObject, py::object referenceObject,
                             py::object toleranceObject, py::object iterationsObject, py::object threadsObject,
                             py::object progressObject)
{
    const FrameSet frames = ToFrameSet(framesObject, "frames");
    std::vector<Point3d> target = ToReference(referenceObject, frames);
    const DoubleArray w = ToWeights(weightsObject, frames.atoms, frames.array, "frames");
    const double tolerance = ToFiniteDouble(toleranceObject, "tolerance");
    if (tolerance < 0.0)
        throw py::value_error("tolerance must be at least 0; got " + FloatText(tolerance));
    const std::size_t maxIterations = ToIterations(iterationsObject);
    const std::size_t F = frames.frames;
    const std::size_t n = frames.atoms;
    const unsigned threads = ThreadsFor(threadsObject, static_cast<double>(F) * static_cast<double>(n));
    Progress progress(progressObject, "average");
    const double* weights = WeightsOrNull(w);
    const bool fromFrame = target.empty();
    if (fromFrame)
        target.assign(frames.points, frames.points + n);

    DoubleArray positions = NewArray({static_cast<py::ssize_t>(n), 3});
    Point3d* average = reinterpret_cast<Point3d*>(positions.mutable_data());
    std::vector<Matrix4x4> transforms(F);
    std::vector<double> rmsd(F);
    Average result{positions, 0, false, 0.0, py::none()};
    // Each round counts two steps (the fits, the average) of the 2 * max_iterations the bar
    // spans; a round that converges finishes it.
    for (std::size_t k = 1; k <= maxIterations; ++k) {
        FitAll(frames, target.data(), weights, threads, rmsd.data(), transforms.data(),
               k == 1 && fromFrame ? "frames[0]" : "the average");
        if (progress.active())
            progress.Report(2 * k - 1, 2 * maxIterations);
        OverAtoms(n, threads, [&](std::size_t begin, std::size_t end) {
            Geometry::MeanPositions(frames.points, F, n, transforms.data(), begin, end, average);
        });
        result.iterations = k;
        result.change = RMSDReleased(average, target.data(), weights, n);
        if (!std::isfinite(result.change))
            ThrowOverflow("the average");
        if (result.change <= tolerance) {
            result.converged = true;
            break;
        }
        if (progress.active())
            progress.Report(2 * k, 2 * maxIterations);
        std::memcpy(static_cast<void*>(target.data()), average, n * sizeof(Point3d));
    }
    result.fits = py::module_::import("geometry._geometry")
                      .attr("superpose_frames")(frames.array, positions, weightsObject, threadsObject);
    if (progress.active())
        progress.Report(1, 1);
    return result;
}

DoubleArray RMSFCall(py::object framesObject, py::object referenceObject, py::object weightsObject,
                     py::object threadsObject, py::object progressObject)
{
    const FrameSet frames = ToFrameSet(framesObject, "frames");
    const std::vector<Point3d> reference = ToReference(referenceObject, frames);
    const DoubleArray w = ToWeights(weightsObject, frames.atoms, frames.array, "frames");
    const std::size_t F = frames.frames;
    const std::size_t n = frames.atoms;
    const unsigned threads = ThreadsFor(threadsObject, static_cast<double>(F) * static_cast<double>(n));
    Progress progress(progressObject, "RMSF");
    const bool fit = !reference.empty();
    const std::size_t steps = fit ? 3 : 2;
    std::size_t step = 0;

    std::vector<Matrix4x4> transforms(fit ? F : 0);
    if (fit) {
        std::vector<double> rmsd(F);
        FitAll(frames, reference.data(), WeightsOrNull(w), threads, rmsd.data(), transforms.data(), "reference");
        if (progress.active())
            progress.Report(++step, steps);
    }
    const Matrix4x4* moves = fit ? transforms.data() : nullptr;
    std::vector<Point3d> mean(n);
    OverAtoms(n, threads, [&](std::size_t begin, std::size_t end) {
        Geometry::MeanPositions(frames.points, F, n, moves, begin, end, mean.data());
    });
    if (progress.active())
        progress.Report(++step, steps);
    DoubleArray result = NewArray({static_cast<py::ssize_t>(n)});
    double* rmsf = result.mutable_data();
    OverAtoms(n, threads, [&](std::size_t begin, std::size_t end) {
        Geometry::Fluctuations(frames.points, F, n, moves, mean.data(), begin, end, rmsf);
    });
    if (!AllFinite(rmsf, n))
        ThrowBadFrames(frames, "frames", nullptr);
    if (progress.active())
        progress.Report(++step, steps);
    return result;
}

// points (n, 3) or (frames, n, 3) with their weights, for the radius of gyration and the tensor.
struct Structures {
    DoubleArray array;
    bool single;
    std::size_t frames;
    std::size_t atoms;
    DoubleArray weights;
};

Structures ToStructures(py::handle pointsObject, py::handle weightsObject)
{
    DoubleArray array = AsDoubles(pointsObject, "points");
    if (array.ndim() < 2 || array.ndim() > 3 || array.shape(array.ndim() - 1) != 3)
        throw py::value_error("points must have shape (n, 3) or (frames, n, 3); got " + ShapeText(array));
    if (array.size() == 0)
        throw py::value_error("points is empty: shape " + ShapeText(array));
    const bool single = array.ndim() == 2;
    const std::size_t frames = single ? 1 : static_cast<std::size_t>(array.shape(0));
    const std::size_t atoms = static_cast<std::size_t>(array.shape(array.ndim() - 2));
    DoubleArray weights = ToWeights(weightsObject, atoms, array, "points");
    return Structures{array, single, frames, atoms, weights};
}

// compute(frame points, weights, n, out + f * width) for every frame, frames shared out among the
// threads; raises for a frame whose value is NaN.
template <class Compute>
void OverStructures(const Structures& s, double* out, std::size_t width, const Compute& compute)
{
    const unsigned threads = ThreadsFor(py::none(), static_cast<double>(s.frames) * static_cast<double>(s.atoms));
    const Point3d* points = reinterpret_cast<const Point3d*>(s.array.data());
    const double* weights = WeightsOrNull(s.weights);
    const std::size_t perBlock = PerBlock(s.frames, threads, 1);
    Progress none(py::none(), "");
    RunBlocks(CeilDivide(s.frames, perBlock), threads,
              [&](std::size_t b) {
                  const std::size_t end = std::min(s.frames, b * perBlock + perBlock);
                  for (std::size_t f = b * perBlock; f < end; ++f)
                      compute(points + f * s.atoms, weights, s.atoms, out + f * width);
              },
              none);
    for (std::size_t f = 0; f < s.frames; ++f) {
        if (std::isnan(out[f * width])) {
            const double* values = reinterpret_cast<const double*>(points + f * s.atoms);
            const std::string name = s.single ? std::string("points") : IndexedName("points", f);
            if (!AllFinite(values, 3 * s.atoms))
                ThrowNotFinite(name);
            ThrowOverflow(name);
        }
    }
}

py::object RadiusOfGyrationCall(py::object pointsObject, py::object weightsObject)
{
    const Structures s = ToStructures(pointsObject, weightsObject);
    DoubleArray out = NewArray({static_cast<py::ssize_t>(s.frames)});
    OverStructures(s, out.mutable_data(), 1, [](const Point3d* p, const double* w, std::size_t n, double* r) {
        *r = Geometry::RadiusOfGyration(p, w, n);
    });
    if (s.single)
        return py::float_(out.data()[0]);
    return std::move(out);
}

py::object GyrationTensorCall(py::object pointsObject, py::object weightsObject)
{
    const Structures s = ToStructures(pointsObject, weightsObject);
    DoubleArray out = NewArray({static_cast<py::ssize_t>(s.frames), 3, 3});
    OverStructures(s, out.mutable_data(), 9, [](const Point3d* p, const double* w, std::size_t n, double* t) {
        Geometry::GyrationTensor(p, w, n).Get(t);
    });
    if (s.single)
        return out.attr("reshape")(3, 3);
    return std::move(out);
}

} // namespace

void BindAnalysis(py::module_& module)
{
    py::class_<Average>(module, "AverageStructure", R"doc(
The iterated average structure of a trajectory, as average_structure() returns it.

Attributes
----------
positions : numpy.ndarray
    The average A(k), (n, 3) float64.
iterations : int
    k, the rounds taken.
converged : bool
    Whether RMSD(A(k), T(k-1)) <= tolerance was reached within max_iterations rounds.
change : float
    RMSD(A(k), T(k-1)) of the last round (weighted, no fit).
fits : Superpositions
    The fits of every frame onto positions (one more fitting pass).
)doc")
        .def_readonly("positions", &Average::positions, "The average structure A(k), (n, 3) float64.")
        .def_readonly("iterations", &Average::iterations, "k, the rounds taken.")
        .def_readonly("converged", &Average::converged, "Whether the change fell to the tolerance.")
        .def_readonly("change", &Average::change, "RMSD(A(k), T(k-1)) of the last round, no fit.")
        .def_readonly("fits", &Average::fits, "The Superpositions of every frame onto positions.")
        .def("__repr__", [](const Average& a) {
            return "AverageStructure(" + std::to_string(a.positions.shape(0)) +
                   " atoms, iterations=" + std::to_string(a.iterations) +
                   ", converged=" + (a.converged ? "True" : "False") + ", change=" + FloatText(a.change) + ")";
        });

    py::options options;
    options.disable_function_signatures();
    module.def("average_structure", &AverageStructureCall, py::arg("frames"), py::arg("weights") = py::none(),
               py::arg("reference") = py::none(), py::arg("tolerance") = 1e-6, py::arg("max_iterations") = 100,
               py::arg("threads") = py::none(), py::arg("progress") = py::none(),
               R"doc(average_structure(frames, weights=None, reference=None, tolerance=1e-6, max_iterations=100, threads=None, progress=None) -> AverageStructure

The iterated average structure of a trajectory.

Parameters
----------
frames : array_like, shape (frames, n, 3)
    The trajectory, any real dtype.
weights : array_like, shape (n,), optional
    Non-negative weights of the fits and of the RMSD between rounds (never of the averages over
    frames); None for equal weights.
reference : array_like, shape (n, 3), optional
    The first target T0; None starts from frames[0].
tolerance : float
    The round k with RMSD(A(k), T(k-1)) <= tolerance is the last.
max_iterations : int
    The most rounds taken (at least 1).
threads : int, optional
    None for the cores this process may run on (fewer for a small call), 1 for the calling
    thread. The results are the same bits for every count.
progress : None, bool or callable
    A callable receives the fraction of the 2 * max_iterations steps done (two per round) and 1
    at the end; True shows a tqdm bar when stderr is a terminal.

Returns
-------
AverageStructure
    positions (n, 3), iterations, converged, change and fits (the Superpositions of every frame
    onto positions).

Raises
------
ValueError
    For shapes other than (frames, n, 3) and (n, 3), empty arrays, NaN or infinite coordinates
    (the frame named by its index), bad weights, a negative or non-finite tolerance,
    max_iterations below 1.
TypeError
    For arrays that are not real numbers and a max_iterations that is not an int.

Notes
-----
Round k fits every frame onto T(k-1) (superpose()) and takes A(k), the plain mean over frames
of the fitted coordinates of each atom. It stops at the first k with RMSD(A(k), T(k-1)) <=
tolerance, else T(k) = A(k), for at most max_iterations rounds; then converged is False (no
exception). The frames are split over threads for the fits and the atoms for the means, each
atom's sum running over the frames in frame order, so the result never depends on the thread
count. One frame gives that frame as its average (to rounding).

Examples
--------
>>> import numpy as np, geometry
>>> structure = np.array([[0.0, 0, 0], [1.5, 0, 0], [1.5, 1.5, 0], [0, 1.5, 1.5]])
>>> turn = np.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]])
>>> frames = np.stack([structure, structure @ turn.T + 5.0])
>>> avg = geometry.average_structure(frames)
>>> avg.converged, avg.iterations
(True, 1)
>>> bool(np.allclose(avg.positions, structure))
True
)doc");

    module.def("rmsf", &RMSFCall, py::arg("frames"), py::arg("reference") = py::none(), py::arg("weights") = py::none(),
               py::arg("threads") = py::none(), py::arg("progress") = py::none(),
               R"doc(rmsf(frames, reference=None, weights=None, threads=None, progress=None) -> numpy.ndarray

The root-mean-square fluctuation of every atom over the frames.

Parameters
----------
frames : array_like, shape (frames, n, 3)
    The trajectory, any real dtype.
reference : array_like, shape (n, 3), optional
    Each frame is first fitted onto it; None takes the frames as they stand.
weights : array_like, shape (n,), optional
    Weights of the fits only (checked, and unused, without a reference).
threads, progress
    As in average_structure(); progress receives the fraction of the passes done.

Returns
-------
numpy.ndarray
    (n,) float64: sqrt(mean over frames of |x_i(f) - mean over frames of x_i|^2).

Raises
------
ValueError
    For bad shapes, empty arrays, NaN or infinite coordinates, bad weights.
TypeError
    For arrays that are not real numbers.

Notes
-----
Two passes over the (fitted) frames, the mean and then the deviations from it, so the result
is accurate to rounding of the fluctuation itself also far from the origin. One frame gives
zeros. The same bits for every thread count.

Examples
--------
>>> import numpy as np, geometry
>>> frames = np.array([[[0.0, 0, 0], [5, 0, 0]], [[0.0, 0, 0], [5, 0.2, 0]]])
>>> geometry.rmsf(frames)
array([0. , 0.1])
)doc");

    module.def("radius_of_gyration", &RadiusOfGyrationCall, py::arg("points"), py::arg("weights") = py::none(),
               R"doc(radius_of_gyration(points, weights=None) -> float or numpy.ndarray

The radius of gyration of a structure, or of every frame of a trajectory.

Parameters
----------
points : array_like, shape (n, 3) or (frames, n, 3)
    Coordinates, any real dtype.
weights : array_like, shape (n,), optional
    Non-negative weights (masses, usually); None for equal weights.

Returns
-------
float or numpy.ndarray
    sqrt(sum w_i |x_i - c|^2 / sum w_i), c the weighted centroid: a float for (n, 3), (frames,)
    float64 for (frames, n, 3).

Raises
------
ValueError
    For bad shapes, empty arrays, NaN or infinite coordinates, bad weights.
TypeError
    For arrays that are not real numbers.

Notes
-----
Each frame's value depends on that frame only: the same bits however the frames are split.

Examples
--------
>>> import geometry
>>> round(geometry.radius_of_gyration([[0.0, 0, 0], [1, 0, 0]], weights=[1, 100]), 4)
0.099
)doc");

    module.def("gyration_tensor", &GyrationTensorCall, py::arg("points"), py::arg("weights") = py::none(),
               R"doc(gyration_tensor(points, weights=None) -> numpy.ndarray

The gyration tensor of a structure, or of every frame of a trajectory.

Parameters
----------
points : array_like, shape (n, 3) or (frames, n, 3)
    Coordinates, any real dtype.
weights : array_like, shape (n,), optional
    Non-negative weights; None for equal weights.

Returns
-------
numpy.ndarray
    sum w_i (x_i - c)(x_i - c)^T / sum w_i, c the weighted centroid: (3, 3) for (n, 3),
    (frames, 3, 3) for (frames, n, 3). Symmetric; its trace is the squared radius of gyration.

Raises
------
ValueError
    For bad shapes, empty arrays, NaN or infinite coordinates, bad weights.
TypeError
    For arrays that are not real numbers.

Examples
--------
>>> import geometry
>>> geometry.gyration_tensor([[-1.0, 0, 0], [1, 0, 0]])
array([[1., 0., 0.],
       [0., 0., 0.],
       [0., 0., 0.]])
)doc");
}

} // namespace GeometryPython
