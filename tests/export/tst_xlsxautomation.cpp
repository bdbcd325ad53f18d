// The program's own automation server: what it refuses (limits of the file format, arguments it
// does not know, a server that has quit), and how the values it accepts land in the file.
#include "WorkbookReader.h"
#include "export/ExportSequence.h"
#include "export/ExportStop.h"
#include "export/XlsxAutomation.h"
#include "records/Cp1251.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace ExcelAutomation;

namespace {

// A server ready for one test: the application, its one workbook and that workbook's first sheet.
// Members are destroyed in reverse order of declaration, so the kept range goes first, then the
// sheet, and the application they came from goes last. Keep that order when adding a member.
struct Server {
    std::unique_ptr<Application> app;
    std::unique_ptr<Worksheet> sheet;
    // With no argument the stop is a null pointer, so only the tests about stopping pass one in.
    explicit Server(std::shared_ptr<ExportStop> stop = {}) : app(createXlsxApplication(stop))
    {
        // The workbook has to be added before WorkBooks(1) can find it; both indexes count from 1.
        // This set-up must leave lastError() empty, because checksArguments() expects an empty
        // error after each accepted call.
        app->WorkBooks()->Add(xlWBATWorksheet);
        sheet = app->WorkBooks(1)->WorkSheets(1);
    }
    // Parks the new Range in kept, so that the returned reference outlives the call and can be
    // chained, as in cell("A1").Font()->setSize(409). The next call replaces kept and destroys the
    // previous range, so don't hold two of these references at once. The result is dereferenced
    // unchecked: pass only names the sheet accepts.
    Range &cell(const QString &name) { return *(kept = sheet->Range(name, name)); }
    std::unique_ptr<Range> kept;
};

using Call = std::function<bool(Server &)>;

// Looks a cell up by name in what readWorkbook() returned. A cell that is absent gives an empty
// object rather than an error, and reading on from it gives empty strings and arrays; the B3 check
// in valuesLandInTheFile() relies on this.
QJsonObject cellOf(const QJsonObject &book, const QString &name)
{
    return book["cells"].toObject()[name].toObject();
}

} // namespace

// Lets a test table carry a Call as a column and QFETCH take it out again by type. The macro has
// to stand at global scope, so it comes after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Call)

class TestXlsxAutomation : public QObject {
    Q_OBJECT
private slots:
    void checksArguments_data();
    void checksArguments();
    void quitServerRefusesEverything();
    void rowLimitEndsTheExport();
    void stopLeavesNoFile_data();
    void stopLeavesNoFile();
    void stopAfterThePlaceRemovesTheFile();
    void valuesLandInTheFile();
};

