"""The alignment workflow (average structure, RMSF, radius of gyration, gyration tensor) against a
plain numpy float64 implementation of its definitions, and against MDAnalysis and mdtraj."""

import numpy as np
import pytest

import geometry as g
from conftest import DASK_TIMEOUT, kill_busiest_worker, random_rotation


# ---------------------------------------------------------------------------------------------
# The definitions, written out in numpy

def np_fitted(moving, target, weights=None):
    """moving moved by its weighted best proper motion onto target (Kabsch by SVD)."""
    w = np.ones(len(moving)) if weights is None else np.asarray(weights, dtype=float)
    cm = w @ moving / w.sum()
    ct = w @ target / w.sum()
    h = (moving - cm).T @ ((target - ct) * w[:, None])
    u, _, vt = np.linalg.svd(h)
    d = np.sign(np.linalg.det(vt.T @ u.T))
    r = vt.T @ np.diag([1.0, 1.0, d]) @ u.T
    return (moving - cm) @ r.T + ct


def np_rmsd(a, b, weights=None):
    w = np.ones(len(a)) if weights is None else np.asarray(weights, dtype=float)
    return float(np.sqrt(w @ ((a - b) ** 2).sum(axis=1) / w.sum()))


def np_average(frames, weights=None, reference=None, tolerance=1e-6, max_iterations=100):
    """(positions, iterations, converged, change) of the iterated average."""
    target = frames[0] if reference is None else reference
    for k in range(1, max_iterations + 1):
        average = np.mean([np_fitted(f, target, weights) for f in frames], axis=0)
        change = np_rmsd(average, target, weights)
        if change <= tolerance:
            return average, k, True, change
        target = average
    return average, max_iterations, False, change


def np_rmsf(frames, reference=None, weights=None):
    if reference is not None:
        frames = np.array([np_fitted(f, reference, weights) for f in frames])
    deviations = frames - frames.mean(axis=0)
    return np.sqrt((deviations ** 2).sum(axis=2).mean(axis=0))


def np_gyration_tensor(points, weights=None):
    w = np.ones(len(points)) if weights is None else np.asarray(weights, dtype=float)
    d = points - w @ points / w.sum()
    return (d * w[:, None]).T @ d / w.sum()


@pytest.fixture
def masses(rng, protein):
    return rng.choice([1.008, 12.011, 14.007, 15.999, 32.06], size=len(protein))


# ---------------------------------------------------------------------------------------------
# Average structure

@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("with_reference", [False, True])
def test_average_structure_follows_its_definition(trajectory, masses, weighted, with_reference):
    frames, protein = trajectory
    weights = masses if weighted else None
    reference = protein if with_reference else None
    avg = g.average_structure(frames, weights=weights, reference=reference)
    positions, iterations, converged, change = np_average(frames, weights, reference)
    assert (avg.iterations, avg.converged) == (iterations, converged)
    assert converged and 1 < iterations < 20
    np.testing.assert_allclose(avg.positions, positions, rtol=0, atol=1e-9)
    assert avg.change <= 1e-6 and avg.change == pytest.approx(change, abs=1e-9)
    # fits: every frame onto the returned average, as superpose_frames gives them
    fits = g.superpose_frames(frames, avg.positions, weights, threads=1)
    assert avg.fits.rmsd.tobytes() == fits.rmsd.tobytes()
    assert avg.fits.matrix.tobytes() == fits.matrix.tobytes()


def test_average_stops_at_max_iterations_without_converging(trajectory):
    frames, _ = trajectory
    avg = g.average_structure(frames, tolerance=0.0, max_iterations=2)
    positions, iterations, converged, change = np_average(frames, tolerance=0.0, max_iterations=2)
    assert (avg.iterations, avg.converged) == (2, False) == (iterations, converged)
    np.testing.assert_allclose(avg.positions, positions, rtol=0, atol=1e-9)
    assert avg.change == pytest.approx(change, abs=1e-9) and avg.change > 0
    # a looser tolerance stops earlier, at the first round within it
    loose = g.average_structure(frames, tolerance=avg.change * 1.000001, max_iterations=np.int32(5))
    assert loose.converged and loose.iterations == 2
    assert g.average_structure(frames, max_iterations=2 ** 80).converged
    assert loose.positions.tobytes() == avg.positions.tobytes()


