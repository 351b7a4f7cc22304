"""
RMSD of every frame of a trajectory
===================================

Fit every frame of the helix trajectory in ``examples/data/`` onto its first frame with
:func:`geometry.superpose_frames` and plot the RMSD that remains against time. The trajectory
(``helix-md.dcd``, 20 frames 2 ps apart) shows a 12-residue helix bending and straightening
again; ``helix-ensemble.pdb`` is its topology. MDAnalysis reads the files and
:func:`geometry.frames_from` takes the selected atoms' frames from it; the fit runs on every core,
with the same bits for any number of threads.
"""
import pathlib

import matplotlib.pyplot as plt
import MDAnalysis as mda
import numpy as np

import geometry

# The checkout's examples/data; the gallery runs each script from its own directory.
HERE = pathlib.Path(__file__).parent if "__file__" in globals() else pathlib.Path.cwd()
DATA = HERE.resolve().parents[1] / "examples" / "data"

universe = mda.Universe(str(DATA / "helix-ensemble.pdb"), str(DATA / "helix-md.dcd"))
frames, _ = geometry.frames_from(universe.select_atoms("name CA"))     # (20, 12, 3) float32
times = np.array([ts.time for ts in universe.trajectory])               # ps

fits = geometry.superpose_frames(frames, frames[0])
print(f"{len(frames)} frames of {frames.shape[1]} atoms; "
      f"RMSD after the fit from {fits.rmsd[1:].min():.3f} to {fits.rmsd.max():.3f} A")

# %%
# The frames were written in random positions and orientations, so the RMSD of the coordinates as
# they stand (:func:`geometry.rmsd` with ``superpose=False``) says nothing about the shape; the
# fit removes the motion. ``fits.apply(frames)`` gives the fitted coordinates.
as_is = np.array([geometry.rmsd(frame, frames[0], superpose=False) for frame in frames])
print(f"as read, without the fit: up to {as_is.max():.1f} A")

figure, axes = plt.subplots(figsize=(6.4, 4.0), layout="constrained")
axes.plot(times, fits.rmsd, "o-")
axes.set_xlabel("time (ps)")
axes.set_ylabel("RMSD to frame 0 after the fit (Å)")
axes.set_ylim(bottom=0.0)
axes.set_title("Helix trajectory, C-alpha atoms")
plt.show()
