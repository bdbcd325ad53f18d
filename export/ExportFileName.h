#pragma once

#include <QString>

// The name a file is saved under when the user chose `name`: ".suffix" appended unless the name
// already ends with it in any letter case. Any other dot is part of the name ("Отчет 05.03.2009",
// "report.xls" get the suffix too).
QString withFileSuffix(const QString &name, const QString &suffix);

// The workbook's name: withFileSuffix(name, "xlsx").
QString ExportFileName(const QString &name);