def test_one_frame_is_its_own_average_with_zero_rmsf(protein):
    frames = protein[None] @ random_rotation(np.random.default_rng(3)).T + 7.0
    avg = g.average_structure(frames)
    assert avg.converged
    np.testing.assert_allclose(avg.positions, frames[0], rtol=0, atol=1e-12)
    assert np.all(g.rmsf(frames) == 0.0)
    assert np.all(g.rmsf(frames, reference=protein) == 0.0)
    # from another reference the one frame lands on it, and the next round confirms it
    onto = g.average_structure(frames, reference=protein)
    np.testing.assert_allclose(onto.positions, np_fitted(frames[0], protein), rtol=0, atol=1e-12)


def test_rotated_copies_average_to_the_structure_in_one_round(protein, rng):
    frames = np.array([protein @ random_rotation(rng).T + rng.normal(size=3) for _ in range(9)])
    avg = g.average_structure(frames)
    assert (avg.iterations, avg.converged) == (1, True)
    np.testing.assert_allclose(avg.positions, frames[0], rtol=0, atol=1e-11)
    np.testing.assert_allclose(avg.fits.rmsd, 0.0, atol=1e-11)


# ---------------------------------------------------------------------------------------------
# RMSF

@pytest.mark.parametrize("weighted", [False, True])
def test_rmsf_follows_its_definition(trajectory, masses, weighted):
    frames, protein = trajectory
    weights = masses if weighted else None
    np.testing.assert_allclose(g.rmsf(frames, reference=protein, weights=weights),
                               np_rmsf(frames, protein, weights), rtol=1e-12, atol=1e-12)
    # as they stand: the frames' own motions are part of the fluctuation
    np.testing.assert_allclose(g.rmsf(frames), np_rmsf(frames), rtol=1e-12)


def test_rmsf_is_accurate_far_from_the_origin(rng):
    # fluctuations of 1e-3 about 1e6: the one-pass <x^2> - <x>^2 loses every digit here
    base = np.full((12, 3), 1e6) + rng.normal(size=(12, 3))
    frames = base + rng.normal(scale=1e-3, size=(300, 12, 3))
    deviations = frames - frames.mean(axis=0)
    exact = np.sqrt((deviations ** 2).sum(axis=2).mean(axis=0))
    np.testing.assert_allclose(g.rmsf(frames), exact, rtol=1e-6)
    naive = np.sqrt(np.maximum(0.0, (frames ** 2).sum(axis=2).mean(axis=0)
                               - (frames.mean(axis=0) ** 2).sum(axis=1)))
    assert np.max(np.abs(naive / exact - 1)) > 0.1
    # fitted onto the base: the fits' own rounding (1e-10 at 1e6) stays far below 1e-3
    np.testing.assert_allclose(g.rmsf(frames, reference=base), np_rmsf(frames, base), rtol=1e-4)
    avg = g.average_structure(frames)
    positions, iterations, _, _ = np_average(frames)
    np.testing.assert_allclose(avg.positions, positions, rtol=0, atol=1e-12 * 1e6 * 10)


# ---------------------------------------------------------------------------------------------
# Radius of gyration and gyration tensor

def test_two_bodies_with_masses_one_and_hundred():
    points = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]]
    assert round(g.radius_of_gyration(points, weights=[1, 100]), 4) == 0.0990
    assert g.radius_of_gyration(points) == 0.5
    np.testing.assert_allclose(g.gyration_tensor(points, weights=[1, 100]),
                               np.diag([100 / 101 ** 2, 0, 0]), rtol=1e-15, atol=0)


@pytest.mark.parametrize("weighted", [False, True])
def test_gyration_follows_its_definition(trajectory, masses, weighted):
    frames, _ = trajectory
    weights = masses if weighted else None
    tensors = g.gyration_tensor(frames, weights)
    radii = g.radius_of_gyration(frames, weights)
    assert tensors.shape == (len(frames), 3, 3) and radii.shape == (len(frames),)
    for f, frame in enumerate(frames):
        expected = np_gyration_tensor(frame, weights)
        np.testing.assert_allclose(tensors[f], expected, rtol=1e-12, atol=1e-12)
        assert radii[f] == pytest.approx(np.sqrt(np.trace(expected)), rel=1e-13)
        # one frame alone: the same bits as within the trajectory
        assert g.radius_of_gyration(frame, weights) == radii[f]
        assert g.gyration_tensor(frame, weights).tobytes() == tensors[f].tobytes()
    assert np.array_equal(tensors, np.swapaxes(tensors, 1, 2))
    # rigid motions leave both unchanged, to rounding
    moved = frames @ random_rotation(np.random.default_rng(5)).T + 40.0
    np.testing.assert_allclose(g.radius_of_gyration(moved, weights), radii, rtol=1e-12)


