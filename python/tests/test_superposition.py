"""Superposition, RMSD, trajectories and pairwise matrices: against scipy, MDAnalysis and mdtraj,
and bit for bit against the library's own per-structure calls."""

import pickle
import threading
import time

import numpy as np
import pytest

import geometry as g
from conftest import random_rotation


def kabsch(moving, reference, weights=None):
    """The weighted least-squares rotation (column vectors) and translation by scipy.linalg's SVD."""
    import scipy.linalg

    w = np.ones(len(moving)) if weights is None else np.asarray(weights, float)
    cm = w @ moving / w.sum()
    cr = w @ reference / w.sum()
    h = (moving - cm).T @ ((reference - cr) * w[:, None])
    u, _, vt = scipy.linalg.svd(h)
    d = np.sign(np.linalg.det(vt.T @ u.T))
    r = vt.T @ np.diag([1, 1, d]) @ u.T
    return r, cr - cm @ r.T


def weighted_rmsd(a, b, weights=None):
    w = np.ones(len(a)) if weights is None else np.asarray(weights, float)
    return np.sqrt(w @ np.sum((a - b) ** 2, axis=1) / w.sum())


def test_a_rotated_copy_is_recovered(rng, protein):
    rotation = random_rotation(rng)
    moving = (protein - 5.0) @ rotation.T + [1.0, 2.0, 3.0]
    fit = g.superpose(moving, protein)
    assert np.allclose(fit.rotation, rotation.T, atol=1e-12)
    assert np.linalg.det(fit.rotation) == pytest.approx(1.0, abs=1e-14)
    assert fit.rmsd < 1e-12
    assert np.allclose(fit.apply(moving), protein, atol=1e-11)
    assert np.allclose(fit.matrix, np.block([[fit.rotation, fit.translation[:, None]], [np.zeros((1, 3)), 1.0]]))
    # The library's Matrix4x4 is the transpose: row vectors, p·M.
    assert np.array_equal(np.asarray(fit.transform), fit.matrix.T)


@pytest.mark.parametrize("weighted", [False, True])
def test_fit_matches_scipy(rng, protein, weighted):
    from scipy.spatial.transform import Rotation

    weights = rng.uniform(0.5, 16.0, size=len(protein)) if weighted else None
    for _ in range(10):
        moving = protein @ random_rotation(rng).T + rng.normal(scale=0.8, size=protein.shape) + rng.normal(size=3)
        fit = g.superpose(moving, protein, weights)
        r, t = kabsch(moving, protein, weights)
        assert np.allclose(fit.rotation, r, atol=1e-10) and np.allclose(fit.translation, t, atol=1e-9)
        w = np.ones(len(protein)) if weights is None else weights
        cm, cr = w @ moving / w.sum(), w @ protein / w.sum()
        scipy_rotation, _ = Rotation.align_vectors(protein - cr, moving - cm, weights=w)
        assert np.allclose(fit.rotation, scipy_rotation.as_matrix(), atol=1e-10)
        assert fit.rmsd == pytest.approx(weighted_rmsd(moving @ r.T + t, protein, weights), rel=1e-10)
        assert g.rmsd(moving, protein, weights) == pytest.approx(fit.rmsd, rel=1e-10, abs=1e-13)
        assert g.rmsd(moving, protein, weights, superpose=False) == pytest.approx(weighted_rmsd(moving, protein, weights), rel=1e-13)


def test_fit_apply_is_the_documented_formula_on_one_structure_and_on_frames(rng, trajectory):
    frames, reference = trajectory
    fit = g.superpose(frames[0], reference)
    expected = frames[0] @ fit.rotation.T + fit.translation
    assert np.allclose(fit.apply(frames[0]), expected, rtol=0, atol=1e-12)
    assert np.array_equal(fit.apply(frames[:3])[1], fit.apply(frames[1]))
    frames_in = frames.copy()
    fit.apply(frames_in)
    assert np.array_equal(frames_in, frames)  # a new array; the input is left alone


