// Export from the main window: the written workbook read back with openpyxl, the window's state
// on every path, and the failures a user can meet (cancel, server, folder, bad data).
#include "FakeExcel.h"
#include "WorkbookReader.h"
#include "export/XlsxAutomation.h"
#include "records/Cp1251.h"
#include "records/RecordGridModel.h"
#include "tests/support/Checked.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WaitForExport.h"
#include "tests/support/WindowControls.h"
#include "ui/browse/RecordGridView.h"
#include "ui/fetch/Gauge.h"
#include "ui/shell/MainWindow.h"

#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <clocale>
#include <cstdio>

namespace {

// The tests compare these texts whole, so a change of wording in the program has to be made here
// too. Waiting is the status text while an export runs; Success and Failure are texts of message
// boxes.
const QString Waiting = QStringLiteral("Моля почакайте. Данните се експортират.");
const QString Success = QStringLiteral("Данните експортирани успешно.");
const QString Failure = QStringLiteral("Грешка при екпортирането на данните в Excel.");

// March 2009: records 0, 1, 2 and 4 are listed; 3 is February.
const QStringList yearLines = {
    QStringLiteral("05.03.2009^08:15^Няма връзка\tс централа\x0c^05.03.2009^10:40^Прекъснат "
                   "кабел\tв шахта^Варна, Иванов^бележка^"),
    QStringLiteral("01.03.2009^09:00^=SUM(A1:A3)^01.03.2009^09:30^_x0041_ буквално^Русе^^"),
    QStringLiteral("20.03.2009^23:59^007^^^+359 888^Петров^^"),
    QStringLiteral("10.02.2009^10:00^февруари^^^^^^"),
    QStringLiteral("12.03.2009^07:00^контрол\x01знак^^^^^^"),
};

// Builds the records through the same byte parser a file would go through: each line is encoded in
// Windows-1251 and ended with CR LF. The result of encode is dereferenced directly, so the lines
// may hold only characters which that code page has.
FaultRecordsPtr makeRecords(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += *Cp1251::encode(line) + "\r\n";
    return std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes));
}

// Counts the servers a window's export starts, delegating to the program's own.
class CountingServer {
public:
    // The installed lambda keeps a pointer to this object, so the counter must live until the last
    // export of the test is over.
    explicit CountingServer(MainWindow &form)
    {
        form.exporter()->setServer([this](const QString &) {
            ++started;
            return createXlsxApplication();
        });
    }
    int started = 0;
};

// A snapshot of what the user would see at one moment: label1 takes the status text and
// gbsaveVisible the visibility of the progress strip.
struct WindowState {
    bool enabled;
    QString label1;
    bool gbsaveVisible;
};

// The window under test with its dialogs and clock replaced by RecordingSeams, and a temporary
// folder for the exported files. A test sets seams.saveFileName as the answer of the save dialog
// and later reads the recorded messages and dialog requests.
class Fixture {
public:
    Fixture()
    {
        // Set before the window is shown, since the expected title and the listed records are
        // those of March 2009 whatever the day the tests run on.
        seams.todayDate = QDate(2009, 3, 15);
        form.show();
        // A failed QVERIFY returns from the function it stands in. Inside this lambda that ends
        // only the lambda, so the constructor still goes on to install its hook, and the tests
        // look at the recorded failure with STOP_IF_FAILED right after building the fixture.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(&form)); }();
        // Start-up may warn about the missing profile file; only the export's messages count.
        seams.messages.clear();
        // Takes the snapshot while the message is being shown. The state at that moment cannot be
        // recovered later, because the export clears the status text and hides the strip once the
        // message is dismissed.
        seams.onMessage = [this](const RecordingSeams::Message &) {
            atMessage.append({form.isEnabled(), ui(form).progressText()->text(),
                              ui(form).progressStrip()->isVisible()});
        };
    }
    // The year has to be set and the records handed over before BaseOpen fills the listing.
    // Filling needs the event loop, hence the waiting check. The lines must include at least one
    // record that gets listed, otherwise the wait runs into its timeout and fails.
    void loadYear(const QStringList &lines)
    {
        ui(form).SEyear()->setValue(2009);
        form.browse()->setFaultRecords(makeRecords(lines));
        form.browse()->BaseOpen();
        [&] { QTRY_VERIFY(ui(form).SGDataModel()->listedCount() > 0); }();
    }
    // The name may hold a subfolder, as in "missing/out.xlsx"; nothing is created here.
    QString file(const QString &name) const { return dir.filePath(name); }
    QStringList files() const
    {
        // Hidden files are included so that a leftover temporary file shows up in the comparisons.
        // Folders are left out, so a test that creates one has to check it separately.
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // The window is back at rest: enabled, empty status text, gauge 0, strip hidden.
    void verifyIdle() const
    {
        // A failing check returns from this helper only, not from the test, which is why the tests
        // call it through CHECKED.
        QVERIFY(form.isEnabled());
        QVERIFY(ui(form).progressText()->text().isEmpty());
        QCOMPARE(ui(form).progressGauge()->progress(), 0);
        QVERIFY(!ui(form).progressStrip()->isVisible());
    }

    // The order of these members matters. The window receives the address of seams, so seams must
    // be built before it and destroyed after it. The folder comes first and so is removed last,
    // when the window is gone.
    QTemporaryDir dir;
    RecordingSeams seams;
    MainWindow form{MainWindow::Options{&seams, false}};
    QList<WindowState> atMessage;
};

QJsonObject cell(const QJsonObject &book, const QString &name)
{
    // A cell the workbook does not have gives an empty object instead of an error. Read through a
    // const object, its "value" is then undefined and not null, so a check with isNull tells a
    // missing cell from one that is there but blank.
    return book["cells"].toObject()[name].toObject();
}
QStringList strings(const QJsonValue &array)
{
    // Turns a JSON array of mixed types into strings, so that one comparison covers a whole group
    // such as font name, size, colour and bold: "Times New Roman CYR", 16, "FF000000", true
    // becomes four strings, the second "16". A value that is not an array gives an empty list.
    QStringList out;
    for (const QJsonValue &v : array.toArray())
        out.append(v.isNull()     ? QStringLiteral("null")
                   : v.isBool()   ? (v.toBool() ? "true" : "false")
                   : v.isDouble() ? QString::number(v.toDouble())
                                  : v.toString());
    return out;
}

} // namespace

