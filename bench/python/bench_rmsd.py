#!/usr/bin/env python3
"""superpose_frames and pairwise_rmsd against mdtraj's and MDAnalysis's RMSD, in one run.

Usage: PYTHONPATH=build/default/python python3 bench/python/bench_rmsd.py [--frames 2000]
       [--atoms 1000] [--pairwise-frames 400] [--repeat 3]

Every peer gets the same coordinates (mdtraj as float32, the precision it computes in; the others
float64). Times are the best of --repeat runs; ratios are ours / peer per frame or per pair, with
the goal beside them. A peer that is not installed is skipped. Absolute times on a shared machine
are noise; the ratios within one run are what counts.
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
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    cores = len(os.sched_getaffinity(0))
    frames = make_trajectory(args.frames, args.atoms)
    reference = frames[0].copy()
    pairwise = frames[: args.pairwise_frames].copy()
    F, P = args.frames, args.pairwise_frames
    square_pairs = P * (P - 1) / 2  # the pairs pairwise_rmsd computes (the upper triangle)
    rows = []  # (what, ours per unit, peer per unit, goal text, goal test)

    print(f"geometry {geometry.__version__}: {F} frames x {args.atoms} atoms, pairwise on {P} frames; "
          f"{cores} cores in this process's affinity, load average {os.getloadavg()[0]:.1f}; "
          f"best of {args.repeat}")

    ours1 = best_time(lambda: geometry.superpose_frames(frames, reference, threads=1), args.repeat) / F
    oursN = best_time(lambda: geometry.superpose_frames(frames, reference, threads=None), args.repeat) / F
    pair1 = best_time(lambda: geometry.pairwise_rmsd(pairwise, threads=1), args.repeat) / square_pairs
    pairN = best_time(lambda: geometry.pairwise_rmsd(pairwise, threads=None), args.repeat) / square_pairs
    print(f"  superpose_frames: {ours1 * 1e6:8.2f} us/frame on 1 thread, {oursN * 1e6:8.2f} on {cores}")
    print(f"  pairwise_rmsd:    {pair1 * 1e6:8.2f} us/pair  on 1 thread, {pairN * 1e6:8.2f} on {cores}")

    try:
        import mdtraj as md
    except ImportError:
        md = None
        print("  mdtraj not installed: skipped")
    if md is not None:
        traj = mdtraj_trajectory(md, frames)
        sub = mdtraj_trajectory(md, pairwise)
        # md.rmsd centres a copy of the frames on every call; that is part of its cost as users call it.
        md_frames = best_time(lambda: md.rmsd(traj, traj, 0), args.repeat) / F
        md_pairs = best_time(lambda: [md.rmsd(sub, sub, i) for i in range(P)], 1) / (P * P)
        print(f"  mdtraj rmsd:      {md_frames * 1e6:8.2f} us/frame, {md_pairs * 1e6:8.2f} us/pair "
              f"(float32, OMP_NUM_THREADS={os.environ['OMP_NUM_THREADS']})")
        rows.append(("superpose_frames / mdtraj rmsd, 1 thread", ours1, md_frames, "<= 0.5", lambda r: r <= 0.5))
        rows.append(("pairwise_rmsd / mdtraj rmsd, 1 thread", pair1, md_pairs, "<= 0.5", lambda r: r <= 0.5))

    try:
        from MDAnalysis.analysis import align, rms
    except ImportError:
        rms = None
        print("  MDAnalysis not installed: skipped")
    if rms is not None:
        M = min(args.mdanalysis_frames, F)

        def mda_fits():
            ref = reference - reference.mean(0)
            for f in range(M):
                align.rotation_matrix(frames[f] - frames[f].mean(0), ref)

        mda_fit = best_time(mda_fits, 1) / M
        mda_rmsd = best_time(lambda: [rms.rmsd(frames[f], reference, center=True, superposition=True)
                                      for f in range(M)], 1) / M
        Q = min(P, 60)
        mda_pairs = best_time(lambda: [rms.rmsd(pairwise[i], pairwise[j], center=True, superposition=True)
                                       for i in range(Q) for j in range(i + 1, Q)], 1) / (Q * (Q - 1) / 2)
        print(f"  MDAnalysis:       {mda_fit * 1e6:8.2f} us/frame align.rotation_matrix, "
              f"{mda_rmsd * 1e6:8.2f} us/frame rms.rmsd, {mda_pairs * 1e6:8.2f} us/pair rms.rmsd")
        rows.append(("superpose_frames / MDAnalysis rotation_matrix", ours1, mda_fit, "<= 0.1", lambda r: r <= 0.1))
        rows.append(("pairwise_rmsd / MDAnalysis rms.rmsd", pair1, mda_pairs, "<= 0.1", lambda r: r <= 0.1))

    print()
    print(f"{'comparison':52} {'ratio':>8}  {'goal':>10}  reached")
    for what, ours, peer, goal, test in rows:
        ratio = ours / peer
        print(f"{what:52} {ratio:8.3f}  {goal:>10}  {'yes' if test(ratio) else 'no'}")
    for what, one, many in [("superpose_frames speedup, all threads", ours1, oursN),
                            ("pairwise_rmsd speedup, all threads", pair1, pairN)]:
        speedup = one / many
        goal = 0.8 * cores
        print(f"{what:52} {speedup:8.2f}  {'>= ' + format(goal, '.1f'):>10}  {'yes' if speedup >= goal else 'no'}")
    print("\nThe speedup over threads is bounded by the other load of the machine (a load average near the "
          "core count leaves little to gain) and, for superpose_frames, by memory bandwidth: each frame is "
          "read once and fitted in a few microseconds.")


if __name__ == "__main__":
    main()
