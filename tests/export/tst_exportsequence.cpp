// The export sequence against a logging, fault-injecting server: order, values and value kinds
// of the calls, the row count, progress, and the error path at every single call.
#include "FakeExcel.h"
#include "export/ExportSequence.h"
#include "export/ExportStop.h"
#include "records/Cp1251.h"
#include "tests/support/Checked.h"

#include <QtTest>

namespace {

FaultRecordsPtr makeRecords(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += *Cp1251::encode(line) + "\r\n";
    return std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes));
}

// A grid of R rows whose first rows list the given record indexes.
struct Grid {
    int R = 31;
    std::vector<quint32> rows;
};

struct Run {
    ExportResult result;
    QList<int> progress;
    int succeeded = 0, failed = 0;
    // Calls logged before each hook ran.
    int callsAtHook = -1;
};

Run runExport(const FakeExcel::LogPtr &log, const Grid &grid, const FaultRecordsPtr &records,
              const QString &title = QStringLiteral("Повреди за месец Март 2009 г."),
              std::function<ChartSheet()> chartSheet = {},
              const std::shared_ptr<ExportStop> &stop = {}, int stopAtRow = 0)
{
    Run run;
    ExportInput input;
    input.server = FakeExcel::factory(log);
    input.title = title;
    input.gridRowCount = grid.R;
    input.records = records;
    input.rows = grid.rows;
    input.fileName = QStringLiteral("/tmp/out");
    input.chartSheet = std::move(chartSheet);
    input.stop = stop;
    ExportHooks hooks;
    hooks.progress = [&](int p) {
        run.progress.append(p);
        if (stop && run.progress.size() == stopAtRow)
            stop->request();
    };
    hooks.succeeded = [&] {
        ++run.succeeded;
        run.callsAtHook = int(log->calls.size());
    };
    hooks.failed = [&] {
        ++run.failed;
        run.callsAtHook = int(log->calls.size());
    };
    run.result = ExportSequence::run(input, hooks);
    return run;
}

const QStringList sampleLines = {
    QStringLiteral("05.03.2009^08:15^Няма връзка\tс централа\x0c^05.03.2009^10:40^Прекъснат "
                   "кабел^Варна, Иванов^бележка^"),
    QStringLiteral("06.03.2009^09:00^Шум^06.03.2009^09:30^=SUM(A1)^Русе^^"),
    QStringLiteral("07.03.2009^11:11^Друго^^^^^^"),
};

} // namespace

class TestExportSequence : public QObject {
    Q_OBJECT
private slots:
    void countsListedRows_data();
    void countsListedRows();
    void callsMembersWithTheirKinds();
    void chartSheetBeforeSave();
    void writesRowsInGridOrder();
    void progressFollowsGridRowCount_data();
    void progressFollowsGridRowCount();
    void failureAtAnyCallTakesTheErrorPath();
    void badRecordIndexFails_data();
    void badRecordIndexFails();
    void stopEndsWithoutReport_data();
    void stopEndsWithoutReport();
};

void TestExportSequence::countsListedRows_data()
{
    QTest::addColumn<int>("R");
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("n");
    QTest::newRow("empty list writes one row") << 31 << 0 << 1;
    QTest::newRow("short list") << 31 << 10 << 10;
    QTest::newRow("grid of n+1 rows") << 41 << 40 << 40;
    QTest::newRow("one record") << 31 << 1 << 1;
}

void TestExportSequence::countsListedRows()
{
    QFETCH(int, R);
    QFETCH(int, listed);
    QFETCH(int, n);
    QCOMPARE(ExportSequence::countRows(R, listed), n);
}

