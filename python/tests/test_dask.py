"""The Dask calls against the in-memory ones: the same bits for every chunking and scheduler."""

import concurrent.futures
import pathlib
import subprocess
import sys
import time

import numpy as np
import pytest

dask = pytest.importorskip("dask", reason="dask is not installed (Debian: python3-dask)")
da = pytest.importorskip("dask.array", reason="dask.array is not installed (Debian: python3-dask)")

import geometry  # noqa: E402
import geometry.dask as gd  # noqa: E402
from conftest import kill_busiest_worker  # noqa: E402

# Every compute waits at most this long, so a hung cluster fails the test instead of the run.
TIMEOUT = 60


@pytest.fixture(params=["threads", "cluster"])
def compute(request):
    """Computes dask collections on the threaded scheduler or on the two-process cluster."""
    if request.param == "cluster":
        client = request.getfixturevalue("cluster_client")

        def on_cluster(*collections):
            results = [f.result(timeout=TIMEOUT) for f in client.compute(list(collections))]
            return tuple(results) if len(results) > 1 else results[0]
        return on_cluster

    def threaded(*collections):
        pool = concurrent.futures.ThreadPoolExecutor(1)
        try:
            results = pool.submit(dask.compute, *collections, scheduler="threads").result(TIMEOUT)
        finally:
            pool.shutdown(wait=False)  # a hung compute fails the test, not the whole run
        return results if len(results) > 1 else results[0]
    return threaded


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def trajectory(frames, atoms, seed):
    """Three conformations of one chain, each frame one of them plus noise, moved rigidly."""
    rng = np.random.default_rng(seed)
    states = np.cumsum(rng.normal(size=(3, atoms, 3)), axis=1)
    out = states[rng.integers(0, 3, frames)] + 0.3 * rng.normal(size=(frames, atoms, 3))
    q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    q *= np.sign(np.linalg.det(q))  # a proper rotation
    return out @ q.T + rng.normal(size=3) * 10


FRAMES = trajectory(23, 12, seed=1)
OTHER = trajectory(9, 12, seed=2)
WEIGHTS = np.random.default_rng(3).uniform(0.5, 2.0, 12)

# Frame chunkings: one block, an uneven last chunk, one frame per chunk, irregular blocks, and
# atoms split too (merged again by the calls).
CHUNKINGS = [(23, 12, 3), (7, 12, 3), (1, 12, 3), ((10, 1, 12), 12, 3), (5, 5, 3)]


@pytest.mark.parametrize("chunks", CHUNKINGS, ids=str)
@pytest.mark.parametrize("weights", [None, WEIGHTS], ids=["unit", "weighted"])
def test_square_matrix_is_the_in_memory_one(compute, chunks, weights):
    expected = geometry.pairwise_rmsd(FRAMES, weights=weights)
    got = compute(gd.pairwise_rmsd(da.from_array(FRAMES, chunks=chunks), weights=weights))
    assert same_bits(got, expected)


@pytest.mark.parametrize("chunks,other_chunks", [(23, 9), (7, 4), (1, 1)])
def test_cross_matrix_is_the_in_memory_one(compute, chunks, other_chunks):
    expected = geometry.pairwise_rmsd(FRAMES, other=OTHER, weights=WEIGHTS)
    got = compute(gd.pairwise_rmsd(da.from_array(FRAMES, chunks=(chunks, 12, 3)),
                                   other=da.from_array(OTHER, chunks=(other_chunks, 12, 3)),
                                   weights=WEIGHTS))
    assert same_bits(got, expected)


@pytest.mark.parametrize("chunks", CHUNKINGS, ids=str)
def test_fits_are_the_in_memory_ones(compute, chunks):
    reference = FRAMES[4]
    expected = geometry.superpose_frames(FRAMES, reference, weights=WEIGHTS)
    fits = gd.superpose_frames(da.from_array(FRAMES, chunks=chunks), reference, weights=WEIGHTS)
    # apply takes other frames than those fitted (here more atoms), rechunked to the fit's blocks
    wider = np.concatenate([FRAMES, FRAMES[:, :2] + 1.0], axis=1)
    rmsd, rotation, translation, matrix, fitted = compute(
        fits.rmsd, fits.rotation, fits.translation, fits.matrix,
        fits.apply(da.from_array(wider, chunks=(6, 14, 3))))
    assert same_bits(rmsd, expected.rmsd)
    assert same_bits(rotation, expected.rotation)
    assert same_bits(translation, expected.translation)
    assert same_bits(matrix, expected.matrix)
    assert same_bits(fitted, expected.apply(wider))


