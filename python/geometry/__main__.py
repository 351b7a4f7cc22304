"""The command line: ``python3 -m geometry rmsd STRUCTURE [TRAJECTORY ...]``.

Reads an ensemble or a trajectory with MDAnalysis, fits every frame with the library and prints a
short table; writes the per-frame RMSD or the pairwise matrix as CSV and as a plot (matplotlib, Agg
backend). MDAnalysis, matplotlib and tqdm are imported by the command only, so ``import geometry``
stays light and works without them.

Bad input (a file that cannot be read, a selection without atoms, frames of another size, a frame
index out of range) is reported as one line on stderr with exit status 2, never as a traceback.
"""
import argparse
import bisect
import contextlib
import os
import sys
import warnings

import numpy as np

import geometry

# Exit status for input the user can fix; argparse uses the same for a bad command line.
BAD_INPUT = 2

# Figure sizes in inches at PLOT_DPI: the PNGs come out 640 x 400 and 560 x 480 pixels.
PLOT_DPI = 100
RMSD_FIGURE = (6.4, 4.0)
HEATMAP_FIGURE = (5.6, 4.8)


class InputError(Exception):
    """Input the user can fix; main() prints it as one line and exits with BAD_INPUT."""


class _Parser(argparse.ArgumentParser):
    # argparse prints the usage and then the message; one line is easier to read in a script's log.
    def error(self, message):
        raise InputError(f"{message} (see {self.prog} --help)")


def _program_name():
    # Run with -m, argv[0] is the path of this file; as a console script it is the script's name.
    if os.path.basename(sys.argv[0]) == "__main__.py":
        return "python3 -m geometry"
    return os.path.basename(sys.argv[0]) or "geometry"


def _positive_int(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{value} is not a positive number of threads")
    return value


def _parser():
    parser = _Parser(prog=_program_name(), description="Geometry library tools.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {geometry.__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    rmsd = commands.add_parser(
        "rmsd", help="RMSD of every frame after fitting, or the pairwise RMSD matrix",
        description="Fits every frame of an ensemble or trajectory onto a reference frame and "
                    "reports the RMSD, or computes the RMSD of every pair of frames (--pairwise). "
                    "Files are read with MDAnalysis; the frames come from the TRAJECTORY files in "
                    "order, or from STRUCTURE itself when none is given (a PDB file with several "
                    "models is an ensemble).")
    rmsd.add_argument("structure", metavar="STRUCTURE",
                      help="topology and coordinates (PDB, GRO, PSF, ...)")
    rmsd.add_argument("trajectories", metavar="TRAJECTORY", nargs="*",
                      help="trajectory files (DCD, XTC, TRR, ...) with the atoms of STRUCTURE")
    rmsd.add_argument("--select", default="name CA",
                      help="atoms to fit, in MDAnalysis selection syntax (default: %(default)r)")
    rmsd.add_argument("--reference", type=int, default=0, metavar="N",
                      help="frame the others are fitted onto, counted from 0 (default: 0); "
                           "not used with --pairwise")
    rmsd.add_argument("--weights", choices=("mass", "none"), default="none",
                      help="weight each atom by its mass, or all equally (default: none)")
    rmsd.add_argument("--pairwise", action="store_true",
                      help="the RMSD of every pair of frames instead of against the reference")
    rmsd.add_argument("--threads", type=_positive_int, default=None, metavar="N",
                      help="threads to use (default: the cores this process may run on)")
    rmsd.add_argument("--csv", metavar="FILE",
                      help="write frame, time (ps, where the files give one) and RMSD (A), "
                           "or the full matrix with --pairwise")
    rmsd.add_argument("--plot", metavar="FILE.png",
                      help="plot the RMSD against frame or time, or the matrix as a heat map")
    rmsd.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                      help="show progress on stderr (default: when stderr is a terminal)")
    rmsd.set_defaults(run=_run_rmsd)
    return parser


def main(argv=None):
    """Runs the command line; returns the exit status."""
    prog = _program_name()
    try:
        args = _parser().parse_args(argv)
        return args.run(args)
    except InputError as error:
        print(f"{prog}: error: {error}", file=sys.stderr)
        return BAD_INPUT
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        return 130