def test_unit_weights_give_the_bits_of_no_weights(trajectory):
    frames, protein = trajectory
    ones = np.ones(frames.shape[1])
    assert g.radius_of_gyration(frames, ones).tobytes() == g.radius_of_gyration(frames).tobytes()
    assert g.gyration_tensor(frames, ones).tobytes() == g.gyration_tensor(frames).tobytes()
    assert g.rmsf(frames, protein, ones).tobytes() == g.rmsf(frames, protein).tobytes()
    assert (g.average_structure(frames, ones).positions.tobytes()
            == g.average_structure(frames).positions.tobytes())


# ---------------------------------------------------------------------------------------------
# Threads, dtypes, progress

def test_results_are_the_same_bits_for_every_thread_count(rng, protein):
    frames = protein + rng.normal(scale=0.4, size=(150,) + protein.shape)
    frames = np.concatenate([frames] * 3, axis=1)  # 180 atoms: several blocks of atoms
    weights = rng.uniform(0.5, 2.0, size=frames.shape[1])
    base = g.average_structure(frames, weights, threads=1)
    base_rmsf = g.rmsf(frames, base.positions, weights, threads=1)
    for threads in (2, 3, 7, None):
        avg = g.average_structure(frames, weights, threads=threads)
        assert avg.positions.tobytes() == base.positions.tobytes()
        assert (avg.iterations, avg.change) == (base.iterations, base.change)
        assert avg.fits.matrix.tobytes() == base.fits.matrix.tobytes()
        assert g.rmsf(frames, base.positions, weights, threads=threads).tobytes() == base_rmsf.tobytes()
        assert g.rmsf(frames, threads=threads).tobytes() == g.rmsf(frames, threads=1).tobytes()


@pytest.fixture
def long_trajectory(rng):
    """1100 frames of a small chain, far from the origin: long enough to be reduced in groups."""
    from conftest import helix
    chain = helix(12) + [3e4, -2e4, 1e4]
    frames = chain + rng.normal(scale=0.4, size=(1100,) + chain.shape)
    frames = (frames - chain.mean(0)) @ random_rotation(rng).T + chain.mean(0)
    frames[::7] += rng.normal(scale=0.01, size=3)  # some frames moved a little
    return frames, chain


def test_long_trajectories_in_groups_follow_the_definitions(long_trajectory, rng):
    frames, chain = long_trajectory
    weights = rng.uniform(1.0, 16.0, size=frames.shape[1])
    scale = 1e-12 * np.abs(frames).max()
    avg = g.average_structure(frames, weights)
    positions, iterations, converged, change = np_average(frames, weights)
    assert (avg.iterations, avg.converged) == (iterations, converged)
    np.testing.assert_allclose(avg.positions, positions, rtol=0, atol=scale)
    for reference in (None, avg.positions):
        np.testing.assert_allclose(g.rmsf(frames, reference, weights), np_rmsf(frames, reference, weights),
                                   rtol=1e-9)
    # thread counts and float32 frames
    narrow = frames.astype(np.float32)
    base = g.average_structure(narrow, weights, threads=1)
    base_rmsf = g.rmsf(narrow, base.positions, weights, threads=1)
    assert base.positions.tobytes() == g.average_structure(narrow.astype(np.float64), weights).positions.tobytes()
    assert base_rmsf.tobytes() == g.rmsf(narrow.astype(np.float64), base.positions, weights).tobytes()
    for threads in (2, 5, None):
        assert g.average_structure(narrow, weights, threads=threads).positions.tobytes() == base.positions.tobytes()
        assert g.rmsf(narrow, base.positions, weights, threads=threads).tobytes() == base_rmsf.tobytes()
    # the groups' merge keeps the digits of small fluctuations far from the origin
    still = 1e6 + rng.normal(scale=1e-3, size=(1100, 5, 3))
    exact = np.sqrt(((still - still.mean(axis=0)) ** 2).sum(axis=2).mean(axis=0))
    np.testing.assert_allclose(g.rmsf(still), exact, rtol=1e-6)
    # a frame with NaN is still named
    bad = frames.copy()
    bad[1050, 3, 0] = np.nan
    for call in (lambda: g.average_structure(bad), lambda: g.rmsf(bad), lambda: g.rmsf(bad, chain)):
        with pytest.raises(ValueError, match=r"frames\[1050\] contains NaN"):
            call()


