"""The command line: ``python3 -m geometry COMMAND STRUCTURE [TRAJECTORY ...]``.

Each command reads an ensemble or a trajectory (MDAnalysis; gemmi for ensembles whose models
differ), streams its frames through the library in blocks and prints a short table; ``--csv`` and
``--plot`` (matplotlib, Agg backend) write the results. Readers, matplotlib and tqdm are imported by
the commands only, so ``import geometry`` stays light and works without them.

Bad input (a file that cannot be read, a selection without atoms, frames of another size, a frame
index out of range) is reported as one line on stderr with exit status 2, never as a traceback.
"""
import argparse
import gc
import os
import sys

import geometry

from . import align, gyration, rmsd, rmsf
from .errors import BAD_INPUT, InputError
from .reading import quiet_readers

COMMANDS = (rmsd, rmsf, align, gyration)


class _Parser(argparse.ArgumentParser):
    # argparse prints the usage and then the message; one line is easier to read in a script's log.
    def error(self, message):
        if message.startswith("the following arguments are required") and "STRUCTURE" in message:
            message = ("missing STRUCTURE: give a structure file (PDB, mmCIF, GRO, PSF, ...), "
                       "then any TRAJECTORY files")
        raise InputError(f"{message} (see {self.prog} --help)")


def program_name():
    # Run with -m, argv[0] is the path of __main__.py; as a console script it is the script's name.
    if os.path.basename(sys.argv[0]) == "__main__.py":
        return "python3 -m geometry"
    return os.path.basename(sys.argv[0]) or "geometry"


def parser():
    made = _Parser(prog=program_name(), description="Geometry library tools.")
    made.add_argument("--version", action="version", version=f"%(prog)s {geometry.__version__}")
    commands = made.add_subparsers(dest="command", metavar="COMMAND", required=True,
                                   parser_class=_Parser)
    for command in COMMANDS:
        command.add_parser(commands)
    return made


def main(argv=None):
    """Runs the command line; returns the exit status."""
    prog = program_name()
    # Readers that fail half-opened print their __del__'s traceback when they are collected,
    # which may be long after the error was reported: collect them here, silently.
    with quiet_readers():
        try:
            args = parser().parse_args(argv)
            return args.run(args)
        except InputError as error:
            print(f"{prog}: error: {error}", file=sys.stderr)
            return BAD_INPUT
        except MemoryError:
            print(f"{prog}: error: out of memory: select fewer atoms or frames", file=sys.stderr)
            return BAD_INPUT
        except KeyboardInterrupt:
            print(f"{prog}: interrupted", file=sys.stderr)
            return 130
        finally:
            gc.collect()
