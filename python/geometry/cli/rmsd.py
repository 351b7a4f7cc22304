"""``rmsd``: the RMSD of every frame after fitting onto a reference, or of every pair of frames."""
import os

import numpy as np

import geometry

from . import output, plotting
from .errors import InputError, call
from .progress import Progress, callback
from .reading import open_source, per_frame, selected_weights
from .options import add_input_arguments, check_reference, check_targets

DESCRIPTION = (
    "Fits every frame of an ensemble or trajectory onto a reference frame and reports the RMSD, "
    "or computes the RMSD of every pair of frames (--pairwise). Files are read with MDAnalysis; "
    "the frames come from the TRAJECTORY files in order, or from STRUCTURE itself when none is "
    "given (a PDB or mmCIF file with several models is an ensemble).")


def add_parser(commands):
    parser = commands.add_parser(
        "rmsd", help="RMSD of every frame after fitting, or the pairwise RMSD matrix",
        description=DESCRIPTION)
    add_input_arguments(parser)
    parser.add_argument("--reference", type=int, default=0, metavar="N",
                        help="frame the others are fitted onto, counted from 0 (default: 0); "
                             "not used with --pairwise")
    parser.add_argument("--weights", choices=("mass", "none"), default="none",
                        help="weight each atom by its mass, or all equally (default: none)")
    parser.add_argument("--pairwise", action="store_true",
                        help="the RMSD of every pair of frames instead of against the reference")
    parser.add_argument("--csv", metavar="FILE",
                        help="write frame, model or time (ps, where the files give one) and "
                             "RMSD (A), or the full matrix with --pairwise")
    parser.add_argument("--plot", metavar="FILE.png",
                        help="plot the RMSD against frame, model or time, or the matrix as a "
                             "heat map")
    parser.set_defaults(run=run)


def run(args):
    check_targets(args)
    progress = Progress(args.progress)
    with open_source(args) as source:
        weights = selected_weights(source, args.weights)
        if args.pairwise:
            return _pairwise(args, source, weights, progress)
        check_reference(args.reference, source)
        reference = np.array(source.frame(args.reference), dtype=np.float64)
        rmsd = per_frame(source, progress, "rmsd",
                         lambda block: call(geometry.superpose_frames, block, reference,
                                            weights=weights, threads=args.threads).rmsd)
    _print_table(source, args, rmsd)
    if args.csv:
        output.write_columns(args.csv, output.frame_columns(source) + [("rmsd_A", rmsd, "float")])
    if args.plot:
        plotting.plot_series(args.plot, source, rmsd, args.select,
                             f"RMSD after fitting ({plotting.ANGSTROM})", marked=args.reference,
                             marked_label=f"reference ({source.when(args.reference)})")
    return 0


def _print_table(source, args, rmsd):
    rows = [("frames", str(source.count)), ("atoms selected", output.selected_atoms(source, args)),
            *source.rows, ("reference", source.when(args.reference))]
    others = np.delete(np.arange(source.count), args.reference)
    if others.size:
        values = rmsd[others]
        worst = int(others[np.argmax(values)])
        rows.append(("RMSD min / mean / max",
                     f"{values.min():.3f} / {values.mean():.3f} / {values.max():.3f} A "
                     f"(the other frames)"))
        rows.append(("most different", f"{source.when(worst)}: {rmsd[worst]:.3f} A"))
    else:
        rows.append(("RMSD", "only the reference frame"))
    output.print_rows(rows)


def _memory_bytes():
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError, AttributeError):
        return None


def _check_matrix_fits(source):
    # Checked before any frame is read: the matrix is the one thing that grows with F^2.
    count = source.count
    matrix_bytes = count * count * 8
    frames_bytes = count * source.atoms * 12
    memory = _memory_bytes()
    if memory is not None and matrix_bytes + frames_bytes > memory:
        raise InputError(f"--pairwise: {count} frames need {matrix_bytes / 1e9:.1f} GB for the "
                         f"{count} x {count} matrix and {frames_bytes / 1e9:.1f} GB for the "
                         f"frames, more than the {memory / 1e9:.1f} GB of memory this machine "
                         f"has; use fewer frames")


