"""Directives that generate the reference from the sources, so new names appear by themselves.

- ``geometry-python-api MODULE``: autodoc entries for every public name of a module (its
  ``__all__``, else the names without a leading underscore), classes, then functions, then data,
  with a summary table on top.
- ``geometry-cpp-headers GROUP``: a section per installed header of that group, rendered by
  breathe from Doxygen's XML. The headers are those ``cmake --install`` writes (every ``*.h``
  under ``src/``, ``detail/`` excluded); headers no group names fall into ``others``.
- ``geometry-cli``: the command line's help and the help of each of its subcommands, taken from
  ``python -m geometry ... --help`` when the manual is built.
- ``geometry-cpp-sample``: a C++ program that is compiled against the library and run during the
  build (the compiler and library come from the environment the CMake target sets); its output
  follows the code.

Doxygen runs once per build, on the installed headers through ``doxygen_filter.py``.
"""
import importlib
import inspect
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

from docutils import nodes
from docutils.parsers.rst import directives
from docutils.statemachine import StringList
from sphinx.errors import ExtensionError
from sphinx.util.docutils import SphinxDirective
from sphinx.util.nodes import nested_parse_with_titles

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
SOURCES = ROOT / "src"

# Header file name -> group of the C++ reference; anything else goes to "others".
GROUPS = {
    "points": ("Point3d.h", "Point2d.h", "LegacyArray.h"),
    "matrices": ("Matrix3x3.h", "Matrix4x4.h", "QuadraticMatrix.h", "Quaternion.h"),
    "fitting": ("Fitting.h",),
    "superposition": ("Superposition.h",),
    "splines": ("Spline.h",),
    "planar": ("Rect.h",),
}
GROUP_NAMES = tuple(GROUPS) + ("others",)


def installed_headers():
    """The headers cmake --install writes, relative to the include directory."""
    headers = []
    for path in sorted(SOURCES.rglob("*.h")):
        relative = path.relative_to(SOURCES)
        if "detail" not in relative.parts:
            headers.append(relative.as_posix())
    return headers


def header_group(header):
    name = pathlib.PurePosixPath(header).name
    for group, names in GROUPS.items():
        if name in names:
            return group
    return "others"


def public_names(module):
    names = getattr(module, "__all__", None)
    if names is None:
        names = [n for n in vars(module) if not n.startswith("_") and not inspect.ismodule(getattr(module, n))]
    return list(names)


def _parse(directive, lines):
    content = StringList(lines, source=directive.get_source_info()[0])
    node = nodes.section() if directive.name != "geometry-cpp-sample" else nodes.container()
    node.document = directive.state.document
    nested_parse_with_titles(directive.state, content, node)
    return node.children


class PythonApi(SphinxDirective):
    required_arguments = 1

    def run(self):
        name = self.arguments[0]
        module = importlib.import_module(name)
        classes, functions, data = [], [], []
        for attribute in public_names(module):
            value = getattr(module, attribute)
            if inspect.isclass(value):
                classes.append(attribute)
            elif callable(value):
                functions.append(attribute)
            else:
                data.append(attribute)
        lines = [".. currentmodule:: " + name, ""]
        for title, members in (("Classes", classes), ("Functions", functions)):
            if members:
                lines += [f".. rubric:: {title}", "", ".. autosummary::", ""]
                lines += ["   " + m for m in members] + [""]
        for title, members, directive in (("Classes", classes, "autoclass"),
                                          ("Functions", functions, "autofunction"),
                                          ("Constants", data, "autodata")):
            if not members:
                continue
            lines += [title, "-" * len(title), ""]
            for member in members:
                lines.append(f".. {directive}:: {member}")
                if directive == "autoclass":
                    lines += ["   :members:", "   :special-members: __call__, __getitem__, __len__, __iter__",
                              "   :undoc-members:"]
                lines.append("")
        self.env.note_dependency(module.__file__)
        return _parse(self, lines)


def _xml_text(element):
    """The text of a Doxygen description element as reStructuredText paragraphs and lists."""
    lines = []

    def inline(node):
        parts = [node.text or ""]
        for child in node:
            if child.tag not in ("itemizedlist", "orderedlist", "simplesect", "parameterlist"):
                parts.append(inline(child))
            parts.append(child.tail or "")
        return "".join(parts)

    def escape(text):
        return re.sub(r"([*`|_\\])", r"\\\1", " ".join(text.split()))

    for para in element.findall("para"):
        text = escape(inline(para))
        if text:
            lines += [text, ""]
        for listing in para.iter("itemizedlist"):
            for item in listing.findall("listitem"):
                lines += ["- " + escape(" ".join(inline(p) for p in item.findall("para"))), ""]
    return lines


