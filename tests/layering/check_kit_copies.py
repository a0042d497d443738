#!/usr/bin/env python3
"""Checks that the code uses the text and byte kit (platform/text_kit.h,
platform/byte_io.h) instead of copies of it.

Usage: check_kit_copies.py <source root>

Refused in src/, tests/, bench/ and fuzz/ (comments and strings not read), outside the kit's own files:
  - a C library case-insensitive compare: strcasecmp, strncasecmp and their
    wide and vendor forms (Equal_no_case, Starts_no_case, Ends_no_case);
  - a case-insensitive compare written in place: tolower or toupper of one
    side compared with tolower or toupper of the other;
  - a hexadecimal digit decoded by hand: a letter digit turned into its value
    (`c - 'a' + 10`, `c - 'A' + 10`, `c - 87`, `c - 55`) (Hex_value);
  - a big-endian read by hand: a byte shifted up by 8, 16 or 24 and joined
    with the byte after it, `(p[0] << 8) | p[1]` (Get_u16be, Get_u32be,
    ByteReader::u16be/u32be).
A copy that differs from the kit on purpose says so in a comment starting
"Not the kit's" or "Not a copy of the kit's" on its line or at most a few
lines above it, with no blank line between. Every fault is listed as
file:line; the exit status is 1 when there is one.
"""

import os
import re
import sys

sys.dont_write_bytecode = True
from code_text import code_of, marked, read_text, report, source_files, usage  # noqa: E402

FOLDERS = ("src", "tests", "bench", "fuzz")
KIT_FILES = frozenset(("src/platform/text_kit.h", "src/platform/text_kit.cpp", "src/platform/byte_io.h"))
MARK = re.compile(r"//\s*Not (?:the kit's|a copy of the kit's)")

CASE_CALL = re.compile(r"(?<![\w.>])(?:::)?(?:strn?casecmp|_?strn?icmp|wcsn?casecmp|_?wcsn?icmp|strcmpi|"
                       r"lstrcmpiA?W?|CompareStringOrdinal)\s*\(")
CASE_IN_PLACE = re.compile(r"\b(?:std::)?(?:::)?to(?:lower|upper)\s*\((?:[^()]|\([^()]*\))*\)\s*[!=]=\s*"
                           r"(?:std::)?(?:::)?to(?:lower|upper)\s*\(")
# With character literals kept (the code is read with only comments and
# strings blanked for this one).
HEX_BY_HAND = re.compile(r"-\s*'[aA]'\s*\+\s*10\b|\+\s*10\s*-\s*'[aA]'|-\s*(?:87|55)\b(?=[^\n]*'[aAfF]')")
INDEX = r"(\w+)\s*(?:\[\s*([^\[\]]*?)\s*\]|\.at\(\s*([^()]*?)\s*\))"
BIG_ENDIAN = re.compile(INDEX + r"\s*[)}]?\s*<<\s*(8|16|24)\s*\)?\s*\|\s*\(?\s*(?:static_cast<[^<>]*>\s*\(\s*|"
                        r"[\w:]+\s*[({]\s*)?" + INDEX + r"\s*[)}]?\s*(?:<<\s*(\d+))?")


def _offset(index):
    """An index as (its name part, its number part): `at + 2` is ("at", 2),
    `3` is ("", 3); None when it is not of that form."""
    m = re.fullmatch(r"(?:([A-Za-z_][\w.>-]*)\s*)?(?:([+-])?\s*(\d+))?", index.strip())
    if not m or (not m.group(1) and not m.group(3)):
        return None
    number = int(m.group(3) or 0) * (-1 if m.group(2) == "-" else 1)
    return (m.group(1) or "", number)


def big_endian_reads(line):
    found = []
    for m in BIG_ENDIAN.finditer(line):
        first, second = m.group(1), m.group(5)
        if first != second:
            continue
        a = _offset(m.group(2) if m.group(2) is not None else m.group(3))
        b = _offset(m.group(6) if m.group(6) is not None else m.group(7))
        # The byte after shifted less (a little-endian read shifts it more).
        lower = m.group(8) is None or int(m.group(8)) < int(m.group(4))
        if a and b and a[0] == b[0] and b[1] == a[1] + 1 and lower:
            found.append(m.group(0))
    return found


def _code_keeping_characters(text):
    """Comments and strings blanked, character literals kept."""
    kept = []

    def hold(m):
        kept.append(m.group(0))
        return f"\x01{len(kept) - 1}\x02"
    held = re.sub(r"(?<![\w'])'(?:\\.|[^'\\\n]){1,4}'", hold, text)
    code = code_of(held)
    return re.sub(r"\x01(\d+)\x02", lambda m: kept[int(m.group(1))], code)


def faults_in_text(relative, text):
    lines = text.split("\n")
    code_lines = code_of(text).split("\n")
    char_lines = _code_keeping_characters(text).split("\n")
    faults = []
    for index, line in enumerate(code_lines):
        what = None
        if CASE_CALL.search(line):
            what = "a C library case-insensitive compare: use Equal_no_case/Starts_no_case (platform/text_kit.h)"
        elif CASE_IN_PLACE.search(line):
            what = "a case-insensitive compare written in place: use Equal_no_case (platform/text_kit.h)"
        elif index < len(char_lines) and HEX_BY_HAND.search(char_lines[index]):
            what = "a hexadecimal digit decoded by hand: use Hex_value (platform/text_kit.h)"
        elif big_endian_reads(line):
            what = "a big-endian read by hand: use Get_u16be/Get_u32be (platform/byte_io.h)"
        if what and not marked(lines, index, MARK):
            faults.append(f"{relative}:{index + 1}: {what}: {lines[index].strip()[:90]}")
    return faults


def faults_in(root):
    faults = []
    for folder in FOLDERS:
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for relative, path in source_files(os.path.join(root, folder)):
            relative = f"{folder}/{relative}"
            if relative in KIT_FILES:
                continue
            faults += faults_in_text(relative, read_text(path))
    return faults


def main(argv):
    if len(argv) != 2:
        return usage(__doc__, 3)
    return report(faults_in(argv[1]),
                  ok="Kit copies OK: case-insensitive compares, hex digits and big-endian reads use the kit")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
