#pragma once

#include <QString>
#include <QtGlobal>
#include <variant>
#include <vector>

// A further worksheet of tables and native charts, written after the exported rows' sheet: what a
// summary of the listing (the overview) puts into the workbook. Rows and columns count from 0.
struct ChartSheet {
    struct Cell {
        qint32 row = 0;
        qint32 col = 0;
        std::variant<QString, double> value;
        bool bold = false;
        // A number shown with one decimal (hours); others as integers.
        bool oneDecimal = false;
    };
    struct Range {
        qint32 firstRow = 0, firstCol = 0, lastRow = 0, lastCol = 0;
    };
    struct Series {
        QString name;
        Range categories;
        Range values;
        quint32 rgb = 0x4472C4; // 0xRRGGBB
    };
    enum class Kind { StackedColumn, Line, Bar };
    struct Chart {
        Kind kind = Kind::StackedColumn;
        QString title;
        std::vector<Series> series;
        // Top-left cell of the chart and its size as a multiple of the default 480 × 288 pixels.
        qint32 row = 0, col = 0;
        double xScale = 1.0, yScale = 1.0;
        // Lists the first category first from the top (a bar chart starts at the bottom otherwise).
        bool reverseCategories = false;
        // Labels every category, none skipped for room.
        bool labelEveryCategory = false;
        bool legend = true;
    };

    // At most 31 characters, none of []:*?/\ (a sheet name's rules).
    QString name;
    std::vector<Cell> cells;
    std::vector<std::pair<qint32, double>> columnWidths;
    std::vector<Chart> charts;

    // The printout: landscape or portrait on the paper size (9: A4; 0: the program's default),
    // scaled to at most this many pages across (0: no scaling), with the margins in inches.
    bool landscape = false;
    qint32 paperSize = 0;
    qint32 fitPagesWide = 0;
    double marginTop = 0.75, marginBottom = 0.75, marginLeft = 0.7, marginRight = 0.7;
    // The height in points of every row up to the last one used (0: the default).
    double rowHeight = 0;
};
