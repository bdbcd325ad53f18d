// One keystroke in the filter field to a repainted grid, on the real main window, against
// `grep -i -c` of the same word on the same records converted to UTF-8. Printed as a table.
//   bench_filter [records=1000000] [word=кабел]
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "records/Cp1251.h"
#include "records/RecordFilter.h"
#include "records/RecordGridModel.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WindowControls.h"
#include "tools/gendata/YearDataGenerator.h"
#include "ui/browse/RecordGridView.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

qint64 statusField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// CPU time of the whole process (all threads), in ns: less disturbed by other work on the machine
// than the wall time.
qint64 cpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// CPU time of the calling thread (the UI thread), in ns.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Keystrokes {
    std::vector<double> times;                     // ms, one per keystroke
    std::vector<double> cpu;                       // ms of CPU time, one per keystroke
    std::vector<double> typed;                     // ms, the keystrokes that add a letter
    std::vector<double> erased;                    // ms, the keystrokes that erase one
    std::vector<double> typedCpu, erasedCpu;       // ms of CPU time of the same
    std::vector<double> typedUi, erasedUi;         // ms of the UI thread's CPU time of the same
    std::vector<double> firstRound, firstRoundCpu; // ms and ms of CPU of the first round alone
    static double medianOf(std::vector<double> t)
    {
        std::sort(t.begin(), t.end());
        return t.empty() ? 0 : t[t.size() / 2];
    }
    double median() const
    {
        std::vector<double> t = times;
        std::sort(t.begin(), t.end());
        return t.empty() ? 0 : t[t.size() / 2];
    }
    double slowest() const
    {
        return times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    }
    static double slowestOf(const std::vector<double> &t)
    {
        return t.empty() ? 0 : *std::max_element(t.begin(), t.end());
    }
    static QString split(const std::vector<double> &typed, const std::vector<double> &erased,
                         int decimals)
    {
        return QStringLiteral("%1 / %2; %3 / %4")
            .arg(medianOf(typed), 0, 'f', decimals)
            .arg(slowestOf(typed), 0, 'f', decimals)
            .arg(medianOf(erased), 0, 'f', decimals)
            .arg(slowestOf(erased), 0, 'f', decimals);
    }
};

// Types the word key by key and then erases it, each keystroke timed from the key press to the
// grid's repaint with the listing it leads to.
Keystrokes typeAndErase(MainWindow &form, const QString &word, int rounds)
{
    Keystrokes out;
    QSignalSpy finished(ui(form).recordFilter(), &RecordFilter::finished);
    int round = 0;
    const auto key = [&](Qt::Key code, const QString &text) {
        QElapsedTimer timer;
        timer.start();
        const qint64 cpu0 = cpuNs();
        const qint64 ui0 = threadCpuNs();
        QTest::sendKeyEvent(QTest::Press, ui(form).ed_filter(), code, text, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, ui(form).ed_filter(), code, text, Qt::NoModifier);
        if (ui(form).recordFilter()->busy())
            finished.wait(10000);
        ui(form).SGData()->viewport()->repaint();
        out.times.push_back(ms(timer.nsecsElapsed()));
        out.cpu.push_back(ms(cpuNs() - cpu0));
        (code == Qt::Key_Backspace ? out.erased : out.typed).push_back(out.times.back());
        (code == Qt::Key_Backspace ? out.erasedCpu : out.typedCpu).push_back(out.cpu.back());
        const double ui = ms(threadCpuNs() - ui0);
        if (round == 0) {
            out.firstRound.push_back(out.times.back());
            out.firstRoundCpu.push_back(out.cpu.back());
        }
        (code == Qt::Key_Backspace ? out.erasedUi : out.typedUi).push_back(ui);
        // BENCH_FILTER_EACH: every keystroke on a line of its own, with the page faults taken
        // since the previous one.
        if (qEnvironmentVariableIsSet("BENCH_FILTER_EACH")) {
            static long faults = 0;
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::printf("%s: %.1f ms, CPU %.1f, UI thread %.1f, page faults %ld\n",
                        code == Qt::Key_Backspace ? "erased" : "typed", out.times.back(),
                        out.cpu.back(), ui, usage.ru_minflt - faults);
            faults = usage.ru_minflt;
        }
    };
    for (int r = 0; r < rounds; ++r) {
        round = r;
        for (const QChar c : word)
            key(Qt::Key_unknown, QString(c));
        for (qsizetype i = 0; i < word.size(); ++i)
            key(Qt::Key_Backspace, QString());
    }
    return out;
}

