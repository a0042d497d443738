#!/usr/bin/env python3
"""Tests of check_port_includers.py: in a small tree, a file including a port
header and using nothing of it fails, by file and line, whatever the shape
of what it uses elsewhere; each kind of declaration, once used, passes; the
real tree passes, and a copy of the real main-window port header is read the
same way.

Usage: check_port_includers_test.py <source root>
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
import check_port_includers  # noqa: E402

CHECKER = os.path.join(HERE, "check_port_includers.py")
REAL_ROOT = None

HEADER = """#pragma once
#include <string>
// Comment_only_name is not a declaration.
#define DEMO_LIMIT 12
namespace demo {
struct DemoPort {
    void (*entry)(int) = nullptr;
    int member_only = 0;
};
DemoPort& Demo_port();
void Bind_demo_port(const DemoPort& port);
extern int Demo_counter;
inline constexpr int DEMO_SIZE = 4;
enum DemoColour { DEMO_RED, DEMO_GREEN = 3 };
enum class DemoMode { plain, fancy };
using DemoText = std::string;
extern void (*Demo_hook)(const char* text);
template <typename T> T Demo_pick(T a, T b) { return a < b ? a : b; }
}  // namespace demo
"""


class SmallTree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="port_includers_")
        self.addCleanup(shutil.rmtree, self.root)
        code_text.write_file(os.path.join(self.root, "src/session/demo_port.h"), HEADER)

    def plant(self, relative, body):
        code_text.write_file(os.path.join(self.root, relative),
                             '#include <vector>\n#include "session/demo_port.h"\n' + body)

    def check(self):
        return code_text.run_check(CHECKER, self.root)

    def test_the_names_are_read_from_the_header(self):
        names = check_port_includers.declared_names(HEADER)
        for name in ("DEMO_LIMIT", "DemoPort", "Demo_port", "Bind_demo_port", "Demo_counter", "DEMO_SIZE",
                     "DemoColour", "DEMO_RED", "DEMO_GREEN", "DemoMode", "DemoText", "Demo_hook", "Demo_pick"):
            self.assertIn(name, names)
        # Members, parameters, scoped entries and comments are not the header's names.
        for name in ("entry", "member_only", "port", "text", "plain", "fancy", "Comment_only_name", "demo", "T"):
            self.assertNotIn(name, names)

    def test_each_kind_of_use_passes(self):
        uses = ["int a = DEMO_LIMIT;", "demo::DemoPort p;", "void f() { demo::Demo_port(); }",
                "int b = demo::Demo_counter;", "int c[demo::DEMO_SIZE];", "int d = demo::DEMO_GREEN;",
                "demo::DemoMode m = demo::DemoMode::fancy;", "demo::DemoText t;",
                "void g() { demo::Demo_hook(nullptr); }", "int e = demo::Demo_pick(1, 2);"]
        for number, use in enumerate(uses):
            self.plant(f"src/user/use_{number}.cpp", use + "\n")
        status, output = self.check()
        self.assertEqual(status, 0, output)

    def test_an_includer_using_nothing_fails_by_line(self):
        self.plant("src/user/fine.cpp", "void f() { demo::Bind_demo_port({}); }\n")
        self.plant("tests/user/idle_test.cpp", "int main() { return 0; }\n")
        status, output = self.check()
        self.assertEqual(status, 1, output)
        self.assertIn("tests/user/idle_test.cpp:2: includes session/demo_port.h", output)
        self.assertNotIn("fine.cpp", output)

    def test_names_in_comments_strings_or_members_are_no_use(self):
        self.plant("tools/user/talk.cpp",
                   "// Demo_port() is what we would call\n"
                   "const char* s = \"DemoPort DEMO_LIMIT\";\n"
                   "struct Other { int member_only; void entry(int); };\n"
                   "int Comment_only_name = 0;\n")
        status, output = self.check()
        self.assertEqual(status, 1, output)
        self.assertIn("tools/user/talk.cpp:2:", output)

    def test_a_name_moved_out_of_the_header_stops_counting(self):
        self.plant("bench/user/moved.cpp", "int x = demo::Demo_counter;\n")
        self.assertEqual(self.check()[0], 0)
        header = os.path.join(self.root, "src/session/demo_port.h")
        code_text.write_file(header, HEADER.replace("extern int Demo_counter;\n", ""))
        status, output = self.check()
        self.assertEqual(status, 1, output)
        self.assertIn("bench/user/moved.cpp:2:", output)


class RealTree(unittest.TestCase):
    def test_the_real_tree_passes(self):
        status, output = code_text.run_check(CHECKER, REAL_ROOT)
        self.assertEqual(status, 0, output)

    def test_an_unused_includer_of_the_main_window_port_fails(self):
        root = tempfile.mkdtemp(prefix="port_includers_real_")
        self.addCleanup(shutil.rmtree, root)
        header = "src/session/main_window_port.h"
        code_text.write_file(os.path.join(root, header), code_text.read_text(os.path.join(REAL_ROOT, header)))
        code_text.write_file(os.path.join(root, "src/shell/user.cpp"),
                             '#include "session/main_window_port.h"\nvoid f() { Main_window().post_message; }\n')
        code_text.write_file(os.path.join(root, "src/shell/idle.cpp"),
                             '#include "session/main_window_port.h"\nint Main_window_text = 0;  // a name that moved away\n')
        status, output = code_text.run_check(CHECKER, root)
        self.assertEqual(status, 1, output)
        self.assertIn("src/shell/idle.cpp:1:", output)
        self.assertNotIn("user.cpp", output)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    REAL_ROOT = sys.argv.pop(1)
    unittest.main(verbosity=2)
