#pragma once

#include "export/ChartSheet.h"
#include "overview/OverviewStats.h"

// The workbook sheet "Обзор": the overview's tables (months, the three top lists, totals) and
// the same charts as the window, native to the spreadsheet and drawn from those tables.
namespace OverviewSheet {

inline const QString SheetName = QStringLiteral("Обзор");

// The sheet for stats of the listing titled title.
ChartSheet build(const OverviewStats &stats, const QString &title);

} // namespace OverviewSheet