def test_weights_are_repeated_points(rng, protein):
    moving = protein @ random_rotation(rng).T + rng.normal(scale=0.5, size=protein.shape)
    counts = rng.integers(1, 4, size=len(protein))
    weighted = g.superpose(moving, protein, counts)
    repeated = g.superpose(np.repeat(moving, counts, axis=0), np.repeat(protein, counts, axis=0))
    assert np.allclose(weighted.rotation, repeated.rotation, atol=1e-12)
    assert weighted.rmsd == pytest.approx(repeated.rmsd, rel=1e-12)


def test_planar_collinear_and_mirror_sets_get_proper_rotations(rng):
    square = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], float)
    line = np.outer(np.arange(5.0), [1, 2, 3])
    mirror = rng.normal(size=(20, 3))
    for moving, reference in [(square @ random_rotation(rng).T, square), (line @ random_rotation(rng).T, line),
                              (mirror * [-1, 1, 1], mirror)]:
        fit = g.superpose(moving, reference)
        assert np.allclose(fit.rotation @ fit.rotation.T, np.eye(3), atol=1e-12)
        assert np.linalg.det(fit.rotation) == pytest.approx(1.0, abs=1e-12)
        r, t = kabsch(moving, reference)
        assert fit.rmsd == pytest.approx(weighted_rmsd(moving @ r.T + t, reference), abs=1e-10)


def test_trajectory_fits_equal_the_single_fits_bit_for_bit(trajectory):
    frames, reference = trajectory
    weights = np.linspace(1.0, 3.0, frames.shape[1])
    fits = g.superpose_frames(frames, reference, weights)
    assert len(fits) == len(frames) and fits.rmsd.shape == (len(frames),)
    assert fits.rotation.shape == (len(frames), 3, 3) and fits.translation.shape == (len(frames), 3)
    for f in range(len(frames)):
        single = g.superpose(frames[f], reference, weights)
        assert fits.rmsd[f] == single.rmsd
        assert np.array_equal(fits.rotation[f], single.rotation)
        assert np.array_equal(fits.translation[f], single.translation)
        assert np.array_equal(fits.matrix[f], single.matrix)
        assert np.array_equal(fits[f].rotation, single.rotation)
    fitted = fits.apply(frames)
    assert np.array_equal(fitted[5], fits[5].apply(frames[5]))
    assert np.allclose(np.sqrt(weights @ np.sum((fitted - reference) ** 2, axis=2).T / weights.sum()), fits.rmsd,
                       rtol=1e-10)


def test_pairwise_matrix_is_symmetric_and_its_blocks_are_the_same_bits(trajectory):
    frames, _ = trajectory
    matrix = g.pairwise_rmsd(frames)
    assert matrix.shape == (len(frames),) * 2
    assert np.array_equal(matrix, matrix.T) and np.all(np.diag(matrix) == 0.0)
    for i, j in [(0, 1), (3, 17), (38, 39)]:
        assert matrix[i, j] == g.rmsd(frames[i], frames[j])
    # Blocks as a distributed caller computes them: separate arrays, rows before columns.
    for cut in (1, 13, 39):
        assert np.array_equal(g.pairwise_rmsd(frames[:cut].copy(), other=frames[cut:].copy()), matrix[:cut, cut:])
        assert np.array_equal(g.pairwise_rmsd(frames[cut:].copy()), matrix[cut:, cut:])
    assert np.array_equal(g.pairwise_rmsd(frames[:1]), [[0.0]])
    rectangular = g.pairwise_rmsd(frames[:5], other=frames[[9, 2, 30]])
    assert rectangular.shape == (5, 3)
    assert rectangular[4, 1] == g.rmsd(frames[4], frames[2])


