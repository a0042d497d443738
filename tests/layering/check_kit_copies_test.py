#!/usr/bin/env python3
"""Tests of check_kit_copies.py: each shape of copy of the text and byte kit
planted in a small tree fails by file and line; the kit's own forms, a
little-endian read, copies in comments and strings, and a copy marked as
differing on purpose pass; the real tree passes.

Usage: check_kit_copies_test.py <source root>
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import code_text  # noqa: E402

CHECKER = os.path.join(HERE, "check_kit_copies.py")
REAL_ROOT = None

# (file, planted line, words of the fault) for each shape refused.
REFUSED = [
    ("src/a/names.cpp", "    if (strcasecmp(name, \"NONE\") == 0) return 0;", "C library case-insensitive"),
    ("src/a/prefix.cpp", "    return ::strncasecmp(text, \"tts_\", 4) == 0;", "C library case-insensitive"),
    ("tests/a/names_test.cpp", "    EXPECT_EQ(0, _stricmp(a, b));", "C library case-insensitive"),
    ("src/a/in_place.cpp", "    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(y);",
     "written in place"),
    ("src/a/in_place_upper.cpp", "    match = toupper(cell) != ::toupper(want);", "written in place"),
    ("src/a/hex.cpp", "int hex(char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; }", "hexadecimal digit"),
    ("src/a/hex_upper.cpp", "    if (c >= 'A' && c <= 'F') return c - 'A' + 10;", "hexadecimal digit"),
    ("src/a/be16.cpp", "    const int length = (p[0] << 8) | p[1];", "big-endian"),
    ("src/a/be16_offset.cpp", "    ffw = static_cast<WORD>((data[at + 1] << 8) | data[at + 2]);", "big-endian"),
    ("src/a/be16_at.cpp", "    key = static_cast<std::uint16_t>(data.at(0) << 8 | data.at(1));", "big-endian"),
    ("fuzz/a/be32.cpp",
     "    return static_cast<DWORD>(b[0]) << 24 | static_cast<DWORD>(b[1]) << 16 | static_cast<DWORD>(b[2]) << 8 | b[3];",
     "big-endian"),
    ("tests/a/be32_brace.cpp", "    c = (std::uint32_t{h[8]} << 24) | (std::uint32_t{h[9]} << 16) | h[10] << 8 | h[11];",
     "big-endian"),
]

PASSED = [
    "    if (Equal_no_case(name, \"NONE\")) return 0;",
    "    const int length = Get_u16be(p);",
    "    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);",
    "    const int v = (s.high << 8) | pending[0];",
    "    const int w = (p[0] << 8) | p[2];",
    "    // strcasecmp(a, b) == 0 and (p[0] << 8) | p[1] in a comment",
    "    const char* s = \"strcasecmp(a, b) and c - 'a' + 10\";",
    "    c = static_cast<char>(c - 'a' + 'A');",
    "    // Not the kit's: digits of any base up to 36, not only hex.\n    if (c >= 'a' && c <= 'z') return c - 'a' + 10;",
    "    my_strcasecmp_counter++;",
]


class SmallTree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kit_copies_")
        self.addCleanup(shutil.rmtree, self.root)
        # The kit's own files hold the forms the check refuses elsewhere.
        code_text.write_file(os.path.join(self.root, "src/platform/byte_io.h"),
                             "inline int Get(const unsigned char* at) { return (at[0] << 8) | at[1]; }\n")
        code_text.write_file(os.path.join(self.root, "src/platform/text_kit.cpp"),
                             "int Hex_value(char32_t c) { return c - 'a' + 10; }\n")

    def plant(self, relative, line):
        code_text.write_file(os.path.join(self.root, relative), "void f() {\n" + line + "\n}\n")

    def check(self):
        return code_text.run_check(CHECKER, self.root)

    def test_the_kit_itself_passes(self):
        status, output = self.check()
        self.assertEqual(status, 0, output)

    def test_each_copy_fails_by_line(self):
        for relative, line, words in REFUSED:
            with self.subTest(relative=relative):
                self.plant(relative, line)
                status, output = self.check()
                os.remove(os.path.join(self.root, relative))
                self.assertEqual(status, 1, output)
                self.assertIn(f"{relative}:2: ", output)
                self.assertIn(words, output)

    def test_the_kit_other_orders_comments_strings_and_marked_copies_pass(self):
        for number, line in enumerate(PASSED):
            self.plant(f"src/a/passed_{number}.cpp", line)
        status, output = self.check()
        self.assertEqual(status, 0, output)

    def test_a_mark_does_not_reach_past_a_blank_line(self):
        self.plant("src/a/far.cpp", "    // Not the kit's: a reason.\n\n    return strcasecmp(a, b) == 0;")
        status, output = self.check()
        self.assertEqual(status, 1, output)
        self.assertIn("src/a/far.cpp:4: ", output)


class RealTree(unittest.TestCase):
    def test_the_real_tree_passes(self):
        status, output = code_text.run_check(CHECKER, REAL_ROOT)
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    REAL_ROOT = sys.argv.pop(1)
    unittest.main(verbosity=2)
