/*
 * Implements the ExcelAutomation interfaces on top of XlsxSheet, so that code written against an
 * automation server builds its workbook inside this process. XApplication creates one Server, and
 * the workbook, sheet, range and format objects obtained from it share that Server by pointer. A
 * call goes from such a handle to the XlsxSheet of its book; a refusal comes back as false or a
 * null handle, with the reason kept in the Server. A workbook has to be added before the active
 * sheet, window or workbook can be asked for, and once Quit() has run, operations on handles still
 * held fail.
 */
#include "export/XlsxAutomation.h"

#include "export/XlsxSheet.h"

#include <vector>

using namespace ExcelAutomation;

// Text cut to the interface's limit must also fit the sheet's; if the two constants differ, the
// build stops here.
static_assert(XlsxSheet::MaxCellChars == ExcelAutomation::MaxCellChars);

namespace {

// One workbook, holding a single sheet. Handles share it by pointer, so it lives on after the
// server drops it for as long as a handle remains.
struct Book {
    XlsxSheet sheet;
};

// State shared by every object of one server instance.
struct Server {
    // Set by Quit() and not cleared again; a new server needs a new XApplication.
    bool quit = false;
    bool visible = false;
    // The latest failure. Success does not clear it, so it is meaningful only right after a call
    // returned false or null.
    QString lastError;
    // In the order they were added; callers count them from 1.
    std::vector<std::shared_ptr<Book>> books;
    // The book added last; null before the first Add() and after Quit().
    std::shared_ptr<Book> active;
    // Stops a SaveAs under way (ExportStop); none when null.
    std::shared_ptr<ExportStop> stop;

    // Every member first checks that the server still runs.
    bool alive()
    {
        // Replaces any earlier reason, so the cause of a failed step has to be read before a
        // handle is used after Quit().
        if (quit)
            lastError = QStringLiteral("the server has quit");
        return !quit;
    }
    // Returns false in every case, so a caller can record the reason and return in one statement,
    // as Add() does.
    bool fail(const QString &error)
    {
        lastError = error;
        return false;
    }
    // Passes a sheet operation's outcome on, keeping why it failed.
    bool result(const Result<> &outcome)
    {
        if (!outcome)
            lastError = outcome.why();
        return outcome.ok();
    }
};
using ServerPtr = std::shared_ptr<Server>;
using Rect = XlsxSheet::Rect;

// Base of the objects bound to one rectangle of one book.
struct Bound {
    ServerPtr server;
    std::shared_ptr<Book> book;
    // Rows and columns count from 1 and both corners belong to the rectangle, so a single cell has
    // row1 == row2 and col1 == col2.
    Rect rect;

    // One path for numeric and text properties: a number or a bool (as 0 or 1) travels in value,
    // while a font name or number format travels in text with value 0. After Quit() the sheet is
    // not touched.
    bool format(XlsxSheet::Property property, qint32 value, const QString &text = {})
    {
        return server->alive() &&
               server->result(book->sheet.setFormat(rect, property, value, text));
    }
};

// Formats the rectangle of the range it was made from; it has its own copy of the binding, so it
// does not need that range object to stay alive.
class XFont : public Font, public Bound {
public:
    explicit XFont(Bound b) : Bound(std::move(b)) {}
    bool setName(const QString &name) override
    {
        return format(XlsxSheet::Property::FontName, 0, name);
    }
    bool setSize(qint32 points) override { return format(XlsxSheet::Property::FontSize, points); }
    bool setColor(qint32 bgr) override { return format(XlsxSheet::Property::FontColor, bgr); }
    bool setBold(bool bold) override { return format(XlsxSheet::Property::FontBold, bold); }
};

class XInterior : public Interior, public Bound {
public:
    explicit XInterior(Bound b) : Bound(std::move(b)) {}
    bool setColorIndex(qint32 index) override
    {
        return format(XlsxSheet::Property::FillColorIndex, index);
    }
};

class XBorders : public Borders, public Bound {
public:
    explicit XBorders(Bound b) : Bound(std::move(b)) {}
    bool setLineStyle(qint32 style) override
    {
        return format(XlsxSheet::Property::LineStyle, style);
    }
};

// A rectangle of cells, and the source of the font, fill and border handles for the same
// rectangle.
class XRange : public Range, public Bound {
public:
    explicit XRange(Bound b) : Bound(std::move(b)) {}

