"""Figures with matplotlib's Agg backend (no display needed), imported only when --plot is given."""
import contextlib
import os
import warnings

import numpy as np

from .errors import InputError, printable
from .output import check_writable

# Figure sizes in inches at DPI: the PNGs come out 640 x 400 and 560 x 480 pixels.
DPI = 100
SERIES_FIGURE = (6.4, 4.0)
HEATMAP_FIGURE = (5.6, 4.8)
ANGSTROM = "\u00c5"


def _import_matplotlib():
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise InputError("--plot needs matplotlib: install the Debian package "
                         "python3-matplotlib") from None
    return FigureCanvasAgg, Figure


def check_target(path):
    """Refuses a --plot file that cannot be written or whose format matplotlib does not know."""
    check_writable("--plot", path)
    canvas, _ = _import_matplotlib()
    extension = os.path.splitext(path)[1].lstrip(".").lower()
    if extension not in canvas.get_supported_filetypes():
        raise InputError(f"--plot {printable(path)}: the file name must end in .png (or another "
                         f"format matplotlib writes: "
                         f"{', '.join(sorted(canvas.get_supported_filetypes()))})")


def figure(size=SERIES_FIGURE):
    canvas, figure_class = _import_matplotlib()
    made = figure_class(figsize=size, dpi=DPI, layout="constrained")
    canvas(made)
    return made


def title(source, selection):
    return printable(f"{source.name}: {source.atoms} atoms ({selection})")


@contextlib.contextmanager
def _quiet_fonts():
    # A glyph the font lacks is drawn as a box; matplotlib's warning about it (with its own source
    # path) would break the command's one-line output.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


def save(made, path):
    with _quiet_fonts():
        try:
            made.savefig(path, dpi=DPI)
        except OSError as error:
            raise InputError(f"--plot {printable(path)}: cannot write: {error.strerror}") from None


def even_times(times):
    """The times when they step evenly forward (chained runs may restart at 0), else None."""
    if times is None or len(times) < 2:
        return None
    steps = np.diff(times)
    if not (steps > 0.0).all() or not np.allclose(steps, steps[0], rtol=1e-6, atol=0.0):
        return None
    return times


def series_axis(source):
    """x values, axis label and whether to draw points only, for one value per frame.

    Ensembles are plotted against their model numbers as points: a line would suggest a time
    series. Trajectories use the time where it steps evenly, else the frame number.
    """
    if source.models is not None:
        return np.asarray(source.models), "model", True
    times = even_times(source.times)
    if times is None:
        return np.arange(source.count), "frame", False
    return times, "time (ps)", False


def plot_series(path, source, values, selection, ylabel, marked=None, marked_label=None):
    """One value per frame against time, frame or model number."""
    made = figure()
    axes = made.add_subplot()
    x, label, points = series_axis(source)
    if points:
        axes.plot(x, values, marker="o", markersize=5, linestyle="none")
    else:
        axes.plot(x, values, marker="o", markersize=3, linewidth=1.2)
    if marked is not None:
        axes.plot([x[marked]], [values[marked]], marker="o", linestyle="none", color="tab:red",
                  label=marked_label)
        axes.legend(loc="lower right", fontsize="small")
    axes.set_xlabel(label)
    axes.set_ylabel(ylabel)
    axes.set_title(title(source, selection), fontsize="medium")
    axes.set_ylim(bottom=0.0)
    if (points or label == "frame") and len(values) <= 20:
        axes.set_xticks(x)
    axes.grid(alpha=0.3)
    save(made, path)
