// bind_Superposition.cpp: superposition, RMSD, whole trajectories and pairwise RMSD matrices.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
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
// Blocks and steps of frames are cut at multiples of this many: the library fits frames in groups
// (of up to 16, sharing each read of the reference), and half a group keeps short calls balanced
// over many threads.
const std::size_t framesPerGroup = 8;
// The library's pairwise tile: rows and columns whose per-frame data it prepares once per call.
const std::size_t pairTile = 32;
// A block is worked through in steps of about this many points fitted, or point pairs compared
// (some 10 to 30 ms on one core), and looks for Ctrl-C between them.
const std::size_t stepPoints = std::size_t(1) << 23;
const std::size_t stepPointPairs = std::size_t(1) << 24;

// Doubles as the mark of a missing fit: the empty Fit is filled with it, and the checks after the
// fits look for NaN with std::isnan, since a NaN never compares equal to anything, itself
// included.
const double quietNaN = std::numeric_limits<double>::quiet_NaN();

// pybind11 lets Python make an instance without running a constructor (Type.__new__(Type), which
// pickling also does before __setstate__) and then reads its object from storage it obtains from
// the class's operator new. The bound types take this operator new, which hands out storage that
// already holds the empty object; a new-expression then constructs the real object over it (the
// empty one owns nothing, so nothing is lost).
template <class T>
struct EmptyUntilConstructed {
    // Declared in a base class that takes the derived type as its parameter, so T() builds the
    // whole bound object and not just this base. The size passed in is that of T as long as
    // nothing derives further from T.
    static void* operator new(std::size_t size)
    {
        // The global operator is named explicitly: an unqualified call would find this member
        // again and recurse. The placement new on the next line is qualified for the same reason,
        // as the member hides the placement form.
        void* storage = ::operator new(size);
        ::new (storage) T();
        return storage;
    }
    // Goes with the member operator new: it returns storage to the same global allocator. It runs
    // no destructor itself; a delete-expression has already done that, and when a constructor
    // throws inside a new-expression only the storage is left to free.
    static void operator delete(void* storage) { ::operator delete(storage); }
};

// One fit: the library's motion (row vectors, p·M) and the RMSD after it. Empty: all NaN, as the
// library's invalid fit.
struct Fit : EmptyUntilConstructed<Fit> {
    // An object that never had a fit shows NaN in its rotation, translation and RMSD, so it cannot
    // be mistaken for the identity motion with a perfect RMSD of 0.
    Fit() : rmsd(quietNaN)
    {
        const double nan16[16] = {quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN,
                                  quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN};
        transform = Matrix4x4(nan16);
    }
    Fit(const Matrix4x4& m, double value) : transform(m), rmsd(value) {}
    // Rows 0 to 2 hold the rotation for row vectors and row 3 the translation, which is why the
    // Write functions below read Get(3, i) for the shift and swap the indices for the rotation.
    Matrix4x4 transform;
    double rmsd;
};

// The fits of every frame of a trajectory. Empty: no frames.
struct Fits : EmptyUntilConstructed<Fits> {
    // Entry f belongs to frame f, and the length of this vector is what counts as the number of
    // frames. Whoever fills a Fits must give rmsd the same length, because the two are indexed
    // together without a further check.
    std::vector<Matrix4x4> transforms;
    // Kept as a plain py::object because its default is a null handle, which needs no Python array
    // to be made for the empty object. Copying or destroying a Fits that holds an array changes a
    // Python reference count, so it needs the GIL.
    py::object rmsd; // a read-only float64 array (frames,); null when there are no frames
};

std::size_t FrameCount(const Fits& fits) { return fits.transforms.size(); }

const double* RmsdData(const Fits& fits)
{
    // The temporary py::array only adds a reference to the stored array and drops it at the end of
    // the statement. The pointer stays valid afterwards because fits.rmsd still holds the array,
    // so it must not be used longer than fits lives.
    return fits.rmsd ? reinterpret_cast<const double*>(py::array(fits.rmsd).data()) : nullptr;
}

// The RMSDs as a new read-only view (the stored array cannot be made writeable through it).
py::array RmsdView(const Fits& fits)
{
    // Null is the state of a default-made Fits, as from Superpositions.__new__. A selection of no
    // frames stores a real array of length zero instead and takes the last line; both give the
    // caller an array of shape (0,).
    if (!fits.rmsd) {
        DoubleArray none = NewArray({0});
        none.attr("setflags")(py::arg("write") = false);
        return std::move(none);
    }
    // The view holds a reference to the stored array, so it stays usable after the Superpositions
    // object itself is gone.
    return fits.rmsd.attr("view")();
}

py::object ReadOnly(DoubleArray array)
{
    // The flag belongs to the numpy array and not to this handle, so each handle to the same array
    // sees it. Fill the array before calling this: pybind11's mutable_data() throws on an array
    // that is not writeable.
    array.attr("setflags")(py::arg("write") = false);
    return std::move(array);
}

// The rotation R acting on column vectors: the transpose of the library's row-vector block.
void WriteRotation(const Matrix4x4& m, double* r)
{
    // With row vectors the new x is the sum of p[i] * M(i, 0), so column 0 of the library's block
    // becomes row 0 of R. For example r[1], which is R(0, 1), is read from Get(1, 0).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = m.Get(j, i);
}

void WriteTranslation(const Matrix4x4& m, double* t)
{
    // For row vectors the shift sits in the last row of the matrix. It needs no change for column
    // vectors, because transposing only moves it from row 3 to column 3.
    for (int i = 0; i < 3; ++i)
        t[i] = m.Get(3, i);
}

// [[R, t], [0, 0, 0, 1]] acting on column vectors: the transpose of the library's matrix.
void WriteColumnMatrix(const Matrix4x4& m, double* out)
{
    // The library's row 3 (the translation) lands in out[3], out[7] and out[11], and its column 3
    // becomes the bottom row of the result.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = m.Get(j, i);
}

// The library's verdict on finite input it cannot fit: coordinates so large (near 1e308) that a
// result (the RMSD, the translation) or a sum overflows a double even after its scaling.
[[noreturn]] void ThrowOverflow(const std::string& names)
{
    // The names arrive ready for the message, such as a frame index joined to the word reference.
    // Call this only once the input is known to be finite, otherwise the message blames the size
    // of coordinates that are really NaN or infinite.
    throw py::value_error(names + ": coordinates too large: a result or a sum of the fit overflows a double");
}

// Frame f of a trajectory as the library reads it in place: base + f * stride (in units of T),
// each frame `length` values of T.
template <class T>
struct FrameView {
    // Not owned: the view is only valid while the array behind it, or the packed buffer in
    // CrossMatrix, is alive.
    const T* base;
    // May exceed length when the frames are a slice of a larger array. Taking each tenth frame of
    // a packed float32 trajectory of 5 atoms gives a length of 15 floats and a stride of 150, and
    // the gap between frames is never read.
    std::size_t stride;
    std::size_t length;
    const T* Frame(std::size_t f) const { return base + f * stride; }
};

// Frames in double are packed, so stride and length are both the number of atoms, counted in whole
// points. The float view below counts single floats instead, three per atom, which is why code
// shared by both must go through AtomsOf and not use length as an atom count.
FrameView<Point3d> DoubleView(const Trajectory& t) { return {t.points, t.atoms, t.atoms}; }
FrameView<float> FloatView(const Trajectory& t) { return {t.floats, t.frameStride, 3 * t.atoms}; }

bool FrameFinite(const FrameView<Point3d>& view, std::size_t f)
{
    // A frame of points is scanned as a flat run of doubles, which relies on Point3d being exactly
    // three doubles without padding.
    return AllFinite(reinterpret_cast<const double*>(view.Frame(f)), 3 * view.length);
}

bool FrameFinite(const FrameView<float>& view, std::size_t f) { return AllFinite(view.Frame(f), view.length); }

