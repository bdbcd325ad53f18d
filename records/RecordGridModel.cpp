#include "records/RecordGridModel.h"

#include "records/Cp1251.h"
#include "records/RecordFormat.h"

#include <numeric>

namespace {
// A grid cell shows one clipped line; very long stored texts are cut for display only.
constexpr qsizetype MaxShownChars = 2000;

QString dateTimeCell(QByteArrayView record, int dateField, int timeField)
{
    QString text = Cp1251::decode(FieldView(record, dateField));
    text += QLatin1String("  ");
    text += Cp1251::decode(FieldView(record, timeField));
    return text;
}

QString textCell(QByteArrayView record, int field)
{
    return Cp1251::decode(FieldView(record, field));
}
} // namespace

RecordGridModel::RecordGridModel(QObject *parent) : QAbstractTableModel(parent)
{
    headings_.fill(QString(), ColumnCount);
}

void RecordGridModel::setHeadings(const QStringList &headings)
{
    headings_ = headings;
    while (headings_.size() < ColumnCount)
        headings_.append(QString());
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void RecordGridModel::setListing(FaultRecordsPtr records, std::vector<quint32> recordIndexes)
{
    beginResetModel();
    records_ = std::move(records);
    rows_ = std::move(recordIndexes);
    const qsizetype n = qsizetype(rows_.size());
    modelRows_ = n >= MinGridRows - 3 ? int(n) : MinGridRows - 1;
    endResetModel();
}

void RecordGridModel::setRowOrder(std::vector<quint32> recordIndexes)
{
    Q_ASSERT(recordIndexes.size() == rows_.size());
    rows_ = std::move(recordIndexes);
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, ColumnCount - 1));
}

void RecordGridModel::clearListing()
{
    beginResetModel();
    records_.reset();
    rows_.clear();
    modelRows_ = MinGridRows - 1;
    endResetModel();
}

qint64 RecordGridModel::recordIndexAt(int gridRow) const
{
    const int row = modelRow(gridRow);
    if (row < 0 || row >= int(rows_.size()))
        return -1;
    return rows_[size_t(row)];
}

QString RecordGridModel::cell(int gridRow, int column) const
{
    if (column < 0 || column >= ColumnCount)
        return {};
    if (gridRow == 0)
        return headings_.value(column);
    const qint64 recordIndex = recordIndexAt(gridRow);
    if (recordIndex < 0 || !records_ || !records_->isValidIndex(recordIndex))
        return {};
    const QByteArrayView record = records_->at(recordIndex);
    switch (column) {
    case 0:
        return QString::number(gridRow);
    case 1:
        return dateTimeCell(record, 1, 2);
    case 2:
        return textCell(record, 3);
    case 3:
        return dateTimeCell(record, 4, 5);
    case 4:
        return textCell(record, 6);
    case 5:
        return QString::number(recordIndex);
    }
    return {};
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
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        QString text = cell(gridRow(index.row()), index.column());
        if (role == Qt::DisplayRole && text.size() > MaxShownChars)
            text.truncate(MaxShownChars);
        return text;
    }
    return {};
}

QVariant RecordGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
        return headings_.value(section);
    return {};
}

Qt::ItemFlags RecordGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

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