// Each row holds one call and whether the server must accept it. Calls that return an object are
// turned into a bool by comparing with nullptr; setters already return one. Where a limit is
// tested, rows tend to come in pairs, the last value allowed and the first one refused, so a limit
// that moves by one fails a row.
void TestXlsxAutomation::checksArguments_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<bool>("accepted");
    // Takes the verdict before the call so that the lambda can come last in each row; the columns
    // themselves are filled in the order call, accepted.
    auto row = [](const char *name, bool accepted, Call call) {
        QTest::newRow(name) << call << accepted;
    };

    // The sheet has 2^20 = 1,048,576 rows and 2^14 = 16,384 columns; this is the cell where both
    // limits meet.
    row("last cell of the sheet", true,
        [](Server &s) { return s.sheet->Cells(1048576, 16384) != nullptr; });
    row("row past the sheet", false,
        [](Server &s) { return s.sheet->Cells(1048577, 1) != nullptr; });
    row("column past the sheet", false,
        [](Server &s) { return s.sheet->Cells(1, 16385) != nullptr; });
    // Cells() on a range counts from the range's own first cell: row 8 of a range starting at
    // 1048570 is sheet row 1048570 + 8 - 1 = 1048577, one past the end. The check must therefore
    // be made on the resulting sheet row, not on the number passed in.
    row("cell relative to a range, past the sheet", false,
        [](Server &s) { return s.sheet->Range("A1048570", "B1048576")->Cells(8, 1) != nullptr; });
    row("row 0 in a cell name", false,
        [](Server &s) { return s.sheet->Range("A0", "B1") != nullptr; });
    // Column letters are base 26 with A = 1: XFE is 24 * 676 + 6 * 26 + 5 = 16385, one past the
    // last column, XFD.
    row("column XFE", false, [](Server &s) { return s.sheet->Range("A1", "XFE1") != nullptr; });
    row("Rows(0)", false, [](Server &s) { return s.sheet->Rows(0) != nullptr; });
    row("Columns(16385)", false, [](Server &s) { return s.sheet->Columns(16385) != nullptr; });
    // A Cyrillic letter takes two bytes in UTF-8, so this text is 65,534 bytes long there. It must
    // still pass: the limit counts characters, not bytes.
    row("32767 characters", true,
        [](Server &s) { return s.cell("A1").setValue(QString(32767, u'я')); });
    row("32768 characters", false,
        [](Server &s) { return s.cell("A1").setValue(QString(32768, u'a')); });
    row("font size 409", true, [](Server &s) { return s.cell("A1").Font()->setSize(409); });
    row("font size 0", false, [](Server &s) { return s.cell("A1").Font()->setSize(0); });
    // 0x1000000 is 2^24, the first value that needs a 25th bit.
    row("colour past 24 bits", false,
        [](Server &s) { return s.cell("A1").Font()->setColor(0x1000000); });
    row("empty font name", false,
        [](Server &s) { return s.cell("A1").Font()->setName(QString()); });
    // The palette index runs from 1 to 56; the two rows that follow try the values just outside
    // both ends.
    row("ColorIndex 56", true,
        [](Server &s) { return s.cell("A1").Interior()->setColorIndex(56); });
    row("ColorIndex 57", false,
        [](Server &s) { return s.cell("A1").Interior()->setColorIndex(57); });
    row("ColorIndex 0", false, [](Server &s) { return s.cell("A1").Interior()->setColorIndex(0); });
    row("unknown line style", false,
        [](Server &s) { return s.cell("A1").Borders()->setLineStyle(2); });
    row("unknown horizontal alignment", false,
        [](Server &s) { return s.cell("A1").setHorizontalAlignment(99); });
    row("unknown vertical alignment", false,
        [](Server &s) { return s.cell("A1").setVerticalAlignment(0); });
    // Currency holds ten-thousandths: 4090000 is 409.0000 and 4090100 in the next row is 409.01,
    // so even a hundredth above the limit is refused.
    row("row height 409", true,
        [](Server &s) { return s.sheet->Rows(1)->setRowHeight(Currency{4090000}); });
    row("row height 409.01", false,
        [](Server &s) { return s.sheet->Rows(1)->setRowHeight(Currency{4090100}); });
    row("column width 256", false,
        [](Server &s) { return s.sheet->Columns(1)->setColumnWidth(256); });
    row("zoom 9", false, [](Server &s) { return s.app->ActiveWindow()->setZoom(9); });
    row("zoom 400", true, [](Server &s) { return s.app->ActiveWindow()->setZoom(400); });
    row("paper size 0", false, [](Server &s) { return s.sheet->PageSetup()->setPaperSize(0); });
    row("orientation 3", false, [](Server &s) { return s.sheet->PageSetup()->setOrientation(3); });
    row("print title rows not a range", false,
        [](Server &s) { return s.sheet->PageSetup()->setPrintTitleRows("A1"); });
    row("negative margin", false, [](Server &s) { return s.sheet->PageSetup()->setTopMargin(-1); });
    // 32767 is the largest signed 16-bit value; the next row goes one beyond it.
    row("fit to 32767 pages wide", true,
        [](Server &s) { return s.sheet->PageSetup()->setFitToPagesWide(32767); });
    row("fit to 32768 pages wide", false,
        [](Server &s) { return s.sheet->PageSetup()->setFitToPagesWide(32768); });
    row("fit to -1 pages tall", false,
        [](Server &s) { return s.sheet->PageSetup()->setFitToPagesTall(-1); });
    row("footer of 253 characters", true,
        [](Server &s) { return s.sheet->PageSetup()->setCenterFooter(QString(253, u'x')); });
    row("footer of 254 characters", false,
        [](Server &s) { return s.sheet->PageSetup()->setCenterFooter(QString(254, u'x')); });
    // C1 belongs to both ranges. The second merge is tried only once the first has been accepted,
    // and its refusal is what makes the call return false.
    row("overlapping merges", false, [](Server &s) {
        return s.sheet->Range("A1", "C1")->setMergecells(true) &&
               s.sheet->Range("C1", "D2")->setMergecells(true);
    });
    row("workbook template other than one worksheet", false,
        [](Server &s) { return s.app->WorkBooks()->Add(-4109); });
    row("second workbook that does not exist", false,
        [](Server &s) { return s.app->WorkBooks(2) != nullptr; });
    row("second worksheet", false,
        [](Server &s) { return s.app->WorkBooks(1)->WorkSheets(2) != nullptr; });
    // The corner is a valid cell in its own workbook, so only its origin can be the reason for
    // refusal. The error must be recorded by the application whose sheet was asked, since
    // checksArguments() reads lastError() from that one and not from other.
    row("corner from another workbook", false, [](Server &s) {
        Server other;
        std::unique_ptr<Range> corner = other.sheet->Cells(2, 2);
        return s.sheet->Range("A1", *corner) != nullptr;
    });
    row("empty file name", false,
        [](Server &s) { return s.app->ActiveWorkBook()->SaveAs(QString()); });
}

