"""Bridges from the readers users already have (MDAnalysis, mdtraj, gemmi) to the library's arrays.

Each reader is imported by the call that needs it, never by ``import geometry``.
"""
import operator
import os
from typing import Any, List, NamedTuple, Optional, Tuple, Union

import numpy as np


class Frames(NamedTuple):
    """Coordinates of a trajectory's atoms and the atoms' masses, as `frames_from` gives them."""

    coordinates: np.ndarray
    """(frames, atoms, 3) float32, angstrom."""
    weights: np.ndarray
    """(atoms,) float64 masses in atomic mass units (0 where the reader knows no element)."""


class Ensemble(NamedTuple):
    """The atoms that every model of an ensemble has, as `ensemble_from` gives them."""

    coordinates: np.ndarray
    """(models, atoms, 3) float64, angstrom: the atoms in common, in the first model's order."""
    weights: np.ndarray
    """(atoms,) float64 masses from the elements (0 for an unknown element)."""
    models: np.ndarray
    """(models,) int: the model numbers the file gives."""
    atoms: List[Tuple[str, int, str, str]]
    """(chain, residue number, insertion code, atom name) of each atom in common."""
    residue_names: List[str]
    """The residue name of each atom in common."""
    left_out: int
    """Selected atoms of the first model that some other model lacks."""


def _frame_range(count, start, stop, step):
    def index(value, name):
        if value is None:
            return None
        try:
            return operator.index(value)
        except TypeError:
            raise TypeError(f"{name} must be an integer or None; got "
                            f"{type(value).__name__}") from None

    step = index(step, "step")
    if step == 0:
        raise ValueError("step must not be 0")
    return range(count)[slice(index(start, "start"), index(stop, "stop"), step)]


def _is_mdtraj(source):
    return type(source).__module__.startswith("mdtraj") and hasattr(source, "xyz")


def _frames_from_mdanalysis(atoms, start, stop, step):
    atoms = getattr(atoms, "atoms", atoms)  # a Universe stands for all its atoms
    trajectory = atoms.universe.trajectory
    frames = _frame_range(len(trajectory), start, stop, step)
    coordinates = np.empty((len(frames), atoms.n_atoms, 3), dtype=np.float32)
    here = trajectory.ts.frame
    try:
        # One frame at a time into the result: memory holds the selected atoms' frames only.
        for row, frame in enumerate(frames):
            trajectory[frame]
            coordinates[row] = atoms.positions
    finally:
        trajectory[here]
    masses = getattr(atoms, "masses", None)
    weights = (np.array(masses, dtype=np.float64) if masses is not None
               else np.zeros(atoms.n_atoms))
    return Frames(coordinates, weights)


def _frames_from_mdtraj(trajectory, start, stop, step):
    frames = _frame_range(trajectory.n_frames, start, stop, step)
    # mdtraj works in nanometres: ten times its coordinates are angstroms (still float32).
    coordinates = np.empty((len(frames), trajectory.n_atoms, 3), dtype=np.float32)
    for row, frame in enumerate(frames):
        np.multiply(trajectory.xyz[frame], np.float32(10.0), out=coordinates[row])
    weights = np.array([atom.element.mass if atom.element is not None else 0.0
                        for atom in trajectory.topology.atoms], dtype=np.float64)
    return Frames(coordinates, weights)