// Each test builds its own Fixture, presses the export button through BexportClick and waits with
// waitForExport, because the click returns while the work is still going on. Only then are the
// messages, the window and the folder checked. Most outcomes are read from a real file; two tests
// put FakeExcel in place of the server to control its timing or its failures. A slot ending in
// _data supplies the rows for the slot of the same name.
class TestExportWorkbook : public QObject {
    Q_OBJECT
private slots:
    void writesTheSheetLayout();
    void windowGoesOnDuringExport();
    void emptyList();
    void cancelChangesNothing();
    void failingServer_data();
    void failingServer();
    void unwritableTarget_data();
    void unwritableTarget();
    void fileNames_data();
    void fileNames();
    void nameWithoutSuffixNeverReplacesUnasked();
    void numbersIgnoreTheLocale_data();
    void numbersIgnoreTheLocale();
    void overlongCellIsCut_data();
    void overlongCellIsCut();
    void gridClipboardPanelAndWorkbookAgree();
    void badDataFailsAndKeepsTheOldFile_data();
    void badDataFailsAndKeepsTheOldFile();
};

// Checks the whole sheet cell by cell after one export, and on the way records the gauge and the
// window at each step of the gauge.
void TestExportWorkbook::writesTheSheetLayout()
{
    Fixture f;
    STOP_IF_FAILED();
    CHECKED(f.loadYear(yearLines));
    // Five records were loaded, but the one of 10 February does not belong to the month shown.
    QCOMPARE(ui(f.form).SGDataModel()->listedCount(), 4);
    // A sort by column heading carries over: reverse the listing.
    ui(f.form).SGDataModel()->setRowOrder({4, 2, 1, 0});
    QList<qint64> gauge;
    QList<WindowState> during;
    // The progress bar signals only real changes of its value, so the list holds one entry per
    // step and no repeats.
    connect(ui(f.form).progressGauge(), &QProgressBar::valueChanged, this, [&] {
        gauge.append(ui(f.form).progressGauge()->progress());
        // The return to 0 belongs to the clean-up after the rows, so it is kept out of the
        // snapshots of the running export.
        if (ui(f.form).progressGauge()->progress() == 0)
            return;
        during.append({f.form.isEnabled(), ui(f.form).progressText()->text(),
                       ui(f.form).progressStrip()->isVisible()});
        // A second export cannot start while one runs.
        if (during.size() == 1)
            f.form.exporter()->BexportClick();
    });
    // Window messages are handled while the export runs: a zero-interval timer keeps ticking.
    int ticks = 0;
    // Ticks can be delivered only when the event loop of this thread gets its turn. The timer is
    // first started by the first gauge step, so ticks from before the rows do not count.
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    connect(ui(f.form).progressGauge(), &QProgressBar::valueChanged, this, [&] { ticker.start(); });

    // Chosen without a suffix on purpose: the folder must afterwards hold "март.xlsx" and nothing
    // else.
    f.seams.saveFileName = f.file("март");
    f.form.exporter()->BexportClick();
    QVERIFY(waitForExport(f.form));

    QCOMPARE(f.seams.saveDialogFilters, QStringList{"Работни книги (*.xlsx)"});
    QCOMPARE(f.seams.messageTexts(), QStringList{Success});
    // The comparison above leaves the test unless there is exactly one message, so index 0 exists
    // here.
    QCOMPARE(f.seams.messages[0].kind, MessageKind::Information);
    // The message appears with the window enabled, before the status text is cleared.
    QCOMPARE(f.atMessage.size(), 1);
    QVERIFY(f.atMessage[0].enabled);
    QCOMPARE(f.atMessage[0].label1, Waiting);
    QVERIFY(f.atMessage[0].gbsaveVisible);
    CHECKED(f.verifyIdle());
    // (k + 1) * 100 div R for R = 31, then back to 0.
    QCOMPARE(gauge, (QList<qint64>{6, 9, 12, 16, 0}));
    ticker.stop();
    QVERIFY(ticks >= 3);
    // One step for each listed record; the step back to 0 was skipped above.
    QCOMPARE(during.size(), 4);
    for (const WindowState &state : during) {
        QVERIFY(!state.enabled);
        QCOMPARE(state.label1, Waiting);
        QVERIFY(state.gbsaveVisible);
    }
    // Still a single dialog: the click made from within the first gauge step returned without
    // asking for a name.
    QCOMPARE(f.seams.saveDialogFilters.size(), 1);
    QCOMPARE(f.files(), QStringList{"март.xlsx"});

    const QJsonObject book = readWorkbook(f.file("март.xlsx"));
    // The rows' sheet, then the overview of the same rows.
    QCOMPARE(book["sheets"].toInt(), 2);
    QCOMPARE(strings(book["sheet_names"]).last(), QStringLiteral("Обзор"));
    // Three heading rows, four records and one blank formatted row at the end: 3 + 4 + 1 = 8.
    QCOMPARE(book["max_row"].toInt(), 8);
    QCOMPARE(book["max_column"].toInt(), 7);
    QCOMPARE(strings(book["merged"]), (QStringList{"A1:G1", "A2:C2", "E2:G2"}));

    const QStringList thin = {"thin", "thin", "thin", "thin"};
    const QStringList none = {"null", "null", "null", "null"};
    // The entries are horizontal alignment, vertical alignment and wrapping. The title and the
    // blocks do not wrap; the rows from 3 on do.
    const QStringList centred = {"center", "center", "false"};
    const QStringList centredWrapped = {"center", "center", "true"};

    // Title.
    const QJsonObject a1 = cell(book, "A1");
    QCOMPARE(a1["value"].toString(), QStringLiteral("Повреди за месец Март 2009 г."));
    QCOMPARE(strings(a1["font"]), (QStringList{"Times New Roman CYR", "16", "FF000000", "true"}));
    QCOMPARE(strings(a1["fill"]), (QStringList{"null", "null"}));
    QCOMPARE(strings(a1["border"]), none);
    QCOMPARE(strings(a1["align"]), centred);
    QCOMPARE(a1["number_format"].toString(), QStringLiteral("@"));

    // Heading blocks: grey fill, borders on every cell, their own colours.
    struct Block {
        QString cell, text, colour;
    };
    // Colours are written as alpha, red, green, blue, so the three headings are red, yellow and
    // green. D2 is a single cell between two merged blocks but must look the same.
    for (const Block &b : {Block{"A2", "Завеждане на повреда", "FFFF0000"},
                           Block{"D2", "Отсрещна централа", "FFFFFF00"},
                           Block{"E2", "Отстраняване на повреда", "FF008000"}}) {
        const QJsonObject c = cell(book, b.cell);
        QCOMPARE(c["value"].toString(), b.text);
        QCOMPARE(strings(c["font"]), (QStringList{"Times New Roman CYR", "12", b.colour, "true"}));
        QCOMPARE(strings(c["fill"]), (QStringList{"solid", "FFC0C0C0"}));
        QCOMPARE(strings(c["border"]), thin);
        QCOMPARE(strings(c["align"]), centred);
        QCOMPARE(c["number_format"].toString(), QStringLiteral("@"));
    }
    // The merged blocks are outlined (openpyxl reports a merged cell's borders on the area's
    // edges).
    for (const char *inside : {"B2", "C2", "F2", "G2"}) {
        // The last two entries are the top and bottom edges, which every cell of a merged block
        // shows. The second entry is the right edge and is checked below only for C2 and G2, where
        // the blocks end.
        const QStringList border = strings(cell(book, inside)["border"]);
        QCOMPARE(border.mid(2), (QStringList{"thin", "thin"}));
    }
    QCOMPARE(strings(cell(book, "C2")["border"])[1], QStringLiteral("thin"));
    QCOMPARE(strings(cell(book, "G2")["border"])[1], QStringLiteral("thin"));

    // Column headings and body.
    const QStringList headings = {"дата месец година",
                                  "час минути",
                                  "състояние на съоръженията констатирано от дежурния техник",
                                  "име на техник информиран за повредата",
                                  "дата месец година",
                                  "час минути",
                                  "причина за повредата констатирано от дежурния техник"};
    // Rows 4 to 8 of the sheet, in the order set above: records 4, 2, 1, 0 and the blank row. The
    // sheet changes the order of the stored fields: the seventh goes to column D and the sixth to
    // G. A stored tab reads as a line feed and a form feed vanishes. "_x0041_" has to be escaped
    // in the file, because the format would otherwise read it as the letter A.
    const QList<QStringList> body = {
        {"12.03.2009", "07:00", QStringLiteral("контрол\x01знак"), "", "", "", ""},
        {"20.03.2009", "23:59", "007", "Петров", "", "", "+359 888"},
        {"01.03.2009", "09:00", "=SUM(A1:A3)", "Русе", "01.03.2009", "09:30", "_x0041_ буквално"},
        {"05.03.2009", "08:15", "Няма връзка\nс централа", "Варна, Иванов", "05.03.2009", "10:40",
         "Прекъснат кабел\nв шахта"},
        {"", "", "", "", "", "", ""},
    };
    // Row 3 is included because the column headings share font, borders and wrapping with the
    // body; only the source of the expected text differs. Body row r is body[r - 4], so row 7 is
    // body[3].
    for (int row = 3; row <= 8; ++row) {
        for (int col = 0; col < 7; ++col) {
            const QString name = QChar(u'A' + col) + QString::number(row);
            const QJsonObject c = cell(book, name);
            const QString expected = row == 3 ? headings[col] : body[row - 4][col];
            if (expected.isEmpty()) {
                QVERIFY2(c["value"].isNull(), qPrintable(name));
            } else {
                QCOMPARE(c["text"].toString(), expected);
                // Text, never a number or a formula.
                QCOMPARE(c["data_type"].toString(), QStringLiteral("s"));
            }
            QCOMPARE(strings(c["font"]),
                     (QStringList{"Times New Roman CYR", "10", "FF000000", "false"}));
            QCOMPARE(strings(c["border"]), thin);
            QCOMPARE(strings(c["align"]), centredWrapped);
            QCOMPARE(c["number_format"].toString(), QStringLiteral("@"));
            QCOMPARE(strings(c["fill"]), (QStringList{"null", "null"}));
        }
    }
    // Nothing is written or formatted below the blank row.
    QVERIFY(!book["cells"].toObject().contains("A9"));

    // Widths in characters: the file stores them with the standard font's 5-pixel padding.
    const QList<double> widths = {11, 9, 35.71, 27.14, 11, 9, 37.57};
    const QJsonObject stored = book["widths"].toObject();
    QCOMPARE(stored.size(), 7);
    for (int col = 0; col < 7; ++col) {
        const double w = stored[QString(QChar(u'A' + col))].toDouble();
        // A width of 11 is expected as 11 + 5/7, about 11.71. The tolerance leaves room for the
        // rounding of the stored value.
        QVERIFY2(qAbs(w - (widths[col] + 5.0 / 7.0)) < 0.02, qPrintable(QString::number(w)));
    }
    const QJsonObject heights = book["heights"].toObject();
    QCOMPARE(heights["1"].toDouble(), 26.25);
    QCOMPARE(heights["2"].toDouble(), 19.75);
    QCOMPARE(heights["3"].toDouble(), 40.5);
    // Body rows grow to their wrapped texts (two lines in row 7); single lines keep the default.
    QVERIFY2(heights["7"].toDouble() >= 25, qPrintable(QString::number(heights["7"].toDouble())));
    // A row without an entry here has no height of its own in the file and so keeps the default.
    for (const char *row : {"4", "5", "6", "8"})
        QVERIFY2(!heights.contains(QLatin1String(row)), row);

    // Page set-up and window.
    QCOMPARE(book["print_title_rows"].toString().remove('$'), QStringLiteral("1:3"));
    QCOMPARE(book["paper_size"].toInt(), 9);
    QCOMPARE(book["orientation"].toString(), QStringLiteral("landscape"));
    // One page wide, any number of pages tall.
    QVERIFY(book["fit_to_page"].toBool());
    QCOMPARE(book["fit_to_width"].toInt(), 1);
    QCOMPARE(book["fit_to_height"].toInt(), 0);
    const QJsonObject m = book["margins"].toObject();
    QCOMPARE(m["top"].toDouble(), 0.5);
    QCOMPARE(m["bottom"].toDouble(), 1.0);
    QCOMPARE(m["left"].toDouble(), 0.25);
    QCOMPARE(m["right"].toDouble(), 0.25);
    QCOMPARE(m["header"].toDouble(), 0.25);
    QCOMPARE(m["footer"].toDouble(), 0.75);
    // The text is checked as stored and then as openpyxl splits it: the font name must be
    // recognised as a font code and not end up as printed text.
    QCOMPARE(book["footer_raw"].toString(),
             QStringLiteral("&C&\"Times New Roman CYR\" стр. &P от &N"));
    QCOMPARE(book["footer_center"].toObject()["font"].toString(),
             QStringLiteral("Times New Roman CYR"));
    QVERIFY(!book["print_gridlines"].toBool());
    QVERIFY(book["center_horizontally"].toBool());
    // Freezing at A4 keeps rows 1 to 3 in view, the same rows that repeat on each printed page.
    QCOMPARE(book["freeze_panes"].toString(), QStringLiteral("A4"));
    QCOMPARE(book["zoom"].toInt(), 75);
    const QJsonArray selection = book["selection"].toArray();
    QCOMPARE(selection.size(), 1);
    QCOMPARE(selection[0].toObject()["activeCell"].toString(), QStringLiteral("A1"));
}

