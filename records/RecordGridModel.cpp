/*
 * Shows a list of record indexes as a table whose cells are decoded from the shared record list
 * when asked for. Every cell request passes from grid row to record index to the record's fields,
 * so replacing or reordering the indexes is enough to change what is shown. Change marks and
 * remembered fields are tied to one particular record list. ListRecords and ChooseListing work out
 * which indexes and title a tree node stands for.
 */
#include "records/RecordGridModel.h"

#include "records/MonthNames.h"
#include "records/RecordFormat.h"
#include "records/RecordText.h"

#include <numeric>

namespace {
// Records at least this long have their fields remembered while listed.
constexpr qsizetype LongRecordBytes = 64 * 1024;
// Bound on the remembered records; the memory is cleared when it is reached.
constexpr size_t MaxRememberedRecords = 1024;
} // namespace

RecordGridModel::RecordGridModel(QObject *parent) : QAbstractTableModel(parent)
{
    headings_.fill(QString(), ColumnCount);
}

void RecordGridModel::setHeadings(const QStringList &headings)
{
    headings_ = headings;
    // Missing headings become empty text, so headings() has an entry for every column.
    while (headings_.size() < ColumnCount)
        headings_.append(QString());
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void RecordGridModel::setListing(FaultRecordsPtr records, std::vector<quint32> recordIndexes)
{
    beginResetModel();
    records_ = std::move(records);
    // The remembered fields are views into the previous list's bytes, keyed by its indexes; both
    // lose their meaning once records_ changes.
    longRecordFields_.clear();
    rows_ = std::move(recordIndexes);
    const qsizetype n = qsizetype(rows_.size());
    // 27 records give 30 model rows, padded with empty ones; 28 records give exactly 28, so the
    // grid gets shorter at that step.
    modelRows_ = n >= MinGridRows - 3 ? int(n) : MinGridRows - 1;
    endResetModel();
    // Sent after the reset has ended, so a receiver of sortChanged already sees the new listing.
    setSort(-1, Qt::AscendingOrder);
}

void RecordGridModel::setRowOrder(std::vector<quint32> recordIndexes, int sortColumn,
                                  Qt::SortOrder order)
{
    // The row count is not recomputed here, so a list of another length would leave modelRows_ out
    // of step with rows_.
    Q_ASSERT(recordIndexes.size() == rows_.size());
    rows_ = std::move(recordIndexes);
    // Every column is reported, because row numbers come from the position and the other cells
    // from the record now standing there. An empty listing has no last row to name.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, ColumnCount - 1));
    setSort(sortColumn, order);
}

void RecordGridModel::setSort(int column, Qt::SortOrder order)
{
    // Without a sort column the direction has no meaning, so going from unsorted to unsorted is no
    // change, whatever the order passed.
    if (column == sortColumn_ && (column < 0 || order == sortOrder_))
        return;
    sortColumn_ = column;
    sortOrder_ = order;
    emit sortChanged();
}

void RecordGridModel::clearListing()
{
    beginResetModel();
    records_.reset();
    longRecordFields_.clear();
    rows_.clear();
    modelRows_ = MinGridRows - 1;
    endResetModel();
    setSort(-1, Qt::AscendingOrder);
}

// The heading row maps to model row -1 and so gives -1. The 64-bit result keeps that value apart
// from every quint32 index.
qint64 RecordGridModel::recordIndexAt(int gridRow) const
{
    const int row = modelRow(gridRow);
    if (row < 0 || row >= int(rows_.size()))
        return -1;
    return rows_[size_t(row)];
}

// Returns the views by value, so a caller's copy survives a later clearing of the map; the bytes
// they point to still belong to records_, which must not be null. The map changes inside a const
// method, so concurrent calls would need a lock.
RecordGridModel::Fields RecordGridModel::fieldsOf(quint32 recordIndex) const
{
    const QByteArrayView record = records_->at(recordIndex);
    if (record.size() < LongRecordBytes)
        return RecordFields(record);
    const auto found = longRecordFields_.find(recordIndex);
    if (found != longRecordFields_.end())
        return found->second;
    if (longRecordFields_.size() >= MaxRememberedRecords)
        longRecordFields_.clear();
    return longRecordFields_.emplace(recordIndex, RecordFields(record)).first->second;
}

QString RecordGridModel::shownCell(int gridRow, int column, qsizetype maxChars) const
{
    if (column < 0 || column >= ColumnCount)
        return {};
    if (gridRow == 0)
        return headings_.value(column);
    const qint64 recordIndex = recordIndexAt(gridRow);
    // setListing takes indexes unchecked, so one outside the record list is caught here and shown
    // as an empty cell.
    if (recordIndex < 0 || !records_ || !records_->isValidIndex(recordIndex))
        return {};
    switch (column) {
    case GridColumn::RowNumber:
        return QString::number(gridRow);
    case GridColumn::RecordIndex:
        return QString::number(recordIndex);
    }
    return GridCellText(fieldsOf(quint32(recordIndex)), column, maxChars);
}

void RecordGridModel::setChanges(FaultRecordsPtr records,
                                 std::shared_ptr<const YearChanges> changes)
{
    // No marks before and none now: nothing to repaint.
    if (!changes_ && !changes)
        return;
    // Without changes the record list is let go as well, so the marks do not keep it alive.
    changedRecords_ = changes ? std::move(records) : nullptr;
    changes_ = std::move(changes);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                         {ChangeRole, Qt::ToolTipRole});
}

