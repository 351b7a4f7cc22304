"""What the commands print and write: the short table on stdout and the CSV files."""
import os

import numpy as np

from .errors import InputError, printable


def print_rows(rows):
    width = max(len(name) for name, _ in rows)
    for name, value in rows:
        print(f"{name:<{width}}  {value}")


def selected_atoms(source, args):
    """The table's "atoms selected" value: how many, by which selection and weights."""
    return f"{source.atoms} ({args.select}, weights {args.weights})"


def frame_columns(source):
    """The CSV's leading columns: the frame, and the model number or the time where known."""
    columns = [("frame", range(source.count), "int")]
    if source.models is not None:
        columns.append(("model", source.models, "int"))
    elif source.times is not None:
        columns.append(("time_ps", source.times, "time"))
    return columns


def format_time(time):
    # Files store times or time steps in single precision (2 ps reads back as 2.0000000657):
    # seven significant digits are all they hold.
    return np.format_float_positional(float(time), precision=7, fractional=False, trim="-")


def check_writable(option, path):
    # Checked before the work starts, so that a typo does not cost the whole computation.
    shown = printable(path)
    if os.path.isdir(path):
        raise InputError(f"{option} {shown}: is a directory")
    directory = os.path.dirname(path) or "."
    if not os.path.isdir(directory):
        raise InputError(f"{option} {shown}: no such directory {printable(directory)}")
    if not os.access(directory, os.W_OK):
        raise InputError(f"{option} {shown}: cannot write in {printable(directory)}")


def write(path, option, write_to):
    try:
        with open(path, "w", newline="") as out:
            write_to(out)
    except OSError as error:
        raise InputError(f"{option} {printable(path)}: cannot write: {error.strerror}") from None


def write_columns(path, columns):
    """Writes named columns as CSV; floats with repr(), which keeps every bit of the doubles.

    ``columns`` is a list of (header, values, format) with format one of "int", "float", "time".
    """
    formats = {"int": lambda value: str(int(value)), "float": lambda value: repr(float(value)),
               "text": str, "time": format_time}

    def write_to(out):
        out.write(",".join(header for header, _, _ in columns) + "\n")
        shown = [(values, formats[kind]) for _, values, kind in columns]
        for row in range(len(columns[0][1])):
            out.write(",".join(form(values[row]) for values, form in shown) + "\n")

    write(path, "--csv", write_to)
