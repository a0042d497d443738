#!/usr/bin/env python3
"""Tests of check_test_sleeps.py: each shape of fixed-time wait planted in a
small tests/ tree fails by file and line; the same waits marked as sleeping
on purpose, or written in comments and plain strings, pass; the known list
excuses a listed sleep and fails once it is gone; the real tree passes.

Usage: check_test_sleeps_test.py <source root> <known list>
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

CHECKER = os.path.join(HERE, "check_test_sleeps.py")
REAL_ROOT = REAL_LIST = None

# (file, planted line) for each shape the check refuses.
REFUSED = [
    ("tests/a/poll_test.cpp", "        ::poll(nullptr, 0, 20);"),
    ("tests/a/poll_null_test.cpp", "    poll(NULL, 0, QUIET_MS);"),
    ("tests/a/sleep_for_test.cpp", "    std::this_thread::sleep_for(std::chrono::milliseconds(100));"),
    ("tests/a/sleep_until_test.cpp", "    std::this_thread::sleep_until(later);"),
    ("tests/a/usleep_test.cpp", "    usleep(1000);"),
    ("tests/a/nanosleep_test.cpp", "    ::nanosleep(&pause, nullptr);"),
    ("tests/a/posix_sleep_test.cpp", "    ::sleep(1);"),
    ("tests/a/qwait_test.cpp", "    QTest::qWait(50);"),
    ("tests/a/select_test.cpp", "    ::select(0, nullptr, nullptr, nullptr, &tv);"),
    ("tests/a/support.h", "    if (!ready) ::poll(nullptr, 0, 5);"),
    ("tests/a/host.py", "    time.sleep(0.1)"),
    ("tests/a/host_script_test.cpp", "    write(\"while [ ! -e flag ]; do sleep 0.1; done\\n\");"),
    ("tests/a/loop.sh", "until [ -e flag ]; do sleep 1; done"),
]

PASSED = [
    "    // ::poll(nullptr, 0, 20) would be a sleep",
    "    const char* text = \"usleep(10) in a string\";",
    "    ::poll(fds, 2, static_cast<int>(left.count()));",
    "    write(\"exec sleep 300\\n\");",
    "    // Sleeps on purpose: the stand-in stalls to show the timeout.\n    ::poll(nullptr, 0, 200);",
    "    my_sleep_for_user(3);",
]


class SmallTree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="test_sleeps_")
        self.addCleanup(shutil.rmtree, self.root)
        self.known = os.path.join(self.root, "known.txt")
        code_text.write_file(self.known, "# none\n")
        code_text.write_file(os.path.join(self.root, "tests/a/fine_test.cpp"), "int main() { return 0; }\n")

    def plant(self, relative, line):
        code_text.write_file(os.path.join(self.root, relative), "void f() {\n" + line + "\n}\n")

    def check(self):
        return code_text.run_check(CHECKER, self.root, self.known)

    def test_a_tree_without_sleeps_passes(self):
        self.assertEqual(self.check()[0], 0)

    def test_each_shape_of_sleep_fails_by_line(self):
        for relative, line in REFUSED:
            with self.subTest(relative=relative):
                path = os.path.join(self.root, relative)
                self.plant(relative, line)
                status, output = self.check()
                os.remove(path)
                self.assertEqual(status, 1, output)
                self.assertIn(f"{relative}:2:", output)

    def test_comments_strings_other_waits_and_marked_sleeps_pass(self):
        for number, line in enumerate(PASSED):
            self.plant(f"tests/a/passed_{number}_test.cpp", line)
        status, output = self.check()
        self.assertEqual(status, 0, output)

    def test_a_known_sleep_passes_until_it_is_gone(self):
        self.plant("tests/a/poll_test.cpp", "        ::poll(nullptr, 0, 20);")
        code_text.write_file(self.known, "tests/a/poll_test.cpp: ::poll(nullptr, 0, 20); -- no event to wait for yet\n")
        status, output = self.check()
        self.assertEqual(status, 0, output)
        self.plant("tests/a/poll_test.cpp", "        wait_for_file(path);")
        status, output = self.check()
        self.assertEqual(status, 1, output)
        self.assertIn("tests/a/poll_test.cpp: the known sleep", output)

    def test_a_known_entry_without_a_reason_stops_the_check(self):
        code_text.write_file(self.known, "tests/a/poll_test.cpp: ::poll(nullptr, 0, 20);\n")
        status, output = self.check()
        self.assertNotEqual(status, 0, output)
        self.assertIn("needs", output)


class RealTree(unittest.TestCase):
    def test_the_real_tree_passes(self):
        status, output = code_text.run_check(CHECKER, REAL_ROOT, REAL_LIST)
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    REAL_ROOT, REAL_LIST = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
