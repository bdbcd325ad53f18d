#pragma once

#include "records/RecordFormat.h"

#include <QByteArrayView>
#include <QString>
#include <array>
#include <optional>

// Texts of a record as the grid and the detail panel show them. Only what is shown is decoded,
// so a field of hundreds of megabytes costs no more than a short one.

// A grid cell shows one clipped line; longer stored texts are cut for display.
inline constexpr qsizetype MaxCellChars = 2000;
// The detail panel shows at most this many characters of a field.
inline constexpr qsizetype MaxDetailChars = 100000;

// Columns of the record grid.
namespace GridColumn {
enum : int {
    RowNumber = 0,   // the row's position in the listing, from 1
    Opening = 1,     // opening date, two spaces, opening time
    Description = 2, // the description as stored, line breaks still encoded
    Closing = 3,     // closing date, two spaces, closing time
    Cause = 4,       // the cause as stored
    RecordIndex = 5, // the record's index in the year (hidden)
    Count = 6,
};
} // namespace GridColumn

// The fields a grid cell of a record is made of: one field, or two joined by two spaces.
struct GridCellFields {
    RecordField first;
    std::optional<RecordField> second;
};
// The fields of a column's cells; std::nullopt for the columns not taken from the record
// (row number, record index) and for columns outside the grid.
constexpr std::optional<GridCellFields> GridCellSource(int column)
{
    switch (column) {
    case GridColumn::Opening:
        return GridCellFields{RecordField::OpeningDate, RecordField::OpeningTime};
    case GridColumn::Description:
        return GridCellFields{RecordField::Description, std::nullopt};
    case GridColumn::Closing:
        return GridCellFields{RecordField::ClosingDate, RecordField::ClosingTime};
    case GridColumn::Cause:
        return GridCellFields{RecordField::Cause, std::nullopt};
    }
    return std::nullopt;
}
// What separates the two fields of a joined cell.
inline constexpr char GridCellJoint[] = "  ";

// The text of a grid cell of a record (columns 1 to 4, after GridCellSource): the text the grid
// shows, the clipboard copies and the sorter orders. The first maxChars characters of the cell,
// all of it when maxChars is negative; any other column is empty.
QString GridCellText(const RecordFieldViews &fields, int column, qsizetype maxChars = -1);
// The same from the record line itself.
QString GridCellText(QByteArrayView record, int column);

// A field as a spreadsheet cell holds it: the free-text fields with their stored line breaks
// decoded (DecodeCellText), the others as stored.
QString SheetCellText(QByteArrayView record, RecordField field);

// A field as the detail panel shows it: its first MaxDetailChars stored characters, decoded
// (multiLine: stored line breaks restored, each CR LF, CR or LF one line break), followed by
// MoreCharsNote of the rest when the field is longer.
QString DetailFieldText(QByteArrayView field, bool multiLine);
// Field of a record as the detail panel shows it: multi-line for the free-text fields.
QString DetailFieldText(const RecordFieldViews &fields, RecordField field);

// "… (още N знака)" for count stored characters left out; N grouped by thousands with no-break
// spaces, so the note never wraps inside the number.
QString MoreCharsNote(qint64 count);