# ---------------------------------------------------------------------------------------------
# Progress on stderr


class _TextBar:
    """A percentage rewritten in place, for machines without tqdm."""

    def __init__(self, description):
        self._description = description
        self._shown = -1

    def show(self, fraction):
        percent = int(100.0 * min(max(fraction, 0.0), 1.0))
        if percent != self._shown:
            self._shown = percent
            sys.stderr.write(f"\r{self._description}: {percent:3d}%")
            sys.stderr.flush()

    def close(self):
        if self._shown >= 0:
            sys.stderr.write("\n")
            sys.stderr.flush()


class _TqdmBar:
    def __init__(self, tqdm, description, total, unit):
        self._bar = tqdm(total=total, desc=description, unit=unit, file=sys.stderr, leave=False)
        self._total = total

    def show(self, fraction):
        done = round(min(max(fraction, 0.0), 1.0) * self._total)
        if done > self._bar.n:
            self._bar.update(done - self._bar.n)

    def close(self):
        self._bar.close()


class _Progress:
    """Hands out one bar per stage, or None when progress is off."""

    def __init__(self, enabled):
        self._enabled = enabled
        self._tqdm = None
        if enabled:
            try:
                from tqdm import tqdm
                self._tqdm = tqdm
            except ImportError:
                pass

    @contextlib.contextmanager
    def stage(self, description, total, unit):
        if not self._enabled:
            yield None
            return
        if self._tqdm is not None:
            bar = _TqdmBar(self._tqdm, description, total, unit)
        else:
            bar = _TextBar(description)
        try:
            yield bar
        finally:
            bar.close()


# ---------------------------------------------------------------------------------------------
# Reading with MDAnalysis


def _reason(error):
    """The first line of an exception's message, for a one-line report."""
    for line in str(error).splitlines():
        if line.strip():
            return line.strip()
    return type(error).__name__


@contextlib.contextmanager
def _quiet_readers():
    # The readers warn about what a file lacks (elements, time step, unit cell) and their compiled
    # parts print the exceptions they cannot raise (through both hooks); what matters to the user
    # is reported by this command.
    previous_hooks = sys.unraisablehook, sys.excepthook
    sys.unraisablehook = lambda unraisable: None
    sys.excepthook = lambda kind, value, trace: None
    try:
        # record=True: MDAnalysis adds filters of its own on import, which would print anyway.
        with warnings.catch_warnings(record=True):
            warnings.simplefilter("ignore")
            yield
    finally:
        sys.unraisablehook, sys.excepthook = previous_hooks


def _import_mdanalysis():
    try:
        with _quiet_readers():
            import MDAnalysis
            from MDAnalysis.coordinates.core import get_reader_for
    except ImportError:
        raise InputError("reading structures and trajectories needs MDAnalysis: "
                         "install the Debian package python3-mdanalysis") from None
    return MDAnalysis, get_reader_for


def _check_readable(path):
    try:
        with open(path, "rb"):
            pass
    except OSError as error:
        raise InputError(f"{path}: cannot open: {error.strerror}") from None


def _check_writable(option, path):
    # Checked before the work starts, so that a typo does not cost the whole computation.
    if os.path.isdir(path):
        raise InputError(f"{option} {path}: is a directory")
    directory = os.path.dirname(path) or "."
    if not os.path.isdir(directory):
        raise InputError(f"{option} {path}: no such directory {directory}")
    if not os.access(directory, os.W_OK):
        raise InputError(f"{option} {path}: cannot write in {directory}")


class _Frames:
    """Coordinates of the selected atoms in every frame, as the command read them."""

    def __init__(self, coordinates, times, masses, atoms, source):
        self.coordinates = coordinates  # (frames, atoms, 3) float64, Angstrom
        self.times = times              # (frames,) ps, or None when the files give no time
        self.masses = masses            # (atoms,) as the reader knows or guesses them
        self.atoms = atoms              # number of selected atoms
        self.source = source            # the files the frames came from, for titles


def _file_of_frame(trajectory, index, default):
    """The file and the frame within it that hold frame `index` of a (chained) trajectory."""
    readers = getattr(trajectory, "readers", None)
    if not readers:
        return getattr(trajectory, "filename", None) or default, index
    starts = np.cumsum([0] + [len(reader) for reader in readers])
    which = min(bisect.bisect_right(starts, index) - 1, len(readers) - 1)
    return readers[which].filename, index - int(starts[which])


