// What changed since the last look: comparing a year of N records with the version seen before
// (N/100 new records, N/200 cleared), beside loading the same year, printed as a table.
//   bench_year_changes [records=1000000] [rounds=5]
#include "bench/BenchYearFile.h"
#include "records/FaultRecordList.h"
#include "records/YearChanges.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// CPU time of this process in ms: the figures compare work done, whatever else the machine runs.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The next version of the year: every 200th open record closed, one new record every 100.
QByteArray nextVersion(const FaultRecordList &year, qint64 *cleared, qint64 *added)
{
    QByteArray out;
    out.reserve(qsizetype(double(year.size()) * 190));
    qint64 open = 0;
    for (qsizetype i = 0; i < year.size(); ++i) {
        QByteArray line = year.at(i).toByteArray();
        QList<QByteArray> fields = line.split('^');
        if (fields.size() >= 8 && fields[3].isEmpty() && ++open % 2 == 0 &&
            *cleared * 200 < year.size()) {
            fields[3] = "31.12.2026";
            fields[4] = "23:59";
            line = fields.join('^');
            ++*cleared;
        }
        out += line + "\r\n";
        if (i % 100 == 99) {
            out += "15.12.2026^07:00^Нова повреда " + QByteArray::number(i) + "^^^^АТЦ^^\r\n";
            ++*added;
        }
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 records = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    const QString path = benchYearFile(records);
    const Result<FaultRecordsPtr> seenYear = LoadYearFile(path);
    if (path.isEmpty() || !seenYear) {
        std::fprintf(stderr, "bench_year_changes: no year file\n");
        return 1;
    }
    qint64 cleared = 0, added = 0;
    const QString nextPath = path + QStringLiteral(".next");
    {
        QFile next(nextPath);
        const QByteArray bytes = nextVersion(*seenYear.value(), &cleared, &added);
        if (!next.open(QIODevice::WriteOnly) || next.write(bytes) != bytes.size())
            return 1;
    }
    const QByteArray seenFile = SeenYear::of(*seenYear.value()).toBytes();

    // Wall and CPU time of each step, per round.
    struct Times {
        std::vector<double> wall, cpu;
    } load, compare, digest;
    const auto measure = [](Times &times, const auto &step) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = cpuMs();
        step();
        times.cpu.push_back(cpuMs() - cpu);
        times.wall.push_back(double(timer.nsecsElapsed()) / 1e6);
    };
    YearChanges changes;
    for (int round = 0; round < rounds; ++round) {
        Result<FaultRecordsPtr> current = Failed{};
        measure(load, [&] { current = LoadYearFile(nextPath); });
        if (!current)
            return 1;
        // What the next Open does: read the seen version's file form, compare.
        measure(compare, [&] {
            const Result<SeenYear> seen = SeenYear::fromBytes(seenFile);
            changes = CompareYears(seen.value(), *current.value());
        });
        // What "Прегледано" does: the digest of the version on show, in its file form.
        QByteArray stored;
        measure(digest, [&] { stored = SeenYear::of(*current.value()).toBytes(); });
        if (stored.isEmpty())
            return 1;
    }
    QFile::remove(nextPath);
    if (changes.added != added || changes.cleared != cleared) {
        std::fprintf(stderr, "bench_year_changes: found %lld new, %lld cleared; made %lld, %lld\n",
                     changes.added, changes.cleared, added, cleared);
        return 1;
    }
    std::printf("bench_year_changes: %lld records, %lld new, %lld cleared, seen file %.1f MB, "
                "median of %d rounds\n",
                records, added, cleared, double(seenFile.size()) / 1e6, rounds);
    std::printf("| %-34s | %9s | %9s |\n", "step", "wall ms", "CPU ms");
    const auto row = [](const char *step, const Times &t) {
        std::printf("| %-34s | %9.1f | %9.1f |\n", step, median(t.wall), median(t.cpu));
    };
    row("load the year (peer)", load);
    row("read the seen version + compare", compare);
    row("digest of the version on show", digest);
    std::printf("compare / load: wall %.3f, CPU %.3f (budget <= 0.3)\n",
                median(compare.wall) / median(load.wall), median(compare.cpu) / median(load.cpu));
    return 0;
}
