// A heading sort on the real main window (offscreen): the time from the request to the sorted,
// repainted grid, and the longest stretch in which the window could not handle its messages,
// measured by a 1 ms timer on the window's thread while the sort runs.
//   bench_sort_window [records...]   (default 100000 1000000)
#include "records/RecordGridModel.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WindowControls.h"
#include "tools/gendata/YearDataGenerator.h"
#include "ui/browse/RecordGridView.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

struct Figures {
    double sortMs;    // SortStringGrid until the rows are written back and the grid repainted
    double blockedMs; // longest gap between two ticks of the window thread's timer
    double busyMs;    // most CPU time the window's thread spent between two ticks
    int turns;        // ticks of the timer during the sort
};

Figures measure(MainWindow &form, int column)
{
    // A 1 ms timer ticks whenever the window's thread is free to handle its messages; a gap
    // between two ticks is a stretch in which it could not.
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> turns;
    std::vector<qint64> cpu; // the window thread's CPU time at each tick
    const auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        turns.push_back(clock.nsecsElapsed());
        cpu.push_back(threadCpu());
    });
    bool written = false;
    const QMetaObject::Connection done = QObject::connect(
        ui(form).SGDataModel(), &RecordGridModel::sortChanged, [&] { written = true; });
    ticker.start();
    QCoreApplication::processEvents();

    turns.clear();
    cpu.clear();
    const qint64 start = clock.nsecsElapsed();
    turns.push_back(start);
    cpu.push_back(threadCpu());
    form.browse()->SortStringGrid(column);
    // The sort reports back through the event loop; this loop stands for the application's.
    while (!written)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ui(form).SGData()->viewport()->repaint();
    const qint64 end = clock.nsecsElapsed();
    turns.push_back(end);
    cpu.push_back(threadCpu());
    ticker.stop();
    QObject::disconnect(done);
    const size_t ticks = turns.size() - 2;

    qint64 longest = 0, busiest = 0;
    for (size_t i = 1; i < turns.size(); ++i) {
        longest = std::max(longest, turns[i] - turns[i - 1]);
        busiest = std::max(busiest, cpu[i] - cpu[i - 1]);
    }
    return {(end - start) / 1e6, longest / 1e6, busiest / 1e6, int(ticks)};
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir work;
    QDir::setCurrent(work.path());

    std::vector<qint64> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(QByteArray(argv[i]).toLongLong());
    if (sizes.empty())
        sizes = {100000, 1000000};

    std::printf(
        "| listed rows | column | sort + repaint (median of 5) | longest blocked stretch "
        "(max of 5) | window thread's CPU in one stretch (max of 5) | timer ticks in a sort |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const qint64 records : sizes) {
        RecordingSeams seams;
        MainWindow form(MainWindow::Options{&seams, false});
        form.show();
        YearDataOptions options;
        options.records = records;
        options.seed = 1;
        options.malformed = 0.02;
        form.browse()->setFaultRecords(std::make_shared<const FaultRecordList>(
            FaultRecordList::fromBytes(YearDataGenerator::generate(options))));
        form.browse()->SGDataLoad(ui(form).SEyear()->text(), CursorPlacement());
        QCoreApplication::processEvents();
        for (const int column : {2, 4, 1, 3}) {
            std::vector<double> sorts;
            double blocked = 0, busy = 0;
            int turns = 0;
            for (int run = 0; run < 5; ++run) {
                // Back to file order, so that every run sorts the same listing.
                form.browse()->SGDataLoad(ui(form).SEyear()->text(), CursorPlacement());
                QCoreApplication::processEvents();
                const Figures f = measure(form, column);
                sorts.push_back(f.sortMs);
                blocked = std::max(blocked, f.blockedMs);
                busy = std::max(busy, f.busyMs);
                turns = f.turns;
            }
            std::sort(sorts.begin(), sorts.end());
            std::printf("| %lld | %d | %.0f ms | %.0f ms | %.0f ms | %d |\n",
                        static_cast<long long>(records), column, sorts[2], blocked, busy, turns);
            std::fflush(stdout);
        }
    }
    return 0;
}
