#!/usr/bin/env python3
"""Checks that no function under src/ grows past the length bound.

Usage: check_function_length.py <src folder> <known list>

A function runs from the line of its name to its closing brace (Universal
Ctags gives both; a lambda's lines belong to the function holding it). A
function longer than LIMIT lines fails unless the known list holds it, one
"file function length" per line (the file relative to src/); the list only
shrinks: a listed function longer than its listed length fails, and so does
an entry whose function is gone or now within the bound (take it off). The
check first proves itself on a planted long function. Exit status 1 on a
fault, 2 when it cannot run (no ctags, a bad list).
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
from code_text import list_entries, report, usage, write_file  # noqa: E402

LIMIT = 150


class CheckError(Exception):
    pass


def function_lengths(src):
    """{(file relative to src, function name): longest length in lines}."""
    ctags = shutil.which("ctags")
    if not ctags:
        raise CheckError("ctags (Universal Ctags) is needed")
    result = subprocess.run([ctags, "-R", "--languages=C++", "--kinds-c++=f", "--fields=+ne", "--extras=-q",
                             "-o", "-", "."], cwd=src, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise CheckError(f"ctags failed: {result.stderr.strip()}")
    lengths = {}
    for line in result.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) < 4 or fields[0].startswith("__anon"):
            continue
        extras = dict(field.split(":", 1) for field in fields[3:] if ":" in field)
        if "line" not in extras or "end" not in extras:
            continue
        key = (os.path.normpath(fields[1]).replace(os.sep, "/"), fields[0])
        length = int(extras["end"]) - int(extras["line"]) + 1
        lengths[key] = max(length, lengths.get(key, 0))
    return lengths


def read_known(path):
    known = {}
    for number, line in list_entries(path):
        parts = line.split()
        if len(parts) != 3 or not parts[2].isdigit():
            raise CheckError(f"{path}:{number}: expected 'file function length'")
        known[(parts[0], parts[1])] = int(parts[2])
    return known


def faults_in(src, known):
    lengths = function_lengths(src)
    faults = []
    for (file, name), length in sorted(lengths.items()):
        if length <= LIMIT:
            continue
        listed = known.get((file, name))
        if listed is None:
            faults.append(f"{file}: {name} is {length} lines, over {LIMIT}: split it")
        elif length > listed:
            faults.append(f"{file}: {name} grew to {length} lines (listed at {listed}): split it")
    for (file, name), listed in sorted(known.items()):
        length = lengths.get((file, name))
        if length is None or length <= LIMIT:
            faults.append(f"{file}: {name} is listed but {'gone' if length is None else 'within the bound'}: "
                          f"take it off the list")
    return faults


def self_test():
    """A planted function one line over the bound fails; one at it passes."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="function_length_") as src:
        body = "".join(f"    x += {i};\n" for i in range(LIMIT - 3))
        write_file(os.path.join(src, "a/at_bound.cpp"), "int at_bound(int x) {\n" + body + "    return x;\n}\n")
        write_file(os.path.join(src, "a/over.cpp"), "int over(int x) {\n" + body + "    x += 1;\n    return x;\n}\n")
        faults = faults_in(src, {})
        if not any(f.startswith("a/over.cpp: over is") for f in faults):
            problems.append("self-test: a planted function over the bound passed")
        if any("at_bound" in f for f in faults):
            problems.append("self-test: a planted function at the bound failed")
        if faults_in(src, {("a/over.cpp", "over"): LIMIT + 1}):
            problems.append("self-test: a listed function at its listed length failed")
    return problems


def main(argv):
    if len(argv) != 3:
        return usage(__doc__, 2)
    try:
        faults = self_test() + faults_in(argv[1], read_known(argv[2]))
    except CheckError as e:
        print(e, file=sys.stderr)
        return 2
    return report(faults, ok=f"Function length OK: none over {LIMIT} lines but the listed ones, none of them longer")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
