#pragma once

#include <QStringList>

// The 12 Bulgarian month names, January first.
const QStringList &MonthNames();