// Shows that the click returns at once and that the window's thread stays free. The fake server
// and the timer are tied together by rowGate: the timer samples the window and then lets the
// worker go on.
void TestExportWorkbook::windowGoesOnDuringExport()
{
    Fixture f;
    STOP_IF_FAILED();
    CHECKED(f.loadYear(yearLines));
    // The worker writes each row only once a timer of the window's thread has let it: the export
    // can end only while that thread goes on handling events.
    QSemaphore rowGate;
    auto log = std::make_shared<FakeExcel::Log>();
    log->onCall = [&rowGate](const QString &call) {
        // The pattern follows the notation in which the fake reports its calls. If it stopped
        // matching, no call would wait and the export could be over before the timer had seen the
        // gauge move.
        if (call.startsWith(QLatin1String("Range(A4,")) && call.endsWith(QLatin1String(",i32:1)")))
            rowGate.tryAcquire(1, 30000);
    };
    f.form.exporter()->setServer(FakeExcel::factory(log));
    int gaugePaints = 0;
    // Only counts and returns false, so the gauge still receives each event and paints itself.
    struct PaintCounter : QObject {
        int *count;
        explicit PaintCounter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } paintCounter(&gaugePaints);
    ui(f.form).progressGauge()->installEventFilter(&paintCounter);

    struct Tick {
        qint64 gauge;
        bool enabled;
        int paints;
    };
    QList<Tick> ticks;
    QTimer ticker;
    ticker.setInterval(5);
    connect(&ticker, &QTimer::timeout, this, [&] {
        // A tick can still arrive between the end of the export and ticker.stop(). The window is
        // enabled by then and would break the checks on the samples.
        if (!f.form.exportRunning())
            return;
        // The sample is taken before the permit is given, so it shows the gauge before the next
        // row can move it. Permits given before the worker reaches its first row add up, so two
        // rows may pass between two ticks.
        ticks.append({ui(f.form).progressGauge()->progress(), f.form.isEnabled(), gaugePaints});
        rowGate.release();
    });

    f.seams.saveFileName = f.file("март.xlsx");
    f.form.exporter()->BexportClick();
    // The handler is back before the export is done: the window waits for nothing.
    QVERIFY(f.seams.messages.isEmpty());
    // This does not depend on timing: the gate has no permits until the ticker starts, so the
    // worker cannot get past its first wait.
    QVERIFY(f.form.exportRunning());
    QVERIFY(!f.form.isEnabled());
    QVERIFY(ui(f.form).progressStrip()->isVisible());
    ticker.start();
    QVERIFY(waitForExport(f.form));
    ticker.stop();
    QCOMPARE(f.seams.messageTexts(), QStringList{Success});
    CHECKED(f.verifyIdle());

    // Seen from the window's own timer: disabled all along, the gauge moving through the rows
    // (6, 9, 12, 16 for R = 31) and painted as it moves.
    QList<qint64> seen;
    // Ticks before the first row read 0 and are dropped, and repeats are merged: 0, 6, 6, 9, 16
    // becomes 6, 9, 16. Three of the four values are enough, as one may fall between two ticks.
    for (const Tick &t : ticks) {
        QVERIFY(!t.enabled);
        if (t.gauge > 0 && (seen.isEmpty() || seen.last() != t.gauge))
            seen.append(t.gauge);
    }
    QVERIFY2(seen.size() >= 3,
             qPrintable(QStringLiteral("gauge values seen: %1").arg(seen.size())));
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    // The counter only grows, so a higher count at the last tick means that the gauge was
    // repainted while the export ran.
    QVERIFY(ticks.last().paints > ticks.first().paints);
}

