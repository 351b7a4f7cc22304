#!/usr/bin/env python3
"""The alignment pipeline (iterated average structure, then RMSF) against MDAnalysis and mdtraj.

Usage: PYTHONPATH=build/default/python /usr/bin/python3 bench/python/bench_analysis.py
       [--frames 2000] [--atoms 1000] [--repeat 3]

Every side gets the same float32 frames, as trajectory readers give them:
  ours        geometry.average_structure (to tolerance 1e-6), then geometry.rmsf onto the average
  MDAnalysis  rounds of AverageStructure until successive averages agree to 1e-6 (the published
              iterative recipe), AlignTraj onto the average in memory, RMSF
  mdtraj      three rounds of superpose onto the mean, as it averages, then rmsf
All cases run in turn, --repeat times, each keeping its best time; ratios are ours / peer with the
goal beside them. A peer that is not installed is skipped. Absolute times on a shared machine are
noise; the ratios within one run are what counts.
"""

import argparse
import os
import time

# mdtraj's superposition runs on OpenMP threads: one thread for the single-thread comparison. Set
# before mdtraj is imported; the geometry calls use their own threads.
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import geometry  # noqa: E402


def make_trajectory(frames, atoms, seed=1):
    """A compact protein-sized chain: each frame the chain plus 0.7 A of noise per coordinate
    (about 1.2 A RMSD), turned and moved; float32."""
    rng = np.random.default_rng(seed)
    steps = rng.normal(size=(atoms, 3))
    chain = np.cumsum(3.8 * steps / np.linalg.norm(steps, axis=1)[:, None], axis=0)
    chain = (chain - chain.mean(0)) * (20.0 / np.sqrt(((chain - chain.mean(0)) ** 2).sum(1).mean()))
    out = np.empty((frames, atoms, 3), dtype=np.float32)
    for f in range(frames):
        q, r = np.linalg.qr(rng.normal(size=(3, 3)))
        q *= np.sign(np.diag(r))
        if np.linalg.det(q) < 0:
            q[:, 0] = -q[:, 0]
        out[f] = (chain + rng.normal(scale=0.7, size=chain.shape)) @ q.T + rng.normal(scale=20.0, size=3)
    return out


def ours(frames, threads):
    avg = geometry.average_structure(frames, threads=threads)
    return avg, geometry.rmsf(frames, reference=avg.positions, threads=threads)


def mdanalysis_pipeline(mda, align, rms, MemoryReader, frames, rounds):
    def universe(xyz):
        u = mda.Universe.empty(xyz.shape[1], trajectory=True)
        u.load_new(xyz, format=MemoryReader)
        return u

    u = universe(frames.copy())
    reference = universe(frames[:1].copy())
    previous = frames[0].astype(np.float64)
    for k in range(1, 101):
        average = align.AverageStructure(u, reference).run().results.positions
        change = np.sqrt(((average - previous) ** 2).sum(1).mean())
        reference = universe(average[None].astype(np.float32))
        previous = average
        if change <= 1e-6:
            break
    rounds.append(k)
    align.AlignTraj(u, reference, in_memory=True).run()
    return rms.RMSF(u.atoms).run().results.rmsf


def mdtraj_pipeline(md, topology, frames):
    traj = md.Trajectory(frames.copy(), topology)
    reference = traj[0]
    for _ in range(3):
        traj.superpose(reference)
        reference = md.Trajectory(traj.xyz.mean(axis=0, keepdims=True), topology)
    return md.rmsf(traj, reference, 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=2000)
    parser.add_argument("--atoms", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    cores = len(os.sched_getaffinity(0))
    frames = make_trajectory(args.frames, args.atoms)
    wide = frames.astype(np.float64)
    cases = [("ours 1", lambda: ours(frames, 1)), ("ours N", lambda: ours(frames, None)),
             # the machine's attainable speedup in this run: one fitting pass, pure arithmetic
             ("fits 1", lambda: geometry.superpose_frames(wide, wide[0], threads=1)),
             ("fits N", lambda: geometry.superpose_frames(wide, wide[0], threads=None))]
    try:
        import MDAnalysis as mda
        from MDAnalysis.analysis import align, rms
        from MDAnalysis.coordinates.memory import MemoryReader
    except ImportError:
        mda = None
        print("MDAnalysis not installed: skipped")
    mda_rounds = []
    if mda is not None:
        cases.append(("MDAnalysis", lambda: mdanalysis_pipeline(mda, align, rms, MemoryReader, frames,
                                                                mda_rounds)))
    try:
        import mdtraj as md
    except ImportError:
        md = None
        print("mdtraj not installed: skipped")
    if md is not None:
        topology = md.Topology()
        chain = topology.add_chain()
        for _ in range(args.atoms):
            topology.add_atom("CA", md.element.carbon, topology.add_residue("ALA", chain))
        cases.append(("mdtraj", lambda: mdtraj_pipeline(md, topology, frames)))

    best = {name: float("inf") for name, _ in cases}
    results = {}
    for _ in range(args.repeat):
        for name, call in cases:
            start = time.perf_counter()
            results[name] = call()
            best[name] = min(best[name], time.perf_counter() - start)

    avg, ours_rmsf = results["ours 1"]
    print(f"geometry {geometry.__version__}: {args.frames} frames x {args.atoms} atoms, float32; "
          f"{cores} cores in this process's affinity, load average {os.getloadavg()[0]:.1f}; "
          f"best of {args.repeat}, interleaved")
    print(f"  ours:       {best['ours 1'] * 1e3:8.1f} ms on 1 thread, {best['ours N'] * 1e3:8.1f} on {cores} "
          f"({avg.iterations} rounds, converged {avg.converged}, change {avg.change:.2g}; mean RMSF "
          f"{ours_rmsf.mean():.4f})")
    rows = []
    if mda is not None:
        print(f"  MDAnalysis: {best['MDAnalysis'] * 1e3:8.1f} ms ({mda_rounds[-1]} rounds of AverageStructure; "
              f"mean RMSF {results['MDAnalysis'].mean():.4f})")
        rows.append(("pipeline / MDAnalysis, 1 thread", best["ours 1"] / best["MDAnalysis"], 0.1))
    if md is not None:
        print(f"  mdtraj:     {best['mdtraj'] * 1e3:8.1f} ms (3 rounds, float32, OMP_NUM_THREADS="
              f"{os.environ['OMP_NUM_THREADS']}; mean RMSF {results['mdtraj'].mean():.4f})")
        rows.append(("pipeline / mdtraj, 1 thread", best["ours 1"] / best["mdtraj"], 0.5))

    print()
    print(f"{'comparison':40} {'ratio':>8}  {'goal':>10}  reached")
    for what, ratio, goal in rows:
        print(f"{what:40} {ratio:8.3f}  {'<= ' + format(goal, 'g'):>10}  {'yes' if ratio <= goal else 'no'}")
    goal = 0.7 * cores
    speedup = best["ours 1"] / best["ours N"]
    print(f"{'pipeline speedup, all threads':40} {speedup:8.2f}  {'>= ' + format(goal, '.1f'):>10}  "
          f"{'yes' if speedup >= goal else 'no'}")
    fits_speedup = best["fits 1"] / best["fits N"]
    print(f"\nBounds: a round of the average reads every frame once (each group of 32 frames is fitted and "
          f"averaged while in cache), the RMSF once more, the final fits once more. The speedup over threads "
          f"is bounded by the other load of the machine: in this run one fitting pass over float64 frames "
          f"(superpose_frames, pure arithmetic) speeds up {fits_speedup:.2f} times on {cores} threads.")


if __name__ == "__main__":
    main()
