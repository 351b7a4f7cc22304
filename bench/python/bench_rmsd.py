#!/usr/bin/env python3
"""superpose_frames and pairwise_rmsd on float32 trajectories against mdtraj and MDAnalysis, in one run.

Usage: PYTHONPATH=build/default/python /usr/bin/python3 bench/python/bench_rmsd.py
       [--frames 2000] [--atoms 1000] [--protein-frames 600] [--protein-atoms 5000]
       [--pairwise-frames 400] [--repeat 3]

Two kinds of frames, both float32 as trajectory readers give them: the synthetic chain (a
wandering 1000-atom chain, every frame turned and moved) and protein-like frames (a compact ball
of 5000 atoms at protein density, each frame about 1 A RMSD from the others, turned and moved).
Every peer gets the same float32 coordinates (MDAnalysis's calls convert them to float64
themselves); our float64 rows are shown beside. All cases run in turn, --repeat times, and each
keeps its best time; ratios are ours / peer per frame or per pair, with the goal beside them. A
peer that is not installed is skipped. Absolute times on a shared machine are noise; the ratios
within one run are what counts.
"""

import argparse
import concurrent.futures
import os
import time

# mdtraj's RMSD runs on OpenMP threads: one thread for the single-thread comparison. Set before
# mdtraj is imported; the geometry calls use their own threads.
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import geometry  # noqa: E402


def random_rotation(rng):
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q *= np.sign(np.diag(r))
    if np.linalg.det(q) < 0:
        q[:, 0] = -q[:, 0]
    return q


def synthetic_frames(frames, atoms, seed=1):
    """A protein-sized chain that wanders, turned and moved in every frame."""
    rng = np.random.default_rng(seed)
    chain = np.cumsum(rng.normal(scale=2.2, size=(atoms, 3)), axis=0)
    out = np.empty((frames, atoms, 3), dtype=np.float32)
    for f in range(frames):
        moved = (chain + rng.normal(scale=1.0, size=chain.shape)) @ random_rotation(rng).T
        out[f] = moved + rng.normal(scale=20.0, size=3)
    return out


def protein_like_frames(frames, atoms, seed=2):
    """A compact ball of atoms at protein density (about 0.0125 heavy atoms per cubic angstrom),
    every frame the ball with thermal noise (about 1 A RMSD between frames), turned and moved."""
    rng = np.random.default_rng(seed)
    radius = (3.0 * atoms / (4.0 * np.pi * 0.0125)) ** (1.0 / 3.0)
    directions = rng.normal(size=(atoms, 3))
    directions /= np.linalg.norm(directions, axis=1)[:, None]
    ball = directions * radius * rng.uniform(size=(atoms, 1)) ** (1.0 / 3.0)
    out = np.empty((frames, atoms, 3), dtype=np.float32)
    for f in range(frames):
        moved = (ball + rng.normal(scale=0.41, size=ball.shape)) @ random_rotation(rng).T
        out[f] = moved + rng.normal(scale=20.0, size=3)
    return out


def mdtraj_trajectory(md, xyz):
    topology = md.Topology()
    chain = topology.add_chain()
    for _ in range(xyz.shape[1]):
        topology.add_atom("CA", md.element.carbon, topology.add_residue("ALA", chain))
    return md.Trajectory(xyz, topology)


def all_core_reader(array, cores):
    """A call reading the array's bytes once on every core at once: numpy's C loop OR-ing a share
    of its 32-bit words on each of a pool of threads started beforehand (vectorised, it releases
    the GIL), the memory bound of a call that reads every frame once."""
    shares = np.array_split(array.reshape(-1).view(np.uint32), cores)
    pool = concurrent.futures.ThreadPoolExecutor(cores)

    def read(share):
        # several passes per task keep the pool's dispatch (tens of microseconds) out of the figure
        for _ in range(READ_PASSES):
            np.bitwise_or.reduce(share)

    list(pool.map(read, shares))  # the threads are started here, not in the timing
    return lambda: list(pool.map(read, shares))