    bool setMergecells(bool merge) override
    {
        if (!server->alive())
            return false;
        // Only a request to merge reaches the sheet; false reports success and changes nothing.
        return !merge || server->result(book->sheet.merge(rect));
    }
    std::unique_ptr<ExcelAutomation::Font> Font() override
    {
        // Passing *this copies just the Bound part: server, book and rectangle.
        return server->alive() ? std::make_unique<XFont>(*this) : nullptr;
    }
    std::unique_ptr<ExcelAutomation::Interior> Interior() override
    {
        return server->alive() ? std::make_unique<XInterior>(*this) : nullptr;
    }
    std::unique_ptr<ExcelAutomation::Borders> Borders() override
    {
        return server->alive() ? std::make_unique<XBorders>(*this) : nullptr;
    }
    bool setNumberFormat(const QString &f) override
    {
        return format(XlsxSheet::Property::NumberFormat, 0, f);
    }
    bool setHorizontalAlignment(qint32 a) override
    {
        return format(XlsxSheet::Property::HorizontalAlignment, a);
    }
    bool setVerticalAlignment(qint32 a) override
    {
        return format(XlsxSheet::Property::VerticalAlignment, a);
    }
    bool setWrapText(bool wrap) override { return format(XlsxSheet::Property::WrapText, wrap); }
    // Counts from the range's own first cell, not from the sheet's. In a range starting at C5,
    // Cells(2, 1) is row 5 + 2 - 1 = 6 and column 3 + 1 - 1 = 3, that is C6.
    std::unique_ptr<Range> Cells(qint32 row, qint32 column) override
    {
        if (!server->alive())
            return nullptr;
        // Computed in 64 bits, because a large row or column added to the corner could overflow
        // qint32 before the check below sees it.
        const qint64 r = qint64(rect.row1) + row - 1;
        const qint64 c = qint64(rect.col1) + column - 1;
        // Only the sheet's limits count, not the range's: from C5, Cells(0, 1) gives C4 and is
        // accepted. Past this check both numbers fit qint32 again.
        if (r < 1 || r > XlsxSheet::MaxRows || c < 1 || c > XlsxSheet::MaxColumns) {
            server->fail(QStringLiteral("cell (%1, %2) outside the sheet of %3 rows and %4 columns")
                             .arg(r)
                             .arg(c)
                             .arg(XlsxSheet::MaxRows)
                             .arg(XlsxSheet::MaxColumns));
            return nullptr;
        }
        return std::make_unique<XRange>(
            Bound{server, book, Rect{qint32(r), qint32(c), qint32(r), qint32(c)}});
    }
    bool setValue(const QString &value) override
    {
        return server->alive() && server->result(book->sheet.setValue(rect, value));
    }
    bool Select() override
    {
        if (!server->alive())
            return false;
        // The sheet reports no outcome for a selection, so this succeeds whenever the server runs.
        book->sheet.select(rect);
        return true;
    }
};

// The row number is kept beside the binding, since the rectangle copied from the worksheet does
// not name a row. Rows() checks the number before creating this object.
class XRow : public Row, public Bound {
public:
    XRow(Bound b, qint32 row) : Bound(std::move(b)), row_(row) {}
    bool setRowHeight(Currency points) override
    {
        return server->alive() && server->result(book->sheet.setRowHeight(row_, points.toDouble()));
    }

private:
    qint32 row_;
};

// Built like XRow: the number comes already checked from Columns(), and the rectangle is not
// consulted.
class XColumn : public Column, public Bound {
public:
    XColumn(Bound b, qint32 column) : Bound(std::move(b)), column_(column) {}
    bool setColumnWidth(double width) override
    {
        return server->alive() && server->result(book->sheet.setColumnWidth(column_, width));
    }

private:
    qint32 column_;
};

// Settings of the whole sheet; the rectangle in the binding plays no part. Each setter goes
// through apply(), which checks the server and keeps the reason for a refusal.
class XPageSetup : public PageSetup, public Bound {
public:
    explicit XPageSetup(Bound b) : Bound(std::move(b)) {}
    bool setPaperSize(qint32 v) override
    {
        return apply([&] { return sheet().setPaperSize(v); });
    }
    bool setOrientation(qint32 v) override
    {
        return apply([&] { return sheet().setOrientation(v); });
    }
    bool setPrintTitleRows(const QString &v) override
    {
        return apply([&] { return sheet().setPrintTitleRows(v); });
    }
    bool setTopMargin(qint32 v) override { return margin(XlsxSheet::Margin::Top, v); }
    bool setBottomMargin(qint32 v) override { return margin(XlsxSheet::Margin::Bottom, v); }
    bool setLeftMargin(qint32 v) override { return margin(XlsxSheet::Margin::Left, v); }
    bool setRightMargin(qint32 v) override { return margin(XlsxSheet::Margin::Right, v); }
    bool setHeaderMargin(qint32 v) override { return margin(XlsxSheet::Margin::Header, v); }
    bool setFooterMargin(qint32 v) override { return margin(XlsxSheet::Margin::Footer, v); }
    bool setPrintGridLines(qint32 v) override
    {
        return apply([&] { return sheet().setPrintGridLines(v); });
    }
    bool setCenterHorizontally(qint32 v) override
    {
        return apply([&] { return sheet().setCenterHorizontally(v); });
    }
    bool setCenterFooter(const QString &v) override
    {
        return apply([&] { return sheet().setCenterFooter(v); });
    }
    bool setFitToPagesWide(qint32 v) override
    {
        // Names one dimension and passes nullopt for the other, so that width and height can be
        // set by separate calls.
        return apply([&] { return sheet().setFitToPages(v, std::nullopt); });
    }
    bool setFitToPagesTall(qint32 v) override
    {
        return apply([&] { return sheet().setFitToPages(std::nullopt, v); });
    }

private:
    XlsxSheet &sheet() { return book->sheet; }
    // Takes the setter as a callable so that it runs only after the server check; an already
    // computed result would mean the sheet had been changed by then.
    template <typename Setter> bool apply(Setter setter)
    {
        return server->alive() && server->result(setter());
    }
    bool margin(XlsxSheet::Margin m, qint32 points)
    {
        return apply([&] { return sheet().setMargin(m, points); });
    }
};

// Hands out ranges, rows, columns and the page setup of one book's sheet. Corners and numbers are
// checked here, so a handle is created only for a place that was accepted.
class XWorksheet : public Worksheet, public Bound {
public:
    explicit XWorksheet(Bound b) : Bound(std::move(b)) {}

