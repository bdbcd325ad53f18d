/*
 * Drives a spreadsheet server through a fixed series of blocks that build, format and save a
 * workbook of records. build() starts the server and runs the blocks until one fails; they share a
 * Run, whose sheet and range are set by one block and used by later ones. A stop request ends the
 * series like a failure but is marked separately. The outcome comes back in a Built with the
 * server still open, and finish() reports it, quits the server and releases the handles. run()
 * does both in one call.
 */
#include "export/ExportSequence.h"

#include "core/Log.h"
#include "export/ExcelAutomation.h"
#include "export/ExportStop.h"
#include "records/RecordFormat.h"
#include "records/RecordText.h"

#include <QElapsedTimer>
#include <array>

using namespace ExcelAutomation;

namespace {

// Column widths of A to G in the server's column-width units.
constexpr std::array<double, 7> ExportColumnWidths = {11, 9, 35.71, 27.14, 11, 9, 37.57};

const QString FontName = QStringLiteral("Times New Roman CYR");
const QString TextFormat = QStringLiteral("@");
constexpr qint32 Centred = 3;         // horizontal alignment
constexpr qint32 CentredVertical = 2; // vertical alignment
constexpr qint32 Grey = 15;           // standard palette
constexpr qint32 Continuous = 1;      // line style
// Red sits in the low byte: 255 is 0x0000FF, 65535 is 0x00FFFF (red and green full), 32768 is
// 0x008000 (half green).
constexpr qint32 Black = 0, Red = 255, Yellow = 65535, Green = 32768;

// A record of empty fields, for the row of an empty list.
constexpr char EmptyRecord[] = "^^^^^^^^^";

const std::array<QString, 7> &columnHeadings()
{
    static const std::array<QString, 7> headings = {
        QStringLiteral("дата месец година"),
        QStringLiteral("час минути"),
        QStringLiteral("състояние на съоръженията констатирано от дежурния техник"),
        QStringLiteral("име на техник информиран за повредата"),
        QStringLiteral("дата месец година"),
        QStringLiteral("час минути"),
        QStringLiteral("причина за повредата констатирано от дежурния техник"),
    };
    return headings;
}

// Calls f on a fetched object; a null object (a refused fetch) is a failure.
template <typename T, typename F> bool with(std::unique_ptr<T> object, F f)
{
    // The object is released once the call is over, so f must not keep a pointer to it.
    return object && f(*object);
}

// Each font property fetches the range's font afresh, as the server is driven property by property.
bool fontName(Range &r)
{
    return with(r.Font(), [](Font &f) { return f.setName(FontName); });
}
bool fontSize(Range &r, qint32 size)
{
    return with(r.Font(), [&](Font &f) { return f.setSize(size); });
}
bool fontColor(Range &r, qint32 c)
{
    return with(r.Font(), [&](Font &f) { return f.setColor(c); });
}
bool fontBold(Range &r)
{
    return with(r.Font(), [](Font &f) { return f.setBold(true); });
}
bool greyFill(Range &r)
{
    return with(r.Interior(), [](Interior &i) { return i.setColorIndex(Grey); });
}
bool borders(Range &r)
{
    return with(r.Borders(), [](Borders &b) { return b.setLineStyle(Continuous); });
}
bool rowHeight(Worksheet &s, qint32 row, double points)
{
    return with(s.Rows(row), [&](Row &r) { return r.setRowHeight(Currency::fromUnits(points)); });
}
// A text longer than a cell can hold is cut so that it fits with the mark "…" at its end; the
// cut never splits a surrogate pair.
QString fittedCellText(const QString &text)
{
    if (text.size() <= ExcelAutomation::MaxCellChars)
        return text;
    // One unit is kept free for the mark: 32766 units stay and "…" makes 32767. If the last unit
    // kept is the first half of a surrogate pair it goes too, giving 32766 in all.
    qsizetype keep = ExcelAutomation::MaxCellChars - 1;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + u'…';
}
// row and col count from 1 inside the range, not on the sheet: in a range that starts at A4, row 2
// and column 3 is C5.
bool cellValue(Range &r, qint32 row, qint32 col, const QString &text)
{
    return with(r.Cells(row, col),
                [&](Range &cell) { return cell.setValue(fittedCellText(text)); });
}
// Number format, then both alignments: the tail every block shares.
bool textCentred(Range &r)
{
    // Callers run this before writing values: the text format has to be in place first, or the
    // server could turn a date or time string into a number.
    return r.setNumberFormat(TextFormat) && r.setHorizontalAlignment(Centred) &&
           r.setVerticalAlignment(CentredVertical);
}

template <typename Setter> bool pageSetup(Application &app, Setter set)
{
    return with(app.ActiveSheet(), [&](Worksheet &s) { return with(s.PageSetup(), set); });
}

// What the blocks of the export share while it runs.
struct Run {
    // The references point into build()'s arguments, its locals and the Built it returns, so a Run
    // must not outlive that call. The handles stay owned by Built, which lets finish() release
    // them.
    const ExportInput &input;
    const std::function<void(int)> &progress;
    ExportResult &result;
    QString &failedStep;
    int R = 0; // the grid's row count
    int n = 0; // sheet rows to write
    std::unique_ptr<Application> &app;
    std::unique_ptr<Worksheet> &sheet;
    std::unique_ptr<Range> &range;

