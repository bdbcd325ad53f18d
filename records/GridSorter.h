#pragma once

#include "records/FaultRecordList.h"

#include <QLocale>
#include <QString>
#include <functional>
#include <vector>

// Orders the listed rows of the record grid by one of its columns, ascending or descending:
//   columns 1 and 3: DateSortKey of the column's cell followed by DateSortKey of column 1,
//                    collated as one text;
//   columns 2 and 4: the cell text exactly as shown (stored line-break bytes included), then
//                    DateSortKey of column 1;
//   columns 0 and 5: the row number (from 1) or the record index as decimal text, then
//                    DateSortKey of column 1;
// rows whose keys are equal keep the order of their former row numbers compared as text, so
// former row 10 comes before former row 9. Texts are collated by the locale without regard to
// letter case. The cells are those of GridCellText, so the rows are ordered by what is shown.
// Descending reverses the order of the keys only: rows whose keys are equal keep the order the
// ascending sort gives them.
//
// Each distinct key is collated once (ICU sort keys through QCollator); texts made only of digits,
// dots, colons and spaces, as dates and times are, are ranked without ICU by weights that are
// taken from the collator itself, so they order exactly as it orders them. In the languages
// whose collation has no contractions, other texts made of characters with one primary weight
// each are ranked by such weights too.
class GridSorter {
public:
    explicit GridSorter(const QLocale &locale = QLocale());

    // Asked between the stretches of work, on the thread that sorts: once it returns true the
    // sort stops early and sortedRows returns an empty vector (a sort whose result nobody waits
    // for any more need not run to its end).
    void setCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

    // The record indexes of rows (the listing in grid order, row 1 first) in their sorted order,
    // by column 0 to 5 of the grid; rows unchanged for any other column. Every index in rows
    // must be valid in records.
    std::vector<quint32> sortedRows(const FaultRecordList &records,
                                    const std::vector<quint32> &rows, int column,
                                    Qt::SortOrder order = Qt::AscendingOrder) const;

    // The text of a grid cell of a record as the grid shows it (columns 1 to 4): GridCellText.
    static QString cellText(QByteArrayView record, int column);

private:
    QLocale locale_;
    std::function<bool()> cancelled_;
};
