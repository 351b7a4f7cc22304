"""The command line on the shipped helix examples: its numbers, its files, its errors, and how it
copes without tqdm or MDAnalysis.

Every run is a subprocess of `python3 -m geometry`; importing MDAnalysis takes about a second, so
all runs start together in one fixture and the tests read their results.
"""
import csv
import importlib.util
import os
import re
import shlex
import subprocess
import sys
import warnings

import numpy as np
import pytest

import geometry

SOURCE = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(SOURCE, "examples", "data")
README = os.path.join(SOURCE, "README.md")
GUIDE = os.path.join(SOURCE, "docs", "guide", "cli.rst")
ENSEMBLE = os.path.join(DATA, "helix-ensemble.pdb")    # 10 models, 12 residues N CA C O
TRAJECTORY = os.path.join(DATA, "helix-md.dcd")        # 20 frames 2 ps apart, atoms of ENSEMBLE
BUTANE = os.path.join(DATA, "butane-anti.xyz")         # 14 atoms
INVALID = os.path.join(DATA, "invalid")
# A name whose bytes are not UTF-8, as file systems allow (argv hands it on with surrogates).
NOT_UTF8 = "helix-\udcff"

HAVE_MDANALYSIS = importlib.util.find_spec("MDAnalysis") is not None
HAVE_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None
needs_mdanalysis = pytest.mark.skipif(not HAVE_MDANALYSIS, reason="MDAnalysis is not installed")

# Runs the command with some modules made unimportable (sys.modules[name] = None makes `import
# name` raise ImportError). MDAnalysis itself needs tqdm, so for a tqdm-less run it is imported
# before tqdm disappears: what is tested is that the command does without.
BLOCKING_RUN = """\
import runpy, sys
preload, blocked = sys.argv[1], sys.argv[2]
for name in filter(None, preload.split(",")):
    __import__(name)
for name in filter(None, blocked.split(",")):
    sys.modules[name] = None
del sys.argv[1:3]
runpy.run_module("geometry", run_name="__main__", alter_sys=True)
"""

# name: (arguments, modules to preload, modules to block). {tmp} is the fixture's directory.
RUNS = {
    "frames": (["rmsd", ENSEMBLE, "--select", "backbone", "--weights", "mass", "--reference", "3",
                "--csv", "{tmp}/frames.csv", "--no-progress"]
               + (["--plot", "{tmp}/frames.png"] if HAVE_MATPLOTLIB else []), "", ""),
    "pairwise": (["rmsd", ENSEMBLE, "--pairwise", "--threads", "2", "--csv", "{tmp}/pairs.csv"]
                 + (["--plot", "{tmp}/pairs.png"] if HAVE_MATPLOTLIB else []), "", ""),
    "trajectory_without_tqdm": (["rmsd", ENSEMBLE, TRAJECTORY, "--csv", "{tmp}/time.csv",
                                 "--progress"], "MDAnalysis", "tqdm"),
    "name_not_utf8": (["rmsd", ENSEMBLE, "{tmp}/" + NOT_UTF8 + ".dcd", "--csv",
                       "{tmp}/" + NOT_UTF8 + ".csv"]
                      + (["--plot", "{tmp}/" + NOT_UTF8 + ".png"] if HAVE_MATPLOTLIB else []),
                      "", ""),
    "uneven": (["rmsd", "{tmp}/uneven-ensemble.pdb", "--select", "backbone", "--csv",
                "{tmp}/uneven.csv"] + (["--plot", "{tmp}/uneven.png"] if HAVE_MATPLOTLIB else []),
               "", ""),
    "rmsf_average": (["rmsf", ENSEMBLE, TRAJECTORY, "--csv", "{tmp}/rmsf.csv"]
                     + (["--plot", "{tmp}/rmsf.png"] if HAVE_MATPLOTLIB else []), "", ""),
    "rmsf_residues": (["rmsf", ENSEMBLE, "--select", "backbone", "--reference", "3", "--per",
                       "residue", "--weights", "mass", "--csv", "{tmp}/rmsf-residues.csv"], "", ""),
    "gyration": (["gyration", ENSEMBLE, TRAJECTORY, "--csv", "{tmp}/rg.csv"]
                 + (["--plot", "{tmp}/rg.png"] if HAVE_MATPLOTLIB else []), "", ""),
    "align": (["align", ENSEMBLE, TRAJECTORY, "--output", "{tmp}/aligned.dcd", "--average",
               "{tmp}/average.pdb"], "", ""),
    "align_xtc_onto_frame": (["align", ENSEMBLE, TRAJECTORY, "--reference", "5", "--select",
                              "backbone", "--weights", "mass", "-o", "{tmp}/aligned.xtc"], "", ""),
    "uneven_pairwise": (["rmsd", "{tmp}/uneven-ensemble.pdb", "--select", "backbone",
                         "--pairwise", "--csv", "{tmp}/uneven-pairs.csv"], "", ""),
}

