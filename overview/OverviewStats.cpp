#include "overview/OverviewStats.h"

#include "overview/FoldedTextCounts.h"
#include "records/Cp1251.h"
#include "records/RecordFilter.h"
#include "records/RecordFormat.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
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

struct Partial {
    std::array<OverviewStats::Month, 12> months{};
    std::array<std::vector<qint32>, 13> minutes; // index 0: outside the 12 months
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
            const auto opened = OverviewDates::minutesOf(fields[OpeningDateField - 1],
                                                         fields[OpeningTimeField - 1]);
            const auto closed = OverviewDates::minutesOf(closing, fields[ClosingTimeField - 1]);
            if (!opened || !closed || *closed < *opened) {
                ++out_.invalidDates;
            } else {
                const qint64 span = *closed - *opened;
                // Far beyond any real repair; kept from overflowing the 32-bit store.
                out_.minutes[inYear ? month : 0].push_back(
                    qint32(std::min<qint64>(span, INT32_MAX)));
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
    std::array<Batch, 3> batches_;
    size_t current_ = 0; // the batch being filled
    size_t rows_ = 0;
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
        into.minutes[m].insert(into.minutes[m].end(), from.minutes[m].begin(),
                               from.minutes[m].end());
    into.records += from.records;
    into.open += from.open;
    into.outsideMonths += from.outsideMonths;
    into.invalidDates += from.invalidDates;
    into.causes.merge(from.causes);
    into.descriptions.merge(from.descriptions);
    // The other sides are merged apart, on the second thread.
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
// alphabetical). Only the winners are decoded.
std::vector<OverviewStats::Entry> topEntries(const FaultRecordList &records,
                                             const FoldedTextCounts &counts, int field)
{
    std::vector<OverviewStats::Entry> top;
    for (const FoldedTextCounts::Slot *slot : counts.top(size_t(OverviewStats::TopCount)))
        top.push_back({shownText(records, slot->firstRecord, field), qint64(slot->count),
                       RecordField(field), slot->firstRecord});
    return top;
}

// The p-th quantile of unsorted minutes as OverviewDates::quantileHours gives it of the sorted
// ones: the two neighbours are picked by partial ordering instead of a whole sort. The values
// before from are known to be no greater than any after it (a lower quantile picked them), and
// are left alone when the wanted rank lies past them. low receives the lower neighbour's rank.
double quantileOfUnsorted(std::vector<qint32> &minutes, double p, size_t from, size_t &low)
{
    if (minutes.empty())
        return OverviewStats::NoHours;
    const double rank = p * double(minutes.size() - 1);
    low = size_t(rank);
    const auto first = minutes.begin() + qsizetype(low >= from ? from : 0);
    std::nth_element(first, minutes.begin() + qsizetype(low), minutes.end());
    const qint32 lowValue = minutes[low];
    const qint32 highValue =
        low + 1 < minutes.size()
            ? *std::min_element(minutes.begin() + qsizetype(low) + 1, minutes.end())
            : lowValue;
    const double value = lowValue + (rank - double(low)) * (highValue - lowValue);
    return value / 60.0;
}

void setHours(std::vector<qint32> &minutes, double &median, double &p90)
{
    size_t low = 0;
    median = quantileOfUnsorted(minutes, 0.5, 0, low);
    p90 = quantileOfUnsorted(minutes, 0.9, low + 1, low);
}

} // namespace

namespace OverviewDates {

std::optional<qint64> minutesOf(QByteArrayView date, QByteArrayView time)
{
    date = trimmed(date);
    time = trimmed(time);
    if (date.size() != 10 || date[2] != '.' || date[5] != '.')
        return std::nullopt;
    const int d = digits(date, 0, 2), m = digits(date, 3, 2), y = digits(date, 6, 4);
    if (d < 1 || m < 1 || m > 12 || y < 1 || d > daysInMonth(y, m))
        return std::nullopt;
    const qsizetype colon = time.indexOf(':');
    if (colon < 1 || colon > 2 || time.size() != colon + 3)
        return std::nullopt;
    const int h = digits(time, 0, colon), min = digits(time, colon + 1, 2);
    if (h < 0 || h > 23 || min < 0 || min > 59)
        return std::nullopt;
    return daysFromCivil(y, m, d) * 1440 + h * 60 + min;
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
                                                    const std::function<bool()> &cancelled)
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
        QFuture<bool> other =
            QtConcurrent::run([&] { return countRows(records, middle, end, second, cancelled); });
        const bool firstDone = countRows(records, begin, middle, all, cancelled);
        const bool secondDone = other.result();
        if (!firstDone || !secondDone)
            return std::nullopt;
    }
    // The other sides' table (the largest with many distinct numbers) is merged and ranked on
    // the second thread while this one merges the rest and computes the hours.
    const auto rankOtherSides = [&] {
        if (twoThreads)
            all.otherSides.merge(second.otherSides);
        return topEntries(records, all.otherSides, OtherSideField);
    };
    QFuture<std::vector<Entry>> otherSides;
    if (twoThreads) {
        otherSides = QtConcurrent::run(rankOtherSides);
        merge(all, second);
    }

    OverviewStats stats;
    stats.records = all.records;
    stats.open = all.open;
    stats.outsideMonths = all.outsideMonths;
    stats.invalidDates = all.invalidDates;
    std::vector<qint32> everyMinute;
    for (size_t m = 0; m < 13; ++m)
        everyMinute.insert(everyMinute.end(), all.minutes[m].begin(), all.minutes[m].end());
    stats.cleared = qint64(everyMinute.size());
    setHours(everyMinute, stats.medianHours, stats.p90Hours);
    for (size_t m = 0; m < 12; ++m) {
        Month &month = stats.months[m];
        month = all.months[m];
        month.cleared = qint64(all.minutes[m + 1].size());
        setHours(all.minutes[m + 1], month.medianHours, month.p90Hours);
    }
    stats.causes = topEntries(records, all.causes, CauseField);
    stats.descriptions = topEntries(records, all.descriptions, DescriptionField);
    stats.otherSides = twoThreads ? otherSides.result() : rankOtherSides();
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
    return QStringLiteral("Записи: %1 · незакрити: %2 · медиана на времето за отстраняване: %3 ч")
        .arg(grouped(records), grouped(open), hoursText(medianHours));
}
