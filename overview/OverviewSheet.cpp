#include "overview/OverviewSheet.h"

#include "records/MonthNames.h"

namespace {

// The printout is landscape A4 with rows of a fixed height, so that a page holds a known number of
// rows at 100 % (the sheet is narrower than the paper): the tables fill the first two pages, each
// table whole, and the charts follow, two to a page, none across a page's end.
// (Not the default 15 pt: a row of the default height is stored without one, and then each
// program uses its own.)
constexpr double RowPoints = 15.75;
constexpr double MarginInches = 0.5;
constexpr qint32 PageRows = 33;  // floor((8.27 in - 2 margins) * 72 / RowPoints)
constexpr qint32 ChartRows = 16; // a chart of 288 px (216 pt, 13.7 rows) and a gap
constexpr qint32 MonthHeadRow = 4;
constexpr qint32 ChartsRow = 2 * PageRows;
constexpr quint32 ClosedRgb = 0x4472C4, OpenRgb = 0xED7D31, MedianRgb = 0x4472C4, P90Rgb = 0xC0392B,
                  TopRgb = 0x5B9BD5;

class SheetBuilder {
public:
    explicit SheetBuilder(ChartSheet &sheet) : sheet_(sheet) {}

    void text(qint32 row, qint32 col, const QString &value, bool bold = false)
    {
        sheet_.cells.push_back({row, col, value, bold, false});
    }
    void number(qint32 row, qint32 col, double value, bool oneDecimal = false)
    {
        sheet_.cells.push_back({row, col, value, false, oneDecimal});
    }
    // Hours of one decimal; no cell at all for NoHours, so the chart shows a gap.
    void hours(qint32 row, qint32 col, double value)
    {
        if (value >= 0)
            number(row, col, value, true);
    }

private:
    ChartSheet &sheet_;
};

// A top list as a two-column table under its heading at row; its bar chart goes to chartRow.
void topTable(ChartSheet &sheet, qint32 row, qint32 chartRow, const QString &heading,
              const QString &chartTitle, const std::vector<OverviewStats::Entry> &entries)
{
    SheetBuilder b(sheet);
    b.text(row, 0, heading, true);
    b.text(row, 1, QStringLiteral("Брой"), true);
    for (size_t i = 0; i < entries.size(); ++i) {
        b.text(row + 1 + qint32(i), 0, entries[i].text);
        b.number(row + 1 + qint32(i), 1, double(entries[i].count));
    }
    if (!entries.empty()) {
        const qint32 last = row + qint32(entries.size());
        ChartSheet::Chart chart;
        chart.kind = ChartSheet::Kind::Bar;
        chart.title = chartTitle;
        chart.series.push_back(
            {QStringLiteral("Брой"), {row + 1, 0, last, 0}, {row + 1, 1, last, 1}, TopRgb});
        chart.row = chartRow;
        chart.xScale = 1.5;
        chart.reverseCategories = true;
        chart.legend = false;
        sheet.charts.push_back(chart);
    }
}

} // namespace

