// bind_Analysis.cpp: the alignment workflow: iterated average structure, RMSF, radius of gyration
// and gyration tensor.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/Superposition.h>
#include <Common/Geometry/TrajectoryAnalysis.h>

#include "Bindings.h"
#include "Parallel.h"

namespace GeometryPython {

using Geometry::Matrix4x4;
using Geometry::Point3d;

namespace {

// Blocks per thread, so that threads even out.
const std::size_t blocksPerThread = 8;
// The library fits frames in groups of this many, sharing each read of the target, and prepares
// the target once per call: blocks of fits are whole groups.
const std::size_t libraryGroup = 16;
// Atoms per block of averages, at least: every block runs over all frames, a cost per frame
// that a few dozen atoms hide.
const std::size_t minimumAtoms = 32;
// Frames per group of the average's rounds and of the RMSF: 32 float32 frames of 1000 atoms
// (384 kB) stay in a core's cache between their fit and their reduction.
const std::size_t framesPerGroup = 32;
// Groups take the place of the two passes over atoms only where there are enough of them to keep
// the threads busy, and where their results take at most groupBudget bytes; elsewhere (few
// frames of many atoms, or huge trajectories) the passes over atoms share the work better.
// Both conditions depend on the trajectory's shape alone, never on the threads.
const std::size_t minimumGroups = 32;
const double groupBudget = 64.0 * 1024 * 1024;

// Whether the frames go in groups, given the bytes per atom of one group's result.
bool InGroups(std::size_t frameCount, std::size_t atomCount, std::size_t bytesPerAtom)
{
    const std::size_t groups = CeilDivide(frameCount, framesPerGroup);
    return groups >= minimumGroups &&
           static_cast<double>(groups) * static_cast<double>(atomCount) * static_cast<double>(bytesPerAtom) <=
               groupBudget;
}

// The iterated average as average_structure() returns it.
struct Average {
    DoubleArray positions;
    std::size_t iterations;
    bool converged;
    double change;
    py::object fits;
};

// Items per block when count items are shared out among threads, at least minimum each.
std::size_t PerBlock(std::size_t count, unsigned threads, std::size_t minimum)
{
    return std::max(minimum, CeilDivide(count, blocksPerThread * threads));
}

[[noreturn]] void ThrowOverflow(const std::string& names)
{
    throw py::value_error(names + ": coordinates too large: their sums of squares overflow a double");
}

// The frames of a trajectory as the library reads them: a float32 array in place (C-contiguous
// within each frame, frames at any stride), anything else as packed float64 frames.
struct Frames {
    py::array array;                 // holds the frames' memory
    const Point3d* points = nullptr; // float64: frame f at points + f * atoms
    const float* floats = nullptr;   // float32: frame f at floats + f * stride
    std::size_t stride = 0;          // floats per frame
    std::size_t frames = 0;
    std::size_t atoms = 0;