def frames_from(source: Any, start: Optional[int] = None, stop: Optional[int] = None,
                step: Optional[int] = None) -> Frames:
    """The frames of an MDAnalysis AtomGroup or an mdtraj Trajectory as float32, and the masses.

    Parameters
    ----------
    source : MDAnalysis.AtomGroup, MDAnalysis.Universe or mdtraj.Trajectory
        The atoms whose coordinates are wanted, with the trajectory they move in. A Universe
        stands for all its atoms.
    start, stop, step : int or None
        The frames to read, as in ``range(frames)[start:stop:step]``.

    Returns
    -------
    Frames
        ``coordinates``, (frames, atoms, 3) float32 in angstrom, and ``weights``, the atoms'
        masses (float64, atomic mass units; 0 where the reader knows no element). mdtraj's
        coordinates are in nanometres: they are multiplied by 10.

    Raises
    ------
    TypeError
        If `source` is neither, or start, stop or step is not an integer.
    ValueError
        If step is 0.

    Notes
    -----
    An AtomGroup's frames are read one at a time into the result, so memory holds only the
    selected atoms' coordinates; the trajectory is left at the frame it was on. The result goes
    straight into `superpose_frames`, `pairwise_rmsd` and the other trajectory calls, with the
    masses as their ``weights``.

    Examples
    --------
    >>> import MDAnalysis as mda
    >>> import geometry
    >>> u = mda.Universe("examples/data/helix-ensemble.pdb", "examples/data/helix-md.dcd")
    >>> frames, masses = geometry.frames_from(u.select_atoms("name CA"), step=2)
    >>> frames.shape, frames.dtype, masses[:2]
    ((10, 12, 3), dtype('float32'), array([12.011, 12.011]))
    >>> fits = geometry.superpose_frames(frames, frames[0], weights=masses)
    >>> print(f"{fits.rmsd.max():.3f}")
    0.747
    """
    if _is_mdtraj(source):
        return _frames_from_mdtraj(source, start, stop, step)
    atoms = getattr(source, "atoms", None)
    if atoms is None or not hasattr(atoms, "positions") or not hasattr(atoms, "universe"):
        raise TypeError("source must be an MDAnalysis AtomGroup or Universe, or an mdtraj "
                        f"Trajectory; got {type(source).__name__}")
    return _frames_from_mdanalysis(source, start, stop, step)


# ---------------------------------------------------------------------------------------------
# Ensembles whose models differ in a few atoms


def _model_atoms(model):
    """Every atom of a gemmi model: key, residue name, element, het flag, weight, position."""
    atoms = []
    for chain in model:
        for residue in chain:
            for atom in residue:
                key = (chain.name, residue.seqid.num, residue.seqid.icode.strip(), atom.name)
                atoms.append((key, residue.name, atom.element.name, residue.het_flag == "H",
                              atom.element.weight, atom.pos))
    return atoms


def _selection_universe(atoms):
    """An MDAnalysis Universe of one model's atoms, so that its selection language applies."""
    import MDAnalysis as mda

    residue_of_atom, residues, segments, segment_of_residue = [], [], [], []
    for key, residue_name, *_ in atoms:
        residue = (key[0], key[1], key[2], residue_name)
        if not residues or residues[-1] != residue:
            if not segments or segments[-1] != key[0]:
                segments.append(key[0])
            residues.append(residue)
            segment_of_residue.append(len(segments) - 1)
        residue_of_atom.append(len(residues) - 1)
    universe = mda.Universe.empty(len(atoms), n_residues=len(residues), n_segments=len(segments),
                                  atom_resindex=residue_of_atom,
                                  residue_segindex=segment_of_residue, trajectory=True)
    universe.add_TopologyAttr("names", [key[3] for key, *_ in atoms])
    universe.add_TopologyAttr("elements", [element for _, _, element, *_ in atoms])
    universe.add_TopologyAttr("types", [element for _, _, element, *_ in atoms])
    universe.add_TopologyAttr("masses", [weight for *_, weight, _ in atoms])
    universe.add_TopologyAttr("record_types", ["HETATM" if het else "ATOM"
                                               for _, _, _, het, *_ in atoms])
    universe.add_TopologyAttr("chainIDs", [key[0] for key, *_ in atoms])
    universe.add_TopologyAttr("resnames", [residue[3] for residue in residues])
    universe.add_TopologyAttr("resids", [residue[1] for residue in residues])
    universe.add_TopologyAttr("icodes", [residue[2] for residue in residues])
    universe.add_TopologyAttr("segids", segments)
    universe.atoms.positions = np.array([[pos.x, pos.y, pos.z] for *_, pos in atoms])
    return universe


def _first_by_key(atoms):
    # Alternate locations repeat an atom's key: the first one in the file stands for it.
    found = {}
    for atom in atoms:
        found.setdefault(atom[0], atom)
    return found


