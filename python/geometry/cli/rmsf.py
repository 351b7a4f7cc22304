"""``rmsf``: how far each atom or residue moves about its mean, after fitting every frame."""
import numpy as np

from . import output, plotting
from .errors import InputError
from .fitting import fluctuations, iterated_average
from .options import add_input_arguments, check_reference, check_targets
from .progress import Progress
from .reading import open_source, selected_weights

# Residue labels stand on the plot's axis up to this many residues; beyond, only the numbers.
LABELLED_RESIDUES = 30


def reference_choice(text):
    if text == "average":
        return text
    try:
        return int(text)
    except ValueError:
        raise InputError(f"--reference {text!r}: give a frame number or 'average'") from None


def add_reference_argument(parser):
    parser.add_argument("--reference", type=str, default="average", metavar="N|average",
                        help="fit onto frame N (counted from 0) or onto the iterated average "
                             "structure (default: average)")
    parser.add_argument("--weights", choices=("mass", "none"), default="none",
                        help="weight each atom by its mass in the fit, or all equally "
                             "(default: none)")


def fit_target(args, source, progress):
    """The structure every frame is fitted onto, and a table row saying what it is."""
    reference = reference_choice(args.reference)
    weights = selected_weights(source, args.weights)
    if reference == "average":
        positions, rounds, converged, change = iterated_average(source, weights, args.threads,
                                                                progress)
        state = "converged" if converged else "not converged"
        return positions, weights, ("reference", f"average structure ({rounds} rounds, {state}, "
                                                 f"last change {change:.2g} A)")
    check_reference(reference, source)
    return (np.array(source.frame(reference), dtype=np.float64), weights,
            ("reference", source.when(reference)))


def add_parser(commands):
    parser = commands.add_parser(
        "rmsf", help="RMSF of each atom or residue after fitting",
        description="Fits every frame onto a reference (the iterated average structure by "
                    "default) and reports each selected atom's root mean square fluctuation "
                    "about its mean position, or its residue's mean (--per residue).")
    add_input_arguments(parser)
    add_reference_argument(parser)
    parser.add_argument("--per", choices=("atom", "residue"), default="atom",
                        help="report each atom, or the mean over each residue's selected atoms "
                             "(default: atom)")
    parser.add_argument("--csv", metavar="FILE", help="write the RMSF (A) of each atom or residue")
    parser.add_argument("--plot", metavar="FILE.png",
                        help="plot the RMSF against residue number")
    parser.set_defaults(run=run)


def _per_residue(residues, values):
    """The residues in order of first appearance and the mean of their atoms' values."""
    order, sums, counts = [], {}, {}
    for label, value in zip(residues, values):
        if label not in sums:
            order.append(label)
            sums[label], counts[label] = 0.0, 0
        sums[label] += float(value)
        counts[label] += 1
    return order, np.array([sums[label] / counts[label] for label in order]), \
        np.array([counts[label] for label in order])


def _residue_name(label):
    segment, name, number = label
    return f"{segment + ':' if segment else ''}{name}{number}"


def run(args):
    reference_choice(args.reference)
    check_targets(args)
    progress = Progress(args.progress)
    with open_source(args) as source:
        target, weights, reference_row = fit_target(args, source, progress)
        values = fluctuations(source, target, weights, args.threads, progress)
    residues, per_residue, counts = _per_residue(source.residues, values)
    if args.per == "residue":
        shown, labels = per_residue, [_residue_name(label) for label in residues]
        what = "residues"
    else:
        shown = values
        labels = [f"{_residue_name(label)} {name}"
                  for label, name in zip(source.residues, source.names)]
        what = "atoms"
    worst = int(np.argmax(shown))
    output.print_rows([
        ("frames", str(source.count)),
        ("atoms selected", output.selected_atoms(source, args)),
        *source.rows, reference_row,
        (what, str(len(shown))),
        ("largest RMSF", f"{shown[worst]:.3f} A ({labels[worst]})"),
        ("mean RMSF", f"{shown.mean():.3f} A")])
    if args.csv:
        _write_csv(args, source, values, residues, per_residue, counts)
    if args.plot:
        _plot(args.plot, source, residues, per_residue, args.select)
    return 0


def _write_csv(args, source, values, residues, per_residue, counts):
    if args.per == "residue":
        output.write_columns(args.csv, [
            ("segment", [label[0] for label in residues], "text"),
            ("residue", [label[1] for label in residues], "text"),
            ("number", [label[2] for label in residues], "int"),
            ("atoms", counts, "int"),
            ("rmsf_A", per_residue, "float")])
        return
    output.write_columns(args.csv, [
        ("atom", range(source.atoms), "int"),
        ("segment", [label[0] for label in source.residues], "text"),
        ("residue", [label[1] for label in source.residues], "text"),
        ("number", [label[2] for label in source.residues], "int"),
        ("name", source.names, "text"),
        ("rmsf_A", values, "float")])


def _plot(path, source, residues, per_residue, selection):
    """RMSF per residue against residue number: the usual figure of an MD paper."""
    figure = plotting.figure()
    axes = figure.add_subplot()
    numbers = np.array([label[2] for label in residues])
    segments = list(dict.fromkeys(label[0] for label in residues))
    for segment in segments:
        mine = np.array([label[0] == segment for label in residues])
        axes.plot(numbers[mine], per_residue[mine], marker="o", markersize=3, linewidth=1.2,
                  label=f"segment {segment}" if len(segments) > 1 else None)
    if len(segments) > 1:
        axes.legend(fontsize="small")
    if len(residues) <= LABELLED_RESIDUES and len(segments) == 1:
        axes.set_xticks(numbers, [f"{label[1]}{label[2]}" for label in residues], rotation=90,
                        fontsize="small")
    axes.set_xlabel("residue")
    axes.set_ylabel(f"RMSF ({plotting.ANGSTROM})")
    axes.set_title(plotting.title(source, selection), fontsize="medium")
    axes.set_ylim(bottom=0.0)
    axes.grid(alpha=0.3)
    plotting.save(figure, path)
