// Export to .xlsx: the export sequence through the automation layer against a bare libxlsxwriter
// program writing the same strings and formats in constant-memory mode, in the same run; memory
// growth of each; openpyxl (write-only mode) writing the same workbook as a peer.
//   bench_export [rows...] [--openpyxl=ROWS] [--repeat=K]
// Defaults: rows 100000 1000000, openpyxl on 100000 rows, 2 repetitions (the best one counts).
#include "export/ExportSequence.h"
#include "records/Cp1251.h"
#include "records/RecordFormat.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>
#include <xlsxwriter.h>

namespace {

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

template <typename F> Measure measure(F run)
{
    resetPeak();
    const qint64 before = statusValue("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    Measure m;
    m.ok = run();
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    m.growth = statusValue("VmHWM:") - before;
    return m;
}

// Of the last export run: seconds up to the last row, and from there to the end of the save.
double buildSeconds = 0, saveSeconds = 0;

bool exportSequence(const FaultRecordsPtr &records, const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    const qsizetype n = records->size();
    ExportInput input;
    input.title = QStringLiteral("Повреди за 2026 г.");
    input.gridRowCount = int(n + 1);
    input.column5 = [n](int row) { return row <= n ? QString::number(row - 1) : QString(); };
    input.records = &records;
    input.fileName = path;
    ExportHooks hooks;
    hooks.processEvents = [] { QCoreApplication::processEvents(); };
    int last = -1;
    hooks.progress = [&last](int p) { last = p; };
    hooks.succeeded = [&] { saveSeconds = double(timer.nsecsElapsed()) / 1e9 - buildSeconds; };
    // The build ends where the save starts: time the save separately through the last row's hook.
    hooks.processEvents = [&, n, rows = qsizetype(0)]() mutable {
        QCoreApplication::processEvents();
        if (++rows == n + 1)
            buildSeconds = double(timer.nsecsElapsed()) / 1e9;
    };
    const ExportResult result = ExportSequence::run(input, hooks);
    if (!result.ok)
        std::fprintf(stderr, "export failed: %s\n", qPrintable(result.error));
    return result.ok && last == 100;
}

// The same workbook written straight with libxlsxwriter in constant-memory mode.
bool bareLibxlsxwriter(const FaultRecordList &records, const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook *wb = workbook_new_opt(file.constData(), &options);
    lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
    auto format = [&](double size, lxw_color_t color, bool bold, bool grey, bool border,
                      bool wrap) {
        lxw_format *f = workbook_add_format(wb);
        format_set_font_name(f, "Times New Roman CYR");
        format_set_font_size(f, size);
        format_set_font_color(f, color);
        if (bold)
            format_set_bold(f);
        if (grey) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, 0xC0C0C0);
        }
        if (border)
            format_set_border(f, LXW_BORDER_THIN);
        format_set_num_format_index(f, 49);
        format_set_align(f, LXW_ALIGN_CENTER);
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        if (wrap)
            format_set_text_wrap(f);
        return f;
    };
    lxw_format *title = format(16, LXW_COLOR_BLACK, true, false, false, false);
    lxw_format *red = format(12, 0xFF0000, true, true, true, false);
    lxw_format *yellow = format(12, 0xFFFF00, true, true, true, false);
    lxw_format *green = format(12, 0x008000, true, true, true, false);
    lxw_format *body = format(10, LXW_COLOR_BLACK, false, false, true, true);
    const double widths[7] = {11, 9, 35.71, 27.14, 11, 9, 37.57};
    for (lxw_col_t c = 0; c < 7; ++c)
        worksheet_set_column(ws, c, c, widths[c], nullptr);
    worksheet_set_row(ws, 0, 26.25, nullptr);
    worksheet_merge_range(ws, 0, 0, 0, 6, "Повреди за 2026 г.", title);
    worksheet_set_row(ws, 1, 19.75, nullptr);
    worksheet_merge_range(ws, 1, 0, 1, 2, "Завеждане на повреда", red);
    worksheet_write_string(ws, 1, 3, "Отсрещна централа", yellow);
    worksheet_merge_range(ws, 1, 4, 1, 6, "Отстраняване на повреда", green);
    worksheet_set_row(ws, 2, 40.5, nullptr);
    const char *headings[7] = {"дата месец година",
                               "час минути",
                               "състояние на съоръженията констатирано от дежурния техник",
                               "име на техник информиран за повредата",
                               "дата месец година",
                               "час минути",
                               "причина за повредата констатирано от дежурния техник"};
    for (lxw_col_t c = 0; c < 7; ++c)
        worksheet_write_string(ws, 2, c, headings[c], body);
    const int fields[7] = {1, 2, 3, 7, 4, 5, 6};
    const qsizetype n = records.size();
    for (qsizetype k = 0; k < n; ++k) {
        const QByteArrayView record = records.at(k);
        for (lxw_col_t c = 0; c < 7; ++c) {
            const QByteArrayView field = FieldView(record, fields[c]);
            const QString text =
                (c == 2 || c == 6) ? Cp1251::decode(DecodeCellText(field)) : Cp1251::decode(field);
            const QByteArray utf8 = text.toUtf8();
            if (utf8.isEmpty())
                worksheet_write_blank(ws, lxw_row_t(k + 3), c, body);
            else
                worksheet_write_string(ws, lxw_row_t(k + 3), c, utf8.constData(), body);
        }
    }
    for (lxw_col_t c = 0; c < 7; ++c)
        worksheet_write_blank(ws, lxw_row_t(n + 3), c, body);
    worksheet_set_paper(ws, 9);
    worksheet_set_landscape(ws);
    worksheet_repeat_rows(ws, 0, 2);
    worksheet_set_margins(ws, 0.25, 0.25, 0.5, 1.0);
    lxw_header_footer_options header{};
    header.margin = 0.25;
    worksheet_set_header_opt(ws, "", &header);
    lxw_header_footer_options footer{};
    footer.margin = 0.75;
    worksheet_set_footer_opt(ws, "&C&\"Times New Roman CYR\" стр. &P от &N", &footer);
    worksheet_center_horizontally(ws);
    worksheet_freeze_panes(ws, 3, 0);
    worksheet_set_zoom(ws, 75);
    return workbook_close(wb) == LXW_NO_ERROR;
}

double openpyxlSeconds(const QString &dataFile, const QString &out, qint64 rows)
{
    QProcess python;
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
        ours.seconds = bare.seconds = 1e300;
        for (int r = 0; r < repeat; ++r) {
            const Measure o = measure(
                [&] { return exportSequence(ptr, dir.filePath(QStringLiteral("ours.xlsx"))); });
            const Measure b = measure([&] {
                return bareLibxlsxwriter(*records, dir.filePath(QStringLiteral("bare.xlsx")));
            });
            if (!o.ok || !b.ok) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
            const qint64 oursGrowth = std::max(ours.growth, o.growth);
            const qint64 bareGrowth = std::max(bare.growth, b.growth);
            if (o.seconds < ours.seconds) {
                ours = o;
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

        if (n == openpyxlRows) {
            const QString data = dir.filePath(QStringLiteral("year.dat"));
            QFile file(data);
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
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
