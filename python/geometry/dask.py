"""The trajectory calls on Dask: frames chunked along frames, each block fitted by the in-memory call.

    import geometry.dask as gd
    frames = gd.from_reader(read_block, frame_count, atom_count, chunk=500)   # lazy (F, n, 3)
    matrix = gd.pairwise_rmsd(frames)                     # dask array (F, F)
    fits = gd.superpose_frames(frames, reference)         # .rmsd, .rotation, .translation, .apply

Every task calls ``geometry.superpose_frames`` or ``geometry.pairwise_rmsd`` on its block, and those
give the same bits for every thread count and every split of the frames, so the results equal the
single-process call on the same input whatever the chunking, the scheduler or the number of workers.

This module imports dask; ``import geometry`` alone never does.
"""

from __future__ import annotations

import math
import os
import sys

import dask
import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

import geometry

__all__ = ["FrameFits", "from_reader", "pairwise_rmsd", "superpose_frames"]


# ---------------------------------------------------------------------------------------------
# Threads per task

def _usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # no affinity call on this platform
        return os.cpu_count() or 1


def _current_worker():
    # A process that never imported distributed cannot be running a distributed task.
    if "distributed" not in sys.modules:
        return None
    try:
        return sys.modules["distributed"].get_worker()
    except ValueError:
        return None