def test_single_frame_trajectory(compute):
    one = FRAMES[:1]
    matrix, rmsd = compute(gd.pairwise_rmsd(da.from_array(one)),
                           gd.superpose_frames(da.from_array(one), FRAMES[3]).rmsd)
    assert same_bits(matrix, geometry.pairwise_rmsd(one))
    assert same_bits(rmsd, geometry.superpose_frames(one, FRAMES[3]).rmsd)


def test_square_matrix_fits_only_blocks_on_and_above_the_diagonal(monkeypatch):
    calls = []
    in_memory = geometry.pairwise_rmsd

    def counting(frames, other=None, **kwargs):
        calls.append((frames[0, 0, 0], None if other is None else other[0, 0, 0]))
        return in_memory(frames, other=other, **kwargs)

    matrix = gd.pairwise_rmsd(da.from_array(FRAMES, chunks=(6, 12, 3)))  # 4 blocks of frames
    monkeypatch.setattr(geometry, "pairwise_rmsd", counting)
    dask.compute(matrix, scheduler="sync")
    firsts = [FRAMES[i, 0, 0] for i in range(0, 23, 6)]
    diagonal = sorted(calls.count((f, None)) for f in firsts)
    upper = {(firsts.index(a), firsts.index(b)) for a, b in calls if b is not None}
    assert diagonal == [1, 1, 1, 1]
    assert upper == {(i, j) for i in range(4) for j in range(i + 1, 4)} and len(calls) == 10


def test_lazily_read_frames_on_the_cluster(cluster_client):
    def read(start, stop):
        # runs inside a worker: only this block is ever materialised there
        return trajectory(23, 12, seed=1)[start:stop].astype(np.float32)

    frames = gd.from_reader(read, 23, 12, chunk=5, dtype=np.float32)
    assert frames.chunks[0] == (5, 5, 5, 5, 3)
    matrix = cluster_client.compute(gd.pairwise_rmsd(frames, weights=WEIGHTS)).result(timeout=TIMEOUT)
    assert same_bits(matrix, geometry.pairwise_rmsd(FRAMES.astype(np.float32), weights=WEIGHTS))


def test_worker_killed_during_a_computation_is_replaced_and_the_result_is_exact(cluster_client):
    def read(start, stop):
        time.sleep(0.15)  # keeps the graph running long enough to lose a worker in the middle
        return FRAMES[start:stop]

    matrix = gd.pairwise_rmsd(gd.from_reader(read, 23, 12, chunk=2))  # 12 blocks, 78 fits
    future = cluster_client.compute(matrix)
    kill_busiest_worker(cluster_client, future, settle=0.3)
    assert same_bits(future.result(timeout=TIMEOUT), geometry.pairwise_rmsd(FRAMES))
    cluster_client.wait_for_workers(2, timeout=TIMEOUT)


def _messages_match(in_memory, on_dask):
    with pytest.raises((ValueError, TypeError)) as expected:
        in_memory()
    with pytest.raises(expected.type) as got:
        on_dask()  # raised while building the graph: nothing is computed here
    assert str(got.value) == str(expected.value)


nan_weights = WEIGHTS.copy()
nan_weights[5] = np.nan
nan_reference = FRAMES[0].copy()
nan_reference[2, 1] = np.inf

