#pragma once

#include "core/Result.h"
#include "export/ChartSheet.h"

#include <xlsxwriter.h>

// Adds sheet to workbook as a worksheet of its own, with its cells, column widths and charts.
// Fails, saying why, when libxlsxwriter refuses a part; the workbook is then to be abandoned by
// the caller.
Result<> WriteChartSheet(lxw_workbook *workbook, const ChartSheet &sheet);
