#pragma once

#include "records/RecordFormat.h"

#include <QByteArrayView>
#include <QString>
#include <array>

// Texts of a record as the grid and the detail panel show them. Only what is shown is decoded,
// so a field of hundreds of megabytes costs no more than a short one.

// A grid cell shows one clipped line; longer stored texts are cut for display.
inline constexpr qsizetype MaxCellChars = 2000;
// The detail panel shows at most this many characters of a field.
inline constexpr qsizetype MaxDetailChars = 100000;

// Grid cell of a record (columns 1 to 4) from its fields: "date  time" of fields 1 and 2
// (column 1) or 4 and 5 (column 3), field 3 (column 2) or 6 (column 4) as stored. The first
// maxChars characters of the cell, all of it when maxChars is negative; any other column is empty.
QString GridCellText(const std::array<QByteArrayView, RecordFieldCount> &fields, int column,
                     qsizetype maxChars = -1);

// A field as the detail panel shows it: its first MaxDetailChars stored characters, decoded
// (multiLine: stored line breaks restored, each CR LF, CR or LF one line break), followed by
// MoreCharsNote of the rest when the field is longer.
QString DetailFieldText(QByteArrayView field, bool multiLine);

// "… (още N знака)" for count stored characters left out; N grouped by thousands with no-break
// spaces, so the note never wraps inside the number.
QString MoreCharsNote(qint64 count);
