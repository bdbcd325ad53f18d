#!/usr/bin/python3
"""Feeds tools/check-layering.py small source trees, one offence each, and checks that it fails
and names the offending file and line; the clean tree must pass."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "tools", "check-layering.py")
QT_HEADERS = os.environ.get("KELMORA_QT_HEADERS", "/usr/include/x86_64-linux-gnu/qt6")

# A tree shaped like the program's: every library, each file including only what it may.
CMAKE = """
function(kelmora_subsystem name)
  cmake_parse_arguments(S "" "" "PUBLIC;PRIVATE" ${ARGN})
endfunction()
# kelmora_subsystem(commented PUBLIC kelmora_retrieval)
kelmora_subsystem(text)
kelmora_subsystem(records PUBLIC kelmora_text PRIVATE Qt6::Concurrent)
kelmora_subsystem(profiles PRIVATE kelmora_text PkgConfig::SODIUM)
kelmora_subsystem(retrieval PUBLIC kelmora_records PRIVATE kelmora_profiles kelmora_text
  PkgConfig::CURL PkgConfig::LIBZIP)
kelmora_subsystem(export PUBLIC kelmora_records PRIVATE kelmora_text PkgConfig::XLSXWRITER)
"""
CLEAN = {
    "CMakeLists.txt": CMAKE,
    "core/Log.h": "#pragma once\n#include <QLoggingCategory>\n",
    "records/sources.cmake": (
        "# text library\n"
        "target_sources(kelmora_text PRIVATE\n  records/Cp1251.cpp records/Cp1251.h\n)\n"
        "target_sources(kelmora_records PRIVATE\n"
        "  records/List.cpp records/List.h\n  records/Filter.cpp\n)\n"),
    "records/Cp1251.h": "#pragma once\n#include <QString>\n",
    "records/Cp1251.cpp": '#include "records/Cp1251.h"\n#include <array>\n',
    "records/List.h": '#pragma once\n#include "records/Cp1251.h"\n#include <QByteArray>\n',
    "records/List.cpp": '#include "records/List.h"\n#include "core/Log.h"\n#include <QFile>\n',
    "records/Filter.cpp": '#include "records/List.h"\n#include <QtConcurrent/QtConcurrentRun>\n'
                          "#include <QFutureWatcher>\n",
    "profiles/sources.cmake": "target_sources(kelmora_profiles PRIVATE\n"
                              "  profiles/Store.cpp profiles/Store.h\n)\n",
    "profiles/Store.h": "#pragma once\n#include <QString>\n",
    "profiles/Store.cpp": '#include "profiles/Store.h"\n#include "records/Cp1251.h"\n'
                          "#include <QSaveFile>\n#include <sodium.h>\n",
    "retrieval/sources.cmake": "target_sources(kelmora_retrieval PRIVATE\n"
                               "  retrieval/Fetch.cpp retrieval/Fetch.h\n)\n",
    "retrieval/Fetch.h": '#pragma once\n#include "records/List.h"\n#include <QObject>\n',
    "retrieval/Fetch.cpp": '#include "retrieval/Fetch.h"\n#include "profiles/Store.h"\n'
                           "#include <curl/curl.h>\n#include <zip.h>\n",
    "export/sources.cmake": "target_sources(kelmora_export PRIVATE\n"
                            "  export/Sheet.cpp export/Sheet.h\n)\n",
    "export/Sheet.h": '#pragma once\n#include "records/List.h"\n',
    "export/Sheet.cpp": '#include "export/Sheet.h"\n#include "records/Cp1251.h"\n'
                        "#include <xlsxwriter.h>\n",
    "ui/sources.cmake": "target_sources(kelmora_ui PRIVATE\n"
                        "  ui/shell/MainWindow.cpp ui/shell/MainWindow.h\n"
                        "  ui/browse/BrowsePanel.cpp\n  ui/fetch/FetchBar.cpp\n)\n",
    "ui/shell/MainWindow.h": '#pragma once\n#include "retrieval/Fetch.h"\n#include <QWidget>\n',
    "ui/shell/MainWindow.cpp": '#include "ui/shell/MainWindow.h"\n#include "export/Sheet.h"\n'
                               "#include <QLocalSocket>\n",
    "ui/browse/BrowsePanel.cpp": '#include "ui/shell/MainWindow.h"\n#include <QHeaderView>\n'
                                 "#include <QColor>\n",
    "ui/fetch/FetchBar.cpp": '#include "ui/shell/MainWindow.h"\n#include "retrieval/Fetch.h"\n'
                             "#include <QMessageBox>\n",
}


def run_check(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, "--qt-headers", QT_HEADERS, root],
                              capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()


def with_line(path, line):
    """The clean tree with one more line appended to path (a new file if there is none)."""
    tree = dict(CLEAN)
    tree[path] = tree.get(path, "") + line + "\n"
    return tree


class CheckLayering(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual(run_check(CLEAN), (0, []))

    def test_each_offence_fails_and_names_file_and_line(self):
        # (case, file, appended line, the one offence expected)
        cases = [
            ("widget header", "records/List.cpp", "#include <QWidget>",
             "records/List.cpp:4: widget-free records includes <QWidget> of QtWidgets"),
            ("widget header by module path", "export/Sheet.cpp", "#include <QtWidgets/QMessageBox>",
             "export/Sheet.cpp:4: widget-free export includes <QtWidgets/QMessageBox> of QtWidgets"),
            ("dialog in a header", "profiles/Store.h", "#  include <QDialog>",
             "profiles/Store.h:3: widget-free profiles includes <QDialog> of QtWidgets"),
            ("gui header", "profiles/Store.cpp", "#include <QColor>",
             "profiles/Store.cpp:5: widget-free profiles includes <QColor> of QtGui"),
            ("gui module header", "records/Cp1251.cpp", "#include <QtGui>",
             "records/Cp1251.cpp:3: widget-free text includes <QtGui> of QtGui"),
            ("network header", "retrieval/Fetch.cpp", "#include <QTcpSocket>",
             "retrieval/Fetch.cpp:5: widget-free retrieval includes <QTcpSocket> of QtNetwork"),
            ("concurrent outside records", "export/Sheet.cpp", "#include <QtConcurrent>",
             "export/Sheet.cpp:4: widget-free export includes <QtConcurrent> of QtConcurrent"),
            ("core header in the log", "core/Log.h", "#include <QFont>",
             "core/Log.h:3: widget-free core includes <QFont> of QtGui"),
            ("UI header", "retrieval/Fetch.h", '#include "ui/shell/MainWindow.h"',
             'retrieval/Fetch.h:4: widget-free retrieval includes "ui/shell/MainWindow.h" of the UI'),
            ("upward dependency", "records/List.h", '#include "retrieval/Fetch.h"',
             'records/List.h:4: records may not depend on retrieval ("retrieval/Fetch.h")'),
            ("sideways dependency", "export/Sheet.cpp", '#include "profiles/Store.h"',
             'export/Sheet.cpp:4: export may not depend on profiles ("profiles/Store.h")'),
            ("text above records", "records/Cp1251.cpp", '#include "records/List.h"',
             'records/Cp1251.cpp:3: text may not depend on records ("records/List.h")'),
            ("profiles on retrieval", "profiles/Store.cpp", '#include "retrieval/Fetch.h"',
             'profiles/Store.cpp:5: profiles may not depend on retrieval ("retrieval/Fetch.h")'),
            ("another library's C header", "export/Sheet.cpp", "#include <curl/curl.h>",
             "export/Sheet.cpp:4: export includes <curl/curl.h> but does not link PkgConfig::CURL"),
            ("header of no library", "records/List.cpp", '#include "records/Unlisted.h"',
             'records/List.cpp:4: includes "records/Unlisted.h", which belongs to no library'),
            ("library outside the graph", "overview/sources.cmake",
             "target_sources(kelmora_overview PRIVATE overview/Chart.h)",
             "overview/Chart.h: kelmora_overview is no kelmora_subsystem() of CMakeLists.txt"),
            ("listed file missing", "export/sources.cmake",
             "target_sources(kelmora_export PRIVATE export/Gone.cpp)",
             "export/Gone.cpp: listed in sources.cmake but missing"),
        ]
        for name, path, line, expected in cases:
            with self.subTest(name):
                self.assertEqual(run_check(with_line(path, line)), (1, [expected]))

    def test_graph_comes_from_the_links(self):
        # (case, change to CMakeLists.txt, the offences expected)
        cases = [
            ("library not linked", ("export PUBLIC kelmora_records PRIVATE kelmora_text",
                                    "export PUBLIC kelmora_records PRIVATE"),
             ['export/Sheet.cpp:2: export may not depend on text ("records/Cp1251.h")']),
            ("Qt module not linked", ("PRIVATE Qt6::Concurrent", ""),
             ["records/Filter.cpp:2: widget-free records includes <QtConcurrent/QtConcurrentRun>"
              " of QtConcurrent"]),
            ("C library not linked", ("kelmora_text PkgConfig::SODIUM", "kelmora_text"),
             ["profiles/Store.cpp:4: profiles includes <sodium.h> but does not link "
              "PkgConfig::SODIUM"]),
            ("cycle", ("kelmora_subsystem(text)", "kelmora_subsystem(text PRIVATE kelmora_profiles)"),
             ["CMakeLists.txt: the libraries depend on each other in a cycle: "
              "text -> profiles -> text"]),
            ("Gui linked", ("kelmora_subsystem(text)", "kelmora_subsystem(text PRIVATE Qt6::Gui)"),
             ["CMakeLists.txt: kelmora_text links Qt6::Gui, which no widget-free library may use"]),
            ("Widgets linked", ("Qt6::Concurrent", "Qt6::Concurrent Qt6::Widgets"),
             ["CMakeLists.txt: kelmora_records links Qt6::Widgets, which no widget-free library "
              "may use"]),
        ]
        for name, (old, new), expected in cases:
            with self.subTest(name):
                tree = dict(CLEAN)
                self.assertIn(old, tree["CMakeLists.txt"])
                tree["CMakeLists.txt"] = tree["CMakeLists.txt"].replace(old, new, 1)
                self.assertEqual(run_check(tree), (1 if expected else 0, expected))

    def test_widget_includes_allowed_in_the_ui(self):
        tree = with_line("ui/browse/BrowsePanel.cpp", "#include <QtWidgets/QTableView>")
        self.assertEqual(run_check(with_line("ui/shell/MainWindow.cpp", '#include "records/List.h"') | {
            "ui/browse/BrowsePanel.cpp": tree["ui/browse/BrowsePanel.cpp"]}), (0, []))

    def test_folders_show_the_layering(self):
        # The window's files live under ui/ and nothing else does.
        cases = [
            ("window file in a library's folder", "ui/sources.cmake",
             ("ui/browse/BrowsePanel.cpp", "records/FormBrowse.cpp"), "records/FormBrowse.cpp",
             ["records/FormBrowse.cpp: a file of the window (kelmora_ui) outside ui/"]),
            ("library file under ui/", "records/sources.cmake",
             ("records/Filter.cpp", "ui/browse/Filter.cpp"), "ui/browse/Filter.cpp",
             ["ui/browse/Filter.cpp: a file of kelmora_records under ui/, which holds the window "
              "only"]),
        ]
        for name, listfile, (old, new), moved, expected in cases:
            with self.subTest(name):
                tree = dict(CLEAN)
                self.assertIn(old, tree[listfile])
                tree[listfile] = tree[listfile].replace(old, new)
                tree[moved] = tree.pop(old)
                self.assertEqual(run_check(tree), (1, expected))

    def test_commented_out_include_is_ignored(self):
        self.assertEqual(run_check(with_line("records/List.cpp", "/*\n#include <QWidget>\n*/")),
                         (0, []))


if __name__ == "__main__":
    unittest.main()
