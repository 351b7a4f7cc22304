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

import math
import os
import re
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
# Input checks. What the shapes, dtypes and the small in-memory arguments tell is raised while the
# graph is built; what only the frames' values tell (NaN or infinite coordinates) by the task that
# meets it. Both with the message of the in-memory call, which these checks follow in order.

def _shape_text(shape):
    return str(tuple(int(s) for s in shape))


def _frames_fault(name, shape, dtype):
    """The exception of the in-memory call for frames of this shape and dtype, or None."""
    if dtype.kind not in "fiu":
        return TypeError(f"{name} must be an array of real numbers; got dtype {dtype}")
    if len(shape) != 3 or shape[2] != 3:
        return ValueError(f"{name} must have shape (frames, n, 3); got {_shape_text(shape)}")
    if shape[0] == 0 or shape[1] == 0:
        return ValueError(f"{name} is empty: shape {_shape_text(shape)}")
    return None


def _as_frames(frames, name, rechunk):
    """frames as a dask array (F, n, 3) in one chunk along atoms and coordinates."""
    if not isinstance(frames, da.Array):
        frames = np.asarray(frames)
        fault = _frames_fault(name, frames.shape, frames.dtype)
        if fault is not None:
            raise fault
        frames = da.from_array(frames, chunks={0: "auto", 1: -1, 2: -1})
    if any(math.isnan(s) for s in frames.shape):
        raise ValueError(f"{name} has unknown chunk sizes; call its compute_chunk_sizes() first")
    fault = _frames_fault(name, frames.shape, frames.dtype)
    if fault is not None:
        raise fault
    if len(frames.chunks[1]) != 1 or len(frames.chunks[2]) != 1:
        if not rechunk:
            raise ValueError(f"{name} must be chunked along frames only; got chunks {frames.chunks}")
        frames = frames.rechunk({1: -1, 2: -1})
    return frames


def _in_memory(x):
    """A reference or weights argument as an in-memory array (a dask one is computed here)."""
    return None if x is None else np.asarray(x)


def _probe(atoms, dtype):
    """One frame of zeros: valid input of the in-memory call, for checking the other arguments."""
    return np.zeros((1, atoms, 3), dtype=dtype)


def _check_reference(frames, reference):
    # The reference's own faults (shape, dtype, NaN) as the in-memory call words them: a probe
    # with as many atoms as the reference has rows cannot fail on anything else.
    rows = reference.shape[0] if reference.ndim == 2 and reference.shape[0] > 0 else 1
    geometry.superpose_frames(_probe(rows, frames.dtype), reference, threads=1)
    if reference.shape[0] != frames.shape[1]:
        raise ValueError(f"reference has shape {_shape_text(reference.shape)} but frames has shape "
                         f"{_shape_text(frames.shape)}: expected ({frames.shape[1]}, 3)")


def _check_weights_and_threads(frames, weights, threads):
    atoms = frames.shape[1]
    if weights is not None and weights.dtype.kind in "fiu" and weights.shape != (atoms,):
        raise ValueError(f"weights has shape {_shape_text(weights.shape)} but frames has shape "
                         f"{_shape_text(frames.shape)}: expected ({atoms},)")
    # dtype, values and the thread count say nothing of the frames' shape: the probe words them
    geometry.pairwise_rmsd(_probe(atoms, frames.dtype), weights=weights,
                           threads=1 if threads is None else threads)


_INDEXED = re.compile(r"^(frames|other)\[(\d+)\]( contains .*)$", re.DOTALL)


def _whole_trajectory_fault(error, names):
    """The in-memory error about a frame of a block, renamed for the whole trajectory.

    names maps the argument the block was passed as ('frames' or 'other') to (the name in the
    caller's call, the block's first frame there). Other errors are returned unchanged.
    """
    match = _INDEXED.match(str(error))
    if match is None or match.group(1) not in names:
        return error
    name, offset = names[match.group(1)]
    return ValueError(f"{name}[{offset + int(match.group(2))}]{match.group(3)}")


# ---------------------------------------------------------------------------------------------
# Graph helpers

