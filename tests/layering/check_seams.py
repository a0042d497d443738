#!/usr/bin/env python3
"""Checks that every seam has the one form: a table of entries with their
defaults, held by Seam_table<Table>() (platform/seam_table.h), so that the
one reset (Reset_seams, run by Reset_core_state) puts it back.

Usage: check_seams.py <src folder> [allow-list file]

Reading the code (comments and strings blanked), the check refuses:
  - a setter-installed seam: a free function that stores one of its
    parameters into state that outlives the call (a namespace-scope
    variable, a function-local static, a variable declared extern, the
    result of a call such as `hook() = ...` or `queue->hook = ...`, or a
    reference bound inside the function) when that parameter is a function
    pointer, a std::function, an alias of either, a table (below) or a
    pointer to an interface (a class with a pure virtual function). Storing
    is an assignment whose right side names the parameter (not a call of
    it), an atomic store or exchange of it, or handing it to a
    Set.../Install... method of such state;
  - a table held anywhere but by Seam_table: a namespace-scope variable, a
    static (function-local or class member) or an extern whose type is such
    a table (or an array of them, not a container of records); its reset
    would not be registered with the one reset.
A table is a struct named ...Hooks or ...Port holding entries, or any
struct whose members are all entries (function pointers, std::functions,
aliases of either, atomic entries, tables) with no member functions.
Member functions set the state of their own object and are not read.

Each fault is listed as file:line with the function or variable; the exit
status is 1 when there is one. The allow-list names setters
(`file:function  # reason`) and tables held outside (`file:variable  #
reason`) kept as they are for now; an entry that no longer matches a fault
is itself a fault, so the list only shrinks.
"""

import os
import re
import sys

sys.dont_write_bytecode = True
import code_text  # noqa: E402
from code_text import list_entries, report, source_files, usage  # noqa: E402

KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype", "new",
            "delete", "static_assert", "do", "else", "try", "noexcept", "operator"}


def code_of(text):
    """The shared reader's code (comments, strings and character literals
    blanked), with preprocessor lines blanked too; line breaks kept."""
    def blank(m):
        return re.sub(r"[^\n]", " ", m.group(0))
    code = code_text.code_of(text)
    # Preprocessor lines (with their continuations) are no statements.
    return re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", blank, code, flags=re.M)


def strip_templates(text):
    """Template argument lists removed (nested), so their parentheses do not
    look like a parameter list."""
    out, depth = [], 0
    for i, c in enumerate(text):
        if c == "<" and not text[i + 1:i + 2] in ("<", "=") and not text[max(0, i - 1):i] == "<":
            if re.search(r"[\w:>]\s*$", "".join(out)) and not re.search(r"\boperator\s*$", "".join(out)):
                depth += 1
                continue
        if c == ">" and depth:
            depth -= 1
            continue
        if not depth:
            out.append(c)
    return "".join(out)


class Block:
    def __init__(self, kind, head, start, name=""):
        self.kind, self.head, self.start, self.name = kind, head, start, name
        self.end = None
        self.saved_start = None
        self.children = []
        self.statements = []  # (text, offset) of statements directly inside


def parse(code):
    """The file as a tree of brace blocks: namespace, class, function (a
    body of code) or init (an initialiser or a lambda's body inside code)."""
    root = Block("namespace", "", 0)
    stack = [root]
    statement_start = 0
    i = 0
    while i < len(code):
        c = code[i]
        if c == "{":
            head = code[statement_start:i]
            parent = stack[-1]
            flat = " ".join(head.split())
            if parent.kind in ("function", "init"):
                kind = "init"
            elif re.search(r'(^|\s)(namespace(\s+[\w:]+)?|extern\s*)$', flat) or flat.endswith("extern"):
                kind = "namespace"
            elif re.search(r"\b(struct|class|union|enum)\b[^();=]*$", flat) and "(" not in flat.split("=")[0][-200:] \
                    or re.search(r"\b(struct|class|union|enum)\b[^();=]*:[^();]*$", flat):
                kind = "class"
            elif re.search(r"\)\s*(const|noexcept|override|final|mutable|->\s*[\w:<>,\s\*&]+|\s)*$", flat) \
                    or re.search(r"\btry$", flat):
                kind = "function"
            else:
                kind = "init"
            block = Block(kind, head, i)
            # An initialiser at namespace or class scope is part of its
            # declaration, which goes on until the semicolon after it.
            block.saved_start = statement_start if kind == "init" and parent.kind in ("namespace", "class") else None
            parent.children.append(block)
            stack.append(block)
            statement_start = i + 1
        elif c == "}":
            block = stack.pop() if len(stack) > 1 else root
            block.end = i
            if block.saved_start is not None:
                statement_start = block.saved_start
            else:
                statement_start = i + 1
        elif c == ";":
            stack[-1].statements.append((code[statement_start:i], statement_start))
            statement_start = i + 1
        i += 1
    return root


