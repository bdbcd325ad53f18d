/*
 * Turns a ChartSheet into a worksheet of an open libxlsxwriter workbook. WriteChartSheet sets up
 * page and columns, writes the cells sorted by row, then hands the charts one by one to
 * writeChart, which fills a chart through addSeries and places it on the sheet. The series refer
 * to cell ranges of the same sheet by its name. A null object or an error from a cell or chart
 * ends the work with Failed and leaves the workbook partly filled.
 */
#include "export/ChartSheetWriter.h"

#include <algorithm>
#include <cmath>

namespace {

lxw_chart_series *addSeries(lxw_chart *chart, const QByteArray &sheetName,
                            const ChartSheet::Series &s)
{
    // The series starts without ranges because the setters below take them as row and column
    // numbers, which spares building formula strings.
    lxw_chart_series *series = chart_add_series(chart, nullptr, nullptr);
    if (!series)
        return nullptr;
    chart_series_set_categories(series, sheetName.constData(), lxw_row_t(s.categories.firstRow),
                                lxw_col_t(s.categories.firstCol), lxw_row_t(s.categories.lastRow),
                                lxw_col_t(s.categories.lastCol));
    chart_series_set_values(series, sheetName.constData(), lxw_row_t(s.values.firstRow),
                            lxw_col_t(s.values.firstCol), lxw_row_t(s.values.lastRow),
                            lxw_col_t(s.values.lastCol));
    // The temporary UTF-8 bytes last until the end of this statement, which is enough because the
    // library copies the name.
    chart_series_set_name(series, s.name.toUtf8().constData());
    return series;
}

uint8_t chartType(ChartSheet::Kind kind)
{
    switch (kind) {
    case ChartSheet::Kind::StackedColumn:
        return LXW_CHART_COLUMN_STACKED;
    case ChartSheet::Kind::Line:
        return LXW_CHART_LINE;
    case ChartSheet::Kind::Bar:
        return LXW_CHART_BAR;
    }
    // Reached for a value outside the enumerators; a new Kind needs a case above or it is drawn as
    // a plain column chart.
    return LXW_CHART_COLUMN;
}

Result<> writeChart(lxw_workbook *workbook, lxw_worksheet *ws, const QByteArray &sheetName,
                    const ChartSheet::Chart &c)
{
    lxw_chart *chart = workbook_add_chart(workbook, chartType(c.kind));
    if (!chart) {
        return Failed{0, QStringLiteral("cannot create the chart \"%1\"").arg(c.title)};
    }
    for (const ChartSheet::Series &s : c.series) {
        lxw_chart_series *series = addSeries(chart, sheetName, s);
        if (!series) {
            return Failed{0,
                          QStringLiteral("cannot add a series to the chart \"%1\"").arg(c.title)};
        }
        // A line chart takes its colour from the line, columns and bars from their fill, so the
        // same rgb goes to a different setter.
        if (c.kind == ChartSheet::Kind::Line) {
            lxw_chart_line line{};
            line.color = s.rgb;
            line.width = 2.25;
            chart_series_set_line(series, &line);
        } else {
            lxw_chart_fill fill{};
            fill.color = s.rgb;
            chart_series_set_fill(series, &fill);
        }
    }
    chart_title_set_name(chart, c.title.toUtf8().constData());
    chart_legend_set_position(chart, c.legend ? LXW_CHART_LEGEND_BOTTOM : LXW_CHART_LEGEND_NONE);
    // A bar chart's categories run up its vertical axis, which the writer calls y.
    lxw_chart_axis *categories = c.kind == ChartSheet::Kind::Bar ? chart->y_axis : chart->x_axis;
    if (c.reverseCategories)
        chart_axis_set_reverse(categories);
    if (c.labelEveryCategory)
        chart_axis_set_interval_unit(categories, 1);
    // Months without a value are gaps, not zeros.
    chart_show_blanks_as(chart, LXW_CHART_BLANKS_AS_GAP);
    lxw_chart_options options{};
    options.x_scale = c.xScale;
    options.y_scale = c.yScale;
    if (const lxw_error e =
            worksheet_insert_chart_opt(ws, lxw_row_t(c.row), lxw_col_t(c.col), chart, &options)) {
        return Failed{0, QStringLiteral("cannot place the chart \"%1\": %2")
                             .arg(c.title, QString::fromUtf8(lxw_strerror(e)))};
    }
    return {};
}

} // namespace