# name: (arguments, modules to block, pattern of the one line on stderr)
ERRORS = {
    "missing_structure": (["rmsd", "{tmp}/no-such-file.pdb"], "",
                          r"no-such-file\.pdb: cannot open: No such file"),
    "missing_trajectory": (["rmsd", ENSEMBLE, "{tmp}/no-such-file.dcd"], "",
                           r"no-such-file\.dcd: cannot open"),
    "unreadable_trajectory": (["rmsd", ENSEMBLE, "{tmp}/garbage.dcd"], "",
                              r"garbage\.dcd: cannot read"),
    "unknown_format": (["rmsd", "{tmp}/notes.txt"], "", r"notes\.txt: cannot read"),
    "directory": (["rmsd", "{tmp}"], "", r"cannot open: Is a directory"),
    "selection_matches_nothing": (["rmsd", ENSEMBLE, "--select", "name CB"], "",
                                  r"--select 'name CB' matches no atoms of .*helix-ensemble\.pdb"),
    "selection_syntax": (["rmsd", ENSEMBLE, "--select", "name CA and ("], "",
                         r"--select 'name CA and \(': the selection ends before it is complete"),
    "selection_syntax_uneven": (["rmsd", "{tmp}/uneven-ensemble.pdb", "--select", "name CA and ("],
                                "", r"--select 'name CA and \(': the selection ends before"),
    "no_arguments": (["rmsd"], "", r"missing STRUCTURE: give a structure file .*then any "
                                   r"TRAJECTORY files"),
    "trajectory_as_structure": (["rmsd", TRAJECTORY], "",
                                r"helix-md\.dcd: has no atom names .*give a structure file"),
    "empty_structure": (["rmsd", "{tmp}/empty.pdb"], "", r"empty\.pdb: the file is empty$"),
    "xyz_line_without_z": (["rmsd", os.path.join(INVALID, "butane-missing-coordinate.xyz")], "",
                           r"butane-missing-coordinate\.xyz: line 7: expected an element and "
                           r"three coordinates"),
    "xyz_cut_short": (["rmsd", os.path.join(INVALID, "butane-truncated.xyz")], "",
                      r"butane-truncated\.xyz: ends after 9 of the 14 atoms that line 1 "
                      r"announces"),
    "xyz_of_other_atoms": (["rmsd", BUTANE, os.path.join(INVALID, "ethane.xyz")], "",
                           r"ethane\.xyz: 8 atoms in each frame, but .*butane-anti\.xyz has 14"),
    "truncated_dcd": (["rmsd", ENSEMBLE, "{tmp}/truncated.dcd"], "",
                      r"truncated\.dcd: holds 17 whole frames, but its header announces 20: the "
                      r"file is truncated"),
    "garbage_xtc": (["rmsd", ENSEMBLE, "{tmp}/garbage.xtc"], "", r"garbage\.xtc: cannot read"),
    "threads_beyond_limit": (["rmsd", ENSEMBLE, "--threads", "2000"], "",
                             r"--threads 2000: must lie in 1\.\.[0-9]+; got 2000"),
    "rmsf_reference_word": (["rmsf", ENSEMBLE, "--reference", "first"], "",
                            r"--reference 'first': give a frame number or 'average'"),
    "rmsf_reference_past_the_end": (["rmsf", ENSEMBLE, "--reference", "10"], "",
                                    r"--reference 10: out of range"),
    "align_without_output": (["align", ENSEMBLE], "", r"required: --output"),
    "align_unknown_format": (["align", ENSEMBLE, "-o", "{tmp}/aligned.unknown"], "",
                             r"--output .*aligned\.unknown: "),
    "align_uneven": (["align", "{tmp}/uneven-ensemble.pdb", "-o", "{tmp}/uneven.dcd"], "",
                     r"uneven-ensemble\.pdb: its models have different atoms"),
    "gyration_selection_empty": (["gyration", ENSEMBLE, "--select", "name CB"], "",
                                 r"--select 'name CB' matches no atoms"),
    "pairwise_matrix_too_large": (["rmsd", "{tmp}/one-atom.pdb", "{tmp}/long.dcd", "--pairwise"],
                                  "", r"--pairwise: 100000 frames need 80\.0 GB for the 100000 x "
                                      r"100000 matrix .* more than the .* GB of memory"),
    "trajectory_of_other_atoms": (["rmsd", BUTANE, TRAJECTORY], "",
                                  r"helix-md\.dcd: 48 atoms in each frame, but "
                                  r".*butane-anti\.xyz has 14"),
    "model_of_other_size_strict": (["rmsd", "{tmp}/uneven.pdb", "--strict"], "",
                                   r"uneven\.pdb: model 3 lacks 1 atom of the first model and has "
                                   r"0 others \(--strict\)"),
    "reference_past_the_end": (["rmsd", ENSEMBLE, "--reference", "10"], "",
                               r"--reference 10: out of range, the frames are numbered 0 to 9"),
    "reference_negative": (["rmsd", ENSEMBLE, "--reference", "-1"], "",
                           r"--reference -1: out of range"),
    "weights_choice": (["rmsd", ENSEMBLE, "--weights", "charge"], "",
                       r"--weights: invalid choice: 'charge'"),
    "threads_zero": (["rmsd", ENSEMBLE, "--threads", "0"], "", r"--threads: 0 is not a positive"),
    "csv_in_missing_directory": (["rmsd", ENSEMBLE, "--csv", "{tmp}/no/such/dir/out.csv"], "",
                                 r"--csv .*out\.csv: no such directory"),
    "without_mdanalysis": (["rmsd", ENSEMBLE], "MDAnalysis",
                           r"needs MDAnalysis: install the Debian package python3-mdanalysis"),
}
# Errors found without MDAnalysis: on the command line, or before any file is read.
CAUGHT_BEFORE_READING = {"weights_choice", "threads_zero", "csv_in_missing_directory",
                         "without_mdanalysis", "no_arguments"}


