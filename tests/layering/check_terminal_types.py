#!/usr/bin/env python3
"""Checks that the terminal-type index is asked about through its table
(src/session/terminal_types.h) and never tested against numbers elsewhere.

Usage: check_terminal_types.py <src folder>

Refused outside the table's header: an ordering comparison of a terminal
type (`term_type > 17`, `term_type >= TERM_TYPE_HP`) and an equality with a
bare number (`term_type == 26`). Equality with a named row
(`term_type == TERM_TYPE_NONE`) is a question of identity and passes. The
check first proves itself on planted lines. Exit status 1 on a fault.
"""

import re
import sys

sys.dont_write_bytecode = True
from code_text import code_of, read_text, report, source_files, usage  # noqa: E402

TABLE = "session/terminal_types.h"
TYPE = r"\b(?:term_type|terminal_type|requested_term_type)\b"
ORDERING = re.compile(TYPE + r"\s*(?:<=|>=|<(?![<=])|>(?![>=]))\s*[\w(]|[\w)]\s*(?:<=|>=|<(?![<=])|>(?![>=]))\s*(?:\w+(?:->|\.))?" + TYPE)
NUMBER = re.compile(TYPE + r"\s*(?:==|!=)\s*\d|\d\s*(?:==|!=)\s*(?:\w+(?:->|\.))?" + TYPE)


def faults_in_text(relative, text):
    faults = []
    for number, line in enumerate(code_of(text).split("\n"), 1):
        if re.search(r"#\s*include|template\s*<|static_cast\s*<", line) and not re.search(TYPE, line):
            continue
        if ORDERING.search(line) or NUMBER.search(line):
            faults.append(f"{relative}:{number}: the terminal type is tested against a number: "
                          f"ask {TABLE} ({line.strip()[:80]})")
    return faults


def faults_in(src):
    faults = []
    for relative, path in source_files(src):
        if relative == TABLE:
            continue
        faults += faults_in_text(relative, read_text(path))
    return faults


def self_test():
    refused = ["if (t->term_type > 17) {", "return s.term_type >= TERM_TYPE_HP;", "x = term_type == 26;",
               "if (10 <= session->term_type) {", "ok = term_type<18;"]
    passed = ["if (t->term_type == TERM_TYPE_NONE) {", "if (Is_3270_terminal_type(s->term_type)) {",
              "std::vector<int> term_types;", "// term_type > 17 in a comment",
              "static_cast<int>(t->term_type)"]
    problems = []
    for line in refused:
        if not faults_in_text("planted.cpp", line + "\n"):
            problems.append(f"self-test: not refused: {line}")
    for line in passed:
        if faults_in_text("planted.cpp", line + "\n"):
            problems.append(f"self-test: refused wrongly: {line}")
    return problems


def main(argv):
    if len(argv) != 2:
        return usage(__doc__, 3)
    return report(self_test() + faults_in(argv[1]),
                  ok="Terminal types OK: every question about a type goes through its table")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
