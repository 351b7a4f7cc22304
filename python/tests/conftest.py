"""Shared structures for the tests of the geometry package."""

import numpy as np
import pytest


def helix(residues, rise=1.5, radius=2.3, turn=100.0):
    """C-alpha positions of an ideal alpha helix along z (angstrom)."""
    t = np.radians(turn) * np.arange(residues)
    return np.column_stack([radius * np.cos(t), radius * np.sin(t), rise * np.arange(residues)])


def random_rotation(rng):
    """A uniformly distributed proper rotation (column-vector convention)."""
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    if np.linalg.det(q) < 0:
        q[:, 0] = -q[:, 0]
    return q


@pytest.fixture
def rng():
    return np.random.default_rng(20261222)


@pytest.fixture
def protein(rng):
    """A real-looking chain: a 60-residue helix, kinked and off the origin, with thermal noise."""
    points = helix(60)
    bend = np.radians(40.0)
    about_x = np.array([[1, 0, 0], [0, np.cos(bend), -np.sin(bend)], [0, np.sin(bend), np.cos(bend)]])
    points[30:] = (points[30:] - points[30]) @ about_x.T + points[30]
    return points + [12.0, -4.0, 30.0] + rng.normal(scale=0.3, size=points.shape)


@pytest.fixture
def trajectory(rng, protein):
    """40 frames of the chain, each turned, moved and jiggled; and the reference."""
    frames = np.empty((40,) + protein.shape)
    for f in range(len(frames)):
        frames[f] = (protein + rng.normal(scale=0.5, size=protein.shape)) @ random_rotation(rng).T
        frames[f] += rng.normal(scale=10.0, size=3)
    return frames, protein
