"""``gyration``: the radius of gyration of the selected atoms in every frame."""
import numpy as np

import geometry

from . import output, plotting
from .errors import call
from .options import add_input_arguments, check_targets
from .progress import Progress
from .reading import open_source, per_frame, selected_weights


def add_parser(commands):
    parser = commands.add_parser(
        "gyration", help="radius of gyration of the selection in every frame",
        description="The radius of gyration of the selected atoms in every frame: "
                    "sqrt(sum w |x - c|^2 / sum w) about their weighted centroid c, with the "
                    "atoms' masses as weights (or equal weights with --weights none).")
    add_input_arguments(parser, select="all")
    parser.add_argument("--weights", choices=("mass", "none"), default="mass",
                        help="weight each atom by its mass, or all equally (default: mass)")
    parser.add_argument("--csv", metavar="FILE",
                        help="write frame, model or time (ps) and the radius of gyration (A)")
    parser.add_argument("--plot", metavar="FILE.png",
                        help="plot the radius of gyration against time, frame or model")
    parser.set_defaults(run=run)


def run(args):
    check_targets(args)
    progress = Progress(args.progress)
    with open_source(args) as source:
        weights = selected_weights(source, args.weights)
        radius = per_frame(source, progress, "gyration",
                           lambda block: call(geometry.radius_of_gyration, block, weights=weights))
    low, high = int(np.argmin(radius)), int(np.argmax(radius))
    output.print_rows([
        ("frames", str(source.count)),
        ("atoms selected", output.selected_atoms(source, args)),
        *source.rows,
        ("Rg min / mean / max", f"{radius[low]:.3f} / {radius.mean():.3f} / "
                                f"{radius[high]:.3f} A"),
        ("most compact", f"{source.when(low)}: {radius[low]:.3f} A"),
        ("least compact", f"{source.when(high)}: {radius[high]:.3f} A")])
    if args.csv:
        output.write_columns(args.csv, output.frame_columns(source) + [("rg_A", radius, "float")])
    if args.plot:
        plotting.plot_series(args.plot, source, radius, args.select,
                             f"radius of gyration ({plotting.ANGSTROM})")
    return 0
