"""Periodic cells, distance tables and neighbour pairs: against brute force over all images,
against MDAnalysis and scipy where they import, and the boundary checks of the bindings."""

import doctest
import itertools
import pickle

import numpy as np
import pytest

import geometry

CUBE = [9.0, 9.0, 9.0, 90.0, 90.0, 90.0]


def brute_lengths(d, nice, reach=2):
    """Shortest image length of each displacement d (..., 3) over -reach..reach of a basis close
    to orthogonal, after rounding in it."""
    d = np.asarray(d, dtype=np.float64)
    f = d @ np.linalg.inv(nice)
    rem = d - np.round(f) @ nice
    shifts = np.array(list(itertools.product(range(-reach, reach + 1), repeat=3)), dtype=float) @ nice
    return np.sqrt(((rem[..., None, :] + shifts) ** 2).sum(-1)).min(-1)


def brute_pairs(points, cutoff, nice=None, other=None):
    a = np.asarray(points, dtype=np.float64)
    b = a if other is None else np.asarray(other, dtype=np.float64)
    d = b[None, :, :] - a[:, None, :]
    lengths = np.sqrt((d ** 2).sum(-1)) if nice is None else brute_lengths(d, nice)
    mask = lengths <= cutoff
    if other is None:
        mask &= np.triu(np.ones_like(mask), 1).astype(bool)
    i, j = np.nonzero(mask)
    return {(int(p), int(q)): lengths[p, q] for p, q in zip(i, j)}


def assert_pairs(pairs, dist, expected, cutoff):
    assert pairs.dtype == np.int64 and pairs.shape == (len(dist), 2) and dist.dtype == np.float64
    keys = [tuple(p) for p in pairs.tolist()]
    assert keys == sorted(keys), "not sorted by (i, j)"
    got = dict(zip(keys, dist.tolist()))
    tol = 1e-10 * (1 + cutoff)
    for key in set(got) ^ set(expected):  # only pairs within rounding of the cutoff may differ
        assert abs(got.get(key, expected.get(key)) - cutoff) < tol, key
    for key in set(got) & set(expected):
        assert got[key] == pytest.approx(expected[key], abs=tol)
    assert np.all(dist <= cutoff)


def hexagonal_crystal(reps=(6, 6, 4), a=12.0, c=17.0, seed=0):
    """A small molecular crystal in a hexagonal cell: a random 'molecule' of 14 atoms repeated
    over reps unit cells, about 2,000 atoms; returns (points, dimensions)."""
    rng = np.random.default_rng(seed)
    unit = geometry.Cell([a, a, c, 90, 90, 120]).vectors
    molecule = rng.uniform(0, 1, (14, 3)) @ unit
    offsets = np.array(list(itertools.product(*[range(r) for r in reps])), dtype=float) @ unit
    points = (offsets[:, None, :] + molecule[None]).reshape(-1, 3)
    return points, [a * reps[0], a * reps[1], c * reps[2], 90.0, 90.0, 120.0]


CELLS = {
    "cube": (CUBE, np.diag([9.0] * 3)),
    "hexagonal": ([10, 10, 13, 90, 90, 120], None),
    "triclinic": ([9, 11, 12, 70, 80, 100], None),
    "unreduced cube": ([[9, 0, 0], [63, 9, 0], [27, -45, 9]], np.diag([9.0] * 3)),
}


@pytest.mark.parametrize("name", CELLS)
def test_pairs_match_all_images_brute_force(name):
    dims, nice = CELLS[name]
    cell = geometry.Cell(dims)
    nice = cell.vectors if nice is None else nice
    rng = np.random.default_rng(3)
    points = rng.uniform(-10, 25, (60, 3))
    points[5] = points[4] + np.array([40, -70, 11]) @ cell.vectors  # a lattice translation
    width = 1 / np.linalg.norm(cell.reciprocal, axis=1).max()
    for cutoff in [0.01, 2.0, 0.6 * width, 1.4 * width]:
        pairs, dist = geometry.neighbor_pairs(points, cutoff, cell=cell)
        assert_pairs(pairs, dist, brute_pairs(points, cutoff, nice), cutoff)
        other = rng.uniform(0, 10, (25, 3))
        pairs, dist = geometry.neighbor_pairs(points, cutoff, other=other, cell=dims)
        assert_pairs(pairs, dist, brute_pairs(points, cutoff, nice, other), cutoff)
    table = geometry.distances(points, cell=cell)
    np.testing.assert_allclose(table, brute_lengths(points[None] - points[:, None], nice), atol=1e-10)


