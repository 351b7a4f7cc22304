"""Writes the helix examples of the Python command line: an ensemble and a short trajectory.

helix-ensemble.pdb  ten models of a 12-residue poly-glycine backbone helix, bent a little more in
                    each model, every model in its own position and orientation (like an NMR
                    ensemble deposited without superposition)
helix-md.dcd        twenty frames, 2 ps apart, of the same helix bending and straightening again; its atoms
                    follow the first model of helix-ensemble.pdb, which serves as its topology

Synthetic coordinates: an idealised alpha helix (100 degrees and 1.5 A per residue, the backbone
atoms placed on cylinders fitted to the usual bond lengths and angles) plus small Gaussian noise.
Run from this directory with Debian's python3 (numpy, MDAnalysis) to regenerate the files.
"""
import numpy as np

RESIDUES = 12
# Cylindrical position of each backbone atom of residue 0 (radius A, phase degrees, height A).
BACKBONE = (("N", 1.544, -27.187, -0.898), ("CA", 2.300, 0.0, 0.0),
            ("C", 1.741, 28.065, 1.043), ("O", 2.072, 23.876, 2.220))


def ideal_helix():
    points = []
    for i in range(RESIDUES):
        for _, radius, phase, height in BACKBONE:
            angle = np.radians(phase + 100.0 * i)
            points.append((radius * np.cos(angle), radius * np.sin(angle), height + 1.5 * i))
    return np.array(points)


def bend(points, curvature):
    """Bends the helix axis (z) into an arc of the given curvature (1/A) in the x-z plane."""
    if curvature == 0.0:
        return points.copy()
    centre = points[:, 2].mean()
    angle = curvature * (points[:, 2] - centre)
    # An arc of radius 1/curvature, written without that radius so that a slight bend stays exact.
    x = points[:, 0] * np.cos(angle) - 2.0 * np.sin(angle / 2.0) ** 2 / curvature
    z = centre + points[:, 0] * np.sin(angle) + np.sin(angle) / curvature
    return np.column_stack((x, points[:, 1], z))


def random_pose(points, rng):
    q = rng.normal(size=4)
    w, x, y, z = q / np.linalg.norm(q)
    rotation = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                         [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                         [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])
    return points @ rotation.T + rng.uniform(-20.0, 20.0, size=3)


def write_pdb(path, models):
    lines = ["REMARK   1 SYNTHETIC POLY-GLYCINE BACKBONE HELIX, SEE make_helix.py"]
    for m, coordinates in enumerate(models, start=1):
        lines.append(f"MODEL     {m:4d}")
        for serial, xyz in enumerate(coordinates, start=1):
            name, element = BACKBONE[(serial - 1) % 4][0], BACKBONE[(serial - 1) % 4][0][0]
            residue = (serial - 1) // 4 + 1
            lines.append(f"ATOM  {serial:5d} {name:^4s} GLY A{residue:4d}    "
                         f"{xyz[0]:8.3f}{xyz[1]:8.3f}{xyz[2]:8.3f}  1.00  0.00          {element:>2s}")
        lines.append("ENDMDL")
    lines.append("END")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def main():
    rng = np.random.default_rng(20261222)
    helix = ideal_helix()
    ensemble = [random_pose(bend(helix, 0.012 * m) + rng.normal(scale=0.1, size=helix.shape), rng)
                for m in range(10)]
    write_pdb("helix-ensemble.pdb", ensemble)

    import warnings
    # record=True silences the readers' deprecations and the writer's note on the missing cell.
    with warnings.catch_warnings(record=True):
        import MDAnalysis
        universe = MDAnalysis.Universe("helix-ensemble.pdb")
        times = 2.0 * np.arange(20)
        with MDAnalysis.Writer("helix-md.dcd", universe.atoms.n_atoms, dt=2.0) as writer:
            for t in times:
                curvature = 0.05 * np.sin(np.pi * t / 40.0) ** 2
                frame = bend(helix, curvature) + rng.normal(scale=0.05, size=helix.shape)
                universe.atoms.positions = random_pose(frame, rng)
                writer.write(universe.atoms)


if __name__ == "__main__":
    main()