// Makes a new Server for each row, so that an error or a setting left by one call cannot affect
// the next.
void TestXlsxAutomation::checksArguments()
{
    QFETCH(Call, call);
    QFETCH(bool, accepted);
    Server server;
    QCOMPARE(call(server), accepted);
    // The return value and the error text have to agree: a refused call leaves a message, an
    // accepted one leaves none.
    QCOMPARE(server.app->lastError().isEmpty(), accepted);
}

// Objects handed out before Quit() outlive it here, and calls on them must then fail by returning
// false or null.
void TestXlsxAutomation::quitServerRefusesEverything()
{
    QTemporaryDir dir;
    Server s;
    // The workbook and the range have to be fetched before Quit(), because afterwards the server
    // gives out no new ones.
    std::unique_ptr<Workbook> book = s.app->ActiveWorkBook();
    std::unique_ptr<Range> range = s.sheet->Range("A1", "B2");
    // Shows that the range works while the server runs, so the refusal after Quit() can only come
    // from quitting.
    QVERIFY(range->setValue("x"));
    QVERIFY(s.app->Quit());
    QVERIFY(!range->setValue("y"));
    QVERIFY(!range->Font());
    QVERIFY(!s.sheet->Cells(1, 1));
    QVERIFY(!book->SaveAs(dir.filePath("after-quit.xlsx")));
    QVERIFY(!s.app->setVisible(false));
    QVERIFY(!s.app->ActiveWorkBook());
    QVERIFY(!s.app->Quit());
    // The refused SaveAs() must not leave even an empty file behind.
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TestXlsxAutomation::rowLimitEndsTheExport()
{
    // n = 1,048,573 listed rows need sheet rows up to 1,048,577 for the body range: one too many.
    const auto records = std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(QByteArrayLiteral("01.03.2009^10:00^a^^^^^^\r\n")));
    QTemporaryDir dir;
    ExportInput input;
    // One more than the number of listed rows: 1,048,574 against 1,048,573.
    input.gridRowCount = 1048574;
    input.records = records;
    // The list alone breaks the limit. The records hold a single line, and the million entries are
    // all 0, so no large data is needed.
    input.rows.assign(1048573, 0);
    input.fileName = dir.filePath("big.xlsx");
    int failed = 0;
    ExportHooks hooks;
    hooks.failed = [&] { ++failed; };
    const ExportResult result = ExportSequence::run(input, hooks);
    QVERIFY(!result.ok);
    // The failure hook must run exactly once, in addition to the failure reported in the result.
    QCOMPARE(failed, 1);
    // The range for the whole body is refused before a single row has been written.
    QCOMPARE(result.rowsWritten, 0);
    QVERIFY2(result.error.contains("outside the sheet"), qPrintable(result.error));
    QVERIFY(QDir(dir.path()).isEmpty());
}

// The rows differ in how much there is to write when the stop is noticed, and in whether a file of
// the same name is already there.
void TestXlsxAutomation::stopLeavesNoFile_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("existing");
    // Few rows: the stop is found before the file is packed; many: while the rows are written.
    QTest::newRow("few rows") << 10 << false;
    QTest::newRow("many rows") << 2000 << false;
    QTest::newRow("an older file of the name is kept") << 2000 << true;
}

