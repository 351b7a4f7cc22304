"""The command line on a long trajectory: peak memory and time of `rmsd` against MDAnalysis alone.

Writes a DCD of 20,000 frames x 2,000 atoms (about 480 MB, a compact protein-sized ball moving by
about 1 A) to a temporary directory, then runs, interleaved and repeated:

- the interpreter with MDAnalysis and geometry imported (the memory every run starts from),
- reading every frame with MDAnalysis alone (`for ts in u.trajectory: atoms.positions`),
- `python3 -m geometry rmsd` on the same files.

Each run is a process of its own; its peak resident memory is the kernel's high-water mark
(VmHWM), read as the process exits.
Goals: the command's peak at most 200 MB over the interpreter with MDAnalysis imported, and its
time at most 1.3 x the reading alone. Run with the build tree's package on PYTHONPATH:
    PYTHONPATH=build/default/python /usr/bin/python3 bench/python/bench_cli.py [--frames N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

ATOMS = 2000
MEMORY_GOAL_MB = 200.0
TIME_GOAL = 1.3

# Runs a module or a piece of code and writes the process's peak resident memory (kB) at exit.
RUNNER = """\
import atexit, os, runpy, sys

def peak():
    with open("/proc/self/status") as status, open(os.environ["BENCH_PEAK_FILE"], "w") as out:
        out.write(status.read().split("VmHWM:")[1].split()[0])

atexit.register(peak)
kind, what = sys.argv[1], sys.argv[2]
del sys.argv[1:3]
if kind == "module":
    runpy.run_module(what, run_name="__main__", alter_sys=True)
else:
    exec(what)
"""
IMPORT_ONLY = "import warnings; warnings.simplefilter('ignore'); import MDAnalysis, geometry"
READ_ONLY = """\
import sys, warnings
warnings.simplefilter("ignore")
import MDAnalysis, geometry
u = MDAnalysis.Universe(sys.argv[1], sys.argv[2])
atoms = u.select_atoms("name CA")
for ts in u.trajectory:
    atoms.positions
"""


def write_topology(path):
    with open(path, "w") as out:
        for i in range(ATOMS):
            out.write(f"ATOM  {i % 100000:5d}  CA  ALA A{i % 10000:4d}       0.000   0.000   "
                      f"0.000  1.00  0.00           C\n")
        out.write("END\n")


def write_trajectory(topology, path, frames, rng):
    """A DCD whose frames are one compact ball, each turned, moved and jiggled by ~1 A."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import MDAnalysis as mda
        universe = mda.Universe(topology)
        templates = []
        for count in (1, 2):
            with mda.Writer(path, n_atoms=ATOMS) as writer:
                for _ in range(count):
                    writer.write(universe.atoms)
            with open(path, "rb") as source:
                templates.append(source.read())
    header = bytearray(templates[0][:len(templates[0]) - (len(templates[1]) - len(templates[0]))])
    frame_size = len(templates[1]) - len(templates[0])
    coordinates_size = 3 * (8 + 4 * ATOMS)
    cell = templates[1][len(templates[0]):len(templates[0]) + frame_size - coordinates_size]
    header[8:12] = np.int32(frames).tobytes()
    # A ball with one atom per 10 A^3, about the density of a protein's heavy atoms.
    radius = (ATOMS * 10.0 * 3.0 / (4.0 * np.pi)) ** (1.0 / 3.0)
    directions = rng.normal(size=(ATOMS, 3))
    ball = directions / np.linalg.norm(directions, axis=1)[:, None]
    ball *= radius * rng.uniform(size=(ATOMS, 1)) ** (1.0 / 3.0)
    marker = np.int32(4 * ATOMS).tobytes()
    with open(path, "wb") as out:
        out.write(header)
        block = 500
        for first in range(0, frames, block):
            count = min(block, frames - first)
            moved = ball[None] + rng.normal(scale=0.6, size=(count, ATOMS, 3))
            moved += rng.uniform(-5.0, 5.0, size=(count, 1, 3))
            moved = moved.astype(np.float32)
            for frame in moved:
                out.write(cell)
                for axis in range(3):
                    out.write(marker)
                    out.write(frame[:, axis].tobytes())
                    out.write(marker)


def measure(command, environment, peak_file):
    """Seconds and peak resident memory (MB) of one run of the command."""
    start = time.perf_counter()
    done = subprocess.run([sys.executable, "-c", RUNNER, *command], capture_output=True,
                          env=dict(environment, BENCH_PEAK_FILE=peak_file))
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{command[:2]} failed ({done.returncode}): "
                         f"{done.stderr.decode(errors='replace').strip()}")
    with open(peak_file) as source:
        return elapsed, int(source.read()) / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=20000)
    parser.add_argument("--repeats", type=int, default=3)
    options = parser.parse_args()
    environment = dict(os.environ, PYTHONWARNINGS="ignore")
    with tempfile.TemporaryDirectory() as directory:
        topology = os.path.join(directory, "ball.pdb")
        trajectory = os.path.join(directory, "ball.dcd")
        write_topology(topology)
        write_trajectory(topology, trajectory, options.frames, np.random.default_rng(23))
        size = os.path.getsize(trajectory) / 1e6
        runs = {
            "interpreter + MDAnalysis": ["code", IMPORT_ONLY],
            "MDAnalysis reading": ["code", READ_ONLY, topology, trajectory],
            "geometry rmsd": ["module", "geometry", "rmsd", topology, trajectory,
                              "--no-progress"],
        }
        results = {name: [] for name in runs}
        for _ in range(options.repeats):
            for name, command in runs.items():  # interleaved: load changes act on all alike
                results[name].append(measure(command, environment,
                                             os.path.join(directory, "peak")))
    load = os.getloadavg()
    print(f"rmsd on a DCD of {options.frames} frames x {ATOMS} atoms ({size:.0f} MB); "
          f"median of {options.repeats}, load {load[0]:.1f} on {os.cpu_count()} cores")
    median = {name: (statistics.median(t for t, _ in values),
                     statistics.median(m for _, m in values))
              for name, values in results.items()}
    for name, (seconds, megabytes) in median.items():
        print(f"  {name:<26} {seconds:7.2f} s  peak {megabytes:7.1f} MB")
    base = median["interpreter + MDAnalysis"][1]
    over = median["geometry rmsd"][1] - base
    ratio = median["geometry rmsd"][0] / median["MDAnalysis reading"][0]
    print(f"  memory over the interpreter: {over:.1f} MB   (goal < {MEMORY_GOAL_MB:.0f} MB)")
    print(f"  time / MDAnalysis reading:   {ratio:.2f}      (goal <= {TIME_GOAL})")


if __name__ == "__main__":
    main()