def _task_threads(threads, tasks):
    """The threads one task passes to the in-memory call.

    An explicit count wins. Otherwise the task takes its share of the cores: the cores this process
    may run on divided by the tasks that run beside it (the worker's threads or the threaded
    scheduler's pool, or fewer when the graph has fewer tasks). In a distributed worker the nanny's
    OMP_NUM_THREADS (1 by default) caps it as well: the workers on one host share its cores and
    each already runs as many tasks at once as it has threads. The count changes only the speed.
    """
    if threads is not None:
        return threads
    worker = _current_worker()
    if worker is not None:
        slots = worker.state.nthreads
    else:
        slots = dask.config.get("num_workers", None) or _usable_cores()
    share = max(1, _usable_cores() // max(1, min(slots, tasks)))
    if worker is not None:
        try:
            share = min(share, max(1, int(os.environ["OMP_NUM_THREADS"])))
        except (KeyError, ValueError):
            pass
    return share


# ---------------------------------------------------------------------------------------------
# Input checks. What the shape and dtype tell is raised while the graph is built, what only the
# values tell (NaN or Inf coordinates) by the task that meets it; both with the in-memory message.

def _frames_fault(name, shape, dtype):
    """The in-memory call's exception for frames of this shape and dtype, or None."""
    if dtype.kind not in "biuf":
        return TypeError(f"{name} must be a real array, got dtype {dtype}")
    if len(shape) != 3 or shape[2] != 3:
        return ValueError(f"{name} must have shape (frames, n, 3), got {shape}")
    if shape[0] == 0 or shape[1] == 0:
        return ValueError(f"{name} is empty: shape {shape}")
    return None


def _mismatch_fault(name, shape, other_name, other_shape):
    return ValueError(f"{name} has shape {shape} but {other_name} has shape {other_shape}")


def _as_frames(frames, name, rechunk):
    """frames as a dask array (F, n, 3) in one chunk along atoms and coordinates."""
    if not isinstance(frames, da.Array):
        frames = np.asarray(frames)
        fault = _frames_fault(name, frames.shape, frames.dtype)
        if fault is not None:
            raise fault
        frames = da.from_array(frames, chunks={0: "auto", 1: -1, 2: -1})
    fault = _frames_fault(name, frames.shape, frames.dtype)
    if fault is not None:
        raise fault
    if any(math.isnan(c) for c in frames.chunks[0]):
        raise ValueError(f"{name} has unknown chunk sizes along frames; call compute_chunk_sizes() first")
    if len(frames.chunks[1]) != 1 or len(frames.chunks[2]) != 1:
        if not rechunk:
            raise ValueError(f"{name} must be chunked along frames only, got chunks {frames.chunks}")
        frames = frames.rechunk({1: -1, 2: -1})
    return frames


def _small_array(x):
    """A reference or weights argument as an in-memory array (a dask one is computed here)."""
    return None if x is None else np.asarray(x)


def _check_small_arguments(frames, reference, weights, threads):
    """Raises, at build time, what the in-memory call says about reference, weights and threads.

    Those are small and in memory, so the in-memory call itself checks them, on one zero frame of
    the real dtype and atom count (zero coordinates are valid input).
    """
    probe = np.zeros((1,) + frames.shape[1:], dtype=frames.dtype)
    threads = 1 if threads is None else threads
    if reference is None:
        geometry.pairwise_rmsd(probe, weights=weights, threads=threads)
    else:
        geometry.superpose_frames(probe, reference, weights=weights, threads=threads)


# ---------------------------------------------------------------------------------------------
# Graph helpers

def _block_keys(frames):
    """The keys of the frame blocks, in order (one chunk along atoms and coordinates)."""
    return [(frames.name, i, 0, 0) for i in range(len(frames.chunks[0]))]


def _from_layer(name, layer, dependencies, chunks, meta):
    graph = HighLevelGraph.from_collections(name, layer, dependencies=dependencies)
    return da.Array(graph, name, chunks, meta=meta)


# ---------------------------------------------------------------------------------------------
# superpose_frames

def _fit_block(block, reference, weights, threads, tasks):
    return geometry.superpose_frames(block, reference, weights=weights,
                                     threads=_task_threads(threads, tasks))


def _apply_block(fits, block):
    return fits.apply(block)


class FrameFits:
    """The fits of every frame onto the reference, as dask arrays.

    rmsd (F,), rotation (F, 3, 3) and translation (F, 3), the attributes of the in-memory result;
    apply(frames) gives the fitted frames. The arrays share one fit task per block, so computing
    them together (``dask.compute(fits.rmsd, fits.rotation)``) fits each block once.
    """

    def __init__(self, fits_name, graph, chunks, dependencies):
        self._fits_name = fits_name
        self._graph = graph
        self._chunks = chunks
        self._dependencies = dependencies
        self.rmsd = self._attribute("rmsd", (chunks,), np.empty((0,)))
        self.rotation = self._attribute("rotation", (chunks, (3,), (3,)), np.empty((0, 3, 3)))
        self.translation = self._attribute("translation", (chunks, (3,)), np.empty((0, 3)))

    def _fits_collection(self):
        return _from_layer(self._fits_name, self._graph, self._dependencies, (self._chunks,),
                           np.empty((0,), dtype=object))

    def _attribute(self, attribute, chunks, meta):
        name = f"{attribute}-{self._fits_name}"
        tail = (0,) * (len(chunks) - 1)
        layer = {(name, i) + tail: (getattr, (self._fits_name, i), attribute)
                 for i in range(len(self._chunks))}
        return _from_layer(name, layer, [self._fits_collection()], chunks, meta)

    def apply(self, frames, *, rechunk=True):
        """The frames, each fitted onto the reference by its own motion: a dask array (F, m, 3).

        frames may hold other atoms than those fitted (m need not be n), one frame per fit; they
        are rechunked along frames to the blocks of the fit.
        """
        frames = _as_frames(frames, "frames", rechunk)
        if frames.shape[0] != sum(self._chunks):
            raise _mismatch_fault("frames", frames.shape, "rotation", (sum(self._chunks), 3, 3))
        if frames.chunks[0] != self._chunks:
            frames = frames.rechunk({0: self._chunks})
        name = "apply-" + tokenize(self._fits_name, frames)
        layer = {(name, i, 0, 0): (_apply_block, (self._fits_name, i), key)
                 for i, key in enumerate(_block_keys(frames))}
        return _from_layer(name, layer, [self._fits_collection(), frames],
                           frames.chunks, np.empty((0, 0, 3)))


def superpose_frames(frames, reference, weights=None, *, threads=None, rechunk=True):
    """Fits every frame onto the reference, block by block: the in-memory call on Dask.

    frames: a dask array (or any array) of shape (F, n, 3), chunked along frames; chunks along the
    other axes are merged into one (rechunk=False raises ValueError instead). reference (n, 3) and
    weights (n,) are in-memory arrays. threads: per task; None takes the task's share of its
    worker's cores (see _task_threads). Returns a FrameFits of dask arrays whose values are the
    bits of ``geometry.superpose_frames(frames.compute(), reference, weights)``.

    Faults of shape, dtype, reference and weights raise here; NaN or Inf in the frames raise
    ValueError when computed. The messages are those of the in-memory call.
    """
    frames = _as_frames(frames, "frames", rechunk)
    reference = _small_array(reference)
    if reference.shape != frames.shape[1:]:
        raise _mismatch_fault("frames", frames.shape, "reference", reference.shape)
    weights = _small_array(weights)
    _check_small_arguments(frames, reference, weights, threads)
    token = tokenize(frames, reference, weights, threads)
    fits_name = "superpose-frames-" + token
    blocks = _block_keys(frames)
    layer = {"reference-" + token: reference, "weights-" + token: weights}
    for i, key in enumerate(blocks):
        layer[(fits_name, i)] = (_fit_block, key, "reference-" + token, "weights-" + token,
                                 threads, len(blocks))
    return FrameFits(fits_name, layer, frames.chunks[0], [frames])


# ---------------------------------------------------------------------------------------------
# pairwise_rmsd

def _raise_frames_fault(block, weights):
    """Raises the in-memory square call's error for the first non-finite frame of block, if any.

    The cross call names its second argument 'other'; a frame block of the square matrix that is
    passed there must fail with the message the square call gives for 'frames'.
    """
    finite = np.isfinite(block).reshape(block.shape[0], -1).all(axis=1)
    if not finite.all():
        k = int(np.argmin(finite))
        geometry.pairwise_rmsd(block[k:k + 1], weights=weights, threads=1)


def _square_diagonal_block(block, weights, threads, tasks):
    return geometry.pairwise_rmsd(block, weights=weights, threads=_task_threads(threads, tasks))


def _square_upper_block(rows, columns, weights, threads, tasks):
    try:
        return geometry.pairwise_rmsd(rows, other=columns, weights=weights,
                                      threads=_task_threads(threads, tasks))
    except ValueError:
        _raise_frames_fault(columns, weights)
        raise


def _cross_block(rows, columns, weights, threads, tasks):
    return geometry.pairwise_rmsd(rows, other=columns, weights=weights,
                                  threads=_task_threads(threads, tasks))


def pairwise_rmsd(frames, other=None, weights=None, *, threads=None, rechunk=True):
    """The minimal RMSD of every pair of frames, blocked by frame chunks: the in-memory call on Dask.

    frames: a dask array (or any array) (F, n, 3) chunked along frames (other axes are merged into
    one chunk; rechunk=False raises ValueError instead). Without other, a dask array (F, F),
    symmetric with a zero diagonal: only the blocks on and above the diagonal are computed, those
    below are their transposes. With other (G, n, 3), a dask array (F, G) blocked by the chunks of
    both. weights (n,) is an in-memory array; threads as in superpose_frames.

    The values are the bits of ``geometry.pairwise_rmsd`` on the computed inputs. Faults of shape,
    dtype and weights raise here; NaN or Inf coordinates raise ValueError when computed. The
    messages are those of the in-memory call.
    """
    frames = _as_frames(frames, "frames", rechunk)
    if other is not None:
        other = _as_frames(other, "other", rechunk)
        if other.shape[1] != frames.shape[1]:
            raise _mismatch_fault("frames", frames.shape, "other", other.shape)
    weights = _small_array(weights)
    _check_small_arguments(frames, None, weights, threads)
    token = tokenize(frames, other, weights, threads)
    name = "pairwise-rmsd-" + token
    rows = _block_keys(frames)
    weights_key = "weights-" + token
    layer = {weights_key: weights}
    if other is None:
        tasks = len(rows) * (len(rows) + 1) // 2
        for i, row in enumerate(rows):
            layer[(name, i, i)] = (_square_diagonal_block, row, weights_key, threads, tasks)
            for j in range(i + 1, len(rows)):
                layer[(name, i, j)] = (_square_upper_block, row, rows[j], weights_key,
                                         threads, tasks)
                layer[(name, j, i)] = (np.transpose, (name, i, j))
        return _from_layer(name, layer, [frames], (frames.chunks[0], frames.chunks[0]),
                           np.empty((0, 0)))
    columns = _block_keys(other)
    tasks = len(rows) * len(columns)
    for i, row in enumerate(rows):
        for j, column in enumerate(columns):
            layer[(name, i, j)] = (_cross_block, row, column, weights_key, threads, tasks)
    return _from_layer(name, layer, [frames, other], (frames.chunks[0], other.chunks[0]),
                       np.empty((0, 0)))


# ---------------------------------------------------------------------------------------------
# Lazy frames

def from_reader(read, frame_count, atom_count, chunk, dtype=np.float64):
    """A lazy dask array (frame_count, atom_count, 3) whose blocks a trajectory reader gives.

    read(start, stop) returns the coordinates of frames [start, stop) as an array
    (stop - start, atom_count, 3); it runs inside the task that needs the block, so the whole
    trajectory is never in one process. Blocks hold chunk frames (the last one the rest).
    """
    if chunk < 1:
        raise ValueError(f"chunk must be at least 1, got {chunk}")
    blocks = []
    for start in range(0, frame_count, chunk):
        stop = min(start + chunk, frame_count)
        part = dask.delayed(read, pure=True)(start, stop)
        blocks.append(da.from_delayed(part, shape=(stop - start, atom_count, 3), dtype=dtype))
    if not blocks:
        return da.zeros((0, atom_count, 3), dtype=dtype)
    return da.concatenate(blocks, axis=0)
