#include "overview/OverviewStats.h"

#include "overview/FoldedTextCounts.h"
#include "records/Cp1251.h"
#include "records/RecordFilter.h"
#include "records/RecordFormat.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(OverviewStats::MaxKeyBytes <= qsizetype(FoldedTextCounts::MaxSize),
              "the text tables hold every key byte");

namespace {

// Fields read by the overview, numbered from 1 as the record format numbers them.
constexpr int OpeningDateField = int(RecordField::OpeningDate);
constexpr int OpeningTimeField = int(RecordField::OpeningTime);
constexpr int DescriptionField = int(RecordField::Description);
constexpr int ClosingDateField = int(RecordField::ClosingDate);
constexpr int ClosingTimeField = int(RecordField::ClosingTime);
constexpr int CauseField = int(RecordField::Cause);
constexpr int OtherSideField = int(RecordField::OtherSide);

// Listings smaller than this are counted on one thread.
constexpr size_t TwoThreadLimit = 100000;
// How many rows are counted between two looks at the cancel flag.
constexpr size_t CancelStride = 16384;

bool isSpace(char c)
{
    // Spaces, control bytes, and the stored line breaks (9 and 12) among them.
    return static_cast<unsigned char>(c) <= ' ';
}

QByteArrayView trimmed(QByteArrayView field)
{
    qsizetype begin = 0, end = field.size();
    while (begin < end && isSpace(field[begin]))
        ++begin;
    while (end > begin && isSpace(field[end - 1]))
        --end;
    return field.sliced(begin, end - begin);
}

// Fields 1..7 of a record, each as RecordFields cuts it (an unterminated field loses its last
// byte, the fields after it are empty), the separators found sixteen bytes at a time.
std::array<QByteArrayView, OtherSideField> overviewFields(QByteArrayView line)
{
    std::array<QByteArrayView, OtherSideField> fields{};
    const char *const data = line.data();
    const size_t size = size_t(line.size());
    size_t begin = 0, i = 0, found = 0;
#if defined(__SSE2__)
    const __m128i caret = _mm_set1_epi8('^');
    for (; i + 16 <= size && found < fields.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, caret)));
        while (mask != 0 && found < fields.size()) {
            const size_t at = i + size_t(__builtin_ctz(mask));
            fields[found++] = QByteArrayView(data + begin, qsizetype(at - begin));
            begin = at + 1;
            mask &= mask - 1;
        }
    }
#endif
    for (; i < size && found < fields.size(); ++i) {
        if (data[i] == '^') {
            fields[found++] = QByteArrayView(data + begin, qsizetype(i - begin));
            begin = i + 1;
        }
    }
    if (found < fields.size() && size - begin > 1)
        fields[found] = QByteArrayView(data + begin, qsizetype(size - begin - 1));
    return fields;
}

bool isBlank(QByteArrayView field)
{
    return std::all_of(field.begin(), field.end(), isSpace);
}

int digits(QByteArrayView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
qint64 daysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return qint64(era) * 146097 + doe - 719468;
}

int daysInMonth(int y, int m)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a trimmed "dd.mm.yyyy" naming a real day.
std::optional<qint64> daysOf(QByteArrayView date)
{
    if (date.size() != 10 || date[2] != '.' || date[5] != '.')
        return std::nullopt;
    const int d = digits(date, 0, 2), m = digits(date, 3, 2), y = digits(date, 6, 4);
    if (d < 1 || m < 1 || m > 12 || y < 1 || d > daysInMonth(y, m))
        return std::nullopt;
    return daysFromCivil(y, m, d);
}

// Minutes since midnight of a trimmed "hh:mm" (or "h:mm").
std::optional<int> minuteOfDay(QByteArrayView time)
{
    const qsizetype colon = time.indexOf(':');
    if (colon < 1 || colon > 2 || time.size() != colon + 3)
        return std::nullopt;
    const int h = digits(time, 0, colon), min = digits(time, colon + 1, 2);
    if (h < 0 || h > 23 || min < 0 || min > 59)
        return std::nullopt;
    return h * 60 + min;
}