@pytest.mark.parametrize("dtype", [np.float32, np.int32])
def test_other_dtypes_give_the_bits_of_their_float64_widening(trajectory, dtype):
    frames, protein = trajectory
    narrow = (frames * (1 if dtype == np.float32 else 100)).astype(dtype)
    wide = narrow.astype(np.float64)
    reference = wide[3]
    assert (g.average_structure(narrow).positions.tobytes()
            == g.average_structure(wide).positions.tobytes())
    assert g.rmsf(narrow, reference).tobytes() == g.rmsf(wide, reference).tobytes()
    assert g.rmsf(narrow).tobytes() == g.rmsf(wide).tobytes()
    assert g.radius_of_gyration(narrow).tobytes() == g.radius_of_gyration(wide).tobytes()
    assert g.gyration_tensor(narrow).tobytes() == g.gyration_tensor(wide).tobytes()
    # frame slices (strided frames), atom slices and the other byte order as well
    assert g.rmsf(narrow[::3], reference).tobytes() == g.rmsf(wide[::3], reference).tobytes()
    assert (g.average_structure(narrow[:, ::2]).positions.tobytes()
            == g.average_structure(wide[:, ::2]).positions.tobytes())
    swapped = narrow.astype(narrow.dtype.newbyteorder())
    assert g.rmsf(swapped, reference).tobytes() == g.rmsf(wide, reference).tobytes()
    assert g.radius_of_gyration(swapped[0]) == g.radius_of_gyration(wide[0])


def test_progress_rises_to_one(trajectory):
    frames, protein = trajectory
    for call in (lambda p: g.average_structure(frames, progress=p),
                 lambda p: g.rmsf(frames, reference=protein, progress=p),
                 lambda p: g.rmsf(frames, progress=p)):
        seen = []
        call(seen.append)
        assert seen and seen[-1] == 1.0
        assert all(0 < a <= b <= 1 for a, b in zip(seen, seen[1:]))


def test_a_failing_progress_callback_stops_the_call(trajectory):
    frames, _ = trajectory

    def stop(fraction):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        g.average_structure(frames, progress=stop)


# ---------------------------------------------------------------------------------------------
# Errors

def bad_frame(frames, value):
    frames = frames.copy()
    frames[5, 2, 1] = value
    return frames


