/*
 * Implements the ExcelAutomation interfaces without any spreadsheet behind them, so that export
 * code can be run and its calls examined. factory() hands out an Application, and the other
 * objects are fetched from it step by step, each holding a share of the same Log and a name.
 * Setters, actions and fetches turn themselves into text and pass it to Log::record(), whose
 * answer becomes their own success or failure. One log thus gives the order of calls across all
 * objects, and its failure settings reach any of them. Set those before the call they are meant
 * for.
 */
#pragma once

#include "export/ExcelAutomation.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// A stand-in automation server for fault injection: every member call is logged as text with
// its argument kinds ("i32:3", "cy:262500", "bool:true", "str:A1"), and the call with a given
// index, or every call starting with a given text, fails. Objects are named after the call that
// fetched them ("Range(A1,G1)", "Range(A1,G1).Cells(1,1)").
namespace FakeExcel {

// Nothing here locks: if the calls are made on a worker thread, another thread should read the log
// only after they have ended.
struct Log {
    // In the order made, failed calls included.
    QStringList calls;
    // Zero-based position in calls; -1 matches none. It hits one call only, while failPrefix hits
    // every call that matches.
    int failAt = -1;
    QString failPrefix;
    int quits = 0;
    // Called with each call before it is logged, on the thread that makes it.
    std::function<void(const QString &)> onCall;

