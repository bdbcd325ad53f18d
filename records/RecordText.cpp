/*
 * Turns stored Windows-1251 bytes into the strings shown in grid cells, spreadsheet cells and the
 * detail panel. Where a length limit applies, bytes are cut before decoding, so the hidden
 * remainder is never converted. Overloads taking a whole record or its field views pick the fields
 * and pass them on.
 */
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

QString GridCellText(const RecordFieldViews &fields, int column, qsizetype maxChars)
{
    const std::optional<GridCellFields> source = GridCellSource(column);
    if (!source)
        return {};
    const QByteArrayView first = firstBytes(FieldOf(fields, source->first), maxChars);
    if (!source->second)
        return Cp1251::decode(first);
    QByteArray cell = first.toByteArray();
    // Both parts are clipped before joining, so with a limit the temporary holds at most 2 *
    // maxChars + 2 bytes; the last cut restores the limit.
    cell += GridCellJoint;
    cell += firstBytes(FieldOf(fields, *source->second), maxChars);
    return Cp1251::decode(firstBytes(cell, maxChars));
}

QString GridCellText(QByteArrayView record, int column)
{
    return GridCellText(RecordFields(record), column);
}

QString SheetCellText(QByteArrayView record, RecordField field)
{
    const QByteArrayView stored = FieldView(record, field);
    if (!HoldsLineBreaks(field))
        return Cp1251::decode(stored);
    return Cp1251::decode(DecodeCellText(stored));
}

QString DetailFieldText(QByteArrayView field, bool multiLine)
{
    const QByteArrayView shown = firstBytes(field, MaxDetailChars);
    QString text;
    if (multiLine) {
        text = Cp1251::decode(DecodeMemoText(shown));
        // CR LF goes first; replacing lone CR earlier would turn one CR LF into two breaks.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(u'\r', u'\n');
    } else {
        text = Cp1251::decode(shown);
    }
    // Counts stored bytes: a field of 100005 leaves 5.
    if (field.size() > shown.size())
        text += MoreCharsNote(field.size() - shown.size());
    return text;
}

QString DetailFieldText(const RecordFieldViews &fields, RecordField field)
{
    return DetailFieldText(FieldOf(fields, field), HoldsLineBreaks(field));
}

QString MoreCharsNote(qint64 count)
{
    QString digits = QString::number(count);
    // Inserting from the right keeps the remaining positions valid: 1234567 is split at 4, then 1.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QChar(0x00A0));
    return QStringLiteral("… (още ") + digits +
           (count == 1 ? QStringLiteral(" знак)") : QStringLiteral(" знака)"));
}
