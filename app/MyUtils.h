#pragma once

#include <QSize>
#include <QString>

class QFont;

// Average character size (X, Y) of a font: X is the width of "A".."Z""a".."z" divided by 52,
// truncated; Y is the height of that text.
QSize AverageCharSize(const QFont &font);

// a * b / c with a 64-bit intermediate, rounded to the nearest integer; -1 when c is 0.
int MulDiv(int a, int b, int c);

// A modal one-line prompt built in code. Returns true only when closed with "Ok"; then value
// holds the typed text. Otherwise value is left as it was.
bool PromptText(const QString &caption, const QString &prompt, bool masked, QString &value);
