#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The fault records of one year: the file's bytes kept as they are (Windows-1251) and an index
// of its lines. A record's position, counted from 0, is its record index.
class FaultRecordList {
public:
    FaultRecordList() = default;

    // Splits the bytes into lines ending at CR LF, LF or CR. An empty line holds no record and
    // gets no index entry (so a file of nothing but line ends costs no memory beyond its bytes);
    // every other line is a record. NUL bytes and bytes undefined in the code page are data like
    // any other. The index is sized exactly by a first counting pass.
    // Throws std::bad_alloc when the index cannot be had.
    static FaultRecordList fromBytes(QByteArray bytes);
    // The same in one pass: the index is sized from the first lines' length and grows as needed.
    // It is counted exactly only when the estimate falls short or would not fit, with the bytes,
    // in limit bytes; when the exact index does not fit either, the result is empty and *needed
    // (may be null) tells what the bytes and the index take. A set cancel flag ends the indexing
    // early (the list is then incomplete and is to be dropped).
    static std::optional<FaultRecordList> fromBytesWithin(QByteArray bytes, qint64 limit,
                                                          const std::atomic<bool> *cancel,
                                                          qint64 *needed = nullptr);
    // The number of records fromBytes makes of bytes, and the bytes its index takes for them.
    static qint64 countRecords(QByteArrayView bytes);
    static constexpr qint64 IndexBytesPerRecord =
        sizeof(qint64) + sizeof(quint32) + sizeof(quint16);

    qsizetype size() const { return qsizetype(starts_.size()); }
    bool isEmpty() const { return starts_.empty(); }
    // True when index names a record of the list.
    bool isValidIndex(qint64 index) const { return index >= 0 && index < size(); }
    // RecordMonth of the record, computed once while loading. index must be valid.
    quint16 month(qsizetype index) const { return months_[size_t(index)]; }
    // The year's bytes as loaded, line ends included (what a year file of them holds).
    QByteArrayView bytes() const { return bytes_; }
    // The record's bytes without its line end. index must be valid.
    QByteArrayView at(qsizetype index) const
    {
        return QByteArrayView(bytes_.constData() + starts_[size_t(index)], lengths_[size_t(index)]);
    }

private:
    friend class FaultRecordBuilder;
    void reserveAll(qint64 entries);
    // Indexes the lines of bytes_[from, to), which must end at a line end or at the end.
    void indexLines(qint64 from, qint64 to);
    void addLine(const char *data, qint64 start, qint64 end);

    QByteArray bytes_;
    std::vector<qint64> starts_;
    std::vector<quint32> lengths_;
    // Computed while each line is still in the cache: a month listing then reads 2 bytes a
    // record instead of touching every record's first field again.
    std::vector<quint16> months_;
};

// Builds a list from bytes that arrive in pieces (an archive inflated while it downloads):
// each complete line is indexed as soon as its end has arrived, so that finishing costs only
// the last lines. The result equals fromBytes of all the bytes, whatever the pieces.
class FaultRecordBuilder {
public:
    // expectedBytes: the total when known (the space is taken at once), else 0.
    explicit FaultRecordBuilder(qint64 expectedBytes = 0);
    // Throws std::bad_alloc when the bytes or their index cannot be had.
    void append(QByteArrayView piece);
    qint64 bytes() const { return list_.bytes_.size(); }
    FaultRecordList finish();

private:
    FaultRecordList list_;
    qint64 indexed_ = 0; // bytes up to here are indexed (they end with an LF)
    qint64 expected_ = 0;
    bool reserved_ = false;
};

using FaultRecordsPtr = std::shared_ptr<const FaultRecordList>;

// Why LoadYearFile failed (Failed::code).
namespace LoadError {
enum : int {
    Read = 0,      // the file cannot be opened or read
    Memory = 1,    // the file and its index do not fit in the memory there is
    Cancelled = 2, // the cancel flag was set
    Rejected = 3,  // the accept check refused the bytes
};
}

struct LoadOptions {
    // Checked between steps and while indexing; when set the load ends with Cancelled.
    const std::atomic<bool> *cancel = nullptr;
    // Sees the file's bytes, on a thread of its own beside their indexing (it must not touch
    // anything the caller's thread uses meanwhile); false fails the load with Rejected.
    std::function<bool(QByteArrayView bytes)> accept;
    // Bytes the file and its index may take; 0: the memory the system has available
    // (MemAvailable, and the address-space limit when one is set).
    qint64 memoryLimit = 0;
};

// Reads a year data file whole. The one way FaultRecords is replaced from a file. The file's size
// and then its index are checked against the memory limit before anything of that size is
// allocated, and an allocation that fails all the same fails the load: never an abort. On failure
// the code is a LoadError and the reason one line in the user's language.
Result<FaultRecordsPtr> LoadYearFile(const QString &path, const LoadOptions &options = {});

// The memory the system can give this process now: MemAvailable from /proc/meminfo, bounded by
// the address-space limit; a large number when neither is known.
qint64 AvailableMemory();
