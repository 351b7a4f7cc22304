"""The Python examples of the README run as written."""

import contextlib
import io
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def _blocks():
    if not README.is_file():
        pytest.skip("README.md not found beside the package sources")
    blocks = re.findall(r"^```python\n(.*?)^```$", README.read_text(), flags=re.S | re.M)
    assert len(blocks) >= 2, "the README has lost a Python example"
    return blocks


def _run(block):
    output = io.StringIO()
    with contextlib.redirect_stdout(output):
        exec(compile(block, str(README), "exec"), {})
    return output.getvalue()


def test_readme_example_runs():
    assert _run(_blocks()[0]).count("\n") >= 4


# MDAnalysis warns about its own future changes on import and when it reads a DCD file.
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_readme_reader_example_runs_from_the_checkout(monkeypatch):
    pytest.importorskip("MDAnalysis")
    block = next(b for b in _blocks() if "frames_from" in b)
    # The README runs it from the top of the checkout, where examples/data is.
    monkeypatch.chdir(README.parent)
    printed = _run(block)
    assert printed.startswith("[0.    0.") and printed.count(".") == 20


def test_readme_cells_example_finds_the_contacts_and_the_shell():
    block = next(b for b in _blocks() if "neighbor_pairs" in b)
    lines = _run(block).splitlines()
    assert lines[0] == "0"
    assert lines[1].startswith("[[0, 1], [2, 0], [2, 2], [3, 0], [3, 1], [3, 2]]")
    assert lines[-1] == "91 waters in the first shell"
