#!/usr/bin/env python3
"""Checks that tests wait for events, not for time.

Usage: check_test_sleeps.py <source root> <known list>

Read under tests/ (comments and strings blanked):
  - C++: usleep, nanosleep, sleep, std::this_thread::sleep_for/sleep_until,
    QTest::qWait, and poll or select given no descriptors (a poll of
    nothing, `::poll(nullptr, 0, ms)`, is a sleep);
  - Python: time.sleep;
  - the host scripts a test writes (the text of its C++ strings and its .sh
    files): a `sleep` inside a loop (`do sleep 0.1`, `; sleep 1; done`),
    which asks again after a fixed time.
A sleep that is itself what is under test, or a stand-in that stalls on
purpose, says so in a comment starting "Sleeps on purpose" on its line or on
the lines just above it (no blank line between). The known list holds the
sleeps not yet replaced, one "file: what" per line with its reason after
" -- "; it only shrinks: a listed sleep that is gone fails as stale.
Every fault is listed as file:line; the exit status is 1 when there is one.
"""

import os
import re
import sys

sys.dont_write_bytecode = True
from code_text import code_of, list_entries, marked, python_code_of, read_text, report, source_files, usage  # noqa: E402

CPP_SLEEP = re.compile(
    r"\b(?:usleep|nanosleep|sleep_for|sleep_until|qWait)\s*\(|(?<![\w.:>])(?:::)?sleep\s*\(\s*\d"
    r"|\bpoll\s*\(\s*(?:nullptr|NULL|0)\s*,\s*0\s*,"
    r"|\bselect\s*\(\s*0\s*,\s*(?:nullptr|NULL|0)\s*,\s*(?:nullptr|NULL|0)\s*,\s*(?:nullptr|NULL|0)\s*,")
PYTHON_SLEEP = re.compile(r"\btime\.sleep\s*\(|^\s*from\s+time\s+import\b.*\bsleep\b|(?<![\w.])sleep\s*\(")
SHELL_LOOP_SLEEP = re.compile(r"\bdo\s+sleep\b|\bsleep\s+[\d.]+\s*;?\s*(?:\\n|\n|;)?\s*done\b")
MARK = re.compile(r"(?://|#)\s*Sleeps on purpose")


def found_in(relative, text):
    """(line number, the sleep's text) of every sleep of a file, unmarked."""
    lines = text.split("\n")
    found = []
    if relative.endswith(".py"):
        code_lines = python_code_of(text).split("\n")
        patterns = [PYTHON_SLEEP]
    elif relative.endswith(".sh"):
        code_lines = lines
        patterns = [SHELL_LOOP_SLEEP]
    else:
        code_lines = code_of(text).split("\n")
        patterns = [CPP_SLEEP]
    for index, line in enumerate(code_lines):
        hit = next((m for m in (p.search(line) for p in patterns) if m), None)
        # A host script written from C++ strings: the raw line holds it.
        if not hit and not relative.endswith((".py", ".sh")):
            hit = SHELL_LOOP_SLEEP.search(lines[index])
        if hit and not marked(lines, index, MARK, reach=3):
            found.append((index + 1, lines[index].strip()))
    return found


def read_known(path):
    known = {}
    for number, line in list_entries(path, remarks_after=False):
        entry, _, reason = line.partition(" -- ")
        file, _, what = entry.partition(": ")
        if not reason.strip() or not what:
            raise SystemExit(f"{path}:{number}: a known sleep needs 'file: what -- reason'")
        known.setdefault(file.strip(), []).append(what.strip())
    return known


def faults_in(root, known):
    faults = []
    left = {file: list(whats) for file, whats in known.items()}
    tests = os.path.join(root, "tests")
    for relative, path in source_files(tests, (".h", ".cpp", ".py", ".sh")):
        relative = "tests/" + relative
        for number, line in found_in(relative, read_text(path)):
            listed = next((what for what in left.get(relative, []) if what in line), None)
            if listed is not None:
                left[relative].remove(listed)
                continue
            faults.append(f"{relative}:{number}: a test sleeps instead of waiting for an event: {line[:100]}")
    for file, whats in sorted(left.items()):
        for what in whats:
            faults.append(f"{file}: the known sleep '{what}' is gone: take it off the list")
    return faults


def main(argv):
    if len(argv) != 3:
        return usage(__doc__, 2)
    return report(faults_in(argv[1], read_known(argv[2])), ok="Test sleeps OK: tests wait for events")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
