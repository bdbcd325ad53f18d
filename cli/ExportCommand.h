#pragma once

#include <QString>
#include <functional>

// What "kelmora export" is asked to do.
struct ExportRequest {
    QString profilesPath; // the profile file
    QString connection;   // a connection's name in it
    int year = 0;
    int month = 0; // 1..12; 0 lists the whole year
    QString filter;
    bool onlyOpen = false;
    bool overview = false; // adds the overview sheet
    QString output;        // the workbook to write
    bool force = false;    // replaces an existing output file
};

// Fetches the year as Open does (cache, resume, TLS, proxy), lists the month or the year with the
// filter as the window lists a tree node, and writes the listing as Export does, with the same
// title. Each step's progress line and a failing step's message (the window's texts) go to say.
// Runs the QCoreApplication's event loop while the fetch is under way. Returns a
// CommandLine::Exit.
int runExport(const ExportRequest &request, const std::function<void(const QString &)> &say);