def _pairwise(args, source, weights, progress):
    _check_matrix_fits(source)
    try:
        frames = np.empty((source.count, source.atoms, 3), dtype=np.float32)
    except MemoryError:
        raise InputError(f"--pairwise: {source.count} frames of {source.atoms} atoms need "
                         f"{source.count * source.atoms * 12 / 1e9:.1f} GB of memory; select "
                         f"fewer atoms") from None
    with progress.stage("reading", source.count, "frame") as bar:
        for first, block in source.frames(bar):
            frames[first:first + len(block)] = block
    with progress.stage("pairwise", source.count, "row") as bar:
        matrix = call(geometry.pairwise_rmsd, frames, weights=weights, threads=args.threads,
                      progress=callback(bar))
    del frames
    _print_pairwise_table(source, args, matrix)
    if args.csv:
        output.write(args.csv, "--csv", lambda out: _write_matrix(out, source, matrix))
    if args.plot:
        _plot_heatmap(args.plot, source, matrix, args.select)
    return 0


def _pair_statistics(matrix):
    """Min, mean and max over the pairs and the largest pair, a row at a time.

    Row by row, so that the statistics take no memory beside the matrix (the upper triangle's
    index arrays alone would take twice its size).
    """
    count = len(matrix)
    low, high, total, worst = np.inf, -np.inf, 0.0, (0, 1)
    for row in range(count - 1):
        values = matrix[row, row + 1:]
        column = int(np.argmax(values))
        if values[column] > high:
            high, worst = float(values[column]), (row, row + 1 + column)
        low = min(low, float(values.min()))
        total += float(values.sum())
    return low, total / (count * (count - 1) // 2), high, worst


def _print_pairwise_table(source, args, matrix):
    count = len(matrix)
    rows = [("frames", str(count)), ("atoms selected", output.selected_atoms(source, args)), *source.rows]
    if count > 1:
        low, mean, high, (first, second) = _pair_statistics(matrix)
        mean_to_others = matrix.sum(axis=1) / (count - 1)
        outlier = int(np.argmax(mean_to_others))
        if source.models is not None:
            pair = f"models {source.models[first]} and {source.models[second]}"
        else:
            pair = f"frames {first} and {second}"
        rows.append(("pairs", str(count * (count - 1) // 2)))
        rows.append(("RMSD min / mean / max", f"{low:.3f} / {mean:.3f} / {high:.3f} A"))
        rows.append(("most different pair", f"{pair}: {matrix[first, second]:.3f} A"))
        rows.append(("most different", f"{source.when(outlier)}: mean "
                                       f"{mean_to_others[outlier]:.3f} A to the others"))
    else:
        rows.append(("RMSD", "a single frame has no pairs"))
    output.print_rows(rows)


def _write_matrix(out, source, matrix):
    models = source.models
    out.write("frame," + ("model," if models is not None else "")
              + ",".join(str(column) for column in range(len(matrix))) + "\n")
    for index, row in enumerate(matrix):
        label = f"{index},{models[index]}" if models is not None else f"{index}"
        out.write(f"{label}," + ",".join(repr(float(value)) for value in row) + "\n")


def _plot_heatmap(path, source, matrix, selection):
    figure = plotting.figure(plotting.HEATMAP_FIGURE)
    axes = figure.add_subplot()
    count = len(matrix)
    times = plotting.even_times(source.times)
    ticks = None
    if times is not None:
        label = "time (ps)"
        half = (times[1] - times[0]) / 2
        extent = (times[0] - half, times[-1] + half, times[-1] + half, times[0] - half)
    else:
        label = "model" if source.models is not None else "frame"
        extent = (-0.5, count - 0.5, count - 0.5, -0.5)
        if count <= 20:
            ticks = np.arange(count)
    image = axes.imshow(matrix, cmap="viridis", interpolation="nearest", extent=extent, vmin=0.0)
    figure.colorbar(image, ax=axes, label=f"RMSD after fitting ({plotting.ANGSTROM})")
    axes.set_xlabel(label)
    axes.set_ylabel(label)
    axes.set_title(plotting.title(source, selection), fontsize="medium")
    if ticks is not None:
        shown = source.models if source.models is not None else ticks
        axes.set_xticks(ticks, [str(value) for value in shown])
        axes.set_yticks(ticks, [str(value) for value in shown])
    plotting.save(figure, path)

