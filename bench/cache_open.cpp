// The cache of fetched years: the first Open of a year (download, unpack, load) against the
// re-Open of the unchanged year (SIZE and MDTM, then the cached archive), over loopback and over
// a link that delays each direction by 50 ms (bench/delay_proxy.py, a SOCKS5 proxy that both
// FTP connections pass through); then the resume after a break at 50 %: the bytes the server's
// data connections sent on the second Open, against the archive's size (counted by the server).
//   bench_cache_open [records] [--rounds=N] [--delay=MS]     (default: 100000, 3 rounds, 50 ms)
#include "bench/BenchArgs.h"
#include "bench/BenchYearFile.h"
#include "profiles/PasswordScramble.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/YearCache.h"
#include "retrieval/YearFetch.h"
#include "tests/retrieval/ServerProcess.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// Generates the year as plain text in scratch, then zips it. The member is named after the year
// and the suffix "net" that plan() asks for; change them together.
bool makeArchive(qint64 records, const QString &archive, const QString &scratch)
{
    YearDataOptions options;
    options.year = 2010;
    options.records = records;
    if (!YearDataGenerator::writeFile(options, scratch).ok)
        return false;
    const bool ok = zipYearFile(scratch, archive, "2010net.dat");
    // The result is already held in ok, so the scratch file goes whether or not zipping worked. It
    // must not go earlier: libzip reads its source during zip_close, inside zipYearFile.
    QFile::remove(scratch);
    return ok;
}

// Plan for the test year on the local server at port; socksPort 0 means a direct connection.
FetchPlan plan(int port, int socksPort)
{
    const QString socks = socksPort ? "127.0.0.1:" + QString::number(socksPort) : QString();
    const QString line = QStringList{"bench",
                                     "127.0.0.1:" + QString::number(port),
                                     "bench",
                                     ScramblePassword("bench"),
                                     "/new",
                                     "net",
                                     "Нова",
                                     "1",
                                     socksPort ? "1" : "0",
                                     socks}
                             .join('^') +
                         '^';
    return FetchPlan::make(Profile::fromLine(line), false, "2010", 2010, 0, QDate(2026, 12, 16))
        .value();
}

