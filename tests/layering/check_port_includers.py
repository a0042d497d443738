#!/usr/bin/env python3
"""Checks that every file including a port header uses something it declares.

Usage: check_port_includers.py <source root>

The port headers are the `*_port.h` files of src/session/. The names each
declares are read from the header itself (so a name that moves out of it
stops counting at once): at namespace level, its macros, types (struct,
class, union, enum and their enumerators, aliases), functions and
variables. Every .h and .cpp under src/, tests/, bench/, fuzz/ and tools/
that includes a port header is read without its comments and strings; one
that names none of the header's declarations includes it for nothing (or for
what the header itself includes, which it should include directly). Each
such include is listed as file:line; the exit status is 1 when there is one.
"""

import os
import re
import sys

sys.dont_write_bytecode = True
from code_text import code_of, read_text, report, source_files, usage  # noqa: E402

PORT_FOLDER = "src/session"
PORT_HEADER = re.compile(r"_port\.h$")
FOLDERS = ("src", "tests", "bench", "fuzz", "tools")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
KEYWORDS = frozenset("""
    alignas alignof auto bool char char16_t char32_t char8_t class const consteval constexpr constinit
    decltype default delete double enum explicit extern final float friend inline int long mutable
    namespace noexcept operator override short signed sizeof static static_assert struct template
    thread_local typedef typename union unsigned using virtual void volatile wchar_t return
""".split())
IDENTIFIER = r"[A-Za-z_]\w*"


def _preprocessor(code):
    """The macro names a header defines, and its code with every
    preprocessor line (and its continuations) blanked."""
    names, lines, continued = [], code.split("\n"), False
    for i, line in enumerate(lines):
        if continued or line.lstrip().startswith("#"):
            m = re.match(r"\s*#\s*define\s+(" + IDENTIFIER + ")", line)
            if m:
                names.append(m.group(1))
            continued = line.rstrip().endswith("\\")
            lines[i] = ""
    return names, "\n".join(lines)


def _name_of(head):
    """The name one namespace-level declaration (its text before any body)
    declares, or None."""
    head = re.sub(r"\btemplate\s*<[^;{]*?>\s*(?=\w)", " ", head).strip()
    head = re.sub(r"\[\[.*?\]\]", " ", head)
    if not head or head.startswith(("static_assert", "namespace", "friend")):
        return None
    m = re.match(r"(?:typedef\b.*?)?\b(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(" + IDENTIFIER + r")\s*(?::[^;]*)?$", head, re.S)
    if m:
        return m.group(1)
    m = re.match(r"using\s+(" + IDENTIFIER + r")\s*=", head)
    if m:
        return m.group(1)
    if head.startswith("using"):
        return None
    m = re.search(r"\(\s*\*\s*(" + IDENTIFIER + r")\s*\)\s*\(", head)
    if m:
        return m.group(1)
    if head.startswith("typedef"):
        words = re.findall(IDENTIFIER, head)
        return words[-1] if words else None
    equals, paren = head.find("="), head.find("(")
    if paren >= 0 and (equals < 0 or paren < equals):
        before = head[:paren]
        before = re.sub(r"\boperator\b.*$", "", before)
        m = re.search(r"(" + IDENTIFIER + r")\s*$", before)
        return m.group(1) if m and m.group(1) not in KEYWORDS else None
    cut = re.split(r"[={\[;]", head, 1)[0]
    m = re.search(r"(" + IDENTIFIER + r")\s*$", cut)
    return m.group(1) if m and m.group(1) not in KEYWORDS else None


def declared_names(text):
    """The names a header declares at namespace level (see the usage)."""
    names, code = _preprocessor(code_of(text))
    head, stack, body_start = [], [], 0
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c == "{":
            text_before = "".join(head)
            if not stack and re.search(r"\bnamespace\b[\w:\s]*$|\bextern\s*$", text_before):
                head = []
                stack.append("namespace")
            elif stack and stack[-1] != "namespace":
                stack.append("block")
            else:
                stack.append("body")
                body_start = i + 1
            i += 1
            continue
        if c == "}":
            kind = stack.pop() if stack else "namespace"
            if kind == "body":
                head_text = "".join(head)
                name = _name_of(head_text)
                if name:
                    names.append(name)
                # A scoped enumeration's entries are named through its type.
                if re.search(r"\benum\b", head_text) and not re.search(r"\benum\s+(?:class|struct)\b", head_text):
                    for entry in code[body_start:i].split(","):
                        m = re.match(r"\s*(" + IDENTIFIER + ")", entry)
                        if m:
                            names.append(m.group(1))
                # What follows a type's body up to its ";" declares a variable
                # of it, if anything.
                head = []
            i += 1
            continue
        if stack and stack[-1] != "namespace":
            i += 1
            continue
        if c == ";":
            name = _name_of("".join(head))
            if name:
                names.append(name)
            head = []
        else:
            head.append(c)
        i += 1
    return sorted(set(names))


def port_headers(root):
    folder = os.path.join(root, PORT_FOLDER)
    return sorted(name for name in os.listdir(folder) if PORT_HEADER.search(name))


def faults_in(root):
    headers = {}
    for name in port_headers(root):
        names = declared_names(read_text(os.path.join(root, PORT_FOLDER, name)))
        if not names:
            return [f"{PORT_FOLDER}/{name}: no declaration found (the check cannot read it)"]
        headers["session/" + name] = re.compile(r"\b(?:" + "|".join(map(re.escape, names)) + r")\b")
    faults = []
    for folder in FOLDERS:
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for relative, path in source_files(os.path.join(root, folder)):
            relative = f"{folder}/{relative}"
            text = read_text(path)
            includes = []
            for number, line in enumerate(text.split("\n"), 1):
                m = INCLUDE.match(line)
                if m and m.group(1) in headers and relative != "src/" + m.group(1):
                    includes.append((number, m.group(1)))
            if not includes:
                continue
            code = code_of(text)
            for number, header in includes:
                if not headers[header].search(code):
                    faults.append(f"{relative}:{number}: includes {header} and uses nothing it declares")
    return faults


def main(argv):
    if len(argv) != 2:
        return usage(__doc__, 2)
    return report(faults_in(argv[1]), ok="Port includers OK: every file including a port header uses what it declares")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