@pytest.mark.parametrize("dtype", [np.float32, np.int64, np.float64])
def test_any_real_dtype_is_read_as_float64(dtype, trajectory):
    frames, reference = trajectory
    frames = (frames * 10).astype(dtype)
    fits = g.superpose_frames(frames, reference, threads=2)
    assert fits.rmsd.dtype == np.float64
    assert np.array_equal(fits.rmsd, g.superpose_frames(frames.astype(np.float64), reference, threads=1).rmsd)
    # Non-contiguous views are read as their values.
    assert np.array_equal(g.pairwise_rmsd(frames[::2]), g.pairwise_rmsd(np.ascontiguousarray(frames[::2])))


def test_thread_counts_give_identical_bits(rng):
    frames = rng.normal(size=(97, 53, 3)) + np.linspace(0, 1, 97)[:, None, None]
    reference = rng.normal(size=(53, 3))
    weights = rng.uniform(0.1, 2.0, size=53)
    base = g.superpose_frames(frames, reference, weights, threads=1)
    base_matrix = g.pairwise_rmsd(frames, weights=weights, threads=1)
    base_rect = g.pairwise_rmsd(frames[:31], other=frames[40:], weights=weights, threads=1)
    for threads in (2, 3, 8, None):
        fits = g.superpose_frames(frames, reference, weights, threads=threads)
        assert fits.rmsd.tobytes() == base.rmsd.tobytes()
        assert fits.matrix.tobytes() == base.matrix.tobytes()
        assert fits.apply(frames, threads=threads).tobytes() == base.apply(frames, threads=1).tobytes()
        assert g.pairwise_rmsd(frames, weights=weights, threads=threads).tobytes() == base_matrix.tobytes()
        assert g.pairwise_rmsd(frames[:31], other=frames[40:], weights=weights, threads=threads).tobytes() == base_rect.tobytes()


def test_long_calls_release_the_gil(rng):
    frames = rng.normal(size=(600, 200, 3))
    ticks = []
    running = threading.Event()
    done = threading.Event()

    def count():
        running.set()
        while not done.is_set():
            ticks.append(time.perf_counter())

    counter = threading.Thread(target=count)
    counter.start()
    running.wait()
    start = time.perf_counter()
    g.pairwise_rmsd(frames, threads=1)
    end = time.perf_counter()
    done.set()
    counter.join()
    inside = [t for t in ticks if start < t < end]
    # With the GIL held the counter would stand still for the whole call.
    assert end - start > 0.02 and len(inside) > 100