def _read_frames(structure, trajectories, selection, reference, progress):
    mda, get_reader_for = _import_mdanalysis()
    for path in (structure, *trajectories):
        _check_readable(path)
    with _quiet_readers():
        try:
            universe = mda.Universe(structure)
        except Exception as error:
            raise InputError(f"{structure}: cannot read: {_reason(error)}") from None
        atom_count = universe.atoms.n_atoms
        # Each trajectory is opened alone first, so that a problem names its file.
        for path in trajectories:
            try:
                reader = get_reader_for(path)(path)
                frame_atoms = reader.n_atoms
                reader.close()
            except Exception as error:
                raise InputError(f"{path}: cannot read: {_reason(error)}") from None
            if frame_atoms != atom_count:
                raise InputError(f"{path}: {frame_atoms} atoms in each frame, but {structure} "
                                 f"has {atom_count}")
        if trajectories:
            try:
                universe.load_new(list(trajectories) if len(trajectories) > 1 else trajectories[0])
            except Exception as error:
                raise InputError(f"{trajectories[0]}: cannot read: {_reason(error)}") from None

        try:
            atoms = universe.select_atoms(selection)
        except Exception as error:
            raise InputError(f"--select {selection!r}: {_reason(error)}") from None
        if atoms.n_atoms == 0:
            raise InputError(f"--select {selection!r} matches no atoms of {structure}")

        trajectory = universe.trajectory
        count = len(trajectory)
        if count == 0:
            raise InputError(f"{(trajectories or [structure])[-1]}: no frames")
        # Checked before the frames are read, which is the slow part.
        if reference is not None and not 0 <= reference < count:
            raise InputError(f"--reference {reference}: out of range, the frames are numbered "
                             f"0 to {count - 1}")
        # Asking for the time step stores it in the frame's data when the files have one; without,
        # MDAnalysis would count 1 ps per frame, which the output must not present as a time.
        _ = trajectory.ts.dt
        has_time = "time" in trajectory.ts.data or "dt" in trajectory.ts.data
        try:
            coordinates = np.empty((count, atoms.n_atoms, 3))
        except MemoryError:
            raise InputError(f"{count} frames of {atoms.n_atoms} atoms need "
                             f"{count * atoms.n_atoms * 24 / 1e9:.1f} GB of memory; select fewer "
                             f"atoms (--select)") from None
        times = np.empty(count)
        index = 0
        with progress.stage("reading", count, "frame") as bar:
            try:
                for timestep in trajectory:
                    if index == count:
                        break
                    coordinates[index] = atoms.positions
                    times[index] = timestep.time
                    index += 1
                    if bar is not None:
                        bar.show(index / count)
            except Exception as error:
                path, local = _file_of_frame(trajectory, index, structure)
                raise InputError(f"{path}: frame {local}: {_reason(error)}") from None
        if index != count:
            path, local = _file_of_frame(trajectory, index, structure)
            raise InputError(f"{path}: ends at frame {local}, before the {count} frames it "
                             f"announces")
        names = [os.path.basename(path) for path in (trajectories or [structure])]
        source = names[0] if len(names) == 1 else f"{names[0]} and {len(names) - 1} more"
        return _Frames(coordinates, times if has_time else None,
                       np.array(atoms.masses, dtype=np.float64), atoms.n_atoms, source)


# ---------------------------------------------------------------------------------------------
# The rmsd command


def _weights(frames, choice):
    if choice == "none":
        return None
    unknown = np.flatnonzero(~(frames.masses > 0.0))
    if unknown.size:
        raise InputError(f"--weights mass: {unknown.size} of the {frames.atoms} selected atoms have "
                         f"no known mass; use --weights none or select other atoms")
    return frames.masses


def _call(function, *args, **kwargs):
    try:
        return function(*args, **kwargs)
    except ValueError as error:
        raise InputError(_reason(error)) from None


