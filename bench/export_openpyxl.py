"""Peer for bench_export: openpyxl in write-only mode writes the export's workbook.

Usage: export_openpyxl.py YEAR_FILE OUT.xlsx ROWS
Prints the seconds spent building and saving the workbook (reading the year file excluded).
"""
import sys
import time

from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.worksheet.dimensions import ColumnDimension


def main():
    data, out, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(data, "rb") as fh:
        records = fh.read().decode("cp1251", errors="replace").split("\r\n")[:rows]

    start = time.perf_counter()
    wb = Workbook(write_only=True)
    ws = wb.create_sheet()
    thin = Side(style="thin")
    box = Border(left=thin, right=thin, top=thin, bottom=thin)
    centre = Alignment(horizontal="center", vertical="center")
    centre_wrap = Alignment(horizontal="center", vertical="center", wrap_text=True)
    grey = PatternFill("solid", fgColor="C0C0C0")
    name = "Times New Roman CYR"

    def cell(value, font, fill=None, border=None, align=centre):
        c = WriteOnlyCell(ws, value=value)
        c.font = font
        if fill:
            c.fill = grey
        if border:
            c.border = box
        c.alignment = align
        c.number_format = "@"
        return c

    for col, width in zip("ABCDEFG", (11, 9, 35.71, 27.14, 11, 9, 37.57)):
        ws.column_dimensions[col] = ColumnDimension(ws, index=col, width=width)
    ws.row_dimensions[1].height = 26.25
    ws.row_dimensions[2].height = 19.75
    ws.row_dimensions[3].height = 40.5
    title = Font(name=name, size=16, color="000000", bold=True)
    ws.append([cell("Повреди за 2026 г.", title)] + [cell(None, title) for _ in range(6)])
    heads = [("Завеждане на повреда", "FF0000"), (None, "FF0000"), (None, "FF0000"),
             ("Отсрещна централа", "FFFF00"), ("Отстраняване на повреда", "008000"),
             (None, "008000"), (None, "008000")]
    ws.append([cell(t, Font(name=name, size=12, color=c, bold=True), True, True) for t, c in heads])
    body_font = Font(name=name, size=10, color="000000")
    headings = ["дата месец година", "час минути",
                "състояние на съоръженията констатирано от дежурния техник",
                "име на техник информиран за повредата", "дата месец година", "час минути",
                "причина за повредата констатирано от дежурния техник"]
    ws.append([cell(t, body_font, border=True, align=centre_wrap) for t in headings])
    for record in records:
        f = record.split("^")
        f += [""] * (8 - len(f))
        values = [f[0], f[1], f[2].replace("\t", "\n").replace("\x0c", ""), f[6], f[3], f[4],
                  f[5].replace("\t", "\n").replace("\x0c", "")]
        ws.append([cell(v or None, body_font, border=True, align=centre_wrap) for v in values])
    ws.append([cell(None, body_font, border=True, align=centre_wrap) for _ in range(7)])
    ws.merged_cells.add("A1:G1")
    ws.merged_cells.add("A2:C2")
    ws.merged_cells.add("E2:G2")
    ws.page_setup.paperSize = 9
    ws.page_setup.orientation = "landscape"
    ws.print_title_rows = "1:3"
    ws.page_margins.top, ws.page_margins.bottom = 0.5, 1.0
    ws.page_margins.left = ws.page_margins.right = ws.page_margins.header = 0.25
    ws.page_margins.footer = 0.75
    ws.oddFooter.center.text = "стр. &P от &N"
    ws.oddFooter.center.font = name
    ws.print_options.horizontalCentered = True
    ws.freeze_panes = "A4"
    ws.sheet_view.zoomScale = 75
    wb.save(out)
    print("%.3f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
