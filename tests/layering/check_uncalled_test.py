#!/usr/bin/env python3
"""Tests of check_uncalled.py.

Usage: check_uncalled_test.py <src folder> <build folder> <c++ compiler> <build type>

The function cases compile small fixtures with the build's compiler, as the
build compiles src/ (unoptimised, position-independent), and read them as a
build folder of their own; the last one plants an uncalled function beside
the real objects. The field cases run on a copy of the real sources with an
unread field planted in the configuration record.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_uncalled.py")
FUNCTION_LIST = os.path.join(HERE, "uncalled_functions.txt")
FIELD_LIST = os.path.join(HERE, "unread_fields.txt")
REAL_SRC = REAL_BUILD = COMPILER = BUILD_TYPE = None

sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import check_uncalled  # noqa: E402
import code_text  # noqa: E402


def run_check(mode, where, list_path):
    return code_text.run_check(CHECKER, mode, where, list_path)


class Folder:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="uncalled-check-")

    def write(self, rel, text):
        path = os.path.join(self.path, rel)
        code_text.write_file(path, text)
        return path

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def compile_object(source, obj):
    os.makedirs(os.path.dirname(obj), exist_ok=True)
    subprocess.run([COMPILER, "-std=c++20", "-O0", "-fPIC", "-c", source, "-o", obj], check=True)


class FunctionCases(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.addCleanup(self.folder.close)
        self.empty_list = self.folder.write("empty.txt", "")

    def build(self, sources):
        for name, text in sources.items():
            path = self.folder.write(os.path.join("code", name), textwrap.dedent(text))
            compile_object(path, os.path.join(self.folder.path, "build", "src", "lib",
                                              "CMakeFiles", "lib.dir", name + ".o"))
        return os.path.join(self.folder.path, "build")

    def test_calls_across_and_within_files_and_taken_addresses_count(self):
        build = self.build({
            "a.cpp": """
                namespace ns { int used_elsewhere(int x) { return x + 1; } }
                int used_here(int x) { return x * 2; }
                int only_by_a_table(int x) { return x; }
                struct Port { int (*entry)(int); };
                Port port{only_by_a_table};
                struct Base { virtual ~Base(); virtual int step(); };
                Base::~Base() {}
                int Base::step() { return used_here(3); }
                struct Made { Made(); int value; };
                Made::Made() : value(1) {}
                int never_called(int x) { return x - 1; }
                int main() { Made m; Base b; return b.step() + m.value; }
            """,
            "b.cpp": """
                namespace ns { int used_elsewhere(int x); }
                int calls_across() { return ns::used_elsewhere(1); }
                int overload(int x) { return x; }
                int overload(const char* s) { return s[0]; }
                int uses_one_overload() { return overload(1) + calls_across(); }
            """,
        })
        self.assertEqual(check_uncalled.uncalled_functions(build), {"never_called", "uses_one_overload"})
        code, out = run_check("--functions", build, self.empty_list)
        self.assertEqual(code, 1, out)
        self.assertIn("  never_called", out)
        listed = self.folder.write("listed.txt", "never_called  # kept for a tool\n"
                                                 "uses_one_overload  # kept for a tool\n")
        code, out = run_check("--functions", build, listed)
        self.assertEqual(code, 0, out)

    def test_a_listed_function_that_is_now_called_must_leave_the_list(self):
        build = self.build({"a.cpp": "int f() { return 1; }\nint main() { return f(); }\n"})
        listed = self.folder.write("listed.txt", "f  # kept for a tool\n")
        code, out = run_check("--functions", build, listed)
        self.assertEqual(code, 1, out)
        self.assertIn("no longer found", out)
        self.assertIn("  f", out)

    def test_an_entry_without_a_reason_is_refused(self):
        build = self.build({"a.cpp": "int f() { return 1; }\n"})
        listed = self.folder.write("listed.txt", "f\n")
        code, out = run_check("--functions", build, listed)
        self.assertEqual(code, 2, out)
        self.assertIn("has no reason", out)

    def test_parameters_are_cut_but_operator_call_and_templates_are_kept(self):
        cases = [
            ("ns::f(int, char const*) const", "ns::f"),
            ("C::operator()(int)", "C::operator()"),
            ("std::function<void (int)>::swap(std::function<void (int)>&)", "std::function<void (int)>::swap"),
            ("(anonymous namespace)::g(int)", "(anonymous namespace)::g"),
            ("plain", "plain"),
        ]
        for demangled, expected in cases:
            with self.subTest(demangled):
                self.assertEqual(check_uncalled.strip_parameters(demangled), expected)

    def test_a_function_planted_beside_the_real_objects_is_found(self):
        if BUILD_TYPE != "Debug":
            self.skipTest("the function check reads an unoptimised (Debug) build only")
        real = os.path.join(REAL_BUILD, "src")
        build = os.path.join(self.folder.path, "build")
        # The real objects, linked into a build folder of the test's own.
        for folder, _, files in os.walk(real):
            for name in files:
                if name.endswith(".o"):
                    source = os.path.join(folder, name)
                    target = os.path.join(build, "src", os.path.relpath(source, real))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    os.symlink(source, target)
        code, out = run_check("--functions", build, FUNCTION_LIST)
        self.assertEqual(code, 0, out)
        planted = self.folder.write("code/planted.cpp",
                                    "namespace kelvara_planted { int Nobody_calls_this(int x) { return x; } }\n")
        compile_object(planted, os.path.join(build, "src", "planted", "planted.cpp.o"))
        code, out = run_check("--functions", build, FUNCTION_LIST)
        self.assertEqual(code, 1, out)
        self.assertIn("  kelvara_planted::Nobody_calls_this", out)
        self.assertEqual(out.count("\n  "), 1, out)


class FieldCases(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.addCleanup(self.folder.close)
        self.src = os.path.join(self.folder.path, "src")
        shutil.copytree(REAL_SRC, self.src, ignore=shutil.ignore_patterns("*.o", "build*"))

    def plant_field(self, name):
        header = os.path.join(self.src, "foundation", "terminal_config.h")
        with open(header, encoding="utf-8") as f:
            text = f.read()
        start = text.index("struct TerminalConfigImage {")
        end = text.index("\n};", start)
        text = text[:end] + f"\n    std::uint8_t {name};" + text[end:]
        with open(header, "w", encoding="utf-8") as f:
            f.write(text)

    def add_source(self, rel, text):
        with open(os.path.join(self.src, rel), "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))

    def test_the_real_tree_matches_its_list(self):
        code, out = run_check("--fields", self.src, FIELD_LIST)
        self.assertEqual(code, 0, out)

    def test_a_planted_field_is_unread_until_something_reads_it(self):
        self.plant_field("PlantedOption")
        # A store, a comment, a log text and a local of the same name are no reads.
        self.add_source("terminal/planted_use.cpp", """
            #include "foundation/terminal_config.h"
            void planted_store(TerminalConfig* c) { c->PlantedOption = 1; }  // c->PlantedOption read here?
            const char* planted_text() { return "pConfig->PlantedOption"; }
            int planted_local() { int PlantedOption = 2; return PlantedOption; }
        """)
        code, out = run_check("--fields", self.src, FIELD_LIST)
        self.assertEqual(code, 1, out)
        self.assertIn("  PlantedOption", out)
        self.assertEqual(out.count("\n  "), 1, out)
        self.add_source("terminal/planted_read.cpp", """
            #include "foundation/terminal_config.h"
            int planted_read(const TerminalConfig& c) { return c.PlantedOption == 1 ? 7 : 0; }
        """)
        code, out = run_check("--fields", self.src, FIELD_LIST)
        self.assertEqual(code, 0, out)

    def test_a_listed_field_that_is_now_read_must_leave_the_list(self):
        listed = check_uncalled.read_list(FIELD_LIST)
        if not listed:
            self.skipTest("no field is listed")
        name = sorted(listed)[0]
        self.add_source("terminal/planted_read.cpp", f"""
            #include "foundation/terminal_config.h"
            const void* planted_read(const TerminalConfig* c) {{ return &c->{name}; }}
        """)
        code, out = run_check("--fields", self.src, FIELD_LIST)
        self.assertEqual(code, 1, out)
        self.assertIn("no longer found", out)
        self.assertIn(f"  {name}", out)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    REAL_SRC, REAL_BUILD, COMPILER, BUILD_TYPE = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1], verbosity=2)