void TestExportSequence::callsMembersWithTheirKinds()
{
    auto log = std::make_shared<FakeExcel::Log>();
    const FaultRecordsPtr records = makeRecords(sampleLines);
    const Run run = runExport(log, Grid{31, {0}}, records);
    QVERIFY2(run.result.ok, qPrintable(run.result.error));
    const QStringList &c = log->calls;

    // Only the order that matters is checked, so an added getter or a reordering of blocks that
    // touch different cells still passes: the server first and hidden before any workbook call;
    // the title before the rows; SaveAs once, after every call that changes the workbook (the
    // footer and the chart sheet among them); the outcome reported after SaveAs; Quit last.
    const QString save = QStringLiteral("ActiveWorkBook.SaveAs(str:/tmp/out)");
    QCOMPARE(c.first(), QStringLiteral("create Excel.Application"));
    QCOMPARE(c.last(), QStringLiteral("app.Quit"));
    QCOMPARE(c.count(save), 1);
    QCOMPARE(c.count("app.Quit"), 1);
    const auto firstOf = [&](const QString &prefix) {
        for (qsizetype i = 0; i < c.size(); ++i)
            if (c[i].startsWith(prefix))
                return i;
        return qsizetype(-1);
    };
    QVERIFY(c.indexOf("app.Visible=bool:false") >= 0);
    QVERIFY(c.indexOf("app.Visible=bool:false") < firstOf("WorkBooks"));
    const qsizetype titleValue = c.indexOf("Range(A1,G1).Cells(1,1).Value=str:Повреди за месец "
                                           "Март 2009 г.");
    QVERIFY(titleValue >= 0);
    QVERIFY(titleValue < firstOf("Range(A4,Cells(5,7)).Cells("));
    const qsizetype saved = c.indexOf(save);
    const auto changesTheWorkbook = [](const QString &call) {
        return call.contains(QLatin1Char('=')) || call.endsWith(QLatin1String(".Select")) ||
               call.contains(QLatin1String(".Add"));
    };
    for (qsizetype i = saved + 1; i < c.size(); ++i)
        QVERIFY2(!changesTheWorkbook(c[i]), qPrintable(c[i] + " after SaveAs"));
    QVERIFY(firstOf("PageSetup.CenterFooter") >= 0);
    QVERIFY(firstOf("PageSetup.CenterFooter") < saved);
    QCOMPARE(run.succeeded, 1);
    QCOMPARE(run.failed, 0);
    QVERIFY(run.callsAtHook > saved);
    QVERIFY(run.callsAtHook <= c.lastIndexOf("app.Quit"));

    // Every member the export needs, with its value and the value's kind; the blocks may come
    // in any order.
    auto has = [&](const QString &call) { QVERIFY2(c.contains(call), qPrintable(call)); };
    const QString t = "Range(A1,G1)";
    for (const QString &call :
         QStringList{// Start: hidden server, one single-sheet workbook.
                     "app.Visible=bool:false", "WorkBooks.Add(i16:-4167)", "app.WorkBooks(i32:1)",
                     "WorkBooks(1).WorkSheets(i32:1)",
                     // Title.
                     "sheet.Range(str:A1,str:G1)", t + ".Mergecells=bool:true", "sheet.Rows(i32:1)",
                     "Rows(1).RowHeight=cy:262500", t + ".Font.Name=str:Times New Roman CYR",
                     t + ".Font.Size=i32:16", t + ".Font.Color=i32:0", t + ".Font.Bold=bool:true",
                     t + ".NumberFormat=str:@", t + ".HorizontalAlignment=i32:3",
                     t + ".VerticalAlignment=i32:2",
                     t + ".Cells(1,1).Value=str:Повреди за месец Март 2009 г.",
                     // Headings, widths, body.
                     "Range(A2,C2).Font.Color=i32:255", "Range(D2,D2).Font.Color=i32:65535",
                     "Range(E2,G2).Font.Color=i32:32768", "Range(A2,C2).Interior.ColorIndex=i32:15",
                     "Range(E2,G2).Borders.LineStyle=i32:1", "Rows(2).RowHeight=cy:197500",
                     "Rows(3).RowHeight=cy:405000", "Range(A3,G3).WrapText=bool:true",
                     "Range(A3,G3).Cells(1,7).Value=str:причина за повредата констатирано от "
                     "дежурния техник",
                     "Columns(3).ColumnWidth=f64:35.71", "Columns(7).ColumnWidth=f64:37.57",
                     "sheet.Range(str:A4,obj:Cells(5,7))", "Range(A4,Cells(5,7)).Font.Size=i32:10",
                     // Window.
                     "Cells(4,1).Select", "ActiveWindow.FreezePanes=bool:true",
                     "ActiveWindow.Zoom=i32:75", "Cells(1,1).Select"})
        CHECKED(has(call));
    // The active cell ends at A1: selected after A4, whose selection placed the frozen panes.
    QVERIFY(c.lastIndexOf("Cells(1,1).Select") > c.indexOf("ActiveWindow.FreezePanes=bool:true"));
    QVERIFY(c.indexOf("Cells(4,1).Select") < c.indexOf("ActiveWindow.FreezePanes=bool:true"));
    // Only the first and third heading blocks are merged; D2 is a single cell.
    QVERIFY(!c.contains("Range(D2,D2).Mergecells=bool:true"));
    QVERIFY(!c.join('\n').contains("Range(A3,G3).Font.Bold"));

    // Page set-up: a fresh PageSetup for each property, numbers as 32-bit integers (grid lines
    // and centring too, not booleans); one page wide, as many tall as needed.
    const QStringList page = {
        "PaperSize=i32:9",          "Orientation=i32:2",
        "PrintTitleRows=str:A1:G3", "TopMargin=i32:36",
        "BottomMargin=i32:72",      "LeftMargin=i32:18",
        "RightMargin=i32:18",       "HeaderMargin=i32:18",
        "FooterMargin=i32:54",      "PrintGridLines=i32:0",
        "CenterHorizontally=i32:1", "CenterFooter=str:&\"Times New Roman CYR\" стр. &P от &N",
        "FitToPagesWide=i32:1",     "FitToPagesTall=i32:0"};
    for (const QString &property : page)
        CHECKED(has("PageSetup." + property));
    QCOMPARE(c.count("ActiveSheet.PageSetup"), page.size());
}

