// Open without freezing: the real window (offscreen) fetches a year from loopback FTP servers and
// this program prints, per year size, the longest event-loop stall of the window during a whole
// Open (download, unpacking and loading included), Open to a listed grid against the command-line
// peer on the same archive from the same server (`curl -s -o` + `unzip -p | wc -l`), the process's
// peak resident memory during the Open (VmHWM, reset before it) beside its resident memory before
// it and the inflated year's size, and cancel to idle pressed during the download (the year is
// inflated as it arrives, so the cancel lands in the inflation); then the longest stall against
// misbehaving servers.
//   bench_download_open [records ...] [--rounds=N]      (default: 100000 1000000, 3 rounds)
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
#include "ui/browse/RecordGridView.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

bool makeArchive(qint64 records, const QString &archive, const QString &scratch)
{
    YearDataOptions options;
    options.year = 2010;
    options.records = records;
    if (!YearDataGenerator::writeFile(options, scratch).ok)
        return false;
    const bool ok = zipYearFile(scratch, archive, "2010net.dat");
    QFile::remove(scratch);
    return ok;
}

QString profile(const QString &name, int port)
{
    return name + "^127.0.0.1:" + QString::number(port) + "^bench^" + ScramblePassword("bench") +
           "^/new^net^Нова^1^0^^";
}

// The window of one Open, with a cache of fetched years of its own that starts empty: every Open
// downloads (a year left in a shared cache would be served from it, and a cancelled download's
// part resumed).
struct Window {
    QTemporaryDir cache;
    RecordingSeams seams;
    MainWindow form{MainWindow::Options{&seams, false}};
    explicit Window(QApplication &app, int link, const YearFetch::Limits &limits)
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        form.show();
        app.processEvents();
        ui(form).cb_link()->setCurrentIndex(link);
        form.cb_linkSelect();
        ui(form).SEyear()->setValue(2010);
        form.fetchBar()->limits() = limits;
    }
    bool idle() const { return !form.fetchRunning() && ui(form).btn_open()->isEnabled(); }
};