// With nothing loaded the export still succeeds. The empty listing is written as one blank row,
// followed by the usual blank row at the end.
void TestExportWorkbook::emptyList()
{
    Fixture f;
    STOP_IF_FAILED();
    f.seams.saveFileName = f.file("empty.xlsx");
    QList<qint64> gauge;
    connect(ui(f.form).progressGauge(), &QProgressBar::valueChanged, this,
            [&] { gauge.append(ui(f.form).progressGauge()->progress()); });
    f.form.exporter()->BexportClick();
    QVERIFY(waitForExport(f.form));
    QCOMPARE(f.seams.messageTexts(), QStringList{Success});
    // The blank row counts as one step: 2 * 100 / 31 is 6 in integer division, then the gauge goes
    // back to 0.
    QCOMPARE(gauge, (QList<qint64>{2 * 100 / 31, 0}));
    const QJsonObject book = readWorkbook(f.file("empty.xlsx"));
    // Three heading rows and the two blank ones, which carry borders and the text format like
    // filled rows.
    QCOMPARE(book["max_row"].toInt(), 5);
    QCOMPARE(cell(book, "A3")["value"].toString(), QStringLiteral("дата месец година"));
    for (int row = 4; row <= 5; ++row) {
        for (int col = 0; col < 7; ++col) {
            const QJsonObject c = cell(book, QChar(u'A' + col) + QString::number(row));
            QVERIFY(c["value"].isNull());
            QCOMPARE(strings(c["border"]), (QStringList{"thin", "thin", "thin", "thin"}));
            QCOMPARE(c["number_format"].toString(), QStringLiteral("@"));
        }
    }
}

