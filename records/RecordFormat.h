#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <array>

// Field access on caret-separated lines (fault records, profile lines, host:port texts).
// GetFields returns fields First..First+Count-1 with the separators between them. The result
// always loses its last character, which is the terminator of a terminated field and the field's
// own last character of an unterminated one; callers append the separator where a text may lack it.
QByteArray GetFields(QByteArrayView Text, int First, int Count, char Separator);
QString GetFields(QStringView Text, int First, int Count, QChar Separator);

// Field n (from 1) of a line, as GetFields(line, n, 1, sep) without copying.
QByteArrayView FieldView(QByteArrayView line, int n, char separator = '^');

// The fields of a fault record, numbered from 1 as they stand in the line.
enum class RecordField : int {
    OpeningDate = 1, // dd.mm.yyyy
    OpeningTime,     // hh:mm
    Description,     // free text with stored line breaks
    ClosingDate,     // dd.mm.yyyy, empty while the fault is open
    ClosingTime,     // hh:mm
    Cause,           // free text with stored line breaks
    OtherSide,       // one line: the other exchange, the technician informed, a telephone number
    Note,            // free text with stored line breaks
};
// Number of fields of a fault record.
inline constexpr int RecordFieldCount = 8;

// True for the free-text fields, the ones that may hold stored line breaks.
constexpr bool HoldsLineBreaks(RecordField field)
{
    return field == RecordField::Description || field == RecordField::Cause ||
           field == RecordField::Note;
}

// A field of a record, as FieldView(line, int(field)) gives it.
inline QByteArrayView FieldView(QByteArrayView line, RecordField field)
{
    return FieldView(line, int(field));
}

// Fields 1..8 of a record, each as FieldView(line, n) gives it, found in one pass over the line.
using RecordFieldViews = std::array<QByteArrayView, RecordFieldCount>;
RecordFieldViews RecordFields(QByteArrayView line);
// One field of RecordFields' result.
constexpr QByteArrayView FieldOf(const RecordFieldViews &fields, RecordField field)
{
    return fields[size_t(int(field) - 1)];
}

// Month number read from the digits between the first two dots of the first field
// (16-bit unsigned, wrapping); 0 for a first field without dots.
quint16 RecordMonth(QByteArrayView Record);

// A line break inside a field is stored as these bytes, so that a record stays on one line.
inline constexpr char StoredCR = 12;
inline constexpr char StoredLF = 9;

// Stored line breaks restored for a multi-line edit box: StoredCR becomes CR, StoredLF LF.
QByteArray DecodeMemoText(QByteArrayView Text);
// Stored line breaks reduced to LF for a spreadsheet cell: StoredLF becomes LF, StoredCR is
// dropped. The text form serves cells already decoded (the clipboard copies the grid's cells).
QByteArray DecodeCellText(QByteArrayView Text);
QString DecodeCellText(QStringView Text);

// Chronological key of a "dd.mm.yyyy  hh:mm" text: characters 7-10, ".", 4-5, ".", 1-2, then
// 11 to the end. Ranges past the end of the text contribute what exists.
QString DateSortKey(QStringView text);
