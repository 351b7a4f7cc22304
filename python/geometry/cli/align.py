"""``align``: the trajectory with every atom moved by the fit of the selection onto a reference."""
import numpy as np

import geometry

from .errors import InputError, call, printable
from .options import add_input_arguments, check_targets
from .output import check_writable, print_rows, selected_atoms
from .progress import Progress
from .reading import open_source
from .rmsf import add_reference_argument, fit_target, reference_choice


def add_parser(commands):
    parser = commands.add_parser(
        "align", help="write the trajectory fitted onto a reference",
        description="Fits the selected atoms of every frame onto a reference (the iterated "
                    "average structure by default, or frame N) and writes every atom moved by "
                    "that fit, frame by frame, in the format of the output file's extension "
                    "(DCD, XTC, TRR, PDB, ..., through MDAnalysis's writers).")
    add_input_arguments(parser)
    add_reference_argument(parser)
    parser.add_argument("--output", "-o", metavar="FILE", required=True,
                        help="the aligned trajectory (DCD, XTC, TRR, PDB, GRO, ...)")
    parser.add_argument("--average", metavar="FILE.pdb",
                        help="also write the average structure of all atoms after the fit")
    parser.set_defaults(run=run)


def _writer_for(option, path):
    check_writable(option, path)
    from MDAnalysis.coordinates.core import get_writer_for
    try:
        get_writer_for(path, multiframe=option == "--output")
    except (TypeError, ValueError) as error:
        raise InputError(f"{option} {printable(path)}: {error}") from None


def _open_writer(option, path, atoms):
    import MDAnalysis as mda
    try:
        return mda.Writer(path, n_atoms=atoms, multiframe=option == "--output")
    except Exception as error:
        raise InputError(f"{option} {printable(path)}: cannot write: {error}") from None


def run(args):
    reference_choice(args.reference)
    check_targets(args)
    progress = Progress(args.progress)
    with open_source(args) as source:
        if source.universe is None:
            raise InputError(f"{source.name}: its models have different atoms, which align "
                             f"cannot write as one trajectory; use --strict to see where "
                             f"they differ")
        _writer_for("--output", args.output)
        if args.average:
            _writer_for("--average", args.average)
        target, weights, reference_row = fit_target(args, source, progress)
        atoms = source.universe.atoms
        selected = source.selection.indices
        total = np.zeros((atoms.n_atoms, 3)) if args.average else None
        rmsd = np.empty(source.count)
        with _open_writer("--output", args.output, atoms.n_atoms) as writer, \
                progress.stage("align", source.count, "frame") as bar:
            for index, block in source.frames(bar, all_atoms=True):
                frame = np.asarray(block[0], dtype=np.float64)
                fit = call(geometry.superpose, frame[selected], target, weights=weights)
                moved = fit.apply(frame)
                rmsd[index] = fit.rmsd
                if total is not None:
                    total += moved
                atoms.positions = moved
                writer.write(atoms)
        if total is not None:
            atoms.positions = total / source.count
            with _open_writer("--average", args.average, atoms.n_atoms) as writer:
                writer.write(atoms)
    rows = [("frames", str(source.count)),
            ("atoms selected", f"{selected_atoms(source, args)}, fitted; "
                               f"{atoms.n_atoms} atoms moved"),
            *source.rows, reference_row,
            ("RMSD min / mean / max", f"{rmsd.min():.3f} / {rmsd.mean():.3f} / "
                                      f"{rmsd.max():.3f} A"),
            ("written", printable(args.output))]
    if args.average:
        rows.append(("average", printable(args.average)))
    print_rows(rows)
    return 0