void TestExportSequence::chartSheetBeforeSave()
{
    const FaultRecordsPtr records = makeRecords(sampleLines);
    auto without = std::make_shared<FakeExcel::Log>();
    QVERIFY(runExport(without, Grid{31, {0}}, records).result.ok);
    QVERIFY(!without->calls.join('\n').contains("AddChartSheet"));

    auto with = std::make_shared<FakeExcel::Log>();
    ChartSheet sheet;
    sheet.name = QStringLiteral("Обзор");
    const Run run =
        runExport(with, Grid{31, {0}}, records, QStringLiteral("Т"), [sheet] { return sheet; });
    QVERIFY(run.result.ok);
    const qsizetype added = with->calls.indexOf("ActiveWorkBook.AddChartSheet(str:Обзор)");
    QVERIFY(added > 0);
    QVERIFY(added < with->calls.indexOf("ActiveWorkBook.SaveAs(str:/tmp/out)"));

    // A server that refuses the sheet: the export fails and the server quits.
    auto refusing = std::make_shared<FakeExcel::Log>();
    refusing->failPrefix = QStringLiteral("ActiveWorkBook.AddChartSheet");
    const Run failed =
        runExport(refusing, Grid{31, {0}}, records, QStringLiteral("Т"), [sheet] { return sheet; });
    QVERIFY(!failed.result.ok);
    QVERIFY(failed.result.error.startsWith(QStringLiteral("chart sheet")));
    QCOMPARE(refusing->calls.last(), QStringLiteral("app.Quit"));
}

void TestExportSequence::writesRowsInGridOrder()
{
    auto log = std::make_shared<FakeExcel::Log>();
    const FaultRecordsPtr records = makeRecords(sampleLines);
    // Sorted grid: record 2 first, then 0; column 5 holds the record indexes.
    const Run run = runExport(log, Grid{31, {2, 0}}, records);
    QVERIFY2(run.result.ok, qPrintable(run.result.error));
    QCOMPARE(run.result.rowsWritten, 2);
    QStringList values;
    for (const QString &call : log->calls) {
        if (call.startsWith("Range(A4,Cells(6,7)).Cells(") && call.contains(".Value="))
            values.append(call.section(".Value=str:", 1));
    }
    const QStringList expected = {"07.03.2009",
                                  "11:11",
                                  "Друго",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "05.03.2009",
                                  "08:15",
                                  "Няма връзка\nс централа",
                                  "Варна, Иванов",
                                  "05.03.2009",
                                  "10:40",
                                  "Прекъснат кабел"};
    QCOMPARE(values, expected);
    // Cells are addressed row k, columns 1..7 of the body range, in this column order.
    QVERIFY(log->calls.contains("Range(A4,Cells(6,7)).Cells(i32:2,i32:7)"));
}

void TestExportSequence::progressFollowsGridRowCount_data()
{
    QTest::addColumn<int>("R");
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("last");
    QTest::newRow("R=31, n=10") << 31 << 10 << 35;
    QTest::newRow("R=n+1") << 41 << 40 << 100;
    QTest::newRow("empty list") << 31 << 0 << 6;
}