// Cancelling the dialog must leave the window, the folder and the status text as they were and
// must not start a server.
void TestExportWorkbook::cancelChangesNothing()
{
    Fixture f;
    STOP_IF_FAILED();
    CHECKED(f.loadYear(yearLines));
    CountingServer servers(f.form);
    // A text left from before shows that cancelling does not even clear the label. For the same
    // reason verifyIdle, which expects an empty text, is not used here.
    ui(f.form).progressText()->setText(QStringLiteral("предишен текст"));
    // An empty name is the dialog's answer when the user cancels.
    f.seams.saveFileName.clear();
    f.form.exporter()->BexportClick();
    QVERIFY(waitForExport(f.form));
    QCOMPARE(f.seams.saveDialogFilters.size(), 1);
    QCOMPARE(servers.started, 0);
    QVERIFY(f.seams.messages.isEmpty());
    QVERIFY(f.form.isEnabled());
    QVERIFY(!ui(f.form).progressStrip()->isVisible());
    QCOMPARE(ui(f.form).progressText()->text(), QStringLiteral("предишен текст"));
    QVERIFY(f.files().isEmpty());
}

// The failing call and how often the server must then be told to quit: never when it could not be
// created, once when it fails in the middle or at the very end of the work.
void TestExportWorkbook::failingServer_data()
{
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<int>("quits");
    QTest::newRow("cannot be started") << "create" << 0;
    QTest::newRow("refuses a format") << "Range(A2,C2).Interior.ColorIndex" << 1;
    QTest::newRow("save fails") << "ActiveWorkBook.SaveAs" << 1;
}

