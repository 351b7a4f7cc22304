#!/usr/bin/env python3
"""superpose_frames and pairwise_rmsd against mdtraj's and MDAnalysis's RMSD, in one run.

Usage: PYTHONPATH=build/default/python /usr/bin/python3 bench/python/bench_rmsd.py
       [--frames 2000] [--atoms 1000] [--pairwise-frames 400] [--repeat 5]

Every peer gets the same coordinates (mdtraj as float32, the precision it computes in; the others
float64). All cases run in turn, --repeat times, and each keeps its best time; ratios are ours /
peer per frame or per pair, with the goal beside them. A peer that is not installed is skipped.
Absolute times on a shared machine are noise; the ratios within one run are what counts.
"""

import argparse
import os
import time

# mdtraj's RMSD runs on OpenMP threads: one thread for the single-thread comparison. Set before
# mdtraj is imported; the geometry calls use their own threads.
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import geometry  # noqa: E402


def best_time(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def make_trajectory(frames, atoms, seed=1):
    """A protein-sized chain that wanders, turned and moved in every frame."""
    rng = np.random.default_rng(seed)
    chain = np.cumsum(rng.normal(scale=2.2, size=(atoms, 3)), axis=0)
    out = np.empty((frames, atoms, 3))
    for f in range(frames):
        q, r = np.linalg.qr(rng.normal(size=(3, 3)))
        q *= np.sign(np.diag(r))
        if np.linalg.det(q) < 0:
            q[:, 0] = -q[:, 0]
        out[f] = (chain + rng.normal(scale=1.0, size=chain.shape)) @ q.T + rng.normal(scale=20.0, size=3)
    return out


def mdtraj_trajectory(md, xyz):
    topology = md.Topology()
    chain = topology.add_chain()
    for _ in range(xyz.shape[1]):
        topology.add_atom("CA", md.element.carbon, topology.add_residue("ALA", chain))
    return md.Trajectory(xyz.astype(np.float32), topology)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=2000)
    parser.add_argument("--atoms", type=int, default=1000)
    parser.add_argument("--pairwise-frames", type=int, default=400)
    parser.add_argument("--mdanalysis-frames", type=int, default=200,
                        help="frames of the MDAnalysis loops (a Python call per frame or pair)")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    cores = len(os.sched_getaffinity(0))
    frames = make_trajectory(args.frames, args.atoms)
    reference = frames[0].copy()
    pairwise = frames[: args.pairwise_frames].copy()
    F, P = args.frames, args.pairwise_frames
    M = min(args.mdanalysis_frames, F)
    Q = min(P, 60)
    square_pairs = P * (P - 1) / 2  # the pairs pairwise_rmsd computes (the upper triangle)

    # Every case as (name, call, units of work); all are run in turn, repeat times, and each keeps
    # its best time, so that a burst of load on the shared machine hits every side alike.
    cases = [
        ("ours frames 1", lambda: geometry.superpose_frames(frames, reference, threads=1), F),
        ("ours frames N", lambda: geometry.superpose_frames(frames, reference, threads=None), F),
        ("ours pairs 1", lambda: geometry.pairwise_rmsd(pairwise, threads=1), square_pairs),
        ("ours pairs N", lambda: geometry.pairwise_rmsd(pairwise, threads=None), square_pairs),
    ]
    try:
        import mdtraj as md
    except ImportError:
        md = None
        print("mdtraj not installed: skipped")
    if md is not None:
        traj = mdtraj_trajectory(md, frames)
        sub = mdtraj_trajectory(md, pairwise)
        # md.rmsd centres a copy of the frames on every call: part of its cost as users call it.
        cases.append(("mdtraj frames", lambda: md.rmsd(traj, traj, 0), F))
        cases.append(("mdtraj pairs", lambda: [md.rmsd(sub, sub, i) for i in range(P)], P * P))
    try:
        from MDAnalysis.analysis import align, rms
    except ImportError:
        rms = None
        print("MDAnalysis not installed: skipped")
    if rms is not None:
        centred_reference = reference - reference.mean(0)

        def mda_fits():
            for f in range(M):
                align.rotation_matrix(frames[f] - frames[f].mean(0), centred_reference)

        cases.append(("MDAnalysis fits", mda_fits, M))
        cases.append(("MDAnalysis pairs", lambda: [rms.rmsd(pairwise[i], pairwise[j], center=True, superposition=True)
                                                   for i in range(Q) for j in range(i + 1, Q)], Q * (Q - 1) / 2))

    best = {name: float("inf") for name, _, _ in cases}
    for _ in range(args.repeat):
        for name, call, units in cases:
            best[name] = min(best[name], best_time(call, 1) / units)

    print(f"geometry {geometry.__version__}: {F} frames x {args.atoms} atoms, pairwise on {P} frames; "
          f"{cores} cores in this process's affinity, load average {os.getloadavg()[0]:.1f}; "
          f"best of {args.repeat}, interleaved")
    print(f"  superpose_frames: {best['ours frames 1'] * 1e6:8.2f} us/frame on 1 thread, "
          f"{best['ours frames N'] * 1e6:8.2f} on {cores}")
    print(f"  pairwise_rmsd:    {best['ours pairs 1'] * 1e6:8.2f} us/pair  on 1 thread, "
          f"{best['ours pairs N'] * 1e6:8.2f} on {cores}")
    rows = []
    if md is not None:
        print(f"  mdtraj rmsd:      {best['mdtraj frames'] * 1e6:8.2f} us/frame, "
              f"{best['mdtraj pairs'] * 1e6:8.2f} us/pair (float32, OMP_NUM_THREADS={os.environ['OMP_NUM_THREADS']})")
        rows.append(("superpose_frames / mdtraj rmsd, 1 thread", best["ours frames 1"] / best["mdtraj frames"], 0.5))
        rows.append(("pairwise_rmsd / mdtraj rmsd, 1 thread", best["ours pairs 1"] / best["mdtraj pairs"], 0.5))
    if rms is not None:
        print(f"  MDAnalysis:       {best['MDAnalysis fits'] * 1e6:8.2f} us/frame align.rotation_matrix, "
              f"{best['MDAnalysis pairs'] * 1e6:8.2f} us/pair rms.rmsd")
        rows.append(("superpose_frames / MDAnalysis rotation_matrix",
                     best["ours frames 1"] / best["MDAnalysis fits"], 0.1))
        rows.append(("pairwise_rmsd / MDAnalysis rms.rmsd", best["ours pairs 1"] / best["MDAnalysis pairs"], 0.1))

    print()
    print(f"{'comparison':52} {'ratio':>8}  {'goal':>10}  reached")
    for what, ratio, goal in rows:
        print(f"{what:52} {ratio:8.3f}  {'<= ' + format(goal, 'g'):>10}  {'yes' if ratio <= goal else 'no'}")
    goal = 0.8 * cores
    for what, one, many in [("superpose_frames speedup, all threads", "ours frames 1", "ours frames N"),
                            ("pairwise_rmsd speedup, all threads", "ours pairs 1", "ours pairs N")]:
        speedup = best[one] / best[many]
        print(f"{what:52} {speedup:8.2f}  {'>= ' + format(goal, '.1f'):>10}  {'yes' if speedup >= goal else 'no'}")
    print("\nBounds: the speedup over threads is bounded by the other load of the machine (a load average "
          "near the core count leaves little to gain); superpose_frames reads 24 bytes per atom from memory, "
          f"twice what mdtraj's float32 frames take, and its frames ({frames.nbytes / 1e6:.0f} MB here) do not "
          "stay in cache.")


if __name__ == "__main__":
    main()
