#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <vector>

// The fault records of one year: the file's bytes kept as they are (Windows-1251) and an index
// of its lines. A record's position, counted from 0, is its record index.
class FaultRecordList {
public:
    FaultRecordList() = default;

    // Splits the bytes into lines ending at CR LF, LF or CR. A terminator at the very end does not
    // start another record; every other line, empty ones included, is a record. NUL bytes and
    // bytes undefined in the code page are data like any other.
    static FaultRecordList fromBytes(QByteArray bytes);

    qsizetype size() const { return qsizetype(starts_.size()); }
    bool isEmpty() const { return starts_.empty(); }
    // True when index names a record of the list.
    bool isValidIndex(qint64 index) const { return index >= 0 && index < size(); }
    // RecordMonth of the record, computed once while loading. index must be valid.
    quint16 month(qsizetype index) const { return months_[size_t(index)]; }
    // The record's bytes without its line end. index must be valid.
    QByteArrayView at(qsizetype index) const
    {
        return QByteArrayView(bytes_.constData() + starts_[size_t(index)], lengths_[size_t(index)]);
    }

private:
    QByteArray bytes_;
    std::vector<qint64> starts_;
    std::vector<quint32> lengths_;
    // Computed while each line is still in the cache: a month listing then reads 2 bytes a
    // record instead of touching every record's first field again.
    std::vector<quint16> months_;
};

using FaultRecordsPtr = std::shared_ptr<const FaultRecordList>;

// Reads a year data file whole. The one way FaultRecords is replaced from a file. On failure the
// reason is the reading error's text.
Result<FaultRecordsPtr> LoadYearFile(const QString &path);
