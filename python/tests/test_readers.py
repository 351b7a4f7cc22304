"""The bridges from MDAnalysis, mdtraj and gemmi: their frames, masses and the atoms in common."""
import doctest
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

import geometry
from test_cli import DATA, ENSEMBLE, SOURCE, TRAJECTORY, _environment, uneven_ensemble


@pytest.fixture(scope="module")
def mda():
    with warnings.catch_warnings(record=True):
        return pytest.importorskip("MDAnalysis")


@pytest.fixture(scope="module")
def run(mda):
    with warnings.catch_warnings(record=True):
        return mda.Universe(ENSEMBLE, TRAJECTORY)


@pytest.mark.parametrize("start, stop, step", [(None, None, None), (2, None, 3), (None, -5, None),
                                               (None, None, -2), (30, None, None)])
def test_frames_from_atomgroup_equals_reading_every_frame(run, start, stop, step):
    atoms = run.select_atoms("backbone")
    run.trajectory[4]
    frames, masses = geometry.frames_from(atoms, start=start, stop=stop, step=step)
    assert run.trajectory.ts.frame == 4  # left where it was
    expected = np.array([atoms.positions for _ in run.trajectory[start:stop:step]],
                        dtype=np.float32).reshape(-1, atoms.n_atoms, 3)
    assert frames.dtype == np.float32 and frames.flags.c_contiguous
    assert np.array_equal(frames, expected)
    assert np.array_equal(masses, atoms.masses)
    if len(frames):
        # Straight into the trajectory calls, the masses as weights.
        fits = geometry.superpose_frames(frames, frames[0], weights=masses)
        assert np.array_equal(fits.rmsd, geometry.superpose_frames(
            expected.astype(np.float64), expected[0].astype(np.float64), weights=masses).rmsd)


def test_frames_from_universe_takes_all_atoms(run):
    frames, masses = geometry.frames_from(run, stop=3)
    assert frames.shape == (3, 48, 3) and masses.shape == (48,)


def test_frames_from_mdtraj_in_angstrom(run):
    mdtraj = pytest.importorskip("mdtraj")
    trajectory = mdtraj.load(TRAJECTORY, top=ENSEMBLE)
    frames, masses = geometry.frames_from(trajectory, step=4)
    assert frames.dtype == np.float32 and frames.shape == (5, 48, 3)
    expected = np.array([run.atoms.positions for _ in run.trajectory[::4]])
    # mdtraj keeps nanometres in float32: back in angstrom to float32 rounding.
    np.testing.assert_allclose(frames, expected, rtol=0, atol=1e-5 * np.abs(expected).max())
    np.testing.assert_allclose(masses, run.atoms.masses, rtol=1e-4)


@pytest.mark.parametrize("source, arguments, error, message", [
    (np.zeros((2, 3, 3)), {}, TypeError, "source must be an MDAnalysis AtomGroup"),
    ("helix.pdb", {}, TypeError, "got str"),
    (None, {"step": 0}, ValueError, "step must not be 0"),
    (None, {"start": 1.5}, TypeError, "start must be an integer or None; got float"),
])
def test_frames_from_refuses(run, source, arguments, error, message):
    with pytest.raises(error, match=message):
        geometry.frames_from(run.atoms if source is None else source, **arguments)


@pytest.fixture(scope="module")
def uneven(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("readers") / "uneven.pdb")
    return path, uneven_ensemble(ENSEMBLE, path)


def test_ensemble_from_compares_the_atoms_every_model_has(mda, uneven):
    path, common = uneven
    ensemble = geometry.ensemble_from(path)
    with warnings.catch_warnings(record=True):
        original = mda.Universe(ENSEMBLE)
        expected = np.array([original.atoms.positions[common] for _ in original.trajectory])
    assert ensemble.coordinates.shape == (10, 46, 3) and ensemble.left_out == 2
    # Three decimals in the file: doubles here, float32 in MDAnalysis.
    np.testing.assert_allclose(ensemble.coordinates, expected, rtol=0, atol=1e-5)
    assert np.array_equal(ensemble.models, np.arange(1, 11))
    names = original.atoms.names[common]
    assert ensemble.atoms == [("A", int(r), "", str(n))
                              for r, n in zip(original.atoms.resids[common], names)]
    assert set(ensemble.residue_names) == {"GLY"}
    np.testing.assert_allclose(ensemble.weights, original.atoms.masses[common], rtol=1e-4)

    selected = geometry.ensemble_from(path, select="name CA")
    assert selected.coordinates.shape == (10, 12, 3) and selected.left_out == 0
    rmsd = geometry.superpose_frames(ensemble.coordinates, ensemble.coordinates[0]).rmsd
    np.testing.assert_allclose(rmsd, geometry.superpose_frames(expected, expected[0]).rmsd,
                               rtol=0, atol=1e-5)