def _environment():
    # The subprocess imports the same package as this test: the build tree's python directory.
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(geometry.__file__)))
    path = [package_parent] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    return dict(os.environ, PYTHONPATH=os.pathsep.join(path))


def _readme_example():
    """The arguments of the README's command line and the table it shows, or None."""
    if not os.path.isfile(README):
        return None
    with open(README) as source:
        text = source.read()
    found = re.search(r"^```sh\n([^`]*?-m geometry rmsd [^`]*?)^```\n+```text\n(.*?)^```",
                      text, flags=re.S | re.M)
    if found is None:
        return None
    words = shlex.split(found.group(1).replace("\\\n", " "))
    arguments = words[words.index("geometry") + 1:]
    # The files it writes go to the test's directory.
    for option, name in (("--csv", "readme.csv"), ("--plot", "readme.png")):
        if option in arguments:
            arguments[arguments.index(option) + 1] = "{tmp}/" + name
    return arguments, found.group(2)


def _guide_examples():
    """The runs the command line's guide shows: {name: (arguments, what it prints)}."""
    if not os.path.isfile(GUIDE):
        return {}
    with open(GUIDE) as source:
        text = source.read()
    examples = {}
    command = r"^    \$ geometry ((?:.*\\\n)*.*)\n((?:    [^$\n].*\n)*)"
    for found in re.finditer(command, text, re.M):
        arguments = shlex.split(found.group(1).replace("\\\n", " "))
        shown = "".join(line[4:] + "\n" for line in found.group(2).splitlines())
        examples[f"guide_{len(examples)}"] = (arguments, shown)
    return examples


