/*
 * Builds one sheet from top to bottom: a title row, a row of coloured group headings, a row of
 * column headings, one row per record and a closing empty row, followed by the page set-up. The
 * row order is binding, since the writer gives up each row as soon as a later one begins. Each
 * record field passes from its raw CP1251 bytes through QString to the UTF-8 that libxlsxwriter
 * expects.
 */
#pragma once
// The peer of the export benchmarks: the export's workbook written straight with libxlsxwriter
// in constant-memory mode, the same strings and formats, no automation layer.
#include "records/Cp1251.h"
#include "records/FaultRecordList.h"
#include "records/RecordFormat.h"

#include <QFile>
#include <QString>
#include <xlsxwriter.h>

inline bool bareLibxlsxwriter(const FaultRecordList &records, const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options options{};
    // The library now holds just the current row and flushes it when a later row is begun. A
    // height or cell set for an earlier row after that is lost, so finish each row before touching
    // the next.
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
        // Horizontal and vertical alignment are kept apart, so the second call adds to the first.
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
    // Record field behind each sheet column: column 3 takes field 7, which moves fields 4, 5 and 6
    // to columns 4, 5 and 6.
    const int fields[7] = {1, 2, 3, 7, 4, 5, 6};
    const qsizetype n = records.size();
    // Record k lands on row k + 3, below the three heading rows. With 100 records that is rows 3
    // to 102, and the closing row is 103.
    for (qsizetype k = 0; k < n; ++k) {
        const QByteArrayView record = records.at(k);
        for (lxw_col_t c = 0; c < 7; ++c) {
            const QByteArrayView field = FieldView(record, fields[c]);
            const QString text =
                (c == 2 || c == 6) ? Cp1251::decode(DecodeCellText(field)) : Cp1251::decode(field);
            const QByteArray utf8 = text.toUtf8();
            // A blank written with a format still gets its cell, so the border has no gap at an
            // empty field.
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
    // The header text is empty; the call is there for the margin.
    lxw_header_footer_options header{};
    header.margin = 0.25;
    worksheet_set_header_opt(ws, "", &header);
    lxw_header_footer_options footer{};
    footer.margin = 0.75;
    worksheet_set_footer_opt(ws, "&C&\"Times New Roman CYR\" стр. &P от &N", &footer);
    worksheet_center_horizontally(ws);
    worksheet_freeze_panes(ws, 3, 0);
    worksheet_set_zoom(ws, 75);
    // Closing writes the file and frees the workbook with its sheet and formats, so none of these
    // pointers may be used afterwards.
    return workbook_close(wb) == LXW_NO_ERROR;
}
