#pragma once

#include "records/FaultRecordList.h"
#include "records/RecordFormat.h"
#include "records/RecordText.h"
#include "records/YearChanges.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <array>
#include <unordered_map>
#include <vector>

// The record grid as a string grid: grid row 0 is the heading row (the view's horizontal header),
// grid rows 1..R-1 are model rows 0..R-2. Listed rows come first, without gaps; every row below
// them is empty. Cells are derived on demand from the records the listing was made from, so a
// refill costs one pass over the record indexes.
//
// Columns (GridColumn): 0 row number, 1 opening date and time, 2 description, 3 closing date and
// time, 4 cause, 5 record index (hidden in the view); GridCellText gives the cells of 1 to 4.
class RecordGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int ColumnCount = GridColumn::Count;
    // Row count of the grid, heading included, while 27 or fewer records are listed.
    static constexpr int MinGridRows = 31;

    // The state of a listed row's record since the user's last look (int of RecordChange), in
    // every column; the tooltip names it.
    static constexpr int ChangeRole = Qt::UserRole + 1;

    explicit RecordGridModel(QObject *parent = nullptr);

    // What changed in records since the last look; rows are marked while the listing is of
    // these records. Null: no marks.
    void setChanges(FaultRecordsPtr records, std::shared_ptr<const YearChanges> changes);
    // The state of a listed grid row's record (Unchanged for any other row).
    RecordChange changeAt(int gridRow) const;

    // Grid row <-> model row, kept in one place.
    static int modelRow(int gridRow) { return gridRow - 1; }
    static int gridRow(int modelRow) { return modelRow + 1; }

    // Headings of grid row 0.
    void setHeadings(const QStringList &headings);
    QStringList headings() const { return headings_; }

    // Replaces the listing in one model reset. The row count becomes 31 for up to 27 rows and
    // n + 1 from 28 on, as the string grid keeps it.
    void setListing(FaultRecordsPtr records, std::vector<quint32> recordIndexes);
    // Reorders the listed rows (a permutation of the current listing); rows are renumbered. The
    // listing is then sorted by sortColumn in order (-1: by none), until the listing is replaced.
    void setRowOrder(std::vector<quint32> recordIndexes, int sortColumn = -1,
                     Qt::SortOrder order = Qt::AscendingOrder);
    // The column the listed rows are sorted by (-1 when in listing order), and the direction.
    int sortColumn() const { return sortColumn_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }
    // Empties every row and sets the row count back to 31.
    void clearListing();

    // R: the grid's row count, heading row included.
    int gridRowCount() const { return rowCount() + 1; }
    // Number of listed rows n (grid rows 1..n).
    int listedCount() const { return int(rows_.size()); }
    // Record index of a listed grid row (1..n), -1 for any other row.
    qint64 recordIndexAt(int gridRow) const;
    // Text of a cell exactly as a string grid would hold it; row 0 gives the headings,
    // empty rows and rows outside the grid give empty text.
    QString cell(int gridRow, int column) const { return shownCell(gridRow, column, -1); }
    // The first maxChars characters of cell() (all when negative), decoding no more than that:
    // what the view shows of a cell (MaxCellChars).
    QString shownCell(int gridRow, int column, qsizetype maxChars) const;
    const std::vector<quint32> &listedRecordIndexes() const { return rows_; }
    const FaultRecordsPtr &records() const { return records_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    using Fields = RecordFieldViews;
    // RecordFields of a record of records(); recordIndex must be valid there. Those of long
    // records are remembered while the listing stands, so that repainting a row, or opening its
    // record, does not search a huge field for its end again.
    Fields fieldsOf(quint32 recordIndex) const;

signals:
    // sortColumn() or sortOrder() changed.
    void sortChanged();

private:
    void setSort(int column, Qt::SortOrder order);

    FaultRecordsPtr records_;
    FaultRecordsPtr changedRecords_;
    std::shared_ptr<const YearChanges> changes_;
    mutable std::unordered_map<quint32, Fields> longRecordFields_;
    std::vector<quint32> rows_;
    int modelRows_ = MinGridRows - 1;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    QStringList headings_;
};

// Record indexes of the records listed for a month (1..12), in file order; month 0 with
// wholeYear true lists every record. A record is matched by RecordMonth alone.
std::vector<quint32> ListRecords(const FaultRecordList &records, bool wholeYear, int month);

// What a tree node lists: the whole year (month 0) or one month (1..12), and the grid's title.
struct ListingChoice {
    bool wholeYear = true;
    int month = 0;
    QString title;
};
// The listing for a node text under the tree's year. The year node lists the whole year; so does
// a node text that is neither the year nor a month name (titled with that text).
ListingChoice ChooseListing(const QString &nodeText, const QString &year);
