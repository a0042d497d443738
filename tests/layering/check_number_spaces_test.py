#!/usr/bin/env python3
"""Tests of the number-space check (check_number_spaces.py) and of the
headers' own compile-time check.

Usage: check_number_spaces_test.py <src folder> <C++ compiler>

The real tree must pass. A copy of it, with one second definition planted at
a time, must fail naming it: a menu command in a core file, a private
message in another folder (in each form a definition can take, named as a
message or not), a second name for a number inside a window's header, a
name of a number-space header defined again elsewhere, and a literal
where a message or a command goes; what only looks like one must pass. A number
planted inside a block a header already takes (a scanner range, the zoom
levels) must fail that header's compile-time check.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import code_text  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_number_spaces.py")
REAL_SRC = COMPILER = None


def run_check(src):
    return code_text.run_check(CHECKER, src)


class NumberSpaces(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="number_spaces_")
        cls.src = os.path.join(cls.folder, "src")
        # Only the sources the check reads.
        shutil.copytree(REAL_SRC, cls.src, ignore=lambda d, names: [
            n for n in names if not os.path.isdir(os.path.join(d, n)) and not n.endswith((".h", ".cpp"))])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def plant(self, name, text, append=False):
        """Writes (or appends to) a file of the copy; undone when the case ends."""
        path = os.path.join(self.src, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                original = f.read()
            self.addCleanup(code_text.write_file, path, original)
        else:
            original = ""
            self.addCleanup(os.remove, path)
        code_text.write_file(path, original + text if append else text)

    def compile_header(self, header):
        unit = os.path.join(self.folder, "unit.cpp")
        with open(unit, "w", encoding="utf-8") as f:
            f.write(f"#include \"{header}\"\n")
        result = subprocess.run([COMPILER, "-std=c++20", "-fsyntax-only", "-I", self.src, unit],
                                capture_output=True, text=True, check=False)
        return result.returncode, result.stdout + result.stderr

    def test_the_real_tree_passes(self):
        status, output = run_check(REAL_SRC)
        self.assertEqual(status, 0, output)
        self.assertIn("Number spaces OK", output)

    def test_a_second_definition_fails_and_is_named(self):
        cases = [
            # (file, text, append to it, what the report must say)
            ("terminal/planted.cpp", "namespace {\nconstexpr unsigned PARAMETERS_COMMAND = 40158;\n}\n", False,
             "terminal/planted.cpp:2: PARAMETERS_COMMAND = 40158 is a menu command number outside "
             "foundation/menu_commands.h"),
            # The stylus message under a name of its own, where it was once kept.
            ("web/browser/planted.cpp", "constexpr unsigned WM_PAGE_STYLUS_OFF = 0x24FD;\n", False,
             "web/browser/planted.cpp:1: WM_PAGE_STYLUS_OFF = 9469 is a private window message outside the "
             "number-space headers"),
            # An offset from WM_USER is a private message as well.
            ("shell/app/planted.h", "#pragma once\nconstexpr UINT WM_SHELL_OWN = WM_USER + 7;\n", False,
             "shell/app/planted.h:2: WM_SHELL_OWN = 1031 is a private window message outside"),
            # A second name for a number inside the window's own header.
            ("session/main_window_messages.h", "constexpr UINT WM_KELVARACE_ALSO_IGNORED = 9220;\n", True,
             "WM_KELVARACE_ALSO_IGNORED = 9220 repeats WM_KELVARACE_IGNORED"),
            ("foundation/menu_commands.h", "constexpr UINT ID_QUIT = 40027;\n", True,
             "ID_QUIT = 40027 repeats ID_TERM_EXIT"),
            # A header's name defined again, whatever its value.
            ("script/planted.h", "#pragma once\nconstexpr int ID_FORCED_EXIT = 176;\n", False,
             "script/planted.h:2: ID_FORCED_EXIT is defined again outside foundation/menu_commands.h"),
            # A system message of the window layer copied into a second file.
            ("shell/app/planted.cpp", "constexpr UINT WM_DRAWITEM = 0x002B;\n", False,
             "WM_DRAWITEM is defined in more than one place (platform/ui/controls.h:"),
            # One a window's header answers, likewise.
            ("shell/app/planted.cpp", "constexpr UINT WM_NCHITTEST = 0x0084;\n", False,
             "shell/app/planted.cpp:1: WM_NCHITTEST is defined again outside shell/app/keyboard_window.h"),
            # Every form of definition, read by its value.
            ("terminal/planted.h", "#pragma once\n#define WM_TERMINAL_OWN 9480\n", False,
             "terminal/planted.h:2: WM_TERMINAL_OWN = 9480 is a private window message outside"),
            ("terminal/planted.h", "#pragma once\nenum {\n    WM_FIRST_OWN = 9481,\n};\n", False,
             "terminal/planted.h:3: WM_FIRST_OWN = 9481 is a private window message outside"),
            ("terminal/planted.cpp", "const unsigned int WM_CONST_OWN = 9482;\n", False,
             "terminal/planted.cpp:1: WM_CONST_OWN = 9482 is a private window message outside"),
            ("terminal/planted.cpp", "constexpr unsigned int WM_BRACED_OWN{9483};\n", False,
             "terminal/planted.cpp:1: WM_BRACED_OWN = 9483 is a private window message outside"),
            # A new number as an offset from another window's message.
            ("terminal/planted.cpp", "constexpr UINT NEXT_OWN = WM_KELVARACE_SPEECH_FAILED + 1;\n", False,
             "terminal/planted.cpp:1: NEXT_OWN = 9474 is a private window message outside"),
            # Named for neither, but used as a message and as a command.
            ("terminal/planted.cpp", "constexpr UINT REFRESH_NOW = 9484;\n"
             "void f(HWND h) { PostMessage(h, REFRESH_NOW, 0, 0); }\n", False,
             "terminal/planted.cpp:1: REFRESH_NOW = 9484 is a private window message outside"),
            ("terminal/planted.cpp", "enum : unsigned { OPEN_SETTINGS = 40158 };\n"
             "void f(HWND h) { PostMessage(h, WM_COMMAND, OPEN_SETTINGS, 0); }\n", False,
             "terminal/planted.cpp:1: OPEN_SETTINGS = 40158 is a menu command number outside"),
            # Literals where a message or a command goes.
            ("terminal/planted.cpp", "void f(HWND h) { SendMessage(h, 9235, 0, 0); }\n", False,
             "terminal/planted.cpp:1: the literal 9235 stands where a window message goes"),
            ("terminal/planted.cpp", "constexpr UINT LIST[] = {WM_KEYDOWN,\n    9239};\n", False,
             "terminal/planted.cpp:2: the literal 9239 stands where a window message goes"),
            ("terminal/planted.cpp", "LRESULT proc(HWND h, UINT message, WPARAM w, LPARAM l) {\n"
             "    switch (message) {\n    case 9461:\n        return 0;\n    }\n    return 0;\n}\n", False,
             "terminal/planted.cpp:3: the literal 9461 stands where a window message goes"),
            ("terminal/planted.cpp", "void f(HWND h) { PostMessage(h, WM_COMMAND, 40027, 0); }\n", False,
             "terminal/planted.cpp:1: the literal 40027 stands where a menu command goes"),
        ]
        for name, text, append, expected in cases:
            with self.subTest(name=name, expected=expected):
                self.plant(name, text, append)
                status, output = run_check(self.src)
                self.doCleanups()
                self.assertEqual(status, 1, output)
                self.assertIn(expected, output)
                self.assertIn("1 number definitions out of place", output)
        # What only looks like one passes: control ids in a switch over a
        # command's id inside a window procedure, a code page number, a
        # size, and a system control's message from the window layer.
        self.plant("terminal/planted.cpp",
                   "constexpr int FIELD_DELETE = 1265;\nconstexpr int CODE_PAGE = 40001;\n"
                   "constexpr unsigned BUFFER = 0x8000;\n"
                   "LRESULT proc(HWND h, UINT message, WPARAM w, LPARAM l) {\n"
                   "    switch (message) {\n    case WM_COMMAND:\n        switch (w & 0xFFFF) {\n"
                   "        case FIELD_DELETE:\n            SendMessage(h, TB_ENABLEBUTTON, 0, 0);\n"
                   "            return 0;\n        }\n        return 0;\n    }\n    return 0;\n}\n")
        status, output = run_check(self.src)
        self.doCleanups()
        self.assertEqual(status, 0, output)
        # Every plant was undone: the copy passes again.
        status, output = run_check(self.src)
        self.assertEqual(status, 0, output)

    def test_a_number_inside_a_taken_block_fails_the_build(self):
        for header in ("session/main_window_messages.h", "session/terminal_window_messages.h",
                       "foundation/menu_commands.h"):
            with self.subTest(header=header):
                status, output = self.compile_header(header)
                self.assertEqual(status, 0, output)
        cases = [
            # A new message inside the scanner's block of scan-data messages.
            ("session/main_window_messages.h", "MAIN_WINDOW_MESSAGE_NUMBERS", "WM_KELVARACE_NEW = 9300",
             "a main-window message number is defined twice"),
            # The screen-size message given the stylus message's number again.
            ("session/terminal_window_messages.h", "TERMINAL_WINDOW_MESSAGE_NUMBERS", "WM_KELVARACE_NEW = 9469",
             "a terminal-window message number is defined twice"),
            # A command among the zoom levels.
            ("foundation/menu_commands.h", "MENU_COMMAND_NUMBERS", "ID_NEW = 40194",
             "a menu command number is defined twice"),
        ]
        for header, table, definition, expected in cases:
            with self.subTest(header=header, definition=definition):
                path = os.path.join(self.src, header)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                opening = f"inline constexpr NumberRange {table}[] = {{\n"
                self.assertIn(opening, text)
                name = definition.split(" ")[0]
                planted = text.replace(opening, f"constexpr UINT {definition};\n{opening}    Single_number({name}),\n")
                self.plant(header, planted)
                status, output = self.compile_header(header)
                self.doCleanups()
                self.assertNotEqual(status, 0, output)
                self.assertIn(expected, output)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        sys.exit(2)
    REAL_SRC, COMPILER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