@pytest.mark.parametrize("call, error, message", [
    (lambda f, r: g.average_structure(f[0]), ValueError, r"frames must have shape \(frames, n, 3\); got \(60, 3\)"),
    (lambda f, r: g.average_structure(f[:0]), ValueError, "frames is empty"),
    (lambda f, r: g.average_structure(f, reference=r[:-1]), ValueError,
     r"reference has shape \(59, 3\) but frames has shape \(40, 60, 3\): expected \(60, 3\)"),
    (lambda f, r: g.average_structure(bad_frame(f, np.nan)), ValueError, r"frames\[5\] contains NaN"),
    (lambda f, r: g.average_structure(bad_frame(f, np.inf), reference=r), ValueError, r"frames\[5\] contains NaN"),
    (lambda f, r: g.average_structure(f, weights=-np.ones(60)), ValueError, "weights"),
    (lambda f, r: g.average_structure(f, weights=np.ones(59)), ValueError, "weights"),
    (lambda f, r: g.average_structure(f, tolerance=-1.0), ValueError, "tolerance must be at least 0"),
    (lambda f, r: g.average_structure(f, tolerance=np.nan), ValueError, "tolerance"),
    (lambda f, r: g.average_structure(f, max_iterations=0), ValueError, "max_iterations must be at least 1"),
    (lambda f, r: g.average_structure(f, max_iterations=2.0), TypeError, "max_iterations must be an int; got float"),
    (lambda f, r: g.average_structure(f, max_iterations=True), TypeError, "max_iterations must be an int; got bool"),
    (lambda f, r: g.average_structure(f, max_iterations=np.int64(-3)), ValueError, "at least 1; got -3"),
    (lambda f, r: g.average_structure(f, threads=0), ValueError, "threads"),
    (lambda f, r: g.average_structure(f.astype(complex)), TypeError, "frames"),
    (lambda f, r: g.average_structure(f, progress=3), TypeError, "progress"),
    (lambda f, r: g.rmsf(bad_frame(f, np.nan)), ValueError, r"frames\[5\] contains NaN"),
    (lambda f, r: g.rmsf(bad_frame(f, -np.inf), reference=r), ValueError, r"frames\[5\] contains NaN"),
    (lambda f, r: g.rmsf(bad_frame(f, np.nan).astype(np.float32)[1::2]), ValueError, r"frames\[2\] contains NaN"),
    (lambda f, r: g.average_structure(bad_frame(f, np.inf).astype(np.float32)), ValueError,
     r"frames\[5\] contains NaN"),
    (lambda f, r: g.radius_of_gyration(bad_frame(f, np.nan).astype(np.float32)), ValueError,
     r"points\[5\] contains NaN"),
    (lambda f, r: g.rmsf(f, reference=r[:, :2]), ValueError, r"reference must have shape \(n, 3\)"),
    (lambda f, r: g.rmsf(f * 1e160), ValueError, "frames: coordinates too large: their sums of squares overflow"),
    (lambda f, r: g.rmsf(f, weights=np.zeros(60)), ValueError, "weights"),
    (lambda f, r: g.radius_of_gyration(f[0, :, :2]), ValueError,
     r"points must have shape \(n, 3\) or \(frames, n, 3\); got \(60, 2\)"),
    (lambda f, r: g.radius_of_gyration(np.zeros((0, 3))), ValueError, "points is empty"),
    (lambda f, r: g.radius_of_gyration(bad_frame(f, np.nan)), ValueError, r"points\[5\] contains NaN"),
    (lambda f, r: g.radius_of_gyration(bad_frame(f, np.nan)[5]), ValueError, "points contains NaN"),
    (lambda f, r: g.gyration_tensor(f[0] * 1e160), ValueError, "points: coordinates too large"),
    (lambda f, r: g.gyration_tensor(f, weights=[1.0] * 59 + [np.inf]), ValueError, "weights"),
    (lambda f, r: g.gyration_tensor("text"), TypeError, "points"),
])
def test_bad_input_is_refused_with_a_message_naming_it(trajectory, call, error, message):
    frames, protein = trajectory
    with pytest.raises(error, match=message):
        call(frames, protein)


# ---------------------------------------------------------------------------------------------
# The peers

def test_agrees_with_mdanalysis(trajectory, masses):
    mda = pytest.importorskip("MDAnalysis")
    from MDAnalysis.analysis import align, rms
    from MDAnalysis.coordinates.memory import MemoryReader

    frames, _ = trajectory

    def universe(coordinates):
        u = mda.Universe.empty(coordinates.shape[1], trajectory=True)
        u.add_TopologyAttr("masses", masses)
        u.load_new(np.asarray(coordinates, dtype=np.float32).reshape(-1, coordinates.shape[1], 3),
                   format=MemoryReader)
        return u

    # AverageStructure repeated until successive averages agree: the published iteration
    mobile = universe(frames)
    reference = universe(frames[:1])
    previous = frames[0]
    for _ in range(100):
        average = align.AverageStructure(mobile, reference).run().results.positions.astype(float)
        if np_rmsd(average, previous) <= 1e-6:
            break
        previous = average
        reference = universe(average[None])
    avg = g.average_structure(frames)
    assert avg.iterations == _ + 1
    # MDAnalysis works in float32: agreement to its rounding (coordinates up to about 60)
    np.testing.assert_allclose(avg.positions, average, rtol=0, atol=2e-5)

    # RMSF after AlignTraj onto the average
    align.AlignTraj(mobile, universe(avg.positions[None]), in_memory=True).run()
    peer = rms.RMSF(mobile.atoms).run().results.rmsf
    np.testing.assert_allclose(g.rmsf(frames, reference=avg.positions), peer, rtol=0, atol=1e-5)

    # mass-weighted radius of gyration
    rg = g.radius_of_gyration(frames, weights=masses)
    u = universe(frames)
    peer_rg = [u.atoms.radius_of_gyration() for _ in u.trajectory]
    np.testing.assert_allclose(rg, peer_rg, rtol=1e-6)