def declared_name(statement):
    """The name a declaration statement declares as a variable, or None for a
    function declaration, a type, an alias or anything else."""
    flat = " ".join(statement.split())
    if not flat or re.match(r"(using|typedef|template|friend|return|namespace|public|private|protected|#|case|"
                            r"default|goto|break|continue|static_assert)\b", flat):
        return None
    m = re.search(r"\(\s*\*\s*(\w+)\s*\)\s*\(", flat)
    if m and "=" not in flat[:m.start()]:
        return m.group(1)
    flat = strip_templates(flat)
    head = re.split(r"=|\{", flat, maxsplit=1)[0].strip()
    if "(" in head:
        return None
    head = re.sub(r"\[[^\]]*\]\s*$", "", head).strip()
    m = re.search(r"([A-Za-z_]\w*)$", head)
    if not m or len(head.split()) < 2 and "*" not in head and "&" not in head:
        return None
    if re.match(r"(struct|class|union|enum)\b", head) and len(head.split()) == 2:
        return None
    return m.group(1)


def table_type_of(statement, tables):
    head = re.split(r"=|\{", " ".join(statement.split()), maxsplit=1)[0]
    # A container of records (requests in flight, registered modules) is no
    # table of entries, though its records hold callbacks.
    if re.search(r"\bstd::(vector|map|unordered_map|multimap|list|deque|set|unordered_set)\s*<", head):
        return None
    for word in re.findall(r"\b\w+\b", head):
        if word in tables:
            return word
    return None


def walk(block, scope_namespace=True):
    yield block, scope_namespace
    for child in block.children:
        yield from walk(child, scope_namespace and block.kind == "namespace")


def line_of(code, offset):
    return code.count("\n", 0, offset) + 1


def split_params(text):
    params, depth, current = [], 0, ""
    for c in text:
        if c in "(<[":
            depth += 1
        elif c in ")>]":
            depth -= 1
        if c == "," and depth == 0:
            params.append(current)
            current = ""
        else:
            current += c
    if current.strip():
        params.append(current)
    return params