def _launch(arguments, preload, blocked, tmp, cwd=SOURCE):
    arguments = [argument.format(tmp=tmp) for argument in arguments]
    if preload or blocked:
        command = [sys.executable, "-c", BLOCKING_RUN, preload, blocked, *arguments]
    else:
        command = [sys.executable, "-m", "geometry", *arguments]
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=_environment(), stdin=subprocess.DEVNULL, cwd=cwd)


def uneven_ensemble(source, target):
    """Writes the helix ensemble with models that differ: the last O missing from model 3, the
    first N from model 7, and a water in model 5. Returns the atoms (0-based) every model has."""
    model = 0
    with open(source) as lines, open(target, "w") as out:
        for line in lines:
            model += line.startswith("MODEL")
            if (model, line[:11]) in ((3, "ATOM     48"), (7, "ATOM      1")):
                continue
            if model == 5 and line.startswith("ENDMDL"):
                out.write("HETATM   49  O   HOH W 101       1.000   2.000   3.000  1.00  0.00"
                          "           O\n")
            out.write(line)
    return np.arange(1, 47)


def _write_long_dcd(tmp, frames):
    """A DCD of one atom in many frames, whose header announces them all."""
    mda = pytest.importorskip("MDAnalysis")
    with open(os.path.join(tmp, "one-atom.pdb"), "w") as out:
        out.write("ATOM      1  CA  GLY A   1       1.000   2.000   3.000  1.00  0.00"
                  "           C\n")
    written = []
    for count in (1, 2):
        path = os.path.join(tmp, "long.dcd")
        with warnings.catch_warnings(record=True):
            universe = mda.Universe(os.path.join(tmp, "one-atom.pdb"))
            with mda.Writer(path, n_atoms=1) as writer:
                for _ in range(count):
                    writer.write(universe.atoms)
        with open(path, "rb") as source:
            written.append(bytearray(source.read()))
    header, frame = written[0], bytes(written[1][len(written[0]):])
    header[8:12] = np.int32(frames).tobytes()  # the header's frame count
    with open(path, "wb") as out:
        out.write(header)
        out.write(frame * (frames - 1))


def _write_bad_inputs(tmp):
    with open(os.path.join(tmp, "garbage.dcd"), "wb") as out:
        out.write(b"\x00not a trajectory\x00" * 8)
    with open(os.path.join(tmp, "garbage.xtc"), "wb") as out:
        out.write(np.random.default_rng(7).bytes(3000))
    with open(os.path.join(tmp, "notes.txt"), "w") as out:
        out.write("not a structure\n")
    open(os.path.join(tmp, "empty.pdb"), "w").close()
    with open(TRAJECTORY, "rb") as source:
        data = source.read()
    with open(os.path.join(tmp, "truncated.dcd"), "wb") as out:
        out.write(data[:12000])
    with open(os.fsencode(os.path.join(tmp, NOT_UTF8 + ".dcd")), "wb") as out:
        out.write(data)
    # The third model lacks the last atom.
    model = 0
    with open(ENSEMBLE) as source, open(os.path.join(tmp, "uneven.pdb"), "w") as out:
        for line in source:
            model += line.startswith("MODEL")
            if not (model == 3 and line.startswith("ATOM     48 ")):
                out.write(line)
    uneven_ensemble(ENSEMBLE, os.path.join(tmp, "uneven-ensemble.pdb"))
    if HAVE_MDANALYSIS:
        _write_long_dcd(tmp, 100000)


@pytest.fixture(scope="module")
def results(tmp_path_factory):
    tmp = str(tmp_path_factory.mktemp("cli"))
    _write_bad_inputs(tmp)
    processes = {name: _launch(arguments, preload, blocked, tmp)
                 for name, (arguments, preload, blocked) in RUNS.items()}
    processes.update({name: _launch(arguments, "", blocked, tmp)
                      for name, (arguments, blocked, _) in ERRORS.items()})
    readme = _readme_example()
    if readme is not None:
        processes["readme"] = _launch(readme[0], "", "", tmp)
    # The guide's runs write their files where they run: a directory that sees the examples.
    guide = os.path.join(tmp, "guide")
    os.makedirs(guide)
    os.symlink(os.path.join(SOURCE, "examples"), os.path.join(guide, "examples"))
    for name, (arguments, _) in _guide_examples().items():
        processes[name] = _launch(arguments, "", "", tmp, cwd=guide)
    finished = {}
    for name, process in processes.items():
        stdout, stderr = process.communicate(timeout=300)
        finished[name] = (process.returncode, stdout, stderr)
    return tmp, finished