// The day of the date read last, kept: a log lists its records day by day, so most dates equal
// the one before.
class DayReader {
public:
    std::optional<qint64> daysOf(QByteArrayView date)
    {
        date = trimmed(date);
        if (date.size() != DateSize)
            return std::nullopt;
        if (!known_ || std::memcmp(date.data(), last_, DateSize) != 0) {
            std::memcpy(last_, date.data(), DateSize);
            known_ = true;
            days_ = ::daysOf(date);
        }
        return days_;
    }
    // OverviewDates::minutesOf, the date read through the kept day.
    std::optional<qint64> minutesOf(QByteArrayView date, QByteArrayView time)
    {
        const std::optional<qint64> days = daysOf(date);
        if (!days)
            return std::nullopt;
        const std::optional<int> minute = minuteOfDay(trimmed(time));
        if (!minute)
            return std::nullopt;
        return *days * 1440 + *minute;
    }

private:
    static constexpr qsizetype DateSize = 10;
    char last_[DateSize] = {};
    bool known_ = false;
    std::optional<qint64> days_;
};

// Times to clear in minutes, as counts per minute below a limit that holds nearly every repair
// and as values above it: a quantile is then found by one pass over the counts instead of by
// ordering a million values, and the two threads' times merge by adding counts.
class ClearingTimes {
public:
    // 45 days.
    static constexpr qint32 CountedLimit = 1 << 16;

    void add(qint32 minutes)
    {
        ++size_;
        if (minutes >= CountedLimit) {
            longer_.push_back(minutes);
            return;
        }
        if (counts_.empty())
            counts_.assign(size_t(CountedLimit), 0);
        ++counts_[size_t(minutes)];
    }
    void merge(const ClearingTimes &other)
    {
        size_ += other.size_;
        longer_.insert(longer_.end(), other.longer_.begin(), other.longer_.end());
        if (other.counts_.empty())
            return;
        if (counts_.empty())
            counts_.assign(size_t(CountedLimit), 0);
        for (size_t i = 0; i < counts_.size(); ++i)
            counts_[i] += other.counts_[i];
    }
    qint64 size() const { return size_; }

    // The p-th quantile in hours as OverviewDates::quantileHours gives it of the sorted values.
    double quantileHours(double p)
    {
        if (size_ == 0)
            return OverviewStats::NoHours;
        std::sort(longer_.begin(), longer_.end());
        const double rank = p * double(size_ - 1);
        const qint64 low = qint64(rank);
        const qint32 lowValue = at(low);
        const qint32 highValue = low + 1 < size_ ? at(low + 1) : lowValue;
        const double value = lowValue + (rank - double(low)) * (highValue - lowValue);
        return value / 60.0;
    }

private:
    // The value of the given rank in ascending order; the longer times sorted.
    qint32 at(qint64 rank) const
    {
        for (size_t i = 0; i < counts_.size(); ++i) {
            if (rank < qint64(counts_[i]))
                return qint32(i);
            rank -= counts_[i];
        }
        return longer_[size_t(rank)];
    }

    std::vector<quint32> counts_; // by minute below CountedLimit; empty until one is added
    std::vector<qint32> longer_;  // CountedLimit and more, in no order until a quantile
    qint64 size_ = 0;
};

struct Partial {
    std::array<OverviewStats::Month, 12> months{};
    std::array<ClearingTimes, 13> minutes; // index 0: outside the 12 months
    qint64 records = 0, open = 0, outsideMonths = 0, invalidDates = 0;
    // Keys: the trimmed text's first MaxKeyBytes bytes, case-folded (Latin and Cyrillic).
    FoldedTextCounts causes, descriptions, otherSides;
};

// Counts rows one by one. The texts of a row are folded and hashed while its record is read and
// counted a little later: rows go in batches, and the texts of a batch are counted two batches
// after their table slots were asked for (prefetch) and one after the stored texts those slots
// point to, so that these scattered memory reads overlap instead of following one another.
class Counter {
public:
    explicit Counter(Partial &out) : out_(out)
    {
        for (Batch &batch : batches_)
            batch.folded.resize(size_t(BatchRows * 3 * OverviewStats::MaxKeyBytes));
    }

