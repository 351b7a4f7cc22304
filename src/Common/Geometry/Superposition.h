// Superposition.h: exact weighted least-squares superposition, RMSD, and whole trajectories.
#pragma once

#include <cstddef>

#include "Export.h"
#include "Matrix4x4.h"
#include "Point3d.h"
#include <Common/LegacyArray.h>

namespace Geometry {

// The method: with weights w[i] (all 1 when none are given), W their sum, cA and cB the weighted
// centroids, the correlation matrix M = sum of w[i]·(A[i] - cA)(B[i] - cB)^T and the spreads
// GA, GB (weighted sums of squared distances from the centroids), the best proper rotation is
// the unit quaternion of the largest eigenvalue L of Horn's symmetric 4x4 key matrix of M
// (B. K. P. Horn, J. Opt. Soc. Am. A 4, 629 (1987)), and the minimal RMSD is sqrt(E / W) with
// E = GA + GB - 2L the least weighted sum of squared deviations.
// The fast route is QCP: L is the largest root of the key matrix's characteristic quartic, by
// Newton's method from the bound (GA + GB)/2 (D. L. Theobald, Acta Cryst. A61, 478 (2005)), and
// the quaternion a column of the adjugate of K - L·I (P. Liu, D. K. Agrafiotis, D. L. Theobald,
// J. Comput. Chem. 31, 1561 (2010)). It is taken only where it is accurate; the fall-backs are
//   - where the quartic is flat at its root (a nearly multiple L: symmetric, planar-symmetric,
//     collinear or coincident sets), the rotation comes from Jacobi eigenvectors of K instead;
//   - where the estimated error of E = GA + GB - 2L from the quartic (that of its root, plus the
//     rounding of the sums, taken as sqrt(n) epsilons of GA + GB) exceeds 2e-10 of E (near-perfect
//     fits, RMSD 0 included, the flat cases, and very large sets at small RMSDs), E is summed over
//     the fitted points instead, which stays accurate down to 0.
// Accuracy: the RMSD is the least possible over proper rotations to within 1e-10 of itself, and a
// set fitted onto a moved copy of itself gives the rounding of the coordinates. Measured against a
// long-double optimum on compact sets at the density of a protein's atoms (0.1 a cubic unit) and
// RMSDs of 0.05 to 3: at most 2e-12 of the RMSD up to 10^5 points; 1e-10 at 10^6 points and an
// RMSD of 0.05, where the rounding of the rotation itself sets the floor. That is far below what
// analyses resolve (float32 coordinates hold about 1e-7 of their magnitude). The rotation is proper (determinant +1, orthonormal to
// rounding) for every input, planar, collinear, coincident and mirror-image sets included; where
// the best rotation is not unique (two points, a line, coincident points) one of the best is
// returned. The translation maps the weighted centroid of the moving set onto that of the
// reference. RMSDs are in the units of the coordinates.
//
// Any scale: where the spreads leave the range in which the sums of squares are accurate ((GA +
// GB)/2 outside [2^-900, 2^900], or 0 while a set has extent), the sets are fitted again scaled
// by the power of 2 that brings their largest coordinate magnitude near 1, which is exact; the
// RMSD and translation are scaled back. So every finite input gets the optimum, from 1e-300 to
// 1e300, and the same bits as the fit of the same sets scaled by any power of 2 that keeps both
// in range.
//
// Invalid input: no points, mismatched sizes, a null pointer with points to read, a non-finite
// coordinate (also of a point of weight 0), a negative or non-finite weight, a total weight of 0,
// or results that do not fit in a double (an RMSD or translation above about 1.8e308, or sums
// of weights times squared coordinates that overflow even at the scale above). Then valid is
// false, the RMSD is NaN and all sixteen elements of the transform are NaN (applying it gives
// NaN, never a plausible point).
//
// Single precision: every call also takes float coordinates (xyz triples one after another, the
// layout of a C-contiguous float32 (n, 3) or (F, n, 3) array). All arithmetic is in double and
// widening a float is exact, so every result is the same bits as the Point3d call on the widened
// coordinates.
//
// Sums over points run in four interleaved partial sums in a fixed order (point i in partial sum
// i mod 4, combined as (s0 + s1) + (s2 + s3)), written so that the baseline x86-64 code and the
// AVX2 code chosen at run time compute the same bits: results are the same on every machine and
// whatever the caller's order of frames or split of rows. None of these calls allocates or starts
// a thread; all are reentrant.

// The best proper rigid motion of a moving set onto a reference set.
struct GEOMETRY_API Superposition {
    Matrix4x4 transform; // transform.Transform(moving[i]) is the fitted position of moving[i]
    double rmsd;         // weighted RMSD after the fit; NaN when !valid
    bool valid;          // false for no points, mismatched sizes, non-finite input,
};                       // a negative or non-finite weight, or a total weight of 0

// Unit weights; mismatched sizes give valid == false.
[[nodiscard]] GEOMETRY_API Superposition Superpose(const Common::LegacyArray<Point3d>& moving,
                                                   const Common::LegacyArray<Point3d>& reference);
// The motion of moving[0..n) onto reference[0..n); weights: nullptr for all 1 (the same bits as
// n explicit ones).
[[nodiscard]] GEOMETRY_API Superposition Superpose(const Point3d* moving, const Point3d* reference,
                                                   const double* weights, std::size_t n);
[[nodiscard]] GEOMETRY_API Superposition Superpose(const float* moving, const float* reference,
                                                   const double* weights, std::size_t n);
// Weighted RMSD of the points as they stand (no fit), sqrt(sum of w·|a - b|^2 / W); NaN for
// invalid input.
[[nodiscard]] GEOMETRY_API double RMSD(const Point3d* a, const Point3d* b, const double* weights, std::size_t n);
[[nodiscard]] GEOMETRY_API double RMSD(const float* a, const float* b, const double* weights, std::size_t n);
// The RMSD of Superpose (the same bits), without forming the motion; NaN for invalid input.
[[nodiscard]] GEOMETRY_API double MinimalRMSD(const Point3d* moving, const Point3d* reference,
                                              const double* weights, std::size_t n);
[[nodiscard]] GEOMETRY_API double MinimalRMSD(const float* moving, const float* reference,
                                              const double* weights, std::size_t n);
// Replaces every point p by p·m (row vector), in place: the same bits as m.Transform(p).
GEOMETRY_API void TransformPoints(const Matrix4x4& m, Point3d* points, std::size_t n);
// Each float point widened, replaced by m.Transform(p) and rounded to float, in place.
GEOMETRY_API void TransformPoints(const Matrix4x4& m, float* points, std::size_t n);
// Fits each of frameCount frames (stored one after another, atomCount points each) onto the
// reference: rmsd[f] is its RMSD after the fit, transforms[f] (when not nullptr) its motion; both
// the same bits as Superpose of that frame. An invalid frame gets NaN (all sixteen elements of
// its transform too) and leaves the others unaffected; an invalid reference or weights, or
// atomCount 0, make every frame NaN.
GEOMETRY_API void SuperposeFrames(const Point3d* frames, std::size_t frameCount, std::size_t atomCount,
                                  const Point3d* reference, const double* weights, double* rmsd,
                                  Matrix4x4* transforms);
// The same for float frames: frame f is the atomCount xyz triples starting at
// frames + f * frameStride (counted in floats; frameStride >= 3 * atomCount, 3 * atomCount for
// packed frames, more for a slice of every few frames). The reference stays double.
GEOMETRY_API void SuperposeFrames(const float* frames, std::size_t frameCount, std::size_t atomCount,
                                  std::size_t frameStride, const Point3d* reference, const double* weights,
                                  double* rmsd, Matrix4x4* transforms);
// The minimal RMSD of frames[rowBegin..rowEnd) against each of others[0..otherCount), row-major
// into out ((rowEnd - rowBegin) * otherCount values); pass frames as others for the square matrix.
// Each value is MinimalRMSD of the two frames taken in the order of their addresses, so the square
// matrix is symmetric to the bit and every value is the same bits however the rows are split.
// Rows at or past frameCount, invalid frames and invalid weights give NaN; rowEnd <= rowBegin
// writes nothing.
GEOMETRY_API void PairwiseRMSD(const Point3d* frames, std::size_t frameCount, std::size_t atomCount,
                               const double* weights, std::size_t rowBegin, std::size_t rowEnd,
                               const Point3d* others, std::size_t otherCount, double* out);
// The same for float frames, frame f of frames at frames + f * frameStride and frame j of others
// at others + j * otherStride (counted in floats); pass frames and frameStride as others and
// otherStride for the square matrix. The order of two frames is that of their addresses, so the
// bits are those of the Point3d call on widened copies laid out in the same order.
GEOMETRY_API void PairwiseRMSD(const float* frames, std::size_t frameCount, std::size_t atomCount,
                               std::size_t frameStride, const double* weights, std::size_t rowBegin,
                               std::size_t rowEnd, const float* others, std::size_t otherCount,
                               std::size_t otherStride, double* out);

} // namespace Geometry
