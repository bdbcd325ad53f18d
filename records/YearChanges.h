#pragma once

#include "core/Result.h"
#include "records/FaultRecordList.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <array>
#include <atomic>
#include <vector>

// What changed in a year's records since the version the user last saw.
//
// The same fault is recognised by its opening date, opening time, description and other side
// (fields 1, 2, 3 and 7, compared as stored). Among the records of one fault, equal lines are
// paired first; the rest are paired in file order. A record of the new version is
//   new      when no record of the seen version is paired with it;
//   cleared  when its closing date was blank in the seen version and is set now;
//   changed  when any other field differs.
// A record of the seen version paired with none of the new one is removed (it has no row).

// The state of one record of the new version.
enum class RecordChange : quint8 { Unchanged = 0, New, Cleared, Changed };

// What the comparison keeps of a version the user saw: per record, in file order, a hash of the
// fault (its four identifying fields), a hash of the whole line, and whether it was open. About
// 17 bytes a record, so the seen version costs far less than the year itself.
class SeenYear {
public:
    SeenYear() = default;
    // The digest of these records; a set cancel flag ends it early (the digest is then to be
    // dropped).
    static SeenYear of(const FaultRecordList &records, const std::atomic<bool> *cancel = nullptr);

    // The file form: a header (magic, version, when it was seen, the record count) and the
    // entries. fromBytes refuses anything but exactly that, whatever the bytes hold.
    QByteArray toBytes() const;
    // The file form of the digest of these records seen at seenAt, written as each record is
    // digested: what of(records) with that seenAt gives by toBytes(), in 17 bytes a record
    // instead of 24 more for the entries on the way (a year is kept as seen while it is on
    // show). A set cancel flag ends it early (the bytes are then to be dropped).
    static QByteArray bytesOf(const FaultRecordList &records, const QDateTime &seenAt,
                              const std::atomic<bool> *cancel = nullptr);
    static Result<SeenYear> fromBytes(QByteArrayView bytes);

    qsizetype size() const { return qsizetype(entries_.size()); }
    // When the user last saw this version (UTC); set by whoever records the look.
    QDateTime seenAt;

    struct Entry {
        quint64 fault = 0;
        quint64 line = 0;
        bool open = false;
        bool operator==(const Entry &) const = default;
    };
    const std::vector<Entry> &entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// The comparison of a year with the version the user saw.
struct YearChanges {
    // One state per record of the new version, by record index.
    std::vector<RecordChange> states;
    qint64 added = 0;
    qint64 cleared = 0;
    qint64 changed = 0;
    qint64 removed = 0;
    // New records per month (index 1..12; index 0 counts records of no valid month).
    std::array<qint64, 13> addedPerMonth{};

    bool isEmpty() const { return added == 0 && cleared == 0 && changed == 0 && removed == 0; }
    RecordChange stateOf(qsizetype index) const
    {
        return index >= 0 && size_t(index) < states.size() ? states[size_t(index)]
                                                           : RecordChange::Unchanged;
    }
};

// Compares current with the version seen. Runs in O(n log n) whatever the records hold (many
// records of one fault included); meant for a worker thread. A set cancel flag ends it early
// (the result is then to be dropped).
YearChanges CompareYears(const SeenYear &seen, const FaultRecordList &current,
                         const std::atomic<bool> *cancel = nullptr);
