#pragma once

#include "export/ChartSheet.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

class ExportStop;

// The spreadsheet program's automation objects, reduced to the members the export drives. It is
// one type library, so its small interfaces share this header. Every member reports failure
// (a member the server refuses, an argument it rejects, a save it cannot do, a server that has
// quit) as false or a null object; nothing throws. Arguments keep the value kinds the server
// expects: 16- and 32-bit integers, currency for row heights, double for column widths.
namespace ExcelAutomation {

// A currency value: a 64-bit integer scaled by 10 000 (26.25 travels as 262500).
struct Currency {
    qint64 scaled = 0;
    static constexpr Currency fromUnits(double units)
    {
        return {qint64(units * 10000.0 + (units < 0 ? -0.5 : 0.5))};
    }
    double toDouble() const { return double(scaled) / 10000.0; }
};

// Constants of the server's object model used by the export.
inline constexpr qint16 xlWBATWorksheet = -4167; // a new workbook with a single worksheet
// The most characters (UTF-16 code units) a cell can hold; a longer value is refused.
inline constexpr qint32 MaxCellChars = 32767;

class Font {
public:
    virtual ~Font() = default;
    virtual bool setName(const QString &name) = 0;
    virtual bool setSize(qint32 points) = 0;
    // RGB number with red in the low byte.
    virtual bool setColor(qint32 bgr) = 0;
    virtual bool setBold(bool bold) = 0;
};

class Interior {
public:
    virtual ~Interior() = default;
    // Index into the standard 56-colour palette.
    virtual bool setColorIndex(qint32 index) = 0;
};

class Borders {
public:
    virtual ~Borders() = default;
    // Line style of every border of every cell of the range (1 = continuous).
    virtual bool setLineStyle(qint32 style) = 0;
};

// A rectangle of cells: a block, a single cell.
class Range {
public:
    virtual ~Range() = default;
    virtual bool setMergecells(bool merge) = 0;
    virtual std::unique_ptr<ExcelAutomation::Font> Font() = 0;
    virtual std::unique_ptr<ExcelAutomation::Interior> Interior() = 0;
    virtual std::unique_ptr<ExcelAutomation::Borders> Borders() = 0;
    virtual bool setNumberFormat(const QString &format) = 0;
    virtual bool setHorizontalAlignment(qint32 alignment) = 0;
    virtual bool setVerticalAlignment(qint32 alignment) = 0;
    virtual bool setWrapText(bool wrap) = 0;
    // The cell in row r and column c counted from 1 at the range's first cell.
    virtual std::unique_ptr<Range> Cells(qint32 row, qint32 column) = 0;
    // Every cell of the range holds the string.
    virtual bool setValue(const QString &value) = 0;
    // The range becomes the selection; its first cell the active cell.
    virtual bool Select() = 0;
};

class Row {
public:
    virtual ~Row() = default;
    // Height in points.
    virtual bool setRowHeight(Currency points) = 0;
};

class Column {
public:
    virtual ~Column() = default;
    // Width in characters of the standard font.
    virtual bool setColumnWidth(double width) = 0;
};

// Page set-up of a sheet; numbers are 32-bit integers, margins in points.
class PageSetup {
public:
    virtual ~PageSetup() = default;
    virtual bool setPaperSize(qint32 paper) = 0;
    virtual bool setOrientation(qint32 orientation) = 0;
    virtual bool setPrintTitleRows(const QString &rows) = 0;
    virtual bool setTopMargin(qint32 points) = 0;
    virtual bool setBottomMargin(qint32 points) = 0;
    virtual bool setLeftMargin(qint32 points) = 0;
    virtual bool setRightMargin(qint32 points) = 0;
    virtual bool setHeaderMargin(qint32 points) = 0;
    virtual bool setFooterMargin(qint32 points) = 0;
    virtual bool setPrintGridLines(qint32 print) = 0;
    virtual bool setCenterHorizontally(qint32 center) = 0;
    virtual bool setCenterFooter(const QString &footer) = 0;
    // Scales the printout to at most this many pages across / down; 0 leaves that direction free
    // (the spreadsheet program's False). Either one above 0 replaces the zoom.
    virtual bool setFitToPagesWide(qint32 pages) = 0;
    virtual bool setFitToPagesTall(qint32 pages) = 0;
};

class Worksheet {
public:
    virtual ~Worksheet() = default;
    // The rectangle with corners given as cell names ("A1") or as a cell object of this sheet.
    virtual std::unique_ptr<ExcelAutomation::Range> Range(const QString &corner1,
                                                          const QString &corner2) = 0;
    virtual std::unique_ptr<ExcelAutomation::Range>
    Range(const QString &corner1, const ExcelAutomation::Range &corner2) = 0;
    virtual std::unique_ptr<Row> Rows(qint32 row) = 0;
    virtual std::unique_ptr<Column> Columns(qint32 column) = 0;
    virtual std::unique_ptr<ExcelAutomation::Range> Cells(qint32 row, qint32 column) = 0;
    virtual std::unique_ptr<ExcelAutomation::PageSetup> PageSetup() = 0;
};

class Workbook {
public:
    virtual ~Workbook() = default;
    virtual std::unique_ptr<Worksheet> WorkSheets(qint32 index) = 0;
    // Writes the workbook to the file; the file name is the only argument.
    virtual bool SaveAs(const QString &fileName) = 0;
    // Adds a worksheet of tables and charts after the existing ones. A server without this
    // member refuses it.
    virtual bool AddChartSheet(const ChartSheet &) { return false; }
};

class Workbooks {
public:
    virtual ~Workbooks() = default;
    virtual bool Add(qint16 templateKind) = 0;
};

class Window {
public:
    virtual ~Window() = default;
    // Freezing splits above and left of the active cell.
    virtual bool setFreezePanes(bool freeze) = 0;
    virtual bool setZoom(qint32 percent) = 0;
};

class Application {
public:
    virtual ~Application() = default;
    virtual bool setVisible(bool visible) = 0;
    virtual std::unique_ptr<Workbooks> WorkBooks() = 0;
    virtual std::unique_ptr<Workbook> WorkBooks(qint32 index) = 0;
    virtual std::unique_ptr<Worksheet> ActiveSheet() = 0;
    virtual std::unique_ptr<Window> ActiveWindow() = 0;
    virtual std::unique_ptr<Workbook> ActiveWorkBook() = 0;
    // Ends the server; every later member call fails.
    virtual bool Quit() = 0;
    // Text of the last failure, for diagnostics.
    virtual QString lastError() const = 0;
};

// Starts the server registered under progId ("Excel.Application"); null when it cannot be
// started. The program's own xlsx writer serves "Excel.Application"; a request on stop ends its
// SaveAs under way without leaving a file.
std::unique_ptr<Application> CreateOleObject(const QString &progId,
                                             std::shared_ptr<ExportStop> stop = {});

// Something that starts a server for a progId as CreateOleObject does (tests give a failing one).
using ServerFactory = std::function<std::unique_ptr<Application>(const QString &progId)>;

} // namespace ExcelAutomation
