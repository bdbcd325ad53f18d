#include "records/YearChanges.h"

#include "records/RecordFormat.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <xxhash.h>

namespace {

constexpr char Magic[8] = {'K', 'L', 'M', 'S', 'E', 'E', 'N', '1'};
constexpr quint32 FormatVersion = 1;
constexpr qsizetype HeaderBytes = 8 + 4 + 8 + 8;
constexpr qsizetype EntryBytes = 8 + 8 + 1;
// Records handled between two looks at the cancel flag.
constexpr qsizetype PollEvery = 4096;

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

bool isBlank(QByteArrayView field)
{
    return std::all_of(field.begin(), field.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

quint64 hashOf(QByteArrayView bytes, quint64 seed = 0)
{
    return XXH3_64bits_withSeed(bytes.data(), size_t(bytes.size()), seed);
}

SeenYear::Entry entryOf(QByteArrayView record)
{
    const RecordFieldViews fields = RecordFields(record);
    // Each field is hashed whole with the previous hash as its seed, so no two different field
    // splits give the same chain.
    quint64 fault = hashOf(FieldOf(fields, RecordField::OpeningDate));
    fault = hashOf(FieldOf(fields, RecordField::OpeningTime), fault);
    fault = hashOf(FieldOf(fields, RecordField::Description), fault);
    fault = hashOf(FieldOf(fields, RecordField::OtherSide), fault);
    return {fault, hashOf(record), isBlank(FieldOf(fields, RecordField::ClosingDate))};
}

// An entry with its record index, ordered by fault, then line, then file order: the records of
// one fault lie together, with equal lines side by side.
struct Keyed {
    SeenYear::Entry entry;
    quint32 index;
};
bool byFaultLineIndex(const Keyed &a, const Keyed &b)
{
    if (a.entry.fault != b.entry.fault)
        return a.entry.fault < b.entry.fault;
    if (a.entry.line != b.entry.line)
        return a.entry.line < b.entry.line;
    return a.index < b.index;
}
bool byIndex(const Keyed &a, const Keyed &b)
{
    return a.index < b.index;
}

std::vector<Keyed> keyed(const std::vector<SeenYear::Entry> &entries)
{
    std::vector<Keyed> out;
    out.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        out.push_back({entries[i], quint32(i)});
    std::sort(out.begin(), out.end(), byFaultLineIndex);
    return out;
}

void writeU64(char *at, quint64 value)
{
    qToLittleEndian(value, at);
}

} // namespace

SeenYear SeenYear::of(const FaultRecordList &records, const std::atomic<bool> *cancel)
{
    SeenYear seen;
    seen.entries_.reserve(size_t(records.size()));
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i % PollEvery == 0 && cancelled(cancel))
            break;
        seen.entries_.push_back(entryOf(records.at(i)));
    }
    return seen;
}

QByteArray SeenYear::toBytes() const
{
    QByteArray out(HeaderBytes + qsizetype(entries_.size()) * EntryBytes, Qt::Uninitialized);
    char *at = out.data();
    std::memcpy(at, Magic, sizeof Magic);
    qToLittleEndian(FormatVersion, at + 8);
    writeU64(at + 12, quint64(seenAt.isValid() ? seenAt.toMSecsSinceEpoch() : 0));
    writeU64(at + 20, quint64(entries_.size()));
    at += HeaderBytes;
    for (const Entry &e : entries_) {
        writeU64(at, e.fault);
        writeU64(at + 8, e.line);
        at[16] = e.open ? 1 : 0;
        at += EntryBytes;
    }
    return out;
}

