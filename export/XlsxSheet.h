#pragma once

#include "core/Result.h"
#include "export/ChartSheet.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class ExportStop;
struct lxw_workbook;
struct lxw_worksheet;

// One worksheet as the automation layer builds it, held in memory until saveAs() writes it as an
// .xlsx file with libxlsxwriter. Formats are kept as a list of operations on rectangles and
// resolved per cell at save time; cell texts are kept in a compact append-only log, one byte a
// character where Windows-1251 holds the text, so the memory grows with the text itself. Every
// setter checks its arguments against what the file format can hold and fails, saying why, instead
// of storing something the file cannot represent. Rows and columns count
// from 1.
class XlsxSheet {
public:
    static constexpr qint32 MaxRows = 1048576;
    static constexpr qint32 MaxColumns = 16384;
    static constexpr qint32 MaxCellChars = 32767;
    static constexpr int MaxHeaderFooterChars = 255;

    struct Rect {
        qint32 row1 = 1, col1 = 1, row2 = 1, col2 = 1;
        bool contains(qint32 row, qint32 col) const
        {
            return row >= row1 && row <= row2 && col >= col1 && col <= col2;
        }
        qint64 cellCount() const { return qint64(row2 - row1 + 1) * (col2 - col1 + 1); }
    };

    enum class Property : quint8 {
        FontName,
        FontSize,
        FontColor, // RGB number, red in the low byte
        FontBold,
        FillColorIndex, // standard palette index
        LineStyle,      // borders on every edge of every cell
        NumberFormat,
        HorizontalAlignment,
        VerticalAlignment,
        WrapText,
    };

    XlsxSheet();
    ~XlsxSheet();
    XlsxSheet(const XlsxSheet &) = delete;
    XlsxSheet &operator=(const XlsxSheet &) = delete;

    static bool isValid(const Rect &rect);
    // "A1", "$G$3" -> row and column; nullopt when the text is no cell name of the sheet.
    static std::optional<Rect> parseCell(QStringView name);

    // Formats: value for the numeric properties, text for FontName and NumberFormat.
    Result<> setFormat(const Rect &rect, Property property, qint32 value, const QString &text = {});
    Result<> merge(const Rect &rect);
    // Every cell of the rectangle holds the string (always a string, never a formula or number).
    Result<> setValue(const Rect &rect, QStringView text);
    Result<> setRowHeight(qint32 row, double points);
    Result<> setColumnWidth(qint32 column, double width);

    Result<> setPaperSize(qint32 paper);
    Result<> setOrientation(qint32 orientation);
    Result<> setPrintTitleRows(const QString &rows);
    enum class Margin : quint8 { Top, Bottom, Left, Right, Header, Footer };
    Result<> setMargin(Margin margin, qint32 points);
    Result<> setPrintGridLines(qint32 print);
    Result<> setCenterHorizontally(qint32 center);
    Result<> setCenterFooter(const QString &footer);
    // Pages across and down the printout is scaled to (0: as many as needed); an absent value
    // keeps the one set before.
    Result<> setFitToPages(std::optional<qint32> wide, std::optional<qint32> tall);

    // The selection; its first cell is the active cell.
    void select(const Rect &rect) { selection_ = rect; }
    // Freezes the rows above and the columns left of the active cell, or unfreezes.
    void setFreezePanes(bool freeze);
    Result<> setZoom(qint32 percent);

    // The absolute file saveAs(fileName) writes: ".xlsx" added unless it ends so (ExportFileName).
    static QString targetPath(const QString &fileName);
    // Writes the workbook under fileName (".xlsx" added unless it ends so: ExportFileName) through
    // a temporary file in the same folder that is renamed at the end: a failure leaves nothing
    // under the chosen name and no temporary file behind.
    Result<> saveAs(const QString &fileName);

    // A stop requested through stop ends saveAs() within a few rows, leaving no file; saveAs then
    // returns false with lastError() "stopped".
    void setStop(std::shared_ptr<ExportStop> stop) { stop_ = std::move(stop); }

    // A further worksheet of tables and charts, written after this one.
    void addChartSheet(ChartSheet sheet) { chartSheets_.push_back(std::move(sheet)); }

private:
    // The height a row needs to show its wrapped texts whole (0 when none of them wraps): values
    // are (column, UTF-8 text) pairs, wrapped holds (column, font size) of the wrapping columns.
    double fittedRowHeight(const std::vector<std::pair<qint32, const char *>> &values,
                           const std::vector<std::pair<qint32, qint32>> &wrapped) const;

    struct FormatOp {
        Rect rect;
        Property property;
        qint32 value;
        QString text;
    };
    struct Chunk {
        std::unique_ptr<char[]> data;
        qsizetype size = 0;
        qsizetype capacity = 0;
    };
    class Writer;
    class Styles;

    static Failed fail(const QString &error);
    void appendCell(qint32 row, qint32 col, const QByteArray &bytes, bool utf8);
    // Writing the file: the workbook and its options, then the cells row by row with their
    // resolved formats, then the page set-up and window. The two steps return an lxw_error.
    Result<> writeFile(const QByteArray &localPath, const QString &shownName);
    int writeRows(lxw_workbook *workbook, lxw_worksheet *ws) const;
    int writePageSetup(lxw_worksheet *ws) const;

    std::vector<FormatOp> formats_;
    std::vector<Rect> merges_;
    std::map<qint32, double> rowHeights_;
    std::map<qint32, double> columnWidths_;
    // Cell log: records of (row, column, length and encoding, bytes) in write order.
    std::vector<Chunk> chunks_;
    qint64 cellCount_ = 0;
    qint64 textBytes_ = 0;
    qint32 lastRow_ = 0, lastCol_ = 0;
    bool cellsInOrder_ = true;
    qint32 maxRow_ = 0, maxCol_ = 0;

    std::optional<qint32> paperSize_;
    std::optional<qint32> orientation_;
    std::optional<std::pair<qint32, qint32>> printTitleRows_;
    std::optional<double> margins_[6];
    bool printGridLines_ = false;
    bool centerHorizontally_ = false;
    qint32 fitPagesWide_ = 0, fitPagesTall_ = 0;
    std::optional<QString> centerFooter_;

    std::vector<ChartSheet> chartSheets_;
    std::shared_ptr<ExportStop> stop_;

    Rect selection_;
    qint32 freezeRows_ = 0, freezeCols_ = 0;
    qint32 zoom_ = 100;
};