    std::unique_ptr<ExcelAutomation::Range> Range(const QString &corner1,
                                                  const QString &corner2) override
    {
        if (!server->alive())
            return nullptr;
        const auto a = XlsxSheet::parseCell(corner1);
        const auto b = XlsxSheet::parseCell(corner2);
        if (!a || !b) {
            // Reports the first corner that could not be read: corner2 is named only when corner1
            // was good.
            server->fail(QStringLiteral("not a cell: %1").arg(a ? corner2 : corner1));
            return nullptr;
        }
        return span(*a, *b);
    }
    std::unique_ptr<ExcelAutomation::Range> Range(const QString &corner1,
                                                  const ExcelAutomation::Range &corner2) override
    {
        if (!server->alive())
            return nullptr;
        const auto a = XlsxSheet::parseCell(corner1);
        // The argument is any implementation of the interface, but only an XRange carries a book
        // and a rectangle to work with.
        const auto *b = dynamic_cast<const XRange *>(&corner2);
        // Books are compared by pointer: a range of another workbook is refused, since its
        // coordinates would otherwise be applied to this sheet.
        if (!a || !b || b->book != book) {
            server->fail(QStringLiteral("not a cell of this sheet"));
            return nullptr;
        }
        return span(*a, b->rect);
    }
    std::unique_ptr<Row> Rows(qint32 row) override
    {
        if (!server->alive())
            return nullptr;
        if (row < 1 || row > XlsxSheet::MaxRows) {
            server->fail(QStringLiteral("row %1 outside the sheet").arg(row));
            return nullptr;
        }
        return std::make_unique<XRow>(*this, row);
    }
    std::unique_ptr<Column> Columns(qint32 column) override
    {
        if (!server->alive())
            return nullptr;
        if (column < 1 || column > XlsxSheet::MaxColumns) {
            server->fail(QStringLiteral("column %1 outside the sheet").arg(column));
            return nullptr;
        }
        return std::make_unique<XColumn>(*this, column);
    }
    std::unique_ptr<ExcelAutomation::Range> Cells(qint32 row, qint32 column) override
    {
        // Reuses the range's arithmetic and limit checks. The numbers are sheet coordinates only
        // as long as a default Rect starts at row 1, column 1.
        return XRange(Bound{server, book, Rect{}}).Cells(row, column);
    }
    std::unique_ptr<ExcelAutomation::PageSetup> PageSetup() override
    {
        return server->alive() ? std::make_unique<XPageSetup>(*this) : nullptr;
    }

private:
    // The smallest rectangle holding both corners.
    std::unique_ptr<ExcelAutomation::Range> span(const Rect &a, const Rect &b)
    {
        // The corners may come in either order, and each may itself be a larger rectangle. A3 and
        // D10 give rows 3 to 10 and columns 1 to 4, and so do D10 and A3.
        const Rect r{std::min(a.row1, b.row1), std::min(a.col1, b.col1), std::max(a.row2, b.row2),
                     std::max(a.col2, b.col2)};
        return std::make_unique<XRange>(Bound{server, book, r});
    }
};

class XWorkbook : public Workbook, public Bound {
public:
    explicit XWorkbook(Bound b) : Bound(std::move(b)) {}
    std::unique_ptr<Worksheet> WorkSheets(qint32 index) override
    {
        if (!server->alive())
            return nullptr;
        // A Book has one XlsxSheet, so 1 is the only valid index; a sheet added through
        // AddChartSheet() cannot be reached here.
        if (index != 1) {
            server->fail(QStringLiteral("the workbook has one worksheet"));
            return nullptr;
        }
        return std::make_unique<XWorksheet>(*this);
    }
    bool SaveAs(const QString &fileName) override
    {
        return server->alive() && server->result(book->sheet.saveAs(fileName));
    }
    bool AddChartSheet(const ChartSheet &sheet) override
    {
        if (!server->alive())
            return false;
        book->sheet.addChartSheet(sheet);
        return true;
    }
};

// Adds workbooks to the shared server. It holds no book itself, so the new one is fetched through
// the application, by index or as the active one.
class XWorkbooks : public Workbooks {
public:
    explicit XWorkbooks(ServerPtr server) : server_(std::move(server)) {}
    bool Add(qint16 templateKind) override
    {
        if (!server_->alive())
            return false;
        // A Book cannot hold several worksheets, so other templates are refused before anything is
        // added.
        if (templateKind != xlWBATWorksheet)
            return server_->fail(QStringLiteral("only single-worksheet workbooks can be added"));
        server_->books.push_back(std::make_shared<Book>());
        // Handed over as the book is created, so that a later SaveAs() already has it; books of
        // one server share the same stop.
        server_->books.back()->sheet.setStop(server_->stop);
        // Handles made from the previously active book stay with that book; only later requests
        // for active objects see the new one.
        server_->active = server_->books.back();
        return true;
    }

private:
    ServerPtr server_;
};

// Window settings are stored in the sheet of the book that was active when this handle was made.
class XWindow : public Window, public Bound {
public:
    explicit XWindow(Bound b) : Bound(std::move(b)) {}
    bool setFreezePanes(bool freeze) override
    {
        if (!server->alive())
            return false;
        book->sheet.setFreezePanes(freeze);
        return true;
    }
    bool setZoom(qint32 percent) override
    {
        return server->alive() && server->result(book->sheet.setZoom(percent));
    }
};

// The root handle. Destroying it does not call Quit(): the Server lives on while other handles
// share it, and they keep working.
class XApplication : public Application {
public:
    explicit XApplication(std::shared_ptr<ExportStop> stop) : server_(std::make_shared<Server>())
    {
        server_->stop = std::move(stop);
    }

