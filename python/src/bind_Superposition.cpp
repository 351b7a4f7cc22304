// bind_Superposition.cpp: superposition, RMSD, whole trajectories and pairwise RMSD matrices.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Common/Geometry/Matrix4x4.h>
#include <Common/Geometry/Superposition.h>

#include "Bindings.h"
#include "Parallel.h"

namespace GeometryPython {

using Geometry::Matrix4x4;
using Geometry::Point3d;

namespace {

// Below this many points a call is too short to be worth releasing the GIL.
const std::size_t releaseThreshold = 2048;
// Blocks per thread: enough for the threads to even out, few enough to keep the cost per block
// (a lock, a progress report) out of sight.
const std::size_t blocksPerThread = 8;
// At least this many blocks, so that a progress bar moves in small steps.
const std::size_t minimumBlocks = 32;
// Rows per block of a pairwise matrix, at least: the library prepares each column frame once per
// call and tile of rows, a cost shared by the rows of the block.
const std::size_t minimumRows = 8;
// The library fits frames in groups of this many (sharing each read of the reference), so blocks
// of frames are cut at multiples of it.
const std::size_t framesPerGroup = 8;

// One fit: the library's motion (row vectors, p·M) and the RMSD after it.
struct Fit {
    // Kept in the library's layout: the translation is in row 3 and the rotation block is the
    // transpose of the one Python sees. The Write functions below convert on the way out.
    Matrix4x4 transform;
    double rmsd;
};

// The fits of every frame of a trajectory.
struct Fits {
    // Entry f belongs to frame f, in the same row-vector layout as Fit::transform.
    std::vector<Matrix4x4> transforms;
    // As long as transforms, with entry f for the same frame. FitFromTransforms checks an index
    // against transforms alone and relies on this.
    DoubleArray rmsd;
};

// The rotation R acting on column vectors: the transpose of the library's row-vector block.
void WriteRotation(const Matrix4x4& m, double* r)
{
    // r receives 9 doubles in row order. The swapped indices do the transposing: r[1], row 0 and
    // column 1 of R, is m.Get(1, 0).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = m.Get(j, i);
}

void WriteTranslation(const Matrix4x4& m, double* t)
{
    // With row vectors the translation is the last row of the matrix, so it is read as (3, 0), (3,
    // 1), (3, 2).
    for (int i = 0; i < 3; ++i)
        t[i] = m.Get(3, i);
}

// [[R, t], [0, 0, 0, 1]] acting on column vectors: the transpose of the library's matrix.
void WriteColumnMatrix(const Matrix4x4& m, double* out)
{
    // out receives 16 doubles in row order. The transposition moves the translation from the last
    // row to the last column: out[3] is m.Get(3, 0), the shift in x.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = m.Get(j, i);
}

// For error messages: IndexedName("frames", 3) gives frames[3], which the user can paste back into
// Python.
std::string IndexedName(const char* name, std::size_t i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

// The library's verdict on finite input it cannot fit: coordinates so large (beyond about 1e150)
// that their squares overflow.
[[noreturn]] void ThrowOverflow(const std::string& names)
{
    throw py::value_error(names + ": the sums of squares of their coordinates overflow");
}

// The first frame of [begin, end) with a NaN or infinite coordinate, or end.
std::size_t FirstBadFrame(const FrameSet& set, std::size_t begin, std::size_t end)
{
    const std::size_t perFrame = 3 * set.atoms;
    // Reads the points as a flat run of doubles, which relies on a Point3d being three doubles
    // without padding. Frame f then starts at value f * perFrame.
    const double* values = reinterpret_cast<const double*>(set.points);
    // One scan settles the usual case of finite input. Only when it fails does the loop below look
    // at the frames one at a time to find which to name.
    if (AllFinite(values + begin * perFrame, (end - begin) * perFrame))
        return end;
    for (std::size_t f = begin; f < end; ++f)
        if (!AllFinite(values + f * perFrame, perFrame))
            return f;
    return end;
}

// Rounds up, so that a last, shorter block is counted: 10 frames in blocks of 8 give (10 + 7) / 8
// = 2. b must not be 0; a of 0 gives 0.
std::size_t CeilDivide(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// Finite frames whose pair the library could not fit leave NaN in the matrix.
void CheckPairs(const double* out, std::size_t rows, std::size_t columns, const char* columnName)
{
    // Callers have already turned away NaN and infinite coordinates, so a NaN here means overflow.
    // The flat index gives the pair back: with 5 columns, k = 12 is row 2, column 2. Without
    // columns the loop does not run, so nothing is divided by 0.
    for (std::size_t k = 0; k < rows * columns; ++k)
        if (std::isnan(out[k]))
            ThrowOverflow(IndexedName("frames", k / columns) + " and " + IndexedName(columnName, k % columns));
}

// Applies m to every point of points (n, 3) or (frames, n, 3), into a new array.
DoubleArray ApplyOne(const Matrix4x4& m, py::handle points)
{
    DoubleArray in = AsDoubles(points, "points");
    // The number of dimensions is tested first, since the last test reads the shape of the last
    // dimension and needs one to exist.
    if (in.ndim() < 2 || in.ndim() > 3 || in.shape(in.ndim() - 1) != 3)
        throw py::value_error("points must have shape (n, 3) or (frames, n, 3); got " + ShapeText(in));
    // Frames are flattened, as one motion applies to them all: an array (10, 50, 3) has 1500
    // values and is treated as 500 points.
    const std::size_t count = static_cast<std::size_t>(in.size() / 3);
    if (!AllFinite(in.data(), 3 * count))
        ThrowNotFinite("points");
    // The result takes the shape of the input. TransformPoints works in place, so the points are
    // copied into the new array first and the caller's array stays as it was.
    DoubleArray out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    Point3d* p = reinterpret_cast<Point3d*>(out.mutable_data());
    std::memcpy(static_cast<void*>(p), in.data(), count * sizeof(Point3d));
    // Both branches do the same arithmetic; only the GIL differs. While it is released just p, m
    // and count are used, and out keeps the memory behind p alive.
    if (count >= releaseThreshold) {
        py::gil_scoped_release release;
        Geometry::TransformPoints(m, p, count);
    } else {
        Geometry::TransformPoints(m, p, count);
    }
    return out;
}

// Blocks of whole frames for superpose_frames and Superpositions.apply.
// A thread is worth starting for about this many points of work (a fraction of a millisecond):
// with threads=None, smaller calls run on fewer threads (with the same results); a count the
// caller gives is used as it is.
const double pointsPerThread = 100000.0;

unsigned ThreadsFor(py::handle threadsObject, double points)
{
    // Resolved even when the result is then reduced, because it is the upper limit for the
    // automatic choice.
    const unsigned threads = ToThreadCount(threadsObject);
    if (!threadsObject.is_none())
        return threads;
    // 250000 points make 2 threads useful and 40000 make 0, which is raised to 1. The comparison
    // is done in double, and the cast runs only for a value below threads, so a huge amount of
    // work cannot overflow unsigned.
    const double useful = std::max(1.0, std::floor(points / pointsPerThread));
    return useful < static_cast<double>(threads) ? static_cast<unsigned>(useful) : threads;
}

// The library prepares the reference once per call, so blocks are as long as sharing the work
// out among the threads allows.
std::size_t FramesPerBlock(std::size_t frames, unsigned threads)
{
    // With 1000 frames and 2 threads the divisor is max(32, 16) = 32, giving 31 frames, cut down
    // to 24, the multiple of 8 below; that makes 42 blocks. With 100 frames the quotient 3 is
    // raised to 8. The result is at least 8, so callers may divide by it.
    const std::size_t perBlock = frames / std::max<std::size_t>(minimumBlocks, blocksPerThread * threads);
    return perBlock < framesPerGroup ? framesPerGroup : perBlock - perBlock % framesPerGroup;
}

py::object FitFromTransforms(const Fits& fits, py::ssize_t i)
{
    // Signed, so that negative Python indices compare correctly; an unsigned n would turn -1 into
    // a huge number.
    const py::ssize_t n = static_cast<py::ssize_t>(fits.transforms.size());
    if (i < -n || i >= n)
        throw py::index_error("frame index out of range");
    // Counts from the end as Python does: with 5 fits, -1 becomes 4. The range test above must
    // come first, as it is written for the index before this shift.
    if (i < 0)
        i += n;
    // The Fit holds its own copy of the matrix and the RMSD, so it stays usable after the
    // Superpositions object is gone.
    return py::cast(Fit{fits.transforms[static_cast<std::size_t>(i)], fits.rmsd.at(i)});
}

Fits FitsFromState(py::handle transformsObject, py::handle rmsdObject)
{
    DoubleArray transforms = AsDoubles(transformsObject, "transforms");
    DoubleArray rmsd = AsDoubles(rmsdObject, "rmsd");
    // Dimensions are tested before the shapes they allow to be read. Equal lengths are required
    // here because the rest of the code takes transforms and rmsd to run in step.
    if (transforms.ndim() != 3 || transforms.shape(1) != 4 || transforms.shape(2) != 4 || rmsd.ndim() != 1 ||
        rmsd.shape(0) != transforms.shape(0))
        throw py::value_error("Superpositions state must hold transforms (frames, 4, 4) and rmsd (frames,)");
    // The RMSDs are copied, so that the restored object does not share an array with the state it
    // was given, which the caller could still change.
    Fits fits{std::vector<Matrix4x4>(static_cast<std::size_t>(transforms.shape(0))), DoubleArray(rmsd.attr("copy")())};
    // Each matrix takes 16 doubles in the library's own layout, as the pickling function wrote
    // them with Get; no transposition belongs here.
    for (std::size_t f = 0; f < fits.transforms.size(); ++f)
        fits.transforms[f] = Matrix4x4(transforms.data() + 16 * f);
    return fits;
}

DoubleArray FitsApply(const Fits& fits, py::handle framesObject, py::handle threadsObject, py::handle progressObject)
{
    const FrameSet frames = ToFrameSet(framesObject, "frames");
    // Fit f moves frame f, so the number of frames must be equal; the number of atoms may differ
    // from that of the fitted frames, for instance to move a whole system by a fit on part of it.
    if (frames.frames != fits.transforms.size()) {
        throw py::value_error("frames has shape " + ShapeText(frames.array) + " but there are " +
                              std::to_string(fits.transforms.size()) + " fits: expected (" +
                              std::to_string(fits.transforms.size()) + ", n, 3)");
    }
    // The work is the total number of points. The product is formed in double, where it cannot
    // wrap around.
    const unsigned threads = ThreadsFor(threadsObject,
                                        static_cast<double>(frames.frames) * static_cast<double>(frames.atoms));
    Progress progress(progressObject, "apply");
    DoubleArray out(std::vector<py::ssize_t>(frames.array.shape(), frames.array.shape() + 3));
    Point3d* p = reinterpret_cast<Point3d*>(out.mutable_data());
    const std::size_t perBlock = FramesPerBlock(frames.frames, threads);
    const std::size_t atoms = frames.atoms;
    // Holds the lowest index of a frame that is not finite. The number of frames, which is no
    // valid index, stands for none found.
    std::atomic<std::size_t> bad(frames.frames);
    RunBlocks(CeilDivide(frames.frames, perBlock), threads,
              [&](std::size_t b) {
                  const std::size_t begin = b * perBlock;
                  const std::size_t end = std::min(frames.frames, begin + perBlock);
                  // A block copies and moves only its own frames of out, so the threads write to
                  // separate ranges and need no lock for them.
                  std::memcpy(static_cast<void*>(p + begin * atoms), frames.points + begin * atoms,
                              (end - begin) * atoms * sizeof(Point3d));
                  for (std::size_t f = begin; f < end; ++f) {
                      // Checked on the copy, while it is in cache.
                      if (!AllFinite(reinterpret_cast<const double*>(p + f * atoms), 3 * atoms)) {
                          std::size_t current = bad.load();
                          // Lowers bad to f only if f is smaller; a failed exchange reloads
                          // current and the test is made again. If bad is 40, frame 12 sets it to
                          // 12 and a later frame 30 leaves it, so the frame reported does not
                          // depend on the order in which threads finish.
                          while (f < current && !bad.compare_exchange_weak(current, f)) {
                          }
                      }
                      // A bad frame is moved like the others, without harm: the exception below
                      // discards the whole array.
                      Geometry::TransformPoints(fits.transforms[f], p + f * atoms, atoms);
                  }
              },
              progress);
    // Raised only after the blocks have run, back on the calling thread, where a Python exception
    // can be thrown and the lowest index is settled.
    if (bad.load() != frames.frames)
        ThrowNotFinite(IndexedName("frames", bad.load()));
    return out;
}

} // namespace

void BindSuperposition(py::module_& module)
{
    py::class_<Fit>(module, "Superposition", R"doc(
The best proper rigid motion of one structure onto another, as superpose() returns it.

rotation (3, 3) acts on column vectors, as scipy's Rotation.apply and MDAnalysis: the fitted
coordinates are moving @ rotation.T + translation. matrix is the same motion as a homogeneous
(4, 4) [[R, t], [0, 0, 0, 1]]; transform is the library's Matrix4x4 (row vectors, its transpose).
)doc")
        .def_property_readonly(
            "rotation",
            [](const Fit& fit) {
                // A new array is built at each access, so writing into it changes neither the fit
                // nor the arrays handed out before. The same goes for translation and matrix.
                DoubleArray r = NewArray({3, 3});
                WriteRotation(fit.transform, r.mutable_data());
                return r;
            },
            "The proper rotation R (3, 3) acting on column vectors.")
        .def_property_readonly(
            "translation",
            [](const Fit& fit) {
                DoubleArray t = NewArray({3});
                WriteTranslation(fit.transform, t.mutable_data());
                return t;
            },
            "The translation t (3,) applied after the rotation.")
        .def_readonly("rmsd", &Fit::rmsd, "The weighted RMSD after the fit.")
        .def_property_readonly(
            "matrix",
            [](const Fit& fit) {
                DoubleArray m = NewArray({4, 4});
                WriteColumnMatrix(fit.transform, m.mutable_data());
                return m;
            },
            "The homogeneous (4, 4) matrix [[R, t], [0, 0, 0, 1]] acting on column vectors.")
        .def_readonly("transform", &Fit::transform, "The library's Matrix4x4 of the motion (row vectors, p·M).")
        .def(
            "apply", [](const Fit& fit, py::object points) { return ApplyOne(fit.transform, points); },
            py::arg("points"), R"doc(
The points (n, 3) or (frames, n, 3) moved by the fit: points @ rotation.T + translation, as a
new array.
)doc")
        .def("__repr__",
             [](const Fit& fit) {
                 return "Superposition(rmsd=" + FloatText(fit.rmsd) + ", translation=(" +
                        FloatText(fit.transform.Get(3, 0)) + ", " + FloatText(fit.transform.Get(3, 1)) + ", " +
                        FloatText(fit.transform.Get(3, 2)) + "))";
             })
        .def(py::pickle(
            [](const Fit& fit) {
                // The state keeps the library's layout through Get, unlike the matrix property,
                // which transposes. The loading function passes the 16 values straight to the
                // Matrix4x4 constructor, so the two must stay in the same layout.
                DoubleArray m = NewArray({4, 4});
                fit.transform.Get(m.mutable_data());
                return py::make_tuple(m, fit.rmsd);
            },
            [](py::tuple t) {
                if (t.size() != 2)
                    throw std::runtime_error("Superposition state must hold the transform and the RMSD");
                DoubleArray m = AsDoubles(t[0], "transform");
                if (m.size() != 16)
                    throw std::runtime_error("Superposition state must hold a 4 x 4 transform");
                return Fit{Matrix4x4(m.data()), t[1].cast<double>()};
            }));

    py::class_<Fits>(module, "Superpositions", R"doc(
The fits of every frame of a trajectory onto one reference, as superpose_frames() returns them.

rmsd (frames,), rotation (frames, 3, 3), translation (frames, 3) and matrix (frames, 4, 4) follow
the conventions of Superposition; fits[i] is the Superposition of frame i.
)doc")
        .def_readonly("rmsd", &Fits::rmsd, "The RMSD of each frame after its fit, (frames,).")
        .def_property_readonly(
            "rotation",
            [](const Fits& fits) {
                // One array for the whole trajectory, filled frame by frame: frame f starts at 9 *
                // f here, at 3 * f for the translations and at 16 * f for the matrices.
                const auto n = static_cast<py::ssize_t>(fits.transforms.size());
                DoubleArray r = NewArray({n, 3, 3});
                for (std::size_t f = 0; f < fits.transforms.size(); ++f)
                    WriteRotation(fits.transforms[f], r.mutable_data() + 9 * f);
                return r;
            },
            "The rotations (frames, 3, 3), acting on column vectors.")
        .def_property_readonly(
            "translation",
            [](const Fits& fits) {
                const auto n = static_cast<py::ssize_t>(fits.transforms.size());
                DoubleArray t = NewArray({n, 3});
                for (std::size_t f = 0; f < fits.transforms.size(); ++f)
                    WriteTranslation(fits.transforms[f], t.mutable_data() + 3 * f);
                return t;
            },
            "The translations (frames, 3).")
        .def_property_readonly(
            "matrix",
            [](const Fits& fits) {
                const auto n = static_cast<py::ssize_t>(fits.transforms.size());
                DoubleArray m = NewArray({n, 4, 4});
                for (std::size_t f = 0; f < fits.transforms.size(); ++f)
                    WriteColumnMatrix(fits.transforms[f], m.mutable_data() + 16 * f);
                return m;
            },
            "The homogeneous matrices (frames, 4, 4) acting on column vectors.")
        .def("__len__", [](const Fits& fits) { return fits.transforms.size(); })
        .def("__getitem__", &FitFromTransforms, py::arg("index"))
        .def("apply", &FitsApply, py::arg("frames"), py::arg("threads") = py::none(),
             py::arg("progress") = py::none(), R"doc(
Every frame of frames (frames, n, 3) moved by its own fit, as a new array: frame i becomes
frames[i] @ rotation[i].T + translation[i]. threads and progress as in superpose_frames().
)doc")
        .def("__repr__",
             [](const Fits& fits) { return "Superpositions(" + std::to_string(fits.transforms.size()) + " frames)"; })
        .def(py::pickle(
            [](const Fits& fits) {
                const auto n = static_cast<py::ssize_t>(fits.transforms.size());
                DoubleArray m = NewArray({n, 4, 4});
                for (std::size_t f = 0; f < fits.transforms.size(); ++f)
                    fits.transforms[f].Get(m.mutable_data() + 16 * f);
                // The RMSD array goes into the state as it is; FitsFromState makes the copy when
                // the state is loaded.
                return py::make_tuple(m, fits.rmsd);
            },
            [](py::tuple t) {
                if (t.size() != 2)
                    throw std::runtime_error("Superpositions state must hold the transforms and the RMSDs");
                return FitsFromState(t[0], t[1]);
            }));

    // The docstrings of the module's functions open with their Python signature.
    py::options options;
    // Holds for the functions defined from here until options is destroyed at the end of
    // BindSuperposition. The classes above are already registered and keep their generated
    // signatures.
    options.disable_function_signatures();
    module.def(
        "superpose",
        [](py::object moving, py::object reference, py::object weights) {
            const PointSet a = ToPointSet(moving, "moving");
            const PointSet b = ToPointSet(reference, "reference");
            // Point i of one set is matched with point i of the other and a single count is passed
            // on, so a shorter reference would be read past its end.
            if (a.count != b.count) {
                throw py::value_error("moving has shape " + ShapeText(a.array) + " but reference has shape " +
                                      ShapeText(b.array) + "; they must be equal");
            }
            const DoubleArray w = ToWeights(weights, a.count, a.array, "moving");
            Geometry::Superposition s;
            // A small call keeps the GIL, as giving it up and taking it back would cost more than
            // it gains. The arrays behind the raw pointers are held by a, b and w until the fit is
            // done.
            if (a.count >= releaseThreshold) {
                py::gil_scoped_release release;
                s = Geometry::Superpose(a.points, b.points, WeightsOrNull(w), a.count);
            } else {
                s = Geometry::Superpose(a.points, b.points, WeightsOrNull(w), a.count);
            }
            // An invalid result carries no usable motion, so it becomes an exception before a Fit
            // can be made of it.
            if (!s.valid)
                ThrowOverflow("moving and reference");
            return Fit{s.transform, s.rmsd};
        },
        py::arg("moving"), py::arg("reference"), py::arg("weights") = py::none(),
        R"doc(superpose(moving, reference, weights=None) -> Superposition

The best rigid superposition of moving onto reference, both (n, 3) with row i of one matched to
row i of the other: the proper rotation and the translation that minimise the weighted RMSD.

weights: None for equal weights, or (n,) non-negative weights (masses, occupancies) that do not
all vanish. Returns a Superposition: fit.rotation (3, 3) acting on column vectors,
fit.translation (3,), fit.rmsd, fit.matrix (4, 4), and fit.apply(points). The fitted
coordinates are moving @ rotation.T + translation, the convention of scipy's Rotation.apply
and MDAnalysis.

The rotation is exact (the least RMSD over all proper rotations, to rounding), also for planar,
collinear and mirror-image sets. Any real dtype is accepted; float64 C-contiguous arrays are not
copied. Raises ValueError for shapes other than (n, 3), unequal shapes, empty sets, NaN or
infinite coordinates and bad weights, and TypeError for arrays that are not real numbers.
)doc");

    module.def(
        "rmsd",
        [](py::object a, py::object b, py::object weights, bool superpose) {
            const PointSet x = ToPointSet(a, "a");
            const PointSet y = ToPointSet(b, "b");
            if (x.count != y.count) {
                throw py::value_error("a has shape " + ShapeText(x.array) + " but b has shape " + ShapeText(y.array) +
                                      "; they must be equal");
            }
            const DoubleArray w = ToWeights(weights, x.count, x.array, "a");
            double value;
            {
                // Only raw pointers and numbers are used in this scope. It closes before the test
                // below, since raising a Python error needs the GIL again.
                py::gil_scoped_release release;
                // The minimal form skips building the rotation, which is why this is a separate
                // path and not a call of superpose.
                value = superpose ? Geometry::MinimalRMSD(x.points, y.points, WeightsOrNull(w), x.count)
                                  : Geometry::RMSD(x.points, y.points, WeightsOrNull(w), x.count);
            }
            // Tests for infinity as well as NaN, because sums of squares that overflow can come
            // out as either.
            if (!std::isfinite(value))
                ThrowOverflow("a and b");
            return value;
        },
        py::arg("a"), py::arg("b"), py::arg("weights") = py::none(), py::arg("superpose") = true,
        R"doc(rmsd(a, b, weights=None, superpose=True) -> float

The weighted RMSD between a and b, both (n, 3): after the best superposition of a onto b
(superpose=True, the RMSD of superpose(a, b) without forming the rotation), or of the
coordinates as they stand (superpose=False). weights and errors as in superpose().
)doc");

    module.def(
        "superpose_frames",
        [](py::object framesObject, py::object referenceObject, py::object weightsObject, py::object threadsObject,
           py::object progressObject) {
            const FrameSet frames = ToFrameSet(framesObject, "frames");
            const PointSet reference = ToPointSet(referenceObject, "reference");
            // Every frame is fitted with the atom count of frames, so the reference must have
            // exactly that many points.
            if (reference.count != frames.atoms) {
                throw py::value_error("reference has shape " + ShapeText(reference.array) + " but frames has shape " +
                                      ShapeText(frames.array) + ": expected (" + std::to_string(frames.atoms) +
                                      ", 3)");
            }
            const DoubleArray w = ToWeights(weightsObject, frames.atoms, frames.array, "frames");
            const unsigned threads = ThreadsFor(
                threadsObject, static_cast<double>(frames.frames) * static_cast<double>(frames.atoms));
            Progress progress(progressObject, "superpose");

            // Both parts get their full length before the threads start. Blocks can then write
            // straight into their own ranges, and no growth moves the storage under another
            // thread.
            Fits fits{std::vector<Matrix4x4>(frames.frames), NewArray({static_cast<py::ssize_t>(frames.frames)})};
            // Raw pointers are taken here, with the GIL held, so that the blocks touch no Python
            // object.
            double* rmsd = fits.rmsd.mutable_data();
            Matrix4x4* transforms = fits.transforms.data();
            const double* weights = WeightsOrNull(w);
            const std::size_t atoms = frames.atoms;
            const std::size_t perBlock = FramesPerBlock(frames.frames, threads);
            RunBlocks(CeilDivide(frames.frames, perBlock), threads,
                      [&](std::size_t b) {
                          // perBlock is a multiple of 8, so each block starts on a group of frames
                          // as the library forms them. Of 1000 frames in blocks of 24, the last
                          // block starts at 984 and min cuts it to 16 frames.
                          const std::size_t begin = b * perBlock;
                          const std::size_t end = std::min(frames.frames, begin + perBlock);
                          Geometry::SuperposeFrames(frames.points + begin * atoms, end - begin, atoms,
                                                    reference.points, weights, rmsd + begin, transforms + begin);
                      },
                      progress);
            // The frames are checked after the fits, through the library's own verdict (a NaN
            // RMSD for a frame with NaN or infinite coordinates): a separate pass over the frames
            // beforehand would cost a third of the time of the fits on one thread.
            for (std::size_t f = 0; f < frames.frames; ++f) {
                if (std::isnan(rmsd[f])) {
                    // Looks at the single frame f to tell the two causes of a NaN apart: a
                    // coordinate that is not finite, or finite ones whose squares overflow. As f
                    // rises from 0, the first failing frame is the one named.
                    if (FirstBadFrame(frames, f, f + 1) == f)
                        ThrowNotFinite(IndexedName("frames", f));
                    ThrowOverflow(IndexedName("frames", f) + " and reference");
                }
            }
            return fits;
        },
        py::arg("frames"), py::arg("reference"), py::arg("weights") = py::none(), py::arg("threads") = py::none(),
        py::arg("progress") = py::none(),
        R"doc(superpose_frames(frames, reference, weights=None, threads=None, progress=None) -> Superpositions

Fits every frame of a trajectory frames (frames, n, 3) onto reference (n, 3).

Returns a Superpositions: fits.rmsd (frames,), fits.rotation (frames, 3, 3), fits.translation
(frames, 3), fits.matrix (frames, 4, 4), fits[i] the Superposition of frame i, and
fits.apply(frames), every frame fitted onto the reference. Each frame's fit is bit for bit the
one superpose(frames[i], reference, weights) gives.

threads: None for the cores this process may run on (its CPU affinity; fewer for a small call),
1 to run on the calling thread; the frames are split over the threads, and the results are the
same bits for any count.
The GIL is released while the frames are fitted. progress: None, a callable receiving the
fraction done (0 to 1) after each block of frames, or True for a tqdm bar when tqdm is installed
and stderr is a terminal. Errors as in superpose(); a frame with NaN is named by its index.
)doc");

    module.def(
        "pairwise_rmsd",
        [](py::object framesObject, py::object otherObject, py::object weightsObject, py::object threadsObject,
           py::object progressObject) {
            const FrameSet frames = ToFrameSet(framesObject, "frames");
            const bool square = otherObject.is_none();
            // In the square case other is the same set as frames, so the shape test below passes
            // and G equals F.
            const FrameSet other = square ? frames : ToFrameSet(otherObject, "other");
            if (other.atoms != frames.atoms) {
                throw py::value_error("other has shape " + ShapeText(other.array) + " but frames has shape " +
                                      ShapeText(frames.array) + ": the numbers of atoms differ");
            }
            const DoubleArray w = ToWeights(weightsObject, frames.atoms, frames.array, "frames");
            // The square form computes each pair once, about half of F * F: 1000 frames count as
            // 500000 pairs, close to the exact 499500. It only serves to choose the number of
            // threads.
            const double pairs = square ? 0.5 * static_cast<double>(frames.frames) * static_cast<double>(frames.frames)
                                        : static_cast<double>(frames.frames) * static_cast<double>(other.frames);
            const unsigned threads =
                ThreadsFor(threadsObject, pairs * static_cast<double>(frames.atoms));
            Progress progress(progressObject, "pairwise RMSD");
            {
                // Checked before the work here, unlike in superpose_frames. CheckPairs depends on
                // it, since it reads any NaN in the finished matrix as an overflow.
                const std::size_t bad = FirstBadFrame(frames, 0, frames.frames);
                if (bad != frames.frames)
                    ThrowNotFinite(IndexedName("frames", bad));
                if (!square) {
                    const std::size_t badOther = FirstBadFrame(other, 0, other.frames);
                    if (badOther != other.frames)
                        ThrowNotFinite(IndexedName("other", badOther));
                }
            }

            const std::size_t F = frames.frames;
            const std::size_t G = other.frames;
            const std::size_t atoms = frames.atoms;
            const double* weights = WeightsOrNull(w);
            DoubleArray result = NewArray({static_cast<py::ssize_t>(F), static_cast<py::ssize_t>(G)});
            double* out = result.mutable_data();
            // The number of blocks aimed at, limited so that a block has at least 8 rows on
            // average: 1000 frames and 2 threads give min(125, 32) = 32. With 5 frames the
            // quotient is 0, and the outer max raises it to 1 so that the divisions below are
            // defined.
            const std::size_t wanted = std::max<std::size_t>(
                1, std::min(F / minimumRows, std::max<std::size_t>(minimumBlocks, blocksPerThread * threads)));

            if (!square) {
                // The library takes each pair in address order; with the rows stored before the
                // others, frames[i] is the moving set of every pair, wherever numpy put the arrays.
                const Point3d* rows = frames.points;
                const Point3d* columns = other.points;
                std::vector<Point3d> combined;
                // True when the rows do not end at or before the start of the others, which covers
                // both the reverse order and an overlap, such as other being a slice of frames.
                // std::less_equal orders pointers into different arrays, which the built-in
                // operator does not promise.
                if (!std::less_equal<const Point3d*>()(frames.points + F * atoms, other.points)) {
                    // The copy can be large, so other Python threads may run meanwhile. The GIL is
                    // back at the closing brace, before RunBlocks is called.
                    py::gil_scoped_release release;
                    combined.resize((F + G) * atoms);
                    std::memcpy(static_cast<void*>(combined.data()), frames.points, F * atoms * sizeof(Point3d));
                    std::memcpy(static_cast<void*>(combined.data() + F * atoms), other.points,
                                G * atoms * sizeof(Point3d));
                    // rows and columns now point into combined, which is declared outside this
                    // block because it must outlive RunBlocks.
                    rows = combined.data();
                    columns = rows + F * atoms;
                }
                // Rounded up, so there are at most wanted blocks: for 100 rows and 12 wanted, 9
                // rows each, with a single row left for the twelfth.
                const std::size_t perBlock = CeilDivide(F, wanted);
                RunBlocks(CeilDivide(F, perBlock), threads,
                          [&](std::size_t b) {
                              const std::size_t begin = b * perBlock;
                              const std::size_t end = std::min(F, begin + perBlock);
                              // The block fills complete rows begin to end of the result, G values
                              // each, so no two blocks write the same cell.
                              Geometry::PairwiseRMSD(rows, F, atoms, weights, begin, end, columns, G, out + begin * G);
                          },
                          progress);
                CheckPairs(out, F, G, "other");
                return result;
            }

            // The square matrix, cut into blocks of rows that hold about the same number of pairs
            // (row i holds F - 1 - i of them above the diagonal). Each block computes the pairs
            // among its own rows once (the library's square form) and its rows against every later
            // frame, and writes both triangles.
            std::vector<std::size_t> starts{0};
            // The number of pairs above the diagonal, F * (F - 1) / 2, in double so that the
            // product cannot wrap around.
            const double above = 0.5 * static_cast<double>(F) * static_cast<double>(F - 1);
            double cumulative = 0.0;
            // Written as i + 1 < F, leaving out the last row, which has no pair above the diagonal
            // and so cannot move a cut.
            for (std::size_t i = 0; i + 1 < F; ++i) {
                cumulative += static_cast<double>(F - 1 - i);
                // Cuts after row i once the pairs so far reach the share due to the blocks begun,
                // provided the block has 8 rows. For F = 1000 and 32 blocks a share is 499500 /
                // 32, about 15609; 15 rows hold 14880 pairs and 16 hold 15864, so the first block
                // is rows 0 to 15. Later rows are shorter, so later blocks take more of them.
                if (cumulative >= above * static_cast<double>(starts.size()) / static_cast<double>(wanted) &&
                    i + 1 - starts.back() >= minimumRows)
                    starts.push_back(i + 1);
            }
            // Closes the list, so that block b is starts[b] to starts[b + 1]. The last cut is at
            // most F - 1, so the final block has at least one row, though it may have fewer than
            // 8.
            starts.push_back(F);
            RunBlocks(starts.size() - 1, threads,
                      [&](std::size_t b) {
                          const std::size_t begin = starts[b];
                          const std::size_t end = starts[b + 1];
                          const std::size_t R = end - begin;
                          const std::size_t C = F - end;
                          const Point3d* own = frames.points + begin * atoms;
                          // Private to the block: among holds its R rows against each other, later
                          // holds them against the C frames after the block. The results are
                          // copied to out afterwards because each goes to two places.
                          std::vector<double> among(R * R), later(R * C);
                          // The same pointer for rows and columns selects the library's square
                          // form. Row numbers count from own here, hence 0 to R and not begin to
                          // end.
                          Geometry::PairwiseRMSD(own, R, atoms, weights, 0, R, own, R, among.data());
                          // The last block has no later frames, so later is empty and the call is
                          // left out. Otherwise the columns lie behind the rows in memory, which
                          // makes the lower-numbered frame the moving one.
                          if (C > 0)
                              Geometry::PairwiseRMSD(frames.points, F, atoms, weights, begin, end,
                                                     frames.points + end * atoms, C, later.data());
                          // A pair is written by the block that holds its lower index, in both
                          // triangles. That block is unique, so threads do not meet in a cell even
                          // though the mirrored values fall into rows of other blocks.
                          for (std::size_t i = begin; i < end; ++i) {
                              // Set to exactly 0 instead of taking a computed value, which could
                              // carry rounding.
                              out[i * F + i] = 0.0;
                              // Starts behind the diagonal, so only the upper half of among is
                              // read and the mirror below comes from the same value, bit for bit.
                              for (std::size_t j = i + 1; j < end; ++j) {
                                  const double value = among[(i - begin) * R + (j - begin)];
                                  out[i * F + j] = value;
                                  out[j * F + i] = value;
                              }
                              for (std::size_t j = end; j < F; ++j) {
                                  // Indices are relative to the block. With F = 10 and rows 2 to
                                  // 4, R is 3 and C is 5; the pair (3, 7) is later[1 * 5 + 2] and
                                  // goes to out[37] and out[73].
                                  const double value = later[(i - begin) * C + (j - end)];
                                  out[i * F + j] = value;
                                  out[j * F + i] = value;
                              }
                          }
                      },
                      progress);
            // Both sides are frames here, so an overflow is reported as a pair of frames. The scan
            // goes row by row and therefore meets the pair in the upper triangle first.
            CheckPairs(out, F, F, "frames");
            return result;
        },
        py::arg("frames"), py::arg("other") = py::none(), py::arg("weights") = py::none(),
        py::arg("threads") = py::none(), py::arg("progress") = py::none(),
        R"doc(pairwise_rmsd(frames, other=None, weights=None, threads=None, progress=None) -> numpy.ndarray

The matrix of minimal RMSDs (after the best superposition of each pair) between the frames of
frames (F, n, 3): (F, F), symmetric with a zero diagonal, each pair computed once with the
lower-numbered frame moving; or, with other (G, n, 3), (F, G) with frames[i] moving onto
other[j]. A value is the same bits whatever the thread count and however the work is cut, so
the square matrix can be assembled from blocks of frames I before J: pairwise_rmsd(frames[I],
other=frames[J]) above the diagonal, pairwise_rmsd(frames[I]) on it, mirrored below.
weights, threads and progress (reported per block of rows) as in superpose_frames().
)doc");
}

} // namespace GeometryPython