def _describe_difference(number, first_keys, keys):
    missing, extra = len(first_keys - keys), len(keys - first_keys)
    return (f"model {number} lacks {missing} atom{'s' if missing != 1 else ''} of the first model "
            f"and has {extra} other{'s' if extra != 1 else ''}")


def ensemble_from(path: Union[str, "os.PathLike[str]"], select: Optional[str] = None,
                  strict: bool = False) -> Ensemble:
    """The atoms in common to every model of a PDB or mmCIF ensemble, read with gemmi.

    Models of real ensembles often differ in a few atoms (waters, alternate locations, a
    residue's hydrogens), which readers that need equal models refuse. Atoms are matched by
    chain, residue number, insertion code and atom name; of an atom with alternate locations the
    first in the file stands for it.

    Parameters
    ----------
    path : str or os.PathLike
        A PDB or mmCIF file (gzipped too) with one model or more.
    select : str, optional
        Atoms of the first model to keep, in MDAnalysis's selection language (needs
        MDAnalysis); all atoms when None.
    strict : bool
        Refuse an ensemble whose models do not all have the same atoms.

    Returns
    -------
    Ensemble
        ``coordinates`` (models, atoms, 3) float64 of the selected atoms present in every model,
        in the first model's order; ``weights`` their masses; ``models`` the model numbers;
        ``atoms`` their keys (chain, residue number, insertion code, name); ``residue_names``;
        ``left_out``, the number of selected atoms that some model lacks.

    Raises
    ------
    ValueError
        If the file cannot be read or has no atoms, the selection is not valid or matches no
        atom, no selected atom is in every model, or (with `strict`) the models differ.

    Examples
    --------
    >>> import geometry
    >>> ensemble = geometry.ensemble_from("examples/data/helix-ensemble.pdb", select="name CA")
    >>> ensemble.coordinates.shape, ensemble.models[:3], ensemble.left_out
    ((10, 12, 3), array([1, 2, 3]), 0)
    >>> ensemble.atoms[0]
    ('A', 1, '', 'CA')
    """
    import gemmi

    try:
        structure = gemmi.read_structure(str(path))
    except Exception as error:
        raise ValueError(f"{path}: cannot read: {error}") from None
    models = [model for model in structure if len(model) > 0]
    if not models or not any(True for chain in models[0] for residue in chain):
        raise ValueError(f"{path}: no atoms")
    first = _model_atoms(models[0])
    if select is None:
        chosen = first
    else:
        universe = _selection_universe(first)
        try:
            indices = universe.select_atoms(select).indices
        except Exception as error:
            raise ValueError(f"select {select!r}: {error}") from None
        if len(indices) == 0:
            raise ValueError(f"select {select!r} matches no atoms of {path}")
        chosen = [first[i] for i in indices]
    selected = list(_first_by_key(chosen).values())
    listed = [_model_atoms(model) for model in models[1:]]
    others = [_first_by_key(atoms) for atoms in listed]
    if strict:
        first_keys = set(_first_by_key(first))
        for model, atoms, every in zip(models[1:], others, listed):
            if set(atoms) != first_keys or len(every) != len(first):
                difference = _describe_difference(model.name, first_keys, set(atoms))
                raise ValueError(f"{path}: {difference}")
    common = [atom for atom in selected if all(atom[0] in atoms for atoms in others)]
    if not common:
        raise ValueError(f"{path}: none of the {len(selected)} selected atoms is in every model")
    coordinates = np.empty((len(models), len(common), 3))
    for row, atoms in enumerate([None] + others):
        for column, atom in enumerate(common):
            pos = atom[5] if atoms is None else atoms[atom[0]][5]
            coordinates[row, column] = (pos.x, pos.y, pos.z)
    numbers = []
    for index, model in enumerate(models):
        try:
            numbers.append(int(model.name))
        except ValueError:
            numbers.append(index + 1)
    return Ensemble(coordinates, np.array([atom[4] for atom in common], dtype=np.float64),
                    np.array(numbers), [atom[0] for atom in common],
                    [atom[1] for atom in common], len(selected) - len(common))
