// TrajectoryAnalysis.cpp: the average structure, RMSF, radius of gyration and gyration tensor.
#include "TrajectoryAnalysis.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Superposition.h"

namespace Geometry {

namespace {

// Fits trajectory frames onto a target and sums over the moved frames to get means, fluctuations
// and an iterated average, and computes the radius and tensor of single structures. Each public
// call wraps its raw pointer in PointFrames or FloatFrames and passes it to one template, so both
// coordinate types run the same arithmetic in double. In the fitted paths the data goes from
// FitFrames, which fills one transform per frame, through ForEachMoved, which feeds moved points
// to MeanOf and then to FluctuationsOf, which needs the finished mean. The functions share no
// mutable state; everything passes through arguments and caller-owned arrays.
const double quietNaN = std::numeric_limits<double>::quiet_NaN();

// Atoms are taken in chunks whose sums (24 kB of points) stay in the first-level cache while
// every frame adds to them; a chunk boundary never changes the order of an atom's sum.
constexpr std::size_t atomsPerChunk = 1024;

// Frame f of a Point3d trajectory: atomCount points from frames + f * atomCount.
struct PointFrames {
    const Point3d* data;
    std::size_t stride; // points per frame
    bool valid(std::size_t atomCount) const { return data != nullptr && atomCount > 0; }
    // No bounds check: callers test valid first and keep f below the frame count and i below
    // atomCount.
    Point3d At(std::size_t f, std::size_t i) const { return data[f * stride + i]; }
};

// Frame f of a float trajectory: xyz triples from frames + f * stride, widened to double.
struct FloatFrames {
    const float* data;
    std::size_t stride; // floats per frame
    bool valid(std::size_t atomCount) const
    {
        // Dividing the stride instead of multiplying atomCount by 3 avoids overflow for a huge
        // atomCount. Rounding down keeps the test exact: with 5 atoms a stride of 14 gives 4 and
        // is refused, 15 gives 5 and passes.
        return data != nullptr && atomCount > 0 && stride / 3 >= atomCount;
    }
    Point3d At(std::size_t f, std::size_t i) const
    {
        const float* p = data + f * stride + 3 * i;
        return Point3d(p[0], p[1], p[2]);
    }
};

// The two FitFrames overloads give the templates one name to call. Points are packed, with stride
// equal to atomCount in every PointFrames built here, so no stride is passed on; the float
// overload has to pass its own.
void FitFrames(const PointFrames& frames, std::size_t frameCount, std::size_t atomCount, const Point3d* target,
               const double* weights, double* rmsd, Matrix4x4* transforms)
{
    SuperposeFrames(frames.data, frameCount, atomCount, target, weights, rmsd, transforms);
}

void FitFrames(const FloatFrames& frames, std::size_t frameCount, std::size_t atomCount, const Point3d* target,
               const double* weights, double* rmsd, Matrix4x4* transforms)
{
    SuperposeFrames(frames.data, frameCount, atomCount, frames.stride, target, weights, rmsd, transforms);
}

// Calls add(i, p) for every atom i of [begin, end) and frame f in frame order, p the point of
// frame f moved by transforms[f] (as it stands when transforms is nullptr). An affine motion
// (last column 0, 0, 0, 1, as every fit is) skips the division of Matrix4x4::Transform: its
// weight is exactly 1 for a finite point, so the bits are the same.
template <class Frames, class Add>
void ForEachMoved(const Frames& frames, std::size_t frameCount, const Matrix4x4* transforms, std::size_t begin,
                  std::size_t end, Add add)
{
    // Frames are the outer loop and atoms the inner one, so each atom receives its terms in frame
    // order whatever range is asked for. Swapping the loops would keep that order but jump a whole
    // frame in memory for every term.
    for (std::size_t f = 0; f < frameCount; ++f) {
        if (transforms == nullptr) {
            for (std::size_t i = begin; i < end; ++i)
                add(i, frames.At(f, i));
            continue;
        }
        const Matrix4x4& m = transforms[f];
        const double* const e = m;
        // The test is written as equalities under a negation so that a NaN in the last column
        // fails it and takes the general Transform path. A NaN elsewhere still spreads through the
        // sums below.
        if (!(e[3] == 0.0 && e[7] == 0.0 && e[11] == 0.0 && e[15] == 1.0)) {
            for (std::size_t i = begin; i < end; ++i)
                add(i, m.Transform(frames.At(f, i)));
            continue;
        }
        for (std::size_t i = begin; i < end; ++i) {
            const Point3d p = frames.At(f, i);
            // Points are row vectors, so each coordinate uses one column of the matrix and the
            // translation sits in e[12] to e[14]. The parentheses fix the order of the additions;
            // regrouping them could change the last bits and break the match with Transform.
            add(i, Point3d(((p.x * e[0] + p.y * e[4]) + p.z * e[8]) + e[12],
                           ((p.x * e[1] + p.y * e[5]) + p.z * e[9]) + e[13],
                           ((p.x * e[2] + p.y * e[6]) + p.z * e[10]) + e[14]));
        }
    }
}

// The output array doubles as the accumulator: each chunk is zeroed, summed over all frames and
// divided before the next chunk starts. mean must therefore not overlap the frames being read.
template <class Frames>
void MeanOf(const Frames& frames, std::size_t frameCount, std::size_t atomCount, const Matrix4x4* transforms,
            std::size_t atomBegin, std::size_t atomEnd, Point3d* mean)
{
    if (mean == nullptr)
        return;
    // An atomEnd past the last atom is cut back here, and an atomBegin at or past the end makes
    // the loops empty, so nothing outside the structure is written.
    const std::size_t end = atomEnd < atomCount ? atomEnd : atomCount;
    if (frameCount == 0 || !frames.valid(atomCount)) {
        for (std::size_t i = atomBegin; i < end; ++i)
            mean[i] = Point3d(quietNaN, quietNaN, quietNaN);
        return;
    }
    const double count = static_cast<double>(frameCount);
    for (std::size_t c0 = atomBegin; c0 < end; c0 += atomsPerChunk) {
        // Comparing the remaining length avoids overflow in c0 + atomsPerChunk, and end - c0
        // cannot wrap because c0 < end. Atoms 0 to 2500 give the chunks [0, 1024), [1024, 2048)
        // and [2048, 2500).
        const std::size_t c1 = end - c0 < atomsPerChunk ? end : c0 + atomsPerChunk;
        for (std::size_t i = c0; i < c1; ++i)
            mean[i] = Point3d(0.0, 0.0, 0.0);
        ForEachMoved(frames, frameCount, transforms, c0, c1, [mean](std::size_t i, const Point3d& p) {
            mean[i].x += p.x;
            mean[i].y += p.y;
            mean[i].z += p.z;
        });
        for (std::size_t i = c0; i < c1; ++i)
            mean[i] = Point3d(mean[i].x / count, mean[i].y / count, mean[i].z / count);
    }
}

template <class Frames>
void FluctuationsOf(const Frames& frames, std::size_t frameCount, std::size_t atomCount, const Matrix4x4* transforms,
                    const Point3d* mean, std::size_t atomBegin, std::size_t atomEnd, double* rmsf)
{
    if (rmsf == nullptr)
        return;
    const std::size_t end = atomEnd < atomCount ? atomEnd : atomCount;
    // Without a mean there is nothing to measure deviations from, so the requested range becomes
    // NaN, as it does for unusable frames. Only a null rmsf leaves no trace.
    if (frameCount == 0 || mean == nullptr || !frames.valid(atomCount)) {
        for (std::size_t i = atomBegin; i < end; ++i)
            rmsf[i] = quietNaN;
        return;
    }
    const double count = static_cast<double>(frameCount);
    for (std::size_t c0 = atomBegin; c0 < end; c0 += atomsPerChunk) {
        const std::size_t c1 = end - c0 < atomsPerChunk ? end : c0 + atomsPerChunk;
        for (std::size_t i = c0; i < c1; ++i)
            rmsf[i] = 0.0;
        // rmsf[i] holds a sum of squared distances until the last loop turns it into a root mean
        // square. For one atom at x = 1 and x = 3 with mean 2 the sum is 1 + 1 = 2, and sqrt(2 /
        // 2) = 1.
        ForEachMoved(frames, frameCount, transforms, c0, c1, [mean, rmsf](std::size_t i, const Point3d& p) {
            const double dx = p.x - mean[i].x, dy = p.y - mean[i].y, dz = p.z - mean[i].z;
            rmsf[i] += (dx * dx + dy * dy) + dz * dz;
        });
        for (std::size_t i = c0; i < c1; ++i)
            rmsf[i] = std::sqrt(rmsf[i] / count);
    }
}

bool AnyInvalid(const Matrix4x4* transforms, std::size_t frameCount)
{
    for (std::size_t f = 0; f < frameCount; ++f) {
        const double* const e = transforms[f];
        // One element is enough to test, because a failed fit sets all sixteen elements of its
        // transform to NaN.
        if (std::isnan(e[0]))
            return true;
    }
    return false;
}

// Overwrites results that earlier rounds may already have written, so a failed call leaves no
// half-finished values behind. Each array may be null and is then skipped.
void FillInvalid(Point3d* positions, std::size_t atomCount, Matrix4x4* transforms, double* rmsd,
                 std::size_t frameCount)
{
    if (positions != nullptr)
        for (std::size_t i = 0; i < atomCount; ++i)
            positions[i] = Point3d(quietNaN, quietNaN, quietNaN);
    for (std::size_t f = 0; transforms != nullptr && f < frameCount; ++f) {
        double* const e = transforms[f];
        for (int k = 0; k < 16; ++k)
            e[k] = quietNaN;
    }
    for (std::size_t f = 0; rmsd != nullptr && f < frameCount; ++f)
        rmsd[f] = quietNaN;
}

template <class Frames>
AverageStructureResult AverageOf(const Frames& frames, std::size_t frameCount, std::size_t atomCount,
                                 const Point3d* reference, const double* weights, double tolerance,
                                 std::size_t maxIterations, Point3d* positions, Matrix4x4* transforms, double* rmsd)
{
    const AverageStructureResult invalid{0, false, quietNaN, false};
    // positions and transforms are required because the rounds below use them as working storage;
    // only rmsd is optional. The negated comparison refuses a NaN tolerance as well as a negative
    // one.
    if (frameCount == 0 || !frames.valid(atomCount) || positions == nullptr || transforms == nullptr ||
        !(tolerance >= 0.0) || maxIterations == 0) {
        FillInvalid(positions, atomCount, transforms, rmsd, frameCount);
        return invalid;
    }
    std::vector<Point3d> target(atomCount);
    std::vector<double> ownRmsd(rmsd == nullptr ? frameCount : 0);
    // The fits write their RMSDs to the caller's array or, when there is none, to ownRmsd, which
    // otherwise stays empty.
    double* const fitRmsd = rmsd == nullptr ? ownRmsd.data() : rmsd;
    for (std::size_t i = 0; i < atomCount; ++i)
        target[i] = reference != nullptr ? reference[i] : frames.At(0, i);

    // Zero iterations and a NaN change mark that no round has finished. If the first fit fails,
    // the loop leaves both as they are and the check after it reports the failure.
    AverageStructureResult result{0, false, quietNaN, true};
    for (std::size_t k = 1; k <= maxIterations; ++k) {
        FitFrames(frames, frameCount, atomCount, target.data(), weights, fitRmsd, transforms);
        // This has to come before the averaging: a single NaN transform would turn the mean of
        // every atom into NaN.
        if (AnyInvalid(transforms, frameCount))
            break;
        MeanOf(frames, frameCount, atomCount, transforms, 0, atomCount, positions);
        result.iterations = k;
        // Compares the new average with the target just used, without fitting them, so a drift or
        // turn of the whole structure counts as change too. A NaN change fails the test below and
        // never counts as convergence.
        result.change = RMSD(positions, target.data(), weights, atomCount);
        if (result.change <= tolerance) {
            result.converged = true;
            break;
        }
        // The average becomes the next target. After the last permitted round this copy is not
        // used again, and the result keeps converged false.
        std::memcpy(static_cast<void*>(target.data()), positions, atomCount * sizeof(Point3d));
    }
    // Catches a failure in the first round and an average whose distance from its target is NaN. A
    // fit failing in a later round leaves a finite change here and is caught by the fit below,
    // which uses the same target.
    if (result.iterations == 0 || std::isnan(result.change)) {
        FillInvalid(positions, atomCount, transforms, rmsd, frameCount);
        return invalid;
    }
    // The transforms from the loop move the frames onto the previous target, not onto the average
    // being returned. This pass replaces them, and the RMSDs, with fits onto positions.
    FitFrames(frames, frameCount, atomCount, positions, weights, fitRmsd, transforms);
    if (AnyInvalid(transforms, frameCount)) {
        FillInvalid(positions, atomCount, transforms, rmsd, frameCount);
        return invalid;
    }
    return result;
}

template <class Frames>
void RMSFOf(const Frames& frames, std::size_t frameCount, std::size_t atomCount, const Point3d* reference,
            const double* weights, double* rmsf)
{
    if (rmsf == nullptr)
        return;
    // Tested before the vectors are created, so refused input costs no allocation.
    if (frameCount == 0 || !frames.valid(atomCount)) {
        for (std::size_t i = 0; i < atomCount; ++i)
            rmsf[i] = quietNaN;
        return;
    }
    std::vector<Matrix4x4> transforms(reference != nullptr ? frameCount : 0);
    std::vector<Point3d> mean(atomCount);
    if (reference != nullptr) {
        FitFrames(frames, frameCount, atomCount, reference, weights, nullptr, transforms.data());
        // Each atom's average runs over all frames, so one frame that cannot be fitted makes the
        // result NaN for every atom.
        if (AnyInvalid(transforms.data(), frameCount)) {
            for (std::size_t i = 0; i < atomCount; ++i)
                rmsf[i] = quietNaN;
            return;
        }
    }
    // Null moves make ForEachMoved take the frames as they stand. Both passes below must get the
    // same moves, or the deviations would be measured from the mean of differently placed frames.
    const Matrix4x4* const moves = reference != nullptr ? transforms.data() : nullptr;
    MeanOf(frames, frameCount, atomCount, moves, 0, atomCount, mean.data());
    FluctuationsOf(frames, frameCount, atomCount, moves, mean.data(), 0, atomCount, rmsf);
}

// The total weight, or 0 for no points, a null pointer, or a negative or non-finite weight.
double TotalWeight(const double* weights, std::size_t n)
{
    // Null weights count as 1 for each point, so the total is n, which is 0 for an empty set and
    // is then refused by the callers' total > 0 test.
    if (weights == nullptr)
        return static_cast<double>(n);
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The negated comparison also catches NaN. Returning 0 lets callers handle bad weights and
        // a zero total with one test.
        if (!(weights[i] >= 0.0) || !std::isfinite(weights[i]))
            return 0.0;
        total += weights[i];
    }
    // Finite weights can still add up to infinity, which would make the later divisions
    // meaningless, so that counts as unusable too.
    return std::isfinite(total) ? total : 0.0;
}

// The weighted centroid of a structure with total weight total > 0.
template <class Points>
Point3d Centroid(const Points& points, const double* weights, std::size_t n, double total)
{
    double x = 0.0, y = 0.0, z = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point3d p = points.At(0, i);
        // Multiplying by 1.0 is exact, so null weights and explicit ones give the same bits.
        const double w = weights != nullptr ? weights[i] : 1.0;
        x += w * p.x;
        y += w * p.y;
        z += w * p.z;
    }
    return Point3d(x / total, y / total, z / total);
}

