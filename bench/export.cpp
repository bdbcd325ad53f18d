// Export to .xlsx: the export sequence through the automation layer against a bare libxlsxwriter
// program writing the same strings and formats in constant-memory mode, in the same run; memory
// growth of each; openpyxl (write-only mode) writing the same workbook as a peer.
//   bench_export [rows...] [--openpyxl=ROWS] [--repeat=K]
// Defaults: rows 100000 1000000, openpyxl on 100000 rows, 2 repetitions (the best one counts).
#include "BareWorkbook.h"
#include "export/ExportSequence.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>
#include <numeric>

namespace {

// Gives the value in bytes. The kernel writes these fields in kB, so a line "VmRSS: 2048 kB" loses
// its key, is trimmed and split at the space, and 2048 becomes 2097152. An unreadable file or an
// unmatched key gives 0. The callers include the colon in the key, so a longer field name with the
// same beginning cannot match.
qint64 statusValue(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key)))
                       .trimmed()
                       .split(' ')
                       .value(0)
                       .toLongLong() *
                   1024;
    }
    return 0;
}

// Resets the peak resident size, so that VmHWM afterwards is the peak of what follows.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Measure {
    double seconds = 0;
    qint64 growth = 0;
    bool ok = false;
};

// Runs the callable once and takes its bool result as success. The growth is the peak resident
// size during the run less the resident size just before it, so memory freed again before the end
// still counts.
template <typename F> Measure measure(F run)
{
    // The peak must be reset before the run, or VmHWM would still hold the high-water mark of an
    // earlier, larger one.
    resetPeak();
    const qint64 before = statusValue("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    Measure m;
    m.ok = run();
    // The clock is read before /proc is, which keeps the cost of reading the status out of the
    // timing.
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    m.growth = statusValue("VmHWM:") - before;
    return m;
}

// Of the last export run: seconds up to the last row, and from there to the end of the save.
double buildSeconds = 0, saveSeconds = 0;

// Exports all records in their stored order and leaves the two phase times in the globals above.
// Success needs both an ok result and a last reported progress of 100.
bool exportSequence(const FaultRecordsPtr &records, const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    const qsizetype n = records->size();
    ExportInput input;
    input.title = QStringLiteral("Повреди за 2026 г.");
    input.gridRowCount = int(n + 1);
    input.records = records;
    input.rows.resize(size_t(n));
    // Fills the row indexes 0 to n-1, so the vector must already have its full size.
    std::iota(input.rows.begin(), input.rows.end(), quint32(0));
    input.fileName = path;
    ExportHooks hooks;
    // Stays -1 if progress is never reported, which then counts as a failed run.
    int last = -1;
    // The build ends where the save starts: time the save separately from the last row's report.
    hooks.progress = [&, n, rows = qsizetype(0)](int p) mutable {
        last = p;
        if (++rows == n)
            buildSeconds = double(timer.nsecsElapsed()) / 1e9;
    };
    // Uses the same timer, so the build time has to be set first: 3.0 s in total with 2.2 s of
    // building leaves 0.8 s for the save.
    hooks.succeeded = [&] { saveSeconds = double(timer.nsecsElapsed()) / 1e9 - buildSeconds; };
    const ExportResult result = ExportSequence::run(input, hooks);
    if (!result.ok)
        std::fprintf(stderr, "export failed: %s\n", qPrintable(result.error));
    return result.ok && last == 100;
}

// Returns the seconds the script prints, not the life of the process, so it is the script that
// decides what is timed. A failed start or a nonzero exit code gives -1.
double openpyxlSeconds(const QString &dataFile, const QString &out, qint64 rows)
{
    QProcess python;
    // Errors go straight to the terminal, so that standard output holds just the number parsed
    // below.
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KELMORA_SOURCE_DIR "/bench/export_openpyxl.py"), dataFile, out,
                  QString::number(rows)});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return -1;
    return python.readAllStandardOutput().trimmed().toDouble();
}

