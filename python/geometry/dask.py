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


def _fit_layer(name, token, blocks, task, target_name, target, weights, threads):
    """Tasks (name, i) of task(block, offset, target, weights, threads, tasks), one per block.

    target and weights go into the graph once, under their own keys, not into every task.
    """
    target_key, weights_key = target_name + "-" + token, "weights-" + token
    layer = {target_key: target, weights_key: weights}
    for i, (key, start) in enumerate(blocks):
        layer[(name, i)] = (task, key, start, target_key, weights_key, threads, len(blocks))
    return layer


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
    layer = _fit_layer(name, token, _blocks(frames), _fit_block, "reference", reference, weights,
                       threads)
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


# ---------------------------------------------------------------------------------------------
# The alignment workflow: average structure, RMSF, radius of gyration

__all__ += ["AverageStructure", "average_structure", "radius_of_gyration", "rmsf"]


def _fitted_frames(block, offset, reference, weights, threads, tasks):
    """The block's frames fitted onto reference (as they stand, in float64, without one)."""
    if reference is None:
        block = np.asarray(block, dtype=np.float64)
        if not np.isfinite(block).all():
            try:  # the in-memory call's words for the first bad frame
                geometry.rmsf(block, threads=1)
            except ValueError as error:
                raise _whole_trajectory_fault(error, {"frames": ("frames", offset)}) from None
        return block
    fits = _fit_block(block, offset, reference, weights, threads, tasks)
    # float64 coordinates, as the in-memory calls move them (apply keeps float32 frames float32)
    return fits.apply(np.asarray(block, dtype=np.float64), threads=_task_threads(threads, tasks))


def _fitted_sum_block(block, offset, target, weights, threads, tasks):
    return _fitted_frames(block, offset, target, weights, threads, tasks).sum(axis=0)


def _mean_of_sums(sums, count):
    total = sums[0]
    for part in sums[1:]:
        total = total + part
    return total / count


def _moments_block(block, offset, reference, weights, threads, tasks):
    """(frames, mean (n, 3), sum of squared deviations from it (n,)) of the block: two passes."""
    fitted = _fitted_frames(block, offset, reference, weights, threads, tasks)
    mean = fitted.mean(axis=0)
    return len(fitted), mean, ((fitted - mean) ** 2).sum(axis=2).sum(axis=0)


def _rmsf_from_moments(moments):
    """Merges the blocks' moments in block order (the pairwise update of Chan, Golub and LeVeque,
    exact in the mean and the deviations alike), then the RMSF."""
    count, mean, squares = moments[0]
    for other_count, other_mean, other_squares in moments[1:]:
        total = count + other_count
        delta = other_mean - mean
        mean = mean + delta * (other_count / total)
        squares = squares + other_squares + (delta ** 2).sum(axis=1) * (count * other_count / total)
        count = total
    rmsf = np.sqrt(squares / count)
    if not np.isfinite(rmsf).all():
        raise ValueError("frames: coordinates too large: their sums of squares overflow a double")
    return rmsf


def _check_average_arguments(frames, weights, tolerance, max_iterations, threads):
    _check_weights_and_threads(frames, weights, threads)
    geometry.average_structure(_probe(frames.shape[1], frames.dtype), weights=weights,
                               tolerance=tolerance, max_iterations=max_iterations, threads=1)


class AverageStructure:
    """The iterated average structure of a dask trajectory, computed.

    Attributes
    ----------
    positions : numpy.ndarray
        The average (n, 3), that of the in-memory call to about 1e-12 of the coordinates' scale
        (the sums over frames run block by block).
    iterations : int
        The rounds taken.
    converged : bool
        Whether the change fell to the tolerance within max_iterations rounds.
    change : float
        The RMSD between the last two targets (weighted, no fit).
    fits : FrameFits
        The fits of every frame onto positions, as dask arrays.
    """

    def __init__(self, positions, iterations, converged, change, fits):
        self.positions = positions
        self.iterations = iterations
        self.converged = converged
        self.change = change
        self.fits = fits

    def __repr__(self):
        return (f"AverageStructure({len(self.positions)} atoms, iterations={self.iterations}, "
                f"converged={self.converged}, change={self.change!r})")