void TestXlsxAutomation::stopLeavesNoFile()
{
    QFETCH(int, rows);
    QFETCH(bool, existing);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.xlsx"));
    if (existing) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // The test and the server share this object, which is how a request made here reaches the
    // SaveAs() below.
    auto stop = std::make_shared<ExportStop>();
    Server s(stop);
    for (int r = 1; r <= rows; ++r)
        QVERIFY(s.sheet->Cells(r, 1)->setValue(QStringLiteral("ред %1").arg(r)));
    // The request comes after the cells are filled, since each setValue() above must still be
    // accepted, and before SaveAs(), which must then refuse.
    stop->request();
    QVERIFY(!s.app->ActiveWorkBook()->SaveAs(target));
    QCOMPARE(s.app->lastError(), QStringLiteral("stopped"));
    // Hidden files are listed too: a name that starts with a dot, such as the .out.xlsx.tmp used
    // in the next test, would otherwise be left behind unnoticed.
    const QStringList left =
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, existing ? QStringList{"out.xlsx"} : QStringList());
    // The name being present is not enough: the content must still be the three bytes written
    // before the export.
    if (existing) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
    }
}

// Drives ExportStop directly, without a server, so that the request falls at an exact point: once
// before commit() and once after it.
void TestXlsxAutomation::stopAfterThePlaceRemovesTheFile()
{
    QTemporaryDir dir;
    const QString temporary = dir.filePath(QStringLiteral(".out.xlsx.tmp"));
    const QString target = dir.filePath(QStringLiteral("out.xlsx"));
    // Creates a one-byte file. It is closed when the lambda returns, so it can be renamed or
    // removed afterwards.
    auto write = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    auto files = [&] {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    };

    // The file being written goes at once with the request, while the writer still holds it.
    ExportStop during;
    QVERIFY(write(temporary));
    // Tells the stop which path a request has to remove.
    during.setTemporaryFile(temporary);
    during.request();
    QCOMPARE(files(), QStringList());
    bool placed = false;
    // After a request, commit() must return false without running the callback; placed would turn
    // true if the callback had run.
    QVERIFY(!during.commit(target, [&] { return placed = true; }));
    QVERIFY(!placed);

    // A request just after the file was put in place removes it again.
    ExportStop after;
    QVERIFY(write(temporary));
    after.setTemporaryFile(temporary);
    // The callback does the placing and its result decides that of commit(). From here on a
    // request has to remove the target, since the temporary name no longer exists.
    QVERIFY(after.commit(target, [&] { return QFile::rename(temporary, target); }));
    QCOMPARE(files(), QStringList{"out.xlsx"});
    after.request();
    QCOMPARE(files(), QStringList());
}

