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

// Number of fields of a fault record.
inline constexpr int RecordFieldCount = 8;
// Fields 1..8 of a record, each as FieldView(line, n) gives it, found in one pass over the line.
std::array<QByteArrayView, RecordFieldCount> RecordFields(QByteArrayView line);

// Month number read from the digits between the first two dots of the first field
// (16-bit unsigned, wrapping); 0 for a first field without dots.
quint16 RecordMonth(QByteArrayView Record);

// Stored line breaks (byte 12 for CR, byte 9 for LF) restored for a multi-line edit box.
QByteArray DecodeMemoText(QByteArrayView Text);
// Stored line breaks reduced to LF for a spreadsheet cell: byte 9 becomes LF, byte 12 is dropped.
QByteArray DecodeCellText(QByteArrayView Text);

// Chronological key of a "dd.mm.yyyy  hh:mm" text: characters 7-10, ".", 4-5, ".", 1-2, then
// 11 to the end. Ranges past the end of the text contribute what exists.
QString DateSortKey(QStringView text);
