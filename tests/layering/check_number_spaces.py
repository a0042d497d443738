#!/usr/bin/env python3
"""Checks that every menu command number and private window message is
defined once, in the header of its number space.

Usage: check_number_spaces.py <src folder>

A number space is the main window's menu commands or one window's (or
thread's) private messages; each has one header, listed in NUMBER_SPACES.
Outside them, the check refuses:
  - a command constant (named ID_..., ...COMMAND... or ...CMD...) whose
    value is a menu command number (40000-41999);
  - a private window message: a constant named WM_... whose value is at or
    above WM_USER (0x400) or is not a plain number (an offset from another);
  - a second definition of a name a number-space header defines.
Across the whole tree a WM_ name is defined in one file only (the system's
messages in the window layer included), and inside one number space two
names never share a value. The headers also check their own ranges at
compile time (platform/number_ranges.h); this check finds the copies the
compiler cannot see, in other files.

Every fault is listed as file:line with the name and value; the exit status
is 1 when there is one, 0 otherwise.
"""

import os
import re
import sys

# Header (relative to src/) -> the number space it holds.
NUMBER_SPACES = {
    "foundation/menu_commands.h": "menu commands",
    "session/main_window_messages.h": "main window",
    "session/terminal_window_messages.h": "terminal window",
    "shell/app/keyboard_window.h": "on-screen keyboard window",
    "shell/app/background_worker.h": "background worker thread",
    "devices/voice_bridge.h": "voice bridge helper window",
    "script_editor/ui/script_text_editor_window.h": "script text editor window",
    "script_editor/ui/script_editor_ui.h": "script editor pages",
    "script_editor/ui/edit_scripts_dialog.h": "Edit Scripts dialog",
    "terminal/ui/keymap_dialogs.h": "key-map dialogs",
}
# The window layer's headers hold the system's messages (below WM_USER, and
# the bases WM_USER and WM_APP themselves).
SYSTEM_MESSAGE_FOLDER = "platform/ui/"

MENU_HEADER = "foundation/menu_commands.h"
MENU_FIRST, MENU_LAST = 40000, 41999
WM_USER, WM_APP = 0x400, 0x8000
# How a constant that holds a menu command is named (other constants, key
# codes and offsets, may have values in the same range).
COMMAND_NAME = re.compile(r"^ID_|COMMAND|CMD")

DEFINITION = re.compile(
    r"^\s*(?:inline\s+)?(?:static\s+)?constexpr\s+[\w:]+\s+([A-Za-z_]\w*)\s*=\s*([^;{]+);")


def literal(text):
    """A C++ integer literal's value (hexadecimal, octal or decimal)."""
    if text[:2] in ("0x", "0X"):
        return int(text, 16)
    return int(text, 8) if len(text) > 1 and text[0] == "0" else int(text)


def value_of(expression):
    """The value of a plain number or WM_USER/WM_APP + number; None otherwise."""
    text = expression.strip()
    m = re.fullmatch(r"(0[xX][0-9a-fA-F]+|\d+)[uUlL]*", text)
    if m:
        return literal(m.group(1))
    m = re.fullmatch(r"(WM_USER|WM_APP)\s*\+\s*(0[xX][0-9a-fA-F]+|\d+)[uUlL]*", text)
    if m:
        return (WM_USER if m.group(1) == "WM_USER" else WM_APP) + literal(m.group(2))
    if text in ("WM_USER", "WM_APP"):
        return WM_USER if text == "WM_USER" else WM_APP
    return None


def definitions(src):
    """(relative path, line number, name, value or None, expression) of every
    constexpr definition in the tree's .h and .cpp files."""
    found = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = DEFINITION.match(line)
                    if m:
                        found.append((relative, number, m.group(1), value_of(m.group(2)), m.group(2).strip()))
    return found


def faults_in(src):
    found = definitions(src)
    faults = []
    space_names = {}  # name -> header, for the names the number-space headers define
    for path, _, name, _, _ in found:
        if path == MENU_HEADER or (path in NUMBER_SPACES and name.startswith("WM_")):
            space_names.setdefault(name, path)

    wm_files = {}  # WM_ name -> the files defining it
    by_space = {}  # (space, value) -> first (path, line, name)
    for path, line, name, value, expression in found:
        where = f"{path}:{line}"
        shown = expression if value is None else str(value)
        in_space = path in NUMBER_SPACES
        if name.startswith("WM_"):
            wm_files.setdefault(name, []).append(where)
        if in_space and value is not None and (path == MENU_HEADER or name.startswith("WM_")):
            key = (NUMBER_SPACES[path], value)
            if key in by_space and by_space[key][2] != name:
                first = by_space[key]
                faults.append(f"{where}: {name} = {shown} repeats {first[2]} ({first[0]}:{first[1]}) "
                              f"in the {NUMBER_SPACES[path]}'s numbers")
            by_space.setdefault(key, (path, line, name))
        if in_space:
            continue
        if value is not None and MENU_FIRST <= value <= MENU_LAST and COMMAND_NAME.search(name):
            faults.append(f"{where}: {name} = {shown} is a menu command number outside {MENU_HEADER}")
        elif name in space_names:
            faults.append(f"{where}: {name} is defined again outside {space_names[name]}")
        elif (name.startswith("WM_") and not path.startswith(SYSTEM_MESSAGE_FOLDER)
              and (value is None or value >= WM_USER)):
            faults.append(f"{where}: {name} = {shown} is a private window message outside the "
                          f"number-space headers")
    for name, places in sorted(wm_files.items()):
        # A number-space header's names are reported above, where they are copied.
        if len(places) > 1 and name not in space_names:
            faults.append(f"{places[1]}: {name} is defined in more than one place ({', '.join(places)})")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    faults = faults_in(argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} number definitions out of place")
        return 1
    print("Number spaces OK: every menu command and private window message is defined once, in its header")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