    // More than a question: a request also marks the result as stopped and sets failedStep, which
    // keeps step() from putting the block's name there. Without a stop object the answer is false.
    bool stopRequested()
    {
        if (!input.stop || !input.stop->requested())
            return false;
        result.stopped = true;
        failedStep = QStringLiteral("stopped");
        return true;
    }
};

bool startHidden(Run &r)
{
    return r.app->setVisible(false) &&
           with(r.app->WorkBooks(), [](Workbooks &w) { return w.Add(xlWBATWorksheet); }) &&
           with(r.app->WorkBooks(1), [&](Workbook &w) {
               r.sheet = w.WorkSheets(1);
               return r.sheet != nullptr;
           });
}

bool title(Run &r)
{
    return (r.range = r.sheet->Range(QStringLiteral("A1"), QStringLiteral("G1"))) &&
           r.range->setMergecells(true) && rowHeight(*r.sheet, 1, 26.25) && fontName(*r.range) &&
           fontSize(*r.range, 16) && fontColor(*r.range, Black) && fontBold(*r.range) &&
           textCentred(*r.range) && cellValue(*r.range, 1, 1, r.input.title);
}

// The three group headings of row 2, bold and grey, each in its colour.
struct GroupHeading {
    const char *corner1, *corner2;
    bool merged;
    double rowHeight; // set with this heading; 0: left as it is
    qint32 colour;
    const char *text;
};
bool groupHeading(Run &r, const GroupHeading &h)
{
    // The || parts skip a step that does not apply and count as success. The row height is given
    // with the first heading only, as the three share row 2.
    return (r.range =
                r.sheet->Range(QString::fromLatin1(h.corner1), QString::fromLatin1(h.corner2))) &&
           (!h.merged || r.range->setMergecells(true)) &&
           (h.rowHeight == 0 || rowHeight(*r.sheet, 2, h.rowHeight)) && fontName(*r.range) &&
           fontSize(*r.range, 12) && fontColor(*r.range, h.colour) && fontBold(*r.range) &&
           greyFill(*r.range) && borders(*r.range) && textCentred(*r.range) &&
           cellValue(*r.range, 1, 1, QString::fromUtf8(h.text));
}
bool registrationHeading(Run &r)
{
    return groupHeading(r, {"A2", "C2", true, 19.75, Red, "Завеждане на повреда"});
}
bool otherExchangeHeading(Run &r)
{
    return groupHeading(r, {"D2", "D2", false, 0, Yellow, "Отсрещна централа"});
}
bool clearingHeading(Run &r)
{
    return groupHeading(r, {"E2", "G2", true, 0, Green, "Отстраняване на повреда"});
}

bool columnHeadingsBlock(Run &r)
{
    if (!((r.range = r.sheet->Range(QStringLiteral("A3"), QStringLiteral("G3"))) &&
          rowHeight(*r.sheet, 3, 40.5) && fontName(*r.range) && fontSize(*r.range, 10) &&
          fontColor(*r.range, Black) && textCentred(*r.range) && r.range->setWrapText(true) &&
          borders(*r.range)))
        return false;
    for (int c = 1; c <= 7; ++c) {
        if (!cellValue(*r.range, 1, c, columnHeadings()[size_t(c - 1)]))
            return false;
    }
    return true;
}

bool widthsAndBodyFormat(Run &r)
{
    for (int j = 1; j <= 7; ++j) {
        if (!with(r.sheet->Columns(j),
                  [&](Column &c) { return c.setColumnWidth(ExportColumnWidths[size_t(j - 1)]); }))
            return false;
    }
    // One row longer than the rows written: the last one is an empty bordered row.
    const int m = r.n + 1;
    // With n = 5, m is 6 and the corner is row 9, column 7: A4:G9 holds five records in rows 4 to
    // 8 and the empty row 9.
    std::unique_ptr<Range> corner = r.sheet->Cells(m + 3, 7);
    // The range stays in Run::range for rows(), which writes into it; a block between the two must
    // not replace it.
    return corner && (r.range = r.sheet->Range(QStringLiteral("A4"), *corner)) &&
           r.range->setWrapText(true) && borders(*r.range) && fontName(*r.range) &&
           fontSize(*r.range, 10) && fontColor(*r.range, Black) && textCentred(*r.range);
}

// Writes record k of the list into row k of the range, which is sheet row k + 3. When n exceeds
// the list, as for an empty list with n = 1, the record of empty fields is written instead.
bool rows(Run &r)
{
    const ExportInput &input = r.input;
    Range &range = *r.range;
    const qsizetype listed = qsizetype(input.rows.size());
    for (int k = 1; k <= r.n; ++k) {
        if (r.stopRequested())
            return false;
        // k + 1 counts grid row 0 too: with R = 6, row 1 reports 2 * 100 / 6 = 33 and row 5
        // reports 100. The product is 64-bit so that high row numbers do not overflow it.
        if (r.progress)
            r.progress(r.R > 0 ? int((qint64(k) + 1) * 100 / r.R) : 100);
        QByteArrayView record(EmptyRecord);
        if (k <= listed) {
            const quint32 i = input.rows[size_t(k - 1)];
            // The index is checked before at(), so a list that does not fit the records fails
            // here. The message set in failedStep stays, as step() fills in a block's name only
            // when it is empty.
            if (!input.records || !input.records->isValidIndex(i)) {
                r.failedStep =
                    QStringLiteral("row %1: record index %2 names no record").arg(k).arg(i);
                return false;
            }
            record = input.records->at(i);
        }
        using F = RecordField;
        if (!(cellValue(range, k, 1, SheetCellText(record, F::OpeningDate)) &&
              cellValue(range, k, 2, SheetCellText(record, F::OpeningTime)) &&
              cellValue(range, k, 3, SheetCellText(record, F::Description)) &&
              cellValue(range, k, 4, SheetCellText(record, F::OtherSide)) &&
              cellValue(range, k, 5, SheetCellText(record, F::ClosingDate)) &&
              cellValue(range, k, 6, SheetCellText(record, F::ClosingTime)) &&
              cellValue(range, k, 7, SheetCellText(record, F::Cause))))
            return false;
        r.result.rowsWritten = k;
    }
    return true;
}

bool pageSetupBlock(Run &r)
{
    Application &app = *r.app;
    return pageSetup(app, [](PageSetup &p) { return p.setPaperSize(9); }) &&
           pageSetup(app, [](PageSetup &p) { return p.setOrientation(2); }) &&
           pageSetup(app,
                     [](PageSetup &p) { return p.setPrintTitleRows(QStringLiteral("A1:G3")); }) &&
           pageSetup(app, [](PageSetup &p) { return p.setTopMargin(36); }) &&
           pageSetup(app, [](PageSetup &p) { return p.setBottomMargin(72); }) &&
           pageSetup(app, [](PageSetup &p) { return p.setLeftMargin(18); }) &&
           pageSetup(app, [](PageSetup &p) { return p.setRightMargin(18); }) &&
           pageSetup(app, [](PageSetup &p) { return p.setHeaderMargin(18); }) &&
           pageSetup(app, [](PageSetup &p) { return p.setFooterMargin(54); }) &&
           pageSetup(app, [](PageSetup &p) { return p.setPrintGridLines(0); }) &&
           pageSetup(app, [](PageSetup &p) { return p.setCenterHorizontally(1); }) &&
           pageSetup(app,
                     [](PageSetup &p) {
                         return p.setCenterFooter(
                             QStringLiteral("&\"Times New Roman CYR\" стр. &P от &N"));
                     }) &&
           // One page wide on every spreadsheet program, whatever its fonts make of the widths.
           pageSetup(app, [](PageSetup &p) { return p.setFitToPagesWide(1); }) &&
           pageSetup(app, [](PageSetup &p) { return p.setFitToPagesTall(0); });
}

bool window(Run &r)
{
    // Freezing goes by the active cell, so A4 is selected first: rows 1 to 3 stay in view and no
    // column is frozen. Selecting A1 afterwards moves the cursor to the top without changing the
    // split.
    return with(r.sheet->Cells(4, 1), [](Range &c) { return c.Select(); }) &&
           with(r.app->ActiveWindow(), [](Window &w) { return w.setFreezePanes(true); }) &&
           with(r.app->ActiveWindow(), [](Window &w) { return w.setZoom(75); }) &&
           with(r.sheet->Cells(1, 1), [](Range &c) { return c.Select(); });
}

// A further sheet (the overview), when the caller gives one.
bool chartSheet(Run &r)
{
    if (!r.input.chartSheet)
        return true;
    // The sheet is made at this point, on the thread that runs build(); a stop that came meanwhile
    // is caught before the sheet is added.
    ChartSheet sheet = r.input.chartSheet();
    return !r.stopRequested() &&
           with(r.app->ActiveWorkBook(), [&](Workbook &w) { return w.AddChartSheet(sheet); });
}

bool save(Run &r)
{
    // The stop is asked for before the save, so that no file is begun, and again after it, since
    // the stop handed to the server can make SaveAs return false. The second call turns that into
    // a stopped run instead of a failed save.
    const bool saved = !r.stopRequested() && with(r.app->ActiveWorkBook(), [&](Workbook &w) {
        return w.SaveAs(r.input.fileName);
    });
    // A stop during the save ends it without a file.
    return !r.stopRequested() && saved;
}

// The export's blocks in the order they run; the first failure ends the sequence.
struct Block {
    const char *name;
    bool (*run)(Run &);
};
// Order matters: "start hidden" supplies the sheet, "widths and body format" the range for "rows",
// and "save" comes last to take in the rest.
constexpr Block Blocks[] = {
    {"start hidden", startHidden},
    {"title", title},
    {"registration heading", registrationHeading},
    {"other exchange heading", otherExchangeHeading},
    {"clearing heading", clearingHeading},
    {"column headings", columnHeadingsBlock},
    {"widths and body format", widthsAndBodyFormat},
    {"rows", rows},
    {"page setup", pageSetupBlock},
    {"window", window},
    {"chart sheet", chartSheet},
    {"save", save},
};

} // namespace