class Reference:
    """What Doxygen's XML says about each installed header: its description and its entities."""

    def __init__(self, xml_dir):
        import xml.etree.ElementTree as ElementTree
        self.description = {}
        self.entities = {}
        classes = {}
        for path in sorted(pathlib.Path(xml_dir).glob("*.xml")):
            if path.name in ("index.xml", "Doxyfile.xml"):
                continue
            compound = ElementTree.parse(path).getroot().find("compounddef")
            if compound is None:
                continue
            kind = compound.get("kind")
            if kind == "file":
                location = compound.find("location").get("file")
                self.description[location] = _xml_text(compound.find("detaileddescription"))
            elif kind in ("class", "struct", "union"):
                # Nested classes are rendered with their enclosing class.
                name = compound.findtext("compoundname")
                classes[name] = (compound.find("location"), "doxygen" + ("class" if kind == "class" else kind))
            elif kind == "namespace":
                namespace = compound.findtext("compoundname")
                for member in compound.iter("memberdef"):
                    location = member.find("location")
                    name = f"{namespace}::{member.findtext('name')}"
                    member_kind = member.get("kind")
                    if member_kind == "function":
                        directive = "doxygenfunction"
                        name += member.findtext("argsstring") or ""
                    elif member_kind in ("variable", "typedef", "enum", "define"):
                        directive = "doxygen" + member_kind
                    else:
                        continue
                    self.entities.setdefault(location.get("file"), []).append(
                        (int(location.get("line")), directive, name))
        for name, (location, directive) in classes.items():
            if name.rsplit("::", 1)[0] not in classes:
                self.entities.setdefault(location.get("file"), []).append(
                    (int(location.get("line")), directive, name))
        for entities in self.entities.values():
            entities.sort()


class CppHeaders(SphinxDirective):
    required_arguments = 1

    def run(self):
        group = self.arguments[0]
        if group not in GROUP_NAMES:
            raise self.error(f"unknown header group {group!r}; one of {', '.join(GROUP_NAMES)}")
        reference = Reference(self.config.breathe_projects["geometry"])
        headers = [h for h in installed_headers() if header_group(h) == group]
        lines = []
        if not headers:
            lines += ["No installed header belongs to this group.", ""]
        for header in headers:
            title = f"<{header}>"
            lines += [title, "-" * len(title), ""] + reference.description.get(header, [])
            for _, directive, name in reference.entities.get(header, []):
                lines.append(f".. {directive}:: {name}")
                if directive in ("doxygenclass", "doxygenstruct", "doxygenunion"):
                    lines += ["   :members:", "   :undoc-members:"]
                lines.append("")
            self.env.note_dependency(str(SOURCES / header))
        return _parse(self, lines)


def _run_help(arguments):
    environment = dict(os.environ, COLUMNS="100")
    result = subprocess.run([sys.executable, "-m", "geometry", *arguments, "--help"], capture_output=True,
                            text=True, env=environment, check=False)
    if result.returncode != 0:
        raise ExtensionError(f"python -m geometry {' '.join(arguments)} --help failed:\n{result.stderr}")
    return result.stdout


# Lists the subcommands of `python -m geometry`: runs the command with its parser's parse_args
# replaced, and reads the choices of the parser's subcommand action.
SUBCOMMANDS = """
import argparse, runpy, sys
parsers = []
def capture(self, *args, **kwargs):
    parsers.append(self)
    raise SystemExit(0)
argparse.ArgumentParser.parse_args = argparse.ArgumentParser.parse_known_args = capture
sys.argv = ["geometry", "--help"]
try:
    runpy.run_module("geometry", run_name="__main__")
except SystemExit:
    pass
for parser in parsers[:1]:
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            print("\\n".join(action.choices))
"""


