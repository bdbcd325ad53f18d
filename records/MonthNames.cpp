/*
 * Builds the list once, on the first call, and returns the same one by reference afterwards; index
 * 0 is January, 11 December.
 */
#include "records/MonthNames.h"

const QStringList &MonthNames()
{
    static const QStringList names = {
        QStringLiteral("Януари"),   QStringLiteral("Февруари"), QStringLiteral("Март"),
        QStringLiteral("Април"),    QStringLiteral("Май"),      QStringLiteral("Юни"),
        QStringLiteral("Юли"),      QStringLiteral("Август"),   QStringLiteral("Септември"),
        QStringLiteral("Октомври"), QStringLiteral("Ноември"),  QStringLiteral("Декември")};
    return names;
}
