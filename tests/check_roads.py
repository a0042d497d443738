#!/usr/bin/env python3
"""Checks docs/ROADS.md against the code: every row names a file that exists
and a function defined in that file (not only called or declared there).

    check_roads.py <source root>

It also checks itself first: a copy of the page with a row naming a function
that is nowhere defined, and one naming a function only called in its file,
must each be refused by name. Exit status 1 on any fault.
"""

import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "layering"))
from code_text import code_of, read_text  # noqa: E402

ROW = re.compile(r"^\|\s*\d+\s*\|\s*`([^`]+)`\s*\|\s*`([^`]+)`\s*\|")


def defines(text, function):
    """True when `function` (a name or Class::name) is defined at the top of a
    line in `text`: its name, a parameter list, and a body before any `;`."""
    pattern = re.compile(r"^(?:[\w:<>,*&~]+[ \t]+)*[*&]*" + re.escape(function) + r"\s*\(", re.M)
    for m in pattern.finditer(text):
        rest = text[m.end():]
        depth, i = 1, 0
        while i < len(rest) and depth > 0:
            depth += {"(": 1, ")": -1}.get(rest[i], 0)
            i += 1
        tail = rest[i:].lstrip()
        # Qualifiers and initialiser lists may stand between ")" and "{".
        body = re.match(r"(?:const|noexcept|override|final|->\s*[\w:<>*&]+|\s)*(?::[^;{]*)?\{", tail)
        if body:
            return True
    return False


def faults_in(page, root):
    faults = []
    rows = 0
    for number, line in enumerate(page.splitlines(), 1):
        m = ROW.match(line)
        if not m:
            continue
        rows += 1
        path, function = m.group(1), m.group(2)
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            faults.append(f"line {number}: {path} does not exist")
            continue
        if not defines(code_of(read_text(full)), function):
            faults.append(f"line {number}: {function} is not defined in {path}")
    if rows == 0:
        faults.append("no rows found")
    return faults


def self_test(page, root):
    planted = {
        "Planted_function_nowhere": "| 99 | `src/terminal/emulator.cpp` | `Planted_function_nowhere` | planted |",
        # Called in this file, defined in another.
        "Process_one_input": "| 99 | `src/terminal/emulator.cpp` | `Process_one_input` | planted |",
    }
    problems = []
    for name, row in planted.items():
        faults = faults_in(page + "\n" + row + "\n", root)
        if not any(name in fault for fault in faults):
            problems.append(f"self-test: the planted row for {name} was not refused")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[4].strip(), file=sys.stderr)
        return 2
    root = argv[1]
    with open(os.path.join(root, "docs", "ROADS.md"), encoding="utf-8") as f:
        page = f.read()
    faults = self_test(page, root) + faults_in(page, root)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("docs/ROADS.md: every hop's function is defined in its file")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
