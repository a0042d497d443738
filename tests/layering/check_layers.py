#!/usr/bin/env python3
"""Checks the libraries built from src/ against the allowed graph.

Usage: check_layers.py <build folder> <allowed graph file> [<pending edges file>]
       check_layers.py --includes <src folder> <folder map file> <allowed graph file>

Every lib*.a or lib*.so under <build>/src is one library, named after the
file without "lib" and ".a" or ".so". A library uses another when one of its
undefined symbols is defined (strongly) in the other. Every such edge must be listed in the graph
file, and every library in the build must have a line there.

The pending-edges file lists edges ("user -> definer") that are known and
still to be cut: they are reported but do not fail the check, and a listed
edge that no longer exists fails it until it is removed from the list, so the
list only shrinks.

Exit status: 0 when clean, 1 with a report of the violations, 2 when the check
itself cannot run (bad arguments, bad graph file, nm failing, no libraries).

With --includes it checks the direction of the #include lines instead: every
header or source file under <src folder> belongs to the library or program
whose folder holds it, and each of its includes that names a file under <src
folder> must name one of its own library or of a library it may use. The
folder map has one line "library folder" per library, the folder relative to
<src folder>; a header-only library is a library like any other. A line
"program folder program" marks a program's folder (a build-time generator's,
a utility's): a program has a line in the graph like a library, and no
library may include a program's file. A folder with no line of its own
belongs to the nearest folder above it that has one, so a new sub-folder
keeps its parent's rules; a folder holding sources that nothing owns fails the
check, as does including a file from one.

The tools are `nm` and `c++filt` from PATH; NM and CXXFILT in the environment
override them (the build passes the nm of its own tool chain).
"""

import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
from code_text import list_entries, read_text, usage  # noqa: E402

# How many symbol names one forbidden edge shows; the count says the rest.
MAX_NAMES_PER_EDGE = 8

# Defined symbols that are not a dependency: weak definitions (inline
# functions, template instantiations, vtables emitted in every user) and
# unique globals. Every library using them carries its own copy.
WEAK_TYPES = frozenset("WVwvu")

# Symbols the linker puts in every shared library it makes.
LINKER_SYMBOLS = frozenset(("__bss_start", "_edata", "_end", "_init", "_fini"))

NAME_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
ANYTHING = "*"


class CheckError(Exception):
    """The check cannot run; exits with status 2."""


