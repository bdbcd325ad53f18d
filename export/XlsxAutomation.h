#pragma once

#include "export/ExcelAutomation.h"

// The program's own stand-in for the spreadsheet program's automation server: its objects record
// into in-memory sheets (XlsxSheet) and SaveAs writes an .xlsx file. Hidden, single-worksheet
// workbooks only (the template kind xlWBATWorksheet). A request on stop ends a SaveAs under way
// without leaving a file (ExportStop).
std::unique_ptr<ExcelAutomation::Application>
createXlsxApplication(std::shared_ptr<ExportStop> stop = {});
