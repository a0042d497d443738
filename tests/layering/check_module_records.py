#!/usr/bin/env python3
"""Checks that module records stay private to their modules and follow one
naming rule.

Usage: check_module_records.py <src folder> <allow-list file>

A module record is a variable of namespace scope whose type is a struct or
class defined in the tree (not a number, a handle, a standard container or
a constant table). The check refuses:
  - an `extern` declaration of a record (in a header or a source file): the
    record then belongs to every file that includes it. Its module keeps it
    in an anonymous namespace and offers a reader returning a const
    reference, or operations named for what they do;
  - a record defined at namespace scope in a source file whose name breaks
    the rule: lowercase words joined by underscores (`message_screen_state`),
    no `g_` prefix, no capitals.
Records not yet made private are listed in the allow-list file, one
`path name  reason` a line (path relative to src/); the list only shrinks:
an entry that no longer matches a fault is a fault itself, so that a record
made private leaves the list in the same change.

Code is read with comments and strings blanked. Every fault is listed as
file:line with the name; the exit status is 1 when there is one, 0 otherwise.
"""

import os
import re
import sys

sys.dont_write_bytecode = True
from code_text import code_of, list_entries, report, source_files, usage  # noqa: E402

# Names of types defined in the tree: `struct X {`, `class X final : ...`.
TYPE_DEFINITION = re.compile(r"(?<!enum )\b(?:struct|class)\s+(?:alignas\s*\([^)]*\)\s*)?([A-Za-z_]\w*)\s*(?:final\s*)?[:{]")
# `extern T name;` (also `extern ns::T name;`), one declaration a line.
EXTERN = re.compile(r"^\s*extern\s+(?!\"C\")((?:(?:const|volatile|constexpr)\s+)*)([A-Za-z_][\w:]*)\s+([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*;")
# A definition at namespace scope: no indentation, optional `static`.
DEFINITION = re.compile(
    r"^(?:static\s+|inline\s+)*((?:(?:const|constexpr|volatile|thread_local)\s+)*)([A-Za-z_][\w:]*)\s+"
    r"([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*(?:;|=|\{)")
GOOD_NAME = re.compile(r"^[a-z][a-z0-9]*(?:_[a-z0-9]+)*$")


def good_name(name):
    return bool(GOOD_NAME.match(name)) and not name.startswith("g_")


def faults_of(src):
    """(relative path, line, name, what) of every fault in the tree."""
    codes = {}
    types = set()
    for relative, path in source_files(src):
        with open(path, encoding="utf-8", errors="replace") as f:
            codes[relative] = code_of(f.read())
        types.update(TYPE_DEFINITION.findall(codes[relative]))
    faults = []
    for relative, code in codes.items():
        depth = 0
        for number, line in enumerate(code.split("\n"), 1):
            m = EXTERN.match(line)
            if m and not m.group(1).strip() and m.group(2).split("::")[-1] in types:
                faults.append((relative, number, m.group(3), "extern record (make it private to its module)"))
                continue
            if relative.endswith(".cpp"):
                m = DEFINITION.match(line)
                if (m and not m.group(1).strip() and m.group(2) not in ("return", "using", "typedef", "namespace")
                        and m.group(2).split("::")[-1] in types and not good_name(m.group(3))):
                    faults.append((relative, number, m.group(3),
                                   "record name breaks the rule (lowercase_words, no g_ prefix)"))
    return faults


def read_allowed(path):
    """{(relative path, name): line number} of the allow-list."""
    allowed = {}
    for number, line in list_entries(path):
        words = line.split()
        if len(words) < 3:
            raise SystemExit(f"{path}:{number}: an entry is `path name reason`")
        allowed[(words[0], words[1])] = number
    return allowed


def main(argv):
    if len(argv) != 3:
        return usage(__doc__)
    src, allow_list = argv[1], argv[2]
    allowed = read_allowed(allow_list)
    used = set()
    bad = []
    for relative, number, name, what in faults_of(src):
        if (relative, name) in allowed:
            used.add((relative, name))
            continue
        bad.append(f"{relative}:{number}: {name}: {what}")
    for (relative, name), number in sorted(allowed.items(), key=lambda item: item[1]):
        if (relative, name) not in used:
            bad.append(f"{allow_list}:{number}: {relative} {name}: no longer a fault; remove the entry")
    return report(bad, summary="{count} module record fault(s)")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
