"""Conformational states of a trajectory: pairwise RMSD on a Dask cluster, hierarchical clustering.

    PYTHONPATH=build/default/python /usr/bin/python3 examples/python/cluster_states.py
    ... cluster_states.py --scheduler tcp://host:8786    # an existing cluster's scheduler
    ... cluster_states.py --local                        # the threaded scheduler, no cluster

The trajectory is synthetic: a chain that dwells in a few conformations, with thermal noise and a
random rigid motion in every frame. It is read block by block inside the workers (as a trajectory
reader would read its file), so the client never holds the frames. The matrix of minimal RMSDs
between all frames is computed on the cluster, clustered with scipy's average linkage, and the
states found are compared with those the frames were drawn from.
"""

import argparse
import contextlib
import time

import numpy as np
from scipy.cluster.hierarchy import fcluster, linkage
from scipy.spatial.distance import squareform

import geometry.dask as gd


class SyntheticTrajectory:
    """Frames of a chain of atoms visiting a few conformations; frame f is the same on any worker."""

    def __init__(self, frames, atoms, states, seed):
        rng = np.random.default_rng(seed)
        # Each state a random walk of 1.5 A steps, the chain's bonds; states differ by a few A.
        self.states = np.cumsum(rng.normal(scale=1.5 / np.sqrt(3), size=(states, atoms, 3)), axis=1)
        # The trajectory dwells in one state for a stretch of frames, then jumps to another.
        dwell = max(1, frames // (3 * states))
        visits = rng.integers(0, states, size=frames // dwell + 1)
        self.truth = np.repeat(visits, dwell)[:frames]
        self.seed = seed
        self.shape = (frames, atoms, 3)

    def read(self, start, stop):
        """Frames [start, stop): what a trajectory reader returns for one block."""
        out = np.empty((stop - start,) + self.shape[1:])
        for f in range(start, stop):
            rng = np.random.default_rng((self.seed, f))
            rotation, _ = np.linalg.qr(rng.normal(size=(3, 3)))
            rotation *= np.sign(np.linalg.det(rotation))  # proper: a mirror image is another molecule
            noisy = self.states[self.truth[f]] + rng.normal(scale=0.4, size=self.shape[1:])
            out[f - start] = noisy @ rotation.T + rng.uniform(-20, 20, 3)
        return out


def summary(matrix, labels, truth):
    lines = [f"{'state':>5} {'frames':>6} {'mean RMSD within':>17} {'drawn from':>11}"]
    for state in np.unique(labels):
        members = np.flatnonzero(labels == state)
        within = matrix[np.ix_(members, members)]
        mean = within.sum() / max(1, members.size * (members.size - 1))
        drawn, counts = np.unique(truth[members], return_counts=True)
        origin = ", ".join(f"{d}:{c}" for d, c in zip(drawn, counts))
        lines.append(f"{state:>5} {members.size:>6} {mean:>15.3f} A   {origin}")
    return "\n".join(lines)


def scheduler_has_dashboard():
    """Run in the scheduler's process: whether its distributed finds a bokeh it can serve with."""
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the version complaint, if any, is answered below
        try:
            import distributed.dashboard.core  # noqa: F401  (ImportError without a suitable bokeh)
        except ImportError:
            return False
    return True


def dashboard_text(client):
    """Where to follow the work: the dashboard's link only when its page can work.

    The scheduler serves the dashboard's pages only with bokeh at a version its distributed takes
    (Debian has no bokeh); without it the link leads to a page that asks for bokeh.
    """
    if client.run_on_scheduler(scheduler_has_dashboard):
        return f"dashboard (the task stream, live): {client.dashboard_link}"
    return ("no dashboard (the scheduler has no bokeh at a version its distributed takes); "
            "the progress bar below follows the work")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=800)
    parser.add_argument("--atoms", type=int, default=60)
    parser.add_argument("--states", type=int, default=4)
    parser.add_argument("--chunk", type=int, default=100, help="frames per block")
    parser.add_argument("--seed", type=int, default=7)
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="address of a running scheduler, e.g. tcp://10.0.0.5:8786")
    where.add_argument("--workers", type=int, default=2, help="local worker processes to start")
    where.add_argument("--local", action="store_true",
                       help="the threaded scheduler of this process, with a progress bar")
    args = parser.parse_args()

    trajectory = SyntheticTrajectory(args.frames, args.atoms, args.states, args.seed)
    frames = gd.from_reader(trajectory.read, args.frames, args.atoms, chunk=args.chunk)
    matrix = gd.pairwise_rmsd(frames)
    blocks = len(frames.chunks[0])
    print(f"{args.frames} frames x {args.atoms} atoms in {blocks} blocks: "
          f"{blocks * (blocks + 1) // 2} block tasks for {args.frames * (args.frames - 1) // 2} pairs")

    if args.local:
        from dask.diagnostics import ProgressBar

        start = time.perf_counter()
        with ProgressBar():
            values = matrix.compute(scheduler="threads")
    else:
        from distributed import Client, LocalCluster, progress

        with contextlib.ExitStack() as stack:
            if args.scheduler:
                client = stack.enter_context(Client(args.scheduler))
            else:
                # the dashboard, where it can run, on a free port of this machine only
                cluster = stack.enter_context(LocalCluster(
                    n_workers=args.workers, threads_per_worker=1, host="127.0.0.1",
                    dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0"))
                client = stack.enter_context(Client(cluster))
            workers = client.scheduler_info()["workers"]
            print(f"cluster: {len(workers)} workers, {sum(w['nthreads'] for w in workers.values())} "
                  f"threads; {dashboard_text(client)}")
            start = time.perf_counter()  # the cluster is up: time the reading and the matrix
            future = client.compute(matrix)
            progress(future)  # a text progress bar here, dashboard or not
            print()
            values = future.result()
    seconds = time.perf_counter() - start
    pairs = args.frames * (args.frames - 1) / 2
    print(f"frames read and pairwise RMSD: {seconds:.2f} s, {pairs / seconds:,.0f} pairs/s")

    tree = linkage(squareform(values, checks=False), method="average")
    labels = fcluster(tree, t=args.states, criterion="maxclust")
    print(summary(values, labels, trajectory.truth))
    agree = sum(np.bincount(trajectory.truth[labels == s]).max() for s in np.unique(labels))
    print(f"{agree} of {args.frames} frames are in the state of the majority of their cluster")


if __name__ == "__main__":
    main()