// A field of /proc/self/status in bytes (VmRSS, VmHWM); -1 when unknown.
qint64 statusBytes(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Starts the peak resident memory (VmHWM) afresh from the current resident memory.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The peer on the same archive from the same server: curl to a file, then unzip -p | wc -l.
double peerSeconds(int port, const QString &target, qint64 *lines)
{
    const QString url =
        "ftp://bench:bench@127.0.0.1:" + QString::number(port) + "/new/2010net.dat.zip";
    QElapsedTimer clock;
    clock.start();
    QProcess curl;
    curl.start("curl", {"-s", "-o", target, url});
    curl.waitForFinished(-1);
    QProcess shell;
    shell.start("sh", {"-c", "unzip -p \"$0\" | wc -l", target});
    shell.waitForFinished(-1);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    *lines = shell.readAllStandardOutput().trimmed().toLongLong();
    QFile::remove(target);
    return curl.exitCode() == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const BenchArgs args(argc, argv);
    const QList<qint64> sizes = args.sizes({100000, 1000000});
    const int rounds = int(args.option("rounds", 3));

    QTemporaryDir root, work;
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
    const YearFetch::Limits normal;

    struct Row {
        qint64 records;
        double stallMs, openS, peerS, cancelMs, cancelThreadMs, cancelStallMs;
        qint64 peerLines;
        qint64 rssBefore = 0, peak = 0, yearBytes = 0;
        double midCancelMs = -1, midCancelThreadMs = -1;
    };
    QList<Row> rows;
    for (const qint64 records : sizes) {
        const QString archive = root.filePath("new/2010net.dat.zip");
        if (!makeArchive(records, archive, work.filePath("scratch.dat")))
            return 1;
        ProfileStore::save(work.filePath("Kelmora.ini"),
                           {Profile::fromLine(profile("bench", port))});
        Row row{records, 0, 1e9, 1e9, 0, 0, 0, 0};
        for (int round = 0; round < rounds; ++round) {
            // The peer and the window alternate so that both see the same machine load.
            row.peerS =
                std::min(row.peerS, peerSeconds(port, work.filePath("peer.zip"), &row.peerLines));
            {
                Window w(app, 0, normal);
                const bool peakReset = resetPeak();
                const qint64 rssBefore = statusBytes("VmRSS");
                QElapsedTimer clock;
                clock.start();
                w.form.fetchBar()->btn_openClick();
                StallWatch watch;
                watch.run(clock,
                          [&] { return ui(w.form).SGDataModel()->listedCount() > 0 && w.idle(); });
                ui(w.form).SGData()->viewport()->repaint();
                const double seconds = double(clock.nsecsElapsed()) / 1e9;
                if (watch.timedOut || !w.seams.messages.isEmpty() ||
                    w.form.records()->size() != records) {
                    std::fprintf(stderr, "fetch failed: %s\n",
                                 qPrintable(w.seams.messageTexts().join('|')));
                    return 1;
                }
                std::printf("%lld records, round %d: open to grid %.3f s, longest stall %.1f ms\n",
                            records, round + 1, seconds, watch.longestMs);
                row.openS = std::min(row.openS, seconds);
                row.stallMs = std::max(row.stallMs, watch.longestMs);
                // The peak once the worker is done (the cache is written behind the listing).
                StallWatch().run(
                    clock, [&] { return !ui(w.form).yearFetch()->threadRunning(); }, 60000);
                const qint64 peak = statusBytes("VmHWM");
                if (peakReset && peak - rssBefore > row.peak - row.rssBefore) {
                    row.rssBefore = rssBefore;
                    row.peak = peak;
                }
                row.yearBytes = w.form.records()->bytes().size();
            }
            // Cancel pressed as the download starts, then (midway) once half of the archive has
            // arrived, when the year is being inflated and indexed as it comes; idle once the
            // fetch is over and Open is enabled.
            for (const bool midway : {false, true}) {
                Window w(app, 0, normal);
                QElapsedTimer clock;
                clock.start();
                w.form.fetchBar()->btn_openClick();
                qint64 pressed = -1, idleAt = -1, threadEnded = -1;
                YearFetch *fetch = ui(w.form).yearFetch();
                QTimer poll;
                poll.setTimerType(Qt::PreciseTimer);
                poll.setInterval(1);
                const auto press = [&] {
                    poll.stop();
                    pressed = clock.nsecsElapsed();
                    ui(w.form).btn_cancel()->click();
                    if (w.idle())
                        idleAt = clock.nsecsElapsed();
                };
                qint64 half = 0;
                QObject::connect(&poll, &QTimer::timeout, &w.form, [&] {
                    if (fetch->byteCount() >= half && w.form.fetchRunning())
                        press();
                });
                QObject::connect(fetch, &YearFetch::transferStarted, &w.form, [&](qint64 size) {
                    half = size / 2;
                    midway ? poll.start() : press();
                });
                QObject::connect(fetch, &YearFetch::threadEnded, &w.form,
                                 [&] { threadEnded = clock.nsecsElapsed(); });
                StallWatch watch;
                watch.run(clock, [&] {
                    if (pressed >= 0 && idleAt < 0 && w.idle())
                        idleAt = clock.nsecsElapsed();
                    const bool settled =
                        threadEnded >= 0 || clock.nsecsElapsed() - pressed > 2000000000;
                    return (pressed >= 0 && idleAt >= 0 && settled) || (pressed < 0 && w.idle());
                });
                if (pressed < 0 || idleAt < 0) {
                    if (midway) {
                        // A small archive may arrive whole between two looks.
                        std::printf("%lld records, round %d: the download ended before half of "
                                    "it was seen; no midway cancel\n",
                                    records, round + 1);
                        continue;
                    }
                    std::fprintf(stderr, "cancel: the download was not caught under way\n");
                    return 1;
                }
                const double ms = double(idleAt - pressed) / 1e6;
                const double threadMs = threadEnded >= 0 ? double(threadEnded - pressed) / 1e6 : -1;
                std::printf("%lld records, round %d: cancel %s to idle %.1f ms (worker thread "
                            "ended %.1f ms)\n",
                            records, round + 1, midway ? "at half the download" : "at its start",
                            ms, threadMs);
                double &toIdle = midway ? row.midCancelMs : row.cancelMs;
                double &toThread = midway ? row.midCancelThreadMs : row.cancelThreadMs;
                toIdle = std::max(toIdle, ms);
                toThread = std::max(toThread, threadMs);
                row.cancelStallMs = std::max(row.cancelStallMs, watch.longestMs);
            }
        }
        rows.append(row);
    }

    // Misbehaving servers, with short limits so that each Open ends within seconds.
    struct BadRow {
        QString mode;
        double stallMs, endS;
        QString message;
    };
    QList<BadRow> bad;
    {
        const QString payload = work.filePath("payload.zip");
        if (!makeArchive(100000, payload, work.filePath("scratch.dat")))
            return 1;
        ServerProcess badServer;
        const QStringList lines = badServer.start(
            ServerProcess::python(),
            {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/badftp.py"), "--file", payload},
            QStringLiteral("READY"));
        const QStringList modes{"silent", "no_final", "drip"};
        QStringList profiles{profile("bench", port)};
        for (const QString &mode : modes)
            for (const QString &line : lines)
                if (line.startsWith(mode + ' '))
                    profiles.append(profile(mode, line.section(' ', 1).toInt()));
        if (profiles.size() != modes.size() + 1)
            return 1;
        ProfileStore::save(work.filePath("Kelmora.ini"), Profile::fromLines(profiles));
        YearFetch::Limits shortLimits;
        shortLimits.stepTimeout = 2;
        shortLimits.stallLimit = 3;
        for (int i = 0; i < modes.size(); ++i) {
            Window w(app, i + 1, shortLimits);
            QElapsedTimer clock;
            clock.start();
            w.form.fetchBar()->btn_openClick();
            StallWatch watch;
            watch.run(
                clock, [&] { return w.idle(); }, 30000);
            const QString text = w.seams.messageTexts().join(" / ").replace('\n', " / ");
            bad.append({modes.at(i), watch.longestMs, double(clock.nsecsElapsed()) / 1e9,
                        text.isEmpty()
                            ? QStringLiteral("(none; %1 records)").arg(w.form.records()->size())
                            : text});
        }
    }
    server.stop();

    std::printf(
        "\n| records | longest stall, whole Open (max of %d) | Open to listed grid (best) | peer "
        "`curl -s -o` + `unzip -p \\| wc -l` (best) | ratio Open / peer | cancel to idle (max) | "
        "worker thread gone after cancel (max) | longest stall, cancelled Opens |\n",
        rounds);
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Row &r : rows)
        std::printf("| %lld | %.1f ms | %.3f s | %.3f s (%lld lines) | %.2f × | %.1f ms | %.1f ms "
                    "| %.1f ms |\n",
                    r.records, r.stallMs, r.openS, r.peerS, r.peerLines, r.openS / r.peerS,
                    r.cancelMs, r.cancelThreadMs, r.cancelStallMs);
    std::printf("\n| records | cancel at half the download (year being inflated) to idle (max) | "
                "worker thread gone (max) |\n");
    std::printf("|---|---|---|\n");
    for (const Row &r : rows)
        std::printf("| %lld | %.1f ms | %.1f ms |\n", r.records, r.midCancelMs,
                    r.midCancelThreadMs);
    std::printf("\n| records | inflated year | resident before the Open | peak during the Open "
                "(VmHWM) | growth | growth / year |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row &r : rows)
        std::printf("| %lld | %.1f MiB | %.1f MiB | %.1f MiB | %.1f MiB | %.2f × |\n", r.records,
                    double(r.yearBytes) / (1 << 20), double(r.rssBefore) / (1 << 20),
                    double(r.peak) / (1 << 20), double(r.peak - r.rssBefore) / (1 << 20),
                    r.yearBytes ? double(r.peak - r.rssBefore) / double(r.yearBytes) : 0.0);
    std::printf("\n| badftp mode (step limit 2 s, stall limit 3 s) | longest stall | Open to idle "
                "| message |\n");
    std::printf("|---|---|---|---|\n");
    for (const BadRow &b : bad)
        std::printf("| %s | %.1f ms | %.2f s | %s |\n", qPrintable(b.mode), b.stallMs, b.endS,
                    qPrintable(b.message));
    return 0;
}
