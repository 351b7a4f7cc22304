"""Shared structures for the tests of the geometry package."""

import os
import signal
import time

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


# Every wait on the Dask cluster (start, compute, close) ends after this long, so a hung cluster
# fails the test instead of the run.
DASK_TIMEOUT = 60


@pytest.fixture(scope="module")
def cluster_client():
    """A client of a local Dask cluster of two single-threaded worker processes, one per module."""
    pytest.importorskip("dask.array", reason="dask is not installed (Debian: python3-dask)")
    distributed = pytest.importorskip(
        "distributed", reason="distributed is not installed (Debian: python3-distributed)")
    # Everything on free loopback ports: no scheduler dashboard, and the plain HTTP servers
    # (health checks) bound to 127.0.0.1, which they are not when given no address.
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None,
                                       scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                                       worker_dashboard_address="127.0.0.1:0")
    # not the default scheduler, so the threaded tests stay on the threaded scheduler
    client = distributed.Client(cluster, timeout=DASK_TIMEOUT, set_as_default=False)
    yield client
    client.close(timeout=DASK_TIMEOUT)
    cluster.close(timeout=DASK_TIMEOUT)


def kill_busiest_worker(client, future, settle):
    """SIGKILLs the worker process running the most tasks of future's computation, settle seconds
    after its first task started, and asserts that the computation was still running then."""
    deadline = time.monotonic() + DASK_TIMEOUT
    while not any(client.processing().values()) and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(settle)
    processing = client.processing()
    busiest = max(processing, key=lambda worker: len(processing[worker]))
    assert processing[busiest] and not future.done()
    os.kill(client.run(os.getpid, workers=[busiest])[busiest], signal.SIGKILL)