def _subcommands():
    result = subprocess.run([sys.executable, "-c", SUBCOMMANDS], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise ExtensionError(f"the subcommands of python -m geometry could not be listed:\n{result.stderr}")
    return result.stdout.split()


class CommandLine(SphinxDirective):
    def run(self):
        main = _run_help([])
        commands = _subcommands()
        lines = ["Usage", "-----", "", ".. code-block:: text", ""]
        lines += ["   " + line for line in main.rstrip().split("\n")] + [""]
        for command in commands:
            title = f"``{command}``"
            lines += [title, "-" * len(title), "", ".. code-block:: text", ""]
            lines += ["   " + line for line in _run_help([command]).rstrip().split("\n")] + [""]
        return _parse(self, lines)


def _built_library():
    """The libgeometry.so of the build tree whose Python module is imported, if there is one."""
    import geometry
    candidate = pathlib.Path(geometry.__file__).resolve().parents[2] / "libgeometry.so"
    return str(candidate) if candidate.exists() else None


class CppSample(SphinxDirective):
    has_content = True
    option_spec = {"args": directives.unchanged}

    def run(self):
        code = "\n".join(self.content) + "\n"
        compiler = os.environ.get("GEOMETRY_DOCS_CXX", "c++")
        library = os.environ.get("GEOMETRY_DOCS_LIBRARY") or _built_library()
        if not library:
            raise self.error("the C++ library was not found beside the Python module; build the manual "
                             "with `cmake --workflow --preset docs` or set GEOMETRY_DOCS_LIBRARY")
        with tempfile.TemporaryDirectory() as work:
            source = pathlib.Path(work, "sample.cpp")
            source.write_text(code)
            program = pathlib.Path(work, "sample")
            command = [compiler, "-std=c++17", "-O1", "-ffp-contract=off", "-Wall", "-Wextra", "-Werror",
                       "-I", str(SOURCES), str(source), library, f"-Wl,-rpath,{os.path.dirname(library)}",
                       "-o", str(program)]
            built = subprocess.run(command, capture_output=True, text=True, check=False)
            if built.returncode != 0:
                raise self.error(f"the C++ sample does not compile:\n{built.stderr}")
            ran = subprocess.run([str(program), *shlex.split(self.options.get("args", ""))], capture_output=True,
                                 text=True, cwd=ROOT, check=False, timeout=60)
            if ran.returncode != 0:
                raise self.error(f"the C++ sample exits with status {ran.returncode}:\n{ran.stderr}")
        lines = [".. code-block:: cpp", ""] + ["   " + line for line in self.content] + [""]
        lines += ["Output:", "", ".. code-block:: text", ""]
        lines += ["   " + line for line in ran.stdout.rstrip().split("\n")] + [""]
        return _parse(self, lines)


DOXYFILE = """
PROJECT_NAME           = Geometry
INPUT                  = {inputs}
OUTPUT_DIRECTORY       = {output}
GENERATE_XML           = YES
GENERATE_HTML          = NO
GENERATE_LATEX         = NO
XML_PROGRAMLISTING     = NO
FULL_PATH_NAMES        = YES
STRIP_FROM_PATH        = {sources}
STRIP_FROM_INC_PATH    = {sources}
INPUT_FILTER           = "{python} {filter}"
FILTER_SOURCE_FILES    = NO
EXTRACT_ALL            = YES
EXTRACT_PRIVATE        = NO
EXTRACT_STATIC         = YES
EXTRACT_LOCAL_CLASSES  = NO
HIDE_UNDOC_MEMBERS     = NO
MARKDOWN_SUPPORT       = NO
AUTOLINK_SUPPORT       = NO
ENABLE_PREPROCESSING   = YES
MACRO_EXPANSION        = YES
EXPAND_ONLY_PREDEF     = YES
PREDEFINED             = GEOMETRY_API= GEOMETRY_KEEP= GEOMETRY_INLINE=inline "__attribute__(x)="
QUIET                  = YES
WARNINGS               = NO
WARN_IF_UNDOCUMENTED   = NO
"""


def run_doxygen(app, config):
    output = pathlib.Path(app.doctreedir) / "doxygen"
    output.mkdir(parents=True, exist_ok=True)
    headers = [SOURCES / h for h in installed_headers()]
    doxyfile = DOXYFILE.format(inputs=" ".join(f'"{h}"' for h in headers), output=output, sources=SOURCES,
                               python=sys.executable, filter=HERE / "doxygen_filter.py")
    result = subprocess.run(["doxygen", "-"], input=doxyfile, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise ExtensionError(f"doxygen failed:\n{result.stderr}")
    config.breathe_projects = {"geometry": str(output / "xml")}
    config.breathe_default_project = "geometry"


# The compiled module the package re-exports from; the reference names the public path.
PRIVATE_MODULE = "geometry._geometry."


def public_signature(app, what, name, obj, options, signature, return_annotation):
    if signature is None and return_annotation is None:
        return None
    return tuple(s.replace(PRIVATE_MODULE, "geometry.") if s else s for s in (signature, return_annotation))


def escape_docstring(app, what, name, obj, options, lines):
    """Keeps plain-text docstrings from reading as markup (|x| is an absolute value, not a
    substitution; a parameter such as from_ is a name, not a link) and names the public module."""
    for i, line in enumerate(lines):
        line = line.replace(PRIVATE_MODULE, "geometry.")
        line = re.sub(r"(?<![\\`])\|([^|`\s][^|`]*)\|", r"\\|\1\\|", line)
        lines[i] = re.sub(r"(?<=\w)_(?=[\s,.;:)]|$)", r"\\_", line)


def setup(app):
    app.connect("autodoc-process-docstring", escape_docstring, priority=400)
    app.connect("autodoc-process-signature", public_signature)
    app.add_directive("geometry-python-api", PythonApi)
    app.add_directive("geometry-cpp-headers", CppHeaders)
    app.add_directive("geometry-cli", CommandLine)
    app.add_directive("geometry-cpp-sample", CppSample)
    app.connect("config-inited", run_doxygen, priority=100)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