@pytest.fixture(scope="module")
def helix():
    """The coordinates MDAnalysis reads from the examples, as the command hands them on."""
    with warnings.catch_warnings(record=True):
        mda = pytest.importorskip("MDAnalysis")
        ensemble = mda.Universe(ENSEMBLE)
        backbone = ensemble.select_atoms("backbone")
        models = np.array([backbone.positions for _ in ensemble.trajectory], dtype=np.float64)
        run = mda.Universe(ENSEMBLE, TRAJECTORY)
        alpha = run.select_atoms("name CA")
        frames = np.array([alpha.positions for _ in run.trajectory], dtype=np.float64)
        times = np.array([ts.time for ts in run.trajectory])
        alpha_models = np.array([ensemble.select_atoms("name CA").positions
                                 for _ in ensemble.trajectory], dtype=np.float64)
        everything = np.array([run.atoms.positions for _ in run.trajectory], dtype=np.float64)
    return dict(models=models, masses=np.array(backbone.masses, dtype=np.float64),
                alpha_models=alpha_models, frames=frames, times=times, all=everything,
                all_masses=np.array(run.atoms.masses, dtype=np.float64),
                alpha=alpha.indices, backbone=backbone.indices)


def _read_csv(path):
    with open(path, newline="") as source:
        rows = list(csv.reader(source))
    return rows[0], np.array(rows[1:], dtype=np.float64)


def _read_mixed_csv(path):
    """Header and columns of a CSV with text columns: numbers where a column holds them."""
    with open(path, newline="") as source:
        rows = list(csv.reader(source))
    columns = []
    for column in zip(*rows[1:]):
        try:
            columns.append(np.array(column, dtype=np.float64))
        except ValueError:
            columns.append(list(column))
    return rows[0], columns


def _table(stdout):
    """The stdout table as {row name: value}."""
    return dict(re.split(r"\s{2,}", line.strip(), maxsplit=1) for line in stdout.splitlines())


def _check_png(path, height, width):
    image = pytest.importorskip("matplotlib.image").imread(path)
    assert image.shape[:2] == (height, width)
    assert np.ptp(image[..., :3]) > 0.5  # drawn on, not a blank canvas


@needs_mdanalysis
def test_rmsd_per_frame_equals_superpose_frames(results, helix):
    tmp, finished = results
    status, stdout, stderr = finished["frames"]
    assert (status, stderr) == (0, "")
    expected = geometry.superpose_frames(helix["models"], helix["models"][3],
                                         weights=helix["masses"]).rmsd
    header, values = _read_csv(os.path.join(tmp, "frames.csv"))
    assert header == ["frame", "model", "rmsd_A"]  # an ensemble: model numbers, no time
    assert np.array_equal(values[:, 0], np.arange(10))
    assert np.array_equal(values[:, 1], np.arange(1, 11))  # the file numbers its models from 1
    assert np.array_equal(values[:, 2], expected)

    table = _table(stdout)
    assert table["frames"] == "10"
    assert table["atoms selected"].startswith("48 (backbone, weights mass)")
    assert table["reference"] == "model 4"
    others = np.delete(np.arange(10), 3)
    worst = others[np.argmax(expected[others])]
    assert table["most different"] == f"model {worst + 1}: {expected[worst]:.3f} A"
    assert table["RMSD min / mean / max"].startswith(
        f"{expected[others].min():.3f} / {expected[others].mean():.3f} / "
        f"{expected[others].max():.3f} A")
    if HAVE_MATPLOTLIB:
        _check_png(os.path.join(tmp, "frames.png"), 400, 640)


