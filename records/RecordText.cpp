#include "records/RecordText.h"

#include "records/Cp1251.h"

#include <algorithm>

namespace {

// The first maxBytes bytes, all of them when maxBytes is negative. One byte is one character in
// Windows-1251, so this is the first maxBytes characters of the decoded text.
QByteArrayView firstBytes(QByteArrayView bytes, qsizetype maxBytes)
{
    return maxBytes < 0 ? bytes : bytes.first(std::min(bytes.size(), maxBytes));
}

} // namespace

QString GridCellText(const std::array<QByteArrayView, RecordFieldCount> &fields, int column,
                     qsizetype maxChars)
{
    switch (column) {
    case 1:
    case 3: {
        const bool opening = column == 1;
        QByteArray cell = firstBytes(fields[opening ? 0 : 3], maxChars).toByteArray();
        cell += "  ";
        cell += firstBytes(fields[opening ? 1 : 4], maxChars);
        return Cp1251::decode(firstBytes(cell, maxChars));
    }
    case 2:
    case 4:
        return Cp1251::decode(firstBytes(fields[column == 2 ? 2 : 5], maxChars));
    }
    return {};
}

QString DetailFieldText(QByteArrayView field, bool multiLine)
{
    const QByteArrayView shown = firstBytes(field, MaxDetailChars);
    QString text;
    if (multiLine) {
        text = Cp1251::decode(DecodeMemoText(shown));
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(u'\r', u'\n');
    } else {
        text = Cp1251::decode(shown);
    }
    if (field.size() > shown.size())
        text += MoreCharsNote(field.size() - shown.size());
    return text;
}

QString MoreCharsNote(qint64 count)
{
    QString digits = QString::number(count);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QChar(0x00A0));
    return QStringLiteral("… (още ") + digits +
           (count == 1 ? QStringLiteral(" знак)") : QStringLiteral(" знака)"));
}