@pytest.mark.parametrize("name", CELLS)
def test_minimum_image_is_the_shortest(name):
    dims, nice = CELLS[name]
    cell = geometry.Cell(dims)
    nice = cell.vectors if nice is None else nice
    d = np.random.default_rng(1).uniform(-80, 80, (500, 3))
    image = cell.minimum_image(d)
    np.testing.assert_allclose(np.linalg.norm(image, axis=1), brute_lengths(d, nice), atol=1e-11)
    coefficients = (image - d) @ np.linalg.inv(cell.vectors)
    np.testing.assert_allclose(coefficients, np.round(coefficients), atol=1e-9)
    assert cell.minimum_image(d.reshape(50, 10, 3)).shape == (50, 10, 3)
    wrapped = cell.wrap(d)
    f = wrapped @ cell.reciprocal.T
    assert np.all(f >= -1e-12) and np.all(f < 1 + 1e-12)


def test_open_pairs_direct_difference_and_sorted():
    rng = np.random.default_rng(2)
    points = np.vstack([rng.uniform(-5, 5, (300, 3)), [[1e6, 0, 0]], [[1e6, 0, 0]]])
    for cutoff in [0.0, 0.8, 3.0]:
        pairs, dist = geometry.neighbor_pairs(points, cutoff)
        assert_pairs(pairs, dist, brute_pairs(points, cutoff), cutoff)
        d = points[pairs[:, 1]] - points[pairs[:, 0]]
        np.testing.assert_array_equal(dist, np.sqrt(d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1] + d[:, 2] * d[:, 2]))
    assert (300, 301) in [tuple(p) for p in geometry.neighbor_pairs(points, 0.0)[0].tolist()]


def test_small_sets():
    for points in [np.zeros((0, 3)), np.zeros((1, 3))]:
        pairs, dist = geometry.neighbor_pairs(points, 5.0, cell=CUBE)
        assert pairs.shape == (0, 2) and dist.shape == (0,)
    pairs, dist = geometry.neighbor_pairs([[0.5, 0, 0], [8.5, 0, 0]], 1.0, cell=CUBE)
    assert pairs.tolist() == [[0, 1]] and dist.tolist() == pytest.approx([1.0])
    assert geometry.distances(np.zeros((0, 3)), np.zeros((4, 3))).shape == (0, 4)
    pairs, _ = geometry.neighbor_pairs(np.ones((3, 3)), 0.0)
    assert pairs.tolist() == [[0, 1], [0, 2], [1, 2]]


def test_threads_and_float32_give_the_same_bits():
    rng = np.random.default_rng(5)
    points = rng.uniform(0, 30, (7000, 3)).astype(np.float32)
    cell = geometry.Cell([30, 30, 30, 60, 60, 90])
    one = geometry.neighbor_pairs(points, 2.5, cell=cell, threads=1)
    wide = geometry.neighbor_pairs(points.astype(np.float64), 2.5, cell=cell, threads=1)
    for result in [geometry.neighbor_pairs(points, 2.5, cell=cell, threads=t) for t in (2, 7)] + [wide]:
        np.testing.assert_array_equal(result[0], one[0])
        assert result[1].tobytes() == one[1].tobytes()
    table = geometry.distances(points[:900], threads=1)
    for t in (3, None):
        assert geometry.distances(points[:900], threads=t).tobytes() == table.tobytes()
    assert geometry.distances(points[:900].astype(np.float64)).tobytes() == table.tobytes()
    np.testing.assert_array_equal(table, table.T)
    assert np.all(np.diag(table) == 0)


def test_cell_attributes_pickle_repr_and_equality():
    cell = geometry.Cell([12.5, 17.0, 9.0, 101.0, 76.5, 112.0])
    assert cell.dimensions.tolist() == [12.5, 17.0, 9.0, 101.0, 76.5, 112.0]
    np.testing.assert_array_equal(cell.vectors, geometry.fractional_to_cartesian(12.5, 17.0, 9.0, 101.0, 76.5, 112.0))
    assert cell.volume == pytest.approx(abs(np.linalg.det(cell.vectors)))
    np.testing.assert_allclose(cell.vectors @ cell.reciprocal.T, np.eye(3), atol=1e-14)
    from_vectors = geometry.Cell(cell.vectors)
    np.testing.assert_allclose(from_vectors.dimensions, cell.dimensions, rtol=1e-12)
    assert from_vectors == cell and hash(from_vectors) == hash(cell)
    assert geometry.Cell(CUBE) != cell
    for c in [cell, from_vectors]:
        copy = pickle.loads(pickle.dumps(c))
        assert copy == c and repr(copy) == repr(c)
        assert eval(repr(c), {"Cell": geometry.Cell}) == c
    left = geometry.Cell([[2, 0, 0], [0, 0, 3], [0, 4, 0]])
    assert left.volume == 24.0


@pytest.mark.parametrize("cell, words", [
    ([10, 10, 10, 60, 60, 120], "angles"),
    ([10, 10, 10, 120, 120, 120], "angles"),
    ([10, 10, 10, 90, 90, 200], "angles"),
    ([10, 0, 10, 90, 90, 90], "lengths"),
    ([10, -3, 10, 90, 90, 90], "lengths"),
    ([10, np.nan, 10, 90, 90, 90], "finite"),
    ([[1, 0, 0], [0, 1, 0], [1, 1, 0]], "dependent"),
    ([[1, 0, 0], [2, 0, 0], [0, 0, 1]], "dependent"),
    ([1, 2, 3], "shape"),
])
def test_what_is_not_a_cell(cell, words):
    with pytest.raises(ValueError, match="cell") as error:
        geometry.Cell(cell)
    assert words in str(error.value)
    with pytest.raises(ValueError, match="cell"):
        geometry.neighbor_pairs(np.zeros((2, 3)), 1.0, cell=cell)


