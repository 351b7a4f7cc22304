"""Angles over arrays, unit cells and the shape of point sets, against independent formulas."""

import numpy as np
import pytest

import geometry as g


def numpy_angle(a, b, c):
    u, v = a - b, c - b
    cosine = np.sum(u * v, -1) / np.sqrt(np.sum(u * u, -1) * np.sum(v * v, -1))
    return np.degrees(np.arccos(np.clip(cosine, -1, 1)))


def numpy_dihedral(a, b, c, d):
    """The IUPAC torsion by the projection formula: atan2 of the normals' components."""
    b0, b1, b2 = a - b, c - b, d - c
    b1 = b1 / np.linalg.norm(b1, axis=-1, keepdims=True)
    v = b0 - np.sum(b0 * b1, -1)[..., None] * b1
    w = b2 - np.sum(b2 * b1, -1)[..., None] * b1
    return np.degrees(np.arctan2(np.sum(np.cross(b1, v) * w, -1), np.sum(v * w, -1)))


def test_angle_and_dihedral_broadcast_and_match_numpy(rng):
    a, b, c, d = (rng.normal(size=(5, 4, 3)) for _ in range(4))
    assert np.allclose(g.angle(a, b, c), numpy_angle(a, b, c), atol=1e-9)
    assert np.allclose(g.dihedral(a, b, c, d), numpy_dihedral(a, b, c, d), atol=1e-9)
    # (5, 4, 3) against (4, 3) and (3,): the shape of the broadcast without the last axis.
    assert g.angle(a, b[0], c[0, 0]).shape == (5, 4)
    assert np.array_equal(g.dihedral(a, b[0], c[0, 0], d[:1]), g.dihedral(a, b[0] + 0 * a, c[0, 0] + 0 * a, d[:1] + 0 * a))
    single = g.dihedral(a[0, 0], b[0, 0], c[0, 0], d[0, 0])
    assert isinstance(single, float) and single == g.dihedral(a, b, c, d)[0, 0]
    assert g.angle(np.zeros((0, 3)), [0, 0, 0], [1, 0, 0]).shape == (0,)
    assert g.angle(a.astype(np.float32), b, c).dtype == np.float64


def test_undefined_angles_are_nan_and_torsions_lie_in_the_half_open_range():
    o, x, z = [0.0, 0, 0], [1.0, 0, 0], [0.0, 0, 1]
    assert g.angle(x, o, [0, 1, 0]) == 90.0
    assert np.isnan(g.angle(o, o, x))
    assert np.isnan(g.dihedral(x, o, [2.0, 0, 0], [0, 1, 1]))   # a, b, c collinear
    assert np.isnan(g.dihedral(x, o, z, [0, 0, 3]))              # b, c, d collinear
    trans = g.dihedral(x, o, z, [-1.0, 0, 1])
    assert trans == 180.0
    assert g.dihedral(x, o, z, [0, 1.0, 1]) == 90.0
    assert g.dihedral(x, o, z, [0, -1.0, 1]) == -90.0


def test_butane_conformations_from_the_demo_data():
    # n-butane: C1 C2 C3 C4 of the gauche conformation used in the C++ tour.
    c = np.array([[1.5139, 0, 0], [0, 0, 0], [-0.5112, 1.4249, 0], [-0.1372, 2.1360, 1.2958]])
    assert g.angle(c[0], c[1], c[2]) == pytest.approx(numpy_angle(c[0], c[1], c[2]), abs=1e-12)
    assert g.dihedral(*c) == pytest.approx(numpy_dihedral(*c), abs=1e-9)


@pytest.mark.parametrize("cell", [(10, 10, 10, 90, 90, 90), (5.4, 7.2, 9.9, 80.5, 101.25, 117.0),
                                  (3.0, 3.0, 5.0, 90, 90, 120)])
def test_fractional_to_cartesian_reproduces_the_metric_tensor(cell):
    a, b, c, alpha, beta, gamma = cell
    m = g.fractional_to_cartesian(*cell)
    ca, cb, cg = np.cos(np.radians([alpha, beta, gamma]))
    metric = np.array([[a * a, a * b * cg, a * c * cb], [a * b * cg, b * b, b * c * ca], [a * c * cb, b * c * ca, c * c]])
    assert np.allclose(m @ m.T, metric, rtol=1e-12, atol=1e-12)
    assert m[0, 1] == m[0, 2] == m[1, 2] == 0.0 and m[0, 0] > 0  # a along x, b in the x-y plane
    assert np.array_equal(m, np.asarray(g.Matrix3x3.identity().FractionalToCartesian(*cell)))


@pytest.mark.parametrize("cell,volume_factor", [((4.0, 4.0, 4.0, 90, 90, 179.9), 1.745e-3),
                                                ((2.0, 3.0, 4.0, 60, 60, 119.9999999), 4.76e-5)])
def test_thin_but_real_cells_are_taken(cell, volume_factor):
    m = g.fractional_to_cartesian(*cell)
    a, b, c = cell[:3]
    assert np.linalg.det(m) == pytest.approx(a * b * c * volume_factor, rel=1e-3)


def test_principal_axes_match_numpy(rng, protein):
    center, axes, extents = g.principal_axes(protein)
    assert np.allclose(center, protein.mean(0), atol=1e-12)
    assert np.allclose(axes @ axes.T, np.eye(3), atol=1e-12)
    centred = protein - protein.mean(0)
    values, vectors = np.linalg.eigh(centred.T @ centred)
    for k in range(3):  # greatest spread first; signs are the library's
        assert abs(axes[k] @ vectors[:, 2 - k]) == pytest.approx(1.0, abs=1e-9)
    # Semi-axes of the solid ellipsoid with the same second moments: sqrt(5 * variance).
    assert np.allclose(extents, np.sqrt(5 * values[::-1] / len(protein)), rtol=1e-9)


def test_is_planar(rng):
    flat = rng.normal(size=(50, 3)) * [3, 2, 0] @ np.linalg.qr(rng.normal(size=(3, 3)))[0]
    assert g.is_planar(flat, 1e-9)
    bumped = flat.copy()
    bumped[7] += 0.01 * np.cross(flat[1] - flat[0], flat[2] - flat[0]) / np.linalg.norm(np.cross(flat[1] - flat[0], flat[2] - flat[0]))
    assert not g.is_planar(bumped, 0.001) and g.is_planar(bumped, 0.02)
