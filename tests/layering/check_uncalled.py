#!/usr/bin/env python3
"""Finds the steps nobody takes: functions defined in src/ that nothing in
src/ calls, and terminal-configuration fields that nothing outside the
configuration loader reads.

Usage: check_uncalled.py --functions <build folder> <list file>
       check_uncalled.py --fields <src folder> <list file>

Functions: every object file under <build folder>/src is read. A function is
defined there when it is a global text symbol (nm type T); it is called when
any object file of src/ carries a relocation against it (a call, a jump, or
its address taken for a port table, a signal or a vtable). The build must be
unoptimised (-O0), where every call leaves a relocation even inside its own
file. A name is the demangled name without its parameters, so the overloads
of one name and a constructor's or destructor's variants count as one.

Fields: every field of the terminal configuration record (TerminalConfigImage
in src/foundation/terminal_config.h, padding and pointer slots aside) must be
named in a source under src/ other than the loader's files, by an access that
is not a plain assignment to it. Comments and string literals are read as
blanks, so a field named only in the meanings table or a log text is unread.

The list file holds the known entries, one a line: "name  # reason". Every
entry needs its reason. A finding that the list lacks fails the check; so does
an entry that is no longer found, until it is removed, so the list only
shrinks.

Exit status: 0 when clean, 1 with a report, 2 when the check cannot run.

The objects are read directly (64-bit ELF); c++filt from PATH, or CXXFILT in
the environment, demangles the names.
"""

import os
import re
import struct
import subprocess
import sys

sys.dont_write_bytecode = True
from code_text import code_of, list_entries, read_text, source_files, usage  # noqa: E402


class CheckError(Exception):
    """The check cannot run; exits with status 2."""


def tool(name, env_name):
    return os.environ.get(env_name) or name


def read_list(path):
    """Returns {name: reason}; a line without a reason is an error."""
    try:
        lines = list(list_entries(path, remarks_after=False))
    except OSError as e:
        raise CheckError(f"cannot read the list: {e}")
    entries = {}
    errors = []
    for number, line in lines:
        name, hash_mark, reason = line.partition("#")
        name = name.strip()
        if not hash_mark or not reason.strip():
            errors.append(f"{path}:{number}: '{name}' has no reason ('name  # reason')")
            continue
        if name in entries:
            errors.append(f"{path}:{number}: '{name}' is listed twice")
            continue
        entries[name] = reason.strip()
    if errors:
        raise CheckError("\n".join(errors))
    return entries


# ---- functions ---------------------------------------------------------

def object_files(build):
    root = os.path.join(build, "src")
    if not os.path.isdir(root):
        raise CheckError(f"no src folder in the build: {root}")
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".o"):
                found.append(os.path.join(folder, name))
    if not found:
        raise CheckError(f"no object files under {root}: build first")
    return sorted(found)


def strip_parameters(name):
    """'ns::f(int) const' -> 'ns::f'; keeps 'operator()' and template
    arguments whole."""
    depth = 0
    i = 0
    while i < len(name):
        c = name[i]
        if c == "<":
            depth += 1
        elif c == ">":
            depth = max(0, depth - 1)
        elif c == "(" and depth == 0:
            if name.endswith("operator", 0, i):
                i += 2  # the "()" of operator() is part of the name
                continue
            if name.startswith("(anonymous namespace)", i):
                i += len("(anonymous namespace)")
                continue
            return name[:i]
        i += 1
    return name


def demangle(symbols):
    symbols = sorted(symbols)
    if not symbols:
        return {}
    try:
        result = subprocess.run([tool("c++filt", "CXXFILT")], input="\n".join(symbols) + "\n",
                                capture_output=True, text=True, check=False)
    except OSError as e:
        raise CheckError(f"cannot run c++filt: {e}")
    lines = result.stdout.splitlines()
    if result.returncode != 0 or len(lines) != len(symbols):
        raise CheckError("c++filt failed")
    return {s: strip_parameters(d) for s, d in zip(symbols, lines)}


# ELF64 little-endian constants (x86-64 objects).
SHT_SYMTAB, SHT_RELA, SHT_REL = 2, 4, 9
STB_GLOBAL, STT_FUNC = 1, 2


