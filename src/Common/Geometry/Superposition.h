// Superposition.h: exact weighted least-squares superposition, RMSD, and whole trajectories.
#pragma once

#include <cstddef>

#include "Export.h"
#include "Matrix4x4.h"
#include "Point3d.h"
#include <Common/LegacyArray.h>

namespace Geometry {

// The best proper rigid motion of a moving set onto a reference set.
struct GEOMETRY_API Superposition {
    Matrix4x4 transform; // transform.Transform(moving[i]) is the fitted position of moving[i]
    double rmsd;         // weighted RMSD after the fit; NaN when !valid
    bool valid;          // false for no points, mismatched sizes, non-finite input,
};                       // a negative or non-finite weight, or a total weight of 0

// Unit weights; mismatched sizes give valid == false.
GEOMETRY_API Superposition Superpose(const Common::LegacyArray<Point3d>& moving,
                                     const Common::LegacyArray<Point3d>& reference);
// weights: nullptr for all 1.
GEOMETRY_API Superposition Superpose(const Point3d* moving, const Point3d* reference, const double* weights,
                                     std::size_t n);
// Weighted RMSD of the points as they stand (no fit); NaN for invalid input.
GEOMETRY_API double RMSD(const Point3d* a, const Point3d* b, const double* weights, std::size_t n);
// The RMSD of Superpose, without forming the rotation; NaN for invalid input.
GEOMETRY_API double MinimalRMSD(const Point3d* moving, const Point3d* reference, const double* weights,
                                std::size_t n);
// Replaces every point p by p·m (row vector, as Matrix4x4::Transform), in place.
GEOMETRY_API void TransformPoints(const Matrix4x4& m, Point3d* points, std::size_t n);
// Fits each of frameCount frames (stored one after another, atomCount points each) onto the
// reference: rmsd[f] is its RMSD after the fit, transforms[f] (when not nullptr) its motion.
GEOMETRY_API void SuperposeFrames(const Point3d* frames, std::size_t frameCount, std::size_t atomCount,
                                  const Point3d* reference, const double* weights, double* rmsd,
                                  Matrix4x4* transforms);
// The minimal RMSD of frames[rowBegin..rowEnd) against each of others[0..otherCount), row-major
// into out ((rowEnd - rowBegin) * otherCount values); pass frames as others for the square matrix.
GEOMETRY_API void PairwiseRMSD(const Point3d* frames, std::size_t frameCount, std::size_t atomCount,
                               const double* weights, std::size_t rowBegin, std::size_t rowEnd,
                               const Point3d* others, std::size_t otherCount, double* out);

} // namespace Geometry