void TestExportWorkbook::failingServer()
{
    QFETCH(QString, failingCall);
    QFETCH(int, quits);
    Fixture f;
    STOP_IF_FAILED();
    CHECKED(f.loadYear(yearLines));
    auto log = std::make_shared<FakeExcel::Log>();
    // The fake fails at the call that starts with this text.
    log->failPrefix = failingCall;
    f.form.exporter()->setServer(FakeExcel::factory(log));
    f.seams.saveFileName = f.file("x.xlsx");
    f.form.exporter()->BexportClick();
    QVERIFY(waitForExport(f.form));
    QCOMPARE(f.seams.messageTexts(), QStringList{Failure});
    QCOMPARE(f.seams.messages[0].kind, MessageKind::Error);
    // The window is usable again before the error appears, as it is on success.
    QVERIFY(f.atMessage[0].enabled);
    QCOMPARE(log->quits, quits);
    // Quit must be the last call even after a failure. When creation itself fails, nothing more
    // may be called, so "create" stays the last entry.
    QVERIFY(log->calls.last().startsWith(quits ? "app.Quit" : "create"));
    CHECKED(f.verifyIdle());
}

// Three targets that cannot be written: in a missing folder, below something that is a file, and
// on a name already taken by a folder.
void TestExportWorkbook::unwritableTarget_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("folder does not exist") << "missing/out.xlsx";
    QTest::newRow("under a regular file") << "plain.txt/out.xlsx";
    QTest::newRow("name of a folder") << "folder.xlsx";
}

void TestExportWorkbook::unwritableTarget()
{
    QFETCH(QString, relative);
    Fixture f;
    STOP_IF_FAILED();
    CHECKED(f.loadYear(yearLines));
    QFile plain(f.file("plain.txt"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The name ends in .xlsx so that it is used as it stands and meets the folder itself.
    QVERIFY(QDir(f.dir.path()).mkdir("folder.xlsx"));
    f.seams.saveFileName = f.file(relative);
    f.form.exporter()->BexportClick();
    QVERIFY(waitForExport(f.form));
    QCOMPARE(f.seams.messageTexts(), QStringList{Failure});
    CHECKED(f.verifyIdle());
    // Nothing was written, no temporary file is left behind.
    QCOMPARE(f.files(), QStringList{"plain.txt"});
    // The listing above shows files only, so the folder is looked into separately: it must still
    // exist and hold nothing.
    QVERIFY(QDir(f.file("folder.xlsx")).isEmpty());
}

// The suffix is added unless the name already ends in .xlsx in any mix of capitals. An existing
// ending is never replaced: "report.xls" becomes "report.xls.xlsx", and the year in "Отчет
// 05.03.2009" stays whole.
void TestExportWorkbook::fileNames_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension gets .xlsx") << "report"
                                             << "report.xlsx";
    QTest::newRow("another extension gets .xlsx") << "report.xls"
                                                  << "report.xls.xlsx";
    QTest::newRow("a dot in a date is no extension") << "Отчет 05.03.2009"
                                                     << "Отчет 05.03.2009.xlsx";
    QTest::newRow(".xlsx in capitals kept") << "ОТЧЕТ.XLSX"
                                            << "ОТЧЕТ.XLSX";
    QTest::newRow(".xlsx in mixed case kept") << "report.xLsX"
                                              << "report.xLsX";
    QTest::newRow("cyrillic and spaces") << "отчет за март.xlsx"
                                         << "отчет за март.xlsx";
}

void TestExportWorkbook::fileNames()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    Fixture f;
    STOP_IF_FAILED();
    CHECKED(f.loadYear(yearLines));
    f.seams.saveFileName = f.file(chosen);
    f.form.exporter()->BexportClick();
    QVERIFY(waitForExport(f.form));
    // The dialog is told the suffix, so that it asks about replacing the file actually written.
    QCOMPARE(f.seams.saveDialogSuffixes, QStringList{"xlsx"});
    QCOMPARE(f.seams.messageTexts(), QStringList{Success});
    // The whole folder is compared, so a second file under the chosen name would fail the test as
    // well.
    QCOMPARE(f.files(), QStringList{written});
    QCOMPARE(readWorkbook(f.file(written))["max_row"].toInt(), 8);
    // The saved file gets the usual permissions, not a temporary file's owner-only ones.
    QVERIFY(QFileInfo(f.file(written)).permissions() & QFileDevice::ReadGroup);
}

void TestExportWorkbook::badDataFailsAndKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("problem");
    QTest::newRow("record index names no record") << "stale";
}