def read_object(path, defined, referenced):
    """Adds the object's global functions to defined and the symbols its
    code and data relocate against to referenced. Reads the section table,
    the symbol table and the relocation sections of code and data only:
    debug information and unwind tables name no call."""
    with open(path, "rb") as f:
        header = f.read(64)
        if len(header) < 64 or header[:4] != b"\x7fELF" or header[4] != 2 or header[5] != 1:
            raise CheckError(f"not a 64-bit little-endian ELF object: {path}")
        shoff, = struct.unpack_from("<Q", header, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", header, 0x3A)
        f.seek(shoff)
        table = f.read(shentsize * shnum)
        sections = [struct.unpack_from("<IIQQQQIIQQ", table, i * shentsize) for i in range(shnum)]

        def data(index):
            s = sections[index]
            f.seek(s[4])
            return f.read(s[5])

        names = data(shstrndx)

        def section_name(index):
            start = sections[index][0]
            return names[start:names.index(b"\0", start)]

        symtab_index = next((i for i, s in enumerate(sections) if s[1] == SHT_SYMTAB), None)
        if symtab_index is None:
            return
        symtab = data(symtab_index)
        strtab = data(sections[symtab_index][6])

        def symbol_name(offset):
            return strtab[offset:strtab.index(b"\0", offset)].decode()

        symbols = list(struct.iter_unpack("<IBBHQQ", symtab))
        for name, info, _, shndx, _, _ in symbols:
            if info >> 4 == STB_GLOBAL and info & 0xF == STT_FUNC and shndx != 0:
                defined.add(symbol_name(name))
        for s in sections:
            if s[1] != SHT_RELA or s[6] != symtab_index:
                continue
            target = section_name(s[7])
            if target.startswith((b".debug", b".eh_frame", b".gcc_except_table")):
                continue
            f.seek(s[4])
            for _, info, _ in struct.iter_unpack("<QQq", f.read(s[5])):
                sym = info >> 32
                if sym:
                    name_offset = symbols[sym][0]
                    if name_offset:
                        referenced.add(symbol_name(name_offset))


def defined_and_referenced(objects):
    defined = set()
    referenced = set()
    for path in objects:
        try:
            read_object(path, defined, referenced)
        except (OSError, struct.error, ValueError, IndexError) as e:
            raise CheckError(f"cannot read {path}: {e}")
    return defined, referenced


# Symbols the tool chain defines in every program, and entries the system
# calls by name.
SYSTEM_ENTRIES = frozenset(("main", "_init", "_fini", "_start"))


def uncalled_functions(build):
    defined, referenced = defined_and_referenced(object_files(build))
    names = demangle(defined | referenced)
    called = {names[s] for s in referenced if s in names}
    result = set()
    for symbol in defined:
        if symbol in SYSTEM_ENTRIES or symbol.startswith("_GLOBAL__"):
            continue
        name = names[symbol]
        if name not in called:
            result.add(name)
    return result


# ---- configuration fields ----------------------------------------------

CONFIG_HEADER = os.path.join("foundation", "terminal_config.h")
RECORD = "TerminalConfigImage"

# The loader: what reads the file into the record, resets it, checks its
# layout and ranges, and describes its fields to the parameters editor.
LOADER_FILES = frozenset("foundation/" + name for name in (
    "terminal_config.h", "terminal_config.cpp", "terminal_config_layout.cpp",
    "config_command.cpp", "config_command.h", "config_command_internal.h",
    "config_command_tables.cpp", "config_command_catalog.cpp", "config_command_catalog.h",
    "config_field_meanings.cpp", "config_field_meanings.h",
))

FIELD_RE = re.compile(r"^\s*(?:std::)?u?int\d+_t\s+(\w+)\s*(?:\[[^\]]*\])?\s*;|"
                      r"^\s*(?:char|SymbologyEntry)\s+(\w+)\s*\[[^\]]*\]\s*;")


def config_fields(src):
    path = os.path.join(src, CONFIG_HEADER)
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise CheckError(f"cannot read {path}: {e}")
    start = text.find(f"struct {RECORD} {{")
    if start < 0:
        raise CheckError(f"no struct {RECORD} in {path}")
    end = text.find("\n};", start)
    fields = []
    for line in code_of(text[start:end]).splitlines()[1:]:
        m = FIELD_RE.match(line)
        if not m:
            continue
        name = m.group(1) or m.group(2)
        if name.startswith("reserved_") or name.endswith("Slot"):
            continue
        fields.append(name)
    if not fields:
        raise CheckError(f"no fields found in {RECORD}")
    return fields


# "= value" after the field and any index expressions, but not "==".
STORE_RE = re.compile(r"\s*(?:\[[^\]\n]*\]\s*)*=(?!=)")


def unread_fields(src):
    fields = config_fields(src)
    wanted = set(fields)
    word = re.compile(r"\b(" + "|".join(sorted(wanted, key=len, reverse=True)) + r")\b")
    read = set()
    for rel, path in source_files(src):
        if rel in LOADER_FILES:
            continue
        text = code_of(read_text(path))
        for m in word.finditer(text):
            name = m.group(1)
            if name in read:
                continue
            # A member access only: "->Name" or ".Name" (a local of the same name is not the field).
            before = text[max(0, m.start() - 16):m.start()].rstrip()
            if not (before.endswith("->") or before.endswith(".")):
                continue
            # What is done with it, past any index expression: a plain store is no read.
            if STORE_RE.match(text, m.end()):
                continue
            read.add(name)
    return {f for f in fields if f not in read}


# ---- report ------------------------------------------------------------

def compare(found, listed, what, list_path):
    new = sorted(found - set(listed))
    gone = sorted(set(listed) - found)
    problems = []
    if new:
        problems.append(f"{len(new)} {what} not in {list_path}: wire each to its caller or reader, "
                        "or list it with its reason:")
        problems += [f"  {name}" for name in new]
    if gone:
        problems.append(f"{len(gone)} entries of {list_path} are no longer found; remove them:")
        problems += [f"  {name}" for name in gone]
    return problems


def main(argv):
    if len(argv) != 4 or argv[1] not in ("--functions", "--fields"):
        return usage(__doc__)
    mode, where, list_path = argv[1], argv[2], argv[3]
    try:
        listed = read_list(list_path)
        if mode == "--functions":
            found, what = uncalled_functions(where), "functions defined in src/ that nothing in src/ calls"
        else:
            found, what = unread_fields(where), "configuration fields that nothing outside the loader reads"
    except CheckError as e:
        print(f"check_uncalled: {e}", file=sys.stderr)
        return 2
    problems = compare(found, listed, what, list_path)
    if problems:
        print("\n".join(problems))
        return 1
    print(f"check_uncalled: {len(found)} known {mode[2:]}, all listed with a reason")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