Result<SeenYear> SeenYear::fromBytes(QByteArrayView bytes)
{
    const Failed damaged{0, QCoreApplication::translate("SeenYear", "Записът на последния "
                                                                    "преглед е повреден.")};
    if (bytes.size() < HeaderBytes || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0 ||
        qFromLittleEndian<quint32>(bytes.data() + 8) != FormatVersion)
        return damaged;
    const quint64 count = qFromLittleEndian<quint64>(bytes.data() + 20);
    // The count is checked against the bytes there are before anything of its size is made.
    if (count != quint64(bytes.size() - HeaderBytes) / EntryBytes ||
        (bytes.size() - HeaderBytes) % EntryBytes != 0)
        return damaged;
    SeenYear seen;
    const qint64 msecs = qFromLittleEndian<qint64>(bytes.data() + 12);
    if (msecs != 0)
        seen.seenAt = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
    seen.entries_.reserve(size_t(count));
    const char *at = bytes.data() + HeaderBytes;
    for (quint64 i = 0; i < count; ++i, at += EntryBytes) {
        if (at[16] != 0 && at[16] != 1)
            return damaged;
        seen.entries_.push_back(
            {qFromLittleEndian<quint64>(at), qFromLittleEndian<quint64>(at + 8), at[16] == 1});
    }
    return seen;
}

YearChanges CompareYears(const SeenYear &seen, const FaultRecordList &current,
                         const std::atomic<bool> *cancel)
{
    YearChanges changes;
    const SeenYear now = SeenYear::of(current, cancel);
    if (cancelled(cancel))
        return changes;
    changes.states.assign(size_t(current.size()), RecordChange::Unchanged);

    const std::vector<Keyed> before = keyed(seen.entries());
    const std::vector<Keyed> after = keyed(now.entries());
    std::vector<Keyed> leftBefore, leftAfter;
    size_t b = 0, a = 0;
    qsizetype handled = 0;
    while (b < before.size() || a < after.size()) {
        if (++handled % PollEvery == 0 && cancelled(cancel))
            return YearChanges{};
        // The next fault in order, and the ranges of its records in both versions.
        quint64 fault;
        if (b == before.size())
            fault = after[a].entry.fault;
        else if (a == after.size())
            fault = before[b].entry.fault;
        else
            fault = std::min(before[b].entry.fault, after[a].entry.fault);
        size_t bEnd = b, aEnd = a;
        while (bEnd < before.size() && before[bEnd].entry.fault == fault)
            ++bEnd;
        while (aEnd < after.size() && after[aEnd].entry.fault == fault)
            ++aEnd;

        // Equal lines pair first (both ranges are ordered by line, then file order).
        leftBefore.clear();
        leftAfter.clear();
        while (b < bEnd && a < aEnd) {
            if (before[b].entry.line == after[a].entry.line) {
                ++b;
                ++a;
            } else if (before[b].entry.line < after[a].entry.line) {
                leftBefore.push_back(before[b++]);
            } else {
                leftAfter.push_back(after[a++]);
            }
        }
        leftBefore.insert(leftBefore.end(), before.begin() + qsizetype(b),
                          before.begin() + qsizetype(bEnd));
        leftAfter.insert(leftAfter.end(), after.begin() + qsizetype(a),
                         after.begin() + qsizetype(aEnd));
        b = bEnd;
        a = aEnd;

        // The rest pair in file order; what is left over is new or removed.
        std::sort(leftBefore.begin(), leftBefore.end(), byIndex);
        std::sort(leftAfter.begin(), leftAfter.end(), byIndex);
        const size_t paired = std::min(leftBefore.size(), leftAfter.size());
        for (size_t i = 0; i < leftAfter.size(); ++i) {
            const Keyed &record = leftAfter[i];
            RecordChange &state = changes.states[record.index];
            if (i >= paired) {
                state = RecordChange::New;
                ++changes.added;
                const quint16 month = current.month(record.index);
                ++changes.addedPerMonth[month >= 1 && month <= 12 ? month : 0];
            } else if (leftBefore[i].entry.open && !record.entry.open) {
                state = RecordChange::Cleared;
                ++changes.cleared;
            } else {
                state = RecordChange::Changed;
                ++changes.changed;
            }
        }
        changes.removed += qint64(leftBefore.size() - paired);
    }
    return changes;
}
