"""Double-precision 3D geometry for molecular and crystallographic modelling.

Coordinates are numpy arrays of shape (n, 3) for one structure or (frames, n, 3) for a
trajectory, in any real dtype; results are new float64 arrays or Python floats. Rotations act on
column vectors as in scipy and MDAnalysis (fitted = moving @ R.T + t); angles are in degrees.

    import geometry
    fit = geometry.superpose(moving, reference)
    fitted = fit.apply(moving)                       # moving @ fit.rotation.T + fit.translation
    fits = geometry.superpose_frames(trajectory, reference)
    fits.rmsd                                        # (frames,)
    matrix = geometry.pairwise_rmsd(trajectory)      # (frames, frames)
"""

from ._geometry import (
    Axis,
    Cell,
    Matrix3x3,
    Matrix4x4,
    Point3d,
    Quaternion,
    Spline,
    Superposition,
    Superpositions,
    XAxis,
    YAxis,
    ZAxis,
    __version__,
    angle,
    dihedral,
    distances,
    fractional_to_cartesian,
    is_planar,
    neighbor_pairs,
    pairwise_rmsd,
    principal_axes,
    rmsd,
    superpose,
    superpose_frames,
)

__all__ = [
    "Axis",
    "Cell",
    "Matrix3x3",
    "Matrix4x4",
    "Point3d",
    "Quaternion",
    "Spline",
    "Superposition",
    "Superpositions",
    "XAxis",
    "YAxis",
    "ZAxis",
    "__version__",
    "angle",
    "dihedral",
    "distances",
    "fractional_to_cartesian",
    "is_planar",
    "neighbor_pairs",
    "pairwise_rmsd",
    "principal_axes",
    "rmsd",
    "superpose",
    "superpose_frames",
]
