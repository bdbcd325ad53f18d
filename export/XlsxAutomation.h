#pragma once

#include "export/ExcelAutomation.h"

// The program's own stand-in for the spreadsheet program's automation server: its objects record
// into in-memory sheets (XlsxSheet) and SaveAs writes an .xlsx file. Hidden, single-worksheet
// workbooks only (the template kind xlWBATWorksheet).
std::unique_ptr<ExcelAutomation::Application> createXlsxApplication();
