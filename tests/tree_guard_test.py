#!/usr/bin/env python3
"""The tree guard's own test: in a small tree of its own (a source folder
with a build folder and a make-run folder inside it), an untouched tree
passes, and a file added, changed or removed in the sources or in make-run
fails and is named; what changes elsewhere in the build folder does not
count."""
import os
import subprocess
import sys
import tempfile

GUARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tree_guard.py")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def guard(command, snapshot, source, binary):
    run = subprocess.run([sys.executable, "-B", GUARD, command, snapshot, source, binary],
                         capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def main():
    failures = []
    cases = [
        # (what the "test" does, expected status, a name the report must give)
        ("nothing", lambda s, b: None, 0, None),
        ("a file of the build folder", lambda s, b: write(os.path.join(b, "tests", "out.txt"), "x"), 0, None),
        ("a source changed", lambda s, b: write(os.path.join(s, "src", "a.cpp"), "changed"), 1, "src/a.cpp"),
        ("a source added", lambda s, b: write(os.path.join(s, "tools", "new.py"), ""), 1, "tools/new.py"),
        ("a source removed", lambda s, b: os.remove(os.path.join(s, "src", "a.cpp")), 1, "src/a.cpp"),
        ("make-run changed", lambda s, b: write(os.path.join(b, "make-run", "Config", "KeyMap.asc"), "F5 -> F1"),
         1, "make-run/Config/KeyMap.asc"),
        ("another build's make-run", lambda s, b: write(os.path.join(s, "build", "release", "make-run", "x"), ""),
         1, "release/make-run/x"),
    ]
    for name, act, expected, named in cases:
        with tempfile.TemporaryDirectory() as root:
            source = os.path.join(root, "tree")
            binary = os.path.join(source, "build", "default")
            write(os.path.join(source, "src", "a.cpp"), "int a;\n")
            write(os.path.join(source, "README.md"), "text\n")
            write(os.path.join(binary, "make-run", "Config", "KeyMap.asc"), "user's map\n")
            os.makedirs(os.path.join(source, "build", "release", "make-run"))
            snapshot = os.path.join(root, "guard", "snapshot.json")
            status, output = guard("record", snapshot, source, binary)
            if status != 0:
                failures.append("%s: record failed: %s" % (name, output))
                continue
            act(source, binary)
            status, output = guard("compare", snapshot, source, binary)
            if status != expected or (named and named not in output):
                failures.append("%s: status %d, expected %d naming %s:\n%s" % (name, status, expected, named, output))
    for failure in failures:
        print(failure)
    print("%d of %d cases as expected" % (len(cases) - len(failures), len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