def read_graph(path):
    """Returns {library: set of allowed deps, or ANYTHING}."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.readlines()
    except OSError as e:
        raise CheckError(f"cannot read the graph file: {e}")
    graph = {}
    errors = []
    for number, raw in enumerate(lines, 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        where = f"{path}:{number}"
        name, colon, rest = line.partition(":")
        name = name.strip()
        if not colon or not NAME_RE.match(name):
            errors.append(f"{where}: expected 'library: dep dep ...', got {raw.strip()!r}")
            continue
        if name in graph:
            errors.append(f"{where}: {name} is listed twice")
            continue
        deps = rest.split()
        if ANYTHING in deps:
            if deps != [ANYTHING]:
                errors.append(f"{where}: '{ANYTHING}' stands alone on its line")
                continue
            graph[name] = ANYTHING
            continue
        bad = [d for d in deps if not NAME_RE.match(d)]
        if bad:
            errors.append(f"{where}: not a library name: {' '.join(bad)}")
            continue
        if name in deps:
            errors.append(f"{where}: {name} lists itself")
        if len(set(deps)) != len(deps):
            errors.append(f"{where}: {name} lists a dependency twice")
        graph[name] = set(deps)
    # A dependency must itself have a line, so a misspelt name is caught here
    # rather than silently allowing nothing.
    for name, deps in sorted(graph.items()):
        if deps is ANYTHING:
            continue
        for dep in sorted(deps - graph.keys()):
            errors.append(f"{path}: {name} lists {dep}, which has no line of its own")
    if errors:
        raise CheckError("the graph file is not valid:\n  " + "\n  ".join(errors))
    if not graph:
        raise CheckError(f"the graph file {path} lists no library")
    return graph


def find_libraries(build):
    """Returns {library name: path of its lib*.a or lib*.so} for the libraries
    under <build>/src (a build makes them static or shared)."""
    root = os.path.join(build, "src")
    if not os.path.isdir(root):
        raise CheckError(f"{root} is not a folder: is the build configured and built?")
    libraries = {}
    for folder, subfolders, files in os.walk(root):
        subfolders.sort()
        for file in sorted(files):
            if not file.startswith("lib"):
                continue
            if file.endswith(".a"):
                name = file[3:-2]
            elif file.endswith(".so"):
                name = file[3:-3]
            else:
                continue
            path = os.path.join(folder, file)
            if name in libraries:
                other = libraries[name]
                if os.path.dirname(other) != folder:
                    raise CheckError(f"two libraries named {name}: {other} and {path}")
                # A folder built once static and once shared: the newer one
                # is this build's.
                if os.path.getmtime(other) >= os.path.getmtime(path):
                    continue
            libraries[name] = path
    if not libraries:
        raise CheckError(f"no lib*.a or lib*.so under {root}: build the libraries first")
    return libraries


def run_nm(nm, options, archive):
    """Yields (symbol, type) for every symbol line of `nm -P <options> <archive>`."""
    command = [nm, "-P", *options, archive]
    try:
        result = subprocess.run(command, capture_output=True, text=True, check=False)
    except OSError as e:
        raise CheckError(f"cannot run {nm}: {e}")
    if result.returncode != 0:
        raise CheckError(f"{' '.join(command)} failed:\n{result.stderr}")
    for line in result.stdout.splitlines():
        # The portable format is "name type [value size]"; the member headers
        # ("lib.a[member.o]:") are a single field.
        fields = line.split()
        if len(fields) >= 2 and len(fields[1]) == 1:
            yield fields[0], fields[1]


def read_symbols(nm, libraries):
    """Returns (defined, strong, undefined): per library, the symbols it defines
    in any way, those it defines strongly, and those it leaves undefined."""
    defined, strong, undefined = {}, {}, {}
    for name, archive in libraries.items():
        defined[name], strong[name], undefined[name] = set(), set(), set()
        for symbol, kind in run_nm(nm, ["-g", "--defined-only"], archive):
            if symbol in LINKER_SYMBOLS:
                continue
            defined[name].add(symbol)
            if kind not in WEAK_TYPES:
                strong[name].add(symbol)
        for symbol, kind in run_nm(nm, ["-u"], archive):
            # A weak undefined reference ("w") links without a definition.
            if kind == "U":
                undefined[name].add(symbol)
    return defined, strong, undefined


def observe_edges(defined, strong, undefined):
    """Returns ({(user, definer): set of symbols}, {symbol: definers} for the
    symbols that more than one library defines strongly)."""
    definers = {}
    for name, symbols in strong.items():
        for symbol in symbols:
            definers.setdefault(symbol, []).append(name)
    edges = {}
    for user, symbols in undefined.items():
        # One member using what another member of the same library defines is
        # not an edge.
        for symbol in symbols - defined[user]:
            for definer in definers.get(symbol, ()):
                edges.setdefault((user, definer), set()).add(symbol)
    duplicates = {s: sorted(d) for s, d in definers.items() if len(d) > 1}
    return edges, duplicates


def demangle(symbols):
    """Returns {mangled: readable} from one c++filt run over all the names."""
    symbols = sorted(symbols)
    if not symbols:
        return {}
    cxxfilt = os.environ.get("CXXFILT", "c++filt")
    try:
        result = subprocess.run([cxxfilt], input="\n".join(symbols) + "\n",
                                capture_output=True, text=True, check=False)
    except OSError:
        result = None
    readable = result.stdout.splitlines() if result and result.returncode == 0 else []
    if len(readable) != len(symbols):
        print(f"note: {cxxfilt} did not run; names are shown mangled")
        return {s: s for s in symbols}
    return dict(zip(symbols, readable))


def count(symbols):
    return f"{len(symbols)} symbol" + ("" if len(symbols) == 1 else "s")


def read_pending(path):
    """Edges still to be cut: {(user, definer)} from lines 'user -> definer'."""
    pending = set()
    try:
        lines = list(list_entries(path))
    except OSError as e:
        raise CheckError(f"cannot read the pending-edges file: {e}")
    for number, line in lines:
        user, arrow, definer = line.partition("->")
        user, definer = user.strip(), definer.strip()
        if not arrow or not NAME_RE.match(user) or not NAME_RE.match(definer):
            raise CheckError(f"{path}:{number}: expected 'user -> definer', got {line!r}")
        pending.add((user, definer))
    return pending


def allowed(graph, user, definer):
    deps = graph.get(user)
    return deps is ANYTHING or (deps is not None and definer in deps)


INCLUDE_RE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def read_folder_map(path, src):
    """Returns ({folder relative to src: owner}, {programs}) from lines
    'library folder' and 'program folder program'."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.readlines()
    except OSError as e:
        raise CheckError(f"cannot read the folder map: {e}")
    folders = {}
    programs = set()
    for number, raw in enumerate(lines, 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split()
        is_program = len(fields) == 3 and fields[2] == "program"
        if len(fields) not in (2, 3) or (len(fields) == 3 and not is_program) or not NAME_RE.match(fields[0]):
            raise CheckError(f"{path}:{number}: expected 'library folder' or 'program folder program',"
                             f" got {raw.strip()!r}")
        name, folder = fields[:2]
        folder = os.path.normpath(folder)
        if folder.startswith("..") or os.path.isabs(folder):
            raise CheckError(f"{path}:{number}: {folder} is not inside {src}")
        if not os.path.isdir(os.path.join(src, folder)):
            raise CheckError(f"{path}:{number}: {os.path.join(src, folder)} is not a folder")
        if folder in folders and folders[folder] != name:
            raise CheckError(f"{path}:{number}: {folder} holds both {folders[folder]} and {name}")
        folders[folder] = name
        if is_program:
            programs.add(name)
    if not folders:
        raise CheckError(f"the folder map {path} lists no library")
    return folders, programs


def owner_of(folders, folder):
    """The library or program a folder belongs to: its own line's, else the
    nearest folder above it with a line; None when no folder up to src has
    one."""
    while True:
        if folder in folders:
            return folders[folder]
        if folder in ("", "."):
            return None
        folder = os.path.dirname(folder)


def resolve_include(src, including_folder, target):
    """Returns the included file's path relative to src, or None when it is
    not a file under src (a system or third-party header, a generated one).
    A quoted name is looked up beside the including file first, as the
    compiler does."""
    for base in (os.path.join(src, including_folder), src):
        candidate = os.path.normpath(os.path.join(base, target))
        relative = os.path.relpath(candidate, src)
        if relative.startswith("..") or not os.path.isfile(candidate):
            continue
        return relative
    return None


def observe_includes(src, folders):
    """Returns ([(user, definer, file, line number, included path)] for every
    include of a file under src, where user and definer are the owners of the
    including and the included file's folders (None when nothing owns it),
    and the folders relative to src that hold sources but have no owner)."""
    found = []
    unowned = []
    for absolute, subfolders, files in os.walk(src):
        subfolders.sort()
        folder = os.path.normpath(os.path.relpath(absolute, src))
        folder = "" if folder == "." else folder
        name = owner_of(folders, folder)
        sources = [f for f in sorted(files)
                   if f.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(absolute, f))]
        if sources and name is None:
            unowned.append(folder or ".")
        for file in sources:
            path = os.path.join(absolute, file)
            try:
                lines = read_text(path).splitlines()
            except OSError as e:
                raise CheckError(f"cannot read {path}: {e}")
            for number, line in enumerate(lines, 1):
                match = INCLUDE_RE.match(line)
                if not match:
                    continue
                quoted, angled = match.groups()
                target = resolve_include(src, folder, quoted or angled) if quoted else \
                    resolve_include(src, "", angled)
                if target is None:
                    continue
                definer = owner_of(folders, os.path.dirname(target))
                found.append((name, definer, os.path.join(folder, file), number, target))
    return found, unowned


