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
    AverageStructure,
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
    average_structure,
    dihedral,
    distances,
    fractional_to_cartesian,
    gyration_tensor,
    is_planar,
    neighbor_pairs,
    pairwise_rmsd,
    principal_axes,
    radius_of_gyration,
    rmsd,
    rmsf,
    superpose,
    superpose_frames,
)

__all__ = [
    "AverageStructure",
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
    "average_structure",
    "dihedral",
    "distances",
    "fractional_to_cartesian",
    "gyration_tensor",
    "is_planar",
    "neighbor_pairs",
    "pairwise_rmsd",
    "principal_axes",
    "radius_of_gyration",
    "rmsd",
    "rmsf",
    "superpose",
    "superpose_frames",
    "Ensemble",
    "Frames",
    "ensemble_from",
    "frames_from",
]


def __getattr__(name):
    # The reader bridges load on first use: `import geometry` imports no reader.
    if name in ("frames_from", "ensemble_from", "Frames", "Ensemble"):
        from . import readers
        return getattr(readers, name)
    raise AttributeError(f"module 'geometry' has no attribute {name!r}")
