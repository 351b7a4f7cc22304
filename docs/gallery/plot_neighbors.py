"""
Solvent shell of a helix in a periodic box
==========================================

Put the 12-residue helix of ``examples/data/helix-ensemble.pdb`` in a periodic box of water-like
atoms (oxygens at the density of liquid water, none closer than 2.6 A to the helix), then count
with :func:`geometry.neighbor_pairs` the waters within 3.5 A of each residue: its first solvent
shell. The box is a truncated-octahedron-like triclinic cell, so the counts rely on exact minimum
images; the search runs on every core with the same result for any number of threads.
"""
import pathlib

import matplotlib.pyplot as plt
import numpy as np

import geometry

# The checkout's examples/data; the gallery runs each script from its own directory.
HERE = pathlib.Path(__file__).parent if "__file__" in globals() else pathlib.Path.cwd()
DATA = HERE.resolve().parents[1] / "examples" / "data"

# The first model of the ensemble, read from its ATOM records.
atoms, residues = [], []
for line in (DATA / "helix-ensemble.pdb").read_text().splitlines():
    if line.startswith("ENDMDL"):
        break
    if line.startswith("ATOM"):
        atoms.append([float(line[30:38]), float(line[38:46]), float(line[46:54])])
        residues.append(int(line[22:26]))
helix = np.array(atoms)
residues = np.array(residues)

# A cell with the angles of a truncated octahedron, about 2,000 waters, centred on the helix.
cell = geometry.Cell([40.0, 40.0, 40.0, 70.5288, 109.4712, 70.5288])
rng = np.random.default_rng(0)
waters = rng.uniform(0.0, 1.0, (int(0.0334 * cell.volume), 3)) @ cell.vectors
waters += helix.mean(axis=0) - cell.vectors.sum(axis=0) / 2
clash, _ = geometry.neighbor_pairs(waters, 2.6, other=helix, cell=cell)
waters = np.delete(waters, np.unique(clash[:, 0]), axis=0)
print(f"{len(helix)} helix atoms, {len(waters)} waters in a cell of {cell.volume:.0f} A^3")

# %%
# Every (helix atom, water) pair within 3.5 A; a water counts once per residue it touches.
pairs, distances = geometry.neighbor_pairs(helix, 3.5, other=waters, cell=cell)
shell = {r: len(np.unique(pairs[residues[pairs[:, 0]] == r, 1])) for r in np.unique(residues)}
print("waters in the first shell of each residue:", list(shell.values()))
print(f"{len(np.unique(pairs[:, 1]))} waters touch the helix; closest at {distances.min():.2f} A")

figure, (left, right) = plt.subplots(1, 2, figsize=(8.0, 3.6), layout="constrained")
left.bar(list(shell), list(shell.values()))
left.set_xlabel("residue")
left.set_ylabel("waters within 3.5 Å")
right.hist(distances, bins=20)
right.set_xlabel("helix atom - water distance (Å)")
right.set_ylabel("pairs")
figure.suptitle("First solvent shell of the helix, periodic triclinic box")
plt.show()
