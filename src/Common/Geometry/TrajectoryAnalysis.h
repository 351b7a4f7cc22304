// TrajectoryAnalysis.h: the average structure, RMSF, radius of gyration and gyration tensor of
// trajectories, built on the superposition calls.
#pragma once

#include <cstddef>

#include "Export.h"
#include "Matrix3x3.h"
#include "Matrix4x4.h"
#include "Point3d.h"

namespace Geometry {

// Frames are stored one after another: frame f of a Point3d trajectory is the atomCount points
// at frames + f * atomCount; frame f of a float trajectory is the atomCount xyz triples starting
// at frames + f * frameStride (counted in floats, frameStride >= 3 * atomCount). Float
// coordinates are widened to double, so every result is the same bits as for the widened
// trajectory.
//
// Fitting a frame onto a target is Superpose (through SuperposeFrames): the weights act in the
// fits and in RMSDs only, never in the averages over frames. A "moved" frame is frame f with
// transforms[f] applied (Matrix4x4::Transform's bits); with transforms nullptr the frames count
// as they stand.
//
// Sums over frames run in frame order for each atom separately, so a result for atom i is the
// same bits however the atoms are split into ranges: callers may share the atoms of one call out
// among threads. None of these calls starts a thread; all are reentrant. Invalid input (no
// frames or atoms, null pointers, a frame stride below 3 * atomCount, non-finite coordinates, bad
// weights) gives NaN results, never a plausible value.

// mean[i] for atoms i in [atomBegin, atomEnd): the plain mean over the frames of atom i of the
// moved frames (sum in frame order, divided by frameCount). mean is indexed by atom, so only
// mean[atomBegin..atomEnd) is written.
GEOMETRY_API void MeanPositions(const Point3d* frames, std::size_t frameCount, std::size_t atomCount,
                                const Matrix4x4* transforms, std::size_t atomBegin, std::size_t atomEnd,
                                Point3d* mean);
GEOMETRY_API void MeanPositions(const float* frames, std::size_t frameCount, std::size_t atomCount,
                                std::size_t frameStride, const Matrix4x4* transforms, std::size_t atomBegin,
                                std::size_t atomEnd, Point3d* mean);

// rmsf[i] for atoms i in [atomBegin, atomEnd): sqrt(mean over frames of |x_i(f) - mean[i]|^2)
// over the moved frames, with mean from MeanPositions of the same frames and transforms (the
// two-pass form: accurate to rounding of the fluctuation itself, also far from the origin).
// One frame gives exactly 0.
GEOMETRY_API void Fluctuations(const Point3d* frames, std::size_t frameCount, std::size_t atomCount,
                               const Matrix4x4* transforms, const Point3d* mean, std::size_t atomBegin,
                               std::size_t atomEnd, double* rmsf);
GEOMETRY_API void Fluctuations(const float* frames, std::size_t frameCount, std::size_t atomCount,
                               std::size_t frameStride, const Matrix4x4* transforms, const Point3d* mean,
                               std::size_t atomBegin, std::size_t atomEnd, double* rmsf);

// Merges the means and RMSFs of consecutive groups of frames into those of all frameCount frames,
// for atoms i in [atomBegin, atomEnd): group g holds frames [g * groupFrames, (g + 1) *
// groupFrames) (the last group the rest), its mean of atom i at groupMeans[g * atomCount + i] and
// its RMSF at groupRMSF[g * atomCount + i] (MeanPositions and Fluctuations of the group's frames).
// The groups are merged in group order by the pairwise update of T. F. Chan, G. H. Golub and
// R. J. LeVeque (1979), which keeps the accuracy of the two-pass form. mean or rmsf (indexed by
// atom) may be nullptr; groupRMSF may be nullptr when rmsf is. Nothing is written for
// frameCount 0, groupFrames 0 or null group means.
GEOMETRY_API void MergeGroups(const Point3d* groupMeans, const double* groupRMSF, std::size_t frameCount,
                              std::size_t groupFrames, std::size_t atomCount, std::size_t atomBegin,
                              std::size_t atomEnd, Point3d* mean, double* rmsf);

// How the iterated average ended.
struct GEOMETRY_API AverageStructureResult {
    std::size_t iterations; // k, the rounds taken (0 when !valid)
    bool converged;         // RMSD(A(k), T(k-1)) <= tolerance in round k <= maxIterations
    double change;          // RMSD(A(k), T(k-1)) of the last round, no fit; NaN when !valid
    bool valid;             // false for invalid input or a frame that cannot be fitted
};

// The iterated average structure: T0 is reference, or frame 0 when reference is nullptr. Round k
// fits every frame onto T(k-1) and takes A(k), the mean over frames of the fitted frames
// (MeanPositions). It stops at the first k with RMSD(A(k), T(k-1)) <= tolerance (weighted, no
// fit), else T(k) = A(k), for at most maxIterations rounds (then converged is false).
// positions (atomCount) receives A(k); transforms and rmsd (frameCount each; rmsd may be
// nullptr) the fits of every frame onto A(k), one more fitting pass. Invalid input (also a
// negative or NaN tolerance, maxIterations 0) or a frame that cannot be fitted: valid false,
// positions and transforms NaN. Allocates its workspace (atomCount points, frameCount values)
// once per call; throws std::bad_alloc when that fails.
GEOMETRY_API AverageStructureResult AverageStructure(const Point3d* frames, std::size_t frameCount,
                                                     std::size_t atomCount, const Point3d* reference,
                                                     const double* weights, double tolerance,
                                                     std::size_t maxIterations, Point3d* positions,
                                                     Matrix4x4* transforms, double* rmsd);
GEOMETRY_API AverageStructureResult AverageStructure(const float* frames, std::size_t frameCount,
                                                     std::size_t atomCount, std::size_t frameStride,
                                                     const Point3d* reference, const double* weights,
                                                     double tolerance, std::size_t maxIterations,
                                                     Point3d* positions, Matrix4x4* transforms, double* rmsd);

// rmsf[i] for every atom: the RMSF over the frames, after fitting each frame onto reference
// (weights in the fit only), or of the frames as they stand when reference is nullptr. NaN
// everywhere for invalid input or a frame that cannot be fitted. Allocates its workspace
// (frameCount transforms, atomCount points) once per call; throws std::bad_alloc when that fails.
GEOMETRY_API void RMSF(const Point3d* frames, std::size_t frameCount, std::size_t atomCount,
                       const Point3d* reference, const double* weights, double* rmsf);
GEOMETRY_API void RMSF(const float* frames, std::size_t frameCount, std::size_t atomCount, std::size_t frameStride,
                       const Point3d* reference, const double* weights, double* rmsf);

// sqrt(sum w_i |x_i - c|^2 / W) over points [0, n), with c the weighted centroid, W the total
// weight and weights nullptr for all 1 (the same bits as n explicit ones); in the units of the
// coordinates. NaN for no points, a null pointer, a non-finite coordinate, a negative or
// non-finite weight or a total weight of 0. A float point is xyz triple i at points + 3 * i.
[[nodiscard]] GEOMETRY_API double RadiusOfGyration(const Point3d* points, const double* weights, std::size_t n);
[[nodiscard]] GEOMETRY_API double RadiusOfGyration(const float* points, const double* weights, std::size_t n);

// The gyration tensor sum w_i (x_i - c)(x_i - c)^T / W (symmetric; its trace is the squared
// radius of gyration, to rounding), with c, W and the weights as in RadiusOfGyration. All nine
// elements NaN for invalid input.
[[nodiscard]] GEOMETRY_API Matrix3x3 GyrationTensor(const Point3d* points, const double* weights, std::size_t n);
[[nodiscard]] GEOMETRY_API Matrix3x3 GyrationTensor(const float* points, const double* weights, std::size_t n);

} // namespace Geometry
