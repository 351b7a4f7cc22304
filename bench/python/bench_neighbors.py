#!/usr/bin/env python3
"""neighbor_pairs and distances against MDAnalysis and scipy, in one run.

Usage: PYTHONPATH=build/default/python /usr/bin/python3 bench/python/bench_neighbors.py
       [--atoms 100000] [--cutoff 6.0] [--large] [--repeat 3]

Random atoms at the density of water (0.1 per cubic angstrom): --atoms in a cube and in a
triclinic cell (a = b = c, angles 60, 60, 90) of the same volume at --cutoff; with --large also
10^6 atoms in a cube at 3.5 A. Every peer returns the pairs and their distances: MDAnalysis
self_capped_distance (float32, its precision) and scipy cKDTree(boxsize).query_pairs plus the
minimum-image distances in numpy (orthorhombic only). Then distances() of 5,000 atoms (n x n)
against the time to write an n x n float64 array. The cases run in turn, --repeat times, and each
keeps its median; ratios are printed with their goals. A peer that is not installed is skipped.
"""

import argparse
import os
import statistics
import time

import numpy as np

import geometry

DENSITY = 0.1  # atoms per cubic angstrom, liquid water


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def cell_of_volume(volume, angles):
    unit = geometry.Cell([1.0, 1.0, 1.0] + list(angles)).volume
    a = (volume / unit) ** (1.0 / 3.0)
    return geometry.Cell([a, a, a] + list(angles))


def scipy_pairs(spatial, points, box, cutoff):
    tree = spatial.cKDTree(points, boxsize=box)
    pairs = tree.query_pairs(cutoff, output_type="ndarray")
    d = points[pairs[:, 1]] - points[pairs[:, 0]]
    d -= box * np.round(d / box)
    return pairs, np.sqrt((d * d).sum(axis=1))


def measure(calls, repeat):
    """Median time of each call, the calls interleaved so that all see the same load."""
    times = {name: [] for name in calls}
    counts = {}
    for _ in range(repeat):
        for name, call in calls.items():
            start = time.perf_counter()
            result = call()
            times[name].append(time.perf_counter() - start)
            counts[name] = len(result[1])
    return {name: statistics.median(t) for name, t in times.items()}, counts


def verdict(ratio, goal, smaller_is_better=True):
    met = ratio <= goal if smaller_is_better else ratio >= goal
    return "met" if met else "MISSED"


def search_cases(args, mda, spatial):
    n, cutoff = args.atoms, args.cutoff
    volume = n / DENSITY
    rng = np.random.default_rng(1)
    cases = [("cube", cell_of_volume(volume, (90, 90, 90)), n, cutoff),
             ("triclinic 60/60/90", cell_of_volume(volume, (60, 60, 90)), n, cutoff)]
    if args.large:
        cases.append(("cube, 10^6 atoms", cell_of_volume(1e6 / DENSITY, (90, 90, 90)), 1000000, 3.5))
    results = {}
    for name, cell, atoms, r in cases:
        points = rng.uniform(0.0, 1.0, (atoms, 3)) @ cell.vectors
        points32 = points.astype(np.float32)
        calls = {
            "geometry, 1 thread": lambda: geometry.neighbor_pairs(points, r, cell=cell, threads=1),
            "geometry, 1 thread, float32": lambda: geometry.neighbor_pairs(points32, r, cell=cell, threads=1),
            "geometry, all threads": lambda: geometry.neighbor_pairs(points, r, cell=cell),
        }
        dims = cell.dimensions
        if mda is not None:
            mda_box = dims.astype(np.float32)
            calls["MDAnalysis self_capped_distance"] = lambda: mda.self_capped_distance(
                points32, r, box=mda_box, return_distances=True)
        if spatial is not None and np.allclose(dims[3:], 90.0):
            lengths = dims[:3]
            wrapped = cell.wrap(points)
            calls["scipy cKDTree + distances"] = lambda: scipy_pairs(spatial, wrapped, lengths, r)
        times, counts = measure(calls, args.repeat)
        print(f"\n{name}: {atoms} atoms, cutoff {r} A, {counts['geometry, 1 thread']} pairs")
        for call, t in times.items():
            print(f"  {call:34s} {t:8.3f} s   {counts[call]:>10d} pairs")
        results[name] = times
    return results


def report_search(results, n_cores):
    print("\nGoals")
    for name, times in results.items():
        peers = {k: v for k, v in times.items() if not k.startswith("geometry")}
        one = times["geometry, 1 thread"]
        if peers:
            fastest = min(peers, key=peers.get)
            ratio = one / peers[fastest]
            print(f"  {name}: 1 thread / fastest peer ({fastest}, 1 thread) = {ratio:.2f}  "
                  f"(goal <= 0.33: {verdict(ratio, 0.33)})")
        speedup = one / times["geometry, all threads"]
        goal = 0.6 * n_cores
        print(f"  {name}: all threads speed-up = {speedup:.1f} x on {n_cores} cores  "
              f"(goal >= {goal:.1f}: {verdict(speedup, goal, False)})")
    if "cube" in results and "triclinic 60/60/90" in results:
        ratio = results["triclinic 60/60/90"]["geometry, 1 thread"] / results["cube"]["geometry, 1 thread"]
        print(f"  triclinic / cube, 1 thread = {ratio:.2f}  (goal <= 1.3: {verdict(ratio, 1.3)})")


def dense_case(args, mda):
    n = 5000
    rng = np.random.default_rng(2)
    points = rng.uniform(0.0, 50.0, (n, 3))

    def write_output():
        out = np.empty((n, n))
        out.fill(1.0)
        return out, out

    calls = {
        "write an n x n float64 array": write_output,
        "geometry.distances, 1 thread": lambda: (None, geometry.distances(points, threads=1)),
        "geometry.distances, all threads": lambda: (None, geometry.distances(points)),
    }
    if mda is not None:
        calls["MDAnalysis distance_array"] = lambda: (None, mda.distance_array(points, points))
    times, _ = measure(calls, args.repeat)
    print(f"\ndistances of {n} atoms ({n * n} entries)")
    for call, t in times.items():
        print(f"  {call:34s} {t:8.3f} s   {t / (n * n) * 1e9:6.2f} ns per entry")
    write = times["write an n x n float64 array"]
    for call in ("geometry.distances, 1 thread", "geometry.distances, all threads"):
        ratio = times[call] / write
        print(f"  {call} / writing the output = {ratio:.2f}  (goal <= 1.5: {verdict(ratio, 1.5)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--atoms", type=int, default=100000)
    parser.add_argument("--cutoff", type=float, default=6.0)
    parser.add_argument("--large", action="store_true", help="also 10^6 atoms at 3.5 A (about a minute)")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    try:
        import MDAnalysis.lib.distances as mda
    except ImportError:
        mda = None
        print("MDAnalysis not installed: skipped")
    try:
        import scipy.spatial as spatial
    except ImportError:
        spatial = None
        print("scipy not installed: skipped")
    n_cores = cores()
    print(f"{n_cores} cores available; load average {os.getloadavg()[0]:.1f}")
    report_search(search_cases(args, mda, spatial), n_cores)
    dense_case(args, mda)


if __name__ == "__main__":
    main()
