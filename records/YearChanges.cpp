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

// A record's line hash and index. Ordered by hash, then file order, equal lines of the two
// versions pair in file order (the k-th copy of a line with the k-th).
struct LineKey {
    quint64 line;
    quint32 index;
};
bool byLineIndex(const LineKey &a, const LineKey &b)
{
    return a.line != b.line ? a.line < b.line : a.index < b.index;
}

// The entries ordered by line hash, then file order: one counting pass on the hash's top 16 bits
// (spread evenly by the hash) puts each record in its bucket in file order, and each bucket is
// then sorted on its own (small ones by insertion, large ones, which only crafted lines make,
// by std::sort, so no input costs more than O(n log n)).
std::vector<LineKey> byLine(const std::vector<SeenYear::Entry> &entries)
{
    constexpr int Shift = 48;
    std::vector<quint32> start((size_t(1) << (64 - Shift)) + 1, 0);
    for (const SeenYear::Entry &e : entries)
        ++start[size_t(e.line >> Shift) + 1];
    for (size_t b = 1; b < start.size(); ++b)
        start[b] += start[b - 1];
    std::vector<LineKey> out(entries.size());
    std::vector<quint32> next(start.begin(), start.end() - 1);
    for (size_t i = 0; i < entries.size(); ++i)
        out[next[size_t(entries[i].line >> Shift)]++] = {entries[i].line, quint32(i)};
    for (size_t b = 0; b + 1 < start.size(); ++b) {
        const auto first = out.begin() + start[b], last = out.begin() + start[b + 1];
        if (last - first > 32) {
            std::sort(first, last, byLineIndex);
            continue;
        }
        for (auto i = first + 1; i < last; ++i) {
            const LineKey key = *i;
            auto j = i;
            for (; j > first && byLineIndex(key, *(j - 1)); --j)
                *j = *(j - 1);
            *j = key;
        }
    }
    return out;
}

// A record left over once equal lines are paired: its fault hash, open flag and index.
struct Leftover {
    quint64 fault;
    quint32 index;
    bool open;
};
bool byFaultIndex(const Leftover &a, const Leftover &b)
{
    return a.fault != b.fault ? a.fault < b.fault : a.index < b.index;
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

namespace {

// The file form's header; returns where the entries start.
char *writeHeader(QByteArray &out, const QDateTime &seenAt, qsizetype count)
{
    out.resize(HeaderBytes + count * EntryBytes);
    char *at = out.data();
    std::memcpy(at, Magic, sizeof Magic);
    qToLittleEndian(FormatVersion, at + 8);
    writeU64(at + 12, quint64(seenAt.isValid() ? seenAt.toMSecsSinceEpoch() : 0));
    writeU64(at + 20, quint64(count));
    return at + HeaderBytes;
}

char *writeEntry(char *at, const SeenYear::Entry &e)
{
    writeU64(at, e.fault);
    writeU64(at + 8, e.line);
    at[16] = e.open ? 1 : 0;
    return at + EntryBytes;
}

} // namespace

QByteArray SeenYear::toBytes() const
{
    QByteArray out;
    char *at = writeHeader(out, seenAt, qsizetype(entries_.size()));
    for (const Entry &e : entries_)
        at = writeEntry(at, e);
    return out;
}

QByteArray SeenYear::bytesOf(const FaultRecordList &records, const QDateTime &seenAt,
                             const std::atomic<bool> *cancel)
{
    QByteArray out;
    char *at = writeHeader(out, seenAt, records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i % PollEvery == 0 && cancelled(cancel))
            return {};
        at = writeEntry(at, entryOf(records.at(i)));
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

    // Equal lines pair first: both versions ordered by line hash, then merged.
    std::vector<Leftover> leftBefore, leftAfter;
    {
        const std::vector<LineKey> before = byLine(seen.entries());
        if (cancelled(cancel))
            return YearChanges{};
        const std::vector<LineKey> after = byLine(now.entries());
        const auto leftover = [](const SeenYear &version, quint32 index) {
            const SeenYear::Entry &e = version.entries()[index];
            return Leftover{e.fault, index, e.open};
        };
        size_t b = 0, a = 0;
        while (b < before.size() && a < after.size()) {
            if (before[b].line == after[a].line) {
                ++b;
                ++a;
            } else if (before[b].line < after[a].line) {
                leftBefore.push_back(leftover(seen, before[b++].index));
            } else {
                leftAfter.push_back(leftover(now, after[a++].index));
            }
        }
        for (; b < before.size(); ++b)
            leftBefore.push_back(leftover(seen, before[b].index));
        for (; a < after.size(); ++a)
            leftAfter.push_back(leftover(now, after[a].index));
    }
    if (cancelled(cancel))
        return YearChanges{};

    // The rest pair within each fault in file order; what is left over is new or removed.
    std::sort(leftBefore.begin(), leftBefore.end(), byFaultIndex);
    std::sort(leftAfter.begin(), leftAfter.end(), byFaultIndex);
    size_t b = 0, a = 0;
    while (b < leftBefore.size() || a < leftAfter.size()) {
        const quint64 fault = b == leftBefore.size() ? leftAfter[a].fault
                              : a == leftAfter.size()
                                  ? leftBefore[b].fault
                                  : std::min(leftBefore[b].fault, leftAfter[a].fault);
        for (; a < leftAfter.size() && leftAfter[a].fault == fault; ++a) {
            const Leftover &record = leftAfter[a];
            RecordChange &state = changes.states[record.index];
            if (b == leftBefore.size() || leftBefore[b].fault != fault) {
                state = RecordChange::New;
                ++changes.added;
                const quint16 month = current.month(record.index);
                ++changes.addedPerMonth[month >= 1 && month <= 12 ? month : 0];
                continue;
            }
            const bool wasOpen = leftBefore[b++].open;
            if (wasOpen && !record.open) {
                state = RecordChange::Cleared;
                ++changes.cleared;
            } else {
                state = RecordChange::Changed;
                ++changes.changed;
            }
        }
        for (; b < leftBefore.size() && leftBefore[b].fault == fault; ++b)
            ++changes.removed;
    }
    return changes;
}