    void add(const FaultRecordList &records, quint32 index)
    {
        const QByteArrayView record = records.at(index);
        const auto fields = overviewFields(record);
        const quint16 month = records.month(index);
        const bool inYear = month >= 1 && month <= 12;
        ++out_.records;
        if (inYear)
            ++out_.months[month - 1].records;
        else
            ++out_.outsideMonths;
        const QByteArrayView closing = fields[ClosingDateField - 1];
        if (isBlank(closing)) {
            ++out_.open;
            if (inYear)
                ++out_.months[month - 1].open;
        } else {
            const auto opened =
                openings_.minutesOf(fields[OpeningDateField - 1], fields[OpeningTimeField - 1]);
            const auto closed = closings_.minutesOf(closing, fields[ClosingTimeField - 1]);
            if (!opened || !closed || *closed < *opened) {
                ++out_.invalidDates;
            } else {
                const qint64 span = *closed - *opened;
                // Far beyond any real repair; kept from overflowing the 32-bit store.
                out_.minutes[inYear ? month : 0].add(qint32(std::min<qint64>(span, INT32_MAX)));
            }
        }
        count(out_.causes, fields[CauseField - 1], index);
        count(out_.descriptions, fields[DescriptionField - 1], index);
        count(out_.otherSides, fields[OtherSideField - 1], index);
    }

    // Ends a row; a full batch moves the pipeline one step.
    void endRow()
    {
        if (++rows_ < BatchRows)
            return;
        rows_ = 0;
        // Room for the texts of every batch in flight, so that a slot asked for stays put.
        for (FoldedTextCounts *counts : {&out_.causes, &out_.descriptions, &out_.otherSides})
            counts->reserve(3 * BatchRows);
        Batch &filled = batches_[current_];
        Batch &previous = batches_[(current_ + 2) % 3];
        Batch &oldest = batches_[(current_ + 1) % 3];
        for (size_t i = 0; i < filled.pending; ++i)
            filled.texts[i].counts->prefetch(filled.texts[i].key);
        for (size_t i = 0; i < previous.pending; ++i)
            previous.texts[i].counts->prefetchText(previous.texts[i].key);
        countBatch(oldest);
        current_ = (current_ + 1) % 3;
    }

    // Counts the texts still in flight.
    void finish()
    {
        countBatch(batches_[(current_ + 1) % 3]);
        countBatch(batches_[(current_ + 2) % 3]);
        countBatch(batches_[current_]);
    }

private:
    static constexpr size_t BatchRows = 16;

    struct PendingText {
        FoldedTextCounts *counts = nullptr;
        FoldedTextCounts::Key key;
        quint32 record = 0;
    };
    struct Batch {
        std::array<PendingText, BatchRows * 3> texts{};
        size_t pending = 0;
        // Folded bytes of the batch's texts, room for the longest keys.
        std::vector<unsigned char> folded;
        size_t foldedUsed = 0;
    };

    void count(FoldedTextCounts &counts, QByteArrayView field, quint32 index)
    {
        QByteArrayView text = trimmed(field);
        if (text.isEmpty())
            return;
        text = text.first(std::min(text.size(), OverviewStats::MaxKeyBytes));
        Batch &batch = batches_[current_];
        unsigned char *folded = batch.folded.data() + batch.foldedUsed;
        batch.foldedUsed += size_t(text.size());
        batch.texts[batch.pending++] = {&counts, counts.prepare(text, folded), index};
    }

    static void countBatch(Batch &batch)
    {
        for (size_t i = 0; i < batch.pending; ++i)
            batch.texts[i].counts->add(batch.texts[i].key, batch.texts[i].record);
        batch.pending = 0;
        batch.foldedUsed = 0;
    }

    Partial &out_;
    DayReader openings_, closings_;
    std::array<Batch, 3> batches_;
    size_t current_ = 0; // the batch being filled
    size_t rows_ = 0;
};

