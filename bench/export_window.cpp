// An export from the real main window (offscreen): the longest stretch in which the window's
// thread could not handle its messages while the export ran, measured by a timer on that thread,
// and the export's time from the confirmed save dialog to the outcome shown, beside bare
// libxlsxwriter writing the same cells (bench/BareWorkbook.h) in the same run.
//   bench_export_window [records...]   (default 100000 1000000)
#include "BareWorkbook.h"
#include "records/RecordGridModel.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WindowControls.h"
#include "tools/gendata/YearDataGenerator.h"
#include "ui/fetch/Gauge.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures {
    double exportSeconds = 0;  // from the click to the outcome shown, the server ended
    double longestGapMs = 0;   // longest stretch between two ticks of the window's timer
    double longestGapAtMs = 0; // where it ended, from the click
    int gaugeAtLongestGap = 0;
    int ticks = 0;
    int gaugeValues = 0; // distinct gauge positions shown on the way
    bool ok = false;
};

Figures exportFromWindow(MainWindow &form, RecordingSeams &seams, const QString &path)
{
    QFile::remove(path);
    seams.saveFileName = path;
    seams.messages.clear();
    Figures f;
    QElapsedTimer clock;
    clock.start();
    // A 1 ms timer: each tick notes the time; a gap between two ticks is a stretch in which the
    // event loop did not turn.
    std::vector<qint64> ticks;
    std::vector<int> gaugeAtTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ticks.push_back(clock.nsecsElapsed());
        gaugeAtTick.push_back(int(ui(form).progressGauge()->progress()));
    });
    int lastGauge = -1;
    QObject::connect(ui(form).progressGauge(), &QProgressBar::valueChanged, [&] {
        const int value = int(ui(form).progressGauge()->progress());
        if (value > 0 && value != lastGauge) {
            lastGauge = value;
            ++f.gaugeValues;
        }
    });
    ticker.start();
    QCoreApplication::processEvents();

    ticks.clear();
    gaugeAtTick.clear();
    const qint64 start = clock.nsecsElapsed();
    ticks.push_back(start);
    gaugeAtTick.push_back(0);
    form.exporter()->BexportClick();
    while (form.exportRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 end = clock.nsecsElapsed();
    ticks.push_back(end);
    gaugeAtTick.push_back(0);
    ticker.stop();
    QObject::disconnect(ui(form).progressGauge(), &QProgressBar::valueChanged, nullptr, nullptr);

    for (size_t i = 1; i < ticks.size(); ++i) {
        const double gap = (ticks[i] - ticks[i - 1]) / 1e6;
        if (gap > f.longestGapMs) {
            f.longestGapMs = gap;
            f.longestGapAtMs = (ticks[i] - start) / 1e6;
            f.gaugeAtLongestGap = gaugeAtTick[i - 1];
        }
    }
    f.ticks = int(ticks.size()) - 2;
    f.exportSeconds = (end - start) / 1e9;
    f.ok = seams.messageTexts() == QStringList{QStringLiteral("Данните експортирани успешно.")} &&
           QFileInfo(path).size() > 0;
    return f;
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
        "| listed rows | window export (s) | bare libxlsxwriter (s) | export / bare | "
        "longest UI-thread gap | ended at (gauge before it) | timer ticks | gauge positions |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const qint64 records : sizes) {
        RecordingSeams seams;
        MainWindow form(MainWindow::Options{&seams, false});
        form.show();
        YearDataOptions options;
        options.records = records;
        options.seed = 5;
        const auto year = std::make_shared<const FaultRecordList>(
            FaultRecordList::fromBytes(YearDataGenerator::generate(options)));
        form.browse()->setFaultRecords(year);
        form.browse()->SGDataLoad(ui(form).SEyear()->text(), CursorPlacement());
        while (ui(form).SGDataModel()->listedCount() != year->size())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();

        const Figures f = exportFromWindow(form, seams, work.filePath(QStringLiteral("w.xlsx")));
        QElapsedTimer bareClock;
        bareClock.start();
        const bool bareOk = bareLibxlsxwriter(*year, work.filePath(QStringLiteral("bare.xlsx")));
        const double bare = bareClock.nsecsElapsed() / 1e9;
        if (!f.ok || !bareOk) {
            std::fprintf(stderr, "an export failed\n");
            return 1;
        }
        std::printf("| %lld | %.2f | %.2f | %.3f | %.1f ms | %.0f ms (%d %%) | %d | %d |\n",
                    static_cast<long long>(records), f.exportSeconds, bare, f.exportSeconds / bare,
                    f.longestGapMs, f.longestGapAtMs, f.gaugeAtLongestGap, f.ticks, f.gaugeValues);
        std::fflush(stdout);
    }
    return 0;
}