// The chosen name is the full name of the existing file, so replacing it was agreed to. It has to
// survive because the export fails, not because the name was refused.
void TestExportWorkbook::badDataFailsAndKeepsTheOldFile()
{
    QFETCH(QString, problem);
    Fixture f;
    STOP_IF_FAILED();
    if (problem == "stale") {
        CHECKED(f.loadYear(yearLines));
        // The records change under a listing that was not refilled: its indexes name no record.
        f.form.browse()->setFaultRecords(makeRecords(yearLines.mid(0, 2)));
    }
    QFile old(f.file("old.xlsx"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("previous export");
    old.close();
    f.seams.saveFileName = f.file("old.xlsx");
    f.form.exporter()->BexportClick();
    QVERIFY(waitForExport(f.form));
    QCOMPARE(f.seams.messageTexts(), QStringList{Failure});
    CHECKED(f.verifyIdle());
    QCOMPARE(f.files(), QStringList{"old.xlsx"});
    // The content is read back too, since a file of the same name could have been emptied or
    // rewritten.
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("previous export"));
}

void TestExportWorkbook::nameWithoutSuffixNeverReplacesUnasked()
{
    // A dialog that returns a name without the suffix was asked about that name only: the
    // workbook under the suffixed name is not replaced behind the user's back.
    Fixture f;
    STOP_IF_FAILED();
    CHECKED(f.loadYear(yearLines));
    QFile old(f.file("Отчет 05.03.2009.xlsx"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("previous export");
    old.close();
    // The existing file has this name plus .xlsx, which is exactly what the export would write.
    f.seams.saveFileName = f.file("Отчет 05.03.2009");
    f.form.exporter()->BexportClick();
    QVERIFY(waitForExport(f.form));
    QCOMPARE(f.seams.messageTexts(),
             QStringList{QStringLiteral("Файлът „%1“ вече съществува и не е заменен.")
                             .arg(f.file("Отчет 05.03.2009.xlsx"))});
    QCOMPARE(f.seams.messages[0].kind, MessageKind::Error);
    CHECKED(f.verifyIdle());
    QCOMPARE(f.files(), QStringList{"Отчет 05.03.2009.xlsx"});
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("previous export"));
}

// The second column lets the test prove that the locale is really in force and not only accepted.
void TestExportWorkbook::numbersIgnoreTheLocale_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("onePointFive"); // how the C library prints 1.5 there
    QTest::newRow("C") << QByteArray("C") << QByteArray("1.5");
    QTest::newRow("Bulgarian") << QByteArray("bg_BG.UTF-8") << QByteArray("1,5");
}

void TestExportWorkbook::numbersIgnoreTheLocale()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, onePointFive);
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied before the locale is changed.
    const QByteArray previous = std::setlocale(LC_ALL, nullptr);
    // Restores the locale on each way out, including a failed check, so that the following tests
    // do not inherit it.
    const auto restore = qScopeGuard([&] { std::setlocale(LC_ALL, previous.constData()); });
    // A null result means that the locale is not installed. The test then fails with a hint
    // instead of passing without having tested anything.
    QVERIFY2(std::setlocale(LC_ALL, locale.constData()),
             qPrintable(locale + " is not generated here: run tools/install-deps.sh"));
    char printed[16];
    std::snprintf(printed, sizeof printed, "%g", 1.5);
    QCOMPARE(QByteArray(printed), onePointFive);

    // Built after the switch, so the window and the export run entirely under the chosen locale.
    Fixture f;
    STOP_IF_FAILED();
    CHECKED(f.loadYear(yearLines));
    f.seams.saveFileName = f.file("locale.xlsx");
    f.form.exporter()->BexportClick();
    QVERIFY(waitForExport(f.form));
    QCOMPARE(f.seams.messageTexts(), QStringList{Success});
    const QJsonObject book = readWorkbook(f.file("locale.xlsx"));
    QCOMPARE(strings(book["decimal_commas"]), QStringList());
    // These values have fractions, so a decimal comma in the file would spoil them; whole numbers
    // would show nothing.
    QCOMPARE(book["heights"].toObject()["1"].toDouble(), 26.25);
    QCOMPARE(book["margins"].toObject()["left"].toDouble(), 0.25);
    const double width = book["widths"].toObject()["C"].toDouble();
    QVERIFY2(qAbs(width - (35.71 + 5.0 / 7.0)) < 0.02, qPrintable(QString::number(width)));
}

// A cell holds at most 32767 characters, and the mark counts as one of them: 32768 characters
// become 32766 and the mark. In the last row 20000 + 1 line feed + 12765 + 1 mark again make
// 32767.
void TestExportWorkbook::overlongCellIsCut_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("shown"); // the description as the workbook shows it
    const QString mark = QStringLiteral("…");
    const QString limit(32767, u'ж');
    QTest::newRow("one character over") << limit + u'я' << limit.left(32766) + mark;
    QTest::newRow("far over") << QString(100000, u'ж') << limit.left(32766) + mark;
    QTest::newRow("exactly the limit, uncut") << limit << limit;
    // Stored line breaks are decoded before the cut: the tab becomes a line feed, form feeds go.
    QTest::newRow("line breaks") << QString(20000, u'ж') + QStringLiteral("\x0c\x0c\t") + limit
                                 << QString(20000, u'ж') + u'\n' + limit.left(12765) + mark;
}

void TestExportWorkbook::overlongCellIsCut()
{
    QFETCH(QString, description);
    QFETCH(QString, shown);
    Fixture f;
    STOP_IF_FAILED();
    QStringList lines = yearLines;
    // Replaces record 2 by a complete record, so that the fields after the long description can be
    // checked as well.
    lines[2] = QStringLiteral("20.03.2009^23:59^") + description +
               QStringLiteral("^21.03.2009^00:10^причина^Петров^^");
    CHECKED(f.loadYear(lines));
    // Puts record 2 third in the listing, which is sheet row 6.
    ui(f.form).SGDataModel()->setRowOrder({0, 1, 2, 4});
    f.seams.saveFileName = f.file("long.xlsx");
    f.form.exporter()->BexportClick();
    QVERIFY(waitForExport(f.form));
    QCOMPARE(f.seams.messageTexts(), QStringList{Success});

    const QJsonObject book = readWorkbook(f.file("long.xlsx"));
    QCOMPARE(book["max_row"].toInt(), 8);
    const QString cut = cell(book, "C6")["text"].toString();
    QVERIFY(cut.size() <= 32767);
    // The lengths are compared before the texts, so a wrong cut is reported as two numbers first.
    QCOMPARE(cut.size(), shown.size());
    QCOMPARE(cut, shown);
    // The rest of the row and the other rows are written as they are.
    const QStringList row = {"20.03.2009", "23:59", "Петров", "21.03.2009", "00:10", "причина"};
    const QStringList cells = {"A6", "B6", "D6", "E6", "F6", "G6"};
    for (int i = 0; i < cells.size(); ++i)
        QCOMPARE(cell(book, cells[i])["text"].toString(), row[i]);
    QCOMPARE(cell(book, "A4")["text"].toString(), QStringLiteral("05.03.2009"));
    QCOMPARE(cell(book, "A7")["text"].toString(), QStringLiteral("12.03.2009"));
}