std::size_t AtomsOf(const FrameView<Point3d>& view) { return view.length; }
// Exact, since FloatView sets length to three times the number of atoms.
std::size_t AtomsOf(const FrameView<float>& view) { return view.length / 3; }

// The first frame of [begin, end) with a NaN or infinite coordinate, or end.
template <class T>
std::size_t FirstBadFrame(const FrameView<T>& view, std::size_t begin, std::size_t end)
{
    // Scans in index order, so the frame named in an error is the lowest bad one. Returning end
    // for none lets the caller test with a single comparison.
    for (std::size_t f = begin; f < end; ++f)
        if (!FrameFinite(view, f))
            return f;
    return end;
}

// The library's calls on frames [begin, end) of a view.
void FitFrames(const FrameView<Point3d>& view, std::size_t begin, std::size_t end, const Point3d* reference,
               const double* weights, double* rmsd, Matrix4x4* transforms)
{
    // Both outputs are offset by begin, so rmsd and transforms always point to the start of the
    // whole trajectory. Calls on separate frame ranges write separate elements, and the threads
    // need no lock around them.
    Geometry::SuperposeFrames(view.Frame(begin), end - begin, view.length, reference, weights, rmsd + begin,
                              transforms + begin);
}

void FitFrames(const FrameView<float>& view, std::size_t begin, std::size_t end, const Point3d* reference,
               const double* weights, double* rmsd, Matrix4x4* transforms)
{
    // Unlike the double form, this one passes the stride along, so a slice of float32 frames is
    // read where it lies and is not packed first.
    Geometry::SuperposeFrames(view.Frame(begin), end - begin, AtomsOf(view), view.stride, reference, weights,
                              rmsd + begin, transforms + begin);
}

// The (i1 - i0) x (j1 - j0) minimal RMSDs of rows [i0, i1) against columns [j0, j1), row-major
// into out; the library's square form where both are the same frames.
void ComparePairs(const FrameView<Point3d>& rows, std::size_t i0, std::size_t i1, const FrameView<Point3d>& columns,
                  std::size_t j0, std::size_t j1, const double* weights, double* out)
{
    // The row pointer is moved to frame i0 and the row range restarts at 0, so the library sees a
    // small problem of its own and out is filled from its first element. With equal ranges of one
    // view, both sides name the same frames, which gives the square form.
    Geometry::PairwiseRMSD(rows.Frame(i0), i1 - i0, rows.length, weights, 0, i1 - i0, columns.Frame(j0), j1 - j0,
                           out);
}

void ComparePairs(const FrameView<float>& rows, std::size_t i0, std::size_t i1, const FrameView<float>& columns,
                  std::size_t j0, std::size_t j1, const double* weights, double* out)
{
    Geometry::PairwiseRMSD(rows.Frame(i0), i1 - i0, AtomsOf(rows), rows.stride, weights, 0, i1 - i0,
                           columns.Frame(j0), j1 - j0, columns.stride, out);
}

// Finite frames whose pair the library could not fit leave NaN in the matrix.
void CheckPairs(const double* out, std::size_t rows, std::size_t columns, const char* columnName)
{
    // Row and column come back from the flat index: with 5 columns, k = 7 is row 1, column 2. In a
    // square matrix the scan meets the upper triangle's copy of a pair first, so the
    // lower-numbered frame is named first.
    for (std::size_t k = 0; k < rows * columns; ++k)
        if (std::isnan(out[k]))
            ThrowOverflow(IndexedName("frames", k / columns) + " and " + IndexedName(columnName, k % columns));
}