// Counts the sheet rows to write, at least one. With 5 listed and gridRowCount 6, firstEmpty is
// min(6, 6) = 6 and the result 5; with gridRowCount 4 it is min(6, 4) = 4 and the result 3.
int ExportSequence::countRows(int gridRowCount, qsizetype listed)
{
    // The listed rows fill grid rows 1..listed; the first empty row follows them, and row R lies
    // past the grid and reads as empty, so the search ends there at the latest.
    const qsizetype firstEmpty = std::min<qsizetype>(listed + 1, std::max(gridRowCount, 1));
    // An empty list gives firstEmpty 1, raised to 2 so that one empty row is still written.
    const qsizetype m = firstEmpty == 1 ? 2 : firstEmpty;
    return int(m - 1);
}

// Defaulted here, where ExcelAutomation.h makes the server's types complete: the unique_ptr
// handles need that to delete what they hold.
ExportSequence::Built::Built() = default;
ExportSequence::Built::Built(Built &&) noexcept = default;
ExportSequence::Built &ExportSequence::Built::operator=(Built &&) noexcept = default;
ExportSequence::Built::~Built() = default;

ExportSequence::Built ExportSequence::build(const ExportInput &input,
                                            const std::function<void(int)> &progress)
{
    Built built;
    ExportResult &result = built.result;
    QString failedStep;
    Run r{
        input,      progress,           result,
        failedStep, input.gridRowCount, countRows(input.gridRowCount, qsizetype(input.rows.size())),
        built.app,  built.sheet,        built.range};
    QElapsedTimer clock;
    clock.start();
    qCInfo(lcExport) << "export of" << r.n << "rows to" << input.fileName;

    // Logs the outcome and keeps the first failure: a more exact text that a block has put into
    // failedStep is not overwritten.
    auto step = [&](const char *name, bool ok) {
        if (!ok && failedStep.isEmpty())
            failedStep = QString::fromLatin1(name);
        qCInfo(lcExport) << "step" << name << (ok ? "done" : "failed") << "at" << clock.elapsed()
                         << "ms";
        return ok;
    };

    // A stop already requested leaves ok false, so no server is started and no block runs.
    bool ok = !r.stopRequested();
    if (ok) {
        const QString progId = QStringLiteral("Excel.Application");
        r.app = input.server ? input.server(progId) : CreateOleObject(progId, input.stop);
        result.serverStarted = r.app != nullptr;
        ok = step("create the server", r.app != nullptr);
    }
    for (const Block &block : Blocks)
        ok = ok && step(block.name, block.run(r));

    result.ok = ok;
    if (result.stopped) {
        result.ok = false;
        result.error = failedStep;
        qCInfo(lcExport) << "export stopped after" << result.rowsWritten << "rows at"
                         << clock.elapsed() << "ms";
    } else if (!ok) {
        result.error = failedStep;
        if (r.app && !r.app->lastError().isEmpty())
            result.error += QStringLiteral(": ") + r.app->lastError();
        qCWarning(lcExport).noquote() << "export failed:" << result.error;
    } else {
        qCInfo(lcExport) << "export saved" << result.rowsWritten << "rows in" << clock.elapsed()
                         << "ms";
    }
    return built;
}

// Takes Built by value and so owns the server until the end. A stopped run calls neither hook;
// otherwise the hook runs before Quit, while the server is still open.
ExportResult ExportSequence::finish(Built built, const ExportHooks &hooks)
{
    const ExportResult &result = built.result;
    if (!result.stopped) {
        const std::function<void()> &report = result.ok ? hooks.succeeded : hooks.failed;
        if (report)
            report();
    }
    // The server is told to quit only when it was started; then every handle is released.
    if (built.app)
        built.app->Quit();
    // Range and sheet go before the application they came from.
    built.range.reset();
    built.sheet.reset();
    built.app.reset();
    return result;
}

ExportResult ExportSequence::run(const ExportInput &input, const ExportHooks &hooks)
{
    return finish(build(input, hooks.progress), hooks);
}