void TestExportWorkbook::gridClipboardPanelAndWorkbookAgree()
{
    // Awkward records, sorted by a column heading first: each cell reads the same in the
    // workbook, on the clipboard and in the detail panel.
    Fixture f;
    // The records differ in what is awkward: line breaks in several places, missing and surplus
    // fields, quotation marks, a leading space, and lines that do not end in a separator.
    f.loadYear({
        QStringLiteral("05.03.2009^08:15^Ред едно\x0c\tред две^05.03.2009^10:40^влага\tвода^"
                       "Варна^бележка^"),
        QStringLiteral("06.03.2009^09:00^без терминатор"),
        QStringLiteral("07.03.2009^10:00^^^^^^^^излишно^поле^"),
        QStringLiteral("08.03.2009^11:00^\"в кавички\"^08.03.2009^^само\x0cвръщане^Русе^^"),
        QStringLiteral("09.03.2009^12:00^ Ред едно^^^\t\x0c^^^"),
        QStringLiteral("10.03.2009"),
    });
    const int n = ui(f.form).SGDataModel()->listedCount();
    QCOMPARE(n, 6);
    // Column 2 of the grid is the description, which is column C of the sheet.
    f.form.browse()->SortStringGrid(2);
    // The empty descriptions first, the one whose date lost its last digit before the whole date.
    QCOMPARE(ui(f.form).SGDataModel()->recordIndexAt(1), qint64(5));
    QCOMPARE(ui(f.form).SGDataModel()->recordIndexAt(2), qint64(2));
    f.seams.saveFileName = f.file("cells.xlsx");
    f.form.exporter()->BexportClick();
    QVERIFY(waitForExport(f.form));
    QCOMPARE(f.seams.messageTexts(), QStringList{Success});
    const QJsonObject book = readWorkbook(f.file("cells.xlsx"));
    QCOMPARE(book["max_row"].toInt(), n + 4);

    // The clipboard form of a cell: text with a line break or a quotation mark is put in quotation
    // marks and the inner ones are doubled, so "в кавички" with its own marks gets three on each
    // side.
    const auto quoted = [](QString text) {
        if (!text.contains(u'\n') && !text.contains(u'"') && !text.contains(u'\r'))
            return text;
        return u'"' + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + u'"';
    };
    // The expected clipboard text is built from the cells of the workbook, so the two are compared
    // with each other and not with a third list. The copy has five columns, and sheet column D is
    // not among them.
    QString expectedCopy = ui(f.form).SGDataModel()->headings().mid(0, 5).join(u'\t') + u'\n';
    for (int k = 1; k <= n; ++k) {
        // Grid rows count from 1 and the sheet's records start at row 4, so grid row k is sheet
        // row k + 3.
        const auto sheet = [&](char column) {
            return cell(book, QStringLiteral("%1%2").arg(QLatin1Char(column)).arg(k + 3))["text"]
                .toString();
        };
        // Date and time share one grid column, joined by two spaces. The spaces stay even when
        // both parts are empty.
        expectedCopy += QString::number(k) + u'\t' +
                        quoted(sheet('A') + QStringLiteral("  ") + sheet('B')) + u'\t' +
                        quoted(sheet('C')) + u'\t' +
                        quoted(sheet('E') + QStringLiteral("  ") + sheet('F')) + u'\t' +
                        quoted(sheet('G')) + u'\n';

        f.form.browse()->setGridCursorRow(k);
        // Opens the detail panel for the row under the cursor.
        f.form.browse()->SGDataDblClick();
        QVERIFY(ui(f.form).panel_Detaili()->isVisible());
        QCOMPARE(ui(f.form).ed_inDate()->text(), sheet('A'));
        QCOMPARE(ui(f.form).ed_inHM()->text(), sheet('B'));
        QCOMPARE(ui(f.form).memo_in()->toPlainText(), sheet('C'));
        QCOMPARE(ui(f.form).ed_atc()->text(), sheet('D'));
        QCOMPARE(ui(f.form).ed_outDate()->text(), sheet('E'));
        QCOMPARE(ui(f.form).ed_outHM()->text(), sheet('F'));
        // Closed after each row, so that the visibility check of the next row cannot pass on a
        // panel left open.
        f.form.detail()->btn_closeClick();
    }
    // Every row selected (moving the cursor above selected one row at a time).
    ui(f.form).SGData()->selectAll();
    const QString copied = ui(f.form).SGData()->selectionAsText();
    // Both texts are put into the message whole, because the difference may lie in any row.
    QVERIFY2(copied == expectedCopy,
             qPrintable(QStringLiteral("copied:\n%1\nworkbook:\n%2").arg(copied, expectedCopy)));
}

// Creates the application object that the window needs and runs the slots. The class with Q_OBJECT
// is defined in this source file, so its moc output has to be included after it, as the last line
// does.
QTEST_MAIN(TestExportWorkbook)
#include "tst_exportworkbook.moc"