// Applies m to every point of points (n, 3) or (frames, n, 3), into a new array.
DoubleArray ApplyOne(const Matrix4x4& m, py::handle points)
{
    // Used for one motion over all points, whether they form one structure or many frames; a
    // trajectory where each frame has its own motion goes through ApplyFits instead.
    DoubleArray in = AsDoubles(points, "points");
    if (in.ndim() < 2 || in.ndim() > 3 || in.shape(in.ndim() - 1) != 3)
        throw py::value_error("points must have shape (n, 3) or (frames, n, 3); got " + ShapeText(in));
    // Counts points over all frames, since both accepted shapes end in 3: an input of (4, 1000, 3)
    // gives 12000 / 3 = 4000 points, enough to release the GIL below.
    const std::size_t count = static_cast<std::size_t>(in.size() / 3);
    if (!AllFinite(in.data(), 3 * count))
        ThrowNotFinite("points");
    // The input is copied here and the motion applied to the copy in place, so the caller's array
    // is never written to. The result keeps the input's shape, including a leading frames axis.
    DoubleArray out(std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    Point3d* p = reinterpret_cast<Point3d*>(out.mutable_data());
    std::memcpy(static_cast<void*>(p), in.data(), count * sizeof(Point3d));
    if (count >= releaseThreshold) {
        // Only raw pointers and the matrix are used while the GIL is released. The arrays in and
        // out stay alive as locals of this function, and the GIL is back at the end of the scope,
        // before out is returned.
        py::gil_scoped_release release;
        Geometry::TransformPoints(m, p, count);
    } else {
        Geometry::TransformPoints(m, p, count);
    }
    return out;
}

// The library prepares the reference once per call, so blocks are as long as sharing the work
// out among the threads allows.
std::size_t FramesPerBlock(std::size_t frames, unsigned threads)
{
    // With 10000 frames and 8 threads the target is max(32, 64) = 64 blocks: 10000 / 64 = 156, cut
    // down to 152, a multiple of 8, which makes 66 blocks. With 100 frames and 4 threads, 100 / 32
    // = 3 is raised to 8, giving 13 blocks.
    const std::size_t perBlock = frames / std::max<std::size_t>(minimumBlocks, blocksPerThread * threads);
    return perBlock < framesPerGroup ? framesPerGroup : perBlock - perBlock % framesPerGroup;
}

// Frames per step of a block: whole groups while that stays within stepPoints, else fewer.
std::size_t FramesPerStep(std::size_t atoms)
{
    // For 1000 atoms 8388608 / 1000 = 8388 frames, cut to 8384; for 2000000 atoms just 4, below a
    // whole group and left as it is. The lower limit of 1 keeps the loops over steps advancing for
    // huge frames. The atom count is a divisor and must not be zero.
    const std::size_t frames = std::max<std::size_t>(1, stepPoints / atoms);
    return frames < framesPerGroup ? frames : frames - frames % framesPerGroup;
}

// Rows and columns per step of a pairwise block: about stepPointPairs point pairs, as square as
// the library's tile allows (each step prepares its rows and columns once).
struct PairStep {
    std::size_t rows;
    std::size_t columns;
};

PairStep PairStepFor(std::size_t atoms)
{
    // For 1000 atoms there is room for 16777 pairs, whose root 129 is capped at 32 rows; 16777 /
    // 32 = 524 columns are then cut to 512. For 100000 atoms there are 167 pairs, giving 12 rows
    // and 13 columns. The atom count must not be zero.
    const std::size_t pairs = std::max<std::size_t>(1, stepPointPairs / atoms);
    const auto side = static_cast<std::size_t>(std::sqrt(static_cast<double>(pairs)));
    const std::size_t rows = std::min(pairTile, std::max<std::size_t>(1, side));
    // Columns never fall below rows, and the rounding that follows keeps that, as it leaves at
    // least one tile of 32 and rows is at most 32. SquareMatrix depends on it: its scratch of rows
    // * columns must also hold a step's rows against themselves.
    std::size_t columns = std::max<std::size_t>(rows, pairs / rows);
    if (columns >= pairTile)
        columns -= columns % pairTile;
    return {rows, columns};
}

// Every frame's fit onto the reference, in blocks over the threads and steps within a block.
template <class T>
Fits FitTrajectory(const FrameView<T>& view, std::size_t frameCount, const Point3d* reference, const double* weights,
                   unsigned threads, Progress& progress)
{
    // Output goes into a local Fits that reaches the caller only when each frame has a usable fit;
    // an exception below discards all of it.
    Fits fits;
    // Sized in full before the pointers are taken and not resized afterwards, since growing the
    // vector would leave the blocks writing through a dangling pointer.
    fits.transforms.resize(frameCount);
    DoubleArray rmsdArray = NewArray({static_cast<py::ssize_t>(frameCount)});
    // The blocks work with these raw pointers alone, so they do not touch a Python object from a
    // worker thread.
    double* rmsd = rmsdArray.mutable_data();
    Matrix4x4* transforms = fits.transforms.data();
    const std::size_t perBlock = FramesPerBlock(frameCount, threads);
    const std::size_t perStep = FramesPerStep(AtomsOf(view));
    RunBlocks(CeilDivide(frameCount, perBlock), threads,
              [&](std::size_t b, const StopQuery& stopped) {
                  // The last block is cut at frameCount, and each step below at the end of its
                  // block. Blocks therefore cover each frame exactly once even when the count is
                  // no multiple of the block length.
                  const std::size_t end = std::min(frameCount, (b + 1) * perBlock);
                  for (std::size_t first = b * perBlock; first < end && !stopped(); first += perStep)
                      FitFrames(view, first, std::min(end, first + perStep), reference, weights, rmsd, transforms);
              },
              progress);
    // The frames are checked after the fits, through the library's own verdict (a NaN RMSD for
    // a frame with NaN or infinite coordinates): a separate pass over the frames beforehand would
    // cost a third of the time of the fits on one thread.
    for (std::size_t f = 0; f < frameCount; ++f) {
        // Walks in frame order once the blocks are finished, so the lowest failing frame is
        // reported whichever thread met it.
        if (std::isnan(rmsd[f])) {
            // A NaN RMSD has two causes that need different messages, so the frame is read again
            // here. This costs nothing in the normal case, because only a frame that already
            // failed gets this far.
            if (!FrameFinite(view, f))
                ThrowNotFinite(IndexedName("frames", f));
            ThrowOverflow(IndexedName("frames", f) + " and reference");
        }
    }
    // Done last, when nothing more is written. The stored array is the one Python later sees
    // through RmsdView, so it must be read-only from here on.
    fits.rmsd = ReadOnly(rmsdArray);
    return fits;
}

// Copies the rows' frames and then the columns' into one packed buffer, so that every row frame
// lies before every column frame: the library takes each pair in address order, and this makes
// frames[i] the moving set of every pair, wherever numpy put the arrays.
template <class T>
bool RowsBeforeColumns(const FrameView<T>& rows, std::size_t rowCount, const FrameView<T>& columns)
{
    // The end of the last row frame may touch the first column frame, so two neighbouring parts of
    // one array, read in place, need no copy. std::less_equal is used because the built-in
    // comparison gives no specified order for pointers into different arrays. There must be at
    // least one row.
    return std::less_equal<const T*>()(rows.Frame(rowCount - 1) + rows.length, columns.base);
}

// Drops the gaps of a strided view: frame f always starts at f * length in out, which must have
// room for count * length values.
template <class T>
void PackFrames(const FrameView<T>& view, std::size_t count, T* out)
{
    for (std::size_t f = 0; f < count; ++f)
        std::memcpy(static_cast<void*>(out + f * view.length), view.Frame(f), view.length * sizeof(T));
}

// The (F, G) matrix of rows against columns.
template <class T>
void CrossMatrix(FrameView<T> rows, std::size_t F, FrameView<T> columns, std::size_t G, const double* weights,
                 unsigned threads, std::size_t wanted, Progress& progress, double* out)
{
    // Stays empty when the arrays already lie in the needed order. It is declared at function
    // level because the views may be pointed into it and must stay valid until RunBlocks is done.
    std::vector<T> combined;
    if (!RowsBeforeColumns(rows, F, columns)) {
        // The copy can be as large as both trajectories together, so other Python threads may run
        // meanwhile. The scope ends before RunBlocks, which is thus entered with the GIL held
        // again.
        py::gil_scoped_release release;
        // One length serves both sides because the caller has checked that the atom counts match.
        // For 2 rows and 3 columns of 10 atoms in float32, the buffer is 150 floats and the column
        // frames start at 60.
        combined.resize((F + G) * rows.length);
        PackFrames(rows, F, combined.data());
        PackFrames(columns, G, combined.data() + F * rows.length);
        // The views were passed by value, so pointing them at the packed copy changes nothing for
        // the caller. Their stride becomes the frame length, as the gaps are gone.
        rows = {combined.data(), rows.length, rows.length};
        columns = {combined.data() + F * rows.length, rows.length, rows.length};
    }
    const PairStep step = PairStepFor(AtomsOf(rows));
    // Each row costs the same here, so equal runs of rows are balanced, unlike in SquareMatrix.
    // With F = 1000 and 64 blocks wanted, a block takes 16 rows and 63 blocks result, the last one
    // with 8.
    const std::size_t perBlock = CeilDivide(F, wanted);
    RunBlocks(CeilDivide(F, perBlock), threads,
              [&](std::size_t b, const StopQuery& stopped) {
                  const std::size_t begin = b * perBlock;
                  const std::size_t end = std::min(F, begin + perBlock);
                  // Scratch for one step, made inside the block so that no two threads share it.
                  // The blocks write separate rows of out, which is why these writes need no lock.
                  std::vector<double> part(step.rows * step.columns);
                  for (std::size_t i0 = begin; i0 < end; i0 += step.rows) {
                      const std::size_t i1 = std::min(end, i0 + step.rows);
                      for (std::size_t j0 = 0; j0 < G; j0 += step.columns) {
                          if (stopped())
                              return;
                          const std::size_t j1 = std::min(G, j0 + step.columns);
                          // When one step spans all the columns, its rows lie back to back in out
                          // just as the library writes them, so the copy through part is skipped.
                          if (j0 == 0 && j1 == G) {
                              ComparePairs(rows, i0, i1, columns, j0, j1, weights, out + i0 * G);
                              continue;
                          }
                          ComparePairs(rows, i0, i1, columns, j0, j1, weights, part.data());
                          // The library packs its result j1 - j0 values wide while the matrix is G
                          // wide, so each row is moved on its own. With G = 1000 and columns 512
                          // to 1000, the second row of a step is read at part + 488 and written
                          // 512 places into its row of out.
                          for (std::size_t i = i0; i < i1; ++i)
                              std::memcpy(out + i * G + j0, part.data() + (i - i0) * (j1 - j0),
                                          (j1 - j0) * sizeof(double));
                      }
                  }
              },
              progress);
}

// The square (F, F) matrix, cut into blocks of rows that hold about the same number of pairs (row
// i holds F - 1 - i of them above the diagonal). Each step of a block takes a few of its rows:
// the pairs among them once (the library's square form), then against every later frame, and
// writes both triangles.
template <class T>
void SquareMatrix(const FrameView<T>& frames, std::size_t F, const double* weights, unsigned threads,
                  std::size_t wanted, Progress& progress, double* out)
{
    // Block b covers the rows from starts[b] up to, not including, starts[b + 1]. The list opens
    // with row 0 and F is appended after the loop, so the blocks cover the rows without gap or
    // overlap.
    std::vector<std::size_t> starts{0};
    const double above = 0.5 * static_cast<double>(F) * static_cast<double>(F - 1);
    double cumulative = 0.0;
    // A cut follows row i once the pairs so far reach the next equal share and the block has its 8
    // rows. For F = 1000 and 32 blocks the share is about 15609 pairs: 15 rows hold 14880 and 16
    // rows 15864, so the first cut is at 16. Later blocks need more rows for the same work. For F
    // = 1 the loop is skipped and one block remains.
    for (std::size_t i = 0; i + 1 < F; ++i) {
        cumulative += static_cast<double>(F - 1 - i);
        if (cumulative >= above * static_cast<double>(starts.size()) / static_cast<double>(wanted) &&
            i + 1 - starts.back() >= minimumRows)
            starts.push_back(i + 1);
    }
    starts.push_back(F);
    const PairStep step = PairStepFor(AtomsOf(frames));
    RunBlocks(starts.size() - 1, threads,
              [&](std::size_t b, const StopQuery& stopped) {
                  // Large enough for both uses below, a step against later frames and a step
                  // against itself, because PairStepFor never returns fewer columns than rows.
                  std::vector<double> part(step.rows * step.columns);
                  // Copies only pairs with j above i and mirrors each one. The mirrored cell may
                  // lie in a row of another block, yet no two blocks write the same cell: the pair
                  // belongs to the block that holds its lower-numbered frame, and both of its
                  // cells are written there.
                  const auto write = [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
                      for (std::size_t i = i0; i < i1; ++i)
                          for (std::size_t j = std::max(j0, i + 1); j < j1; ++j) {
                              // Rows of part are as wide as the columns actually compared, j1 -
                              // j0, and not step.columns; the last step of a row range is usually
                              // narrower.
                              const double value = part[(i - i0) * (j1 - j0) + (j - j0)];
                              out[i * F + j] = value;
                              out[j * F + i] = value;
                          }
                  };
                  for (std::size_t i0 = starts[b]; i0 < starts[b + 1]; i0 += step.rows) {
                      if (stopped())
                          return;
                      const std::size_t i1 = std::min(starts[b + 1], i0 + step.rows);
                      // The result is a full square of i1 - i0 frames, of which write() uses the
                      // part above the diagonal.
                      ComparePairs(frames, i0, i1, frames, i0, i1, weights, part.data());
                      // write() skips the diagonal, so it is filled here with an exact zero, free
                      // of the rounding that a fit of a frame onto itself could leave.
                      for (std::size_t i = i0; i < i1; ++i)
                          out[i * F + i] = 0.0;
                      write(i0, i1, i0, i1);
                      // Starts right after this step's rows, so it also covers the remaining rows
                      // of the same block. Since j0 is at least i1, the rows are the
                      // lower-numbered frames of each pair.
                      for (std::size_t j0 = i1; j0 < F; j0 += step.columns) {
                          if (stopped())
                              return;
                          const std::size_t j1 = std::min(F, j0 + step.columns);
                          ComparePairs(frames, i0, i1, frames, j0, j1, weights, part.data());
                          write(i0, i1, j0, j1);
                      }
                  }
              },
              progress);
}

// Python has no separate iterator for Superpositions, so a for loop calls this with 0, 1, 2 and so
// on until the IndexError ends it. Raising another exception type for an index past the end would
// break such loops.
py::object FitFromTransforms(const Fits& fits, py::ssize_t i)
{
    const auto n = static_cast<py::ssize_t>(FrameCount(fits));
    // Tested before the shift so that a negative index wraps only once: with 6 frames -6 to 5 are
    // accepted, -1 becomes 5 and -7 is refused. With no frames each index fails here, so the null
    // pointer from RmsdData is never read.
    if (i < -n || i >= n)
        throw py::index_error("Superpositions index " + std::to_string(i) + " is out of range for " +
                              std::to_string(n) + " frames");
    if (i < 0)
        i += n;
    const auto f = static_cast<std::size_t>(i);
    // The Superposition is a copy of the frame's values and does not keep the whole trajectory's
    // fits alive.
    return py::cast(Fit(fits.transforms[f], RmsdData(fits)[f]));
}

// The fits of the frames selected by a slice, a boolean mask or an array of indices, in the
// order given.
Fits SelectFits(const Fits& fits, py::handle index)
{
    const std::size_t n = FrameCount(fits);
    std::vector<std::size_t> chosen;
    if (PySlice_Check(index.ptr())) {
        std::size_t start = 0, stop = 0, step = 0, length = 0;
        // compute returns false with a Python exception already set, as for a step of 0; this
        // passes that exception on unchanged.
        if (!py::reinterpret_borrow<py::slice>(index).compute(n, &start, &stop, &step, &length))
            throw py::error_already_set();
        // A negative step arrives as a huge unsigned value, and the sum wraps to the right frame.
        // For a reversed slice of 6 frames start is 5 and step is -1 modulo the word size, so k =
        // 1 gives 4.
        for (std::size_t k = 0; k < length; ++k)
            chosen.push_back(start + k * step);
    } else {
        py::array array = py::module_::import("numpy").attr("asarray")(index);
        const char kind = array.dtype().kind();
        // numpy turns an empty list into a float64 array, so a float array is let through if it
        // has no elements and selects no frames. Any other float index is refused and not cut to
        // an integer.
        if (array.ndim() != 1 || (kind != 'b' && kind != 'i' && kind != 'u' && !(kind == 'f' && array.size() == 0))) {
            throw py::type_error("Superpositions indices must be an int, a slice, or a 1-d array of ints or bools; got " +
                                 py::str(py::type::handle_of(index).attr("__name__")).cast<std::string>() +
                                 (kind == 'O' ? "" : " of dtype " + py::str(array.dtype()).cast<std::string>() +
                                                         " and shape " + ShapeText(array)));
        }
        if (kind == 'b') {
            // A mask must name each frame once; a shorter or longer one is an error and is not
            // padded or cut.
            if (static_cast<std::size_t>(array.shape(0)) != n) {
                throw py::index_error("boolean index has shape " + ShapeText(array) + " but there are " +
                                      std::to_string(n) + " frames");
            }
            const py::array_t<bool> mask(array);
            for (std::size_t f = 0; f < n; ++f)
                if (mask.at(static_cast<py::ssize_t>(f)))
                    chosen.push_back(f);
        } else {
            const py::array_t<long long> indices(array.attr("astype")("int64"));
            const auto count = static_cast<long long>(n);
            // Indices are taken one by one, so repeats and order survive: with 6 frames, [-1, 0,
            // 0] selects frames 5, 0 and 0. Each is checked before it is stored, which is what
            // makes the unchecked lookups below valid.
            for (py::ssize_t k = 0; k < indices.shape(0); ++k) {
                long long i = indices.at(k);
                if (i < -count || i >= count)
                    throw py::index_error("Superpositions index " + std::to_string(i) + " is out of range for " +
                                          std::to_string(n) + " frames");
                chosen.push_back(static_cast<std::size_t>(i < 0 ? i + count : i));
            }
        }
    }
    Fits out;
    out.transforms.resize(chosen.size());
    DoubleArray rmsd = NewArray({static_cast<py::ssize_t>(chosen.size())});
    // Null for an empty Fits, but then chosen is empty too, as no index can pass the checks above,
    // and the loop never reads through it.
    const double* from = RmsdData(fits);
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        out.transforms[k] = fits.transforms[chosen[k]];
        rmsd.mutable_data()[k] = from[chosen[k]];
    }
    out.rmsd = ReadOnly(rmsd);
    return out;
}