def _run_rmsd(args):
    if args.csv:
        _check_writable("--csv", args.csv)
    if args.plot:
        _check_plot_target(args.plot)
    enabled = args.progress if args.progress is not None else sys.stderr.isatty()
    progress = _Progress(enabled)

    reference = None if args.pairwise else args.reference
    frames = _read_frames(args.structure, args.trajectories, args.select, reference, progress)
    count = len(frames.coordinates)
    weights = _weights(frames, args.weights)

    if args.pairwise:
        with progress.stage("pairwise", count, "row") as bar:
            matrix = _call(geometry.pairwise_rmsd, frames.coordinates, weights=weights,
                           threads=args.threads, progress=bar.show if bar is not None else None)
        _print_pairwise_table(frames, args, matrix)
        if args.csv:
            _write(args.csv, "--csv", lambda out: _write_matrix_csv(out, matrix))
        if args.plot:
            _plot_heatmap(args.plot, frames, matrix, args.select)
        return 0

    with progress.stage("fitting", count, "frame") as bar:
        fits = _call(geometry.superpose_frames, frames.coordinates,
                     frames.coordinates[args.reference], weights=weights, threads=args.threads,
                     progress=bar.show if bar is not None else None)
    rmsd = np.asarray(fits.rmsd, dtype=np.float64)
    _print_rmsd_table(frames, args, rmsd)
    if args.csv:
        _write(args.csv, "--csv", lambda out: _write_rmsd_csv(out, frames.times, rmsd))
    if args.plot:
        _plot_rmsd(args.plot, frames, rmsd, args.reference, args.select)
    return 0


def _when(frames, index):
    if frames.times is None:
        return f"frame {index}"
    return f"frame {index} (t = {_format_time(frames.times[index])} ps)"


def _print_rmsd_table(frames, args, rmsd):
    count = len(rmsd)
    rows = [("frames", str(count)),
            ("atoms selected", f"{frames.atoms} ({args.select}, weights {args.weights})"),
            ("reference", _when(frames, args.reference))]
    others = np.delete(np.arange(count), args.reference)
    if others.size:
        values = rmsd[others]
        worst = int(others[np.argmax(values)])
        rows.append(("RMSD min / mean / max",
                     f"{values.min():.3f} / {values.mean():.3f} / {values.max():.3f} A "
                     f"(the other frames)"))
        rows.append(("most different", f"{_when(frames, worst)}: {rmsd[worst]:.3f} A"))
    else:
        rows.append(("RMSD", "only the reference frame"))
    _print_rows(rows)


def _print_pairwise_table(frames, args, matrix):
    count = len(matrix)
    rows = [("frames", str(count)),
            ("atoms selected", f"{frames.atoms} ({args.select}, weights {args.weights})")]
    if count > 1:
        upper = np.triu_indices(count, 1)
        values = matrix[upper]
        pair = int(np.argmax(values))
        first, second = int(upper[0][pair]), int(upper[1][pair])
        mean_to_others = matrix.sum(axis=1) / (count - 1)
        outlier = int(np.argmax(mean_to_others))
        rows.append(("pairs", str(values.size)))
        rows.append(("RMSD min / mean / max",
                     f"{values.min():.3f} / {values.mean():.3f} / {values.max():.3f} A"))
        rows.append(("most different pair",
                     f"frames {first} and {second}: {matrix[first, second]:.3f} A"))
        rows.append(("most different", f"{_when(frames, outlier)}: mean "
                                       f"{mean_to_others[outlier]:.3f} A to the others"))
    else:
        rows.append(("RMSD", "a single frame has no pairs"))
    _print_rows(rows)


def _print_rows(rows):
    width = max(len(name) for name, _ in rows)
    for name, value in rows:
        print(f"{name:<{width}}  {value}")


def _format_time(time):
    # Files store times or time steps in single precision (2 ps reads back as 2.0000000657):
    # seven significant digits are all they hold.
    return np.format_float_positional(float(time), precision=7, fractional=False, trim="-")


def _write(path, option, write):
    try:
        with open(path, "w", newline="") as out:
            write(out)
    except OSError as error:
        raise InputError(f"{option} {path}: cannot write: {error.strerror}") from None


