"""Doxygen input filter: reads the library's plain // header comments as documentation.

The headers are written to be read as they stand, with ordinary // comments: a block directly
above a declaration documents it, a comment at the end of a member's line documents that member,
the opening line says what the file holds, and a block followed by a blank line at namespace level
is a note about the whole file. This filter turns those into Doxygen's forms (///, ///<, \\file)
without touching the headers. Comments inside function bodies stay plain, so they never leak into
the documentation of the function.
"""
import re
import sys

TOKENS = re.compile(r"[{}]|\b(?:namespace|class|struct|union|enum)\b")
CLOSING_ONLY = re.compile(r"^\s*}[\s;]*$")


def split_comment(line):
    """The code before a // comment and the comment's text (None when the line has none)."""
    quote = None
    i = 0
    while i < len(line) - 1:
        c = line[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif line.startswith("//", i):
            return line[:i], line[i + 2:]
        i += 1
    return line, None


def convert(lines):
    out = []
    # One entry per open brace: "ns" for a namespace, "type" for a class, struct, union or enum,
    # "body" for anything else (function bodies, initialisers).
    stack = []
    pending = None
    i = 0
    while i < len(lines):
        code, text = split_comment(lines[i])
        documented = all(kind != "body" for kind in stack)
        if i == 0 and text is not None and not code.strip():
            # The opening comment, up to the first line of code, says what the file holds.
            summary = re.sub(r"^\s*[\w.]+\.h:\s*", "", text)
            out += ["/// \\file", "/// " + summary[:1].upper() + summary[1:]]
            i += 1
            while i < len(lines):
                c, t = split_comment(lines[i])
                if t is None or c.strip():
                    break
                out.append("///" + t)
                i += 1
            continue
        if text is not None and not code.strip():
            block = []
            while i < len(lines):
                c, t = split_comment(lines[i])
                if t is None or c.strip():
                    break
                block.append((c, t))
                i += 1
            following = lines[i].strip() if i < len(lines) else ""
            if not documented:
                marker = "//"
            elif following and not CLOSING_ONLY.match(following):
                marker = "///"
            elif all(kind == "ns" for kind in stack):
                out.append(block[0][0] + "/// \\file")
                marker = "///"
            else:
                marker = "//"
            out.extend(indent + marker + t for indent, t in block)
            continue
        if text is not None and documented:
            if not CLOSING_ONLY.match(code):
                out.append(code + "///<" + text)
            elif out and out[-1].find("///<") == len(code):
                # A comment aligned with the member's above it continues that member's.
                out[-1] += text
                out.append(code.rstrip())
            else:
                out.append(code.rstrip())
        else:
            out.append(lines[i])
        for match in TOKENS.finditer(code):
            token = match.group(0)
            if token == "{":
                stack.append(pending or "body")
                pending = None
            elif token == "}":
                if stack:
                    stack.pop()
            else:
                pending = "ns" if token == "namespace" else "type"
        if code.rstrip().endswith(";"):
            pending = None
        i += 1
    return out


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as source:
        lines = source.read().split("\n")
    sys.stdout.write("\n".join(convert(lines)))
