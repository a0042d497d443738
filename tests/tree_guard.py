#!/usr/bin/env python3
"""tree_guard: the suite leaves the user's files alone.

    tree_guard.py record SNAPSHOT SOURCE_DIR BINARY_DIR
    tree_guard.py compare SNAPSHOT SOURCE_DIR BINARY_DIR

`record` runs before every test of the suite, `compare` after the last
(a CTest fixture pair, so it holds with ctest -j and any selection). The
guarded files are the source tree, less the build folders inside it and
.git, and every `make-run` folder of a build (the configuration that
`make run` keeps for the user): each file's name and a digest of its
bytes. `compare` fails, naming them, when a file was added, removed or
changed in between: a test wrote outside its own temporary folders.

With UPDATE_GOLDEN set the golden replay files are rewritten on purpose:
tests/golden is then left out.
"""
import hashlib
import json
import os
import sys

# Top-level folders of the source tree that are not sources: build output
# (the build folders, with their own make-run checked below) and tool state.
SKIPPED_TOP = (".git", ".cache")


def skipped_top(name):
    return name in SKIPPED_TOP or name == "build" or name.startswith("build-")


def digest(path):
    h = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
    except OSError as error:
        return "unreadable: %s" % error.strerror
    return h.hexdigest()


def walk(root, top_filter=None, left_out=()):
    """Every file and link under root: relative name -> digest (a link's
    target for a link)."""
    found = {}
    if not os.path.isdir(root):
        return found
    for folder, folders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative == ".":
            relative = ""
            if top_filter:
                folders[:] = [f for f in folders if not top_filter(f)]
                files = [f for f in files if not top_filter(f)]
        folders[:] = [f for f in folders if os.path.join(relative, f) not in left_out]
        for name in folders:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[os.path.join(relative, name)] = "link " + os.readlink(path)
        for name in files:
            path = os.path.join(folder, name)
            key = os.path.join(relative, name)
            found[key] = "link " + os.readlink(path) if os.path.islink(path) else digest(path)
    return found


def make_run_folders(source, binary):
    folders = set()
    build = os.path.join(source, "build")
    if os.path.isdir(build):
        for preset in os.listdir(build):
            folders.add(os.path.realpath(os.path.join(build, preset, "make-run")))
    folders.add(os.path.realpath(os.path.join(binary, "make-run")))
    return sorted(folders)


def snapshot(source, binary):
    left_out = (os.path.join("tests", "golden"),) if os.environ.get("UPDATE_GOLDEN") else ()
    state = {"source " + k: v for k, v in walk(source, skipped_top, left_out).items()}
    for folder in make_run_folders(source, binary):
        state.update({folder + "/" + k: v for k, v in walk(folder).items()})
    return state


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("record", "compare"):
        sys.stderr.write(__doc__)
        return 2
    command, saved, source, binary = sys.argv[1:]
    now = snapshot(source, binary)
    if command == "record":
        os.makedirs(os.path.dirname(saved) or ".", exist_ok=True)
        with open(saved + ".new", "w") as f:
            json.dump(now, f)
        os.replace(saved + ".new", saved)
        print("%d files recorded" % len(now))
        return 0
    with open(saved) as f:
        before = json.load(f)
    added = sorted(set(now) - set(before))
    removed = sorted(set(before) - set(now))
    changed = sorted(k for k in set(now) & set(before) if now[k] != before[k])
    for title, names in (("added", added), ("removed", removed), ("changed", changed)):
        for name in names:
            print("%s during the run: %s" % (title, name))
    if added or removed or changed:
        print("A test wrote outside its own temporary folders (%d files)." % (len(added) + len(removed) + len(changed)))
        return 1
    print("%d files unchanged" % len(now))
    return 0


if __name__ == "__main__":
    sys.exit(main())
