// Unpacking a year archive of 1,000,000 records: Unzip against `unzip -p` on the same archive.
//   bench_unzip [records]
#include "retrieval/Unzip.h"

#include "bench/BenchYearFile.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 records = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    QTemporaryDir dir;
    const QString data = dir.filePath("2026net.dat");
    YearDataOptions options;
    options.year = 2026;
    options.records = records;
    const auto written = YearDataGenerator::writeFile(options, data);
    if (!written.ok)
        return 1;
    const QString archive = dir.filePath("2026net.dat.zip");
    if (!zipYearFile(data, archive, "2026net.dat"))
        return 1;
    // The plain file served only as input for the zip; from here on both sides read just the
    // archive.
    QFile::remove(data);
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    std::printf("unpacking %lld records (%.1f MB inflated, %.1f MB archive), 3 rounds each\n",
                records, double(written.bytes) / 1e6, double(QFile(archive).size()) / 1e6);
    std::printf("%-12s %8s %10s\n", "who", "wall s", "MB/s");
    // Starting values far above a real round, so the first round replaces them.
    double bestUnzip = 1e9, bestOurs = 1e9;
    // With -p the member goes to standard output and is discarded, so this side writes no file.
    // The quotes keep a path with spaces in one piece for the shell.
    const QByteArray command = "unzip -p '" + QFile::encodeName(archive) + "' > /dev/null";
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        // The time includes starting the shell and the unzip process.
        if (std::system(command.constData()) != 0)
            return 1;
        const double u = double(clock.nsecsElapsed()) / 1e9;
        clock.restart();
        if (!Unzip(archive, out).ok())
            return 1;
        const double o = double(clock.nsecsElapsed()) / 1e9;
        // Clears the unpacked year so that every round starts without an earlier output file.
        QFile::remove(out + "/2026net.dat");
        std::printf("%-12s %8.3f %10.1f\n", "unzip -p", u, double(written.bytes) / 1e6 / u);
        std::printf("%-12s %8.3f %10.1f\n", "Unzip", o, double(written.bytes) / 1e6 / o);
        bestUnzip = qMin(bestUnzip, u);
        bestOurs = qMin(bestOurs, o);
    }
    // Both sides unpack the same bytes, so the throughput ratio is the inverse ratio of the times:
    // 0.5 s for unzip against 0.4 s here prints 1.250, and above 1 means Unzip was faster.
    std::printf("best: Unzip/unzip -p throughput %.3f\n", bestUnzip / bestOurs);
    return 0;
}
