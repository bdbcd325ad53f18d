#!/usr/bin/python3
"""Checks the includes of every library's files against the one-way library graph.

usage: check-layering.py [--qt-headers DIR] [SOURCE_DIR]

Which library a file belongs to is read from the subsystems' sources.cmake files
(target_sources(kelmora_<library> ...)); core/ is header-only and open to all. A file fails when
  - it includes a header of a library its own library may not depend on (see DEPENDS),
  - a widget-free file includes a Qt header of a module other than its library's (see QT_MODULES:
    no Widgets, Gui or Network below the UI), or a C library header another library owns,
  - it includes a quoted header that belongs to no library.
Each offence is printed as file:line: reason; the exit status is 1 if there was any, else 0.
"""

import argparse
import os
import re
import sys

# Which libraries each library's files may include (besides its own files and core/).
# Keep in step with the target_link_libraries of the top CMakeLists.txt.
DEPENDS = {
    "core": set(),
    "text": set(),
    "records": {"text"},
    "profiles": {"text"},
    "retrieval": {"records", "profiles", "text"},
    "export": {"records", "text"},
}
# Qt modules a widget-free library may use. The filter runs its search with QtConcurrent::run.
QT_MODULES = {lib: {"QtCore"} for lib in DEPENDS}
QT_MODULES["records"] = {"QtCore", "QtConcurrent"}
# C library headers and the one library that may include them.
C_HEADERS = {
    "curl/curl.h": "retrieval",
    "zip.h": "retrieval",
    "xlsxwriter.h": "export",
    "sodium.h": "profiles",
}
# The widget library may include anything.
UI = "ui"

TARGET_SOURCES = re.compile(r"target_sources\(\s*kelmora_(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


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
            owner.setdefault("core/" + name, "core")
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


def check_file(root, path, lib, owner, module_of):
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
            elif target not in (lib, "core") and target not in DEPENDS.get(lib, set()):
                offences.append(f'{where}: {lib} may not depend on {target} ("{header}")')
            continue
        module = qt_module(header, module_of)
        if module is not None and module not in QT_MODULES.get(lib, {"QtCore"}):
            offences.append(f"{where}: widget-free {lib} includes <{header}> of {module}")
        c_owner = C_HEADERS.get(header)
        if c_owner is not None and c_owner != lib:
            offences.append(f"{where}: {lib} includes <{header}>, which only {c_owner} uses")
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
    owner = read_libraries(root)
    if not owner:
        print(f"check-layering: no sources.cmake under {root}", file=sys.stderr)
        return 2
    offences = []
    for path, lib in sorted(owner.items()):
        if lib not in DEPENDS and lib != UI:
            offences.append(f"{path}: library kelmora_{lib} is not in the layering graph")
            continue
        if not os.path.isfile(os.path.join(root, path)):
            offences.append(f"{path}: listed in sources.cmake but missing")
            continue
        offences.extend(check_file(root, path, lib, owner, module_of))
    for offence in offences:
        print(offence)
    print(f"check-layering: {len(owner)} files, {len(offences)} offences", file=sys.stderr)
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
