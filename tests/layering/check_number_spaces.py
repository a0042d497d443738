#!/usr/bin/env python3
"""Checks that every menu command number and private window message is
defined once, in the header of its number space.

Usage: check_number_spaces.py <src folder>

A number space is the main window's menu commands or one window's (or
thread's) private messages; each has one header, listed in NUMBER_SPACES.
Definitions are read in every form the language has (`constexpr` and
`const` of any integer type, with `=` or braces, `#define`, `enum`
entries) and their values worked out (a literal, or an expression of
literals and other names such as `WM_USER + 7` or `WM_NEXT + 1`). Outside
the headers, the check refuses:
  - a definition whose value is a menu command number (40000-41999) when it
    is named as a command (ID_..., ...COMMAND..., ...CMD...) or used as one
    (the command of a WM_COMMAND message);
  - a private window message: a definition named WM_..., worked out from a
    WM_ name, or used where a message goes (the message argument of
    PostMessage, SendMessage and their kind, a `case` of a window
    procedure, a comparison with a message), whose value is at or above
    WM_USER (0x400);
  - a second definition of a name a number-space header defines;
  - an integer literal at or above WM_USER where a message goes (as above,
    or in a list of messages beside WM_ names), and a menu command number
    written as a literal where a command goes: such a number has a name.
Across the whole tree a WM_ name is defined in one file only (the system's
messages in the window layer included), and inside one number space two
names never share a value. The headers also check their own ranges at
compile time (platform/number_ranges.h); this check finds the copies the
compiler cannot see, in other files. The window layer's folder holds the
system's own messages (and those of its controls) and is not refused.

Every fault is listed as file:line with the name and value; the exit status
is 1 when there is one, 0 otherwise.
"""

import os
import re
import sys

sys.dont_write_bytecode = True
from code_text import code_of, read_text, report, source_files, usage  # noqa: E402

# Header (relative to src/) -> the number space it holds.
NUMBER_SPACES = {
    "foundation/menu_commands.h": "menu commands",
    "session/main_window_messages.h": "main window",
    "session/terminal_window_messages.h": "terminal window",
    "shell/app/keyboard_window.h": "on-screen keyboard window",
    "shell/app/background_worker.h": "background worker thread",
    "devices/voice_bridge.h": "voice bridge helper window",
    "script_editor/ui/script_text_editor_window.h": "script text editor window",
    "script/script_debug.h": "script text editor window",
    "script_editor/ui/script_editor_ui.h": "script editor pages",
    "script_editor/ui/edit_scripts_dialog.h": "Edit Scripts dialog",
    "terminal/ui/keymap_dialogs.h": "key-map dialogs",
    "web/engine/browser_ie_internal.h": "web page window",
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

# `constexpr`/`const` of an integer type, initialised with `=` or braces.
DEFINITION = re.compile(
    r"^\s*(?:inline\s+)?(?:static\s+)?(?:constexpr|const)\s+(?:inline\s+)?(?:static\s+)?"
    r"((?:unsigned|signed|long|short|int|char|UINT|WORD|DWORD|BYTE|WPARAM|LPARAM|LRESULT|auto|"
    r"std::u?int\d+_t|u?int\d+_t|std::size_t|size_t)(?:\s+(?:unsigned|signed|long|short|int))*)\s+"
    r"([A-Za-z_]\w*)\s*(?:=\s*([^;{]+?)|\{\s*([^;{}]+?)\s*\})\s*;")
MACRO = re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)\s+(.+?)\s*$")
ENUM_START = re.compile(r"^\s*enum\b(?:\s+class|\s+struct)?(?:\s+\w+)?(?:\s*:\s*[\w:]+)?\s*\{")
NUMBER = r"(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*"
# Where a window message goes: the message argument of the posting and
# sending functions, and the first arguments before it.
SENDERS = r"(?:PostMessage|SendMessage|SendMessageTimeout|SendNotifyMessage|PostThreadMessage|DefWindowProc|CallWindowProc)"


def literal(text):
    """A C++ integer literal's value (hexadecimal, octal or decimal)."""
    text = text.rstrip("uUlL")
    if text[:2] in ("0x", "0X"):
        return int(text, 16)
    if len(text) > 1 and text[0] == "0":
        try:
            return int(text, 8)
        except ValueError:
            return None
    return int(text)


SYSTEM_BASES = {"WM_USER": WM_USER, "WM_APP": WM_APP}


