#!/usr/bin/python3
"""Checks the includes of every library's files against the one-way library graph.

usage: check-layering.py [--qt-headers DIR] [SOURCE_DIR]

The graph is the one the build links: each kelmora_subsystem(<name> PUBLIC ... PRIVATE ...) of the
top CMakeLists.txt names the libraries (kelmora_*), Qt modules (Qt6::*) and C libraries
(PkgConfig::*) that library links, besides Qt Core. Which library a file belongs to is read from
the subsystems' sources.cmake files (target_sources(kelmora_<library> ...)); core/ is header-only
and open to all; kelmora_ui may include anything. It fails when
  - the graph has a cycle, or a library links Qt Widgets, Gui or Network,
  - a file includes a header of a library its own library does not link,
  - a widget-free file includes a Qt header of a module its library does not link (so no Widgets,
    Gui or Network below the UI), or the header of a C library its library does not link,
  - a file includes a quoted header that belongs to no library,
  - a file of kelmora_ui lies outside ui/, or a file of another library under ui/: the folders show
    the layering as the build does.
Each offence is printed as file:line: reason; the exit status is 1 if there was any, else 0.
"""

import argparse
import os
import re
import sys

# C library headers and the link target that provides them.
C_HEADERS = {
    "curl/curl.h": "PkgConfig::CURL",
    "zip.h": "PkgConfig::LIBZIP",
    "xlsxwriter.h": "PkgConfig::XLSXWRITER",
    "sodium.h": "PkgConfig::SODIUM",
}
# The widget library may include anything.
UI = "ui"
# Qt modules no widget-free library may link (widgets, painting, sockets), whatever its
# kelmora_subsystem() says.
WIDGET_MODULES = ("QtWidgets", "QtGui", "QtNetwork", "QtCharts", "QtOpenGLWidgets", "QtPrintSupport")
# Header-only, Qt Core only, open to every library.
CORE = "core"

