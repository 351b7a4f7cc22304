"""The options every command shares: the input files, the selection, threads and progress."""
import argparse

from . import output, plotting
from .errors import InputError


def _positive_int(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{value} is not a positive number of threads")
    return value


def add_input_arguments(parser, select="name CA"):
    parser.add_argument("structure", metavar="STRUCTURE",
                        help="topology and coordinates (PDB, mmCIF, GRO, PSF, ...)")
    parser.add_argument("trajectories", metavar="TRAJECTORY", nargs="*",
                        help="trajectory files (DCD, XTC, TRR, ...) with the atoms of STRUCTURE")
    parser.add_argument("--select", default=select,
                        help="atoms to use, in MDAnalysis selection syntax (default: %(default)r)")
    parser.add_argument("--strict", action="store_true",
                        help="refuse an ensemble whose models differ in their atoms (by default "
                             "the selected atoms that every model has are compared)")
    parser.add_argument("--threads", type=_positive_int, default=None, metavar="N",
                        help="threads to use (default: the cores this process may run on)")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                        help="show progress on stderr (default: when stderr is a terminal)")


def check_targets(args):
    """Refuses output files that cannot be written, before any work."""
    if getattr(args, "csv", None):
        output.check_writable("--csv", args.csv)
    if getattr(args, "plot", None):
        plotting.check_target(args.plot)


def check_reference(reference, source):
    if not 0 <= reference < source.count:
        raise InputError(f"--reference {reference}: out of range, the frames are numbered "
                         f"0 to {source.count - 1}")