def evaluate(expression, known):
    """The value of an integer expression of literals and known names
    (+, -, *, |, <<, >>, parentheses and casts); None when it is not one."""
    text = expression.strip()
    text = re.sub(r"\bstatic_cast\s*<[^>]*>", "", text)
    text = re.sub(r"\(\s*(?:UINT|WORD|DWORD|unsigned|int|std::uint32_t)\s*\)", "", text)
    out = []
    for token in re.findall(r"0[xX][0-9a-fA-F]+[uUlL]*|\d+[uUlL]*|[A-Za-z_][\w:]*|<<|>>|[-+*|()~]|\S", text):
        if token[0].isdigit():
            value = literal(token)
            if value is None:
                return None
            out.append(str(value))
        elif token[0].isalpha() or token[0] == "_":
            name = token.split("::")[-1]
            value = SYSTEM_BASES.get(name, known.get(name))
            if value is None:
                return None
            out.append(str(value))
        elif token in ("<<", ">>", "+", "-", "*", "|", "(", ")", "~"):
            out.append(token)
        else:
            return None
    if not out:
        return None
    try:
        value = eval(" ".join(out), {"__builtins__": {}}, {})  # digits and operators only
    except Exception:
        return None
    return value if isinstance(value, int) else None


def raw_definitions(src):
    """(relative path, line number, name, expression) of every integer
    definition of the tree, in every form, and each file's code."""
    found, codes = [], {}
    for relative, path in source_files(src):
        code = code_of(read_text(path))
        codes[relative] = code
        lines = code.split("\n")
        enum_open, enum_line, enum_text = False, 0, ""
        for number, line in enumerate(lines, 1):
            m = MACRO.match(line)
            if m:
                found.append((relative, number, m.group(1), m.group(2)))
                continue
            m = DEFINITION.match(line)
            if m:
                found.append((relative, number, m.group(2), m.group(3) or m.group(4)))
                continue
            if not enum_open and ENUM_START.match(line):
                enum_open, enum_line, enum_text = True, number, line[line.index("{") + 1:]
            elif enum_open:
                enum_text += "\n" + line
            if enum_open and "}" in enum_text:
                body = enum_text[:enum_text.index("}")]
                previous, offset, position = None, 0, 0
                for at, item in enumerate(body.split(",")):
                    item_line = enum_line + body.count("\n", 0, position + len(item) - len(item.lstrip()))
                    position += len(item) + 1
                    item = item.strip()
                    if not item:
                        continue
                    im = re.match(r"([A-Za-z_]\w*)\s*(?:=\s*(.+))?$", item, re.S)
                    if not im:
                        break
                    if im.group(2) is not None:
                        expression, previous, offset = im.group(2), im.group(2), 0
                    elif previous is None:
                        expression = str(at)
                    else:
                        offset += 1
                        expression = f"({previous}) + {offset}"
                    found.append((relative, item_line, im.group(1), expression))
                enum_open = False
    return found, codes


def resolve(raw):
    known = {}
    # Names resolve through each other: each pass takes what the last made
    # known, until a pass adds nothing.
    pending = [(name, expression) for _, _, name, expression in raw]
    while pending:
        left = []
        for name, expression in pending:
            if name in known:
                continue
            value = evaluate(expression, known)
            if value is None:
                left.append((name, expression))
            else:
                known[name] = value
        if len(left) == len(pending):
            break
        pending = left
    out = []
    for path, line, name, expression in raw:
        out.append((path, line, name, evaluate(expression, known), expression.strip()))
    return out