// Where a keystroke's time goes, per prefix of the word on one scope: the search from scratch,
// the search refined from the previous prefix's result, and listing that result in the window
// (model reset, cursor, repaint). Best of three each, ms.
void phases(MainWindow &form, const QString &word, int scopeKey)
{
    const FaultRecordList &records = *form.records();
    const std::vector<quint32> scope = ListRecords(records, scopeKey == 0, scopeKey);
    std::vector<quint32> previous = scope;
    for (qsizetype len = 1; len <= word.size(); ++len) {
        const FilterQuery query = FilterQuery::parse(word.left(len), false);
        double scratch = 1e18, refined = 1e18, listing = 1e18, scratchCpu = 1e18, refinedCpu = 1e18,
               listingCpu = 1e18;
        std::vector<quint32> rows;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            qint64 c = cpuNs();
            rows = *RecordFiltering::filter(records, scope, query);
            scratch = std::min(scratch, ms(t.nsecsElapsed()));
            scratchCpu = std::min(scratchCpu, ms(cpuNs() - c));
            t.restart();
            c = cpuNs();
            rows = *RecordFiltering::filter(records, previous, query);
            refined = std::min(refined, ms(t.nsecsElapsed()));
            refinedCpu = std::min(refinedCpu, ms(cpuNs() - c));
            t.restart();
            c = cpuNs();
            ui(form).SGDataModel()->setListing(form.records(), rows);
            const int last = std::max(0, ui(form).SGDataModel()->listedCount() - 1);
            ui(form).SGData()->setCurrentIndex(ui(form).SGDataModel()->index(last, 1));
            ui(form).SGData()->scrollTo(ui(form).SGDataModel()->index(last, 1));
            ui(form).SGData()->viewport()->repaint();
            listing = std::min(listing, ms(t.nsecsElapsed()));
            listingCpu = std::min(listingCpu, ms(cpuNs() - c));
        }
        std::printf("|   %-10s %8zu rows: search %7.2f (CPU %7.2f), refined %7.2f (CPU %7.2f), "
                    "list+paint %7.2f (CPU %5.2f) ms |\n",
                    qPrintable(word.left(len)), rows.size(), scratch, scratchCpu, refined,
                    refinedCpu, listing, listingCpu);
        previous = std::move(rows);
    }
    // The repaint alone, the listing unchanged: what the grid's painting costs by itself.
    double repaint = 1e18, repaintCpu = 1e18;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer r;
        r.start();
        const qint64 c = cpuNs();
        ui(form).SGData()->viewport()->repaint();
        repaint = std::min(repaint, ms(r.nsecsElapsed()));
        repaintCpu = std::min(repaintCpu, ms(cpuNs() - c));
    }
    std::printf("|   repaint of the grid alone: %.2f ms (CPU %.2f) |\n", repaint, repaintCpu);
    QElapsedTimer t;
    t.start();
    const std::vector<quint32> again = ListRecords(records, scopeKey == 0, scopeKey);
    std::printf("|   scope listing (ListRecords) %zu rows: %.2f ms |\n", again.size(),
                ms(t.nsecsElapsed()));
}

// grep -i -c of the word on a file, wall time of the whole process in ms (best of three).
std::pair<double, QString> grepCount(const QString &word, const QString &path)
{
    double best = 1e18;
    QString count;
    for (int i = 0; i < 3; ++i) {
        QProcess grep;
        QElapsedTimer timer;
        timer.start();
        grep.start(QStringLiteral("grep"),
                   {QStringLiteral("-i"), QStringLiteral("-c"), word, path});
        grep.waitForFinished(-1);
        best = std::min(best, ms(timer.nsecsElapsed()));
        count = QString::fromUtf8(grep.readAllStandardOutput()).trimmed();
    }
    return {best, count};
}