def main(argv):
    if len(argv) not in (2, 3):
        return usage(__doc__)
    src = argv[1]
    allowed = set()
    if len(argv) == 3:
        allowed = {entry for _, entry in list_entries(argv[2])}

    files = {}
    for rel, path in source_files(src):
        with open(path, encoding="utf-8", errors="replace") as f:
            code = code_of(f.read())
        files[rel] = (code, parse(code))

    # Seam types across the tree.
    aliases = set()
    interfaces = set()
    tables = set()
    structs = []
    externs = set()
    for rel, (code, root) in files.items():
        for m in re.finditer(r"\busing\s+(\w+)\s*=\s*([^;]+);", code):
            body = m.group(2)
            if "std::function" in body or re.search(r"\(\s*\*\s*\)", body) or \
                    re.match(r"^[\w:]+(\s*[\*&])*\s*\([^()]*\)$", " ".join(body.split())):
                aliases.add(m.group(1))
        for m in re.finditer(r"\btypedef\b[^;]*\(\s*\*\s*(\w+)\s*\)\s*\(", code):
            aliases.add(m.group(1))
        for block, _ in walk(root):
            if block.kind == "class":
                m = re.search(r"\bstruct\s+(\w+)", " ".join(block.head.split()))
                inside = code[block.start:block.end or len(code)]
                # A table named as one: a struct of entries (function
                # pointers, functions, atomic entries or tables of their own).
                if m and re.search(r"(Hooks|Port)$", m.group(1)) and \
                        re.search(r"\(\s*\*\s*\w+\s*\)\s*\(|std::function|SeamAtomicEntry|\w+(Hooks|Port)\s+\w+", inside):
                    tables.add(m.group(1))
                elif m:
                    structs.append((m.group(1), block))
        for block, _ in walk(root):
            if block.kind == "class":
                m = re.search(r"\b(?:struct|class)\s+(\w+)", " ".join(block.head.split()))
                # An interface: a class whose member functions (not only its
                # destructor) are virtual.
                if m and re.search(r"\bvirtual\s+(?!~)[^;{}()]*\w\s*\(", code[block.start:block.end or len(code)]):
                    interfaces.add(m.group(1))
        for m in re.finditer(r"^\s*extern\s+(?!\")[^;(]*?(\w+)\s*(?:\[[^\]]*\])?\s*;", code, re.M):
            externs.add(m.group(1))

    # A table by its shape, whatever its name: a struct whose members are
    # all entries (function pointers, functions, aliases of either, atomic
    # entries, tables), with no member functions of its own.
    def is_entry(member):
        flat = " ".join(member.split())
        if re.search(r"\(\s*\*\s*\w+\s*\)\s*\(", flat):
            return True
        if "(" in re.split(r"=|\{", flat, maxsplit=1)[0]:
            return None  # a member function: not a table
        if "std::function" in flat or "SeamAtomicEntry" in flat:
            return True
        words = set(re.findall(r"\w+", strip_templates(re.split(r"=|\{", flat, maxsplit=1)[0])))
        return bool(words & (aliases | tables))

    def members_of(block):
        members = []
        for text, _ in block.statements:
            flat = re.sub(r"^(public|private|protected)\s*:\s*", "", " ".join(text.split()))
            if flat and not re.match(r"(using|typedef|static|friend|template|enum|struct|class)\b", flat):
                members.append(flat)
        return members

    # Until nothing changes: a table's entries may be tables found later.
    found = True
    while found:
        found = False
        for name, block in structs:
            kinds = [is_entry(member) for member in members_of(block)]
            # A member function defined in the class makes it a class of its own.
            methods = any(child.kind == "function" for child in block.children)
            if name not in tables and kinds and all(kinds) and not methods:
                tables.add(name)
                found = True

    def seam_param(param):
        p = " ".join(param.split())
        if not p:
            return None
        m = re.search(r"\(\s*\*\s*(\w+)\s*\)\s*\(", p)
        if m:
            return m.group(1)
        p = re.sub(r"=.*$", "", p).strip()
        m = re.search(r"(\w+)$", p)
        if not m:
            return None
        name = m.group(1)
        type_text = p[:m.start()]
        if "std::function" in type_text:
            return name
        words = set(re.findall(r"\w+", strip_templates(type_text)))
        if words & aliases:
            return name
        if words & tables:
            return name
        if "*" in type_text and words & interfaces:
            return name
        return None

    # The tables' accessors: functions that return a Seam_table.
    accessors = set()
    for rel, (code, root) in files.items():
        accessors.update(re.findall(r"(\w+)\s*\(\s*\)\s*\{\s*return\s+Seam_table\s*<", code))

    faults = []
    matched_allowed = set()

    def held_allowed(rel, name):
        key = "%s:%s" % (rel, name)
        if key in allowed:
            matched_allowed.add(key)
            return True
        return False

    for rel, (code, root) in files.items():
        # State that outlives a call: namespace-scope variables and statics.
        lasting = set(externs)
        for block, at_namespace in walk(root):
            if block.kind == "namespace" and at_namespace:
                for text, offset in block.statements:
                    name = declared_name(text)
                    if name:
                        lasting.add(name)
                        table = table_type_of(text, tables)
                        if table in tables and not re.match(r"\s*(extern\s+)?(inline\s+)?(const|constexpr)\b", text) \
                                and "&" not in text.split("=")[0] and not held_allowed(rel, name):
                            faults.append((rel, line_of(code, offset + len(text) - len(text.lstrip())), name,
                                           "the %s table %s is held outside Seam_table: its reset is not the one "
                                           "reset's" % (table, name)))
            elif block.kind in ("function", "init", "class"):
                for text, offset in block.statements:
                    flat = " ".join(text.split())
                    if re.match(r"(static|thread_local)\s+(?!_assert|_cast)", flat) or \
                            re.match(r"(inline\s+)?static\s", flat):
                        name = declared_name(re.sub(r"^(static|thread_local|inline)\s+", "", flat))
                        if name and block.kind != "class":
                            lasting.add(name)
                        table = table_type_of(flat, tables)
                        if name and table in tables and "&" not in flat.split("=")[0] and \
                                "(" not in flat.split("=")[0] and not held_allowed(rel, name):
                            faults.append((rel, line_of(code, offset + len(text) - len(text.lstrip())), name,
                                           "the %s table %s is held outside Seam_table: its reset is not the one "
                                           "reset's" % (table, name)))

        # Free functions that store a seam parameter into lasting state.
        for block, at_namespace in walk(root):
            if block.kind != "function" or not at_namespace:
                continue
            head = " ".join(block.head.split())
            m = re.search(r"([\w:~]+)\s*\((.*)\)\s*(const|noexcept|override|final|\s)*(->\s*[^{]*)?$", head)
            if not m:
                continue
            function = m.group(1)
            if function in KEYWORDS or function.split("::")[-1] in KEYWORDS:
                continue
            if "::" in function and not function.startswith("::"):
                continue  # a member function sets its own object
            if re.match(r"template\b", head):
                continue
            params = [seam_param(p) for p in split_params(m.group(2))]
            params = [p for p in params if p]
            if not params:
                continue
            body = code[block.start + 1:block.end]
            # References and pointers to lasting state: bound to a call without
            # arguments (a module's record) or to a lasting name itself.
            bound = re.findall(r"(?:\bauto|\w+)\s*([&\*]?)\s*(\w+)\s*=\s*([\w:]+)\s*(\(\s*\))?\s*;", body)
            local_refs = {name for _, name, value, call in bound if call or value in lasting}
            from_calls = local_refs
            stored = False
            for p in params:
                word = r"\b%s\b(?!\s*\()" % re.escape(p)
                for statement in re.split(r"[;{}]", body):
                    s = " ".join(statement.split())
                    a = re.match(r"(?:\w+\s+)?([\*\w\.\->\[\]\(\)]+?)\s*=\s*(?!=)(.*)$", s)
                    targets = []
                    if a and re.search(word, a.group(2)) and not re.match(r"(const\s+)?(auto|[\w:]+)[\s\*&]+\w+$",
                                                                          statement.split("=")[0].strip()):
                        targets.append(a.group(1))
                    for call in re.finditer(r"([\w\.\->\(\)]+?)\s*\.\s*(?:store|exchange|Set\w*|set_\w*|Install\w*)"
                                            r"\s*\(\s*(?:std::move\s*\()?\s*%s" % word, s):
                        targets.append(call.group(1))
                    for target in targets:
                        target = re.sub(r"^\*|^this->", "", target)
                        root_name = re.match(r"(\w*)", target).group(1)
                        accessor_call = re.match(r"(\w+)\s*\(\s*\)", target)
                        if accessor_call and accessor_call.group(1) in accessors or target.startswith("Seam_table"):
                            continue  # binding a table through its accessor: the one form
                        if root_name in lasting or root_name in local_refs or re.match(r"\w+\(\)", target) or \
                                (("->" in target or "." in target) and root_name in from_calls):
                            stored = target
            if stored:
                key = "%s:%s" % (rel, function)
                if key in allowed:
                    matched_allowed.add(key)
                    continue
                faults.append((rel, line_of(code, block.start), function,
                               "%s installs a seam through a setter (into %s): bind an entry of a table held by "
                               "Seam_table instead" % (function, stored)))

    for key in sorted(set(allowed) - matched_allowed):
        faults.append(("allow-list", 0, key, "%s is on the allow-list but no longer a setter-installed seam: take it "
                                            "off" % key))

    return report(["%s:%d: %s" % (rel, line, why) for rel, line, _, why in sorted(faults)])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