def _blocks(frames):
    """(key, first frame) of each block of frames (one chunk along atoms and coordinates)."""
    starts = np.cumsum((0,) + frames.chunks[0][:-1])
    return [((frames.name, i, 0, 0), int(start)) for i, start in enumerate(starts)]


def _from_layer(name, layer, dependencies, chunks, meta):
    graph = HighLevelGraph.from_collections(name, layer, dependencies=dependencies)
    return da.Array(graph, name, chunks, meta=meta)


# ---------------------------------------------------------------------------------------------
# superpose_frames

def _fit_block(block, offset, reference, weights, threads, tasks):
    try:
        return geometry.superpose_frames(block, reference, weights=weights,
                                         threads=_task_threads(threads, tasks))
    except ValueError as error:
        raise _whole_trajectory_fault(error, {"frames": ("frames", offset)}) from None


def _apply_block(fits, block, threads, tasks):
    return fits.apply(block, threads=_task_threads(threads, tasks))


class FrameFits:
    """The fits of every frame onto the reference, as dask arrays.

    rmsd (F,), rotation (F, 3, 3), translation (F, 3) and matrix (F, 4, 4), the attributes of the
    in-memory result; apply(frames) gives the fitted frames. The arrays share one fit task per block, so computing
    them together (``dask.compute(fits.rmsd, fits.rotation)``) fits each block once.
    """

    def __init__(self, fits, threads):
        self._fits = fits  # a dask array of objects: one in-memory Superpositions per block
        self._threads = threads
        chunks = fits.chunks[0]
        self.rmsd = self._attribute("rmsd", (chunks,), np.empty((0,)))
        self.rotation = self._attribute("rotation", (chunks, (3,), (3,)), np.empty((0, 3, 3)))
        self.translation = self._attribute("translation", (chunks, (3,)), np.empty((0, 3)))
        self.matrix = self._attribute("matrix", (chunks, (4,), (4,)), np.empty((0, 4, 4)))

    def __len__(self):
        return self._fits.shape[0]

    def __repr__(self):
        return f"FrameFits({len(self)} frames in {len(self._fits.chunks[0])} blocks)"

    def _attribute(self, attribute, chunks, meta):
        name = f"{attribute}-{self._fits.name}"
        tail = (0,) * (len(chunks) - 1)
        layer = {(name, i) + tail: (getattr, key, attribute)
                 for i, key in enumerate(self._fits.__dask_keys__())}
        return _from_layer(name, layer, [self._fits], chunks, meta)

    def apply(self, frames, *, rechunk=True):
        """Every frame moved by its own fit: a dask array (F, m, 3), the in-memory apply's bits.

        float32 frames give float32 (as the in-memory apply), every other dtype float64.

        frames (F, m, 3) may hold other atoms than those fitted; they are rechunked along frames
        to the blocks of the fit.
        """
        frames = _as_frames(frames, "frames", rechunk)
        count = len(self)
        if frames.shape[0] != count:
            raise ValueError(f"frames has shape {_shape_text(frames.shape)} but there are {count} "
                             f"fits: expected ({count}, n, 3)")
        _check_weights_and_threads(frames, None, self._threads)
        if frames.chunks[0] != self._fits.chunks[0]:
            frames = frames.rechunk({0: self._fits.chunks[0]})
        name = "apply-" + tokenize(self._fits, frames, self._threads)
        tasks = len(self._fits.chunks[0])
        layer = {(name, i, 0, 0): (_apply_block, fits, key, self._threads, tasks)
                 for i, (fits, (key, _)) in enumerate(zip(self._fits.__dask_keys__(), _blocks(frames)))}
        # the in-memory apply keeps float32 frames float32
        dtype = np.float32 if frames.dtype == np.float32 else np.float64
        return _from_layer(name, layer, [self._fits, frames], frames.chunks, np.empty((0, 0, 3), dtype=dtype))


