"""Reading the commands' input: the files, the selection, and the selected atoms' frames in blocks.

Structures and trajectories are read with MDAnalysis. Ensembles in PDB files whose models differ
in a few atoms, and mmCIF files, are read with gemmi (`geometry.readers.ensemble_from`), keeping
the selected atoms that every model has.
"""
import bisect
import contextlib
import importlib.util
import os
import struct
import sys
import tempfile
import warnings

import numpy as np

from .errors import InputError, printable, reason
from .output import format_time

# A block of frames is read and then fitted at once: a few MB keeps memory independent of the
# number of frames and the library's threads busy.
BLOCK_BYTES = 4 << 20
BLOCK_FRAMES = 512

ENSEMBLE_FORMATS = (".pdb", ".ent", ".pdb.gz", ".ent.gz")
MMCIF_FORMATS = (".cif", ".mmcif", ".cif.gz", ".mmcif.gz")


def frames_per_block(atoms):
    return max(1, min(BLOCK_FRAMES, BLOCK_BYTES // max(1, 12 * atoms)))


@contextlib.contextmanager
def quiet_readers():
    """Silences what the readers print or warn on their own while they run.

    They warn about what a file lacks (elements, time step, unit cell) and their compiled parts
    print the exceptions they cannot raise (a half-opened reader's __del__, through both
    hooks): what matters to the user is reported by the command, in one line.
    """
    previous = sys.unraisablehook, sys.excepthook
    sys.unraisablehook = lambda unraisable: None
    sys.excepthook = lambda kind, value, trace: None
    try:
        # record=True: MDAnalysis adds filters of its own on import, which would print anyway.
        with warnings.catch_warnings(record=True):
            warnings.simplefilter("ignore")
            yield
    finally:
        sys.unraisablehook, sys.excepthook = previous


def import_mdanalysis():
    try:
        with quiet_readers():
            import MDAnalysis
    except ImportError:
        raise InputError("reading structures and trajectories needs MDAnalysis: "
                         "install the Debian package python3-mdanalysis") from None
    return MDAnalysis


def _has_suffix(path, suffixes):
    return path.lower().endswith(suffixes)


def _check_file(path):
    shown = printable(path)
    try:
        with open(path, "rb") as source:
            first = source.read(1)
    except OSError as error:
        raise InputError(f"{shown}: cannot open: {error.strerror}") from None
    if not first:
        raise InputError(f"{shown}: the file is empty")
    if _has_suffix(path, (".xyz",)):
        _check_xyz(path)


def _check_xyz(path):
    """Checks an XYZ file's frames: an atom count, a comment, then that many atoms with x y z."""
    shown = printable(path)
    with open(path, "rb") as source:
        number = 0
        while True:
            line = source.readline()
            number += 1
            if not line:
                return
            if not line.strip():
                continue
            try:
                count = int(line)
            except ValueError:
                raise InputError(f"{shown}: line {number}: expected the number of atoms of a "
                                 f"frame, found {line.strip()[:40]!r}") from None
            announced = number
            source.readline()
            number += 1
            for atom in range(count):
                line = source.readline()
                number += 1
                if not line:
                    raise InputError(f"{shown}: ends after {atom} of the {count} atoms that line "
                                     f"{announced} announces")
                fields = line.split()
                try:
                    if len(fields) < 4:
                        raise ValueError
                    [float(field) for field in fields[1:4]]
                except ValueError:
                    found = line.decode("utf-8", "replace").strip()
                    raise InputError(f"{shown}: line {number}: expected an element and three "
                                     f"coordinates, found {found!r}") from None


def _dcd_announced_frames(path):
    """The frame count in a DCD file's header, or None where the header gives none."""
    with open(path, "rb") as source:
        header = source.read(12)
    for order in "<>":
        if len(header) == 12 and struct.unpack(order + "i", header[:4])[0] == 84 \
                and header[4:8] == b"CORD":
            announced = struct.unpack(order + "i", header[8:12])[0]
            return announced if announced > 0 else None
    return None


class _Names:
    """Paths the readers can open, for names they cannot (bytes that are not UTF-8).

    The compiled readers encode file names as UTF-8; a name with other bytes is opened through a
    symbolic link with a plain name in a private directory, and messages name the original.
    """

    def __init__(self, stack):
        self._stack = stack
        self._directory = None
        self.original = {}

    def readable(self, path):
        try:
            path.encode("utf-8")
            return path
        except UnicodeEncodeError:
            pass
        if self._directory is None:
            self._directory = self._stack.enter_context(tempfile.TemporaryDirectory())
        # The readers tell formats by the extension (two for compressed files, as .pdb.gz).
        parts = os.path.basename(path).split(".")[1:]
        suffix = ".".join(parts[-2:] if parts[-1:] in (["gz"], ["bz2"]) else parts[-1:])
        suffix = suffix.encode("utf-8", "surrogateescape").decode("ascii", "replace")
        link = os.path.join(self._directory, f"file{len(self.original)}.{suffix}")
        os.symlink(os.path.abspath(path), link)
        self.original[link] = path
        return link

    def shown(self, path):
        return printable(self.original.get(path, path))


class Source:
    """The selected atoms' frames as a command reads them, with what the output needs to say."""

    count = 0          # frames
    atoms = 0          # selected atoms
    masses = None      # (atoms,) as the reader knows or guesses them
    times = None       # (frames,) ps, or None when the files give no time
    models = None      # (frames,) model numbers of an ensemble read from a PDB or mmCIF file
    name = ""          # the files the frames came from, for titles
    rows = ()          # extra table rows: (name, value)
    universe = None    # the MDAnalysis Universe, for commands that move all atoms
    selection = None   # its selected AtomGroup
    residues = None    # per selected atom: (segment, residue name, residue number) labels
    names = None       # per selected atom: its name

    def when(self, index):
        """A frame as the table names it: with its model number or its time where known."""
        if self.models is not None:
            return f"model {self.models[index]}"
        if self.times is None:
            return f"frame {index}"
        return f"frame {index} (t = {format_time(self.times[index])} ps)"


class _MDAnalysisSource(Source):
    def __init__(self, universe, selection, names, files, models):
        self.universe = universe
        self.selection = selection
        self._names = names
        self._files = files
        trajectory = universe.trajectory
        self.count = len(trajectory)
        self.atoms = selection.n_atoms
        masses = getattr(selection, "masses", None)
        self.masses = (np.array(masses, dtype=np.float64) if masses is not None
                       else np.zeros(self.atoms))
        self.models = models
        # Asking for the time step stores it in the frame's data when the files have one;
        # without, MDAnalysis would count 1 ps per frame, which must not be shown as a time.
        _ = trajectory.ts.dt
        has_time = models is None and ("time" in trajectory.ts.data or "dt" in trajectory.ts.data)
        self.times = np.empty(self.count) if has_time else None
        shown = [os.path.basename(names.shown(path)) for path in files]
        self.name = shown[0] if len(shown) == 1 else f"{shown[0]} and {len(shown) - 1} more"
        self.residues = [(str(getattr(atom, "segid", "")), str(getattr(atom, "resname", "")),
                          int(getattr(atom, "resid", 0))) for atom in selection]
        self.names = [str(name) for name in selection.names]

    def _where(self, index):
        """The file and the frame within it that hold frame `index` of a (chained) trajectory."""
        trajectory = self.universe.trajectory
        readers = getattr(trajectory, "readers", None)
        if not readers:
            return self._names.shown(self._files[-1]), index
        starts = np.cumsum([0] + [len(reader) for reader in readers])
        which = min(bisect.bisect_right(starts, index) - 1, len(readers) - 1)
        return self._names.shown(readers[which].filename), index - int(starts[which])

    def _failed(self, index, error):
        path, local = self._where(index)
        return InputError(f"{path}: frame {local}: {reason(error)}")

    def frame(self, index):
        with quiet_readers():
            try:
                self.universe.trajectory[index]
                return self.selection.positions.astype(np.float32)
            except Exception as error:
                raise self._failed(index, error) from None

    def frames(self, bar=None, start=0, all_atoms=False):
        """Yields (first frame, float32 coordinates of a block of frames), in order.

        Times are stored into self.times as the frames go by. With all_atoms the blocks are of
        single frames of every atom, for commands that write the whole system. The block's array
        is reused for the next block: use or copy it before asking for the next.
        """
        atoms = self.universe.atoms if all_atoms else self.selection
        size = 1 if all_atoms else frames_per_block(self.atoms)
        block = np.empty((size, atoms.n_atoms, 3), dtype=np.float32)
        index, filled = start, 0
        trajectory = self.universe.trajectory
        with quiet_readers():
            try:
                for timestep in trajectory[start:]:
                    if index == self.count:
                        break
                    block[filled] = atoms.positions
                    if self.times is not None:
                        self.times[index] = timestep.time
                    filled += 1
                    index += 1
                    if filled == size:
                        yield index - filled, block
                        filled = 0
                    if bar is not None:
                        bar.show(index / self.count)
            except InputError:
                raise
            except Exception as error:
                raise self._failed(index, error) from None
        if filled:
            yield index - filled, block[:filled]
        if index != self.count:
            path, local = self._where(index)
            raise InputError(f"{path}: ends at frame {local}, before the {self.count} frames it "
                             f"announces")


class _EnsembleSource(Source):
    """An ensemble read model by model with gemmi: the selected atoms that every model has."""

    def __init__(self, ensemble, path, selected_label):
        self._coordinates = ensemble.coordinates
        self.count = len(ensemble.coordinates)
        self.atoms = len(ensemble.atoms)
        self.masses = ensemble.weights
        self.models = ensemble.models
        self.name = os.path.basename(printable(path))
        self.residues = [(chain, name, number)
                         for (chain, number, _, _), name in zip(ensemble.atoms,
                                                                ensemble.residue_names)]
        self.names = [key[3] for key in ensemble.atoms]
        if ensemble.left_out:
            selected = self.atoms + ensemble.left_out
            self.rows = (("atoms in common", f"{self.atoms} of the {selected} {selected_label} "
                                             f"are in every model ({ensemble.left_out} left out)"),)

    def frame(self, index):
        return self._coordinates[index]

    def frames(self, bar=None, start=0, all_atoms=False):
        if all_atoms:
            raise InputError(f"{self.name}: its models have different atoms, which this command "
                             f"cannot write; use --strict to see where they differ")
        size = frames_per_block(self.atoms)
        for first in range(start, self.count, size):
            yield first, self._coordinates[first:first + size]
            if bar is not None:
                bar.show(min(first + size, self.count) / self.count)


def _pdb_models(path):
    """The model numbers of a PDB file and whether every model has the same atoms.

    Atoms are compared by their chain, residue number, insertion code and name (columns 13-27),
    the way the readers of equal models line them up.
    """
    numbers, first, current, uneven = [], None, None, False
    opener = open
    if path.lower().endswith(".gz"):
        import gzip
        opener = gzip.open
    with opener(path, "rb") as source:
        # Only the first model's atoms are kept; each other model is compared as it ends.
        for line in source:
            record = line[:6]
            if record in (b"ATOM  ", b"HETATM"):
                if current is None:
                    current = []
                current.append(line[12:27])
            elif record == b"MODEL " or record == b"ENDMDL":
                if current is not None:
                    if first is None:
                        first = current
                    uneven = uneven or current != first
                    current = None
                if record == b"MODEL ":
                    try:
                        numbers.append(int(line[6:].split()[0]))
                    except (ValueError, IndexError):
                        numbers.append(len(numbers) + 1)
    if current is not None and first is not None:
        uneven = uneven or current != first
    return numbers, uneven


def _selection_error(selection, error):
    message = reason(error)
    if selection.count("(") != selection.count(")") or "'None'" in message:
        message = "the selection ends before it is complete (a missing term or parenthesis)"
    return InputError(f"--select {selection!r}: {message}")


@contextlib.contextmanager
def open_source(args):
    """The frames the command's arguments name, as a Source; readers closed at the end."""
    structure, trajectories = args.structure, args.trajectories
    mda = import_mdanalysis()
    for path in (structure, *trajectories):
        _check_file(path)
    with contextlib.ExitStack() as stack:
        stack.enter_context(quiet_readers())
        names = _Names(stack)
        if not trajectories and _has_suffix(structure, ENSEMBLE_FORMATS + MMCIF_FORMATS):
            numbers, uneven = ([], True) if _has_suffix(structure, MMCIF_FORMATS) \
                else _pdb_models(structure)
            if uneven:
                yield _read_ensemble(structure, names.readable(structure), args)
                return
            models = np.array(numbers) if len(numbers) > 1 else None
        else:
            models = None
        universe = _open_universe(mda, structure, trajectories, names)
        stack.callback(universe.trajectory.close)
        try:
            selection = universe.select_atoms(args.select)
        except Exception as error:
            raise _selection_error(args.select, error) from None
        if selection.n_atoms == 0:
            raise InputError(f"--select {args.select!r} matches no atoms of {printable(structure)}")
        source = _MDAnalysisSource(universe, selection, names, list(trajectories) or [structure],
                                   models)
        if source.count == 0:
            raise InputError(f"{printable((trajectories or [structure])[-1])}: no frames")
        if models is not None and len(models) != source.count:
            source.models = None
        yield source


def _read_ensemble(structure, readable, args):
    from .. import readers

    shown = printable(structure)
    if importlib.util.find_spec("gemmi") is None:
        raise InputError(f"{shown}: its models have different atoms; reading such an ensemble "
                         f"needs gemmi: install the Debian package python3-gemmi")
    try:
        ensemble = readers.ensemble_from(readable, select=args.select,
                                         strict=getattr(args, "strict", False))
    except ValueError as error:
        message = reason(error)
        if message.startswith("select "):
            raise _selection_error(args.select, message[len(f"select {args.select!r}: "):]) \
                from None
        if getattr(args, "strict", False) and "lacks" in message:
            message += " (--strict)"
        raise InputError(message.replace(readable, shown)) from None
    return _EnsembleSource(ensemble, structure, f"atoms selected ({args.select})")


def _open_universe(mda, structure, trajectories, names):
    from MDAnalysis.coordinates.core import get_reader_for

    shown = printable(structure)
    try:
        universe = mda.Universe(names.readable(structure))
    except Exception as error:
        raise InputError(f"{shown}: cannot read: {reason(error)}") from None
    if not hasattr(universe.atoms, "names"):
        raise InputError(f"{shown}: has no atom names (a trajectory file holds coordinates only): "
                         f"give a structure file (PDB, GRO, PSF, ...) first, then the "
                         f"trajectories")
    atom_count = universe.atoms.n_atoms
    paths = [names.readable(path) for path in trajectories]
    # Each trajectory is opened alone first, so that a problem names its file.
    for path in paths:
        try:
            reader = get_reader_for(path)(path)
            frame_atoms, frames = reader.n_atoms, len(reader)
            reader.close()
        except Exception as error:
            raise InputError(f"{names.shown(path)}: cannot read: {reason(error)}") from None
        if frame_atoms != atom_count:
            raise InputError(f"{names.shown(path)}: {frame_atoms} atoms in each frame, but "
                             f"{shown} has {atom_count}")
        if _has_suffix(path, (".dcd",)):
            announced = _dcd_announced_frames(path)
            if announced is not None and announced > frames:
                raise InputError(f"{names.shown(path)}: holds {frames} whole frames, but its "
                                 f"header announces {announced}: the file is truncated")
    if paths:
        try:
            universe.load_new(paths if len(paths) > 1 else paths[0])
        except Exception as error:
            raise InputError(f"{names.shown(paths[0])}: cannot read: {reason(error)}") from None
    return universe


def selected_weights(source, choice):
    """The fit's weights for --weights: None, or the selected atoms' masses (all known)."""
    if choice == "none":
        return None
    unknown = np.flatnonzero(~(source.masses > 0.0))
    if unknown.size:
        raise InputError(f"--weights mass: {unknown.size} of the {source.atoms} selected atoms "
                         f"have no known mass; use --weights none or select other atoms")
    return source.masses


def per_frame(source, progress, stage, compute):
    """compute(block) of every block of frames, gathered into a float64 array (frames,)."""
    values = np.empty(source.count)
    with progress.stage(stage, source.count, "frame") as bar:
        for first, block in source.frames(bar):
            values[first:first + len(block)] = compute(block)
    return values