Result<> WriteChartSheet(lxw_workbook *workbook, const ChartSheet &sheet)
{
    const QByteArray name = sheet.name.toUtf8();
    lxw_worksheet *ws = workbook_add_worksheet(workbook, name.constData());
    // The library gives null for a name it rejects, for instance one already used in the workbook.
    if (!ws) {
        return Failed{0, QStringLiteral("cannot add the sheet \"%1\"").arg(sheet.name)};
    }
    lxw_format *bold = workbook_add_format(workbook);
    format_set_bold(bold);
    lxw_format *integer = workbook_add_format(workbook);
    format_set_num_format(integer, "0");
    lxw_format *oneDecimal = workbook_add_format(workbook);
    format_set_num_format(oneDecimal, "0.0");

    for (const auto &[col, width] : sheet.columnWidths)
        worksheet_set_column(ws, lxw_col_t(col), lxw_col_t(col), width, nullptr);
    if (sheet.landscape)
        worksheet_set_landscape(ws);
    if (sheet.paperSize > 0)
        worksheet_set_paper(ws, quint8(sheet.paperSize));
    // Zero pages down leaves the height free, so a long table runs on to as many pages as it
    // needs.
    if (sheet.fitPagesWide > 0)
        worksheet_fit_to_pages(ws, quint16(sheet.fitPagesWide), 0);
    worksheet_set_margins(ws, sheet.marginLeft, sheet.marginRight, sheet.marginTop,
                          sheet.marginBottom);

    // Rows in order: the writer may stream each row once (constant-memory mode).
    std::vector<const ChartSheet::Cell *> cells;
    for (const ChartSheet::Cell &cell : sheet.cells)
        cells.push_back(&cell);
    // Pointers are sorted, so sheet.cells itself stays as it is; being stable, the sort keeps two
    // cells at the same place in their given order.
    std::stable_sort(cells.begin(), cells.end(), [](const auto *a, const auto *b) {
        return std::pair(a->row, a->col) < std::pair(b->row, b->col);
    });
    // Every row down to the last chart's end gets the fixed height, each before its cells.
    qint32 lastRow = cells.empty() ? -1 : cells.back()->row;
    // A chart at row 10 with yScale 1 gives ceil(14.4) = 15, so lastRow becomes at least 10 + 15 +
    // 1 = 26.
    for (const ChartSheet::Chart &chart : sheet.charts)
        lastRow = std::max(lastRow, chart.row + qint32(std::ceil(chart.yScale * 288 / 20)) + 1);
    // The next row still without a height; it moves forward across the calls, so no row is set
    // twice. With cells in rows 0 and 3, the first call sets row 0 and the next one rows 1 to 3. A
    // rowHeight of 0 makes the loop do nothing.
    qint32 heightRow = 0;
    const auto setHeightsTo = [&](qint32 row) {
        for (; sheet.rowHeight > 0 && heightRow <= row; ++heightRow)
            worksheet_set_row(ws, lxw_row_t(heightRow), sheet.rowHeight, nullptr);
    };
    for (const ChartSheet::Cell *cell : cells) {
        setHeightsTo(cell->row);
        lxw_error e = LXW_NO_ERROR;
        if (const QString *text = std::get_if<QString>(&cell->value)) {
            e = worksheet_write_string(ws, lxw_row_t(cell->row), lxw_col_t(cell->col),
                                       text->toUtf8().constData(), cell->bold ? bold : nullptr);
        } else {
            e = worksheet_write_number(ws, lxw_row_t(cell->row), lxw_col_t(cell->col),
                                       std::get<double>(cell->value),
                                       cell->oneDecimal ? oneDecimal : integer);
        }
        if (e) {
            return Failed{0, QStringLiteral("cannot write the sheet \"%1\": %2")
                                 .arg(sheet.name, QString::fromUtf8(lxw_strerror(e)))};
        }
    }
    // Covers the rows below the last cell that the charts reach over.
    setHeightsTo(lastRow);
    for (const ChartSheet::Chart &chart : sheet.charts) {
        if (Result<> written = writeChart(workbook, ws, name, chart); !written)
            return written;
    }
    return {};
}
