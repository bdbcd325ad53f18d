/*
 * Completes file names: "list" becomes "list.xlsx", while "list.XLSX" stays.
 */
#include "export/ExportFileName.h"

QString withFileSuffix(const QString &name, const QString &suffix)
{
    // The dot counts in the comparison, so "myxlsx" becomes "myxlsx.xlsx".
    const QString ending = QLatin1Char('.') + suffix;
    return name.endsWith(ending, Qt::CaseInsensitive) ? name : name + ending;
}

QString ExportFileName(const QString &name)
{
    return withFileSuffix(name, QStringLiteral("xlsx"));
}
