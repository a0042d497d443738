"""What the code checks share: reading a C++ file as code only (comments,
strings and character literals blanked, lines and columns kept), walking a
tree's source files, finding the reasoned exceptions marked in comments,
and what every check's main() does: read its list, report its faults.

Each check imports it from its own folder (tests/check_roads.py adds this
folder to its path); the importers set sys.dont_write_bytecode first, so a
check run from the source tree leaves no cache beside it.
"""

import os
import re

SOURCE_SUFFIXES = (".h", ".cpp")

# A number first (its digit separators are not quotes: 1'000, 0xFF'FF), then
# raw strings (their text may hold quotes and comment marks), comments,
# strings and character literals (a "//" inside a string is not a comment).
_LEXEMES = re.compile(
    r"""(?P<number>\b\d[\w']*)"""
    r"""|(?P<raw>R"(?P<delim>[^()\\\s"]{0,16})\(.*?\)(?P=delim)")"""
    r"""|//[^\n]*|/\*.*?(?:\*/|\Z)"""
    r"""|"(?:\\.|[^"\\\n])*(?:"|$)|'(?:\\.|[^'\\\n])*(?:'|$)""",
    re.S | re.M)


def _blank(m):
    if m.group("number"):
        return m.group(0)
    return re.sub(r"[^\n]", " ", m.group(0))


def code_of(text):
    """The text with comments, strings and character literals turned into
    blanks, line breaks kept (so line numbers and columns still match)."""
    return _LEXEMES.sub(_blank, text)


_PYTHON_LEXEMES = re.compile(
    r'''[rbuRBU]*(?:"""(?:\\.|.)*?"""|\'\'\'(?:\\.|.)*?\'\'\'|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|#[^\n]*''',
    re.S)


def python_code_of(text):
    """A Python file's text with comments and strings blanked, line breaks
    kept."""
    return _PYTHON_LEXEMES.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def read_text(path):
    """A source file's text; bytes that are not UTF-8 are replaced."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def source_files(root, suffixes=SOURCE_SUFFIXES):
    """(path relative to root with "/" separators, full path) of every
    source file under root, in a stable order."""
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(suffixes):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def marked(lines, index, mark, reach=8):
    """Whether a comment matching `mark` stands on line `index` (0-based) of
    `lines` (the raw text's lines) or on one of the `reach` lines above it,
    with no blank line between: a reasoned exception."""
    for i in range(index, max(-1, index - reach - 1), -1):
        if i < 0 or i >= len(lines):
            return False
        if i != index and not lines[i].strip():
            return False
        if mark.search(lines[i]):
            return True
    return False


# ---- for the checks' main()s -----------------------------------------------

def list_entries(path, remarks_after=True):
    """(line number, text) of each entry of a check's list: blank lines and
    lines starting with '#' are left out; with remarks_after, a '#' also ends
    an entry (the rest of its line is a remark). Raises OSError when the
    list cannot be read."""
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        if remarks_after:
            line = line.split("#", 1)[0].strip()
        if line and not line.startswith("#"):
            yield number, line


def usage(doc, line=None):
    """Prints the check's usage (one line of its docstring, or all of it) to
    standard error; the exit status of a wrong call."""
    import sys
    text = doc.strip()
    print(text if line is None else text.splitlines()[line].strip(), file=sys.stderr)
    return 2


def report(faults, ok=None, summary=None):
    """Prints each fault, then `summary` (its {count} filled) when there are
    faults, or `ok` when there are none; the check's exit status."""
    for fault in faults:
        print(fault)
    if faults:
        if summary:
            print(summary.format(count=len(faults)))
        return 1
    if ok:
        print(ok)
    return 0


# ---- for the checks' own tests ---------------------------------------------

def write_file(path, text):
    """Writes a planted file, making its folders."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run_check(checker, *args):
    """Runs a check script; its exit status and everything it printed."""
    import subprocess
    import sys
    result = subprocess.run([sys.executable, "-B", checker, *args], capture_output=True, text=True, check=False)
    return result.returncode, result.stdout + result.stderr