def test_concurrent_nested_and_forked_calls_get_the_same_bits(rng):
    import os

    frames = rng.normal(size=(120, 80, 3))
    expected = g.pairwise_rmsd(frames, threads=1)
    results = [None] * 3

    def run(i):
        results[i] = g.pairwise_rmsd(frames, threads=4)

    # Two Python threads at once: one uses the kept threads, the other starts its own.
    workers = [threading.Thread(target=run, args=(i,)) for i in range(3)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert all(np.array_equal(r, expected) for r in results)
    # A call made from a progress callback, while the outer call holds the threads.
    inner = []
    outer = g.pairwise_rmsd(frames, threads=4, progress=lambda f: inner.append(g.pairwise_rmsd(frames[:20], threads=3)))
    assert np.array_equal(outer, expected) and all(np.array_equal(m, expected[:20, :20]) for m in inner)
    # A child process made by fork has none of the parent's threads and must start its own.
    if hasattr(os, "fork"):
        pid = os.fork()
        if pid == 0:
            os._exit(0 if np.array_equal(g.pairwise_rmsd(frames, threads=4), expected) else 1)
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0


def test_progress_is_reported_per_block_and_ends_at_one(trajectory):
    frames, reference = trajectory
    seen = []
    g.superpose_frames(frames, reference, threads=3, progress=seen.append)
    assert len(seen) > 1 and seen[-1] == 1.0 and seen == sorted(seen) and seen[0] > 0
    seen.clear()
    g.pairwise_rmsd(frames, threads=2, progress=seen.append)
    assert len(seen) > 1 and seen[-1] == 1.0 and seen == sorted(seen)
    # True without a terminal (pytest captures stderr) draws nothing and changes nothing.
    assert np.array_equal(g.pairwise_rmsd(frames, progress=True), g.pairwise_rmsd(frames))

    class Stop(Exception):
        pass

    def stop(fraction):
        if fraction > 0.2:
            raise Stop

    with pytest.raises(Stop):
        g.pairwise_rmsd(frames, threads=2, progress=stop)


def test_results_pickle(trajectory):
    frames, reference = trajectory
    fit = g.superpose(frames[0], reference)
    clone = pickle.loads(pickle.dumps(fit))
    assert np.array_equal(clone.matrix, fit.matrix) and clone.rmsd == fit.rmsd
    fits = g.superpose_frames(frames, reference)
    clones = pickle.loads(pickle.dumps(fits))
    assert np.array_equal(clones.rmsd, fits.rmsd) and np.array_equal(clones.matrix, fits.matrix)


def test_help_describes_the_conventions():
    text = g.superpose.__doc__
    assert "moving @ rotation.T + translation" in text and "weights" in text
    assert "threads" in g.superpose_frames.__doc__ and "progress" in g.pairwise_rmsd.__doc__


def test_agrees_with_mdanalysis(rng, protein):
    rms = pytest.importorskip("MDAnalysis.analysis.rms")
    align = pytest.importorskip("MDAnalysis.analysis.align")
    masses = rng.uniform(1.0, 16.0, size=len(protein))
    for _ in range(5):
        moving = protein @ random_rotation(rng).T + rng.normal(scale=0.7, size=protein.shape) + rng.normal(size=3)
        for weights in (None, masses):
            assert g.rmsd(moving, protein, weights) == pytest.approx(
                rms.rmsd(moving, protein, weights=weights, center=True, superposition=True), rel=1e-9)
        w = np.ones(len(protein))
        rotation, value = align.rotation_matrix(moving - moving.mean(0), protein - protein.mean(0))
        fit = g.superpose(moving, protein)
        assert np.allclose(fit.rotation, rotation, atol=1e-9)
        assert fit.rmsd == pytest.approx(value, rel=1e-9)
        assert np.allclose(fit.apply(moving), (moving - moving.mean(0)) @ rotation.T + w @ protein / w.sum(), atol=1e-9)


def test_agrees_with_mdtraj(trajectory):
    md = pytest.importorskip("mdtraj")
    frames, reference = trajectory
    topology = md.Topology()
    chain = topology.add_chain()
    for _ in range(frames.shape[1]):
        topology.add_atom("CA", md.element.carbon, topology.add_residue("ALA", chain))
    # mdtraj computes in float32 (coordinates, centroids and inner products), which at these
    # coordinates costs it about 1e-3 of the RMSD; a wrong fit would be off by far more.
    traj = md.Trajectory(frames.astype(np.float32), topology)
    ref = md.Trajectory(reference[None].astype(np.float32), topology)
    theirs = md.rmsd(traj, ref, 0)
    ours = g.superpose_frames(frames.astype(np.float32), reference.astype(np.float32)).rmsd
    assert np.allclose(ours, theirs, rtol=3e-3)
    assert not np.allclose(g.superpose_frames(frames, reference[::-1]).rmsd, theirs, rtol=0.1)


def test_the_demo_torsion_scan(pytestconfig):
    """The shipped n-butane scan: each frame turned and moved at random, the torsion stepped."""
    path = pytestconfig.rootpath.parent / "examples" / "data" / "butane-torsion-scan.xyz"
    if not path.is_file():
        pytest.skip("the demo data is not beside the package sources")
    lines = path.read_text().splitlines()
    frames, torsions = [], []
    while lines:
        count = int(lines[0])
        torsions.append(float(lines[1].split("torsion")[1].split()[0]))
        frames.append([[float(v) for v in line.split()[1:4]] for line in lines[2:2 + count]])
        lines = lines[2 + count:]
    frames = np.array(frames)
    carbons = frames[:, :4]
    # The file names each torsion with its sign; 180 and -180 are the same torsion.
    difference = g.dihedral(*carbons.transpose(1, 0, 2)) - np.array(torsions)
    assert np.allclose((difference + 180.0) % 360.0 - 180.0, 0.0, atol=1e-3)
    fits = g.superpose_frames(frames, frames[0])
    for f in range(len(frames)):
        r, t = kabsch(frames[f], frames[0])
        assert np.allclose(fits.rotation[f], r, atol=1e-9)
        assert fits.rmsd[f] == pytest.approx(weighted_rmsd(frames[f] @ r.T + t, frames[0]), abs=1e-10)
    assert fits.rmsd[0] < 1e-12 and np.all(np.diff(fits.rmsd[:7]) > 0)  # 180 degrees down to 90


def test_superpositions_select_by_slice_mask_and_index_array(trajectory):
    frames, reference = trajectory
    fits = g.superpose_frames(frames, reference)
    selections = [slice(1, 3), slice(None, None, -7), slice(50, 60), [5, -1, 5], np.array([0, 39]),
                  np.arange(40) % 3 == 0, np.array([], dtype=int), []]
    for index in selections:
        chosen = np.arange(40)[index]
        part = fits[index]
        assert isinstance(part, g.Superpositions) and len(part) == len(chosen)
        assert np.array_equal(part.rmsd, fits.rmsd[chosen]) and np.array_equal(part.matrix, fits.matrix[chosen])
        if len(chosen):
            assert np.array_equal(part.apply(frames[chosen]), fits.apply(frames)[chosen])
    assert fits[np.int64(3)].rmsd == fits.rmsd[3] and fits[-1].rmsd == fits.rmsd[39]


def test_superpositions_rmsd_cannot_be_changed_from_outside(trajectory):
    frames, reference = trajectory
    fits = g.superpose_frames(frames, reference)
    before = fits[0].rmsd
    view = fits.rmsd
    with pytest.raises(ValueError, match="read-only"):
        view[0] = 123.0
    with pytest.raises(ValueError):
        view.flags.writeable = True
    clone = pickle.loads(pickle.dumps(fits))
    assert fits[0].rmsd == before == clone[0].rmsd
    with pytest.raises(ValueError, match="read-only"):
        clone.rmsd[0] = 1.0


def test_thread_counts_of_any_integer_type(trajectory):
    frames, reference = trajectory
    base = g.superpose_frames(frames, reference, threads=2)
    for threads in (np.int64(2), np.int32(2), np.uint8(2)):
        assert g.superpose_frames(frames, reference, threads=threads).matrix.tobytes() == base.matrix.tobytes()
        assert g.pairwise_rmsd(frames, threads=threads).tobytes() == g.pairwise_rmsd(frames, threads=2).tobytes()
        assert base.apply(frames, threads=threads).tobytes() == base.apply(frames, threads=2).tobytes()


@pytest.mark.parametrize("threads", [1, 3])
def test_ctrl_c_stops_a_long_call_promptly(threads):
    import os
    import signal

    # One call of about half a second on a quiet machine; the goal is the exception within a
    # tenth of a second of the signal (plus a pair's work, here a millisecond). The bound below
    # leaves room for a loaded machine but not for running the call to its end.
    frames = np.random.default_rng(5).normal(size=(250, 3000, 3))
    start = time.perf_counter()
    expected = g.pairwise_rmsd(frames, threads=threads)
    whole = time.perf_counter() - start
    sent = []

    def interrupt():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(whole / 4, interrupt)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        g.pairwise_rmsd(frames, threads=threads)
        time.sleep(1.0)  # a call that ignored the signal still gets its KeyboardInterrupt here
    latency = time.perf_counter() - sent[0]
    timer.join()
    assert latency < min(0.25, whole / 2), (latency, whole)
    # the threads were stopped, not left running: the next call is whole and exact
    assert np.array_equal(g.pairwise_rmsd(frames, threads=threads), expected)


def test_progress_bar_counts_whole_percent(monkeypatch):
    import geometry._progress as progress

    class Recorder:
        def __init__(self, **kwargs):
            self.kwargs, self.n, self.closed = kwargs, 0, False

        def update(self, step):
            assert isinstance(step, int) and step > 0
            self.n += step

        def close(self):
            self.closed = True

    bar = progress._Bar(Recorder, "pairwise RMSD")
    for fraction in (1 / 21, 2 / 21, 2 / 21 + 1e-9, 0.5, 20 / 21, 1.0):
        bar(fraction)
        assert bar._bar.n == int(100 * fraction)
    bar.close()
    assert bar._bar.closed and bar._bar.kwargs["total"] == 100


def float32_frames(rng, frames=37, atoms=50):
    """Compact float32 frames about 1 A apart, and the same values as float64."""
    base = rng.normal(scale=6.0, size=(atoms, 3))
    single = (base + rng.normal(scale=0.6, size=(frames, atoms, 3))).astype(np.float32)
    single[::4] = single[::4] @ random_rotation(rng).T.astype(np.float32) + np.float32(40.0)
    return single


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


FLOAT32_LAYOUTS = {
    "contiguous": lambda f: f,
    "every third frame": lambda f: f[::3],
    "from frame 5": lambda f: f[5:],
    "one frame": lambda f: f[7:8],
    "atoms sliced (converted)": lambda f: f[:, ::2],
    "fortran order (converted)": lambda f: np.asfortranarray(f),
    "big-endian (converted)": lambda f: f.astype(">f4"),
    "unaligned (copied)": lambda f: unaligned(f),
}


def unaligned(frames):
    """The frames in a buffer one byte off the alignment of a float, as received from a network."""
    storage = np.zeros(frames.nbytes + 1, dtype=np.uint8)[1:]
    copy = storage.view(np.float32).reshape(frames.shape)
    copy[...] = frames
    assert not copy.flags.aligned
    return copy


@pytest.mark.parametrize("layout", FLOAT32_LAYOUTS)
@pytest.mark.parametrize("weighted", [False, True], ids=["unit", "weighted"])
def test_float32_frames_give_the_bits_of_their_float64_values(rng, layout, weighted):
    frames = FLOAT32_LAYOUTS[layout](float32_frames(rng))
    wide = np.asarray(frames, dtype=np.float64)
    weights = rng.uniform(0.5, 2.0, frames.shape[1]) if weighted else None
    reference = wide[0] + 0.25
    for threads in (1, 3):
        fits = g.superpose_frames(frames, reference, weights, threads=threads)
        expected = g.superpose_frames(wide, reference, weights, threads=threads)
        assert same_bits(fits.rmsd, expected.rmsd) and same_bits(fits.matrix, expected.matrix)
        assert same_bits(g.pairwise_rmsd(frames, weights=weights, threads=threads),
                         g.pairwise_rmsd(wide, weights=weights, threads=threads))
        # other before frames in memory: frames[i] still moves onto other[j]
        assert same_bits(g.pairwise_rmsd(frames[-1:], other=frames[:2], weights=weights, threads=threads),
                         g.pairwise_rmsd(wide[-1:], other=wide[:2], weights=weights, threads=threads))
        moved = fits.apply(frames, threads=threads)
        assert moved.dtype == np.float32
        assert same_bits(moved, expected.apply(wide, threads=threads).astype(moved.dtype))
    for a, b in [(frames[0], frames[-1]), (frames[-1], wide[0])]:
        fit = g.superpose(a, b, weights)
        expected = g.superpose(np.asarray(a, np.float64), np.asarray(b, np.float64), weights)
        assert same_bits(fit.matrix, expected.matrix) and fit.rmsd == expected.rmsd
        for flag in (True, False):
            assert g.rmsd(a, b, weights, superpose=flag) == g.rmsd(np.asarray(a, np.float64), b, weights, superpose=flag)


def test_float32_frames_are_read_without_a_copy(rng):
    import tracemalloc

    frames = float32_frames(rng, frames=400, atoms=500)
    reference = frames[0].astype(np.float64)
    for call in (lambda: g.superpose_frames(frames[::2], reference, threads=2),
                 lambda: g.pairwise_rmsd(frames[200:], threads=2),
                 lambda: g.superpose(frames[0], frames[1])):
        call()
        tracemalloc.start()
        call()
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        # the results only: (F, F) doubles of the matrix, a few arrays of the fits
        assert peak < frames.nbytes / 3, peak


def test_float32_frames_with_nan_are_named_as_float64_ones(rng):
    frames = float32_frames(rng)
    frames[9, 4, 1] = np.nan
    for call in (lambda f: g.superpose_frames(f, frames[0].astype(np.float64)), lambda f: g.pairwise_rmsd(f),
                 lambda f: g.pairwise_rmsd(frames[:2], other=f),
                 lambda f: g.superpose_frames(frames[:1].repeat(len(f), 0), frames[0]).apply(f)):
        with pytest.raises(ValueError) as single:
            call(frames)
        with pytest.raises(ValueError) as double:
            call(frames.astype(np.float64))
        assert str(single.value) == str(double.value) and "[9] contains NaN" in str(single.value)


@pytest.mark.parametrize("scale", [1e-300, 1e-200, 1e-165, 1e160, 1e180, 1e300])
def test_fits_at_any_scale_are_the_optimum_scaled(rng, protein, scale):
    moving = protein @ random_rotation(rng).T + rng.normal(scale=0.5, size=protein.shape)
    # powers of two scale exactly, so the scaled fit is the unscaled one, scaled
    exact = 2.0 ** np.round(np.log2(scale))
    fit, scaled = g.superpose(moving, protein), g.superpose(moving * exact, protein * exact)
    assert np.allclose(scaled.rotation, fit.rotation, rtol=0, atol=1e-12)
    assert scaled.rmsd / exact == pytest.approx(fit.rmsd, rel=1e-12)
    assert g.rmsd(moving * exact, protein * exact) / exact == pytest.approx(fit.rmsd, rel=1e-12)
    frames = np.stack([moving, protein, moving[::-1]]) * exact
    assert np.allclose(g.superpose_frames(frames, protein * exact).rmsd / exact,
                       g.superpose_frames(frames / exact, protein).rmsd, rtol=1e-12, atol=1e-12)
    assert np.allclose(g.pairwise_rmsd(frames) / exact, g.pairwise_rmsd(frames / exact), rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("name", ["superpose", "rmsd", "superpose_frames", "pairwise_rmsd", "Superposition",
                                  "Superpositions", "fractional_to_cartesian", "angle", "dihedral", "Point3d",
                                  "principal_axes", "is_planar", "Matrix3x3", "Matrix4x4", "Quaternion", "Spline"])
def test_docstring_examples_print_what_they_show(name):
    import doctest

    obj = getattr(g, name)
    test = doctest.DocTestParser().get_doctest(obj.__doc__, {}, name, None, 0)
    assert test.examples, f"{name} has no examples"
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.summarize(verbose=False).failed == 0


def test_large_frames_worked_in_steps_keep_every_pair_exact(rng):
    # 20,000 atoms: the calls work through rows and columns in steps of a few dozen frames (so
    # that Ctrl-C is seen between them); every value is still the single pair's bits.
    frames = float32_frames(rng, frames=45, atoms=20000)
    square = g.pairwise_rmsd(frames, threads=2)
    cross = g.pairwise_rmsd(frames[:9], other=frames[5:], threads=1)
    for i, j in [(0, 1), (3, 44), (30, 40), (44, 0)]:
        assert square[i, j] == g.rmsd(frames[min(i, j)], frames[max(i, j)])
    for i, j in [(0, 0), (8, 39), (2, 33)]:
        assert cross[i, j] == g.rmsd(frames[i], frames[5 + j])
    assert np.array_equal(square, square.T)
    # where the row is the lower-numbered frame, the cross pair is the square matrix's
    above = np.arange(9)[:, None] < np.arange(5, 45)[None, :]
    assert np.array_equal(cross[above], square[:9, 5:][above])