def test_agrees_with_mdtraj(trajectory):
    md = pytest.importorskip("mdtraj")
    frames, _ = trajectory
    topology = md.Topology()
    residue = topology.add_residue("ALA", topology.add_chain())
    for _ in range(frames.shape[1]):
        topology.add_atom("CA", md.element.carbon, residue)
    traj = md.Trajectory(frames.astype(np.float32), topology)
    # mdtraj superposes onto the reference frame, then fluctuates about the mean (float32 sums:
    # about 1e-4 here; measuring about the reference frame instead would differ by some 0.5)
    np.testing.assert_allclose(g.rmsf(frames, reference=frames[7]), md.rmsf(traj, traj, 7),
                               rtol=0, atol=3e-4)
    # without masses its radius of gyration is the unweighted one
    np.testing.assert_allclose(g.radius_of_gyration(frames), md.compute_rg(traj), rtol=1e-6)


def test_docstring_examples_run():
    import doctest
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for function in (g.average_structure, g.rmsf, g.radius_of_gyration, g.gyration_tensor):
        test = doctest.DocTestParser().get_doctest(function.__doc__, {}, function.__name__, None, 0)
        assert test.examples
        runner.run(test)
    assert runner.summarize(verbose=False).failed == 0


def test_user_guide_examples_run():
    import doctest
    import pathlib
    pytest.importorskip("dask.array", reason="the guide's last examples run on dask")
    page = pathlib.Path(__file__).resolve().parents[2] / "docs" / "guide" / "alignment.rst"
    # the manual's doctest setup: numpy and geometry imported, four digits printed
    options = np.get_printoptions()
    np.set_printoptions(precision=4, suppress=True)
    try:
        result = doctest.testfile(str(page), module_relative=False, globs={"np": np, "geometry": g},
                                  optionflags=doctest.NORMALIZE_WHITESPACE, report=False)
    finally:
        np.set_printoptions(**options)
    assert result.attempted > 0 and result.failed == 0


# ---------------------------------------------------------------------------------------------
# Dask: chunked along frames, equal to the in-memory calls

@pytest.fixture
def gd():
    pytest.importorskip("dask.array", reason="dask is not installed (Debian: python3-dask)")
    import geometry.dask
    return geometry.dask


def dask_frames(frames, chunks):
    import dask.array as da
    return da.from_array(frames, chunks=chunks)


def far_trajectory():
    """A real-looking trajectory 1e4 from the origin: a scale that shows sums taken in blocks."""
    rng = np.random.default_rng(8)
    from conftest import helix
    chain = helix(25) + 1e4
    frames = np.array([(chain + rng.normal(scale=0.4, size=chain.shape) - 1e4)
                       @ random_rotation(rng).T + 1e4 + rng.normal(size=3) for _ in range(37)])
    return frames, chain


@pytest.mark.parametrize("chunks", [(37, 25, 3), (8, 25, 3), (1, 25, 3), ((30, 1, 6), 25, 3), (5, 7, 3)],
                         ids=str)
@pytest.mark.parametrize("weighted", [False, True])
def test_dask_calls_equal_the_in_memory_ones(gd, chunks, weighted):
    frames, chain = far_trajectory()
    weights = np.linspace(1.0, 3.0, frames.shape[1]) if weighted else None
    scale = 1e-12 * np.abs(frames).max()
    lazy = dask_frames(frames, chunks)
    for reference in (None, chain):
        avg = gd.average_structure(lazy, weights, reference, scheduler="threads")
        expected = g.average_structure(frames, weights, reference)
        assert (avg.iterations, avg.converged) == (expected.iterations, expected.converged)
        np.testing.assert_allclose(avg.positions, expected.positions, rtol=0, atol=scale)
        np.testing.assert_allclose(avg.fits.rmsd.compute(), expected.fits.rmsd, rtol=0, atol=scale)
        np.testing.assert_allclose(gd.rmsf(lazy, reference, weights).compute(),
                                   g.rmsf(frames, reference, weights), rtol=0, atol=scale)
    capped = gd.average_structure(lazy, weights, tolerance=0.0, max_iterations=2)
    assert (capped.iterations, capped.converged) == (2, False)
    # one value per frame: the bits of the in-memory call
    assert gd.radius_of_gyration(lazy, weights).compute().tobytes() == \
        g.radius_of_gyration(frames, weights).tobytes()