template <class Points>
double RadiusOf(const Points& points, const double* weights, std::size_t n)
{
    const double total = TotalWeight(weights, n);
    if (!points.valid(n) || !(total > 0.0))
        return quietNaN;
    // The centroid needs a full pass of its own before the deviations can be summed. Points at x =
    // 0 and x = 2 with weights 1 and 3 give c = 6 / 4 = 1.5, a sum of 2.25 + 3 * 0.25 = 3 and a
    // radius of sqrt(3 / 4), about 0.866.
    const Point3d c = Centroid(points, weights, n, total);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point3d p = points.At(0, i);
        const double dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
        const double w = weights != nullptr ? weights[i] : 1.0;
        sum += w * ((dx * dx + dy * dy) + dz * dz);
    }
    const double radius = std::sqrt(sum / total);
    // A sum that overflows gives infinity, which is reported as NaN like other unusable input.
    // Non-finite coordinates need no test of their own, since they make the centroid and then the
    // sum non-finite.
    return std::isfinite(radius) ? radius : quietNaN;
}

template <class Points>
Matrix3x3 TensorOf(const Points& points, const double* weights, std::size_t n)
{
    const double total = TotalWeight(weights, n);
    if (!points.valid(n) || !(total > 0.0))
        return Matrix3x3(quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN);
    const Point3d c = Centroid(points, weights, n, total);
    // Six sums are enough because the tensor is symmetric; the other three elements are mirrored
    // when the matrix is built.
    double xx = 0.0, xy = 0.0, xz = 0.0, yy = 0.0, yz = 0.0, zz = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point3d p = points.At(0, i);
        const double dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
        const double w = weights != nullptr ? weights[i] : 1.0;
        xx += w * (dx * dx);
        xy += w * (dx * dy);
        xz += w * (dx * dz);
        yy += w * (dy * dy);
        yz += w * (dy * dz);
        zz += w * (dz * dz);
    }
    xx /= total;
    xy /= total;
    xz /= total;
    yy /= total;
    yz /= total;
    zz /= total;
    // One non-finite element discards the whole tensor. Points at x = -1e200 and x = 1e200 on the
    // axis overflow only xx, yet all nine elements become NaN rather than leaving a matrix that is
    // partly usable.
    if (!(std::isfinite(xx) && std::isfinite(xy) && std::isfinite(xz) && std::isfinite(yy) && std::isfinite(yz) &&
          std::isfinite(zz)))
        return Matrix3x3(quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN, quietNaN);
    return Matrix3x3(xx, xy, xz, xy, yy, yz, xz, yz, zz);
}

} // namespace

