"""Pairwise RMSD on Dask: throughput for 1, 2 and 4 local worker processes, against the in-memory call.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python/bench_dask.py [--frames 2000]

For each count k: a LocalCluster of k worker processes of one thread each (one task per core, the
in-memory call inside on one thread), the frames persisted on the workers first so that the time
is the matrix alone, moves of blocks between workers included; the same graph on the threaded
scheduler with a pool of k threads; and the in-memory call with k threads. Printed: pairs per
second with the whole (F, F) matrix in the client, the scaling over k = 1 (goal at least 0.8 x k),
the time over the in-memory call's (goal at most 1.2 at 2000 frames), and for the processes the
time with the matrix left on the workers (what a larger-than-memory run pays: no gathering).
Each row is shown for float64 frames (f64) and for float32 ones (f32), the precision trajectory
readers give, which the tasks read as they are.

300 atoms stand for the C-alpha atoms of a 300-residue protein, the usual selection for RMSD
clustering. Every time is the best of --repeat runs: the machine may be shared, and the best run
is the least disturbed; the runs of the four kinds alternate. The matrices are checked to be the
in-memory bits.
"""

import argparse
import logging
import os
import time
import warnings

import dask.array as da
import numpy as np
from dask.graph_manipulation import clone
from distributed import Client, LocalCluster, futures_of, wait

import geometry
import geometry.dask as gd

TIMEOUT = 900


def best_time(run, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return min(times), result


def trajectory(frames, atoms, seed=11):
    rng = np.random.default_rng(seed)
    chain = np.cumsum(rng.normal(size=(atoms, 3)), axis=0)
    return chain + 0.5 * rng.normal(size=(frames, atoms, 3))


def threaded(collection, threads):
    # beside the cluster's client on purpose: dask's warning about that says nothing here
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Running on a single-machine scheduler")
        return collection.compute(scheduler="threads", num_workers=threads)


def import_on_worker():
    import geometry.dask  # noqa: F401


def local_cluster(workers):
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                        dashboard_address=None, scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                        worker_dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=2000)
    parser.add_argument("--atoms", type=int, default=300)
    parser.add_argument("--chunk", type=int, default=125, help="frames per block")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()

    frames = trajectory(args.frames, args.atoms)
    pairs = args.frames * (args.frames - 1) / 2
    blocks = -(-args.frames // args.chunk)
    print(f"pairwise RMSD of {args.frames} frames x {args.atoms} atoms ({pairs:,.0f} pairs), "
          f"blocks of {args.chunk} frames: {blocks * (blocks + 1) // 2} tasks; "
          f"{len(os.sched_getaffinity(0))} cores, load average {os.getloadavg()[0]:.1f}")
    print(f"{'scheduler':<16} {'dask s':>7} {'pairs/s':>10} {'scaling':>7} {'goal':>6} "
          f"{'in-memory s':>11} {'overhead':>8} {'goal':>5} {'on workers s':>12}")

    # float64 frames, and float32 as trajectory readers give them (read in place by every task)
    inputs = {"f64": frames, "f32": frames.astype(np.float32)}
    expected = {name: geometry.pairwise_rmsd(x) for name, x in inputs.items()}
    first = {}
    missed = []

    def report(kind, k, dask_time, got, memory_time, held=None):
        want = expected[kind.split()[-1]]
        if not np.array_equal(got.view(np.uint64), want.view(np.uint64)):
            raise SystemExit(f"{k} {kind}: the matrix differs from the in-memory one")
        rate = pairs / dask_time
        scaling = rate / first.setdefault(kind, rate)
        overhead = dask_time / memory_time
        if scaling < 0.8 * k or overhead > 1.2:
            missed.append(f"{k} {kind}")
        held_text = "" if held is None else f"{held:>12.3f}"
        print(f"{f'{k} {kind}':<16} {dask_time:>7.3f} {rate:>10,.0f} {scaling:>7.2f} "
              f"{'>=' + format(0.8 * k, '.1f'):>6} {memory_time:>11.3f} {overhead:>8.2f} {'<=1.2':>5} "
              f"{held_text}")

    for k in args.workers:
        with local_cluster(k) as cluster, Client(cluster) as client:
            client.run(import_on_worker)  # the workers' imports are not timed
            runs = {}
            for name, x in inputs.items():
                local = gd.pairwise_rmsd(da.from_array(x, chunks=(args.chunk, args.atoms, 3)), threads=1)
                lazy = client.persist(da.from_array(x, chunks=(args.chunk, args.atoms, 3)))
                wait(futures_of(lazy), timeout=TIMEOUT)
                graph = gd.pairwise_rmsd(lazy)

                # new keys every run: the scheduler would otherwise hand back the last result
                def gathered(graph=graph, lazy=lazy):
                    return client.compute(clone(graph, omit=lazy)).result(timeout=TIMEOUT)

                def on_workers(graph=graph, lazy=lazy):
                    held = client.persist(clone(graph, omit=lazy))
                    wait(futures_of(held), timeout=TIMEOUT)

                runs.update({
                    f"in-memory {name}": lambda x=x: geometry.pairwise_rmsd(x, threads=k),
                    f"processes {name}": gathered,
                    f"on workers {name}": on_workers,
                    # the threaded scheduler of this process, a pool of k threads, one thread per task
                    f"threads {name}": lambda local=local: threaded(local, k),
                })
            # Interleaved, so that a burst of load from elsewhere hits one run of each, not all
            # the runs of one; each keeps its best.
            best = {name: (float("inf"), None) for name in runs}
            for _ in range(args.repeat):
                for name, run in runs.items():
                    seconds, result = best_time(run, 1)
                    if seconds < best[name][0]:
                        best[name] = (seconds, result)
        for name in inputs:
            memory_time = best[f"in-memory {name}"][0]
            report(f"processes {name}", k, *best[f"processes {name}"], memory_time, best[f"on workers {name}"][0])
            report(f"threads {name}", k, *best[f"threads {name}"], memory_time)

    print("goals met" if not missed else
          f"goals missed by: {', '.join(missed)}. What bounds them: a worker process pays per task "
          "the scheduler's round trips, the moves of blocks between processes, the idle tail while "
          "the last blocks finish and its statistical profiler (it takes the GIL every 10 ms); "
          "with the matrix in the client, also its assembly on one worker and the move of F x F "
          "doubles ('on workers' is the time without that). On a shared machine the load of "
          "other processes changes every figure by tens of percent from run to run.")

if __name__ == "__main__":
    main()
