"""Reads an .xlsx workbook with openpyxl and prints what a test checks, as JSON.

Usage: read_workbook.py FILE [MAX_ROWS]
Only the first MAX_ROWS rows (default: all) are listed cell by cell.
"""
import json
import re
import sys
import zipfile

import openpyxl


ESCAPED = re.compile(r"_x([0-9A-Fa-f]{4})_")
DECIMAL_COMMA = re.compile(r'([\w:]+)="(-?[0-9]+,[0-9]+)"')


def color(c):
    if c is None:
        return None
    if c.type == "rgb":
        return c.rgb
    return "%s:%s" % (c.type, c.value)


def chart_refs(series):
    """The cell ranges a chart series draws from: categories and values."""
    cat = series.cat
    cat_ref = None
    if cat is not None:
        cat_ref = (cat.numRef or cat.strRef).f if (cat.numRef or cat.strRef) else None
    return {"categories": cat_ref, "values": series.val.numRef.f if series.val else None}


def page_setup(ws):
    """The printout's settings of a sheet."""
    fit = ws.sheet_properties.pageSetUpPr
    # An absent count is the file format's default, 1.
    return {
        "paper_size": ws.page_setup.paperSize,
        "orientation": ws.page_setup.orientation,
        "fit_to_page": bool(fit and fit.fitToPage),
        "fit_to_width": 1 if ws.page_setup.fitToWidth is None else int(ws.page_setup.fitToWidth),
        "fit_to_height": 1 if ws.page_setup.fitToHeight is None else int(ws.page_setup.fitToHeight),
        "margins": [ws.page_margins.top, ws.page_margins.bottom],
    }


def overview(ws):
    """Values of the overview sheet and the charts openpyxl finds on it."""
    values = {}
    for row in ws.iter_rows():
        for cell in row:
            if cell.value is not None:
                values[cell.coordinate] = cell.value
    charts = []
    for chart in ws._charts:
        charts.append({
            "type": chart.tagname,
            "grouping": getattr(chart, "grouping", None),
            "bar_dir": getattr(chart, "barDir", None),
            "series": [chart_refs(s) for s in chart.series],
            # openpyxl reads the category axis as x and the value axis as y, bar charts too.
            "category_orientation": chart.x_axis.scaling.orientation,
            "value_orientation": chart.y_axis.scaling.orientation,
            "category_label_skip": chart.x_axis.tickLblSkip,
            "anchor_row": chart.anchor._from.row,
            "anchor_col": chart.anchor._from.col,
        })
    return {"values": values, "charts": charts, "page": page_setup(ws),
            "row_heights": sorted({v.height for v in ws.row_dimensions.values()
                                   if v.height is not None})}


def main():
    path = sys.argv[1]
    max_rows = int(sys.argv[2]) if len(sys.argv) > 2 else None
    # Numbers the file holds in attributes must use a decimal point; a comma is a locale's
    # number format leaking into the file, which readers refuse.
    commas = []
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.endswith((".xml", ".rels")):
                for m in DECIMAL_COMMA.finditer(z.read(name).decode("utf-8")):
                    commas.append('%s: %s="%s"' % (name, m.group(1), m.group(2)))
    # A file object, so that a name not ending in .xlsx is read too.
    try:
        with open(path, "rb") as fh:
            wb = openpyxl.load_workbook(fh)
    except Exception as error:
        sys.exit("openpyxl cannot read %s: %r; decimal commas: %s" % (path, error, commas))
    ws = wb.worksheets[0]
    out = {"sheets": len(wb.worksheets), "max_row": ws.max_row, "max_column": ws.max_column,
           "decimal_commas": commas}
    cells = {}
    for row in ws.iter_rows(max_row=max_rows):
        for cell in row:
            if cell.value is None and not cell.has_style:
                continue
            font = cell.font
            fill = cell.fill
            border = cell.border
            al = cell.alignment
            cells[cell.coordinate] = {
                "value": cell.value,
                # The text as a spreadsheet program shows it: the file format escapes
                # characters as _xHHHH_, which openpyxl leaves as they are.
                "text": (ESCAPED.sub(lambda m: chr(int(m.group(1), 16)), cell.value)
                         if isinstance(cell.value, str) else cell.value),
                "type": type(cell.value).__name__,
                "data_type": cell.data_type,
                "font": [font.name, font.sz, color(font.color), bool(font.b)],
                "fill": [fill.fill_type, color(fill.fgColor) if fill.fill_type else None],
                "border": [border.left.style, border.right.style, border.top.style, border.bottom.style],
                "align": [al.horizontal, al.vertical, bool(al.wrap_text)],
                "number_format": cell.number_format,
            }
    out["cells"] = cells
    out["merged"] = sorted(str(r) for r in ws.merged_cells.ranges)
    out["widths"] = {k: v.width for k, v in ws.column_dimensions.items() if v.customWidth}
    out["heights"] = {str(k): v.height for k, v in ws.row_dimensions.items() if v.height is not None}
    out["print_title_rows"] = ws.print_title_rows
    out.update(page_setup(ws))
    m = ws.page_margins
    out["margins"] = {"top": m.top, "bottom": m.bottom, "left": m.left, "right": m.right,
                      "header": m.header, "footer": m.footer}
    out["footer_center"] = {"font": ws.oddFooter.center.font, "text": ws.oddFooter.center.text}
    out["print_gridlines"] = bool(ws.print_options.gridLines)
    out["center_horizontally"] = bool(ws.print_options.horizontalCentered)
    out["freeze_panes"] = ws.freeze_panes
    view = ws.sheet_view
    out["zoom"] = view.zoomScale
    out["selection"] = [{"pane": s.pane, "activeCell": s.activeCell, "sqref": str(s.sqref)}
                        for s in view.selection]
    # The footer exactly as stored in the file.
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        sheet_xml = z.read("xl/worksheets/sheet1.xml").decode("utf-8")
    found = re.search(r"<oddFooter>(.*?)</oddFooter>", sheet_xml, re.S)
    out["footer_raw"] = (found.group(1).replace("&amp;", "&").replace("&quot;", '"')
                         if found else None)
    out["files"] = sorted(names)
    out["sheet_names"] = wb.sheetnames
    if "Обзор" in wb.sheetnames:
        out["overview"] = overview(wb["Обзор"])
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
