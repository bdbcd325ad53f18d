#pragma once

#include "export/ChartSheet.h"

#include <xlsxwriter.h>

// Adds sheet to workbook as a worksheet of its own, with its cells, column widths and charts.
// Returns false with error set when libxlsxwriter refuses a part; the workbook is then to be
// abandoned by the caller.
bool WriteChartSheet(lxw_workbook *workbook, const ChartSheet &sheet, QString &error);