Fits FitsFromState(py::handle transformsObject, py::handle rmsdObject)
{
    DoubleArray transforms = AsDoubles(transformsObject, "transforms");
    DoubleArray rmsd = AsDoubles(rmsdObject, "rmsd");
    // Both arrays are checked together before anything is built, because the rest of the code
    // indexes transforms and rmsd by the same frame number.
    if (transforms.ndim() != 3 || transforms.shape(1) != 4 || transforms.shape(2) != 4 || rmsd.ndim() != 1 ||
        rmsd.shape(0) != transforms.shape(0))
        throw py::value_error("Superpositions state must hold transforms (frames, 4, 4) and rmsd (frames,)");
    Fits fits;
    fits.transforms.resize(static_cast<std::size_t>(transforms.shape(0)));
    // The 16 values per frame are in the library's own layout, as the pickling code writes them
    // with Get, and not the transposed layout of the matrix property. Changing one side alone
    // would swap rotations for their inverses.
    for (std::size_t f = 0; f < fits.transforms.size(); ++f)
        fits.transforms[f] = Matrix4x4(transforms.data() + 16 * f);
    // The copy gives the object an array of its own. Without it the read-only flag could end up on
    // an array the caller still uses, and a later write there would change the stored RMSDs.
    fits.rmsd = ReadOnly(DoubleArray(rmsd.attr("copy")()));
    return fits;
}