RecordChange RecordGridModel::changeAt(int gridRow) const
{
    // Compares the list objects, not their contents: marks are stored by record index and mean
    // nothing in another list, even one with equal records.
    if (!changes_ || changedRecords_ != records_)
        return RecordChange::Unchanged;
    const qint64 recordIndex = recordIndexAt(gridRow);
    return recordIndex < 0 ? RecordChange::Unchanged : changes_->stateOf(recordIndex);
}

int RecordGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : modelRows_;
}

int RecordGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // What the view shows; an assistive tool reads the same clipped text.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return shownCell(gridRow(index.row()), index.column(), MaxCellChars);
    if (role == ChangeRole)
        return int(changeAt(gridRow(index.row())));
    // Unchanged records leave the switch and end in the empty value below, so they show no
    // tooltip.
    if (role == Qt::ToolTipRole) {
        switch (changeAt(gridRow(index.row()))) {
        case RecordChange::New:
            return QStringLiteral("Нова повреда");
        case RecordChange::Cleared:
            return QStringLiteral("Отстранена от последния преглед");
        case RecordChange::Changed:
            return QStringLiteral("Променена от последния преглед");
        case RecordChange::Unchanged:
            break;
        }
    }
    return {};
}

QVariant RecordGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal &&
        (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
        return headings_.value(section);
    return {};
}

Qt::ItemFlags RecordGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Indexes come out ascending, which is file order.
std::vector<quint32> ListRecords(const FaultRecordList &records, bool wholeYear, int month)
{
    std::vector<quint32> out;
    const qsizetype n = records.size();
    if (wholeYear) {
        out.resize(size_t(n));
        std::iota(out.begin(), out.end(), quint32(0));
        return out;
    }
    for (qsizetype i = 0; i < n; ++i) {
        if (records.month(i) == month)
            out.push_back(quint32(i));
    }
    return out;
}

ListingChoice ChooseListing(const QString &nodeText, const QString &year)
{
    // The position in MonthNames plus one is the month number, so the names must stand in calendar
    // order: the third name lists month 3. An unknown name gives -1 and falls to the whole year.
    const int monthIndex = int(MonthNames().indexOf(nodeText));
    if (nodeText == year || monthIndex < 0)
        return {true, 0, QStringLiteral("Повреди за ") + nodeText + QStringLiteral(" г.")};
    return {false, monthIndex + 1,
            QStringLiteral("Повреди за месец ") + nodeText + u' ' + year + QStringLiteral(" г.")};
}