// VisiData's filter as a second peer, when it is installed: a batch run that loads the file as
// '^'-separated columns, selects the rows where any column matches the word (VisiData's regexes
// ignore case by default) and writes the selected rows out. Whole process in ms, one run; the
// count of rows written. Negative time when VisiData is not there or fails.
std::pair<double, qint64> visiDataCount(const QString &word, const QString &path)
{
    const QString vd = QStandardPaths::findExecutable(QStringLiteral("vd"));
    if (vd.isEmpty() || qEnvironmentVariableIsSet("BENCH_FILTER_NO_VD"))
        return {-1, 0};
    const QString dir = QFileInfo(path).absolutePath();
    const QString script = dir + QStringLiteral("/filter.vd");
    const QString out = dir + QStringLiteral("/vd-out.txt");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly))
        return {-1, 0};
    f.write("sheet\tcol\trow\tlongname\tinput\tkeystrokes\tcomment\n"
            "\t\t\tselect-cols-regex\t" +
            word.toUtf8() +
            "\t\t\n"
            "\t\t\tdup-selected\t\t\t\n");
    f.close();
    QFile::remove(out);
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(vd, {QStringLiteral("-b"), QStringLiteral("-p"), script, QStringLiteral("-f"),
                 QStringLiteral("tsv"), QStringLiteral("--delimiter"), QStringLiteral("^"),
                 QStringLiteral("--header"), QStringLiteral("0"), path, QStringLiteral("-o"), out});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return {-1, 0};
    const double elapsed = ms(timer.nsecsElapsed());
    QFile result(out);
    if (!result.open(QIODevice::ReadOnly))
        return {-1, 0};
    // The first line written is the (empty) column names.
    const qint64 lines = result.readAll().count('\n');
    return {elapsed, std::max<qint64>(0, lines - 1)};
}

