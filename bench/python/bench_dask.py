"""Pairwise RMSD on Dask: throughput for 1, 2 and 4 local worker processes, against the in-memory call.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python/bench_dask.py [--frames 2000]

For each worker count k the cluster has k worker processes of one thread each (one task per core,
the in-memory call inside on one thread); the frames are first persisted on the workers, so the
time is the matrix alone, the moves of blocks between workers included. The same graph also runs
on the threaded scheduler with a pool of k threads. The in-memory call on the same machine gets k
threads. Printed: pairs per second, the scaling over one worker (goal at least
0.8 x workers) and the time of the Dask matrix over the in-memory one (goal at most 1.2 at 2000
frames). Every time is the best of --repeat runs: the machine is shared and the best run is the one
the least disturbed by others. The results are checked to be the in-memory bits.
"""

import argparse
import logging
import os
import time

import dask.array as da
from dask.graph_manipulation import clone
import numpy as np
from distributed import Client, LocalCluster, futures_of, wait

import geometry
import geometry.dask as gd

TIMEOUT = 600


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=2000)
    parser.add_argument("--atoms", type=int, default=200)
    parser.add_argument("--chunk", type=int, default=125, help="frames per block")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    frames = trajectory(args.frames, args.atoms)
    pairs = args.frames * (args.frames - 1) / 2
    blocks = -(-args.frames // args.chunk)
    print(f"pairwise RMSD of {args.frames} frames x {args.atoms} atoms ({pairs:,.0f} pairs), "
          f"blocks of {args.chunk} frames: {blocks * (blocks + 1) // 2} tasks; "
          f"{len(os.sched_getaffinity(0))} cores, load average {os.getloadavg()[0]:.1f}")
    print(f"{'scheduler':<12} {'dask s':>8} {'pairs/s':>12} {'scaling':>8} {'goal':>6} "
          f"{'in-memory s':>11} {'overhead':>8} {'goal':>6}")

    expected = geometry.pairwise_rmsd(frames)
    first = {}

    def report(kind, k, dask_time, got, memory_time):
        if not np.array_equal(got.view(np.uint64), expected.view(np.uint64)):
            raise SystemExit(f"{kind} {k}: the matrix differs from the in-memory one")
        rate = pairs / dask_time
        scaling = rate / first.setdefault(kind, rate)
        overhead = dask_time / memory_time
        met = scaling >= 0.8 * k and overhead <= 1.2
        print(f"{f'{k} {kind}':<12} {dask_time:>8.3f} {rate:>12,.0f} {scaling:>8.2f} "
              f"{'>=' + format(0.8 * k, '.1f'):>6} {memory_time:>11.3f} {overhead:>8.2f} {'<=1.2':>6}"
              f"  {'met' if met else 'missed'}")

    for k in args.workers:
        memory_time, _ = best_time(lambda: geometry.pairwise_rmsd(frames, threads=k), args.repeat)
        with LocalCluster(n_workers=k, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                          worker_dashboard_address="127.0.0.1:0",
                          silence_logs=logging.ERROR) as cluster, \
                Client(cluster) as client:
            lazy = client.persist(da.from_array(frames, chunks=(args.chunk, args.atoms, 3)))
            wait(futures_of(lazy), timeout=TIMEOUT)
            graph = gd.pairwise_rmsd(lazy)
            client.compute(graph).result(timeout=TIMEOUT)  # warm the workers' imports

            def on_cluster():
                # new keys every run: the scheduler would otherwise hand back the last result
                return client.compute(clone(graph, omit=lazy)).result(timeout=TIMEOUT)
            dask_time, got = best_time(on_cluster, args.repeat)
        report("processes", k, dask_time, got, memory_time)

        # The threaded scheduler of this process with a pool of k threads, one thread per task.
        local = gd.pairwise_rmsd(da.from_array(frames, chunks=(args.chunk, args.atoms, 3)), threads=1)
        dask_time, got = best_time(
            lambda: local.compute(scheduler="threads", num_workers=k), args.repeat)
        report("threads", k, dask_time, got, memory_time)


if __name__ == "__main__":
    main()