def include_allowed(graph, programs, user, definer):
    """Whether a file of `user` may include one of `definer`: its own, or a
    library its graph line allows; never a program's or an unowned file."""
    if definer is None:
        return False
    if definer == user:
        return True
    if definer in programs:
        return False
    return allowed(graph, user, definer)


def check_includes(argv):
    if len(argv) != 5:
        return usage(__doc__, 3)
    src, map_path, graph_path = argv[2], argv[3], argv[4]
    try:
        if not os.path.isdir(src):
            raise CheckError(f"{src} is not a folder")
        graph = read_graph(graph_path)
        folders, programs = read_folder_map(map_path, src)
    except CheckError as e:
        print(f"error: {e}", file=sys.stderr)
        return 2
    includes, unowned = observe_includes(src, folders)
    unlisted = sorted(set(folders.values()) - graph.keys())
    # A file of an unowned folder is reported once, with its folder, rather
    # than include by include.
    wrong = [i for i in includes
             if i[0] is not None and i[0] in graph and not include_allowed(graph, programs, i[0], i[1])]
    edges = sorted({(u, d) for (u, d, *_rest) in includes if u is not None and d is not None and d != u})
    print(f"Include edges between the {len(set(folders.values()))} libraries and programs under {src}"
          f" ({len(includes)} includes of project files):")
    for user, definer in edges:
        mark = "" if user not in graph or include_allowed(graph, programs, user, definer) else "   <-- not allowed"
        print(f"  {user} -> {definer}{mark}")
    if not wrong and not unlisted and not unowned:
        print("Include direction OK: every include is allowed by the graph.")
        return 0
    print()
    if unowned:
        print(f"Folders holding sources of no library or program (give each a target, or move the files):")
        for folder in unowned:
            print(f"  {folder}")
    if unlisted:
        print(f"Libraries and programs with no line in {graph_path} (place each in the graph):")
        for name in unlisted:
            print(f"  {name}")
    if wrong:
        print(f"{len(wrong)} includes not allowed by {graph_path}:")
        for user, definer, file, number, target in wrong:
            if definer is None:
                what = "a header of no library"
            elif definer in programs:
                what = f"the program {definer}'s file"
            else:
                what = f"{definer}'s header"
            print(f"  {file}:{number}: {user} includes {what} {target}")
    return 1