    bool setVisible(bool visible) override
    {
        if (!server_->alive())
            return false;
        server_->visible = visible;
        return true;
    }
    std::unique_ptr<Workbooks> WorkBooks() override
    {
        return server_->alive() ? std::make_unique<XWorkbooks>(server_) : nullptr;
    }
    std::unique_ptr<Workbook> WorkBooks(qint32 index) override
    {
        if (!server_->alive())
            return nullptr;
        // The test for less than 1 comes first, so a negative index is never converted to size_t,
        // where it would turn into a huge number. With two books, index 2 reaches books[1] and
        // index 3 is refused.
        if (index < 1 || size_t(index) > server_->books.size()) {
            server_->fail(QStringLiteral("no workbook %1").arg(index));
            return nullptr;
        }
        return std::make_unique<XWorkbook>(Bound{server_, server_->books[size_t(index - 1)], {}});
    }
    std::unique_ptr<Worksheet> ActiveSheet() override
    {
        return activeBook() ? std::make_unique<XWorksheet>(Bound{server_, server_->active, {}})
                            : nullptr;
    }
    std::unique_ptr<Window> ActiveWindow() override
    {
        return activeBook() ? std::make_unique<XWindow>(Bound{server_, server_->active, {}})
                            : nullptr;
    }
    std::unique_ptr<Workbook> ActiveWorkBook() override
    {
        return activeBook() ? std::make_unique<XWorkbook>(Bound{server_, server_->active, {}})
                            : nullptr;
    }
    // A second call fails like other calls on a server that has quit. Handles still held keep
    // their book in memory, but the flag stops them from using it.
    bool Quit() override
    {
        if (!server_->alive())
            return false;
        // Unsaved workbooks are discarded with the server.
        server_->quit = true;
        // Both the active pointer and the list own the book, so both must let go of it before it
        // can be freed.
        server_->active.reset();
        server_->books.clear();
        return true;
    }
    // Does not check the server, so the last reason can still be read after Quit().
    QString lastError() const override { return server_->lastError; }

private:
    bool activeBook()
    {
        // Returns at once so that the reason set by alive() is not replaced by the one about a
        // missing workbook.
        if (!server_->alive())
            return false;
        return server_->active || server_->fail(QStringLiteral("no workbook is open"));
    }

    ServerPtr server_;
};

} // namespace

// Each call creates a separate Server, so two applications share no books, errors or quit state;
// they share a stop only if the caller passes the same one.
std::unique_ptr<Application> createXlsxApplication(std::shared_ptr<ExportStop> stop)
{
    return std::make_unique<XApplication>(std::move(stop));
}

namespace ExcelAutomation {

std::unique_ptr<Application> CreateOleObject(const QString &progId,
                                             std::shared_ptr<ExportStop> stop)
{
    // The identifier is compared exactly, including case.
    if (progId == QLatin1String("Excel.Application"))
        return createXlsxApplication(std::move(stop));
    // With no application object there is no lastError() to ask, so the caller has to test the
    // pointer itself.
    return nullptr;
}

} // namespace ExcelAutomation