def message_context_names(codes):
    """Names and literals used where a window message or a menu command goes:
    {name: first place}, [(path, line, literal, kind)]."""
    used_as_message, used_as_command, literals = {}, {}, []
    sender = re.compile(SENDERS + r"\s*\(\s*[^,()]*(?:\([^()]*\)[^,()]*)*,\s*(" + NUMBER + r"|[A-Za-z_][\w:]*)\s*[,)]")
    command = re.compile(r"WM_COMMAND\s*,\s*(?:MAKEWPARAM\s*\(\s*)?(" + NUMBER + r"|[A-Za-z_][\w:]*)")
    comparison = re.compile(r"\b(?:message|msg|uMsg|m)(?:\.message)?\s*==\s*(" + NUMBER + r"|[A-Za-z_][\w:]*)")
    case = re.compile(r"^\s*case\s+(" + NUMBER + r"|[A-Za-z_][\w:]*)\s*:")
    procedure = re.compile(r"\(\s*HWND\b[^)]*\bUINT\s+(\w+)")
    for path, code in codes.items():
        if path.startswith(SYSTEM_MESSAGE_FOLDER):
            continue
        # In a window procedure, the cases of a switch over its message
        # parameter are messages (not those of a switch over a control id).
        message_parameter, depth, switches = None, 0, []
        lines = code.split("\n")
        for number, line in enumerate(lines, 1):
            if not line[:1].isspace():
                m = procedure.search(line)
                if m:
                    message_parameter, depth, switches = m.group(1), 0, []
            m = re.search(r"\bswitch\s*\((.*)\)\s*\{?\s*$", line)
            if m:
                switches.append((m.group(1).strip(), depth + line[:m.start()].count("{") - line[:m.start()].count("}")))
            places = [(m.group(1), "message") for m in sender.finditer(line)]
            places += [(m.group(1), "message") for m in comparison.finditer(line)]
            places += [(m.group(1), "command") for m in command.finditer(line)]
            if message_parameter and switches and switches[-1][0] in (message_parameter, "msg.message",
                                                                      "message"):
                places += [(m.group(1), "message") for m in case.finditer(line)]
            depth += line.count("{") - line.count("}")
            while switches and depth <= switches[-1][1]:
                switches.pop()
            if depth <= 0 and "}" in line:
                message_parameter, switches = None, []
            for token, kind in places:
                if token[0].isdigit():
                    literals.append((path, number, token, kind))
                else:
                    name = token.split("::")[-1]
                    target = used_as_message if kind == "message" else used_as_command
                    target.setdefault(name, f"{path}:{number}")
        # A list that names window messages holds window messages.
        for m in re.finditer(r"=\s*\{([^{};]*)\}", code):
            if not re.search(r"\bWM_[A-Z]\w*", m.group(1)):
                continue
            for item in re.finditer(r"(?<![\w.])" + NUMBER + r"(?![\w.])", m.group(1)):
                at = m.start(1) + item.start()
                literals.append((path, code.count("\n", 0, at) + 1, item.group(0), "message"))
    return used_as_message, used_as_command, literals


def faults_in(src):
    raw, codes = raw_definitions(src)
    found = resolve(raw)
    used_as_message, used_as_command, literals = message_context_names(codes)
    faults = []
    space_names = {}  # name -> header, for the names the number-space headers define
    for path, _, name, _, _ in found:
        if path == MENU_HEADER or (path in NUMBER_SPACES and name.startswith("WM_")):
            space_names.setdefault(name, path)
    command_values = {value for path, _, name, value, _ in found if path == MENU_HEADER and value is not None}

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
        if in_space or path.startswith(SYSTEM_MESSAGE_FOLDER):
            if not in_space and name in space_names:
                faults.append(f"{where}: {name} is defined again outside {space_names[name]}")
            continue
        from_message = re.search(r"\bWM_\w+", expression) is not None
        is_command = value is not None and MENU_FIRST <= value <= MENU_LAST and (
            COMMAND_NAME.search(name) or name in used_as_command)
        is_message = (name.startswith("WM_") or from_message or name in used_as_message) and (
            value is None or value >= WM_USER)
        if is_command:
            faults.append(f"{where}: {name} = {shown} is a menu command number outside {MENU_HEADER}")
        elif name in space_names:
            faults.append(f"{where}: {name} is defined again outside {space_names[name]}")
        elif is_message and (name.startswith("WM_") or from_message or value is not None):
            faults.append(f"{where}: {name} = {shown} is a private window message outside the "
                          f"number-space headers")
    for path, line, token, kind in literals:
        if path in NUMBER_SPACES:
            continue
        value = literal(token)
        if value is None:
            continue
        if kind == "message" and value >= WM_USER:
            faults.append(f"{path}:{line}: the literal {token} stands where a window message goes: "
                          f"name it in its number-space header")
        elif kind == "command" and value in command_values:
            faults.append(f"{path}:{line}: the literal {token} stands where a menu command goes: "
                          f"use its name from {MENU_HEADER}")
    for name, places in sorted(wm_files.items()):
        # A number-space header's names are reported above, where they are copied.
        if len(places) > 1 and name not in space_names:
            faults.append(f"{places[1]}: {name} is defined in more than one place ({', '.join(places)})")
    return faults


def main(argv):
    if len(argv) != 2:
        return usage(__doc__, 3)
    return report(faults_in(argv[1]), summary="{count} number definitions out of place",
                  ok="Number spaces OK: every menu command and private window message is defined once, in its header")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