BUILD_FAULTS = {
    "frames not 3-d": lambda f: f(FRAMES[0], FRAMES[0]),
    "four coordinates": lambda f: f(np.zeros((4, 12, 4)), np.zeros((12, 4))),
    "no frames": lambda f: f(FRAMES[:0], FRAMES[0]),
    "no atoms": lambda f: f(FRAMES[:, :0], FRAMES[0, :0]),
    "not numeric": lambda f: f(np.full((2, 12, 3), "x"), FRAMES[0]),
    "reference atoms": lambda f: f(FRAMES, FRAMES[0, :11]),
    "reference not finite": lambda f: f(FRAMES, nan_reference),
    "weights length": lambda f: f(FRAMES, FRAMES[0], WEIGHTS[:11]),
    "weights negative": lambda f: f(FRAMES, FRAMES[0], -WEIGHTS),
    "weights zero": lambda f: f(FRAMES, FRAMES[0], np.zeros(12)),
    "weights NaN": lambda f: f(FRAMES, FRAMES[0], nan_weights),
    "weights not numeric": lambda f: f(FRAMES, FRAMES[0], np.array(["a"] * 12)),
    "weights 2-d": lambda f: f(FRAMES, FRAMES[0], WEIGHTS[None]),
    "threads zero": lambda f: f(FRAMES, FRAMES[0], None, 0),
    "threads not an int": lambda f: f(FRAMES, FRAMES[0], None, 2.0),
    "other atoms": lambda f: f(FRAMES, OTHER[:, :11]),
}


def _as_dask(x):
    x = np.asarray(x)
    return da.from_array(x, chunks=(5,) + x.shape[1:]) if x.ndim == 3 and x.size else da.from_array(x)


@pytest.mark.parametrize("fault", BUILD_FAULTS)
def test_faults_the_shape_tells_raise_while_building_with_the_in_memory_message(fault):
    case = BUILD_FAULTS[fault]
    if fault == "other atoms":
        _messages_match(lambda: case(lambda a, b: geometry.pairwise_rmsd(a, other=b)),
                        lambda: case(lambda a, b: gd.pairwise_rmsd(_as_dask(a), other=_as_dask(b))))
        return
    _messages_match(
        lambda: case(lambda a, b, w=None, t=None: geometry.superpose_frames(a, b, weights=w, threads=t)),
        lambda: case(lambda a, b, w=None, t=None: gd.superpose_frames(_as_dask(a), b, weights=w, threads=t)))
    if "reference" not in fault:
        _messages_match(
            lambda: case(lambda a, b, w=None, t=None: geometry.pairwise_rmsd(a, weights=w, threads=t)),
            lambda: case(lambda a, b, w=None, t=None: gd.pairwise_rmsd(_as_dask(a), weights=w, threads=t)))


@pytest.mark.parametrize("frames", [FRAMES[1:], FRAMES[:, :, :2]], ids=["frame count", "shape"])
def test_apply_refuses_what_the_in_memory_apply_refuses(frames):
    _messages_match(lambda: geometry.superpose_frames(FRAMES, FRAMES[0]).apply(frames),
                    lambda: gd.superpose_frames(_as_dask(FRAMES), FRAMES[0]).apply(_as_dask(frames)))


def _with_bad_frame(frames, index):
    bad = frames.copy()
    bad[index, 3, 2] = np.nan
    return bad


@pytest.mark.parametrize("call", [
    lambda g, f: g.pairwise_rmsd(f),
    lambda g, f: g.pairwise_rmsd(f, other=OTHER),
    lambda g, f: g.pairwise_rmsd(OTHER, other=f),
    lambda g, f: g.superpose_frames(f, FRAMES[0]).rmsd,
], ids=["square", "cross frames", "cross other", "fits"])
def test_non_finite_frames_raise_when_computed_with_the_in_memory_message(compute, call):
    # the bad frame sits in the last block, so in the square matrix it meets the first block as
    # the 'other' argument of a cross call
    bad = _with_bad_frame(FRAMES, 21)
    with pytest.raises(ValueError) as expected:
        call(geometry, bad)
    lazy = call(gd, da.from_array(bad, chunks=(6, 12, 3)))
    with pytest.raises(ValueError) as got:
        compute(lazy)
    assert str(got.value) == str(expected.value)