@needs_mdanalysis
def test_pairwise_matrix_equals_pairwise_rmsd(results, helix):
    tmp, finished = results
    status, stdout, stderr = finished["pairwise"]
    assert (status, stderr) == (0, "")  # no progress when stderr is not a terminal
    expected = geometry.pairwise_rmsd(helix["alpha_models"])
    header, values = _read_csv(os.path.join(tmp, "pairs.csv"))
    assert header == ["frame", "model"] + [str(i) for i in range(10)]
    assert np.array_equal(values[:, 0], np.arange(10))
    assert np.array_equal(values[:, 1], np.arange(1, 11))
    assert np.array_equal(values[:, 2:], expected)

    table = _table(stdout)
    assert table["pairs"] == "45"
    first, second = np.unravel_index(np.argmax(expected), expected.shape)
    assert table["most different pair"] == (f"models {min(first, second) + 1} and "
                                            f"{max(first, second) + 1}: {expected.max():.3f} A")
    if HAVE_MATPLOTLIB:
        _check_png(os.path.join(tmp, "pairs.png"), 480, 560)


@needs_mdanalysis
def test_trajectory_times_and_progress_without_tqdm(results, helix):
    tmp, finished = results
    status, stdout, stderr = finished["trajectory_without_tqdm"]
    assert status == 0, stderr
    assert "Traceback" not in stderr
    # Reading and fitting go block by block, under one bar.
    assert re.search(r"rmsd: 100%\n", stderr) and "reading" not in stderr, stderr
    header, values = _read_csv(os.path.join(tmp, "time.csv"))
    assert header == ["frame", "time_ps", "rmsd_A"]
    # Times keep the seven digits the file stores them with.
    np.testing.assert_allclose(values[:, 1], helix["times"], rtol=1e-7, atol=0.0)
    assert np.array_equal(values[:, 1], 2.0 * np.arange(20))
    expected = geometry.superpose_frames(helix["frames"], helix["frames"][0]).rmsd
    assert np.array_equal(values[:, 2], expected)
    assert _table(stdout)["reference"] == "frame 0 (t = 0 ps)"


@pytest.mark.parametrize("name", sorted(ERRORS))
def test_bad_input_is_one_line_and_status_2(results, name):
    if not HAVE_MDANALYSIS and name not in CAUGHT_BEFORE_READING:
        pytest.skip("MDAnalysis is not installed")
    status, stdout, stderr = results[1][name]
    pattern = ERRORS[name][2]
    assert status == 2, stderr
    assert stdout == ""
    assert stderr.count("\n") == 1 and stderr.endswith("\n"), stderr
    assert stderr.startswith("python3 -m geometry")
    assert re.search(pattern, stderr), stderr


@needs_mdanalysis
def test_readme_shows_what_the_command_prints(results):
    readme = _readme_example()
    if readme is None:
        pytest.skip("README.md with the command line example not found beside the sources")
    status, stdout, stderr = results[1]["readme"]
    assert (status, stderr) == (0, "")
    assert stdout == readme[1]


@needs_mdanalysis
def test_guide_shows_what_the_commands_print(results):
    examples = _guide_examples()
    if not examples:
        pytest.skip("docs/guide/cli.rst not found beside the sources")
    for name, (arguments, shown) in examples.items():
        if "--plot" in arguments and not HAVE_MATPLOTLIB:
            continue
        status, stdout, stderr = results[1][name]
        assert stdout + stderr == shown, arguments
        assert status == (2 if stderr else 0)


def test_readers_and_plots_are_imported_by_the_command_only():
    probe = ("import sys, geometry, geometry.__main__; "
             "print(sorted({'MDAnalysis', 'mdtraj', 'gemmi', 'matplotlib', 'tqdm'} & "
             "set(sys.modules)))")
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                          env=_environment(), check=True)
    assert done.stdout == "[]\n"


@needs_mdanalysis
def test_file_names_that_are_not_utf8_are_read_and_shown(results, helix):
    tmp, finished = results
    status, stdout, stderr = finished["name_not_utf8"]
    assert (status, stderr) == (0, "")  # no warning about glyphs the font lacks
    _, values = _read_csv(os.path.join(tmp, NOT_UTF8 + ".csv"))
    assert np.array_equal(values[:, 2], geometry.superpose_frames(helix["frames"],
                                                                  helix["frames"][0]).rmsd)
    if HAVE_MATPLOTLIB:
        _check_png(os.path.join(tmp, NOT_UTF8 + ".png"), 400, 640)