def average_structure(frames, weights=None, reference=None, tolerance=1e-6, max_iterations=100, *,
                      threads=None, rechunk=True, scheduler=None):
    """The iterated average structure of a dask trajectory: one pass over the blocks a round.

    Parameters
    ----------
    frames : dask.array.Array or array_like, shape (F, n, 3)
        Chunked along frames (other axes are merged into one chunk; rechunk=False raises
        ValueError instead); from_reader frames are read inside the tasks, once a round.
    weights, reference, tolerance, max_iterations
        As in geometry.average_structure (in-memory arrays).
    threads : int, optional
        Threads per task; None takes the task's share of its worker's cores.
    rechunk : bool
        Whether frames chunked along atoms are merged.
    scheduler : optional
        Passed to dask.compute for every round (a distributed Client, "threads", ...).

    Returns
    -------
    AverageStructure
        positions (n, 3), iterations, converged, change (computed values) and fits (a FrameFits
        of dask arrays, the fits of every frame onto positions).

    Raises
    ------
    ValueError, TypeError
        As the in-memory call, with its messages: faults of shape, dtype, reference, weights,
        tolerance, max_iterations and threads before anything is computed; a frame with NaN or
        infinite coordinates in the round that meets it, named by its index in frames.

    Notes
    -----
    Each round fits every block onto the current target with geometry.superpose_frames and sums
    the fitted frames; the sums of the blocks, taken in block order, make the mean. The result
    equals the in-memory one to about 1e-12 of the coordinates' scale.

    Examples
    --------
    >>> import numpy as np, dask.array as da, geometry, geometry.dask as gd
    >>> rng = np.random.default_rng(0)
    >>> frames = rng.normal(size=(1, 30, 3)) * 5 + rng.normal(scale=0.3, size=(40, 30, 3))
    >>> avg = gd.average_structure(da.from_array(frames, chunks=(10, 30, 3)), scheduler="threads")
    >>> ref = geometry.average_structure(frames)
    >>> avg.iterations == ref.iterations, bool(np.allclose(avg.positions, ref.positions, atol=1e-12))
    (True, True)
    """
    frames = _as_frames(frames, "frames", rechunk)
    reference = _in_memory(reference)
    if reference is not None:
        _check_reference(frames, reference)
    weights = _in_memory(weights)
    _check_average_arguments(frames, weights, tolerance, max_iterations, threads)
    if reference is None:
        target = np.asarray(dask.compute(frames[0], scheduler=scheduler)[0], dtype=np.float64)
    else:
        target = np.asarray(reference, dtype=np.float64)
    blocks = _blocks(frames)
    count = frames.shape[0]
    for k in range(1, max_iterations + 1):
        token = tokenize(frames, target, weights, threads)
        name = "fitted-sum-" + token
        layer = _fit_layer(name, token, blocks, _fitted_sum_block, "target", target, weights, threads)
        layer[(name + "-mean", 0, 0)] = (_mean_of_sums, [(name, i) for i in range(len(blocks))], count)
        mean = _from_layer(name + "-mean", layer, [frames], ((frames.shape[1],), (3,)), np.empty((0, 3)))
        average = dask.compute(mean, scheduler=scheduler)[0]
        change = geometry.rmsd(average, target, weights, superpose=False)
        if change <= tolerance:
            converged = True
            break
        converged = False
        target = average
    fits = superpose_frames(frames, average, weights, threads=threads, rechunk=rechunk)
    return AverageStructure(average, k, converged, change, fits)