void row(const char *what, const QString &value, const char *budget)
{
    std::printf("| %-56s | %28s | %-18s |\n", what, qPrintable(value), budget);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 records = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const QString word = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("кабел");

    YearDataOptions options;
    options.records = records;
    options.seed = 11;
    options.malformed = 0.01;
    const QByteArray bytes = YearDataGenerator::generate(options);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    // The peer's file: the same records in UTF-8, one with the whole year and one with March.
    const auto list = FaultRecordList::fromBytes(bytes);
    QByteArray yearUtf8 = Cp1251::decode(bytes).toUtf8();
    QByteArray marchUtf8;
    int marchCount = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.month(i) == 3) {
            marchUtf8 += Cp1251::decode(list.at(i)).toUtf8() + "\r\n";
            ++marchCount;
        }
    }
    const QString yearPath = dir.filePath(QStringLiteral("year.txt"));
    const QString marchPath = dir.filePath(QStringLiteral("march.txt"));
    {
        QFile f(yearPath);
        f.open(QIODevice::WriteOnly);
        f.write(yearUtf8);
        QFile m(marchPath);
        m.open(QIODevice::WriteOnly);
        m.write(marchUtf8);
    }
    yearUtf8.clear();
    marchUtf8.clear();

    RecordingSeams seams;
    seams.todayDate = QDate(2026, 3, 15);
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    form.browse()->setFaultRecords(
        std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes)));
    form.browse()->BaseOpen();
    if (!QTest::qWaitFor([&] { return ui(form).SGDataModel()->records() == form.records(); }))
        return 1;
    const qint64 rssBefore = statusField("VmRSS:");
    // BENCH_FILTER_REPAINTS=N: only the repaint of March's unfiltered grid, N times (for a
    // profiler), its median wall and CPU time.
    if (const int repaints = qEnvironmentVariableIntValue("BENCH_FILTER_REPAINTS"); repaints > 0) {
        std::vector<double> wall, cpu;
        for (int i = 0; i < repaints; ++i) {
            QElapsedTimer r;
            r.start();
            const qint64 c = cpuNs();
            ui(form).SGData()->viewport()->repaint();
            wall.push_back(ms(r.nsecsElapsed()));
            cpu.push_back(ms(cpuNs() - c));
        }
        std::printf("repaint of March's unfiltered grid, %d times: median %.3f ms (CPU %.3f)\n",
                    repaints, Keystrokes::medianOf(wall), Keystrokes::medianOf(cpu));
        // The same with other rows each time: a page further down before each repaint.
        wall.clear();
        cpu.clear();
        QScrollBar *bar = ui(form).SGData()->verticalScrollBar();
        for (int i = 0; i < repaints; ++i) {
            bar->setValue((i + 1) * bar->pageStep() % std::max(1, bar->maximum()));
            QElapsedTimer r;
            r.start();
            const qint64 c = cpuNs();
            ui(form).SGData()->viewport()->repaint();
            wall.push_back(ms(r.nsecsElapsed()));
            cpu.push_back(ms(cpuNs() - c));
        }
        std::printf("the same, a page further down each time: median %.3f ms (CPU %.3f)\n",
                    Keystrokes::medianOf(wall), Keystrokes::medianOf(cpu));
        return 0;
    }

    std::printf("bench_filter: %lld records (%.0f MB), word \"%s\", March %d records\n\n",
                static_cast<long long>(records), double(bytes.size()) / 1e6, qPrintable(word),
                marchCount);
    std::printf("| %-56s | %28s | %-18s |\n", "work", "measured", "budget");
    std::printf("|%s|%s|%s|\n", QByteArray(58, '-').constData(), QByteArray(30, '-').constData(),
                QByteArray(20, '-').constData());

    // March, the tree's month at start.
    const Keystrokes month = typeAndErase(form, word, 3);
    row("keystroke to repaint, March: median / slowest ms",
        QStringLiteral("%1 / %2").arg(month.median(), 0, 'f', 2).arg(month.slowest(), 0, 'f', 2),
        "<= 5 ms");
    row("  typed letters; erasures: median / slowest ms",
        Keystrokes::split(month.typed, month.erased, 2), "");
    row("  CPU of typed letters; erasures: median / slowest ms",
        Keystrokes::split(month.typedCpu, month.erasedCpu, 2), "");
    row("  UI thread's CPU, typed; erased: median / slowest ms",
        Keystrokes::split(month.typedUi, month.erasedUi, 2), "");
    // The grid keeps the layouts of cells it painted: the first round alone paints every row
    // for the first time.
    row("  first round alone: median / slowest ms; CPU median",
        QStringLiteral("%1 / %2; %3")
            .arg(Keystrokes::medianOf(month.firstRound), 0, 'f', 2)
            .arg(Keystrokes::slowestOf(month.firstRound), 0, 'f', 2)
            .arg(Keystrokes::medianOf(month.firstRoundCpu), 0, 'f', 2),
        "");
    row("  CPU time per keystroke, March: median ms",
        QString::number(Keystrokes::medianOf(month.cpu), 'f', 2), "");
    const auto [grepMonth, grepMonthCount] = grepCount(word, marchPath);
    ui(form).ed_filter()->setText(word);
    if (ui(form).recordFilter()->busy())
        QSignalSpy(ui(form).recordFilter(), &RecordFilter::finished).wait(10000);
    row("  listed / grep -i -c lines on March (UTF-8)",
        QStringLiteral("%1 / %2").arg(ui(form).SGDataModel()->listedCount()).arg(grepMonthCount),
        "");
    row("  grep -i -c on March, whole process ms", QString::number(grepMonth, 'f', 2), "peer");
    const auto [vdMonth, vdMonthCount] = visiDataCount(word, marchPath);
    if (vdMonth >= 0) {
        row("  VisiData filter on March: whole process ms / rows",
            QStringLiteral("%1 / %2").arg(vdMonth, 0, 'f', 0).arg(vdMonthCount), "peer");
    } else {
        row("  VisiData filter on March", QStringLiteral("not installed"), "peer");
    }
    ui(form).ed_filter()->clear();

    // The whole year: the year node.
    ui(form).TVData()->setCurrentItem(ui(form).TVData()->topLevelItem(0));
    form.browse()->TVDataChange();
    const Keystrokes year = typeAndErase(form, word, 3);
    if (qEnvironmentVariableIsSet("BENCH_FILTER_PHASES")) {
        phases(form, word, 3);
        phases(form, word, 0);
    }
    row("keystroke to repaint, whole year: median / slowest ms",
        QStringLiteral("%1 / %2").arg(year.median(), 0, 'f', 1).arg(year.slowest(), 0, 'f', 1),
        "<= 50 / <= 100 ms");
    row("  typed letters; erasures: median / slowest ms",
        Keystrokes::split(year.typed, year.erased, 1), "");
    row("  CPU of typed letters; erasures: median / slowest ms",
        Keystrokes::split(year.typedCpu, year.erasedCpu, 1), "");
    row("  UI thread's CPU, typed; erased: median / slowest ms",
        Keystrokes::split(year.typedUi, year.erasedUi, 1), "");
    // The grid keeps the layouts of cells it painted: the first round alone paints every row
    // for the first time.
    row("  first round alone: median / slowest ms; CPU median",
        QStringLiteral("%1 / %2; %3")
            .arg(Keystrokes::medianOf(year.firstRound), 0, 'f', 1)
            .arg(Keystrokes::slowestOf(year.firstRound), 0, 'f', 1)
            .arg(Keystrokes::medianOf(year.firstRoundCpu), 0, 'f', 1),
        "");
    row("  CPU time per keystroke, whole year: median ms",
        QString::number(Keystrokes::medianOf(year.cpu), 'f', 1), "");
    // The first keystroke alone (one letter, nothing to refine from) and the whole word at once.
    ui(form).ed_filter()->clear();
    QElapsedTimer timer;
    timer.start();
    ui(form).ed_filter()->setText(word);
    if (ui(form).recordFilter()->busy())
        QSignalSpy(ui(form).recordFilter(), &RecordFilter::finished).wait(10000);
    ui(form).SGData()->viewport()->repaint();
    const double wholeWord = ms(timer.nsecsElapsed());
    const auto [grepYear, grepYearCount] = grepCount(word, yearPath);
    row("  whole word at once, whole year ms", QString::number(wholeWord, 'f', 1), "");
    row("  listed / grep -i -c lines on the year (UTF-8)",
        QStringLiteral("%1 / %2").arg(ui(form).SGDataModel()->listedCount()).arg(grepYearCount),
        "");
    row("  grep -i -c on the year, whole process ms", QString::number(grepYear, 'f', 1), "peer");
    row("  ratio: whole word at once / grep", QString::number(wholeWord / grepYear, 'f', 2), "");
    // VisiData takes minutes on a whole large year: run there only on request.
    const bool vdOnYear = records <= 300000 || qEnvironmentVariableIsSet("BENCH_FILTER_VD_YEAR");
    const auto [vdYear, vdYearCount] =
        vdOnYear ? visiDataCount(word, yearPath) : std::pair<double, qint64>{-2, 0};
    if (vdYear >= 0) {
        row("  VisiData filter on the year: whole process ms / rows",
            QStringLiteral("%1 / %2").arg(vdYear, 0, 'f', 0).arg(vdYearCount), "peer");
        row("  ratio: whole word at once / VisiData", QString::number(wholeWord / vdYear, 'f', 4),
            "");
    } else {
        row("  VisiData filter on the year",
            vdYear == -2 ? QStringLiteral("not run") : QStringLiteral("not installed"), "peer");
    }
    const qint64 rssAfter = statusField("VmRSS:");
    // The filter's own buffers at their peak: the scope's candidates, the candidates read back
    // from a kept result, and the new result, 4 bytes a record each; and the kept results of the
    // word's prefixes, one bit a record each.
    row("memory of the filter's buffers (peak) / year file",
        QString::number((double(records) * 4 * 3 + double(records) / 8 * double(word.size())) /
                            double(bytes.size()),
                        'f', 3),
        "<= 0.1");
    row("  process RSS growth while filtering / year file",
        QString::number(double(std::max<qint64>(0, rssAfter - rssBefore)) / double(bytes.size()),
                        'f', 3),
        "<= 0.1");
    return 0;
}