    Point3d At(std::size_t f, std::size_t i) const
    {
        if (points != nullptr)
            return points[f * atoms + i];
        const float* p = floats + f * stride + 3 * i;
        return Point3d(p[0], p[1], p[2]);
    }
    bool FrameFinite(std::size_t f) const
    {
        if (points != nullptr)
            return AllFinite(reinterpret_cast<const double*>(points + f * atoms), 3 * atoms);
        return AllFinite(floats + f * stride, 3 * atoms);
    }
};

Frames ToFrames(py::handle object)
{
    if (py::isinstance<py::array_t<float>>(object)) {
        const py::array array = py::reinterpret_borrow<py::array>(object);
        const py::ssize_t itemSize = static_cast<py::ssize_t>(sizeof(float));
        if (array.ndim() == 3 && array.shape(0) > 0 && array.shape(1) > 0 && array.shape(2) == 3 &&
            array.strides(2) == itemSize && array.strides(1) == 3 * itemSize &&
            array.strides(0) >= 3 * itemSize * array.shape(1) && array.strides(0) % itemSize == 0 &&
            reinterpret_cast<std::uintptr_t>(array.data()) % alignof(float) == 0) {
            Frames frames;
            frames.array = array;
            frames.floats = static_cast<const float*>(array.data());
            frames.stride = static_cast<std::size_t>(array.strides(0) / itemSize);
            frames.frames = static_cast<std::size_t>(array.shape(0));
            frames.atoms = static_cast<std::size_t>(array.shape(1));
            return frames;
        }
    }
    const FrameSet set = ToFrameSet(object, "frames");
    Frames frames;
    frames.array = set.array;
    frames.points = set.points;
    frames.stride = 3 * set.atoms;
    frames.frames = set.frames;
    frames.atoms = set.atoms;
    return frames;
}

// The library's calls on frames [begin, end) of either kind.
void SuperposeBlock(const Frames& t, std::size_t begin, std::size_t end, const Point3d* target,
                    const double* weights, double* rmsd, Matrix4x4* transforms)
{
    if (t.points != nullptr)
        Geometry::SuperposeFrames(t.points + begin * t.atoms, end - begin, t.atoms, target, weights, rmsd + begin,
                                  transforms + begin);
    else
        Geometry::SuperposeFrames(t.floats + begin * t.stride, end - begin, t.atoms, t.stride, target, weights,
                                  rmsd + begin, transforms + begin);
}

void MeanBlock(const Frames& t, const Matrix4x4* transforms, std::size_t begin, std::size_t end, Point3d* mean)
{
    if (t.points != nullptr)
        Geometry::MeanPositions(t.points, t.frames, t.atoms, transforms, begin, end, mean);
    else
        Geometry::MeanPositions(t.floats, t.frames, t.atoms, t.stride, transforms, begin, end, mean);
}

// The mean of the moved frames [first, last), every atom.
void MeanOfFrames(const Frames& t, std::size_t first, std::size_t last, const Matrix4x4* transforms, Point3d* mean)
{
    const Matrix4x4* moves = transforms != nullptr ? transforms + first : nullptr;
    if (t.points != nullptr)
        Geometry::MeanPositions(t.points + first * t.atoms, last - first, t.atoms, moves, 0, t.atoms, mean);
    else
        Geometry::MeanPositions(t.floats + first * t.stride, last - first, t.atoms, t.stride, moves, 0, t.atoms, mean);
}

void FluctuationBlock(const Frames& t, const Matrix4x4* transforms, const Point3d* mean, std::size_t begin,
                      std::size_t end, double* rmsf)
{
    if (t.points != nullptr)
        Geometry::Fluctuations(t.points, t.frames, t.atoms, transforms, mean, begin, end, rmsf);
    else
        Geometry::Fluctuations(t.floats, t.frames, t.atoms, t.stride, transforms, mean, begin, end, rmsf);
}

// The RMSF of every atom over the moved frames [first, last).
void FluctuationsOfFrames(const Frames& t, std::size_t first, std::size_t last, const Matrix4x4* transforms,
                          const Point3d* mean, double* rmsf)
{
    const Matrix4x4* moves = transforms != nullptr ? transforms + first : nullptr;
    if (t.points != nullptr)
        Geometry::Fluctuations(t.points + first * t.atoms, last - first, t.atoms, moves, mean, 0, t.atoms, rmsf);
    else
        Geometry::Fluctuations(t.floats + first * t.stride, last - first, t.atoms, t.stride, moves, mean, 0, t.atoms,
                               rmsf);
}

// Raises the error for a frame whose value came out NaN or infinite: its own NaN or infinite
// coordinates, or else sums that overflow.
[[noreturn]] void ThrowBadFrames(const Frames& t, const char* name, const char* partner)
{
    for (std::size_t f = 0; f < t.frames; ++f)
        if (!t.FrameFinite(f))
            ThrowNotFinite(IndexedName(name, f));
    ThrowOverflow(std::string(name) + (partner != nullptr ? std::string(" and ") + partner : std::string()));
}

// A reference of the frames' shape, or nothing for None.
std::vector<Point3d> ToReference(py::handle object, const Frames& frames)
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
void FitAll(const Frames& frames, const Point3d* target, const double* weights, unsigned threads, double* rmsd,
            Matrix4x4* transforms, const char* targetName)
{
    Progress none(py::none(), "");
    const std::size_t perBlock = libraryGroup * CeilDivide(PerBlock(frames.frames, threads, 1), libraryGroup);
    RunBlocks(CeilDivide(frames.frames, perBlock), threads,
              [&](std::size_t b) {
                  const std::size_t begin = b * perBlock;
                  SuperposeBlock(frames, begin, std::min(frames.frames, begin + perBlock), target, weights, rmsd,
                                 transforms);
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
    const std::size_t perBlock = std::max(minimumAtoms, CeilDivide(atoms, threads));
    RunBlocks(CeilDivide(atoms, perBlock), threads,
              [&](std::size_t b) { work(b * perBlock, std::min(atoms, b * perBlock + perBlock)); }, none);
}

// One round of the average: every frame fitted onto target, average the mean of the fitted
// frames. In groups (InGroups), a block fits a group of framesPerGroup frames and averages it
// while its frames are in cache, and the group means are merged in group order (MergeGroups). Otherwise all frames are fitted first, then each atom averaged over the frames
// in frame order (OverAtoms). Either order is fixed by the trajectory's shape alone, so the result
// does not depend on the threads.
void FitAndAverage(const Frames& frames, const Point3d* target, const double* weights, unsigned threads,
                   double* rmsd, Matrix4x4* transforms, Point3d* average, std::vector<Point3d>& groupMeans,
                   const char* targetName)
{
    const std::size_t F = frames.frames;
    const std::size_t n = frames.atoms;
    const std::size_t groups = CeilDivide(F, framesPerGroup);
    if (!InGroups(F, n, sizeof(Point3d))) {
        FitAll(frames, target, weights, threads, rmsd, transforms, targetName);
        OverAtoms(n, threads, [&](std::size_t begin, std::size_t end) {
            MeanBlock(frames, transforms, begin, end, average);
        });
        return;
    }
    groupMeans.resize(groups * n);
    Progress none(py::none(), "");
    RunBlocks(groups, threads,
              [&](std::size_t g) {
                  const std::size_t first = g * framesPerGroup;
                  const std::size_t last = std::min(F, first + framesPerGroup);
                  SuperposeBlock(frames, first, last, target, weights, rmsd, transforms);
                  MeanOfFrames(frames, first, last, transforms, groupMeans.data() + g * n);
              },
              none);
    for (std::size_t f = 0; f < F; ++f)
        if (std::isnan(rmsd[f]))
            ThrowBadFrames(frames, "frames", targetName);
    OverAtoms(n, threads, [&](std::size_t begin, std::size_t end) {
        Geometry::MergeGroups(groupMeans.data(), nullptr, F, framesPerGroup, n, begin, end, average, nullptr);
    });
}

double RMSDReleased(const Point3d* a, const Point3d* b, const double* weights, std::size_t n)
{
    py::gil_scoped_release release;
    return Geometry::RMSD(a, b, weights, n);
}

// max_iterations: any integer (numpy's too, anything with __index__) but bool, at least 1; a count
// beyond what size_t holds is as good as unlimited.
std::size_t ToIterations(py::handle object)
{
    PyObject* index = py::isinstance<py::bool_>(object) ? nullptr : PyNumber_Index(object.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        throw py::type_error("max_iterations must be an int; got " +
                             py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
    }
    const py::int_ value = py::reinterpret_steal<py::int_>(index);
    if (value < py::int_(1))
        throw py::value_error("max_iterations must be at least 1; got " + py::repr(value).cast<std::string>());
    int overflow = 0;
    const long long count = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    return overflow != 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(count);
}

// A Superpositions of the fits, made through its pickle state (the library's matrices and the
// RMSDs), the one way in that its binding offers.
py::object ToSuperpositions(const std::vector<Matrix4x4>& transforms, const std::vector<double>& rmsd)
{
    const auto count = static_cast<py::ssize_t>(transforms.size());
    DoubleArray matrices = NewArray({count, 4, 4});
    for (std::size_t f = 0; f < transforms.size(); ++f)
        transforms[f].Get(matrices.mutable_data() + 16 * f);
    DoubleArray values = NewArray({count});
    std::memcpy(values.mutable_data(), rmsd.data(), rmsd.size() * sizeof(double));
    const py::object type = py::module_::import("geometry._geometry").attr("Superpositions");
    py::object fits = type.attr("__new__")(type);
    fits.attr("__setstate__")(py::make_tuple(matrices, values));
    return fits;
}

Average AverageStructureCall(py::object framesObject, py::object weightsObject, py::object referenceObject,
                             py::object toleranceObject, py::object iterationsObject, py::object threadsObject,
                             py::object progressObject)
{
    const Frames frames = ToFrames(framesObject);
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
    if (fromFrame) {
        target.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            target[i] = frames.At(0, i);
    }

    DoubleArray positions = NewArray({static_cast<py::ssize_t>(n), 3});
    Point3d* average = reinterpret_cast<Point3d*>(positions.mutable_data());
    std::vector<Matrix4x4> transforms(F);
    std::vector<double> rmsd(F);
    std::vector<Point3d> groupMeans;
    Average result{positions, 0, false, 0.0, py::none()};
    // The bar spans max_iterations rounds; a round that converges finishes it.
    for (std::size_t k = 1; k <= maxIterations; ++k) {
        // Rounds of a small trajectory are too short for the pool's own look for Ctrl-C.
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        FitAndAverage(frames, target.data(), weights, threads, rmsd.data(), transforms.data(), average, groupMeans,
                      k == 1 && fromFrame ? "frames[0]" : "the average");
        result.iterations = k;
        result.change = RMSDReleased(average, target.data(), weights, n);
        if (!std::isfinite(result.change))
            ThrowOverflow("the average");
        if (result.change <= tolerance) {
            result.converged = true;
            break;
        }
        if (progress.active())
            progress.Report(k, maxIterations);
        std::memcpy(static_cast<void*>(target.data()), average, n * sizeof(Point3d));
    }
    FitAll(frames, average, weights, threads, rmsd.data(), transforms.data(), "the average");
    result.fits = ToSuperpositions(transforms, rmsd);
    if (progress.active())
        progress.Report(1, 1);
    return result;
}

DoubleArray RMSFCall(py::object framesObject, py::object referenceObject, py::object weightsObject,
                     py::object threadsObject, py::object progressObject)
{
    const Frames frames = ToFrames(framesObject);
    const std::vector<Point3d> reference = ToReference(referenceObject, frames);
    const DoubleArray w = ToWeights(weightsObject, frames.atoms, frames.array, "frames");
    const std::size_t F = frames.frames;
    const std::size_t n = frames.atoms;
    const unsigned threads = ThreadsFor(threadsObject, static_cast<double>(F) * static_cast<double>(n));
    Progress progress(progressObject, "RMSF");
    const bool fit = !reference.empty();

    std::vector<Matrix4x4> transforms(fit ? F : 0);
    std::vector<double> rmsd(fit ? F : 0);
    DoubleArray result = NewArray({static_cast<py::ssize_t>(n)});
    double* rmsf = result.mutable_data();
    const std::size_t groups = CeilDivide(F, framesPerGroup);
    if (InGroups(F, n, sizeof(Point3d) + sizeof(double))) {
        // One pass: each group of frames fitted, then its mean and RMSF taken while in cache; the
        // groups merged in group order (MergeGroups), as accurate as two passes over all frames.
        std::vector<Point3d> means(groups * n);
        std::vector<double> spreads(groups * n);
        RunBlocks(groups, threads,
                  [&](std::size_t g) {
                      const std::size_t first = g * framesPerGroup;
                      const std::size_t last = std::min(F, first + framesPerGroup);
                      if (fit)
                          SuperposeBlock(frames, first, last, reference.data(), WeightsOrNull(w), rmsd.data(),
                                         transforms.data());
                      const Matrix4x4* moves = fit ? transforms.data() : nullptr;
                      MeanOfFrames(frames, first, last, moves, means.data() + g * n);
                      FluctuationsOfFrames(frames, first, last, moves, means.data() + g * n, spreads.data() + g * n);
                  },
                  progress);
        for (std::size_t f = 0; f < rmsd.size(); ++f)
            if (std::isnan(rmsd[f]))
                ThrowBadFrames(frames, "frames", "reference");
        OverAtoms(n, threads, [&](std::size_t begin, std::size_t end) {
            Geometry::MergeGroups(means.data(), spreads.data(), F, framesPerGroup, n, begin, end, nullptr, rmsf);
        });
    } else {
        if (fit) {
            FitAll(frames, reference.data(), WeightsOrNull(w), threads, rmsd.data(), transforms.data(), "reference");
            if (progress.active())
                progress.Report(1, 3);
        }
        const Matrix4x4* moves = fit ? transforms.data() : nullptr;
        std::vector<Point3d> mean(n);
        OverAtoms(n, threads, [&](std::size_t begin, std::size_t end) {
            MeanBlock(frames, moves, begin, end, mean.data());
        });
        if (progress.active())
            progress.Report(2, 3);
        OverAtoms(n, threads, [&](std::size_t begin, std::size_t end) {
            FluctuationBlock(frames, moves, mean.data(), begin, end, rmsf);
        });
    }
    if (!AllFinite(rmsf, n))
        ThrowBadFrames(frames, "frames", nullptr);
    if (progress.active())
        progress.Report(1, 1);
    return result;
}

// points (n, 3) or (frames, n, 3) with their weights, for the radius of gyration and the tensor:
// C-contiguous float32 read in place, anything else as float64.
struct Structures {
    Frames frames;
    bool single;
    DoubleArray weights;
};

Structures ToStructures(py::handle pointsObject, py::handle weightsObject)
{
    py::array array;
    if (py::isinstance<py::array_t<float>>(pointsObject) &&
        (py::reinterpret_borrow<py::array>(pointsObject).flags() & py::array::c_style) != 0)
        array = py::reinterpret_borrow<py::array>(pointsObject);
    else
        array = AsDoubles(pointsObject, "points");
    if (array.ndim() < 2 || array.ndim() > 3 || array.shape(array.ndim() - 1) != 3)
        throw py::value_error("points must have shape (n, 3) or (frames, n, 3); got " + ShapeText(array));
    if (array.size() == 0)
        throw py::value_error("points is empty: shape " + ShapeText(array));
    const bool single = array.ndim() == 2;
    Frames frames;
    frames.array = array;
    frames.frames = single ? 1 : static_cast<std::size_t>(array.shape(0));
    frames.atoms = static_cast<std::size_t>(array.shape(array.ndim() - 2));
    frames.stride = 3 * frames.atoms;
    if (array.itemsize() == static_cast<py::ssize_t>(sizeof(float)))
        frames.floats = static_cast<const float*>(array.data());
    else
        frames.points = static_cast<const Point3d*>(array.data());
    DoubleArray weights = ToWeights(weightsObject, frames.atoms, array, "points");
    return Structures{frames, single, weights};
}

// compute(frame f's points, weights, n, out + f * width) for every frame, frames shared out
// among the threads; raises for a frame whose value is NaN.
template <class Compute>
void OverStructures(const Structures& s, double* out, std::size_t width, const Compute& compute)
{
    const Frames& t = s.frames;
    const unsigned threads = ThreadsFor(py::none(), static_cast<double>(t.frames) * static_cast<double>(t.atoms));
    const double* weights = WeightsOrNull(s.weights);
    const std::size_t perBlock = PerBlock(t.frames, threads, 1);
    Progress none(py::none(), "");
    RunBlocks(CeilDivide(t.frames, perBlock), threads,
              [&](std::size_t b) {
                  const std::size_t end = std::min(t.frames, b * perBlock + perBlock);
                  for (std::size_t f = b * perBlock; f < end; ++f) {
                      if (t.points != nullptr)
                          compute(t.points + f * t.atoms, weights, t.atoms, out + f * width);
                      else
                          compute(t.floats + f * t.stride, weights, t.atoms, out + f * width);
                  }
              },
              none);
    for (std::size_t f = 0; f < t.frames; ++f) {
        if (std::isnan(out[f * width])) {
            const std::string name = s.single ? std::string("points") : IndexedName("points", f);
            if (!t.FrameFinite(f))
                ThrowNotFinite(name);
            ThrowOverflow(name);
        }
    }
}

py::object RadiusOfGyrationCall(py::object pointsObject, py::object weightsObject)
{
    const Structures s = ToStructures(pointsObject, weightsObject);
    DoubleArray out = NewArray({static_cast<py::ssize_t>(s.frames.frames)});
    OverStructures(s, out.mutable_data(), 1, [](const auto* p, const double* w, std::size_t n, double* r) {
        *r = Geometry::RadiusOfGyration(p, w, n);
    });
    if (s.single)
        return py::float_(out.data()[0]);
    return std::move(out);
}

py::object GyrationTensorCall(py::object pointsObject, py::object weightsObject)
{
    const Structures s = ToStructures(pointsObject, weightsObject);
    DoubleArray out = NewArray({static_cast<py::ssize_t>(s.frames.frames), 3, 3});
    OverStructures(s, out.mutable_data(), 9, [](const auto* p, const double* w, std::size_t n, double* t) {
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
    A callable receives the fraction of the max_iterations rounds done after each round, and 1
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
exception). From 993 frames on (32 groups), the frames go in fixed groups of 32, each fitted and
averaged on one thread while in cache, and the group means are added in group order; shorter
trajectories, and those whose group means would take over 64 MiB, are fitted whole and each
atom's mean is taken over the frames in frame order, the atoms split over the threads. The order
of every sum is fixed by the trajectory's shape, so the result never depends on the thread count. One frame gives that frame as its
average (to rounding).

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
The frames go in fixed groups of 32: each group is fitted, and its mean and the deviations from
that mean are taken in two passes while it is in cache; the groups are merged in group order by
the pairwise update of Chan, Golub and LeVeque (from 993 frames on; shorter trajectories, and
those whose group results would take over 64 MiB, take two passes over all frames instead, the
atoms split over the threads). So the
result is accurate to rounding of the fluctuation itself also far from the origin, where the
one-pass <x^2> - <x>^2 loses every digit, and the same bits for every thread count. One frame
gives zeros.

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