    // Returns whether the call is to succeed.
    bool record(const QString &call)
    {
        // At this point calls.size() is the index the call is about to get, and a failure setting
        // changed by the hook already applies to this call. A hook that blocks holds up the
        // caller.
        if (onCall)
            onCall(call);
        calls.append(call);
        // The call is already appended, so its own index is size() - 1: with failAt 2 the third
        // call fails. The empty prefix needs its own test because every string starts with an
        // empty one.
        const bool fails =
            calls.size() - 1 == failAt || (!failPrefix.isEmpty() && call.startsWith(failPrefix));
        return !fails;
    }
};
using LogPtr = std::shared_ptr<Log>;

// The kind stands before the value so that a changed argument type shows as well: true is logged
// as "bool:true", an integer 1 as "i32:1".
inline QString b(bool v)
{
    return v ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
}
inline QString i32(qint32 v)
{
    return QStringLiteral("i32:%1").arg(v);
}
inline QString s(const QString &v)
{
    return QStringLiteral("str:") + v;
}

// The caller builds the object before the call is recorded. If the call is to fail, the object is
// destroyed here and the caller gets null.
template <typename T>
std::unique_ptr<T> fetched(const LogPtr &log, const QString &call, std::unique_ptr<T> object)
{
    return log->record(call) ? std::move(object) : nullptr;
}

// What the fakes have in common. The shared pointer keeps the log alive for as long as any object
// fetched from the server exists.
struct Named {
    LogPtr log;
    QString name;
    // Only logs; the value is not kept and cannot be read back. Size 12 on the font of
    // Range(A1,G1) gives "Range(A1,G1).Font.Size=i32:12".
    bool set(const QString &member, const QString &value)
    {
        return log->record(name + "." + member + "=" + value);
    }
};

class Font : public ExcelAutomation::Font, Named {
public:
    explicit Font(Named n) : Named(std::move(n)) {}
    bool setName(const QString &v) override { return set("Name", s(v)); }
    bool setSize(qint32 v) override { return set("Size", i32(v)); }
    bool setColor(qint32 v) override { return set("Color", i32(v)); }
    bool setBold(bool v) override { return set("Bold", b(v)); }
};
class Interior : public ExcelAutomation::Interior, Named {
public:
    explicit Interior(Named n) : Named(std::move(n)) {}
    bool setColorIndex(qint32 v) override { return set("ColorIndex", i32(v)); }
};
class Borders : public ExcelAutomation::Borders, Named {
public:
    explicit Borders(Named n) : Named(std::move(n)) {}
    bool setLineStyle(qint32 v) override { return set("LineStyle", i32(v)); }
};

// Named is a public base here, unlike in the other classes, because Worksheet::Range() reads the
// name of a range given to it as a corner.
class Range : public ExcelAutomation::Range, public Named {
public:
    explicit Range(Named n) : Named(std::move(n)) {}
    bool setMergecells(bool v) override { return set("Mergecells", b(v)); }
    // Inside this class Font means the method, so the fake's class has to be written
    // FakeExcel::Font. The same goes for Interior and Borders.
    std::unique_ptr<ExcelAutomation::Font> Font() override
    {
        return fetched<ExcelAutomation::Font>(
            log, name + ".Font", std::make_unique<FakeExcel::Font>(Named{log, name + ".Font"}));
    }
    std::unique_ptr<ExcelAutomation::Interior> Interior() override
    {
        return fetched<ExcelAutomation::Interior>(
            log, name + ".Interior",
            std::make_unique<FakeExcel::Interior>(Named{log, name + ".Interior"}));
    }
    std::unique_ptr<ExcelAutomation::Borders> Borders() override
    {
        return fetched<ExcelAutomation::Borders>(
            log, name + ".Borders",
            std::make_unique<FakeExcel::Borders>(Named{log, name + ".Borders"}));
    }
    bool setNumberFormat(const QString &v) override { return set("NumberFormat", s(v)); }
    bool setHorizontalAlignment(qint32 v) override { return set("HorizontalAlignment", i32(v)); }
    bool setVerticalAlignment(qint32 v) override { return set("VerticalAlignment", i32(v)); }
    bool setWrapText(bool v) override { return set("WrapText", b(v)); }
    // The fetch is logged with argument kinds, the result is named without them: Cells(1,2) of
    // Range(A1,G1) logs "Range(A1,G1).Cells(i32:1,i32:2)", and its members then start with
    // "Range(A1,G1).Cells(1,2)". A failPrefix must use the form of the call it is meant for.
    std::unique_ptr<ExcelAutomation::Range> Cells(qint32 r, qint32 c) override
    {
        const QString call = name + QStringLiteral(".Cells(%1,%2)").arg(i32(r), i32(c));
        return fetched<ExcelAutomation::Range>(
            log, call,
            std::make_unique<Range>(
                Named{log, name + QStringLiteral(".Cells(%1,%2)").arg(r).arg(c)}));
    }
    bool setValue(const QString &v) override { return set("Value", s(v)); }
    bool Select() override { return log->record(name + ".Select"); }
};

class Row : public ExcelAutomation::Row, Named {
public:
    explicit Row(Named n) : Named(std::move(n)) {}
    bool setRowHeight(ExcelAutomation::Currency v) override
    {
        // The scaled integer is logged as it stands, so no rounding hides a difference.
        return set("RowHeight", QStringLiteral("cy:%1").arg(v.scaled));
    }
};
class Column : public ExcelAutomation::Column, Named {
public:
    explicit Column(Named n) : Named(std::move(n)) {}
    bool setColumnWidth(double v) override
    {
        // A whole width shows no decimals: 12.0 is logged as "f64:12".
        return set("ColumnWidth", QStringLiteral("f64:%1").arg(v));
    }
};

class PageSetup : public ExcelAutomation::PageSetup, Named {
public:
    explicit PageSetup(Named n) : Named(std::move(n)) {}
    bool setPaperSize(qint32 v) override { return set("PaperSize", i32(v)); }
    bool setOrientation(qint32 v) override { return set("Orientation", i32(v)); }
    bool setPrintTitleRows(const QString &v) override { return set("PrintTitleRows", s(v)); }
    bool setTopMargin(qint32 v) override { return set("TopMargin", i32(v)); }
    bool setBottomMargin(qint32 v) override { return set("BottomMargin", i32(v)); }
    bool setLeftMargin(qint32 v) override { return set("LeftMargin", i32(v)); }
    bool setRightMargin(qint32 v) override { return set("RightMargin", i32(v)); }
    bool setHeaderMargin(qint32 v) override { return set("HeaderMargin", i32(v)); }
    bool setFooterMargin(qint32 v) override { return set("FooterMargin", i32(v)); }
    // An integer in the interface, as is CenterHorizontally, so the log shows "i32:" where
    // WrapText shows "bool:".
    bool setPrintGridLines(qint32 v) override { return set("PrintGridLines", i32(v)); }
    bool setCenterHorizontally(qint32 v) override { return set("CenterHorizontally", i32(v)); }
    bool setCenterFooter(const QString &v) override { return set("CenterFooter", s(v)); }
    bool setFitToPagesWide(qint32 v) override { return set("FitToPagesWide", i32(v)); }
    bool setFitToPagesTall(qint32 v) override { return set("FitToPagesTall", i32(v)); }
};

// Objects fetched from a sheet start a new name without the sheet's own, while those fetched from
// a Range keep the range's name in front. Which sheet a range came from can be seen only in the
// line of its fetch.
class Worksheet : public ExcelAutomation::Worksheet, Named {
public:
    explicit Worksheet(Named n) : Named(std::move(n)) {}
    std::unique_ptr<ExcelAutomation::Range> Range(const QString &a, const QString &c) override
    {
        // The two-argument arg() fills both places in one pass, so a percent sign and digit inside
        // the first text is not taken for a place to fill.
        return fetched<ExcelAutomation::Range>(
            log, name + QStringLiteral(".Range(%1,%2)").arg(s(a), s(c)),
            std::make_unique<FakeExcel::Range>(
                Named{log, QStringLiteral("Range(%1,%2)").arg(a, c)}));
    }
    // The second corner is an object, logged by its name: "A1" with Cells(3,7) on "sheet" gives
    // "sheet.Range(str:A1,obj:Cells(3,7))", and the result is named "Range(A1,Cells(3,7))".
    std::unique_ptr<ExcelAutomation::Range> Range(const QString &a,
                                                  const ExcelAutomation::Range &c) override
    {
        // Throws std::bad_cast if the corner is not a range of this fake.
        const QString corner = dynamic_cast<const FakeExcel::Range &>(c).name;
        return fetched<ExcelAutomation::Range>(
            log, name + QStringLiteral(".Range(%1,obj:%2)").arg(s(a), corner),
            std::make_unique<FakeExcel::Range>(
                Named{log, QStringLiteral("Range(%1,%2)").arg(a, corner)}));
    }
    std::unique_ptr<ExcelAutomation::Row> Rows(qint32 r) override
    {
        return fetched<ExcelAutomation::Row>(
            log, name + QStringLiteral(".Rows(%1)").arg(i32(r)),
            std::make_unique<Row>(Named{log, QStringLiteral("Rows(%1)").arg(r)}));
    }
    std::unique_ptr<ExcelAutomation::Column> Columns(qint32 c) override
    {
        return fetched<ExcelAutomation::Column>(
            log, name + QStringLiteral(".Columns(%1)").arg(i32(c)),
            std::make_unique<Column>(Named{log, QStringLiteral("Columns(%1)").arg(c)}));
    }
    std::unique_ptr<ExcelAutomation::Range> Cells(qint32 r, qint32 c) override
    {
        return fetched<ExcelAutomation::Range>(
            log, name + QStringLiteral(".Cells(%1,%2)").arg(i32(r), i32(c)),
            std::make_unique<FakeExcel::Range>(
                Named{log, QStringLiteral("Cells(%1,%2)").arg(r).arg(c)}));
    }
    std::unique_ptr<ExcelAutomation::PageSetup> PageSetup() override
    {
        return fetched<ExcelAutomation::PageSetup>(
            log, name + ".PageSetup",
            std::make_unique<FakeExcel::PageSetup>(Named{log, "PageSetup"}));
    }
};

class Workbook : public ExcelAutomation::Workbook, Named {
public:
    explicit Workbook(Named n) : Named(std::move(n)) {}
    // Every index gives an object named "sheet"; the index itself stands only in the line of the
    // fetch.
    std::unique_ptr<ExcelAutomation::Worksheet> WorkSheets(qint32 i) override
    {
        return fetched<ExcelAutomation::Worksheet>(
            log, name + QStringLiteral(".WorkSheets(%1)").arg(i32(i)),
            std::make_unique<Worksheet>(Named{log, "sheet"}));
    }
    // Writes no file, even when it reports success.
    bool SaveAs(const QString &f) override { return log->record(name + ".SaveAs(" + s(f) + ")"); }
    // Only the chart sheet's name is logged, so differences in its other contents do not show.
    bool AddChartSheet(const ChartSheet &sheet) override
    {
        return log->record(name + ".AddChartSheet(" + s(sheet.name) + ")");
    }
};

class Workbooks : public ExcelAutomation::Workbooks, Named {
public:
    explicit Workbooks(Named n) : Named(std::move(n)) {}
    bool Add(qint16 v) override
    {
        return log->record(QStringLiteral("WorkBooks.Add(i16:%1)").arg(v));
    }
};

class Window : public ExcelAutomation::Window, Named {
public:
    explicit Window(Named n) : Named(std::move(n)) {}
    bool setFreezePanes(bool v) override { return set("FreezePanes", b(v)); }
    bool setZoom(qint32 v) override { return set("Zoom", i32(v)); }
};

class Application : public ExcelAutomation::Application, Named {
public:
    explicit Application(LogPtr l) : Named{std::move(l), "app"} {}
    bool setVisible(bool v) override { return set("Visible", b(v)); }
    // "app.WorkBooks" also begins the indexed overload's call, so as a failPrefix it fails both;
    // "app.WorkBooks(" fails only the indexed one.
    std::unique_ptr<ExcelAutomation::Workbooks> WorkBooks() override
    {
        return fetched<ExcelAutomation::Workbooks>(
            log, "app.WorkBooks", std::make_unique<Workbooks>(Named{log, "WorkBooks"}));
    }
    std::unique_ptr<ExcelAutomation::Workbook> WorkBooks(qint32 i) override
    {
        return fetched<ExcelAutomation::Workbook>(
            log, "app.WorkBooks(" + i32(i) + ")",
            std::make_unique<Workbook>(Named{log, "WorkBooks(1)"}));
    }
    std::unique_ptr<ExcelAutomation::Worksheet> ActiveSheet() override
    {
        return fetched<ExcelAutomation::Worksheet>(
            log, "app.ActiveSheet", std::make_unique<Worksheet>(Named{log, "ActiveSheet"}));
    }
    std::unique_ptr<ExcelAutomation::Window> ActiveWindow() override
    {
        return fetched<ExcelAutomation::Window>(
            log, "app.ActiveWindow", std::make_unique<Window>(Named{log, "ActiveWindow"}));
    }
    std::unique_ptr<ExcelAutomation::Workbook> ActiveWorkBook() override
    {
        return fetched<ExcelAutomation::Workbook>(
            log, "app.ActiveWorkBook", std::make_unique<Workbook>(Named{log, "ActiveWorkBook"}));
    }
    bool Quit() override
    {
        // Counted before the call is recorded, so an attempt made to fail counts too.
        ++log->quits;
        return log->record("app.Quit");
    }
    // Not recorded, so asking for the error does not shift the indexes that failAt refers to.
    QString lastError() const override { return QStringLiteral("injected failure"); }
};

// The fake as the server an export starts.
inline ExcelAutomation::ServerFactory factory(LogPtr log)
{
    // The lambda keeps its own share of the log. Each server it creates writes to that same log
    // and is named "app".
    return [log](const QString &progId) -> std::unique_ptr<ExcelAutomation::Application> {
        // On an empty log this is call 0, so failAt 0 stands for a server that does not start.
        if (!log->record("create " + progId))
            return nullptr;
        return std::make_unique<Application>(log);
    };
}

} // namespace FakeExcel