def rmsf(frames, reference=None, weights=None, *, threads=None, rechunk=True):
    """The RMSF of every atom over a dask trajectory: a dask array (n,).

    Parameters
    ----------
    frames : dask.array.Array or array_like, shape (F, n, 3)
        Chunked along frames (other axes are merged into one chunk; rechunk=False raises
        ValueError instead).
    reference, weights
        As in geometry.rmsf (in-memory arrays): each frame is fitted onto reference when one is
        given, the weights acting in the fit only.
    threads : int, optional
        Threads per task; None takes the task's share of its worker's cores.

    Returns
    -------
    dask.array.Array
        (n,) float64 in one chunk, equal to geometry.rmsf on the computed frames to about 1e-12
        of the coordinates' scale.

    Raises
    ------
    ValueError, TypeError
        As the in-memory call, with its messages: faults of shape, dtype, reference, weights and
        threads here; a frame with NaN or infinite coordinates when computed, named by its index.

    Notes
    -----
    Each block gives its frame count, the mean of its (fitted) frames and the sum of squared
    deviations from that mean (two passes); one task merges them in block order with the pairwise
    update of Chan, Golub and LeVeque, which stays accurate far from the origin.

    Examples
    --------
    >>> import numpy as np, dask.array as da, geometry, geometry.dask as gd
    >>> frames = np.random.default_rng(1).normal(size=(50, 8, 3)) + 1e6
    >>> lazy = gd.rmsf(da.from_array(frames, chunks=(7, 8, 3)))
    >>> bool(np.allclose(lazy.compute(), geometry.rmsf(frames), rtol=1e-9))
    True
    """
    frames = _as_frames(frames, "frames", rechunk)
    reference = _in_memory(reference)
    if reference is not None:
        _check_reference(frames, reference)
    weights = _in_memory(weights)
    _check_weights_and_threads(frames, weights, threads)
    token = tokenize(frames, reference, weights, threads)
    name = "rmsf-moments-" + token
    blocks = _blocks(frames)
    layer = _fit_layer(name, token, blocks, _moments_block, "reference", reference, weights,
                       threads)
    layer[("rmsf-" + token, 0)] = (_rmsf_from_moments, [(name, i) for i in range(len(blocks))])
    return _from_layer("rmsf-" + token, layer, [frames], ((frames.shape[1],),), np.empty((0,)))


_POINTS_INDEXED = re.compile(r"^points\[(\d+)\]( contains .*)$", re.DOTALL)


def _gyration_block(block, offset, weights):
    try:
        return geometry.radius_of_gyration(block, weights)
    except ValueError as error:
        match = _POINTS_INDEXED.match(str(error))
        if match is None:
            raise
        raise ValueError(f"points[{offset + int(match.group(1))}]{match.group(2)}") from None


def radius_of_gyration(points, weights=None, *, rechunk=True):
    """The radius of gyration of every frame of a dask trajectory: a dask array (F,).

    Parameters
    ----------
    points : dask.array.Array or array_like, shape (F, n, 3)
        Chunked along frames (other axes are merged into one chunk; rechunk=False raises
        ValueError instead).
    weights : array_like, shape (n,), optional
        As in geometry.radius_of_gyration (an in-memory array).

    Returns
    -------
    dask.array.Array
        (F,) float64 chunked as the frames, the bits of geometry.radius_of_gyration on the
        computed frames (each value depends on its frame only).

    Raises
    ------
    ValueError, TypeError
        As the in-memory call: faults of shape, dtype and weights here; a frame with NaN or
        infinite coordinates when computed, named by its index.

    Examples
    --------
    >>> import numpy as np, dask.array as da, geometry.dask as gd
    >>> frames = np.array([[[0.0, 0, 0], [1, 0, 0]], [[0.0, 0, 0], [3, 0, 0]]])
    >>> gd.radius_of_gyration(da.from_array(frames, chunks=(1, 2, 3))).compute()
    array([0.5, 1.5])
    """
    points = _as_frames(points, "points", rechunk)
    weights = _in_memory(weights)
    atoms = points.shape[1]
    if weights is not None and weights.dtype.kind in "fiu" and weights.shape != (atoms,):
        raise ValueError(f"weights has shape {_shape_text(weights.shape)} but points has shape "
                         f"{_shape_text(points.shape)}: expected ({atoms},)")
    geometry.radius_of_gyration(_probe(points.shape[1], points.dtype), weights)
    token = tokenize(points, weights)
    name = "radius-of-gyration-" + token
    layer = {"weights-" + token: weights}
    for i, (key, start) in enumerate(_blocks(points)):
        layer[(name, i)] = (_gyration_block, key, start, "weights-" + token)
    return _from_layer(name, layer, [points], (points.chunks[0],), np.empty((0,)))
