#!/usr/bin/env python3
"""Tests of the include-direction check of check_layers.py.

Usage: check_layers_test.py <src folder> <folder map file> <allowed graph file>

The small cases run on fixture trees written into a temporary folder; the
last ones run the check on the real tree as it is (which must pass) and on
copies of it with one upward include planted, in a library's folder and in a
sub-folder that has no library of its own (each must fail, naming it).
"""

import os
import shutil
import sys
import tempfile
import textwrap
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import code_text  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")
REAL_SRC = REAL_MAP = REAL_GRAPH = None

GRAPH = """\
low:
low_ui: low
iface: low
high: iface low
anything: *
gen_tool: low
"""

MAP = """\
low low
low_ui low/ui
iface iface
high high
anything top
gen_tool gen program
"""

# A tree every case starts from; it keeps to GRAPH.
FILES = {
    "low/a.h": "#pragma once\n#include <vector>\n#include \"not_ours.h\"\n",
    "low/a.cpp": "#include \"low/a.h\"\n#include \"a.h\"\n",
    "low/ui/w.h": "#pragma once\n",
    "low/ui/w.cpp": "#include \"low/ui/w.h\"\n#include \"low/a.h\"\n",
    "iface/only.h": "#pragma once\n#include \"low/a.h\"\n",
    "high/b.h": "#pragma once\n#include \"iface/only.h\"\n",
    "high/b.cpp": "#include \"high/b.h\"\n#include \"low/a.h\"\n",
    "gen/tool.h": "#pragma once\n",
    "gen/tool.cpp": "#include \"low/a.h\"\n#include \"gen/tool.h\"\n",
    # A sub-folder with no line of its own is its parent's.
    "high/detail/d.h": "#pragma once\n#include \"low/a.h\"\n#include \"high/b.h\"\n",
    "high/detail/d.cpp": "#include \"high/detail/d.h\"\n#include \"d.h\"\n",
    "top/main.cpp": "#include \"high/b.h\"\n#include \"low/ui/w.h\"\n",
}


def run_check(src, folder_map, graph):
    return code_text.run_check(CHECKER, "--includes", src, folder_map, graph)