def superpose_frames(frames, reference, weights=None, *, threads=None, rechunk=True):
    """Fits every frame onto the reference, block by block: the in-memory call on Dask.

    Parameters
    ----------
    frames : dask.array.Array or array_like, shape (F, n, 3)
        Chunked along frames; chunks along the other axes are merged into one. float32 blocks
        reach the in-memory call as they are (no float64 copy in the tasks).
    reference : array_like, shape (n, 3)
        In memory (a dask array is computed here).
    weights : array_like, shape (n,), optional
        In memory, as in ``geometry.superpose_frames``.
    threads : int, optional
        Threads per task, any integer type; None takes the task's share of its worker's cores.
    rechunk : bool, default True
        False raises ValueError for frames chunked along atoms or coordinates instead.

    Returns
    -------
    FrameFits
        Dask arrays whose values are the bits of
        ``geometry.superpose_frames(frames.compute(), reference, weights)``.

    Raises
    ------
    ValueError, TypeError
        While the graph is built, for faults of shape, dtype, reference, weights and threads,
        with the in-memory call's message; when computed, ValueError for a frame with NaN or
        infinite coordinates, named by its index in frames (when several blocks hold such
        frames, the block that fails first names its own).
    """
    frames = _as_frames(frames, "frames", rechunk)
    reference = _in_memory(reference)
    _check_reference(frames, reference)
    weights = _in_memory(weights)
    _check_weights_and_threads(frames, weights, threads)
    token = tokenize(frames, reference, weights, threads)
    name = "superpose-frames-" + token
    blocks = _blocks(frames)
    # reference and weights go into the graph once, not into every task
    layer = {"reference-" + token: reference, "weights-" + token: weights}
    for i, (key, start) in enumerate(blocks):
        layer[(name, i)] = (_fit_block, key, start, "reference-" + token, "weights-" + token,
                            threads, len(blocks))
    fits = _from_layer(name, layer, [frames], (frames.chunks[0],), np.empty((0,), dtype=object))
    return FrameFits(fits, threads)


# ---------------------------------------------------------------------------------------------
# pairwise_rmsd

def _square_diagonal_block(block, offset, weights, threads, tasks):
    try:
        return geometry.pairwise_rmsd(block, weights=weights, threads=_task_threads(threads, tasks))
    except ValueError as error:
        raise _whole_trajectory_fault(error, {"frames": ("frames", offset)}) from None


def _square_upper_block(rows, row_offset, columns, column_offset, weights, threads, tasks):
    try:
        return geometry.pairwise_rmsd(rows, other=columns, weights=weights,
                                      threads=_task_threads(threads, tasks))
    except ValueError as error:
        # the columns are frames of the square matrix, whatever the cross call calls them
        names = {"frames": ("frames", row_offset), "other": ("frames", column_offset)}
        raise _whole_trajectory_fault(error, names) from None


def _cross_block(rows, row_offset, columns, column_offset, weights, threads, tasks):
    try:
        return geometry.pairwise_rmsd(rows, other=columns, weights=weights,
                                      threads=_task_threads(threads, tasks))
    except ValueError as error:
        names = {"frames": ("frames", row_offset), "other": ("other", column_offset)}
        raise _whole_trajectory_fault(error, names) from None


