// The overview of a year, from the click on "Обзор" to painted charts, on the real main window,
// against awk and sort | uniq -c counting the same on the same file. Printed as a table.
//   bench_overview [records=1000000] [rounds=5] [peer rounds=3]
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "overview/OverviewBuilder.h"
#include "overview/OverviewStats.h"
#include "records/Cp1251.h"
#include "records/RecordGridModel.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WindowControls.h"
#include "tools/gendata/YearDataGenerator.h"
#include "ui/overview/OverviewPanel.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// The default clock adds up the CPU time of all threads of the process, and
// CLOCK_THREAD_CPUTIME_ID counts the calling thread alone. A reading means something only as a
// difference from an earlier one of the same clock.
qint64 cpuNs(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID)
{
    timespec t{};
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Sorts its own copy, so the caller's rounds keep their order. An even count gives the upper of
// the two middle values: of 4 rounds, t[2], the third smallest. No rounds give 0.
double median(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return t.empty() ? 0 : t[t.size() / 2];
}

// The same figures from awk, sort and uniq (bench/overview_peer.sh) on the year file as stored,
// each round in an empty folder; the whole pipeline's wall time in ms (best of the rounds).
double peer(const QString &dir, int rounds, QByteArray &output)
{
    const QString script = QStringLiteral(KELMORA_SOURCE_DIR "/bench/overview_peer.sh");
    // Larger than a round can take, so the first round replaces it.
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        const QString work = QDir(dir).filePath(QStringLiteral("peer%1").arg(i));
        QDir().mkpath(work);
        QProcess sh;
        sh.setWorkingDirectory(work);
        QElapsedTimer timer;
        timer.start();
        sh.start(QStringLiteral("/bin/sh"),
                 {script, QDir(dir).filePath(QStringLiteral("year.dat"))});
        // No time limit: the default of 30 seconds could cut the pipeline short on a large year.
        sh.waitForFinished(-1);
        // Taken before the output is read and the folder removed, so neither counts against the
        // peer. The time kept is the best round's, while output is overwritten and ends as the
        // last round's.
        best = std::min(best, ms(timer.nsecsElapsed()));
        output = sh.readAllStandardOutput();
        QDir(work).removeRecursively();
    }
    return best;
}

// The budget is only printed beside the value. Nothing compares the two, and the exit code does
// not depend on them.
void row(const char *what, const QString &value, const char *budget)
{
    std::printf("| %-50s | %18s | %-10s |\n", what, qPrintable(value), budget);
}

} // namespace

