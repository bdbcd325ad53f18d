// A record with a field of 500 MB: the grid's cells and the detail panel, against peers in the
// same run, printed as a table.
//   bench_long_field [megabytes=500]
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "records/Cp1251.h"
#include "records/RecordGridModel.h"
#include "records/RecordText.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WindowControls.h"
#include "ui/browse/RecordGridView.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

void row(const QString &what, double ms, const char *budget)
{
    std::printf("| %-58s | %10.2f ms | %-10s |\n", qPrintable(what), ms, budget);
}

// Median of n timed runs of work, in milliseconds.
double medianMs(int n, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void measure(const char *kind, const QByteArray &pattern, qsizetype size)
{
    QByteArray field = pattern.repeated(size / pattern.size() + 1);
    field.truncate(size);
    // Row 2 of March holds the long description; the rows around it are ordinary.
    const QByteArray bytes = "04.03.2026^08:00^short^04.03.2026^09:00^cause^^^\r\n"
                             "05.03.2026^10:15^" +
                             field +
                             "^06.03.2026^11:00^cause^side^note^\r\n"
                             "07.03.2026^12:00^short^07.03.2026^13:00^cause^^^\r\n";
    field.clear();
    field.squeeze();
    auto records = std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes));
    const QByteArrayView stored = records->at(1).sliced(17, size);

    RecordingSeams seams;
    seams.todayDate = QDate(2026, 3, 15);
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return;
    ui(form).SEyear()->setValue(2026);
    form.browse()->setFaultRecords(records);

    const QString what =
        QStringLiteral("%1 MB %2: ").arg(size / 1'000'000).arg(QLatin1String(kind));
    // Each listing starts with empty memory of the long record's fields.
    row(what + QStringLiteral("list month + first paint"),
        medianMs(5,
                 [&] {
                     form.browse()->SGDataLoad(QStringLiteral("Март"),
                                               CursorPlacement{CursorPlacement::FirstRow});
                     ui(form).SGData()->viewport()->repaint();
                 }),
        "");
    row(what + QStringLiteral("repaint of the grid"),
        medianMs(5, [&] { ui(form).SGData()->viewport()->repaint(); }), "<= 16 ms");
    const QModelIndex cell = ui(form).SGDataModel()->index(1, 2);
    row(what + QStringLiteral("grid cell text (model data)"),
        medianMs(5, [&] { (void)ui(form).SGDataModel()->data(cell); }), "");
    form.browse()->setGridCursorRow(2);
    // A double click on the painted row: the grid has found the record's fields already.
    row(what + QStringLiteral("detail panel: fill + paint"),
        medianMs(5,
                 [&] {
                     form.browse()->SGDataDblClick();
                     ui(form).panel_Detaili()->repaint();
                 }),
        "<= 200 ms");
    // Opened before the grid has painted the row (e.g. Enter right after a refill).
    row(what + QStringLiteral("detail panel, row not painted yet"),
        medianMs(5,
                 [&] {
                     form.browse()->SGDataLoad(QStringLiteral("Март"), CursorPlacement::at(2));
                     form.browse()->SGDataDblClick();
                     ui(form).panel_Detaili()->repaint();
                 }),
        "<= 200 ms");
    row(what + QStringLiteral("  the panel's texts alone (DetailFieldText)"),
        medianMs(5,
                 [&] {
                     const auto fields = ui(form).SGDataModel()->fieldsOf(1);
                     for (int i = 0; i < RecordFieldCount; ++i)
                         (void)DetailFieldText(fields[size_t(i)], i == 2 || i == 5 || i == 7);
                 }),
        "");

    // Peers: Qt's decoder on the shown characters; one pass of memchr over the record, which
    // finding the fields after the long one needs at least; Qt's own edit box given the shown text.
    row(what + QStringLiteral("peer: QStringDecoder, first 100,000 chars"),
        medianMs(5,
                 [&] {
                     QStringDecoder decoder("windows-1251");
                     const QString text = decoder(stored.first(MaxDetailChars));
                     if (text.size() != MaxDetailChars)
                         std::printf("QStringDecoder gave %lld characters\n",
                                     static_cast<long long>(text.size()));
                 }),
        "");
    row(what + QStringLiteral("peer: memchr over the record"),
        medianMs(5,
                 [&] {
                     const QByteArrayView record = records->at(1);
                     const void *volatile found =
                         std::memchr(record.data(), '\n', size_t(record.size()));
                     (void)found;
                 }),
        "");
    const QString shown = Cp1251::decode(stored.first(MaxDetailChars));
    QPlainTextEdit bare;
    bare.resize(202, 70);
    bare.setWordWrapMode(shown.contains(u' ') ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                              : QTextOption::WrapAnywhere);
    bare.show();
    row(what + QStringLiteral("peer: bare QPlainTextEdit, same 100,000 chars"),
        medianMs(5,
                 [&] {
                     bare.setPlainText(shown);
                     bare.repaint();
                 }),
        "");
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype size = (args.size() > 1 ? args[1].toLongLong() : 500) * 1'000'000;

    std::printf("| %-58s | %13s | %-10s |\n", "work", "measured", "budget");
    std::printf("|%s|%s|%s|\n", QByteArray(60, '-').constData(), QByteArray(15, '-').constData(),
                QByteArray(12, '-').constData());
    measure("description of words", *Cp1251::encode(u"Повреда на кабела "), size);
    measure("description, one unbroken word", *Cp1251::encode(u"Ж"), size);
    return 0;
}
