// "Следи" without freezing: the real window (offscreen) shows a year fetched from a loopback FTP
// server, with "Следи" on and a check every second. This program prints the longest event-loop
// stall of the window
//   - over checks that find the file unchanged, beside the same window over the same time with
//     "Следи" off (the peer: what the window costs when nothing is asked);
//   - from the file's replacement by a version with 10,000 more records until the new version is
//     listed and compared with the version seen (background fetch, load, listing kept, marks),
//     beside the peer of Open pressed on that same version in the same run.
//   bench_follow_refresh [records ...] [--rounds=N]      (default: 1000000, 2 rounds)
#include "bench/BenchArgs.h"
#include "bench/BenchYearFile.h"
#include "bench/StallWatch.h"
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "records/RecordGridModel.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WindowControls.h"
#include "tools/gendata/YearDataGenerator.h"
#include "ui/fetch/YearFollow.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// The year file of records generated lines, then `more` lines of another generator (10,000 new
// faults after the same ones), zipped as the server's archive, replaced in one step.
bool makeArchive(qint64 records, qint64 more, const QString &archive, const QString &scratch)
{
    YearDataOptions options;
    options.year = 2010;
    options.records = records;
    if (!YearDataGenerator::writeFile(options, scratch).ok)
        return false;
    if (more > 0) {
        YearDataOptions extra = options;
        extra.records = more;
        extra.seed = 2;
        const QString tail = scratch + ".more";
        if (!YearDataGenerator::writeFile(extra, tail).ok)
            return false;
        QFile in(tail), out(scratch);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::Append))
            return false;
        out.write(in.readAll());
        in.close();
        QFile::remove(tail);
    }
    const QString part = archive + ".part";
    const bool ok = zipYearFile(scratch, part, "2010net.dat");
    QFile::remove(scratch);
    // Replaced in one step, as a server's file is.
    return ok && std::rename(QFile::encodeName(part).constData(),
                             QFile::encodeName(archive).constData()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const BenchArgs args(argc, argv);
    const QList<qint64> sizes = args.sizes({1000000});
    const int rounds = int(args.option("rounds", 2));

    QTemporaryDir root, work, cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath("config")));
    QDir().mkpath(root.filePath("new"));
    ServerProcess server;
    const QStringList ready =
        server.start(ServerProcess::python(),
                     {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/serve.py"), "--root",
                      root.path(), "--user", "bench:bench"},
                     QString());
    if (ready.isEmpty() || !ready.first().startsWith(QLatin1String("PORT ")))
        return 1;
    const int port = ready.first().mid(5).toInt();
    QDir::setCurrent(work.path());
    ProfileStore::save(work.filePath("Kelmora.ini"),
                       {Profile::fromLine("bench^127.0.0.1:" + QString::number(port) + "^bench^" +
                                          ScramblePassword("bench") + "^/new^net^Нова^1^0^^")});
    const QString archive = root.filePath("new/2010net.dat.zip");

    struct Row {
        qint64 records;
        double unchangedMs = 0, idleMs = 0, refreshMs = 0, openMs = 0, refreshS = 0, openS = 0;
        int checks = 0;
    };
    QList<Row> rows;
    for (const qint64 records : sizes) {
        Row row{records};
        for (int round = 0; round < rounds; ++round) {
            if (!makeArchive(records, 0, archive, work.filePath("scratch.dat")))
                return 1;
            RecordingSeams seams;
            MainWindow form{MainWindow::Options{&seams, false}};
            form.show();
            ui(form).cb_link()->setCurrentIndex(0);
            form.cb_linkSelect();
            ui(form).SEyear()->setValue(2010);
            YearFollow *follow = form.fetchBar()->follow();
            follow->timing().intervalMs = 1000;
            form.fetchBar()->btn_openClick();
            StallWatch opened;
            opened.run([&] {
                return !form.fetchRunning() && form.records()->size() == records &&
                       ui(form).SGDataModel()->records() == form.records();
            });
            if (opened.timedOut || !seams.messages.isEmpty())
                return std::fprintf(stderr, "open failed\n"), 1;
            // Settled: the comparison with the version seen and the cache written behind.
            StallWatch().wait(2000);

            // The peer: the window with "Следи" off, then the checks of an unchanged file.
            StallWatch idle;
            idle.wait(4500);
            ui(form).find<QCheckBox>("cb_follow")->setChecked(true);
            int checks = 0;
            QObject::connect(follow->watch(), &YearWatch::checked, &form, [&] { ++checks; });
            StallWatch unchanged;
            unchanged.wait(4500);
            const int unchangedChecks = checks;
            if (unchangedChecks < 2 || form.records()->size() != records)
                return std::fprintf(stderr, "the checks did not run (%d)\n", checks), 1;

            // The file replaced: the refresh in the background up to the marked listing.
            const FaultRecordsPtr before = form.records();
            QLabel *changes = ui(form).find<QLabel>("Label_changes");
            if (!makeArchive(records, 10000, archive, work.filePath("scratch.dat")))
                return 1;
            QElapsedTimer clock;
            clock.start();
            StallWatch refresh;
            refresh.run([&] {
                return form.records() != before &&
                       ui(form).SGDataModel()->records() == form.records() &&
                       changes->text().contains(QStringLiteral("нови"));
            });
            const double refreshS = double(clock.nsecsElapsed()) / 1e9;
            if (refresh.timedOut || !seams.messages.isEmpty() ||
                form.records()->size() != records + 10000)
                return std::fprintf(stderr, "the refresh did not come\n"), 1;
            StallWatch().wait(1500);

            // The peer: Open of the same version pressed by the user.
            ui(form).find<QCheckBox>("cb_follow")->setChecked(false);
            const FaultRecordsPtr refreshed = form.records();
            clock.restart();
            form.fetchBar()->btn_openClick();
            StallWatch reopened;
            reopened.run([&] {
                return !form.fetchRunning() && form.records() != refreshed &&
                       ui(form).SGDataModel()->records() == form.records() &&
                       !changes->text().isEmpty();
            });
            const double openS = double(clock.nsecsElapsed()) / 1e9;
            std::printf("%lld records, round %d: unchanged checks %d, longest stall %.1f ms (off: "
                        "%.1f ms); refresh %.2f s, longest stall %.1f ms; Open %.2f s, longest "
                        "stall %.1f ms\n",
                        records, round + 1, unchangedChecks, unchanged.longestMs, idle.longestMs,
                        refreshS, refresh.longestMs, openS, reopened.longestMs);
            std::fflush(stdout);
            row.unchangedMs = std::max(row.unchangedMs, unchanged.longestMs);
            row.idleMs = std::max(row.idleMs, idle.longestMs);
            row.refreshMs = std::max(row.refreshMs, refresh.longestMs);
            row.openMs = std::max(row.openMs, reopened.longestMs);
            row.refreshS = std::max(row.refreshS, refreshS);
            row.openS = std::max(row.openS, openS);
            row.checks += unchangedChecks;
        }
        rows.append(row);
    }
    server.stop();

    std::printf("\n| records | longest stall, unchanged checks (%d) | same time, \"Следи\" off | "
                "longest stall, refresh with 10,000 new | file replaced to marked listing | "
                "longest stall, Open of that version | Open to marked listing |\n",
                rows.isEmpty() ? 0 : rows.first().checks);
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Row &r : rows)
        std::printf("| %lld | %.1f ms | %.1f ms | %.1f ms | %.2f s | %.1f ms | %.2f s |\n",
                    r.records, r.unchangedMs, r.idleMs, r.refreshMs, r.refreshS, r.openMs, r.openS);
    return 0;
}
