/*
 * Gives fixed answers whatever the arguments: an invalid size, -1 and false.
 */
#include "app/MyUtils.h"

QSize AverageCharSize(const QFont &) { return {}; }
int MulDiv(int, int, int) { return -1; }
bool PromptText(const QString &, const QString &, bool, QString &) { return false; }
