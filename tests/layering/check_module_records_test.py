#!/usr/bin/env python3
"""Tests of the module-record check (check_module_records.py).

Usage: check_module_records_test.py <src folder> <allow-list file>

The real tree must pass with its allow-list. In a small tree of its own, each
bad shape is planted alone and must fail naming the record: an `extern`
record in a header (and in a source file, and one of a type in a namespace),
a file-local record named with capitals or a `g_` prefix, and a stale
allow-list entry. The good forms must pass: a record in an anonymous
namespace named by the rule, read through a function returning a const
reference; extern numbers, handles, strings and constant tables; an allowed
entry.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_module_records.py")
REAL_SRC = REAL_ALLOWED = None

GOOD_HEADER = """#pragma once
// The widget module's record, read through Widget().
#include <string>
struct WidgetState {
    int count = 0;
};
struct WidgetTable {
    int first;
};
const WidgetState& Widget();
void Count_widget();
extern int Widget_total;
extern HWND Widget_window;
extern std::string Widget_folder;
extern const WidgetTable Widget_table[4];
extern "C" int widget_entry;
"""
GOOD_SOURCE = """#include "widget/widget.h"
namespace {
WidgetState widget_state;
WidgetState spare_widgets[2];
}  // namespace
int Widget_total = 0;
const WidgetTable Widget_table[4] = {};
const WidgetState& Widget() { return widget_state; }
void Count_widget() {
    WidgetState Local_copy = widget_state;  // a local, not a record
    ++widget_state.count;
    (void)Local_copy;
}
// extern WidgetState commented_out;
const char* text = "extern WidgetState in_a_string;";
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run_check(src, allowed):
    result = subprocess.run([sys.executable, CHECKER, src, allowed], capture_output=True, text=True, check=False)
    return result.returncode, result.stdout + result.stderr


class RealTree(unittest.TestCase):
    def test_real_tree_passes(self):
        code, out = run_check(REAL_SRC, REAL_ALLOWED)
        self.assertEqual(0, code, out)


class ModuleRecords(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="module_records_")
        self.addCleanup(shutil.rmtree, self.folder)
        self.src = os.path.join(self.folder, "src")
        self.allowed = os.path.join(self.folder, "allowed.txt")
        write(os.path.join(self.src, "widget", "widget.h"), GOOD_HEADER)
        write(os.path.join(self.src, "widget", "widget.cpp"), GOOD_SOURCE)
        write(self.allowed, "# nothing allowed\n")

    def plant(self, relative, text):
        write(os.path.join(self.src, relative), text)

    def assert_fails_naming(self, name, where):
        code, out = run_check(self.src, self.allowed)
        self.assertEqual(1, code, out)
        self.assertIn(f"{where}", out)
        self.assertIn(f": {name}: ", out)

    def test_good_forms_pass(self):
        code, out = run_check(self.src, self.allowed)
        self.assertEqual(0, code, out)

    def test_extern_record_in_a_header_fails(self):
        self.plant("widget/widget_shared.h", '#pragma once\n#include "widget/widget.h"\n'
                   "extern WidgetState widget_state;\n")
        self.assert_fails_naming("widget_state", "widget/widget_shared.h:3")

    def test_extern_record_of_a_namespaced_type_fails(self):
        self.plant("widget/gadget.h", "#pragma once\nnamespace kit {\nclass Gadget final : public Base {\n};\n}\n"
                   "extern kit::Gadget gadget_state;\n")
        self.assert_fails_naming("gadget_state", "widget/gadget.h:6")

    def test_extern_array_of_records_fails(self):
        self.plant("widget/many.h", '#pragma once\n#include "widget/widget.h"\nextern WidgetState widget_rows[8];\n')
        self.assert_fails_naming("widget_rows", "widget/many.h:3")

    def test_extern_record_in_a_source_file_fails(self):
        self.plant("other/reach.cpp", '#include "widget/widget.h"\nextern WidgetState widget_state;\n'
                   "void reach() { ++widget_state.count; }\n")
        self.assert_fails_naming("widget_state", "other/reach.cpp:2")

    def test_record_named_with_capitals_fails(self):
        self.plant("widget/named.cpp", '#include "widget/widget.h"\nnamespace {\nWidgetState Widget_state;\n}\n')
        self.assert_fails_naming("Widget_state", "widget/named.cpp:3")

    def test_record_named_with_a_g_prefix_fails(self):
        self.plant("widget/named.cpp", '#include "widget/widget.h"\nstatic WidgetState g_widget = {};\n')
        self.assert_fails_naming("g_widget", "widget/named.cpp:2")

    def test_record_in_camel_case_fails(self):
        self.plant("widget/named.cpp", '#include "widget/widget.h"\nWidgetState WidgetRecord{};\n')
        self.assert_fails_naming("WidgetRecord", "widget/named.cpp:2")

    def test_allowed_entry_passes_and_stale_entry_fails(self):
        self.plant("widget/widget_shared.h", '#pragma once\n#include "widget/widget.h"\n'
                   "extern WidgetState widget_state;\n")
        write(self.allowed, "widget/widget_shared.h widget_state  still written from the gadget module\n")
        code, out = run_check(self.src, self.allowed)
        self.assertEqual(0, code, out)
        os.remove(os.path.join(self.src, "widget", "widget_shared.h"))
        code, out = run_check(self.src, self.allowed)
        self.assertEqual(1, code, out)
        self.assertIn("no longer a fault", out)

    def test_entry_without_a_reason_is_refused(self):
        write(self.allowed, "widget/widget_shared.h widget_state\n")
        code, out = run_check(self.src, self.allowed)
        self.assertNotEqual(0, code, out)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    REAL_SRC, REAL_ALLOWED = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