// Lists the whole year in the window first, then times the clicks, then the counting alone, then
// the peer, one after the other so that they do not compete for the processor. The last rows set
// the window's figures beside the peer's, to show that both counted the same thing.
int main(int argc, char *argv[])
{
    // Has to come before QApplication is constructed, which picks the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 records = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    const int peerRounds = argc > 3 ? QByteArray(argv[3]).toInt() : 3;

    YearDataOptions options;
    options.records = records;
    options.seed = 11;
    options.malformed = 0.01;
    const QByteArray bytes = YearDataGenerator::generate(options);
    QTemporaryDir dir;
    {
        // The block closes the file, and so flushes it, before the peer's shell opens it. The
        // window gets the same bytes from memory.
        QFile f(dir.filePath(QStringLiteral("year.dat")));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }

    RecordingSeams seams;
    seams.todayDate = QDate(2026, 3, 15);
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    const auto loaded = std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes));
    // The records the year lists: those of a malformed line or of no month of the year are not.
    const qint64 listed = qint64(ListRecords(*loaded, true, 0).size());
    form.browse()->setFaultRecords(loaded);
    form.browse()->BaseOpen();
    ui(form).TVData()->setCurrentItem(ui(form).TVData()->topLevelItem(0));
    form.browse()->TVDataChange();
    // Runs the event loop until the grid holds the expected count. A click before that would time
    // the overview of a partial listing.
    if (!QTest::qWaitFor([&] { return ui(form).SGDataModel()->listedCount() == listed; }, 60000)) {
        std::fprintf(stderr, "the year was not listed: %lld of %lld records\n",
                     static_cast<long long>(ui(form).SGDataModel()->listedCount()),
                     static_cast<long long>(listed));
        return 1;
    }

    std::printf("bench_overview: %lld records (%.0f MB), the whole year listed, %d rounds\n\n",
                static_cast<long long>(records), double(bytes.size()) / 1e6, rounds);
    std::printf("| %-50s | %18s | %-10s |\n", "work", "measured", "budget");
    std::printf("|%s|%s|%s|\n", QByteArray(52, '-').constData(), QByteArray(20, '-').constData(),
                QByteArray(12, '-').constData());

    OverviewBuilder *builder = form.findChild<OverviewBuilder *>();
    std::vector<double> wall, cpu, uiThread, uiThreadCpu, compute, computeCpu;
    for (int r = 0; r < rounds; ++r) {
        // Each round, the first too, starts from a closed overview, so that every click has to
        // open it.
        form.overview()->OverviewClose();
        // Connected before the click. The wait() below accepts only a signal that arrives while it
        // runs, so it relies on the builder reporting through the event loop and not from within
        // click().
        QSignalSpy finished(builder, &OverviewBuilder::finished);
        QElapsedTimer timer;
        timer.start();
        const qint64 cpu0 = cpuNs();
        const qint64 uiCpu0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        ui(form).Boverview()->click();
        const double clickMs = ms(timer.nsecsElapsed());
        if (!finished.wait(60000))
            return 1;
        // The result has been handed to the panel; paint it now.
        QElapsedTimer paint;
        paint.start();
        // repaint() paints before it returns, where update() would only ask for a paint later,
        // outside the timing.
        ui(form).overviewPanel()->repaint();
        wall.push_back(ms(timer.nsecsElapsed()));
        // Can exceed the wall time: two threads busy for 50 ms each give 100 ms of CPU in 50 ms of
        // wall time.
        cpu.push_back(ms(cpuNs() - cpu0));
        // Leaves out the wait between the click and the paint: a click of 2 ms, a wait of 90 ms
        // and a paint of 8 ms give 10 here and about 100 in wall. The thread's CPU time below
        // spans all three.
        uiThread.push_back(clickMs + ms(paint.nsecsElapsed()));
        uiThreadCpu.push_back(ms(cpuNs(CLOCK_THREAD_CPUTIME_ID) - uiCpu0));
    }
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        const qint64 cpu0 = cpuNs();
        // The same records and listed indexes as the window uses, without the click, the hand-over
        // to the panel or the paint.
        const auto stats =
            OverviewStats::compute(*form.records(), ui(form).SGDataModel()->listedRecordIndexes());
        compute.push_back(ms(timer.nsecsElapsed()));
        computeCpu.push_back(ms(cpuNs() - cpu0));
    }
    // The panel's own result, still open from the last click, so the rows below compare what was
    // shown and not a separate count.
    const OverviewStats &stats = ui(form).overviewPanel()->stats();
    row("click to painted charts, whole year: median ms", QString::number(median(wall), 'f', 1),
        "<= 300 ms");
    row("  slowest of the rounds ms",
        QString::number(*std::max_element(wall.begin(), wall.end()), 'f', 1), "");
    row("  CPU time (all threads): median ms", QString::number(median(cpu), 'f', 1), "");
    row("  counting alone (two threads): median ms", QString::number(median(compute), 'f', 1), "");
    row("  counting alone: CPU time (all threads) median ms",
        QString::number(median(computeCpu), 'f', 1), "");
    row("  UI thread busy (click + charts + paint): median ms",
        QString::number(median(uiThread), 'f', 1), "");
    row("  UI thread CPU time, click to painted: median ms",
        QString::number(median(uiThreadCpu), 'f', 1), "");
    QByteArray peerOutput;
    const double peerMs = peer(dir.path(), peerRounds, peerOutput);
    row("  awk + sort | uniq -c, the same figures, ms", QString::number(peerMs, 'f', 1), "peer");
    // The median of the window against the best round of the peer, so the comparison leans towards
    // the peer. 200 ms against 4000 ms gives 0.05.
    row("  ratio: click to charts / peer", QString::number(median(wall) / peerMs, 'f', 2),
        "<= 0.1");
    row("  records / open / invalid dates",
        QStringLiteral("%1 / %2 / %3").arg(stats.records).arg(stats.open).arg(stats.invalidDates),
        "");
    // The peer's first line holds its totals separated by spaces, rejoined here to look like the
    // row above.
    const QList<QByteArray> peerTotals = peerOutput.left(peerOutput.indexOf('\n')).split(' ');
    row("  the same counted by the peer", QString::fromLatin1(peerTotals.join(" / ")), "");
    if (!stats.causes.empty()) {
        // Brought to lower case and back to Windows-1251 bytes, because the peer's output is
        // searched as raw bytes.
        const QByteArray cause = Cp1251::encode(stats.causes.front().text.toLower()).value_or("");
        // A peer line is a padded count, a space and the cause. In "  1234 x\n" the match is at
        // the space before x, from walks back to the line's start, and the trimmed piece between
        // them is 1234. Without a match at is -1, the loop does not run and the row shows "?".
        const qsizetype at = peerOutput.indexOf(" " + cause + "\n");
        qsizetype from = at;
        while (from > 0 && peerOutput[from - 1] != '\n')
            --from;
        row("  top cause's count / the peer's",
            QStringLiteral("%1 / %2")
                .arg(stats.causes.front().count)
                .arg(at < 0 ? QStringLiteral("?")
                            : QString::fromLatin1(peerOutput.mid(from, at - from).trimmed())),
            "");
    }
    return 0;
}