// Work on a thread of its own beside the calling one. Not the shared pool: the overview itself
// runs on a pool thread, and other work there (a listing being sorted or filtered) would hold the
// second half back until the first had ended, then run it on the calling thread after it.
class Aside {
public:
    template <typename Work>
    explicit Aside(Work work)
        : thread_([this, work = std::move(work)]() mutable {
              try {
                  work();
              } catch (...) {
                  error_ = std::current_exception();
              }
          })
    {
    }
    ~Aside()
    {
        if (thread_.joinable())
            thread_.join();
    }
    Aside(const Aside &) = delete;
    Aside &operator=(const Aside &) = delete;
    // Waits for the work; an exception it threw is thrown here.
    void join()
    {
        thread_.join();
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    std::exception_ptr error_;
    std::thread thread_;
};

bool countRows(const FaultRecordList &records, const quint32 *begin, const quint32 *end,
               Partial &out, const std::function<bool()> &cancelled)
{
    Counter counter(out);
    for (const quint32 *p = begin; p < end; ++p) {
        if (cancelled && size_t(p - begin) % CancelStride == 0 && cancelled())
            return false;
        counter.add(records, *p);
        counter.endRow();
    }
    counter.finish();
    return true;
}

void merge(Partial &into, Partial &from)
{
    for (size_t m = 0; m < 12; ++m) {
        into.months[m].records += from.months[m].records;
        into.months[m].open += from.months[m].open;
    }
    for (size_t m = 0; m < 13; ++m)
        into.minutes[m].merge(from.minutes[m]);
    into.records += from.records;
    into.open += from.open;
    into.outsideMonths += from.outsideMonths;
    into.invalidDates += from.invalidDates;
    // The texts are not merged: their top lists are drawn from both tables (topOfBoth).
}

// A bar's records are found again by the filter's key, which must compare as the counts do.
static_assert(OverviewStats::MaxKeyBytes == RecordFiltering::FieldKeyBytes);

// The shown form of a counted text: the first record's field, trimmed, on one line.
QString shownText(const FaultRecordList &records, quint32 index, int field)
{
    QByteArrayView text = trimmed(FieldView(records.at(index), field));
    text = text.first(std::min(text.size(), OverviewStats::MaxKeyBytes));
    QByteArray line = text.toByteArray();
    for (char &c : line) {
        if (isSpace(c))
            c = ' ';
    }
    return Cp1251::decode(line);
}

// Most frequent first; equal counts by the folded text, byte by byte (Latin before Cyrillic, each
// alphabetical), from the counts of one thread or of two (second not null). Only the winners are
// decoded.
std::vector<OverviewStats::Entry> topEntries(const FaultRecordList &records,
                                             const FoldedTextCounts &counts,
                                             const FoldedTextCounts *second, int field)
{
    std::vector<FoldedTextCounts::Slot> winners;
    if (second) {
        winners = FoldedTextCounts::topOfBoth(counts, *second, size_t(OverviewStats::TopCount));
    } else {
        for (const FoldedTextCounts::Slot *slot : counts.top(size_t(OverviewStats::TopCount)))
            winners.push_back(*slot);
    }
    std::vector<OverviewStats::Entry> top;
    for (const FoldedTextCounts::Slot &slot : winners)
        top.push_back({shownText(records, slot.firstRecord, field), qint64(slot.count),
                       RecordField(field), slot.firstRecord});
    return top;
}

// The rows' states since the last look, per month and in all. A pass of its own: it runs only
// under "Само промените", whose listings are small, and leaves the main count untouched.
bool countChanges(OverviewStats &stats, const FaultRecordList &records,
                  const std::vector<quint32> &rows, const YearChanges &changes,
                  const std::function<bool()> &cancelled)
{
    stats.sinceSeen = true;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (cancelled && i % CancelStride == 0 && cancelled())
            return false;
        const quint32 index = rows[i];
        qint64 OverviewStats::Month::*monthCount = nullptr;
        qint64 OverviewStats::*totalCount = nullptr;
        switch (changes.stateOf(qsizetype(index))) {
        case RecordChange::New:
            monthCount = &OverviewStats::Month::added;
            totalCount = &OverviewStats::added;
            break;
        case RecordChange::Cleared:
            monthCount = &OverviewStats::Month::nowCleared;
            totalCount = &OverviewStats::nowCleared;
            break;
        case RecordChange::Changed:
            monthCount = &OverviewStats::Month::changed;
            totalCount = &OverviewStats::changed;
            break;
        case RecordChange::Unchanged:
            continue;
        }
        ++(stats.*totalCount);
        const quint16 month = records.month(index);
        if (month >= 1 && month <= 12)
            ++(stats.months[month - 1].*monthCount);
    }
    return true;
}

} // namespace

namespace OverviewDates {

std::optional<qint64> minutesOf(QByteArrayView date, QByteArrayView time)
{
    const std::optional<qint64> days = daysOf(trimmed(date));
    const std::optional<int> minute = minuteOfDay(trimmed(time));
    if (!days || !minute)
        return std::nullopt;
    return *days * 1440 + *minute;
}

double quantileHours(const std::vector<qint32> &sortedMinutes, double p)
{
    if (sortedMinutes.empty())
        return OverviewStats::NoHours;
    const double rank = p * double(sortedMinutes.size() - 1);
    const size_t low = size_t(rank);
    const size_t high = std::min(low + 1, sortedMinutes.size() - 1);
    const double minutes =
        sortedMinutes[low] + (rank - double(low)) * (sortedMinutes[high] - sortedMinutes[low]);
    return minutes / 60.0;
}

} // namespace OverviewDates