void MeanPositions(const Point3d* frames, std::size_t frameCount, std::size_t atomCount, const Matrix4x4* transforms,
                   std::size_t atomBegin, std::size_t atomEnd, Point3d* mean)
{
    MeanOf(PointFrames{frames, atomCount}, frameCount, atomCount, transforms, atomBegin, atomEnd, mean);
}

void MeanPositions(const float* frames, std::size_t frameCount, std::size_t atomCount, std::size_t frameStride,
                   const Matrix4x4* transforms, std::size_t atomBegin, std::size_t atomEnd, Point3d* mean)
{
    MeanOf(FloatFrames{frames, frameStride}, frameCount, atomCount, transforms, atomBegin, atomEnd, mean);
}

void Fluctuations(const Point3d* frames, std::size_t frameCount, std::size_t atomCount, const Matrix4x4* transforms,
                  const Point3d* mean, std::size_t atomBegin, std::size_t atomEnd, double* rmsf)
{
    FluctuationsOf(PointFrames{frames, atomCount}, frameCount, atomCount, transforms, mean, atomBegin, atomEnd, rmsf);
}

void Fluctuations(const float* frames, std::size_t frameCount, std::size_t atomCount, std::size_t frameStride,
                  const Matrix4x4* transforms, const Point3d* mean, std::size_t atomBegin, std::size_t atomEnd,
                  double* rmsf)
{
    FluctuationsOf(FloatFrames{frames, frameStride}, frameCount, atomCount, transforms, mean, atomBegin, atomEnd,
                   rmsf);
}