def _write_rmsd_csv(out, times, rmsd):
    # repr() keeps every bit of the doubles, so the file reads back to the computed values.
    if times is None:
        out.write("frame,rmsd_A\n")
        for index, value in enumerate(rmsd):
            out.write(f"{index},{float(value)!r}\n")
    else:
        out.write("frame,time_ps,rmsd_A\n")
        for index, (time, value) in enumerate(zip(times, rmsd)):
            out.write(f"{index},{_format_time(time)},{float(value)!r}\n")


def _write_matrix_csv(out, matrix):
    out.write("frame," + ",".join(str(column) for column in range(len(matrix))) + "\n")
    for index, row in enumerate(matrix):
        out.write(f"{index}," + ",".join(repr(float(value)) for value in row) + "\n")


# ---------------------------------------------------------------------------------------------
# Plots


def _import_matplotlib():
    try:
        import matplotlib
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise InputError("--plot needs matplotlib: install the Debian package "
                         "python3-matplotlib") from None
    return matplotlib, FigureCanvasAgg, Figure


def _check_plot_target(path):
    _check_writable("--plot", path)
    _, canvas, _ = _import_matplotlib()
    extension = os.path.splitext(path)[1].lstrip(".").lower()
    if extension not in canvas.get_supported_filetypes():
        raise InputError(f"--plot {path}: the file name must end in .png (or another format "
                         f"matplotlib writes: {', '.join(sorted(canvas.get_supported_filetypes()))})")


def _figure(size):
    _, canvas, figure_class = _import_matplotlib()
    figure = figure_class(figsize=size, dpi=PLOT_DPI, layout="constrained")
    canvas(figure)  # the Agg canvas: no display needed
    return figure


def _title(frames, selection):
    return f"{frames.source}: {frames.atoms} atoms ({selection})"


def _save(figure, path):
    try:
        figure.savefig(path, dpi=PLOT_DPI)
    except OSError as error:
        raise InputError(f"--plot {path}: cannot write: {error.strerror}") from None


def _even_times(frames):
    """The times when they step evenly forward (chained runs may restart at 0), else None."""
    times = frames.times
    if times is None or len(times) < 2:
        return None
    steps = np.diff(times)
    if not (steps > 0.0).all() or not np.allclose(steps, steps[0], rtol=1e-6, atol=0.0):
        return None
    return times


def _plot_rmsd(path, frames, rmsd, reference, selection):
    figure = _figure(RMSD_FIGURE)
    axes = figure.add_subplot()
    times = _even_times(frames)
    if times is None:
        x, label = np.arange(len(rmsd)), "frame"
    else:
        x, label = times, "time (ps)"
    axes.plot(x, rmsd, marker="o", markersize=3, linewidth=1.2)
    axes.plot([x[reference]], [rmsd[reference]], marker="o", linestyle="none", color="tab:red",
              label=f"reference ({_when(frames, reference)})")
    axes.set_xlabel(label)
    axes.set_ylabel("RMSD after fitting (\u00c5)")
    axes.set_title(_title(frames, selection), fontsize="medium")
    axes.set_ylim(bottom=0.0)
    if times is None and len(rmsd) <= 20:
        axes.set_xticks(np.arange(len(rmsd)))
    axes.legend(loc="lower right", fontsize="small")
    axes.grid(alpha=0.3)
    _save(figure, path)


def _plot_heatmap(path, frames, matrix, selection):
    figure = _figure(HEATMAP_FIGURE)
    axes = figure.add_subplot()
    count = len(matrix)
    times = _even_times(frames)
    if times is None:
        label = "frame"
        extent = (-0.5, count - 0.5, count - 0.5, -0.5)
    else:
        label = "time (ps)"
        half = (times[1] - times[0]) / 2
        extent = (times[0] - half, times[-1] + half, times[-1] + half, times[0] - half)
    image = axes.imshow(matrix, cmap="viridis", interpolation="nearest", extent=extent,
                        vmin=0.0)
    figure.colorbar(image, ax=axes, label="RMSD after fitting (\u00c5)")
    axes.set_xlabel(label)
    axes.set_ylabel(label)
    axes.set_title(_title(frames, selection), fontsize="medium")
    if times is None and count <= 20:
        axes.set_xticks(np.arange(count))
        axes.set_yticks(np.arange(count))
    _save(figure, path)


if __name__ == "__main__":
    sys.exit(main())