// One Open to its end; seconds, or -1 when it failed (with the cause printed).
double openSeconds(const FetchPlan &plan, const QString &cacheRoot, YearFetch::Source *source,
                   bool expectFailure = false)
{
    YearFetch fetch;
    YearFetch::Limits limits;
    fetch.setCache(cacheRoot, 0);
    YearFetch::Outcome result;
    bool done = false;
    QEventLoop loop;
    // Connected before start() so that the result cannot be missed. The outcome is copied because
    // the reference need not outlive the signal.
    QObject::connect(&fetch, &YearFetch::finished, &loop, [&](const YearFetch::Outcome &r) {
        result = r;
        done = true;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    fetch.start(plan, limits);
    // Gives up after five minutes; done then stays false and the Open counts as failed.
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    loop.exec();
    // Read before the wait below, which keeps the worker's caching out of the measurement.
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // A year taken on the fly is cached behind its hand-over: the worker is let finish that
    // (outside the time) before the fetch is destroyed, which would cancel it.
    if (fetch.threadRunning()) {
        QEventLoop idle;
        QObject::connect(&fetch, &YearFetch::threadEnded, &idle, &QEventLoop::quit);
        QTimer::singleShot(60000, &idle, &QEventLoop::quit);
        // Asked again once the connection stands: a thread that ended just before it would send no
        // further signal, and the loop would idle for its full 60 seconds.
        if (fetch.threadRunning())
            idle.exec();
    }
    if (source)
        *source = result.source;
    // expectFailure accepts a failed outcome and returns its time, but a run that never finished
    // is still -1.
    if (!done || (!result.ok() && !expectFailure)) {
        std::printf("  fetch failed: %s\n", qPrintable(YearFetch::failureMessage(result, "2010")));
        return -1;
    }
    return seconds;
}

// Takes a copy, so the caller's order survives the sort. Three values give the middle one, four
// the upper of the two middle ones, none gives -1.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values[values.size() / 2];
}

// Adds up the numbers of the log's "SENT " lines, so "SENT 4096" counts 4096; other lines are
// skipped. A log that cannot be opened gives 0.
qint64 sentBytes(const QString &log)
{
    QFile file(log);
    qint64 total = 0;
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith("SENT "))
                total += line.mid(5).toLongLong();
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const BenchArgs args(argc, argv);
    // Just the last size given is run.
    const qint64 records = args.sizes({100000}).constLast();
    const int rounds = int(args.option("rounds", 3));
    const int delayMs = int(args.option("delay", 50));

    // root is what the FTP servers offer, work takes the scratch file and the log, cache holds the
    // fetched years. They are declared before the server processes and so are destroyed after
    // them.
    QTemporaryDir root, work, cache;
    QDir().mkpath(root.filePath("new"));
    const QString archive = root.filePath("new/2010net.dat.zip");
    if (!makeArchive(records, archive, work.filePath("scratch.dat"))) {
        std::fprintf(stderr, "cannot make the archive\n");
        return 1;
    }
    const qint64 archiveBytes = QFileInfo(archive).size();
    // Anything written under a relative path now lands in the temporary folder.
    QDir::setCurrent(work.path());

    const QString fixtures = QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/");
    ServerProcess server, proxy;
    const QStringList ready = server.start(
        ServerProcess::python(),
        {fixtures + "serve.py", "--root", root.path(), "--user", "bench:bench"}, QString());
    const QStringList proxyReady =
        proxy.start(ServerProcess::python(),
                    {QStringLiteral(KELMORA_SOURCE_DIR "/bench/delay_proxy.py"), "--delay",
                     QString::number(delayMs)},
                    QString());
    if (ready.isEmpty() || proxyReady.isEmpty()) {
        std::fprintf(stderr, "servers did not start\n");
        return 1;
    }
    // The port number starts at the sixth character of the first line each server prints.
    const int port = ready.first().mid(5).toInt();
    const int proxyPort = proxyReady.first().mid(5).toInt();

    std::printf("%lld records, archive %lld bytes, %d rounds (median)\n\n", qlonglong(records),
                qlonglong(archiveBytes), rounds);
    std::printf("%-28s %12s %14s %8s %8s\n", "link", "first Open", "unchanged re-Open", "ratio",
                "budget");
    for (const int socks : {0, proxyPort}) {
        QList<double> first, second;
        for (int r = 0; r < rounds; ++r) {
            // Each round starts with an empty cache, so its first Open must download and its
            // second finds what the first one stored.
            YearCache(cache.path()).clear();
            YearFetch::Source source1, source2;
            first.append(openSeconds(plan(port, socks), cache.path(), &source1));
            second.append(openSeconds(plan(port, socks), cache.path(), &source2));
            // The ratio means something only if the first Open came from the server and the second
            // from the unchanged cache. A mismatch is reported but does not stop the run.
            if (source1 != YearFetch::Source::Server ||
                source2 != YearFetch::Source::CacheUnchanged)
                std::printf("  unexpected source %d/%d\n", int(source1), int(source2));
        }
        const double a = median(first), b = median(second);
        const QString link =
            socks ? QString("SOCKS5, %1 ms each way").arg(delayMs) : QString("loopback");
        // First 2.0 s and second 0.3 s print a ratio of 0.150. The budget is printed beside it for
        // the reader; it does not affect the exit status.
        std::printf("%-28s %10.3f s %12.3f s %8.3f %8s\n", qPrintable(link), a, b, b / a,
                    "<= 0.25");
    }

    // Resume: the first download breaks off after half of the archive, the second resumes.
    std::printf("\n%-28s %12s %14s %8s %8s\n", "resume after a break at 50 %", "archive",
                "sent, 2nd Open", "share", "budget");
    // A second server offers the same folder but cuts a transfer after half of the archive's
    // bytes, and logs what it sent.
    ServerProcess dropping;
    const QString log = work.filePath("ftp.log");
    const QStringList dropReady =
        dropping.start(ServerProcess::python(),
                       {fixtures + "serve.py", "--root", root.path(), "--user", "bench:bench",
                        "--log", log, "--drop-after", QString::number(archiveBytes / 2)},
                       QString());
    if (dropReady.isEmpty())
        return 1;
    const int dropPort = dropReady.first().mid(5).toInt();
    // Without this the year cached by the rounds above would be found, and there would be no full
    // download to break off.
    YearCache(cache.path()).clear();
    // The break is the point of this Open, so its failure is expected and not printed.
    openSeconds(plan(dropPort, 0), cache.path(), nullptr, true);
    // Leaves the server process time to write its log before it is read; the same holds after the
    // second Open.
    QThread::msleep(300);
    const qint64 sentFirst = sentBytes(log);
    // sentBytes adds up the whole file, so the first Open's bytes have to go before the second is
    // counted.
    QFile::remove(log);
    const double resumeSeconds = openSeconds(plan(dropPort, 0), cache.path(), nullptr);
    QThread::msleep(300);
    const qint64 sentSecond = sentBytes(log);
    // With an archive of 1,000,000 bytes, 510,000 sent on the second Open is 51.0 %. A share near
    // 100 % would mean that the download began again from the start.
    std::printf("%-28s %12lld %14lld %7.1f%% %8s\n", "loopback", qlonglong(archiveBytes),
                qlonglong(sentSecond), 100.0 * double(sentSecond) / double(archiveBytes),
                "<= 55 %");
    // A negative time is openSeconds' mark for failure, shown here as FAILED; the program still
    // ends with 0.
    std::printf("  (first Open sent %lld bytes before the break; second Open %.3f s%s)\n",
                qlonglong(sentFirst), resumeSeconds, resumeSeconds < 0 ? ", FAILED" : "");
    return 0;
}
