#pragma once

#include "export/ChartSheet.h"
#include "export/ExcelAutomation.h"
#include "records/FaultRecordList.h"

#include <QString>
#include <functional>

// What the export reads. The grid and the records are read live, row by row, as the export goes.
struct ExportInput {
    // The sheet's title: the caption naming the listed period.
    QString title;
    // R: the grid's row count, heading row included.
    int gridRowCount = 0;
    // Text of column 5 (the record index) of a grid row 1..R-1.
    std::function<QString(int gridRow)> column5;
    // The loaded year's records; never null while the export runs.
    const FaultRecordsPtr *records = nullptr;
    // The file name as the save dialog returned it.
    QString fileName;
    // A further sheet of tables and charts (the overview), added before saving; none when null.
    std::function<ChartSheet()> chartSheet;
    // Starts the automation server; CreateOleObject (the program's own xlsx writer) when empty.
    ExcelAutomation::ServerFactory server;
};

// What the export tells its caller, in the order it happens.
struct ExportHooks {
    // Lets pending window messages be handled: once before the server starts and once per row.
    std::function<void()> processEvents;
    // Gauge position in percent, once per written row.
    std::function<void(int percent)> progress;
    // After a successful save, before the server is told to quit.
    std::function<void()> succeeded;
    // After a failure, before the server (if one was started) is told to quit.
    std::function<void()> failed;
};

struct ExportResult {
    bool ok = false;
    bool serverStarted = false;
    int rowsWritten = 0;
    // Which step failed and why (for diagnostics; the user sees one fixed message).
    QString error;
};

// The export of the listed records into a workbook through the automation server: counts the
// listed rows, starts the server, builds the heading, widths, body formats and rows, sets up the
// page and the window, saves, and ends the server on both paths when it was started. A text too
// long for a cell is cut to fit, ending in "…"; the export goes on.
class ExportSequence {
public:
    // Number of sheet rows to write, n = m - 1, from the column-5 texts (1 for an empty list).
    static int countRows(int gridRowCount, const std::function<QString(int)> &column5);

    static ExportResult run(const ExportInput &input, const ExportHooks &hooks);
};