void TestExportSequence::progressFollowsGridRowCount()
{
    QFETCH(int, R);
    QFETCH(int, listed);
    QFETCH(int, last);
    QStringList lines;
    std::vector<quint32> rows;
    for (int i = 0; i < listed; ++i) {
        lines.append(QStringLiteral("01.03.2009^10:00^опис %1^^^^^^").arg(i));
        rows.push_back(quint32(i));
    }
    auto log = std::make_shared<FakeExcel::Log>();
    const Run run = runExport(log, Grid{R, rows}, makeRecords(lines));
    QVERIFY2(run.result.ok, qPrintable(run.result.error));
    const int n = std::max(listed, 1);
    QCOMPARE(run.progress.size(), n);
    QCOMPARE(run.progress.last(), last);
    QVERIFY(std::is_sorted(run.progress.begin(), run.progress.end()));
}

void TestExportSequence::failureAtAnyCallTakesTheErrorPath()
{
    const FaultRecordsPtr records = makeRecords(sampleLines);
    const Grid grid{31, {0, 1}};
    auto full = std::make_shared<FakeExcel::Log>();
    QVERIFY(runExport(full, grid, records).result.ok);
    const int total = int(full->calls.size()) - 1; // every call before Quit
    for (int i = 0; i < total; ++i) {
        auto log = std::make_shared<FakeExcel::Log>();
        log->failAt = i;
        const Run run = runExport(log, grid, records);
        const QByteArray where = full->calls[i].toUtf8();
        QVERIFY2(!run.result.ok, where);
        QCOMPARE(run.failed, 1);
        QCOMPARE(run.succeeded, 0);
        // The sequence stops at the failing call: it is the last one before the error path.
        QCOMPARE(log->calls.size() - (i == 0 ? 0 : 1), i + 1);
        // Quit exactly when the server was started.
        QCOMPARE(log->quits, i == 0 ? 0 : 1);
        QCOMPARE(run.result.serverStarted, i != 0);
        QVERIFY2(!run.result.error.isEmpty(), where);
    }
}

void TestExportSequence::badRecordIndexFails_data()
{
    QTest::addColumn<quint32>("index");
    QTest::newRow("past the records") << quint32(3);
    QTest::newRow("largest") << quint32(0xFFFFFFFF);
}

void TestExportSequence::badRecordIndexFails()
{
    QFETCH(quint32, index);
    auto log = std::make_shared<FakeExcel::Log>();
    const Run run = runExport(log, Grid{31, {0, index, 1}}, makeRecords(sampleLines));
    QVERIFY(!run.result.ok);
    QVERIFY2(run.result.error.contains("record index"), qPrintable(run.result.error));
    QCOMPARE(run.failed, 1);
    QCOMPARE(log->quits, 1);
    // Nothing is saved; the first row was written before the bad one.
    QVERIFY(!log->calls.join('\n').contains("SaveAs"));
    QCOMPARE(run.result.rowsWritten, 1);
}

void TestExportSequence::stopEndsWithoutReport_data()
{
    QTest::addColumn<int>("stopAtRow");
    QTest::newRow("before the export starts") << 0;
    QTest::newRow("at the first row") << 1;
    QTest::newRow("at the last row") << 3;
}

void TestExportSequence::stopEndsWithoutReport()
{
    QFETCH(int, stopAtRow);
    auto log = std::make_shared<FakeExcel::Log>();
    auto stop = std::make_shared<ExportStop>();
    if (stopAtRow == 0)
        stop->request();
    const Run run = runExport(log, Grid{31, {0, 1, 2}}, makeRecords(sampleLines),
                              QStringLiteral("Т"), {}, stop, stopAtRow);
    QVERIFY(!run.result.ok);
    QVERIFY(run.result.stopped);
    // Neither message: the stop was the user's own choice.
    QCOMPARE(run.succeeded, 0);
    QCOMPARE(run.failed, 0);
    // The rows up to the stop are written; nothing is saved; a started server is told to quit.
    QCOMPARE(run.result.rowsWritten, stopAtRow);
    QVERIFY(!log->calls.join('\n').contains("SaveAs"));
    QCOMPARE(run.result.serverStarted, stopAtRow > 0);
    QCOMPARE(log->quits, stopAtRow > 0 ? 1 : 0);
}

QTEST_APPLESS_MAIN(TestExportSequence)
#include "tst_exportsequence.moc"
