#pragma once

#include "export/ChartSheet.h"
#include "export/ExcelAutomation.h"
#include "records/FaultRecordList.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class ExportStop;

// What the export reads: a snapshot of the listing taken when the export starts, so that the
// export can run on any thread while the window goes on.
struct ExportInput {
    // The sheet's title: the caption naming the listed period.
    QString title;
    // R: the grid's row count, heading row included; the progress is counted against it.
    int gridRowCount = 0;
    // The loaded year's records, shared and never changed.
    FaultRecordsPtr records;
    // Record indexes of the listed rows in the grid's order.
    std::vector<quint32> rows;
    // The file name as the save dialog returned it.
    QString fileName;
    // A further sheet of tables and charts (the overview), added before saving; none when null.
    // Called on the thread that runs the export.
    std::function<ChartSheet()> chartSheet;
    // Starts the automation server; CreateOleObject (the program's own xlsx writer) when empty.
    ExcelAutomation::ServerFactory server;
    // Stops the export between rows, and the program's own writer during its save, leaving no
    // file; none when null.
    std::shared_ptr<ExportStop> stop;
};

// What the export tells its caller, in the order it happens.
struct ExportHooks {
    // Gauge position in percent, once per written row, on the thread that builds the sheet.
    std::function<void(int percent)> progress;
    // After a successful save, before the server is told to quit.
    std::function<void()> succeeded;
    // After a failure, before the server (if one was started) is told to quit. A stopped export
    // reports neither.
    std::function<void()> failed;
};

struct ExportResult {
    bool ok = false;
    // A stop was requested and ended the export: nothing was saved, nothing is reported.
    bool stopped = false;
    bool serverStarted = false;
    int rowsWritten = 0;
    // Which step failed and why (for diagnostics; the user sees one fixed message).
    QString error;
};

// The export of the listed records into a workbook through the automation server: counts the
// listed rows, starts the server, builds the heading, widths, body formats and rows, sets up the
// page and the window, saves, and ends the server on both paths when it was started. A text too
// long for a cell is cut to fit, ending in "…"; the export goes on.
//
// The work splits in two so that the building and the save can run on a worker while the
// outcome is reported where the caller's messages live: build() runs every step up to the save
// and keeps the server; finish() reports the outcome through the hooks, then tells the server to
// quit and releases it. run() does both on the calling thread.
class ExportSequence {
public:
    // Number of sheet rows to write, n = m - 1, for a grid of gridRowCount rows whose first
    // listed rows hold records (1 for an empty list).
    static int countRows(int gridRowCount, qsizetype listed);

    // What build() leaves for finish(): the outcome so far and the server's handles.
    struct Built {
        Built();
        Built(Built &&) noexcept;
        Built &operator=(Built &&) noexcept;
        ~Built();
        ExportResult result;
        std::unique_ptr<ExcelAutomation::Application> app;
        std::unique_ptr<ExcelAutomation::Worksheet> sheet;
        std::unique_ptr<ExcelAutomation::Range> range;
    };
    static Built build(const ExportInput &input, const std::function<void(int percent)> &progress);
    static ExportResult finish(Built built, const ExportHooks &hooks);

    static ExportResult run(const ExportInput &input, const ExportHooks &hooks);
};
