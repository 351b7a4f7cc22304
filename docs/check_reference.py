"""Checks that the built manual documents every public Python name and every installed header.

Usage: check_reference.py HTML_DIR BUILD_DIR

The Python names are geometry.__all__ and the public names of geometry.dask; each must have its
entry (an anchor with its full name) in the reference pages. The headers are those that
`cmake --install BUILD_DIR` writes (installed here into a scratch prefix); each must have its
section in the C++ reference.
"""
import html
import pathlib
import subprocess
import sys
import tempfile

import geometry
import geometry.dask


def public_names(module):
    names = getattr(module, "__all__", None)
    if names is None:
        names = [n for n in vars(module) if not n.startswith("_")]
    return names


def installed_headers(build_dir):
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run(["cmake", "--install", str(build_dir), "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        include = pathlib.Path(prefix, "include")
        return sorted(p.relative_to(include).as_posix() for p in include.rglob("*.h"))


def main(html_dir, build_dir):
    html_dir = pathlib.Path(html_dir)
    missing = []
    for module, page in ((geometry, "reference/python.html"), (geometry.dask, "reference/dask.html")):
        text = (html_dir / page).read_text()
        for name in public_names(module):
            if f'id="{module.__name__}.{name}"' not in text:
                missing.append(f"{module.__name__}.{name} (in {page})")
    cpp = "".join(p.read_text() for p in sorted((html_dir / "reference" / "cpp").glob("*.html")))
    headers = installed_headers(build_dir)
    if not headers:
        missing.append(f"any installed header (cmake --install {build_dir} wrote none)")
    for header in headers:
        if html.escape(f"<{header}>") not in cpp:
            missing.append(f"<{header}> (in reference/cpp)")
    if missing:
        print("not in the reference:\n  " + "\n  ".join(missing), file=sys.stderr)
        return 1
    print(f"the reference documents {sum(len(public_names(m)) for m in (geometry, geometry.dask))} "
          f"Python names and {len(headers)} installed headers")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