namespace OverviewSheet {

ChartSheet build(const OverviewStats &stats, const QString &title)
{
    ChartSheet sheet;
    sheet.name = SheetName;
    sheet.columnWidths = {{0, 40}, {1, 10}, {2, 11}, {3, 10}, {4, 13}, {5, 17}};
    sheet.landscape = true;
    sheet.paperSize = 9; // A4
    sheet.fitPagesWide = 1;
    sheet.rowHeight = RowPoints;
    sheet.marginTop = sheet.marginBottom = MarginInches;
    SheetBuilder b(sheet);
    b.text(0, 0, QStringLiteral("Обзор: %1").arg(title), true);
    b.text(1, 0, stats.totalsText());
    if (stats.invalidDates > 0)
        b.text(2, 0, stats.invalidDatesText());

    QStringList headings = {QStringLiteral("Месец"),       QStringLiteral("Повреди"),
                            QStringLiteral("Незакрити"),   QStringLiteral("Закрити"),
                            QStringLiteral("Медиана (ч)"), QStringLiteral("90-и перцентил (ч)")};
    // Under "Само промените", the states since the last look in columns after the others, so
    // the charts read the same columns either way.
    if (stats.sinceSeen) {
        headings << QStringLiteral("Нови") << QStringLiteral("Отстранени")
                 << QStringLiteral("Променени");
        sheet.columnWidths.insert(sheet.columnWidths.end(), {{6, 10}, {7, 12}, {8, 12}});
    }
    for (qint32 c = 0; c < headings.size(); ++c)
        b.text(MonthHeadRow, c, headings[c], true);
    const auto changes = [&b, &stats](qint32 row, qint64 added, qint64 cleared, qint64 changed) {
        if (!stats.sinceSeen)
            return;
        b.number(row, 6, double(added));
        b.number(row, 7, double(cleared));
        b.number(row, 8, double(changed));
    };
    for (qint32 m = 0; m < 12; ++m) {
        const OverviewStats::Month &month = stats.months[size_t(m)];
        const qint32 row = MonthHeadRow + 1 + m;
        b.text(row, 0, MonthNames().at(m));
        b.number(row, 1, double(month.records));
        b.number(row, 2, double(month.open));
        b.number(row, 3, double(month.records - month.open));
        b.hours(row, 4, month.medianHours);
        b.hours(row, 5, month.p90Hours);
        changes(row, month.added, month.nowCleared, month.changed);
    }
    const qint32 totalRow = MonthHeadRow + 13;
    b.text(totalRow, 0, QStringLiteral("Общо"), true);
    b.number(totalRow, 1, double(stats.records));
    b.number(totalRow, 2, double(stats.open));
    b.number(totalRow, 3, double(stats.records - stats.open));
    b.hours(totalRow, 4, stats.medianHours);
    b.hours(totalRow, 5, stats.p90Hours);
    changes(totalRow, stats.added, stats.nowCleared, stats.changed);

    const ChartSheet::Range months{MonthHeadRow + 1, 0, MonthHeadRow + 12, 0};
    const auto column = [](qint32 c) {
        return ChartSheet::Range{MonthHeadRow + 1, c, MonthHeadRow + 12, c};
    };
    ChartSheet::Chart perMonth;
    perMonth.kind = ChartSheet::Kind::StackedColumn;
    perMonth.title = QStringLiteral("Повреди по месеци");
    perMonth.series = {{QStringLiteral("Закрити"), months, column(3), ClosedRgb},
                       {QStringLiteral("Незакрити"), months, column(2), OpenRgb}};
    perMonth.row = ChartsRow;
    perMonth.xScale = 1.5;
    perMonth.labelEveryCategory = true;
    sheet.charts.push_back(perMonth);

    ChartSheet::Chart hours;
    hours.kind = ChartSheet::Kind::Line;
    hours.title = QStringLiteral("Време за отстраняване (часове)");
    hours.series = {{QStringLiteral("Медиана"), months, column(4), MedianRgb},
                    {QStringLiteral("90-и перцентил"), months, column(5), P90Rgb}};
    hours.row = ChartsRow + ChartRows;
    hours.xScale = 1.5;
    hours.labelEveryCategory = true;
    sheet.charts.push_back(hours);

    // The causes under the months on the first page; descriptions and other sides on the second.
    constexpr qint32 TopRows = OverviewStats::TopCount + 2;
    static_assert(MonthHeadRow + 14 + TopRows <= PageRows && 2 * TopRows <= PageRows);
    topTable(sheet, totalRow + 2, ChartsRow + PageRows, QStringLiteral("Причина"),
             QStringLiteral("Най-чести причини"), stats.causes);
    topTable(sheet, PageRows, ChartsRow + PageRows + ChartRows, QStringLiteral("Описание"),
             QStringLiteral("Най-чести описания"), stats.descriptions);
    topTable(sheet, PageRows + TopRows, ChartsRow + 2 * PageRows, QStringLiteral("Отсрещна страна"),
             QStringLiteral("Най-чести отсрещни страни"), stats.otherSides);
    return sheet;
}

} // namespace OverviewSheet