@needs_mdanalysis
def test_uneven_ensemble_compares_the_atoms_every_model_has(results, helix):
    pytest.importorskip("gemmi")
    tmp, finished = results
    status, stdout, stderr = finished["uneven"]
    assert (status, stderr) == (0, "")
    table = _table(stdout)
    assert table["atoms in common"] == ("46 of the 48 atoms selected (backbone) are in every "
                                        "model (2 left out)")
    assert table["atoms selected"].startswith("46 (backbone")
    common = helix["models"][:, 1:47]
    # The file's three decimals as doubles here, as MDAnalysis's float32 there.
    expected = geometry.superpose_frames(common, common[0]).rmsd
    header, values = _read_csv(os.path.join(tmp, "uneven.csv"))
    assert header == ["frame", "model", "rmsd_A"]
    assert np.array_equal(values[:, 1], np.arange(1, 11))
    np.testing.assert_allclose(values[:, 2], expected, rtol=0, atol=1e-5)
    if HAVE_MATPLOTLIB:
        _check_png(os.path.join(tmp, "uneven.png"), 400, 640)

    status, stdout, stderr = finished["uneven_pairwise"]
    assert (status, stderr) == (0, "")
    _, values = _read_csv(os.path.join(tmp, "uneven-pairs.csv"))
    np.testing.assert_allclose(values[:, 2:], geometry.pairwise_rmsd(common), rtol=0, atol=1e-5)


