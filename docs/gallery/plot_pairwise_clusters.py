"""
Pairwise RMSD heat map with clustering
======================================

Compute the RMSD of every pair of frames with :func:`geometry.pairwise_rmsd` (each pair fitted
on its own), cluster the frames by average linkage (scipy) and draw the matrix in the order of
the dendrogram, so that frames of similar shape sit together. The data are the 20 frames of the
helix trajectory and the 10 models of the helix ensemble in ``examples/data/``, on their backbone
atoms.
"""
import pathlib

import matplotlib.pyplot as plt
import MDAnalysis as mda
import numpy as np
from scipy.cluster import hierarchy
from scipy.spatial.distance import squareform

import geometry

# The checkout's examples/data; the gallery runs each script from its own directory.
HERE = pathlib.Path(__file__).parent if "__file__" in globals() else pathlib.Path.cwd()
DATA = HERE.resolve().parents[1] / "examples" / "data"


def backbone_frames(*files):
    universe = mda.Universe(*(str(DATA / f) for f in files))
    return geometry.frames_from(universe.select_atoms("backbone")).coordinates


trajectory = backbone_frames("helix-ensemble.pdb", "helix-md.dcd")
ensemble = backbone_frames("helix-ensemble.pdb")
frames = np.concatenate([trajectory, ensemble])
labels = [f"t{i}" for i in range(len(trajectory))] + [f"m{i + 1}" for i in range(len(ensemble))]

matrix = geometry.pairwise_rmsd(frames)          # (30, 30), symmetric, zeros on the diagonal
print(f"{matrix.shape[0]} structures, largest RMSD {matrix.max():.3f} A")

# %%
# Average linkage on the condensed matrix; three clusters.
tree = hierarchy.linkage(squareform(matrix, checks=False), method="average")
clusters = hierarchy.fcluster(tree, t=3, criterion="maxclust")
for cluster in np.unique(clusters):
    members = [labels[i] for i in np.flatnonzero(clusters == cluster)]
    print(f"cluster {cluster}: {' '.join(members)}")

figure, (top, heat) = plt.subplots(2, 1, figsize=(6.4, 7.2), height_ratios=(1, 4),
                                   layout="constrained")
order = hierarchy.dendrogram(tree, ax=top, no_labels=True, color_threshold=0)["leaves"]
top.set_axis_off()        # the leaves sit at 5, 15, ...: one column of the heat map each
image = heat.imshow(matrix[np.ix_(order, order)], cmap="viridis")
heat.set_xticks(range(len(order)), [labels[i] for i in order], rotation=90, fontsize=7)
heat.set_yticks(range(len(order)), [labels[i] for i in order], fontsize=7)
figure.colorbar(image, ax=[top, heat], label="RMSD (Å)", shrink=0.8)
heat.set_title("t: trajectory frames, m: ensemble models")
plt.show()