def pairwise_rmsd(frames, other=None, weights=None, *, threads=None, rechunk=True):
    """The minimal RMSD of every pair of frames, blocked by frame chunks: the in-memory call on Dask.

    Parameters
    ----------
    frames : dask.array.Array or array_like, shape (F, n, 3)
        Chunked along frames, as in superpose_frames (float32 blocks pass as they are).
    other : dask.array.Array or array_like, shape (G, n, 3), optional
        None for the square matrix.
    weights, threads, rechunk
        As in superpose_frames.

    Returns
    -------
    dask.array.Array
        (F, F), symmetric with a zero diagonal: only the blocks on and above the diagonal are
        computed, those below are their transposes; or (F, G) blocked by the chunks of both. The
        values are the bits of ``geometry.pairwise_rmsd`` on the computed inputs.

    Raises
    ------
    ValueError, TypeError
        As superpose_frames.
    """
    frames = _as_frames(frames, "frames", rechunk)
    if other is not None:
        other = _as_frames(other, "other", rechunk)
        if other.shape[1] != frames.shape[1]:
            raise ValueError(f"other has shape {_shape_text(other.shape)} but frames has shape "
                             f"{_shape_text(frames.shape)}: the numbers of atoms differ")
    weights = _in_memory(weights)
    _check_weights_and_threads(frames, weights, threads)
    token = tokenize(frames, other, weights, threads)
    name = "pairwise-rmsd-" + token
    rows = _blocks(frames)
    weights_key = "weights-" + token
    layer = {weights_key: weights}
    if other is None:
        tasks = len(rows) * (len(rows) + 1) // 2
        for i, (row, row_start) in enumerate(rows):
            layer[(name, i, i)] = (_square_diagonal_block, row, row_start, weights_key, threads, tasks)
            for j in range(i + 1, len(rows)):
                column, column_start = rows[j]
                layer[(name, i, j)] = (_square_upper_block, row, row_start, column, column_start,
                                       weights_key, threads, tasks)
                layer[(name, j, i)] = (np.transpose, (name, i, j))
        return _from_layer(name, layer, [frames], (frames.chunks[0], frames.chunks[0]),
                           np.empty((0, 0)))
    columns = _blocks(other)
    tasks = len(rows) * len(columns)
    for i, (row, row_start) in enumerate(rows):
        for j, (column, column_start) in enumerate(columns):
            layer[(name, i, j)] = (_cross_block, row, row_start, column, column_start,
                                   weights_key, threads, tasks)
    return _from_layer(name, layer, [frames, other], (frames.chunks[0], other.chunks[0]),
                       np.empty((0, 0)))


# ---------------------------------------------------------------------------------------------
# Lazy frames

def _read_block(read, start, stop, atom_count, dtype):
    """read(start, stop) as an array, checked against the block the graph declared for it."""
    block = np.asarray(read(start, stop))
    expected = (stop - start, atom_count, 3)
    if block.shape != expected:
        raise ValueError(f"the reader returned shape {_shape_text(block.shape)} for frames [{start}, {stop}); "
                         f"expected {_shape_text(expected)}")
    if block.dtype.kind != np.dtype(dtype).kind:
        raise TypeError(f"the reader returned dtype {block.dtype} for frames [{start}, {stop}); expected "
                        f"{np.dtype(dtype)} (or another dtype of kind '{np.dtype(dtype).kind}')")
    return block


def from_reader(read, frame_count, atom_count, chunk, dtype=np.float64):
    """A lazy dask array (frame_count, atom_count, 3) whose blocks a trajectory reader gives.

    Parameters
    ----------
    read : callable
        ``read(start, stop)`` returns the coordinates of frames [start, stop) as an array
        (stop - start, atom_count, 3); it runs inside the task that needs the block, so the whole
        trajectory is never in one process.
    frame_count, atom_count : int
        The shape the reader promises.
    chunk : int
        Frames per block (the last block holds the rest), at least 1.
    dtype : numpy dtype, default float64
        The dtype of the blocks: float32 blocks (what trajectory readers give) reach the
        in-memory calls as they are.

    Returns
    -------
    dask.array.Array
        Shape (frame_count, atom_count, 3), chunked along frames.

    Raises
    ------
    ValueError
        For a chunk below 1; and, when a block is computed, for a block of another shape than
        declared, naming its frames and both shapes.
    TypeError
        When a block is computed, for a block whose dtype is of another kind (integers where
        floats were declared, say).
    """
    if chunk < 1:
        raise ValueError(f"chunk must be at least 1, got {chunk}")
    blocks = []
    for start in range(0, frame_count, chunk):
        stop = min(start + chunk, frame_count)
        part = dask.delayed(_read_block, pure=True)(read, start, stop, atom_count, dtype)
        blocks.append(da.from_delayed(part, shape=(stop - start, atom_count, 3), dtype=dtype))
    if not blocks:
        return da.zeros((0, atom_count, 3), dtype=dtype)
    return da.concatenate(blocks, axis=0)
