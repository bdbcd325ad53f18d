// Year loading, listing, scrolling and start-up of the main window, printed as a table.
//   bench_records [records=1000000] [--startup]
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "bench/BenchYearFile.h"
#include "records/MonthNames.h"
#include "records/RecordGridModel.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WindowControls.h"
#include "ui/browse/RecordGridView.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Peak resident memory of this process so far, in bytes.
qint64 peakRss()
{
    QFile status(QStringLiteral("/proc/self/status"));
    // Without /proc the peak reads as 0.
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Read in one go, since files in /proc report a size of zero. The kernel gives the value in
    // kB: "VmHWM:   51200 kB" becomes 51200 * 1024 = 52428800 bytes.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

void row(const char *what, const QString &value, const char *budget)
{
    std::printf("| %-44s | %18s | %-22s |\n", what, qPrintable(value), budget);
}

// Run in the child process. Its only output is the nanoseconds from the start of main() to the
// exposed window, which the parent parses as a number. If the window is not exposed, it prints
// nothing and returns 1.
int startupChild(QElapsedTimer &sinceMain)
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    std::printf("%lld\n", static_cast<long long>(sinceMain.nsecsElapsed()));
    return 0;
}

} // namespace

// One program in two roles: with --startup it shows a window, prints its time and ends. Otherwise
// it measures the load, the listings and the scrolling on one window, then starts itself again as
// the child for the cold starts.
int main(int argc, char *argv[])
{
    // Started before QApplication, so that its construction counts as start-up. What the system
    // does before main() is not included.
    QElapsedTimer sinceMain;
    sinceMain.start();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Decided before the year file is touched, so a child's start carries no loading.
    if (args.contains(QStringLiteral("--startup")))
        return startupChild(sinceMain);

    const qint64 records = args.size() > 1 ? args[1].toLongLong() : 1'000'000;
    const QString path = benchYearFile(records);
    if (path.isEmpty())
        return 1;
    const qint64 fileSize = QFileInfo(path).size();

    std::printf("| %-44s | %18s | %-22s |\n", "work", "measured", "budget");
    std::printf("|%s|%s|%s|\n", QByteArray(46, '-').constData(), QByteArray(20, '-').constData(),
                QByteArray(24, '-').constData());

    // Load: the first large allocation of the process, so the peak is the loader's own.
    const qint64 rssBefore = peakRss();
    QElapsedTimer timer;
    timer.start();
    const Result<FaultRecordsPtr> loaded = LoadYearFile(path);
    const qint64 loadNs = timer.nsecsElapsed();
    if (!loaded.ok())
        return 1;
    // The peak never falls, so this shows only what the load added above the earlier peak. From 40
    // MB to 160 MB with a file of 100 MB gives a ratio of 1.2.
    const qint64 rssGrowth = peakRss() - rssBefore;
    row(qPrintable(QStringLiteral("load %1 records (%2 MB)")
                       .arg(loaded.value()->size())
                       .arg(fileSize / 1e6, 0, 'f', 0)),
        QStringLiteral("%1 ms").arg(ms(loadNs), 0, 'f', 1), "<= 500 ms");
    row("  peak memory growth / file size",
        QStringLiteral("%1").arg(double(rssGrowth) / double(fileSize), 0, 'f', 2), "<= 1.5");

    RecordingSeams seams;
    seams.todayDate = QDate(2026, 3, 15);
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    // The text of this box is what SGDataLoad gets below to list the whole year.
    ui(form).SEyear()->setValue(2026);
    form.browse()->setFaultRecords(loaded.value());

    // Whole year: refill and the first paint.
    std::vector<double> yearMs;
    for (int i = 0; i < 5; ++i) {
        timer.restart();
        form.browse()->SGDataLoad(ui(form).SEyear()->text(), CursorPlacement());
        // Painted at once, inside the timing. An update() would leave the paint to the event loop.
        ui(form).SGData()->viewport()->repaint();
        yearMs.push_back(ms(timer.nsecsElapsed()));
    }
    std::sort(yearMs.begin(), yearMs.end());
    // Index 2 is the middle of five sorted times and goes with the loop's count of 5.
    row("list whole year + first paint (median of 5)",
        QStringLiteral("%1 ms").arg(yearMs[2], 0, 'f', 1), "<= 300 ms");

    std::vector<double> monthMs;
    for (int i = 0; i < 5; ++i) {
        timer.restart();
        // Entries 2 to 6 of the names, a different month each round, so no round lists the month
        // just shown.
        form.browse()->SGDataLoad(MonthNames().at(i + 2), CursorPlacement());
        ui(form).SGData()->viewport()->repaint();
        monthMs.push_back(ms(timer.nsecsElapsed()));
    }
    std::sort(monthMs.begin(), monthMs.end());
    row("list one month + first paint (median of 5)",
        QStringLiteral("%1 ms").arg(monthMs[2], 0, 'f', 1), "<= 50 ms");

    // Scrolling the whole year: page steps and random jumps, each painted synchronously.
    form.browse()->SGDataLoad(ui(form).SEyear()->text(),
                              CursorPlacement{CursorPlacement::FirstRow});
    QScrollBar *bar = ui(form).SGData()->verticalScrollBar();
    std::vector<double> frames;
    // A fixed seed gives the same jumps in each run. The unsigned arithmetic wraps around, which
    // is well defined.
    quint32 seed = 1;
    for (int i = 0; i < 400; ++i) {
        timer.restart();
        // Even rounds page down from wherever the last jump landed, odd ones jump: 200 frames of
        // each.
        if (i % 2 == 0) {
            bar->setValue(bar->value() + bar->pageStep());
        } else {
            seed = seed * 1664525u + 1013904223u;
            // The remainder by maximum + 1 covers the whole range, 0 to maximum. A bar with
            // nothing to scroll has maximum 0, and the divisor is still 1.
            bar->setValue(int(seed % quint32(bar->maximum() + 1)));
        }
        ui(form).SGData()->viewport()->repaint();
        frames.push_back(ms(timer.nsecsElapsed()));
    }
    std::sort(frames.begin(), frames.end());
    // After the sort the last frame is the slowest.
    row("scroll 1M rows: slowest of 400 frames",
        QStringLiteral("%1 ms").arg(frames.back(), 0, 'f', 2), "<= 16 ms");
    row("scroll 1M rows: median frame",
        QStringLiteral("%1 ms").arg(frames[frames.size() / 2], 0, 'f', 2), "");

    // Cold start: a new process from main() to the exposed window, median of 7.
    std::vector<double> starts;
    for (int i = 0; i < 7; ++i) {
        QProcess child;
        // The child inherits the environment, so it runs on the platform chosen above.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--startup")});
        child.waitForFinished(20000);
        // The child's own figure is used instead of a clock here, which would add the creation and
        // the end of the process.
        starts.push_back(ms(child.readAllStandardOutput().trimmed().toLongLong()));
    }
    std::sort(starts.begin(), starts.end());
    // Index 3 is the middle of the seven sorted starts.
    row("start to shown window (median of 7)", QStringLiteral("%1 ms").arg(starts[3], 0, 'f', 1),
        "<= 300 ms");
    return 0;
}