void line(const char *what, const QString &value)
{
    std::printf("| %-58s | %22s |\n", what, qPrintable(value));
    // Shows each figure as soon as it is measured, even when the output goes to a pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<qint64> sizes;
    qint64 openpyxlRows = 100000;
    int repeat = 2;
    for (const QString &arg : app.arguments().mid(1)) {
        if (arg.startsWith(QLatin1String("--openpyxl=")))
            openpyxlRows = arg.mid(11).toLongLong();
        else if (arg.startsWith(QLatin1String("--repeat=")))
            repeat = std::max(1, arg.mid(9).toInt());
        else
            sizes.append(arg.toLongLong());
    }
    if (sizes.isEmpty())
        sizes = {100000, 1000000};

    QTemporaryDir dir;
    std::printf("| %-58s | %22s |\n|%s|%s|\n", "measure", "value", QByteArray(60, '-').constData(),
                QByteArray(24, '-').constData());
    for (const qint64 n : sizes) {
        YearDataOptions options;
        options.records = n;
        options.seed = 5;
        const QByteArray bytes = YearDataGenerator::generate(options);
        const auto records =
            std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes));
        qint64 textSize = 0;
        for (qsizetype i = 0; i < records->size(); ++i)
            textSize += records->at(i).size();
        const FaultRecordsPtr ptr = records;

        Measure ours, bare;
        ours.growth = bare.growth = 0;
        double build = 0, save = 0;
        // Larger than any real time, so the first repetition always replaces it; repeat is at
        // least 1.
        ours.seconds = bare.seconds = 1e300;
        for (int r = 0; r < repeat; ++r) {
            // Both writers run in every repetition, so slow spells of the machine are likelier to
            // touch both.
            const Measure o = measure(
                [&] { return exportSequence(ptr, dir.filePath(QStringLiteral("ours.xlsx"))); });
            const Measure b = measure([&] {
                return bareLibxlsxwriter(*records, dir.filePath(QStringLiteral("bare.xlsx")));
            });
            if (!o.ok || !b.ok) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
            // Taken before the assignments below overwrite the growth. Runs of 2.0 s with 30 MB
            // and 2.4 s with 50 MB end as 2.0 s and 50 MB.
            const qint64 oursGrowth = std::max(ours.growth, o.growth);
            const qint64 bareGrowth = std::max(bare.growth, b.growth);
            if (o.seconds < ours.seconds) {
                ours = o;
                // The globals still belong to this repetition's export, as the bare run does not
                // touch them.
                build = buildSeconds;
                save = saveSeconds;
            }
            if (b.seconds < bare.seconds)
                bare = b;
            // Times are the best of the runs, memory growth the largest.
            ours.growth = oursGrowth;
            bare.growth = bareGrowth;
        }
        const QString rows = QString::number(n);
        line(qPrintable(rows + " rows: records' text size (MB)"),
             QString::number(double(textSize) / 1e6, 'f', 1));
        line(qPrintable(rows + " rows: export (s)"), QString::number(ours.seconds, 'f', 2));
        line(qPrintable(rows + " rows: export: building the sheet / SaveAs (s)"),
             QStringLiteral("%1 / %2").arg(build, 0, 'f', 2).arg(save, 0, 'f', 2));
        line(qPrintable(rows + " rows: bare libxlsxwriter, constant_memory (s)"),
             QString::number(bare.seconds, 'f', 2));
        line(qPrintable(rows + " rows: export / bare"),
             QString::number(ours.seconds / bare.seconds, 'f', 3));
        line(qPrintable(rows + " rows: export memory growth (MB)"),
             QString::number(double(ours.growth) / 1e6, 'f', 1));
        line(qPrintable(rows + " rows: export growth / text size"),
             QString::number(double(ours.growth) / double(textSize), 'f', 2));
        line(qPrintable(rows + " rows: bare memory growth (MB)"),
             QString::number(double(bare.growth) / 1e6, 'f', 1));
        line(qPrintable(rows + " rows: file size export / bare (MB)"),
             QStringLiteral("%1 / %2")
                 .arg(double(QFileInfo(dir.filePath("ours.xlsx")).size()) / 1e6, 0, 'f', 1)
                 .arg(double(QFileInfo(dir.filePath("bare.xlsx")).size()) / 1e6, 0, 'f', 1));

        // The peer runs just for a size equal to openpyxlRows; a value that is not among the sizes
        // leaves it out.
        if (n == openpyxlRows) {
            const QString data = dir.filePath(QStringLiteral("year.dat"));
            QFile file(data);
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
            // Closing flushes the data before the Python process reads it.
            file.close();
            const double py =
                openpyxlSeconds(data, dir.filePath(QStringLiteral("openpyxl.xlsx")), n);
            line(qPrintable(rows + " rows: openpyxl write_only (s)"), QString::number(py, 'f', 2));
            line(qPrintable(rows + " rows: openpyxl / export"),
                 QString::number(py / ours.seconds, 'f', 1));
        }
    }
    return 0;
}