def test_bad_arguments():
    points = np.zeros((4, 3))
    for cutoff in [-1.0, np.nan, np.inf]:
        with pytest.raises(ValueError, match="cutoff"):
            geometry.neighbor_pairs(points, cutoff)
    with pytest.raises(TypeError, match="cutoff"):
        geometry.neighbor_pairs(points, "1.0")
    bad = points.copy()
    bad[2, 1] = np.nan
    for call in [lambda: geometry.neighbor_pairs(bad, 1.0), lambda: geometry.neighbor_pairs(points, 1.0, other=bad),
                 lambda: geometry.distances(points, bad), lambda: geometry.distances(bad.astype(np.float32)),
                 lambda: geometry.Cell(CUBE).minimum_image(bad), lambda: geometry.Cell(CUBE).wrap(bad)]:
        with pytest.raises(ValueError, match="NaN"):
            call()
    with pytest.raises(ValueError, match=r"points must have shape \(n, 3\); got \(4, 2\)"):
        geometry.neighbor_pairs(np.zeros((4, 2)), 1.0)
    with pytest.raises(ValueError, match="b must have shape"):
        geometry.distances(points, np.zeros(3))
    with pytest.raises(ValueError, match="vectors must have shape"):
        geometry.Cell(CUBE).minimum_image(np.zeros((2, 2)))
    with pytest.raises(TypeError, match="points"):
        geometry.neighbor_pairs(np.array([["a", "b", "c"]]), 1.0)
    with pytest.raises(TypeError, match="cell"):
        geometry.Cell(["a"] * 6)
    with pytest.raises(ValueError, match="threads"):
        geometry.distances(points, threads=0)


def test_docstring_examples_run():
    for obj in [geometry.Cell, geometry.Cell.wrap, geometry.Cell.minimum_image, geometry.neighbor_pairs,
                geometry.distances]:
        finder = doctest.DocTestFinder(recurse=False)
        runner = doctest.DocTestRunner()
        for test in finder.find(obj, getattr(obj, "__name__", "Cell"), globs={}):
            runner.run(test)
        assert runner.failures == 0, obj


def test_crystal_against_mdanalysis():
    distances_module = pytest.importorskip("MDAnalysis.lib.distances")
    points, dims = hexagonal_crystal()
    box = np.array(dims, dtype=np.float32)
    pairs, dist = geometry.neighbor_pairs(points, 4.0, cell=dims)
    theirs, their_dist = distances_module.self_capped_distance(points.astype(np.float32), 4.0, box=box)
    theirs = np.sort(theirs, axis=1)
    order = np.lexsort((theirs[:, 1], theirs[:, 0]))
    theirs, their_dist = theirs[order], their_dist[order]
    # MDAnalysis computes in float32: pairs within its rounding of the cutoff may differ.
    ours = {tuple(p): d for p, d in zip(pairs.tolist(), dist)}
    other = {tuple(p): d for p, d in zip(theirs.tolist(), their_dist)}
    for key in set(ours) ^ set(other):
        assert abs(ours.get(key, other.get(key)) - 4.0) < 1e-4
    common = sorted(set(ours) & set(other))
    np.testing.assert_allclose([ours[k] for k in common], [other[k] for k in common], atol=2e-5)
    table = geometry.distances(points[:300], points[-200:], cell=dims)
    np.testing.assert_allclose(table, distances_module.distance_array(points[:300], points[-200:], box=box), atol=2e-4)


def test_orthorhombic_against_scipy():
    spatial = pytest.importorskip("scipy.spatial")
    rng = np.random.default_rng(9)
    box = np.array([21.0, 23.0, 25.0])
    points = rng.uniform(0, 1, (3000, 3)) * box
    tree = spatial.cKDTree(points, boxsize=box)
    theirs = tree.query_pairs(3.2, output_type="ndarray")
    theirs = theirs[np.lexsort((theirs[:, 1], theirs[:, 0]))]
    pairs, _ = geometry.neighbor_pairs(points, 3.2, cell=list(box) + [90, 90, 90])
    np.testing.assert_array_equal(pairs, theirs)


def test_guide_runs():
    import pathlib

    guide = pathlib.Path(__file__).resolve().parents[2] / "docs" / "guide" / "cells.rst"
    if not guide.is_file():
        pytest.skip("the guide not found beside the package sources")
    with np.printoptions(precision=4, suppress=True):
        result = doctest.testfile(str(guide), module_relative=False, globs={"np": np, "geometry": geometry},
                                  optionflags=doctest.ELLIPSIS)
    assert result.failed == 0 and result.attempted > 10