// Frame f of the output of apply: a new C-contiguous array of the input's shape.
Point3d* OutputFrame(Point3d* out, std::size_t f, std::size_t atoms) { return out + f * atoms; }
// Counts in floats, three per atom, where the Point3d form counts whole points; with this pair of
// overloads ApplyFits can be written once for both types.
float* OutputFrame(float* out, std::size_t f, std::size_t atoms) { return out + 3 * f * atoms; }

bool OutputFinite(const Point3d* frame, std::size_t atoms)
{
    return AllFinite(reinterpret_cast<const double*>(frame), 3 * atoms);
}
bool OutputFinite(const float* frame, std::size_t atoms) { return AllFinite(frame, 3 * atoms); }

// Every frame of view copied into out and moved by its own fit; the first frame with NaN or
// infinite coordinates, or frameCount.
template <class T, class Out>
std::size_t ApplyFits(const Fits& fits, const FrameView<T>& view, std::size_t frameCount, unsigned threads,
                      Progress& progress, Out* out)
{
    const std::size_t atoms = AtomsOf(view);
    const std::size_t perBlock = FramesPerBlock(frameCount, threads);
    const std::size_t perStep = FramesPerStep(atoms);
    // Shared by the blocks, and frameCount stands for no bad frame so far. Any real index is
    // smaller, so the first one found always replaces it.
    std::atomic<std::size_t> bad(frameCount);
    RunBlocks(CeilDivide(frameCount, perBlock), threads,
              [&](std::size_t b, const StopQuery& stopped) {
                  const std::size_t end = std::min(frameCount, (b + 1) * perBlock);
                  for (std::size_t first = b * perBlock; first < end && !stopped(); first += perStep) {
                      for (std::size_t f = first; f < std::min(end, first + perStep); ++f) {
                          Out* frame = OutputFrame(out, f, atoms);
                          // View and output hold the same element type, float with float or
                          // Point3d with Point3d, so the bytes can be copied as they are. The gaps
                          // of a strided view are dropped, as the output is packed.
                          std::memcpy(static_cast<void*>(frame), view.Frame(f), view.length * sizeof(T));
                          // Checked on the copy, while it is in cache.
                          if (!OutputFinite(frame, atoms)) {
                              // Lowers bad to f if f is smaller. When another thread changes the
                              // value first, compare_exchange_weak reloads current and the test
                              // runs again, so frames 12 and 5 found at once leave 5 in either
                              // order.
                              std::size_t current = bad.load();
                              while (f < current && !bad.compare_exchange_weak(current, f)) {
                              }
                          }
                          // Also runs for a frame just found bad. The block goes on so that the
                          // lowest bad frame is found for any thread count, and FitsApply throws
                          // the output away afterwards.
                          Geometry::TransformPoints(fits.transforms[f], frame, atoms);
                      }
                  }
              },
              progress);
    return bad.load();
}

py::array FitsApply(const Fits& fits, py::handle framesObject, py::handle threadsObject, py::handle progressObject)
{
    const Trajectory frames = ToTrajectory(framesObject, "frames");
    // Only the number of frames has to agree with the fits. The number of atoms may differ from
    // that of the fitted selection, so a fit on some atoms can move the whole structure.
    if (frames.frames != FrameCount(fits)) {
        throw py::value_error("frames has shape " + ShapeText(frames.array) + " but there are " +
                              std::to_string(FrameCount(fits)) + " fits: expected (" +
                              std::to_string(FrameCount(fits)) + ", n, 3)");
    }
    // The work estimate, points over all frames, is formed in double so that the product cannot
    // wrap as an integer would.
    const unsigned threads = ThreadsFor(threadsObject,
                                        static_cast<double>(frames.frames) * static_cast<double>(frames.atoms));
    Progress progress(progressObject, "apply");
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(frames.frames),
                                         static_cast<py::ssize_t>(frames.atoms), 3};
    std::size_t bad;
    py::array result;
    // The output follows the type in which the frames were read, so a float32 trajectory does not
    // double in size. Both branches assign to the same py::array, which shares the new array and
    // does not copy it.
    if (frames.floats != nullptr) {
        py::array_t<float, py::array::c_style> out(shape);
        bad = ApplyFits(fits, FloatView(frames), frames.frames, threads, progress, out.mutable_data());
        result = out;
    } else {
        DoubleArray out(shape);
        bad = ApplyFits(fits, DoubleView(frames), frames.frames, threads, progress,
                        reinterpret_cast<Point3d*>(out.mutable_data()));
        result = out;
    }
    // Reported only now, after the blocks are done and with the whole output filled; the exception
    // drops that output, so a partly wrong array never reaches the caller.
    if (bad != frames.frames)
        ThrowNotFinite(IndexedName("frames", bad));
    return result;
}

// superpose= of rmsd(): a bool (Python's or numpy's), nothing else.
bool ToFlag(py::handle object, const char* name)
{
    if (PyBool_Check(object.ptr()))
        return object.ptr() == Py_True;
    // numpy's bool is not a subclass of Python's, so the test above misses it, and a flag taken
    // from a numpy comparison would be refused without this one.
    const py::object numpyBool = py::module_::import("numpy").attr("bool_");
    if (py::isinstance(object, numpyBool))
        return object.cast<bool>();
    // Integers end here as well: superpose=1 is an error and is not read as True.
    throw py::type_error(std::string(name) + " must be True or False; got " +
                         py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
}

// Two structures of equal shape, both read in place as float32 or both as float64.
struct Pair {
    Coordinates first;
    Coordinates second;
};

Pair ToPair(py::handle a, const char* aName, py::handle b, const char* bName)
{
    // Each side is first read in the type that suits it. The library's calls take two float or two
    // double sets, never one of each, so if just one side came back as float32 both are read again
    // with float32 switched off.
    Pair pair{ToCoordinates(a, aName), ToCoordinates(b, bName)};
    if ((pair.first.floats != nullptr) != (pair.second.floats != nullptr))
        pair = Pair{ToCoordinates(a, aName, false), ToCoordinates(b, bName, false)};
    // The number of dimensions is compared along with the count, because arrays of different rank
    // can hold the same number of points.
    if (pair.first.count != pair.second.count || pair.first.array.ndim() != pair.second.array.ndim()) {
        throw py::value_error(std::string(aName) + " has shape " + ShapeText(pair.first.array) + " but " + bName +
                              " has shape " + ShapeText(pair.second.array) + "; they must be equal");
    }
    return pair;
}

// The pairwise matrix: NaN or infinite frames refused first, pairs that overflow after.
template <class T>
void PairwiseMatrix(const FrameView<T>& rows, std::size_t F, const FrameView<T>& columns, std::size_t G, bool square,
                    const double* weights, unsigned threads, std::size_t wanted, Progress& progress, double* out)
{
    // Checked before the matrix is computed, so a NaN found in the output by CheckPairs can be put
    // down to overflow. FitTrajectory can do it the other way round because it keeps one result
    // per frame to look back from.
    const std::size_t bad = FirstBadFrame(rows, 0, F);
    if (bad != F)
        ThrowNotFinite(IndexedName("frames", bad));
    // In the square case columns is the same set of frames as rows, and a second scan would find
    // nothing new.
    if (!square) {
        const std::size_t badOther = FirstBadFrame(columns, 0, G);
        if (badOther != G)
            ThrowNotFinite(IndexedName("other", badOther));
    }
    if (square) {
        SquareMatrix(rows, F, weights, threads, wanted, progress, out);
        CheckPairs(out, F, F, "frames");
    } else {
        CrossMatrix(rows, F, columns, G, weights, threads, wanted, progress, out);
        CheckPairs(out, F, G, "other");
    }
}

} // namespace

