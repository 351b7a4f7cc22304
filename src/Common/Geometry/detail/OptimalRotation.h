// OptimalRotation.h: the accurate optimal rotation shared by RMSBestFit and the superposition core.
// Internal: never installed, never part of the interface.
#pragma once

namespace Geometry {
namespace detail {

// The proper rotation R (acting on column vectors) maximising trace(R·M) for the correlation
// matrix M (rows: moving set, columns: reference set), by Horn's quaternion method: the unit
// quaternion of the best rotation is the eigenvector of the largest eigenvalue of the symmetric
// 4x4 key matrix built from M (B. K. P. Horn, J. Opt. Soc. Am. A 4, 629 (1987)), found here by
// cyclic Jacobi rotations. M = 0 gives the identity. Accurate for every M, degenerate ones
// included: where the largest eigenvalue is multiple any of its eigenvectors is optimal.
void OptimalRotation(const double (&m)[3][3], double (&r)[3][3]);

} // namespace detail
} // namespace Geometry