SUBSYSTEM = re.compile(r"kelmora_subsystem\(\s*(\w+)(.*?)\)", re.S)
TARGET_SOURCES = re.compile(r"target_sources\(\s*kelmora_(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class Library:
    def __init__(self, links):
        self.depends = {l[len("kelmora_"):] for l in links if l.startswith("kelmora_")}
        self.qt_modules = {"QtCore"} | {"Qt" + l[len("Qt6::"):] for l in links
                                        if l.startswith("Qt6::")}
        self.links = set(links)


def read_graph(root):
    """Maps each library's name to what it links, from the top CMakeLists.txt."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    graph = {CORE: Library([])}
    for match in SUBSYSTEM.finditer(text):
        if match.group(1) != "name":  # the function's own definition
            links = [w for w in match.group(2).split() if w not in ("PUBLIC", "PRIVATE")]
            graph[match.group(1)] = Library(links)
    return graph


def find_cycle(graph):
    """A dependency cycle as a list of library names, or None."""
    state = {}

    def visit(lib, path):
        state[lib] = "open"
        for dep in sorted(graph[lib].depends):
            if dep not in graph:
                continue
            if state.get(dep) == "open":
                return path[path.index(dep):] + [dep] if dep in path else [lib, dep]
            if dep not in state:
                found = visit(dep, path + [dep])
                if found:
                    return found
        state[lib] = "done"
        return None

    for lib in sorted(graph):
        if lib not in state:
            found = visit(lib, [lib])
            if found:
                return found
    return None


def read_libraries(root):
    """Maps each listed file (path relative to root) to its library's name."""
    owner = {}
    for folder in sorted(os.listdir(root)):
        listfile = os.path.join(root, folder, "sources.cmake")
        if not os.path.isfile(listfile):
            continue
        with open(listfile, encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for match in TARGET_SOURCES.finditer(text):
            for name in match.group(2).split():
                if name not in ("PRIVATE", "PUBLIC", "INTERFACE"):
                    owner[name] = match.group(1)
    core = os.path.join(root, "core")
    if os.path.isdir(core):
        for name in os.listdir(core):
            owner.setdefault("core/" + name, CORE)
    return owner


def read_qt_modules(qt_headers):
    """Maps each Qt header name (QString, QtConcurrentRun, QWidget...) to its module."""
    module_of = {}
    if not qt_headers or not os.path.isdir(qt_headers):
        return module_of
    for module in sorted(os.listdir(qt_headers)):
        folder = os.path.join(qt_headers, module)
        if not module.startswith("Qt") or not os.path.isdir(folder):
            continue
        module_of.setdefault(module, module)
        for name in os.listdir(folder):
            if name.startswith("Q") and "." not in name:
                module_of.setdefault(name, module)
    return module_of


def qt_module(header, module_of):
    """The Qt module of a system include, or None when it is not a Qt header."""
    first = header.split("/", 1)[0]
    if "/" in header and first.startswith("Qt"):
        return first
    return module_of.get(header)


def check_file(root, path, lib, graph, owner, module_of):
    offences = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    in_comment = False
    for number, line in enumerate(lines, 1):
        if in_comment:
            if "*/" in line:
                in_comment = False
            continue
        if line.lstrip().startswith("/*") and "*/" not in line:
            in_comment = True
            continue
        match = INCLUDE.match(line)
        if not match:
            continue
        kind, header = match.groups()
        where = f"{path}:{number}"
        if lib == UI:
            continue
        if kind == '"':
            target = owner.get(header)
            if target is None:
                offences.append(f'{where}: includes "{header}", which belongs to no library')
            elif target == UI:
                offences.append(f'{where}: widget-free {lib} includes "{header}" of the UI')
            elif target not in (lib, CORE) and target not in graph[lib].depends:
                offences.append(f'{where}: {lib} may not depend on {target} ("{header}")')
            continue
        module = qt_module(header, module_of)
        if module is not None and module not in graph[lib].qt_modules:
            offences.append(f"{where}: widget-free {lib} includes <{header}> of {module}")
        provider = C_HEADERS.get(header)
        if provider is not None and provider not in graph[lib].links:
            offences.append(f"{where}: {lib} includes <{header}> but does not link {provider}")
    return offences


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--qt-headers", default="/usr/include/x86_64-linux-gnu/qt6",
                        help="the folder that holds QtCore/, QtWidgets/...")
    args = parser.parse_args()
    root = os.path.normpath(args.root)
    module_of = read_qt_modules(args.qt_headers)
    if "QtWidgets" not in module_of.values():
        print(f"check-layering: no Qt headers in {args.qt_headers}", file=sys.stderr)
        return 2
    graph = read_graph(root)
    owner = read_libraries(root)
    if len(graph) == 1 or not owner:
        print(f"check-layering: no kelmora_subsystem() or sources.cmake under {root}",
              file=sys.stderr)
        return 2
    offences = []
    cycle = find_cycle(graph)
    if cycle:
        offences.append("CMakeLists.txt: the libraries depend on each other in a cycle: "
                        + " -> ".join(cycle))
    for lib, library in sorted(graph.items()):
        for module in WIDGET_MODULES:
            if module in library.qt_modules:
                offences.append(f"CMakeLists.txt: kelmora_{lib} links Qt6::{module[2:]}, "
                                "which no widget-free library may use")
    for path, lib in sorted(owner.items()):
        if lib not in graph and lib != UI:
            offences.append(f"{path}: kelmora_{lib} is no kelmora_subsystem() of CMakeLists.txt")
            continue
        in_ui_folder = path.startswith(UI + "/")
        if lib == UI and not in_ui_folder:
            offences.append(f"{path}: a file of the window (kelmora_ui) outside {UI}/")
        elif lib != UI and in_ui_folder:
            offences.append(f"{path}: a file of kelmora_{lib} under {UI}/, which holds the window "
                            "only")
        if not os.path.isfile(os.path.join(root, path)):
            offences.append(f"{path}: listed in sources.cmake but missing")
            continue
        offences.extend(check_file(root, path, lib, graph, owner, module_of))
    for offence in offences:
        print(offence)
    print(f"check-layering: {len(owner)} files, {len(offences)} offences", file=sys.stderr)
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