def test_ensemble_from_mmcif_equals_the_pdb(uneven, tmp_path):
    gemmi = pytest.importorskip("gemmi")
    path, _ = uneven
    structure = gemmi.read_structure(path)
    cif = str(tmp_path / "uneven.cif")
    structure.make_mmcif_document().write_file(cif)
    from_pdb, from_cif = geometry.ensemble_from(path), geometry.ensemble_from(cif)
    assert np.array_equal(from_cif.coordinates, from_pdb.coordinates)
    assert from_cif.atoms == from_pdb.atoms and np.array_equal(from_cif.models, from_pdb.models)


def test_ensemble_from_takes_the_first_alternate_location(tmp_path):
    pytest.importorskip("gemmi")
    lines = []
    for model, shift in ((1, 0.0), (2, 1.0)):
        lines.append(f"MODEL     {model:4d}")
        for serial, (name, altloc, x) in enumerate((("N", " ", 0.0), ("CA", "A", 1.5),
                                                    ("CA", "B", 9.0), ("C", " ", 2.5)), 1):
            lines.append(f"ATOM  {serial:5d} {name:<4}{altloc}GLY A   1    "
                         f"{x + shift:8.3f}{0.5 * serial:8.3f}{0.0:8.3f}  0.50  0.00           "
                         f"{name[0]}")
        lines.append("ENDMDL")
    path = tmp_path / "altloc.pdb"
    path.write_text("\n".join(lines + ["END"]) + "\n")
    ensemble = geometry.ensemble_from(path)
    assert [atom[3] for atom in ensemble.atoms] == ["N", "CA", "C"]
    assert np.array_equal(ensemble.coordinates[:, 1, 0], [1.5, 2.5])


@pytest.mark.parametrize("arguments, message", [
    ({"strict": True}, r"model 3 lacks 1 atom of the first model and has 0 others"),
    ({"select": "name CA and ("}, r"select 'name CA and \('"),
    ({"select": "name CB"}, r"select 'name CB' matches no atoms"),
])
def test_ensemble_from_refuses(mda, uneven, arguments, message):
    with pytest.raises(ValueError, match=message):
        geometry.ensemble_from(uneven[0], **arguments)


def test_ensemble_from_refuses_files_without_atoms(tmp_path):
    pytest.importorskip("gemmi")
    path = tmp_path / "empty.pdb"
    path.write_text("REMARK nothing here\nEND\n")
    with pytest.raises(ValueError, match="empty.pdb: no atoms"):
        geometry.ensemble_from(path)


def test_importing_geometry_imports_no_reader():
    probe = ("import sys, geometry; geometry.Frames; "
             "print(sorted({'MDAnalysis', 'mdtraj', 'gemmi'} & set(sys.modules)))")
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                          env=_environment(), check=True)
    assert done.stdout == "[]\n"


def test_docstring_examples_run(mda, monkeypatch):
    pytest.importorskip("gemmi")
    import geometry.readers
    monkeypatch.chdir(SOURCE)
    assert os.path.isdir(DATA)
    with warnings.catch_warnings(record=True):
        failed, tried = doctest.testmod(geometry.readers, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried > 0 and failed == 0


def test_guide_examples_run(mda, monkeypatch):
    pytest.importorskip("gemmi")
    pytest.importorskip("mdtraj")
    guide = os.path.join(SOURCE, "docs", "guide", "readers.rst")
    if not os.path.isfile(guide):
        pytest.skip("docs/guide/readers.rst not found beside the sources")
    monkeypatch.chdir(SOURCE)
    with warnings.catch_warnings(record=True):
        failed, tried = doctest.testfile(guide, module_relative=False,
                                         optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried > 0 and failed == 0