void MergeGroups(const Point3d* groupMeans, const double* groupRMSF, std::size_t frameCount, std::size_t groupFrames,
                 std::size_t atomCount, std::size_t atomBegin, std::size_t atomEnd, Point3d* mean, double* rmsf)
{
    // Unlike the averaging calls, this returns without writing NaN, so the caller's arrays keep
    // their old contents.
    if (frameCount == 0 || groupFrames == 0 || groupMeans == nullptr || (rmsf != nullptr && groupRMSF == nullptr))
        return;
    // Rounds up without forming frameCount + groupFrames - 1, which could overflow. 10 frames in
    // groups of 4 give 2 + 1 = 3 groups, the last holding 2 frames.
    const std::size_t groups = frameCount / groupFrames + (frameCount % groupFrames != 0 ? 1 : 0);
    const std::size_t end = atomEnd < atomCount ? atomEnd : atomCount;
    for (std::size_t i = atomBegin; i < end; ++i) {
        // The running totals start from group 0, which is itself short when there are fewer frames
        // than groupFrames.
        double count = static_cast<double>(frameCount < groupFrames ? frameCount : groupFrames);
        Point3d m = groupMeans[i];
        // the sum of squared deviations from the mean, m2 = count * rmsf^2
        double m2 = rmsf != nullptr ? groupRMSF[i] * groupRMSF[i] * count : 0.0;
        for (std::size_t g = 1; g < groups; ++g) {
            const std::size_t first = g * groupFrames;
            const double inGroup = static_cast<double>(frameCount - first < groupFrames ? frameCount - first
                                                                                          : groupFrames);
            const double total = count + inGroup;
            const Point3d& other = groupMeans[g * atomCount + i];
            // The differences must be taken from the running mean before it moves, because the
            // update of m2 below uses them as well.
            const double dx = other.x - m.x, dy = other.y - m.y, dz = other.z - m.z;
            const double share = inGroup / total;
            m = Point3d(m.x + dx * share, m.y + dy * share, m.z + dz * share);
            if (rmsf != nullptr) {
                const double r = groupRMSF[g * atomCount + i];
                // Adds the spread inside the group and the spread between the two means. Frames at
                // x = 1, 3 and 5 in groups of 2 start with m = 2, m2 = 2; the second group has dx
                // = 3, so m becomes 3 and m2 = 2 + 0 + 9 * (2 * 1 / 3) = 8, the same as 4 + 0 + 4
                // taken directly.
                m2 = (m2 + r * r * inGroup) + ((dx * dx + dy * dy) + dz * dz) * (count * inGroup / total);
            }
            count = total;
        }
        if (mean != nullptr)
            mean[i] = m;
        if (rmsf != nullptr)
            rmsf[i] = std::sqrt(m2 / count);
    }
}