class FixtureTree(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="layering_includes_")
        self.addCleanup(shutil.rmtree, self.folder)
        self.src = os.path.join(self.folder, "src")
        for name, text in FILES.items():
            self.write(name, text)
        self.map = os.path.join(self.folder, "map.txt")
        self.graph = os.path.join(self.folder, "graph.txt")
        with open(self.map, "w", encoding="utf-8") as f:
            f.write(MAP)
        with open(self.graph, "w", encoding="utf-8") as f:
            f.write(GRAPH)

    def write(self, name, text):
        code_text.write_file(os.path.join(self.src, name), text)

    def check(self):
        return run_check(self.src, self.map, self.graph)

    def test_a_tree_that_keeps_to_the_graph_passes(self):
        status, output = self.check()
        self.assertEqual(status, 0, output)
        self.assertIn("Include direction OK", output)

    def test_upward_includes_fail_and_are_named(self):
        cases = [
            # (file, its text, what the report must say)
            ("low/up.cpp", "#include \"high/b.h\"\n", "low/up.cpp:1: low includes high's header high/b.h"),
            # In a header too, and with spaces inside the directive.
            ("low/up.h", "#pragma once\n  #  include \"high/b.h\"\n",
             "low/up.h:2: low includes high's header high/b.h"),
            # A sub-folder is its own library: its parent may not use it
            # unless the graph says so, even through a name relative to the
            # including file.
            ("low/sub.cpp", "#include \"ui/w.h\"\n", "low/sub.cpp:1: low includes low_ui's header low/ui/w.h"),
            # A header-only library is checked like any other.
            ("low/iface_user.cpp", "#include \"iface/only.h\"\n",
             "low/iface_user.cpp:1: low includes iface's header iface/only.h"),
            # Angle brackets naming a project header count as well.
            ("high/ui_user.cpp", "#include <low/ui/w.h>\n",
             "high/ui_user.cpp:1: high includes low_ui's header low/ui/w.h"),
            # A program's folder: no library may include from it.
            ("high/gen_user.cpp", "#include \"gen/tool.h\"\n",
             "high/gen_user.cpp:1: high includes the program gen_tool's file gen/tool.h"),
            # Not even one that may use every library.
            ("top/gen_user.cpp", "#include \"gen/tool.h\"\n",
             "top/gen_user.cpp:1: anything includes the program gen_tool's file gen/tool.h"),
            # A program keeps to its own line of the graph.
            ("gen/up.cpp", "#include \"high/b.h\"\n", "gen/up.cpp:1: gen_tool includes high's header high/b.h"),
            # A sub-folder with no library of its own keeps its parent's
            # rules, for a header and a source, however deep.
            ("low/detail/up.h", "#pragma once\n#include \"high/b.h\"\n",
             "low/detail/up.h:2: low includes high's header high/b.h"),
            ("low/detail/deeper/up.cpp", "#include <high/b.h>\n",
             "low/detail/deeper/up.cpp:1: low includes high's header high/b.h"),
            # A program's sub-folder likewise.
            ("gen/part/up.h", "#include \"iface/only.h\"\n",
             "gen/part/up.h:1: gen_tool includes iface's header iface/only.h"),
            # And a file of a parent's sub-folder counts as the parent's.
            ("low/uses_detail.cpp", "#include \"high/detail/d.h\"\n",
             "low/uses_detail.cpp:1: low includes high's header high/detail/d.h"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                self.write(name, text)
                status, output = self.check()
                os.remove(os.path.join(self.src, name))
                shutil.rmtree(os.path.join(self.src, "low", "detail"), ignore_errors=True)
                shutil.rmtree(os.path.join(self.src, "gen", "part"), ignore_errors=True)
                self.assertEqual(status, 1, output)
                self.assertIn(expected, output)
                self.assertIn("1 includes not allowed", output)

    def test_includes_that_name_no_project_file_are_not_edges(self):
        # "not_ours.h" and <vector> in low/a.h resolve to nothing under src.
        self.write("low/c.cpp", "#include <string>\n#include \"high/missing.h\"\n#include \"../outside.h\"\n")
        self.write("../outside.h", "#pragma once\n#include \"high/b.h\"\n")
        status, output = self.check()
        self.assertEqual(status, 0, output)

    def test_sources_in_a_folder_nothing_owns_fail(self):
        # A top folder with no line, and no line above it: its files could
        # include anything unseen, so the folder itself is the fault.
        self.write("stray/x.h", "#pragma once\n#include \"high/b.h\"\n")
        status, output = self.check()
        self.assertEqual(status, 1, output)
        self.assertIn("Folders holding sources of no library or program", output)
        self.assertIn("  stray\n", output)
        # Including it is a fault as well.
        self.write("high/stray_user.cpp", "#include \"stray/x.h\"\n")
        status, output = self.check()
        self.assertIn("high/stray_user.cpp:1: high includes a header of no library stray/x.h", output)

    def test_a_folder_of_sub_folders_only_needs_no_owner(self):
        # src/emulation holds only its emulations' folders.
        self.write("group/one/x.h", "#pragma once\n")
        with open(self.map, "a", encoding="utf-8") as f:
            f.write("one group/one\n")
        with open(self.graph, "a", encoding="utf-8") as f:
            f.write("one:\n")
        status, output = self.check()
        self.assertEqual(status, 0, output)

    def test_a_library_missing_from_the_graph_fails(self):
        self.write("stray/x.h", "#pragma once\n")
        with open(self.map, "a", encoding="utf-8") as f:
            f.write("stray stray\n")
        status, output = self.check()
        self.assertEqual(status, 1, output)
        self.assertIn("Libraries and programs with no line", output)
        self.assertIn("stray", output)

    def test_a_bad_folder_map_stops_the_check(self):
        cases = [
            ("low nowhere\n", "is not a folder"),
            ("low ../..\n", "is not inside"),
            ("low low\nother low\n", "holds both low and other"),
            ("just-one-field\n", "expected 'library folder'"),
            ("low low library\n", "expected 'library folder'"),
            ("# nothing\n", "lists no library"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                with open(self.map, "w", encoding="utf-8") as f:
                    f.write(text)
                status, output = self.check()
                self.assertEqual(status, 2, output)
                self.assertIn(expected, output)


class RealTree(unittest.TestCase):
    def test_the_real_tree_passes(self):
        status, output = run_check(REAL_SRC, REAL_MAP, REAL_GRAPH)
        self.assertEqual(status, 0, output)

    def test_an_include_planted_up_the_real_tree_fails(self):
        folders = {}
        with open(REAL_MAP, encoding="utf-8") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 2:
                    folders[fields[0]] = fields[1]
        if "terminal" not in folders or "shell" not in folders:
            self.skipTest("the build has no terminal or shell library")
        folder = tempfile.mkdtemp(prefix="layering_real_")
        self.addCleanup(shutil.rmtree, folder)
        src = os.path.join(folder, "src")
        shutil.copytree(REAL_SRC, src,
                        ignore=lambda _d, names: [n for n in names if n.endswith((".png", ".bin", ".dat"))])
        # The terminal core names the shell only through the session ports.
        shell_folder = os.path.join(src, folders["shell"])
        header = sorted(n for n in os.listdir(shell_folder) if n.endswith(".h"))[0]
        target = f"{folders['shell']}/{header}"
        terminal_folder = os.path.join(src, folders["terminal"])
        user = sorted(n for n in os.listdir(terminal_folder) if n.endswith(".cpp"))[0]
        with open(os.path.join(terminal_folder, user), "a", encoding="utf-8") as f:
            f.write(textwrap.dedent(f"""
                #include "{target}"
                """))
        status, output = run_check(src, REAL_MAP, REAL_GRAPH)
        self.assertEqual(status, 1, output)
        self.assertIn(f"terminal includes shell's header {target}", output)
        self.assertIn("1 includes not allowed", output)

    def test_an_include_planted_up_from_a_sub_folder_without_a_library_fails(self):
        # A header in a new sub-folder of the terminal core (a folder the
        # build has no library for) including the shell, in a copy of the
        # real tree.
        folders = {}
        with open(REAL_MAP, encoding="utf-8") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 2:
                    folders[fields[0]] = fields[1]
        if "terminal" not in folders or "shell" not in folders:
            self.skipTest("the build has no terminal or shell library")
        folder = tempfile.mkdtemp(prefix="layering_real_")
        self.addCleanup(shutil.rmtree, folder)
        src = os.path.join(folder, "src")
        shutil.copytree(REAL_SRC, src,
                        ignore=lambda _d, names: [n for n in names if n.endswith((".png", ".bin", ".dat"))])
        shell_folder = os.path.join(src, folders["shell"])
        header = sorted(n for n in os.listdir(shell_folder) if n.endswith(".h"))[0]
        target = f"{folders['shell']}/{header}"
        planted = os.path.join(src, folders["terminal"], "planted_sub", "planted.h")
        os.makedirs(os.path.dirname(planted))
        with open(planted, "w", encoding="utf-8") as f:
            f.write(f'#pragma once\n#include "{target}"\n')
        status, output = run_check(src, REAL_MAP, REAL_GRAPH)
        self.assertEqual(status, 1, output)
        self.assertIn(f"{folders['terminal']}/planted_sub/planted.h:2: terminal includes shell's header {target}",
                      output)
        self.assertIn("1 includes not allowed", output)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        sys.exit(2)
    REAL_SRC, REAL_MAP, REAL_GRAPH = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