def main(argv):
    if len(argv) > 1 and argv[1] == "--includes":
        return check_includes(argv)
    if len(argv) not in (3, 4):
        return usage(__doc__, 2)
    build, graph_path = argv[1], argv[2]
    try:
        graph = read_graph(graph_path)
        pending = read_pending(argv[3]) if len(argv) == 4 else set()
        libraries = find_libraries(build)
        defined, strong, undefined = read_symbols(os.environ.get("NM", "nm"), libraries)
    except CheckError as e:
        print(f"error: {e}", file=sys.stderr)
        return 2
    edges, duplicates = observe_edges(defined, strong, undefined)

    # A library with no line is reported once as such, not edge by edge.
    forbidden = sorted(e for e in edges if e[0] in graph and not allowed(graph, *e) and e not in pending)
    # A pending edge that is gone must leave the list, so the list only shrinks.
    cut = sorted(e for e in pending if e not in edges or allowed(graph, *e))
    unlisted = sorted(libraries.keys() - graph.keys())

    print(f"Observed graph of the {len(libraries)} libraries under {os.path.join(build, 'src')}"
          " (user -> definer: distinct symbols):")
    for name in sorted(libraries):
        mine = sorted(d for (u, d) in edges if u == name)
        if not mine:
            print(f"  {name}: uses no other library")
        for definer in mine:
            mark = ""
            if (name, definer) in pending:
                mark = "   (pending: still to be cut)"
            elif not allowed(graph, name, definer):
                mark = "   <-- not allowed"
            if name not in graph:
                mark = "   <-- library not in the graph"
            print(f"  {name} -> {definer}: {count(edges[(name, definer)])}{mark}")
    absent = sorted(graph.keys() - libraries.keys())
    if absent:
        print(f"In the graph but not built (fine): {', '.join(absent)}")
    if duplicates:
        # The linker takes whichever comes first, so each definer counts as used.
        names = demangle(duplicates)
        print(f"note: {len(duplicates)} symbols are defined in more than one library:")
        for symbol in sorted(duplicates, key=lambda s: names[s])[:MAX_NAMES_PER_EDGE]:
            print(f"  {names[symbol]}: {', '.join(duplicates[symbol])}")

    if not forbidden and not unlisted and not cut:
        print("Layering OK: every edge is allowed by the graph.")
        return 0

    print()
    if cut:
        print(f"Edges listed as pending that no longer exist (remove them from {argv[3]}):")
        for user, definer in cut:
            print(f"  {user} -> {definer}")
    if unlisted:
        print(f"Libraries in the build with no line in {graph_path} (place each in the graph):")
        for name in unlisted:
            print(f"  {name} ({libraries[name]})")
    if forbidden:
        names = demangle(set().union(*(edges[e] for e in forbidden)))
        print(f"{len(forbidden)} edges not allowed by {graph_path}:")
        for user, definer in forbidden:
            shown = sorted(names[s] for s in edges[(user, definer)])
            more = len(shown) - MAX_NAMES_PER_EDGE
            listing = ", ".join(shown[:MAX_NAMES_PER_EDGE])
            if more > 0:
                listing += f", ... {more} more"
            print(f"  {user} -> {definer}: {count(shown)} ({listing})")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
