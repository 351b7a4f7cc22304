"""The Doxygen filter documents declarations and nothing else (run by the docs target)."""
import pytest

from doxygen_filter import convert

HEADER = """\
// Thing.h: what the file holds,
// on two lines.
#pragma once

namespace Geometry {

// A note about the whole file.

// The record.
struct Record {
    bool ok;  // true when usable,
};            // false after a failed read

// The class.
class Thing {
public:
    double x; // the first coordinate

    // Doubles the value.
    double Twice() const
    {
        // inside a body: never documentation
        return 2.0 * x; // nor this
    }
    const char* url = "http://example.org"; // a string with // inside
};
} // namespace Geometry
"""


@pytest.mark.parametrize("expected", [
    "/// \\file",
    "/// What the file holds,",
    "/// on two lines.",
    "/// A note about the whole file.",
    "/// The record.",
    "    bool ok;  ///< true when usable, false after a failed read",
    "/// The class.",
    "    double x; ///< the first coordinate",
    "    /// Doubles the value.",
    "        // inside a body: never documentation",
    "        return 2.0 * x; // nor this",
    '    const char* url = "http://example.org"; ///< a string with // inside',
    "}",
])
def test_converted_line(expected):
    assert expected in convert(HEADER.split("\n"))


def test_file_note_is_marked_as_such():
    lines = convert(HEADER.split("\n"))
    assert lines[lines.index("/// A note about the whole file.") - 1] == "/// \\file"