// Registers the two classes and then the three functions that produce or complement them. Fit and
// Fits are called Superposition and Superpositions in Python; the library's own
// Geometry::Superposition is a different type, used only inside superpose().
void BindSuperposition(py::module_& module)
{
    py::class_<Fit>(module, "Superposition", R"doc(
The best proper rigid motion of one structure onto another, as superpose() returns it.

The rotation acts on column vectors, as scipy's ``Rotation.apply`` and MDAnalysis: the fitted
coordinates are ``moving @ rotation.T + translation``. ``matrix`` is the same motion as a
homogeneous (4, 4) ``[[R, t], [0, 0, 0, 1]]``; ``transform`` is the library's Matrix4x4 (row
vectors, its transpose).

Notes
-----
An object made with ``Superposition.__new__`` alone holds the empty fit: NaN everywhere.

Examples
--------
>>> import numpy as np, geometry
>>> a = np.array([[0., 0, 0], [1, 0, 0], [0, 2, 0], [0, 0, 3]])
>>> fit = geometry.superpose(a + [1, 2, 3], a)
>>> print(np.round(fit.translation, 12) + 0.0, round(fit.rmsd, 12))
[-1. -2. -3.] 0.0
)doc")
        .def_property_readonly(
            "rotation",
            [](const Fit& fit) {
                // Filled anew on each access, so changing the returned array does not alter the
                // fit.
                DoubleArray r = NewArray({3, 3});
                WriteRotation(fit.transform, r.mutable_data());
                return r;
            },
            "The proper rotation R (3, 3) acting on column vectors, a new array.")
        .def_property_readonly(
            "translation",
            [](const Fit& fit) {
                DoubleArray t = NewArray({3});
                WriteTranslation(fit.transform, t.mutable_data());
                return t;
            },
            "The translation t (3,) applied after the rotation, a new array.")
        .def_readonly("rmsd", &Fit::rmsd, "The weighted RMSD after the fit, in the units of the coordinates.")
        .def_property_readonly(
            "matrix",
            [](const Fit& fit) {
                DoubleArray m = NewArray({4, 4});
                WriteColumnMatrix(fit.transform, m.mutable_data());
                return m;
            },
            "The homogeneous (4, 4) matrix [[R, t], [0, 0, 0, 1]] acting on column vectors, a new array.")
        .def_readonly("transform", &Fit::transform, "The library's Matrix4x4 of the motion (row vectors, p·M).")
        .def(
            "apply", [](const Fit& fit, py::object points) { return ApplyOne(fit.transform, points); },
            py::arg("points"), R"doc(
The points moved by the fit, as a new float64 array.

Parameters
----------
points : array_like, shape (n, 3) or (frames, n, 3)
    Real coordinates; the input is left unchanged.

Returns
-------
numpy.ndarray
    ``points @ rotation.T + translation``, of the shape of points.

Raises
------
ValueError
    For another shape, or NaN or infinite coordinates.
TypeError
    For an array that is not of real numbers.
)doc")
        .def("__repr__",
             [](const Fit& fit) {
                 return "Superposition(rmsd=" + FloatText(fit.rmsd) + ", translation=(" +
                        FloatText(fit.transform.Get(3, 0)) + ", " + FloatText(fit.transform.Get(3, 1)) + ", " +
                        FloatText(fit.transform.Get(3, 2)) + "))";
             })
        .def(py::pickle(
            [](const Fit& fit) {
                // Saves the library's matrix as it stands, not the transposed one of the matrix
                // property, so that the constructor in the second function can take the 16 values
                // back directly.
                DoubleArray m = NewArray({4, 4});
                fit.transform.Get(m.mutable_data());
                return py::make_tuple(m, fit.rmsd);
            },
            [](py::tuple t) {
                if (t.size() != 2)
                    throw std::runtime_error("Superposition state must hold the transform and the RMSD");
                DoubleArray m = AsDoubles(t[0], "transform");
                // Only the number of values is tested, so 16 values of any shape are accepted and
                // read in order.
                if (m.size() != 16)
                    throw std::runtime_error("Superposition state must hold a 4 x 4 transform");
                return Fit(Matrix4x4(m.data()), t[1].cast<double>());
            }));

    py::class_<Fits>(module, "Superpositions", R"doc(
The fits of every frame of a trajectory onto one reference, as superpose_frames() returns them.

``rmsd`` (frames,), ``rotation`` (frames, 3, 3), ``translation`` (frames, 3) and ``matrix``
(frames, 4, 4) follow the conventions of Superposition; ``fits[i]`` is the Superposition of
frame i, and ``fits[2:5]``, ``fits[[0, 7]]`` or ``fits[mask]`` the Superpositions of those
frames, in the order given.

Notes
-----
``rmsd`` is a read-only view of the object's own array; ``rotation``, ``translation`` and
``matrix`` are new arrays. An object made with ``Superpositions.__new__`` alone holds no frames.

Examples
--------
>>> import numpy as np, geometry
>>> frames = np.random.default_rng(0).normal(size=(6, 10, 3))
>>> fits = geometry.superpose_frames(frames, frames[0])
>>> print(len(fits), len(fits[1:4]), fits[0].rmsd < 1e-12)
6 3 True
)doc")
        .def_property_readonly("rmsd", &RmsdView, "The RMSD of each frame after its fit, (frames,), read-only.")
        .def_property_readonly(
            "rotation",
            [](const Fits& fits) {
                const auto n = static_cast<py::ssize_t>(FrameCount(fits));
                DoubleArray r = NewArray({n, 3, 3});
                // Each rotation takes 9 doubles, so frame f starts at 9 * f. With no frames the
                // loop does not run and the result has shape (0, 3, 3).
                for (std::size_t f = 0; f < FrameCount(fits); ++f)
                    WriteRotation(fits.transforms[f], r.mutable_data() + 9 * f);
                return r;
            },
            "The rotations (frames, 3, 3), acting on column vectors.")
        .def_property_readonly(
            "translation",
            [](const Fits& fits) {
                const auto n = static_cast<py::ssize_t>(FrameCount(fits));
                DoubleArray t = NewArray({n, 3});
                for (std::size_t f = 0; f < FrameCount(fits); ++f)
                    WriteTranslation(fits.transforms[f], t.mutable_data() + 3 * f);
                return t;
            },
            "The translations (frames, 3).")
        .def_property_readonly(
            "matrix",
            [](const Fits& fits) {
                const auto n = static_cast<py::ssize_t>(FrameCount(fits));
                DoubleArray m = NewArray({n, 4, 4});
                for (std::size_t f = 0; f < FrameCount(fits); ++f)
                    WriteColumnMatrix(fits.transforms[f], m.mutable_data() + 16 * f);
                return m;
            },
            "The homogeneous matrices (frames, 4, 4) acting on column vectors.")
        .def("__len__", &FrameCount)
        .def(
            "__getitem__",
            [](const Fits& fits, py::object index) -> py::object {
                // An integer, numpy's included (but not a bool or an array), picks one frame.
                if (!PyBool_Check(index.ptr()) && PyIndex_Check(index.ptr()) && !py::isinstance<py::array>(index))
                    return FitFromTransforms(fits, py::reinterpret_steal<py::object>(PyNumber_Index(index.ptr()))
                                                       .cast<py::ssize_t>());
                // A bool also ends up here and is refused: asarray turns it into an array without
                // dimensions, which SelectFits answers with a TypeError. Otherwise fits[True]
                // would quietly mean fits[1].
                return py::cast(SelectFits(fits, index));
            },
            py::arg("index"))
        .def("apply", &FitsApply, py::arg("frames"), py::arg("threads") = py::none(),
             py::arg("progress") = py::none(), R"doc(
Every frame moved by its own fit, as a new array.

Parameters
----------
frames : array_like, shape (frames, n, 3)
    One frame per fit, of any atoms (not only those fitted).
threads, progress
    As in superpose_frames().

Returns
-------
numpy.ndarray
    Frame i becomes ``frames[i] @ rotation[i].T + translation[i]``: float32 for float32 frames
    (each point computed in double and rounded once, as trajectory writers such as MDAnalysis's
    expect), float64 for every other dtype.

Raises
------
ValueError
    For a frame count other than the number of fits, another shape, or NaN or infinite
    coordinates (naming the frame).
)doc")
        .def("__repr__",
             [](const Fits& fits) { return "Superpositions(" + std::to_string(FrameCount(fits)) + " frames)"; })
        .def(py::pickle(
            [](const Fits& fits) {
                const auto n = static_cast<py::ssize_t>(FrameCount(fits));
                DoubleArray m = NewArray({n, 4, 4});
                for (std::size_t f = 0; f < FrameCount(fits); ++f)
                    fits.transforms[f].Get(m.mutable_data() + 16 * f);
                // An object without frames gives arrays of shape (0, 4, 4) and (0,), which
                // FitsFromState accepts, so the empty object survives pickling too.
                return py::make_tuple(m, RmsdView(fits));
            },
            [](py::tuple t) {
                if (t.size() != 2)
                    throw std::runtime_error("Superpositions state must hold the transforms and the RMSDs");
                return FitsFromState(t[0], t[1]);
            }));

    // The docstrings of the module's functions open with their Python signature.
    py::options options;
    // Holds for as long as options lives, that is to the end of this function. The methods of the
    // two classes were defined earlier and keep the signatures pybind11 generates.
    options.disable_function_signatures();
    module.def(
        "superpose",
        [](py::object moving, py::object reference, py::object weights) {
            const Pair pair = ToPair(moving, "moving", reference, "reference");
            const Coordinates& a = pair.first;
            const Coordinates& b = pair.second;
            const DoubleArray w = ToWeights(weights, a.count, a.array, "moving");
            // One lambda serves both branches below, so the fit is the same whether or not the GIL
            // is released. It picks the float or double form by the type of a alone, which is
            // enough because ToPair has made both sides the same.
            const auto fit = [&] {
                return a.floats != nullptr ? Geometry::Superpose(a.floats, b.floats, WeightsOrNull(w), a.count)
                                           : Geometry::Superpose(a.points, b.points, WeightsOrNull(w), a.count);
            };
            Geometry::Superposition s;
            if (a.count >= releaseThreshold) {
                // The call uses only pointers into arrays that pair and w keep alive. The GIL is
                // held again before the validity check, where an error message is built, and
                // before the result is converted.
                py::gil_scoped_release release;
                s = fit();
            } else {
                s = fit();
            }
            if (!s.valid)
                ThrowOverflow("moving and reference");
            return Fit(s.transform, s.rmsd);
        },
        py::arg("moving"), py::arg("reference"), py::arg("weights") = py::none(),
        R"doc(superpose(moving, reference, weights=None) -> Superposition

The best rigid superposition of moving onto reference.

The proper rotation and the translation that minimise the weighted RMSD between the two sets,
row i of one matched to row i of the other.

Parameters
----------
moving, reference : array_like, shape (n, 3)
    Real coordinates. float64 and float32 C-contiguous arrays are read in place (float32 when
    both are float32); every other real dtype and layout, numpy.longdouble included, is
    converted to float64. Results are float64 and the same bits as for the values as float64.
weights : array_like, shape (n,), optional
    Non-negative weights (masses, occupancies) that do not all vanish; None for equal weights.

Returns
-------
Superposition
    ``fit.rotation`` (3, 3) acting on column vectors, ``fit.translation`` (3,), ``fit.rmsd``,
    ``fit.matrix`` (4, 4) and ``fit.apply(points)``; the fitted coordinates are
    ``moving @ rotation.T + translation``, the convention of scipy's ``Rotation.apply`` and
    MDAnalysis.

Raises
------
ValueError
    For shapes other than (n, 3), unequal shapes, empty sets, NaN or infinite coordinates, bad
    weights, and coordinates so large that their sums overflow.
TypeError
    For arrays that are not of real numbers.

Notes
-----
The rotation is exact (the least RMSD over all proper rotations, to rounding), also for
planar, collinear and mirror-image sets. The arrays must not change during the call.

Examples
--------
>>> import numpy as np, geometry
>>> square = np.array([[0., 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]])
>>> turned = square @ np.array([[0., -1, 0], [1, 0, 0], [0, 0, 1]]).T
>>> fit = geometry.superpose(turned, square)
>>> print(np.allclose(fit.apply(turned), square), fit.rmsd < 1e-15)
True True
)doc");

    module.def(
        "rmsd",
        [](py::object a, py::object b, py::object weights, py::object superposeObject) {
            // Read first, so a wrong flag is reported before the arrays are looked at or
            // converted.
            const bool superpose = ToFlag(superposeObject, "superpose");
            const Pair pair = ToPair(a, "a", b, "b");
            const Coordinates& x = pair.first;
            const Coordinates& y = pair.second;
            const DoubleArray w = ToWeights(weights, x.count, x.array, "a");
            double value;
            {
                // Released here for any size, without the threshold that superpose() applies. The
                // value leaves the scope as a plain double, and it is checked once the GIL is
                // back.
                py::gil_scoped_release release;
                if (x.floats != nullptr)
                    value = superpose ? Geometry::MinimalRMSD(x.floats, y.floats, WeightsOrNull(w), x.count)
                                      : Geometry::RMSD(x.floats, y.floats, WeightsOrNull(w), x.count);
                else
                    value = superpose ? Geometry::MinimalRMSD(x.points, y.points, WeightsOrNull(w), x.count)
                                      : Geometry::RMSD(x.points, y.points, WeightsOrNull(w), x.count);
            }
            // Tests for infinity as well as NaN, since an RMSD that is too large for a double can
            // come out as either.
            if (!std::isfinite(value))
                ThrowOverflow("a and b");
            return value;
        },
        py::arg("a"), py::arg("b"), py::arg("weights") = py::none(), py::arg("superpose") = true,
        R"doc(rmsd(a, b, weights=None, superpose=True) -> float

The weighted RMSD between two structures, after their best superposition or as they stand.

Parameters
----------
a, b : array_like, shape (n, 3)
    Real coordinates, row i of one matched to row i of the other (dtypes as in superpose()).
weights : array_like, shape (n,), optional
    As in superpose().
superpose : bool, default True
    True for the RMSD after the best superposition of a onto b (that of ``superpose(a, b)``,
    without forming the rotation); False for the coordinates as they stand.

Returns
-------
float
    The RMSD, in the units of the coordinates.

Raises
------
ValueError
    As superpose().
TypeError
    For arrays that are not of real numbers, and for a superpose that is not a bool.

Examples
--------
>>> import numpy as np, geometry
>>> a = np.array([[0., 0, 0], [1, 0, 0], [0, 1, 0]])
>>> print(round(geometry.rmsd(a, a + 2.0), 12), geometry.rmsd(a, a + 2.0, superpose=False))
0.0 3.4641016151377544
)doc");

    module.def(
        "superpose_frames",
        [](py::object framesObject, py::object referenceObject, py::object weightsObject, py::object threadsObject,
           py::object progressObject) {
            const Trajectory frames = ToTrajectory(framesObject, "frames");
            // The reference is always read as double, also for float32 frames, so both forms of
            // FitFrames take the same reference type and only the frames stay in single precision.
            const PointSet reference = ToPointSet(referenceObject, "reference");
            if (reference.count != frames.atoms) {
                throw py::value_error("reference has shape " + ShapeText(reference.array) + " but frames has shape " +
                                      ShapeText(frames.array) + ": expected (" + std::to_string(frames.atoms) +
                                      ", 3)");
            }
            const DoubleArray w = ToWeights(weightsObject, frames.atoms, frames.array, "frames");
            // The number of points over all frames measures the work, in double to rule out
            // integer overflow.
            const unsigned threads = ThreadsFor(
                threadsObject, static_cast<double>(frames.frames) * static_cast<double>(frames.atoms));
            Progress progress(progressObject, "superpose");
            if (frames.floats != nullptr)
                return FitTrajectory(FloatView(frames), frames.frames, reference.points, WeightsOrNull(w), threads,
                                     progress);
            return FitTrajectory(DoubleView(frames), frames.frames, reference.points, WeightsOrNull(w), threads,
                                 progress);
        },
        py::arg("frames"), py::arg("reference"), py::arg("weights") = py::none(), py::arg("threads") = py::none(),
        py::arg("progress") = py::none(),
        R"doc(superpose_frames(frames, reference, weights=None, threads=None, progress=None) -> Superpositions

Fits every frame of a trajectory onto one reference.

Parameters
----------
frames : array_like, shape (frames, n, 3)
    Real coordinates (dtypes as in superpose()). float32 frames are read in place when each frame
    is C-contiguous, as in a C-contiguous array or a slice of its frames (``frames[::10]``,
    ``frames[100:]``): no float64 copy is made, and the results are the same bits as for
    ``frames.astype(numpy.float64)``.
reference : array_like, shape (n, 3)
    The structure every frame is fitted onto.
weights : array_like, shape (n,), optional
    As in superpose().
threads : int, optional
    None for the cores this process may run on (its CPU affinity; fewer for a small call), 1 to
    run on the calling thread; any integer type (numpy's too). The frames are split over the
    threads; the results are the same bits for any count.
progress : bool or callable, optional
    None or False for none; a callable receiving the fraction done (0 to 1) after each block of
    frames; True for a terminal bar in percent (when tqdm is installed and stderr is a
    terminal).

Returns
-------
Superpositions
    ``fits.rmsd`` (frames,), ``fits.rotation`` (frames, 3, 3), ``fits.translation``
    (frames, 3), ``fits.matrix`` (frames, 4, 4), ``fits[i]`` the Superposition of frame i and
    ``fits.apply(frames)`` every frame fitted onto the reference. Each frame's fit is bit for
    bit the one ``superpose(frames[i], reference, weights)`` gives.

Raises
------
ValueError
    As superpose(); a frame with NaN or infinite coordinates is named by its index.
TypeError
    As superpose(), and for threads or progress of another type.
KeyboardInterrupt
    On Ctrl-C, within about a tenth of a second (the work of a frame more for very large
    frames).

Notes
-----
The GIL is released while the frames are fitted. The frames must not change during the call
(from another thread, say): the results, and which error is raised, are then undefined.

Examples
--------
>>> import numpy as np, geometry
>>> reference = np.random.default_rng(1).normal(size=(20, 3))
>>> frames = np.stack([reference + shift for shift in ([0, 0, 0], [1, 2, 3])])
>>> print(geometry.superpose_frames(frames, reference).rmsd.round(12) + 0.0)
[0. 0.]
)doc");

    module.def(
        "pairwise_rmsd",
        [](py::object framesObject, py::object otherObject, py::object weightsObject, py::object threadsObject,
           py::object progressObject) {
            Trajectory frames = ToTrajectory(framesObject, "frames");
            // Only None selects the square form. Passing the same array as other computes all F *
            // F pairs separately, and CrossMatrix first packs a second copy, because the rows then
            // do not lie before the columns.
            const bool square = otherObject.is_none();
            Trajectory other = square ? frames : ToTrajectory(otherObject, "other");
            // Both read in place as float32, or both as float64.
            if ((frames.floats != nullptr) != (other.floats != nullptr)) {
                // Never reached in the square case, where both sides are the same trajectory.
                // Reading float32 in double loses nothing, while the opposite conversion would
                // round the float64 side.
                frames = ToTrajectory(framesObject, "frames", false);
                other = ToTrajectory(otherObject, "other", false);
            }
            if (other.atoms != frames.atoms) {
                throw py::value_error("other has shape " + ShapeText(other.array) + " but frames has shape " +
                                      ShapeText(frames.array) + ": the numbers of atoms differ");
            }
            const DoubleArray w = ToWeights(weightsObject, frames.atoms, frames.array, "frames");
            // The square form computes each pair once, about half of F * F; without the factor the
            // estimate of work given to ThreadsFor would be twice too high.
            const double pairs = square ? 0.5 * static_cast<double>(frames.frames) * static_cast<double>(frames.frames)
                                        : static_cast<double>(frames.frames) * static_cast<double>(other.frames);
            const unsigned threads = ThreadsFor(threadsObject, pairs * static_cast<double>(frames.atoms));
            Progress progress(progressObject, "pairwise RMSD");
            const std::size_t F = frames.frames;
            const std::size_t G = other.frames;
            DoubleArray result = NewArray({static_cast<py::ssize_t>(F), static_cast<py::ssize_t>(G)});
            // Aims at 8 blocks per thread, at least 32, but not so many that a block would have
            // fewer than 8 rows. With F = 100 and 8 threads that is min(12, 64) = 12; with F = 5
            // the division gives 0 and is raised to 1, as wanted is used as a divisor later.
            const std::size_t wanted = std::max<std::size_t>(
                1, std::min(F / minimumRows, std::max<std::size_t>(minimumBlocks, blocksPerThread * threads)));
            // Both branches fill the same float64 result; only the type in which the coordinates
            // are read differs.
            if (frames.floats != nullptr)
                PairwiseMatrix(FloatView(frames), F, FloatView(other), G, square, WeightsOrNull(w), threads, wanted,
                               progress, result.mutable_data());
            else
                PairwiseMatrix(DoubleView(frames), F, DoubleView(other), G, square, WeightsOrNull(w), threads,
                               wanted, progress, result.mutable_data());
            return result;
        },
        py::arg("frames"), py::arg("other") = py::none(), py::arg("weights") = py::none(),
        py::arg("threads") = py::none(), py::arg("progress") = py::none(),
        R"doc(pairwise_rmsd(frames, other=None, weights=None, threads=None, progress=None) -> numpy.ndarray

The matrix of minimal RMSDs (after the best superposition of each pair) between frames.

Parameters
----------
frames : array_like, shape (F, n, 3)
    Real coordinates (dtypes and float32 frames read in place as in superpose_frames()).
other : array_like, shape (G, n, 3), optional
    None for the square matrix of frames against themselves.
weights, threads
    As in superpose_frames().
progress : bool or callable, optional
    As in superpose_frames(), reported per block of rows.

Returns
-------
numpy.ndarray
    (F, F), symmetric with a zero diagonal, each pair computed once with the lower-numbered
    frame moving; or, with other, (F, G) with ``frames[i]`` moving onto ``other[j]``; float64.

Raises
------
ValueError
    As superpose_frames(), for other with a different number of atoms, and for a pair of
    frames whose sums overflow (naming both).
TypeError, KeyboardInterrupt
    As superpose_frames().

Notes
-----
A value is the same bits whatever the thread count and however the work is cut, so the square
matrix can be assembled from blocks of frames I before J: ``pairwise_rmsd(frames[I],
other=frames[J])`` above the diagonal, ``pairwise_rmsd(frames[I])`` on it, mirrored below. The
frames must not change during the call.

Examples
--------
>>> import numpy as np, geometry
>>> a = np.random.default_rng(2).normal(size=(8, 3))
>>> print(geometry.pairwise_rmsd(np.stack([a, a + 1.0, a[::-1]])).round(3))
[[0.    0.    1.171]
 [0.    0.    1.171]
 [1.171 1.171 0.   ]]
)doc");
}

} // namespace GeometryPython