def test_rechunk_false_refuses_frames_split_along_atoms():
    frames = da.from_array(FRAMES, chunks=(5, 6, 3))
    with pytest.raises(ValueError, match="chunked along frames only"):
        gd.pairwise_rmsd(frames, rechunk=False)
    with pytest.raises(ValueError, match="chunked along frames only"):
        gd.superpose_frames(frames, FRAMES[0], rechunk=False)


def test_threads_per_task_change_nothing(cluster_client):
    expected = geometry.pairwise_rmsd(FRAMES)
    for threads in (1, 3):
        matrix = gd.pairwise_rmsd(da.from_array(FRAMES, chunks=(8, 12, 3)), threads=threads)
        assert same_bits(cluster_client.compute(matrix).result(timeout=TIMEOUT), expected)


def test_import_geometry_does_not_import_dask():
    code = "import sys, geometry; sys.exit('dask' in sys.modules)"
    assert subprocess.run([sys.executable, "-c", code], timeout=TIMEOUT).returncode == 0


def test_manual_dask_examples_run_as_written():
    page = pathlib.Path(__file__).resolve().parents[2] / "docs" / "guide" / "dask.rst"
    if not page.is_file():
        pytest.skip("the manual's sources are not beside the package")
    import doctest
    result = doctest.testfile(str(page), module_relative=False, globs={"np": np, "geometry": geometry},
                              optionflags=doctest.ELLIPSIS)
    assert result.attempted >= 5 and result.failed == 0
@pytest.mark.parametrize("returned,error,pattern", [
    (lambda f: f[:, :11], ValueError, r"the reader returned shape \(5, 11, 3\) for frames \[5, 10\); expected \(5, 12, 3\)"),
    (lambda f: f[:-1], ValueError, r"the reader returned shape \(4, 12, 3\) for frames \[5, 10\); expected \(5, 12, 3\)"),
    (lambda f: f.astype(np.int64), TypeError, r"the reader returned dtype int64 for frames \[5, 10\); expected float64"),
], ids=["atoms", "frames", "dtype"])
def test_from_reader_checks_each_block_against_the_declaration(compute, returned, error, pattern):
    def read(start, stop):
        block = FRAMES[start:stop]
        return returned(block) if start == 5 else block

    with pytest.raises(error, match=pattern):
        compute(gd.pairwise_rmsd(gd.from_reader(read, 23, 12, chunk=5)))


def test_numpy_integer_thread_counts(compute):
    frames = da.from_array(FRAMES, chunks=(8, 12, 3))
    matrix, rmsd = compute(gd.pairwise_rmsd(frames, threads=np.int64(2)),
                           gd.superpose_frames(frames, FRAMES[0], threads=np.int32(2)).rmsd)
    assert same_bits(matrix, geometry.pairwise_rmsd(FRAMES))
    assert same_bits(rmsd, geometry.superpose_frames(FRAMES, FRAMES[0]).rmsd)


def test_float32_blocks_pass_through_as_they_are(compute, monkeypatch):
    single = FRAMES.astype(np.float32)
    seen = []
    in_memory = geometry.pairwise_rmsd

    def recording(frames, other=None, **kwargs):
        seen.append(frames.dtype)
        return in_memory(frames, other=other, **kwargs)

    lazy = da.from_array(single, chunks=(7, 12, 3))
    wide = single.astype(np.float64)
    fits = gd.superpose_frames(lazy, wide[3])
    matrix, rmsd, moved = compute(gd.pairwise_rmsd(lazy), fits.rmsd, fits.apply(lazy))
    assert same_bits(matrix, geometry.pairwise_rmsd(wide))
    assert same_bits(rmsd, geometry.superpose_frames(wide, wide[3]).rmsd)
    assert moved.dtype == np.float32 and fits.apply(lazy).dtype == np.float32
    assert moved.tobytes() == geometry.superpose_frames(single, wide[3]).apply(single).tobytes()
    monkeypatch.setattr(geometry, "pairwise_rmsd", recording)
    dask.compute(gd.pairwise_rmsd(lazy), scheduler="sync")
    assert seen and all(dtype == np.float32 for dtype in seen)
