"""The Geometry manual: Sphinx with autodoc and numpydoc for Python, Doxygen and breathe for C++.

Build it with ``cmake --workflow --preset docs`` (which builds the Python module first and puts the
manual in build/docs), or by hand with the module on the path:
``PYTHONPATH=build/default/python python3 -m sphinx -W docs build/docs``.
"""
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "_ext"))

try:
    import geometry
except ImportError as error:
    raise RuntimeError(
        "the manual documents the built module: run `cmake --workflow --preset docs`, or put the "
        "build's python directory on PYTHONPATH (PYTHONPATH=build/default/python)") from error

project = "Geometry"
author = "the Geometry developers"
copyright = "the Geometry developers"
release = geometry.__version__
version = release

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.doctest",
    "sphinx.ext.mathjax",
    "numpydoc",
    "sphinx_gallery.gen_gallery",
    "breathe",
    "geometry_docs",
]

exclude_patterns = ["_build", "gallery/README.txt", "**.ipynb_checkpoints"]
templates_path = []
default_role = "literal"

# Every cross-reference must resolve; the manual is built offline, so the types of numpy and the
# standard library that the signatures name are not links (no intersphinx).
nitpicky = True
nitpick_ignore_regex = [
    (r"py:.*", r"(numpy|np|typing|collections\.abc|dask|distributed|os)(\..*)?"),
    (r"py:.*", r"(handle|array_like|ndarray|optional|callable|iterable|sequence|object|int|float|bool|str|"
               r"complex|bytes|tuple|list|dict|None|type|slice|Any|Callable|Sequence|Iterable)"),
    # Alternatives written out in a signature ("float or numpy.ndarray").
    (r"py:class", r".+ or .+"),
    # The namespaces are not entities of their own in the reference.
    (r"cpp:identifier", r"(Geometry|Common)(::(WrapAround|NumericUtils))?"),
    (r"cpp:.*", r"(std|size_t|uint32_t|int32_t|uint64_t|int64_t|ptrdiff_t)(::.*)?"),
]

autodoc_default_options = {"member-order": "bysource"}
autodoc_typehints = "signature"
autosummary_generate = False
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
numpydoc_validation_checks = set()
numpydoc_xref_param_type = False

# The names every sample may use; numpy prints as it does by default, as the docstrings expect.
doctest_global_setup = """
import numpy as np
import geometry
"""

breathe_default_members = ("members",)
breathe_show_include = True
breathe_domain_by_extension = {"h": "cpp"}

sphinx_gallery_conf = {
    "examples_dirs": str(HERE / "gallery"),
    "gallery_dirs": "auto_gallery",
    "filename_pattern": r"/plot_",
    "ignore_pattern": r"(/_|__init__\.py)",
    "download_all_examples": False,
    "remove_config_comments": True,
    "abort_on_example_error": True,
    "only_warn_on_example_error": False,
    "min_reported_time": 10 ** 6,
    "show_memory": False,
    "plot_gallery": "True",
}

html_theme = "furo"
html_title = f"Geometry {release}"
html_static_path = []
html_show_sourcelink = False
html_theme_options = {"navigation_with_keys": True}
