from typing import Callable, Optional, SupportsIndex

import dask.array as da
import numpy as np
import numpy.typing as npt

FramesLike = npt.ArrayLike  # a dask array (F, n, 3), or anything numpy reads as one

class FrameFits:
    """The fits of every frame onto the reference, as dask arrays."""
    rmsd: da.Array
    rotation: da.Array
    translation: da.Array
    matrix: da.Array
    def __len__(self) -> int: ...
    def apply(self, frames: FramesLike, *, rechunk: bool = True) -> da.Array:
        """Every frame moved by its own fit: a dask array (F, m, 3)."""

def superpose_frames(frames: FramesLike, reference: npt.ArrayLike,
                     weights: Optional[npt.ArrayLike] = None, *, threads: Optional[SupportsIndex] = None,
                     rechunk: bool = True) -> FrameFits:
    """Fits every frame of frames (F, n, 3) onto reference (n, 3), block by block."""

def pairwise_rmsd(frames: FramesLike, other: Optional[FramesLike] = None,
                  weights: Optional[npt.ArrayLike] = None, *, threads: Optional[SupportsIndex] = None,
                  rechunk: bool = True) -> da.Array:
    """The minimal RMSD of every pair of frames: a dask array (F, F), or (F, G) against other."""

def from_reader(read: Callable[[int, int], npt.ArrayLike], frame_count: int, atom_count: int,
                chunk: int, dtype: npt.DTypeLike = np.float64) -> da.Array:
    """A lazy dask array (frame_count, atom_count, 3) whose block [start, stop) is read(start, stop)."""

class AverageStructure:
    """The iterated average structure of a dask trajectory, computed."""
    positions: np.ndarray
    iterations: int
    converged: bool
    change: float
    fits: FrameFits

def average_structure(frames: FramesLike, weights: Optional[npt.ArrayLike] = None,
                      reference: Optional[npt.ArrayLike] = None, tolerance: float = 1e-6,
                      max_iterations: int = 100, *, threads: Optional[int] = None,
                      rechunk: bool = True, scheduler: object = None) -> AverageStructure:
    """The iterated average structure of frames (F, n, 3): one pass over the blocks a round."""

def rmsf(frames: FramesLike, reference: Optional[npt.ArrayLike] = None,
         weights: Optional[npt.ArrayLike] = None, *, threads: Optional[int] = None,
         rechunk: bool = True) -> da.Array:
    """The RMSF of every atom over frames (F, n, 3): a dask array (n,)."""

def radius_of_gyration(points: FramesLike, weights: Optional[npt.ArrayLike] = None, *,
                       rechunk: bool = True) -> da.Array:
    """The radius of gyration of every frame of points (F, n, 3): a dask array (F,)."""