@needs_mdanalysis
def test_memory_error_becomes_the_one_line(monkeypatch, capsys):
    from geometry import cli

    def exhausted(*args, **kwargs):
        raise MemoryError

    monkeypatch.setattr(geometry, "pairwise_rmsd", exhausted)
    assert cli.main(["rmsd", ENSEMBLE, "--pairwise"]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert re.fullmatch(r".*: error: \w+: out of memory; select fewer atoms or frames\n",
                        captured.err)


@needs_mdanalysis
def test_rmsf_equals_the_python_calls(results, helix):
    tmp, finished = results
    status, stdout, stderr = finished["rmsf_average"]
    assert (status, stderr) == (0, "")
    average = geometry.average_structure(helix["frames"])
    expected = geometry.rmsf(helix["frames"], reference=average.positions)
    header, columns = _read_mixed_csv(os.path.join(tmp, "rmsf.csv"))
    assert header == ["atom", "segment", "residue", "number", "name", "rmsf_A"]
    assert columns[4] == ["CA"] * 12 and columns[1] == ["A"] * 12
    # The command sums block by block: the same to rounding.
    np.testing.assert_allclose(columns[5], expected, rtol=1e-12, atol=0)
    table = _table(stdout)
    assert table["reference"].startswith(f"average structure ({average.iterations} rounds, "
                                         f"converged")
    worst = int(np.argmax(expected))
    assert table["largest RMSF"] == f"{expected[worst]:.3f} A (A:GLY{worst + 1} CA)"
    if HAVE_MATPLOTLIB:
        _check_png(os.path.join(tmp, "rmsf.png"), 400, 640)

    status, stdout, stderr = finished["rmsf_residues"]
    assert (status, stderr) == (0, "")
    models = helix["models"]
    per_atom = geometry.rmsf(models, reference=models[3], weights=helix["masses"])
    header, columns = _read_mixed_csv(os.path.join(tmp, "rmsf-residues.csv"))
    assert header == ["segment", "residue", "number", "atoms", "rmsf_A"]
    assert columns[1] == ["GLY"] * 12
    assert np.array_equal(columns[2], np.arange(1, 13)) and np.array_equal(columns[3], [4] * 12)
    np.testing.assert_allclose(columns[4], per_atom.reshape(12, 4).mean(axis=1), rtol=1e-12)
    assert _table(stdout)["reference"] == "model 4"


@needs_mdanalysis
def test_gyration_equals_radius_of_gyration(results, helix):
    tmp, finished = results
    status, stdout, stderr = finished["gyration"]
    assert (status, stderr) == (0, "")
    expected = geometry.radius_of_gyration(helix["all"], weights=helix["all_masses"])
    header, values = _read_csv(os.path.join(tmp, "rg.csv"))
    assert header == ["frame", "time_ps", "rg_A"]
    assert np.array_equal(values[:, 2], expected)  # each value depends on its frame alone
    assert _table(stdout)["atoms selected"] == "48 (all, weights mass)"
    if HAVE_MATPLOTLIB:
        _check_png(os.path.join(tmp, "rg.png"), 400, 640)


@needs_mdanalysis
def test_aligned_trajectory_reads_back_as_the_fits_applied(results, helix):
    mda = pytest.importorskip("MDAnalysis")
    tmp, finished = results
    for name in ("align", "align_xtc_onto_frame"):
        assert finished[name][0] == 0 and finished[name][2] == "", finished[name][2]
    everything = helix["all"]
    with warnings.catch_warnings(record=True):
        written = mda.Universe(ENSEMBLE, os.path.join(tmp, "aligned.dcd"))
        aligned = np.array([written.atoms.positions for _ in written.trajectory])
        average_file = mda.Universe(os.path.join(tmp, "average.pdb")).atoms.positions
        written = mda.Universe(ENSEMBLE, os.path.join(tmp, "aligned.xtc"))
        aligned_xtc = np.array([written.atoms.positions for _ in written.trajectory])
    average = geometry.average_structure(helix["frames"])
    moved = average.fits.apply(everything)
    # float32 in the DCD; the average's fits differ from the command's by rounding only.
    np.testing.assert_allclose(aligned, moved, rtol=0, atol=1e-5 * np.abs(moved).max())
    # PDB: three decimals.
    np.testing.assert_allclose(average_file, moved.mean(axis=0), rtol=0, atol=1e-3)

    backbone = everything[:, helix["backbone"]]
    fits = geometry.superpose_frames(backbone, backbone[5], weights=helix["masses"])
    # XTC stores 0.001 nm steps: half of 0.01 A.
    np.testing.assert_allclose(aligned_xtc, fits.apply(everything), rtol=0, atol=0.0051)


def _run_in_process(arguments, capsys):
    from geometry import cli

    status = cli.main(arguments)
    captured = capsys.readouterr()
    assert (status, captured.err) == (0, "")
    return captured.out


@needs_mdanalysis
@pytest.mark.parametrize("command, column, exact", [("rmsd", "rmsd_A", True),
                                                    ("gyration", "rg_A", True),
                                                    ("rmsf", "rmsf_A", False)])
def test_blocks_of_frames_give_the_whole_trajectory(command, column, exact, tmp_path,
                                                    monkeypatch, capsys):
    from geometry.cli import reading

    results = []
    for frames_per_block in (512, 3):  # one block, then seven blocks with a short last one
        monkeypatch.setattr(reading, "BLOCK_FRAMES", frames_per_block)
        path = str(tmp_path / f"{command}-{frames_per_block}.csv")
        _run_in_process([command, ENSEMBLE, TRAJECTORY, "--csv", path], capsys)
        header, columns = _read_mixed_csv(path)
        results.append(columns[header.index(column)])
    if exact:
        assert np.array_equal(results[0], results[1])
    else:
        np.testing.assert_allclose(results[0], results[1], rtol=1e-12, atol=0)


@needs_mdanalysis
def test_mmcif_ensemble_reads_as_its_pdb(tmp_path, capsys):
    gemmi = pytest.importorskip("gemmi")
    pdb = str(tmp_path / "uneven.pdb")
    uneven_ensemble(ENSEMBLE, pdb)
    cif = str(tmp_path / "uneven.cif")
    gemmi.read_structure(pdb).make_mmcif_document().write_file(cif)
    shown = []
    for path in (pdb, cif):
        out = _run_in_process(["rmsd", path, "--select", "backbone", "--csv", path + ".csv"],
                              capsys)
        shown.append((out, _read_csv(path + ".csv")))
    assert shown[0][0] == shown[1][0]
    assert shown[0][1][0] == shown[1][1][0] and np.array_equal(shown[0][1][1], shown[1][1][1])