READ_PASSES = 8


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=2000)
    parser.add_argument("--atoms", type=int, default=1000)
    parser.add_argument("--protein-frames", type=int, default=600)
    parser.add_argument("--protein-atoms", type=int, default=5000)
    parser.add_argument("--pairwise-frames", type=int, default=400)
    parser.add_argument("--mdanalysis-frames", type=int, default=100,
                        help="frames of the MDAnalysis loops (a Python call per frame or pair)")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    cores = len(os.sched_getaffinity(0))
    try:
        import mdtraj as md
    except ImportError:
        md = None
        print("mdtraj not installed: skipped")
    try:
        from MDAnalysis.analysis import align, rms
    except ImportError:
        rms = None
        print("MDAnalysis not installed: skipped")

    kinds = {"synthetic": synthetic_frames(args.frames, args.atoms),
             "protein-like": protein_like_frames(args.protein_frames, args.protein_atoms)}
    # Every case as (kind, name, call, units of work); all are run in turn, repeat times, and each
    # keeps its best time, so that a burst of load on the shared machine hits every side alike.
    cases = []
    for kind, frames in kinds.items():
        F = len(frames)
        P = min(args.pairwise_frames, F)
        M = min(args.mdanalysis_frames, F)
        Q = min(P, 40)
        reference = frames[0].astype(np.float64)
        pairwise = frames[:P]
        wide, wide_pairwise = frames.astype(np.float64), pairwise.astype(np.float64)
        square_pairs = P * (P - 1) / 2  # the pairs pairwise_rmsd computes (the upper triangle)
        cases += [
            (kind, "frames 1", lambda f=frames, r=reference: geometry.superpose_frames(f, r, threads=1), F),
            (kind, "frames N", lambda f=frames, r=reference: geometry.superpose_frames(f, r), F),
            (kind, "frames64 1", lambda f=wide, r=reference: geometry.superpose_frames(f, r, threads=1), F),
            (kind, "pairs 1", lambda p=pairwise: geometry.pairwise_rmsd(p, threads=1), square_pairs),
            (kind, "pairs N", lambda p=pairwise: geometry.pairwise_rmsd(p), square_pairs),
            (kind, "pairs64 1", lambda p=wide_pairwise: geometry.pairwise_rmsd(p, threads=1), square_pairs),
            (kind, "read N", all_core_reader(frames, cores), F * READ_PASSES),
        ]
        if md is not None:
            traj, sub = mdtraj_trajectory(md, frames), mdtraj_trajectory(md, pairwise)
            # md.rmsd centres a copy of the frames on every call: part of its cost as users call it.
            cases.append((kind, "mdtraj frames", lambda t=traj: md.rmsd(t, t, 0), F))
            cases.append((kind, "mdtraj pairs", lambda s=sub, n=P: [md.rmsd(s, s, i) for i in range(n)], P * P))
        if rms is not None:
            centred = reference - reference.mean(0)

            def mda_fits(f=frames, c=centred, m=M):
                for i in range(m):
                    x = f[i].astype(np.float64)
                    align.rotation_matrix(x - x.mean(0), c)

            cases.append((kind, "MDAnalysis fits", mda_fits, M))
            cases.append((kind, "MDAnalysis pairs",
                          lambda p=pairwise, q=Q: [rms.rmsd(p[i], p[j], center=True, superposition=True)
                                                   for i in range(q) for j in range(i + 1, q)], Q * (Q - 1) / 2))

    best = {(kind, name): float("inf") for kind, name, _, _ in cases}
    for _ in range(args.repeat):
        for kind, name, call, units in cases:
            start = time.perf_counter()
            call()
            best[kind, name] = min(best[kind, name], (time.perf_counter() - start) / units)

    print(f"geometry {geometry.__version__}: float32 frames; {cores} cores in this process's affinity, "
          f"load average {os.getloadavg()[0]:.1f}; best of {args.repeat}, interleaved")
    rows = []
    for kind, frames in kinds.items():
        F, n = frames.shape[:2]
        P = min(args.pairwise_frames, F)
        b = {name: best[kind, name] for k, name in best if k == kind}
        print(f"\n{kind}: {F} frames x {n} atoms ({frames.nbytes / 1e6:.0f} MB), pairwise on {P} frames")
        print(f"  superpose_frames: {b['frames 1'] * 1e6:8.2f} us/frame on 1 thread ({b['frames64 1'] * 1e6:.2f} "
              f"as float64), {b['frames N'] * 1e6:8.2f} on {cores}; all-core read of the frames "
              f"{b['read N'] * 1e6:.2f}")
        print(f"  pairwise_rmsd:    {b['pairs 1'] * 1e6:8.2f} us/pair  on 1 thread ({b['pairs64 1'] * 1e6:.2f} "
              f"as float64), {b['pairs N'] * 1e6:8.2f} on {cores}")
        if md is not None:
            print(f"  mdtraj rmsd:      {b['mdtraj frames'] * 1e6:8.2f} us/frame, {b['mdtraj pairs'] * 1e6:8.2f} "
                  f"us/pair (float32, OMP_NUM_THREADS={os.environ['OMP_NUM_THREADS']})")
            rows.append((f"{kind}: superpose_frames / mdtraj rmsd, 1 thread",
                         b["frames 1"] / b["mdtraj frames"], "<=", 0.5))
            rows.append((f"{kind}: pairwise_rmsd / mdtraj rmsd per pair, 1 thread",
                         b["pairs 1"] / b["mdtraj pairs"], "<=", 0.5))
        if rms is not None:
            print(f"  MDAnalysis:       {b['MDAnalysis fits'] * 1e6:8.2f} us/frame align.rotation_matrix, "
                  f"{b['MDAnalysis pairs'] * 1e6:8.2f} us/pair rms.rmsd")
            rows.append((f"{kind}: superpose_frames / MDAnalysis rotation_matrix",
                         b["frames 1"] / b["MDAnalysis fits"], "<=", 0.1))
            rows.append((f"{kind}: pairwise_rmsd / MDAnalysis rms.rmsd", b["pairs 1"] / b["MDAnalysis pairs"],
                         "<=", 0.1))
        rows.append((f"{kind}: superpose_frames speedup, all threads", b["frames 1"] / b["frames N"], ">=",
                     0.8 * cores, ("all threads / all-core read", b["frames N"] / b["read N"], "<=", 1.3)))
        rows.append((f"{kind}: pairwise_rmsd speedup, all threads", b["pairs 1"] / b["pairs N"], ">=",
                     0.8 * cores))

    print(f"\n{'comparison':62} {'ratio':>8}  {'goal':>9}  reached")
    for what, ratio, sense, goal, *bound in rows:
        reached = ratio <= goal if sense == "<=" else ratio >= goal
        note = ""
        if not reached and bound:
            # where memory bounds the frames call: its time against one all-core read of its bytes
            name, value, bound_sense, bound_goal = bound[0]
            reached = value <= bound_goal
            note = f"   ({name}: {value:.2f}, goal <= {bound_goal:g})"
        print(f"{what:62} {ratio:8.3f}  {sense + ' ' + format(goal, '.3g'):>9}  {'yes' if reached else 'no'}{note}")
    print("\nBounds: the speedup over threads is bounded by the other load of the machine (a load average "
          "near the core count leaves little to gain) and, for superpose_frames, by memory: it reads "
          "each 12-byte float32 atom once, and the all-core read of the frames, measured above, is its floor.")


if __name__ == "__main__":
    main()
