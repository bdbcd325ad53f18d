// The loader's peak memory and the cache checksum's cost, printed as a table.
//   bench_load_memory [records=1000000]
// Peak memory: each reader runs as a child process on the same year file and its peak resident
// size comes from wait4(); the loader's child less an idle child of the same program, against
// `wc -l` and `awk` reading the same file in the same run. Checksum: XXH3-128 of the year's bytes
// (what a re-Open of an unchanged year adds) against loading the year (a lower bound of the
// re-Open itself), medians of 5.
#include "bench/BenchYearFile.h"
#include "records/FaultRecordList.h"
#include "retrieval/YearCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

struct Run {
    double seconds = 0;
    double cpuSeconds = 0; // user + system
    qint64 peakBytes = 0;
};

double cpuNow()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs argv to its end; its wall time and peak resident size.
Run runChild(const std::vector<QByteArray> &args)
{
    std::vector<char *> argv;
    for (const QByteArray &a : args)
        argv.push_back(const_cast<char *>(a.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    Run run;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.peakBytes = qint64(usage.ru_maxrss) * 1024;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--load"))
        return LoadYearFile(args[2]).ok() ? 0 : 1;
    if (args.size() == 2 && args[1] == QLatin1String("--idle"))
        return 0;

    const qint64 records = args.size() > 1 ? args[1].toLongLong() : 1'000'000;
    const QString path = benchYearFile(records);
    if (path.isEmpty())
        return 1;
    const double fileSize = double(QFileInfo(path).size());
    const QByteArray self = QFile::encodeName(app.applicationFilePath());
    const QByteArray file = QFile::encodeName(path);

    std::printf("year file: %lld records, %.0f MB\n\n", records, fileSize / 1e6);
    std::printf("| %-34s | %9s | %9s | %14s | %12s |\n", "reader (child process)", "wall", "CPU",
                "peak RSS", "peak / file");
    std::printf("|%s|%s|%s|%s|%s|\n", QByteArray(36, '-').constData(),
                QByteArray(11, '-').constData(), QByteArray(11, '-').constData(),
                QByteArray(16, '-').constData(), QByteArray(14, '-').constData());
    const Run idle = runChild({self, "--idle"});
    const Run load = runChild({self, "--load", file});
    const Run wc = runChild({"wc", "-l", file});
    const Run awk = runChild({"awk", "END { print NR }", file});
    const Run awkKeep = runChild({"awk", "{ a[NR] = $0 } END { print NR }", file});
    const auto line = [fileSize](const char *what, const Run &r, qint64 base) {
        std::printf("| %-34s | %7.3f s | %7.3f s | %11.1f MB | %12.2f |\n", what, r.seconds,
                    r.cpuSeconds, double(r.peakBytes - base) / 1e6,
                    double(r.peakBytes - base) / fileSize);
    };
    line("LoadYearFile (less an idle child)", load, idle.peakBytes);
    line("wc -l", wc, 0);
    line("awk 'END { print NR }'", awk, 0);
    line("awk, every line kept in an array", awkKeep, 0);

    // The checksum against the load, in this process.
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = in.readAll();
    std::vector<double> digestMs, loadMs, checkedMs, digestCpu, loadCpu, checkedCpu;
    QByteArray digest;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        double cpu = cpuNow();
        digest = YearCache::digest(bytes);
        digestMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        digestCpu.push_back((cpuNow() - cpu) * 1e3);
        clock.restart();
        cpu = cpuNow();
        if (!LoadYearFile(path).ok())
            return 1;
        loadMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        loadCpu.push_back((cpuNow() - cpu) * 1e3);
        LoadOptions checked;
        checked.accept = [&digest](QByteArrayView b) { return YearCache::digest(b) == digest; };
        clock.restart();
        cpu = cpuNow();
        if (!LoadYearFile(path, checked).ok())
            return 1;
        checkedMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        checkedCpu.push_back((cpuNow() - cpu) * 1e3);
    }
    std::printf("\n| %-34s | %12s | %12s |\n", "work (median of 5)", "wall", "CPU");
    std::printf("|%s|%s|%s|\n", QByteArray(36, '-').constData(), QByteArray(14, '-').constData(),
                QByteArray(14, '-').constData());
    std::printf("| %-34s | %9.1f ms | %9.1f ms |\n", "XXH3-128 of the year's bytes",
                median(digestMs), median(digestCpu));
    std::printf("| %-34s | %9.1f ms | %9.1f ms |\n", "LoadYearFile", median(loadMs),
                median(loadCpu));
    std::printf("| %-34s | %9.1f ms | %9.1f ms |\n", "LoadYearFile with the check",
                median(checkedMs), median(checkedCpu));
    std::printf("\nchecksum / load: wall %.3f, CPU %.3f\n", median(digestMs) / median(loadMs),
                median(digestCpu) / median(loadCpu));
    return 0;
}