def test_dask_calls_on_the_cluster_with_frames_read_in_the_workers(gd, cluster_client):
    import time
    frames, chain = far_trajectory()

    def read(start, stop):
        time.sleep(0.05)
        return far_trajectory()[0][start:stop].astype(np.float32)

    lazy = gd.from_reader(read, 37, 25, chunk=4, dtype=np.float32)
    narrow = frames.astype(np.float32)
    scale = 1e-12 * np.abs(frames).max()
    avg = gd.average_structure(lazy, scheduler=cluster_client)
    expected = g.average_structure(narrow)
    assert avg.iterations == expected.iterations
    np.testing.assert_allclose(avg.positions, expected.positions, rtol=0, atol=scale)
    rmsf = cluster_client.compute(gd.rmsf(lazy, chain)).result(timeout=DASK_TIMEOUT)
    np.testing.assert_allclose(rmsf, g.rmsf(narrow, chain), rtol=0, atol=scale)
    rg = cluster_client.compute(gd.radius_of_gyration(lazy)).result(timeout=DASK_TIMEOUT)
    assert rg.tobytes() == g.radius_of_gyration(narrow).tobytes()


def test_dask_rmsf_survives_a_killed_worker(gd, cluster_client):
    import time
    frames, chain = far_trajectory()

    def read(start, stop):
        time.sleep(0.3)  # keeps the graph running long enough to lose a worker in the middle
        return far_trajectory()[0][start:stop]

    future = cluster_client.compute(gd.rmsf(gd.from_reader(read, 37, 25, chunk=3), chain))
    kill_busiest_worker(cluster_client, future, settle=0.4)
    expected = gd.rmsf(dask_frames(frames, (3, 25, 3)), chain).compute(scheduler="threads")
    assert future.result(timeout=DASK_TIMEOUT).tobytes() == expected.tobytes()
    cluster_client.wait_for_workers(2, timeout=DASK_TIMEOUT)


@pytest.mark.parametrize("call", [
    lambda m, f: m.average_structure(f),
    lambda m, f: m.average_structure(f, reference=f[0] if isinstance(f, np.ndarray) else f[0].compute()),
    lambda m, f: m.rmsf(f),
    lambda m, f: m.radius_of_gyration(f),
], ids=["average", "average onto a reference", "rmsf", "radius of gyration"])
def test_dask_non_finite_frames_raise_the_in_memory_message(gd, call):
    frames, _ = far_trajectory()
    frames[30, 3, 1] = np.nan
    with pytest.raises(ValueError) as expected:
        call(g, frames)
    with pytest.raises(ValueError) as got:
        result = call(gd, dask_frames(frames, (6, 25, 3)))
        if hasattr(result, "compute"):
            result.compute(scheduler="threads")
    assert str(got.value) == str(expected.value)


@pytest.mark.parametrize("arguments", [
    dict(weights=-np.ones(25)), dict(weights=np.ones(24)), dict(tolerance=-1.0),
    dict(max_iterations=0), dict(max_iterations=1.5), dict(reference=np.zeros((24, 3))),
    dict(threads=0),
], ids=str)
def test_dask_bad_arguments_raise_while_building_with_the_in_memory_message(gd, arguments):
    frames, _ = far_trajectory()
    with pytest.raises((ValueError, TypeError)) as expected:
        g.average_structure(frames, **arguments)
    with pytest.raises(expected.type) as got:
        gd.average_structure(dask_frames(frames, (6, 25, 3)), **arguments)
    assert str(got.value) == str(expected.value)
    if "tolerance" not in arguments and "max_iterations" not in arguments:
        with pytest.raises(expected.type) as got:
            gd.rmsf(dask_frames(frames, (6, 25, 3)), **arguments)
        with pytest.raises(expected.type):
            g.rmsf(frames, **arguments)
    if "weights" in arguments:
        with pytest.raises(ValueError) as expected:
            g.radius_of_gyration(frames, arguments["weights"])
        with pytest.raises(ValueError) as got:
            gd.radius_of_gyration(dask_frames(frames, (6, 25, 3)), arguments["weights"])
        assert str(got.value) == str(expected.value)