void TestXlsxAutomation::valuesLandInTheFile()
{
    QTemporaryDir dir;
    Server s;
    auto range = [&](const char *a, const char *b) { return s.sheet->Range(a, b); };
    // Colours: red in the low byte; palette indexes; line styles; alignments in both numberings.
    QVERIFY(range("A1", "A1")->Font()->setColor(0x00FF80));
    QVERIFY(range("B1", "B1")->Interior()->setColorIndex(3));
    QVERIFY(range("C1", "C1")->Interior()->setColorIndex(56));
    // Gives four cells a line; the next call takes it away again from B3 alone, so the order of
    // these two calls matters.
    QVERIFY(range("A2", "B3")->Borders()->setLineStyle(-4119));
    QVERIFY(range("B3", "B3")->Borders()->setLineStyle(-4142));
    QVERIFY(range("D1", "D1")->setHorizontalAlignment(-4131));
    QVERIFY(range("D1", "D1")->setVerticalAlignment(1));
    QVERIFY(range("E1", "E1")->setNumberFormat("0.00"));
    // A merge over several rows; writes out of order and repeated (the last one counts).
    QVERIFY(range("A10", "B12")->setMergecells(true));
    // A10 is the top-left cell of the merge, the one that carries its text.
    QVERIFY(s.sheet->Cells(10, 1)->setValue("merged"));
    QVERIFY(s.sheet->Cells(5, 3)->setValue("first"));
    QVERIFY(s.sheet->Cells(1, 1)->setValue("A1 text"));
    QVERIFY(s.sheet->Cells(5, 3)->setValue("second"));
    QVERIFY(range("F1", "G2")->setValue("every cell"));
    // Texts outside Windows-1251 and characters the file's XML cannot carry as they are.
    QVERIFY(s.sheet->Cells(6, 1)->setValue(QStringLiteral("日本 😀 €")));
    QVERIFY(
        s.sheet->Cells(6, 2)->setValue(QStringLiteral("a") + QChar(0) + QStringLiteral("b\x1f")));
    // Page and window set-up other than the export's.
    std::unique_ptr<PageSetup> page = s.sheet->PageSetup();
    QVERIFY(page->setPrintTitleRows("$2:$4"));
    QVERIFY(page->setOrientation(1));
    QVERIFY(page->setPrintGridLines(1));
    // The panes freeze at the selected cell, so B3 has to be selected first; the file must then
    // say B3. Selecting C7:D8 afterwards must change the selection and leave the frozen panes
    // where they are.
    QVERIFY(s.sheet->Cells(3, 2)->Select());
    QVERIFY(s.app->ActiveWindow()->setFreezePanes(true));
    QVERIFY(s.app->ActiveWindow()->setZoom(150));
    QVERIFY(s.sheet->Range("C7", "D8")->Select());
    // Saved without an extension and read back as values.xlsx: SaveAs() adds the suffix.
    QVERIFY(s.app->ActiveWorkBook()->SaveAs(dir.filePath("values")));

    const QJsonObject book = readWorkbook(dir.filePath("values.xlsx"));
    // The colour went in as 0x00FF80 with red in the low byte: red 80, green FF, blue 00. The file
    // puts alpha first and then red, green, blue, which gives FF80FF00.
    QCOMPARE(cellOf(book, "A1")["font"].toArray()[2].toString(), QStringLiteral("FF80FF00"));
    QCOMPARE(cellOf(book, "A1")["value"].toString(), QStringLiteral("A1 text"));
    QCOMPARE(cellOf(book, "B1")["fill"].toArray()[1].toString(), QStringLiteral("FFFF0000"));
    QCOMPARE(cellOf(book, "C1")["fill"].toArray()[1].toString(), QStringLiteral("FF333333"));
    QCOMPARE(cellOf(book, "A3")["border"].toArray()[0].toString(), QStringLiteral("double"));
    // The later "no line" wins over the double line; the cell may then have no style at all.
    const QJsonObject b3 = cellOf(book, "B3");
    QVERIFY(b3.isEmpty() || b3["border"].toArray().at(0).isNull());
    QCOMPARE(cellOf(book, "D1")["align"].toArray()[0].toString(), QStringLiteral("left"));
    QCOMPARE(cellOf(book, "D1")["align"].toArray()[1].toString(), QStringLiteral("top"));
    QCOMPARE(cellOf(book, "E1")["number_format"].toString(), QStringLiteral("0.00"));
    QCOMPARE(book["merged"].toArray(), QJsonArray{"A10:B12"});
    QCOMPARE(cellOf(book, "A10")["value"].toString(), QStringLiteral("merged"));
    QCOMPARE(cellOf(book, "C5")["value"].toString(), QStringLiteral("second"));
    for (const char *name : {"F1", "G1", "F2", "G2"})
        QCOMPARE(cellOf(book, name)["value"].toString(), QStringLiteral("every cell"));
    QCOMPARE(cellOf(book, "A6")["text"].toString(), QStringLiteral("日本 😀 €"));
    QCOMPARE(cellOf(book, "B6")["text"].toString(),
             QStringLiteral("a") + QChar(0) + QStringLiteral("b\x1f"));
    // The dollar signs are dropped before comparing, so the row numbers count and not the way the
    // reference is written.
    QCOMPARE(book["print_title_rows"].toString().remove('$'), QStringLiteral("2:4"));
    QCOMPARE(book["orientation"].toString(), QStringLiteral("portrait"));
    QVERIFY(book["print_gridlines"].toBool());
    QCOMPARE(book["freeze_panes"].toString(), QStringLiteral("B3"));
    QCOMPARE(book["zoom"].toInt(), 150);
    // The reader gives the selections as a list and the last one is checked. Its active cell is
    // C7, the top-left cell of the range.
    const QJsonObject selection = book["selection"].toArray().last().toObject();
    QCOMPARE(selection["activeCell"].toString(), QStringLiteral("C7"));
    QCOMPARE(selection["sqref"].toString(), QStringLiteral("C7:D8"));
}

QTEST_GUILESS_MAIN(TestXlsxAutomation)
#include "tst_xlsxautomation.moc"
