"""Builds the compiled module geometry._geometry together with the library's sources.

The package lives in python/ of the library's source tree: the C++ sources and the version are
read from the tree around it, so install from a checkout (see the README).
"""

import pathlib
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

here = pathlib.Path(__file__).resolve().parent
root = here.parent
if not (root / "src" / "Common" / "Geometry").is_dir():
    raise SystemExit("setup.py: the library's sources (../src) were not found; install from a checkout")

version = re.search(r"project\(Geometry\s+VERSION\s+([0-9.]+)", (root / "CMakeLists.txt").read_text()).group(1)
# setuptools takes sources as paths relative to this file.
sources = sorted(p.relative_to(here).as_posix() for p in (here / "src").glob("*.cpp"))
sources += sorted("../" + p.relative_to(root).as_posix() for p in (root / "src" / "Common").rglob("*.cpp"))

ParallelCompile("GEOMETRY_BUILD_JOBS", default=4).install()

extension = Pybind11Extension(
    "geometry._geometry",
    sources,
    include_dirs=["../src"],
    define_macros=[("GEOMETRY_VERSION", f'"{version}"'), ("GEOMETRY_BUILDING_LIBRARY", None)],
    # The library's results are defined by the order of its operations: no contraction into FMA,
    # no fast-math, the optimisation level of its release builds.
    extra_compile_args=["-O2", "-ffp-contract=off"],
    cxx_std=17,
)

setup(version=version, ext_modules=[extension], cmdclass={"build_ext": build_ext})