AverageStructureResult AverageStructure(const Point3d* frames, std::size_t frameCount, std::size_t atomCount,
                                        const Point3d* reference, const double* weights, double tolerance,
                                        std::size_t maxIterations, Point3d* positions, Matrix4x4* transforms,
                                        double* rmsd)
{
    return AverageOf(PointFrames{frames, atomCount}, frameCount, atomCount, reference, weights, tolerance,
                     maxIterations, positions, transforms, rmsd);
}

AverageStructureResult AverageStructure(const float* frames, std::size_t frameCount, std::size_t atomCount,
                                        std::size_t frameStride, const Point3d* reference, const double* weights,
                                        double tolerance, std::size_t maxIterations, Point3d* positions,
                                        Matrix4x4* transforms, double* rmsd)
{
    return AverageOf(FloatFrames{frames, frameStride}, frameCount, atomCount, reference, weights, tolerance,
                     maxIterations, positions, transforms, rmsd);
}

void RMSF(const Point3d* frames, std::size_t frameCount, std::size_t atomCount, const Point3d* reference,
          const double* weights, double* rmsf)
{
    RMSFOf(PointFrames{frames, atomCount}, frameCount, atomCount, reference, weights, rmsf);
}

void RMSF(const float* frames, std::size_t frameCount, std::size_t atomCount, std::size_t frameStride,
          const Point3d* reference, const double* weights, double* rmsf)
{
    RMSFOf(FloatFrames{frames, frameStride}, frameCount, atomCount, reference, weights, rmsf);
}

double RadiusOfGyration(const Point3d* points, const double* weights, std::size_t n)
{
    // A single structure is treated as a trajectory of one frame, so only At(0, i) is read.
    return RadiusOf(PointFrames{points, n}, weights, n);
}

double RadiusOfGyration(const float* points, const double* weights, std::size_t n)
{
    // The stride for n packed triples is 3 * n floats, which just meets the FloatFrames check.
    return RadiusOf(FloatFrames{points, 3 * n}, weights, n);
}

Matrix3x3 GyrationTensor(const Point3d* points, const double* weights, std::size_t n)
{
    return TensorOf(PointFrames{points, n}, weights, n);
}

Matrix3x3 GyrationTensor(const float* points, const double* weights, std::size_t n)
{
    return TensorOf(FloatFrames{points, 3 * n}, weights, n);
}

} // namespace Geometry
