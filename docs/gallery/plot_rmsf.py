"""
RMSF per residue after alignment onto the average structure
===========================================================

The figure of nearly every MD paper: which residues move. The backbone atoms of the helix
trajectory in ``examples/data/`` (``helix-md.dcd``, 20 frames 2 ps apart, with
``helix-ensemble.pdb`` as its topology) are fitted, with mass weights, onto their iterated average
structure (:func:`geometry.average_structure`); :func:`geometry.rmsf` then gives the fluctuation
of every atom about its mean position, averaged here over the atoms of each residue. The second
panel follows the mass-weighted radius of gyration (:func:`geometry.radius_of_gyration`) over
time. MDAnalysis reads the files.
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
atoms = universe.select_atoms("backbone")
frames = np.array([atoms.positions for _ in universe.trajectory])      # (20, 48, 3) float32
times = np.array([ts.time for ts in universe.trajectory])               # ps
masses = atoms.masses

average = geometry.average_structure(frames, weights=masses)
print(f"average of {len(frames)} frames: {average.iterations} rounds, converged {average.converged}, "
      f"last change {average.change:.1e} A")

# %%
# The fluctuation of every atom after the fit onto the average, then the mean over each residue's
# atoms, labelled by residue name and number.
fluctuation = geometry.rmsf(frames, reference=average.positions, weights=masses)
residues = atoms.residues
per_residue = np.array([fluctuation[atoms.resindices == r.resindex].mean() for r in residues])
labels = [f"{r.resname}{r.resid}" for r in residues]
most = int(np.argmax(per_residue))
print(f"largest RMSF {per_residue[most]:.3f} A at {labels[most]}; mean {per_residue.mean():.3f} A")

radius = geometry.radius_of_gyration(frames, weights=masses)             # (20,)

figure, (left, right) = plt.subplots(1, 2, figsize=(9.6, 3.8), layout="constrained")
left.plot(residues.resids, per_residue, "o-")
left.set_xticks(residues.resids, labels, rotation=90, fontsize=8)
left.set_xlabel("residue")
left.set_ylabel("RMSF (Å)")
left.set_title("Backbone RMSF per residue")
right.plot(times, radius, "o-", color="C1")
right.set_xlabel("time (ps)")
right.set_ylabel("radius of gyration (Å)")
right.set_title("Mass-weighted radius of gyration")
plt.show()