std::optional<OverviewStats> OverviewStats::compute(const FaultRecordList &records,
                                                    const std::vector<quint32> &rows,
                                                    const std::function<bool()> &cancelled,
                                                    const YearChanges *changes)
{
    Partial all, second;
    const quint32 *begin = rows.data();
    const quint32 *end = begin + rows.size();
    const bool twoThreads = rows.size() >= TwoThreadLimit;
    if (!twoThreads) {
        if (!countRows(records, begin, end, all, cancelled))
            return std::nullopt;
    } else {
        const quint32 *middle = begin + rows.size() / 2;
        bool secondDone = false;
        Aside other([&] { secondDone = countRows(records, middle, end, second, cancelled); });
        const bool firstDone = countRows(records, begin, middle, all, cancelled);
        other.join();
        if (!firstDone || !secondDone)
            return std::nullopt;
    }
    // The other sides (the largest tables, with many distinct numbers) are ranked on the second
    // thread while this one ranks the rest and computes the hours.
    const auto rankOtherSides = [&] {
        return topEntries(records, all.otherSides, twoThreads ? &second.otherSides : nullptr,
                          OtherSideField);
    };
    std::vector<Entry> otherSides;
    std::optional<Aside> ranking;
    if (twoThreads) {
        ranking.emplace([&] { otherSides = rankOtherSides(); });
        merge(all, second);
    }

    OverviewStats stats;
    stats.records = all.records;
    stats.open = all.open;
    stats.outsideMonths = all.outsideMonths;
    stats.invalidDates = all.invalidDates;
    ClearingTimes year;
    for (ClearingTimes &times : all.minutes)
        year.merge(times);
    stats.cleared = year.size();
    stats.medianHours = year.quantileHours(0.5);
    stats.p90Hours = year.quantileHours(0.9);
    for (size_t m = 0; m < 12; ++m) {
        Month &month = stats.months[m];
        month = all.months[m];
        ClearingTimes &times = all.minutes[m + 1];
        month.cleared = times.size();
        month.medianHours = times.quantileHours(0.5);
        month.p90Hours = times.quantileHours(0.9);
    }
    stats.causes =
        topEntries(records, all.causes, twoThreads ? &second.causes : nullptr, CauseField);
    stats.descriptions = topEntries(records, all.descriptions,
                                    twoThreads ? &second.descriptions : nullptr, DescriptionField);
    if (ranking) {
        ranking->join();
        stats.otherSides = std::move(otherSides);
    } else {
        stats.otherSides = rankOtherSides();
    }
    if (changes && !countChanges(stats, records, rows, *changes, cancelled))
        return std::nullopt;
    return stats;
}

namespace {

// "1 запис" / "12 записа"
QString recordsWord(qint64 n)
{
    return n == 1 ? QStringLiteral("запис") : QStringLiteral("записа");
}

// Thousands grouped by a no-break space, as the filter's counts are shown.
QString grouped(qint64 n)
{
    QString digitsText = QString::number(n < 0 ? -n : n);
    for (qsizetype i = digitsText.size() - 3; i > 0; i -= 3)
        digitsText.insert(i, QChar(0x00A0));
    return n < 0 ? u'-' + digitsText : digitsText;
}

} // namespace

QString OverviewStats::hoursText(double hours)
{
    if (hours < 0)
        return QStringLiteral("—");
    // Fixed decimal comma: the overview is Bulgarian whatever the process's locale is.
    return QString::number(hours, 'f', 1).replace(u'.', u',');
}

QString OverviewStats::invalidDatesText() const
{
    if (invalidDates == 0)
        return {};
    return QStringLiteral("%1 %2 с невалидни дати")
        .arg(grouped(invalidDates), recordsWord(invalidDates));
}

QString OverviewStats::totalsText() const
{
    QString text =
        QStringLiteral("Записи: %1 · незакрити: %2 · медиана на времето за отстраняване: %3 ч")
            .arg(grouped(records), grouped(open), hoursText(medianHours));
    if (sinceSeen)
        text +=
            QStringLiteral(" · нови: %1 · отстранени: %2").arg(grouped(added), grouped(nowCleared));
    return text;
}
