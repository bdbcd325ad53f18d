#include "records/RecordFilter.h"

#include "records/Cp1251.h"
#include "records/RecordFormat.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Record fields searched: the eight of the format; anything after the eighth separator is not.
constexpr int FieldCount = 8;
constexpr int ClosingDateField = int(RecordField::ClosingDate);
// Candidate lists at least this long are split over two threads.
constexpr size_t TwoThreadMinimum = 100000;
// Records searched between two polls of the cancel flag.
constexpr size_t PollEvery = 4096;

std::array<unsigned char, 256> makeFoldTable()
{
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const QString lower = Cp1251::decode(QByteArrayView(&byte, 1)).toLower();
        const std::optional<QByteArray> encoded = Cp1251::encode(lower);
        table[size_t(b)] =
            encoded && encoded->size() == 1 ? static_cast<unsigned char>(encoded->at(0)) : b;
    }
    return table;
}

// A term prepared for the search: its folded bytes and the raw bytes whose fold is its first and
// its last byte (a letter has two, any other byte one).
struct Needle {
    const unsigned char *bytes = nullptr;
    size_t size = 0;
    unsigned char first[2] = {0, 0};
    unsigned char last[2] = {0, 0};
    bool twoVariantsAtMost = true;

    explicit Needle(const QByteArray &folded)
        : bytes(reinterpret_cast<const unsigned char *>(folded.constData())),
          size(size_t(folded.size()))
    {
        if (size == 0)
            return;
        const auto &fold = RecordFiltering::foldTable();
        const auto variants = [&fold, this](unsigned char target, unsigned char out[2]) {
            int count = 0;
            for (int b = 0; b < 256; ++b) {
                if (fold[size_t(b)] != target)
                    continue;
                if (count < 2)
                    out[count] = static_cast<unsigned char>(b);
                ++count;
            }
            if (count == 1)
                out[1] = out[0];
            if (count > 2)
                twoVariantsAtMost = false;
        };
        variants(bytes[0], first);
        variants(bytes[size - 1], last);
    }
};

bool equalFolded(const unsigned char *text, const unsigned char *folded, size_t n)
{
    const auto &fold = RecordFiltering::foldTable();
    for (size_t i = 0; i < n; ++i) {
        if (fold[text[i]] != folded[i])
            return false;
    }
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The screen of findFolded 32 positions at a time, on processors that have AVX2: advances p
// while no position of [p, p + 32) can start a match; stops at the first candidate's block.
__attribute__((target("avx2"))) const unsigned char *screenAvx2(const unsigned char *p,
                                                                const unsigned char *lastStart,
                                                                const Needle &needle,
                                                                const unsigned char *&found)
{
    const size_t n = needle.size;
    const __m256i f0 = _mm256_set1_epi8(char(needle.first[0]));
    const __m256i f1 = _mm256_set1_epi8(char(needle.first[1]));
    const __m256i l0 = _mm256_set1_epi8(char(needle.last[0]));
    const __m256i l1 = _mm256_set1_epi8(char(needle.last[1]));
    while (p + 31 <= lastStart) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + n - 1));
        const __m256i hitA = _mm256_or_si256(_mm256_cmpeq_epi8(a, f0), _mm256_cmpeq_epi8(a, f1));
        const __m256i hitB = _mm256_or_si256(_mm256_cmpeq_epi8(b, l0), _mm256_cmpeq_epi8(b, l1));
        unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_and_si256(hitA, hitB)));
        while (mask != 0) {
            const int bit = __builtin_ctz(mask);
            if (n <= 2 || equalFolded(p + bit + 1, needle.bytes + 1, n - 2)) {
                found = p + bit;
                return p;
            }
            mask &= mask - 1;
        }
        p += 32;
    }
    return p;
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// First position in [begin, end) where the needle occurs, ignoring case; nullptr when none.
// Sixteen (or, with AVX2, 32) positions at a time are screened by the needle's first and last
// byte in both cases, and only the positions passing both are compared whole.
const unsigned char *findFolded(const unsigned char *begin, const unsigned char *end,
                                const Needle &needle)
{
    const size_t n = needle.size;
    if (n == 0)
        return begin;
    if (size_t(end - begin) < n)
        return nullptr;
    const unsigned char *const lastStart = end - n; // the last position a match may start at
    const unsigned char *p = begin;
#if defined(__x86_64__) && defined(__GNUC__)
    if (needle.twoVariantsAtMost && hasAvx2()) {
        const unsigned char *found = nullptr;
        p = screenAvx2(p, lastStart, needle, found);
        if (found)
            return found;
    }
#endif
#if defined(__SSE2__)
    if (needle.twoVariantsAtMost) {
        const __m128i f0 = _mm_set1_epi8(char(needle.first[0]));
        const __m128i f1 = _mm_set1_epi8(char(needle.first[1]));
        const __m128i l0 = _mm_set1_epi8(char(needle.last[0]));
        const __m128i l1 = _mm_set1_epi8(char(needle.last[1]));
        while (p + 15 <= lastStart) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 1));
            const __m128i hitA = _mm_or_si128(_mm_cmpeq_epi8(a, f0), _mm_cmpeq_epi8(a, f1));
            const __m128i hitB = _mm_or_si128(_mm_cmpeq_epi8(b, l0), _mm_cmpeq_epi8(b, l1));
            unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(hitA, hitB)));
            while (mask != 0) {
                const int bit = __builtin_ctz(mask);
                if (n <= 2 || equalFolded(p + bit + 1, needle.bytes + 1, n - 2))
                    return p + bit;
                mask &= mask - 1;
            }
            p += 16;
        }
    }
#endif
    const auto &fold = RecordFiltering::foldTable();
    for (; p <= lastStart; ++p) {
        if (fold[*p] == needle.bytes[0] && equalFolded(p + 1, needle.bytes + 1, n - 1))
            return p;
    }
    return nullptr;
}

const unsigned char *bytesOf(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

bool isBlank(QByteArrayView field)
{
    return std::all_of(field.begin(), field.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// The eight fields of a record exactly as FieldView cuts them, in one pass.
std::array<QByteArrayView, FieldCount> splitFields(QByteArrayView record)
{
    std::array<QByteArrayView, FieldCount> fields{};
    qsizetype begin = 0;
    for (int k = 0; k < FieldCount; ++k) {
        if (begin > record.size())
            break;
        const qsizetype sep = record.indexOf('^', begin);
        if (sep < 0) {
            // Unterminated last field: it loses its own last character, as FieldView's does.
            const qsizetype len = record.size() - begin;
            if (len > 1)
                fields[size_t(k)] = record.sliced(begin, len - 1);
            break;
        }
        fields[size_t(k)] = record.sliced(begin, sep - begin);
        begin = sep + 1;
    }
    return fields;
}

// The query's terms prepared once per search, longest first: the longest is usually the rarest,
// so it screens the bytes and the others are only tried on records that pass.
struct PreparedQuery {
    const FilterQuery &query;
    std::vector<Needle> needles;

    explicit PreparedQuery(const FilterQuery &q) : query(q)
    {
        for (const FilterQuery::Term &term : q.terms)
            needles.emplace_back(term.folded);
        std::stable_sort(needles.begin(), needles.end(),
                         [](const Needle &a, const Needle &b) { return a.size > b.size; });
    }

    bool matches(QByteArrayView record) const
    {
        if (query.unmatchable)
            return false;
        if (query.onlyOpen && !isBlank(FieldView(record, ClosingDateField)))
            return false;
        if (query.equals && !RecordFiltering::hasFieldKey(
                                FieldView(record, int(query.equals->field)), query.equals->key))
            return false;
        if (needles.empty())
            return true;
        const auto fields = splitFields(record);
        for (const Needle &needle : needles) {
            const bool found = std::any_of(fields.begin(), fields.end(), [&](QByteArrayView f) {
                const unsigned char *b = bytesOf(f);
                return findFolded(b, b + f.size(), needle) != nullptr;
            });
            if (!found)
                return false;
        }
        return true;
    }

    // True when the query is this one term alone and its hit lies inside one of the first eight
    // fields: the record matches without being searched again. The term holds no separator, so
    // the hit cannot span two fields; a hit in the unterminated last field's last character is
    // left to the full check, which cuts that character off as FieldView does.
    bool soleTermHit(QByteArrayView record, const unsigned char *hit) const
    {
        if (needles.size() != 1 || query.onlyOpen || query.equals)
            return false;
        const unsigned char *const begin = bytesOf(record);
        int separators = 0;
        for (const unsigned char *p = begin; p < hit; ++p)
            separators += *p == '^';
        if (separators >= FieldCount)
            return false;
        const qsizetype after = record.indexOf('^', hit - begin);
        return after >= 0;
    }

    // Appends the matching records of first..last, a run of consecutive record indexes, whose
    // bytes lie one after the other: the longest term screens the whole run in one pass.
    void searchRun(const FaultRecordList &records, quint32 first, quint32 last,
                   std::vector<quint32> &out) const
    {
        if (needles.empty()) {
            for (quint32 r = first; r <= last; ++r) {
                if (matches(records.at(r)))
                    out.push_back(r);
            }
            return;
        }
        const Needle &screen = needles.front();
        const unsigned char *p = bytesOf(records.at(first));
        const QByteArrayView lastRecord = records.at(last);
        const unsigned char *const end = bytesOf(lastRecord) + lastRecord.size();
        quint32 r = first;
        while (p < end) {
            const unsigned char *hit = findFolded(p, end, screen);
            if (!hit)
                return;
            // The record holding the hit: the last one of the run that starts at or before it.
            // Hits are mostly in record r itself or soon after, so the search gallops forward
            // from r and ends in a binary search over the last stretch it jumped.
            quint32 lo = r;
            quint32 step = 1;
            while (lo < last) {
                const quint32 probe = lo + std::min(step, last - lo);
                if (bytesOf(records.at(probe)) > hit)
                    break;
                lo = probe;
                step *= 2;
            }
            quint32 hi = std::min(last, lo + step);
            while (lo < hi) {
                const quint32 mid = lo + (hi - lo + 1) / 2;
                if (bytesOf(records.at(mid)) <= hit)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            r = lo;
            const QByteArrayView record = records.at(r);
            const unsigned char *const recordEnd = bytesOf(record) + record.size();
            // A hit in a line end or across one is no hit in a record.
            if (hit + screen.size <= recordEnd && (soleTermHit(record, hit) || matches(record)))
                out.push_back(r);
            if (r == last)
                return;
            ++r;
            p = bytesOf(records.at(r));
        }
    }

    // Searches candidates[from, to), keeping their order; false when cancelled.
    bool search(const FaultRecordList &records, const std::vector<quint32> &candidates, size_t from,
                size_t to, const std::function<bool()> &cancelled, std::vector<quint32> &out) const
    {
        size_t sincePoll = 0;
        size_t i = from;
        while (i < to) {
            // A run of consecutive indexes is searched as one stretch of bytes; runs are cut at
            // PollEvery records so that a cancel is noticed soon.
            size_t j = i + 1;
            while (j < to && j - i < PollEvery && candidates[j] == candidates[j - 1] + 1)
                ++j;
            searchRun(records, candidates[i], candidates[j - 1], out);
            sincePoll += j - i;
            i = j;
            if (sincePoll >= PollEvery) {
                sincePoll = 0;
                if (cancelled && cancelled())
                    return false;
            }
        }
        return true;
    }
};

} // namespace

FilterQuery FilterQuery::parse(QStringView text, bool onlyOpen)
{
    FilterQuery query;
    query.text = text.trimmed().toString();
    query.onlyOpen = onlyOpen;
    const auto &fold = RecordFiltering::foldTable();
    const auto addTerm = [&query, &fold](QStringView shown) {
        if (shown.isEmpty())
            return;
        const std::optional<QByteArray> encoded = Cp1251::encode(shown);
        if (!encoded || encoded->contains('^')) {
            // No field can hold it.
            query.unmatchable = true;
            return;
        }
        QByteArray folded = *encoded;
        for (char &c : folded)
            c = char(fold[static_cast<unsigned char>(c)]);
        for (const Term &existing : query.terms) {
            if (existing.folded == folded)
                return;
        }
        query.terms.push_back({folded, shown.toString()});
    };
    const auto isOpenQuote = [](QChar c) { return c == u'"' || c == u'„' || c == u'“'; };
    const auto isCloseQuote = [](QChar c) { return c == u'"' || c == u'“' || c == u'”'; };
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i].isSpace()) {
            ++i;
            continue;
        }
        if (isOpenQuote(text[i])) {
            // A phrase runs to the closing quote, or to the end when none follows.
            qsizetype j = i + 1;
            while (j < text.size() && !isCloseQuote(text[j]))
                ++j;
            addTerm(text.sliced(i + 1, j - i - 1).trimmed());
            i = j + 1;
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && !text[j].isSpace() && !isOpenQuote(text[j]))
            ++j;
        addTerm(text.sliced(i, j - i));
        i = j;
    }
    return query;
}

bool FilterQuery::narrows(const FilterQuery &previous) const
{
    if (previous.unmatchable || (previous.onlyOpen && !onlyOpen))
        return false;
    if (previous.equals && previous.equals != equals)
        return false;
    // Each earlier term lies inside a term of this query, so a record holding this query's term
    // in a field holds the earlier one in that field too.
    return std::all_of(previous.terms.begin(), previous.terms.end(), [this](const Term &old) {
        return std::any_of(terms.begin(), terms.end(),
                           [&old](const Term &t) { return t.folded.contains(old.folded); });
    });
}

QString FilterQuery::equalsText(const FieldEquals &equals)
{
    QString name;
    switch (equals.field) {
    case RecordField::Description:
        name = QStringLiteral("Описание");
        break;
    case RecordField::OtherSide:
        name = QStringLiteral("Отсрещна страна");
        break;
    default:
        name = QStringLiteral("Причина");
        break;
    }
    return name + QStringLiteral(" = „") + equals.shown + u'“';
}

QString FilterQuery::titleSuffix() const
{
    QStringList parts;
    if (!text.isEmpty()) {
        // A filter that is one quoted phrase is named by that phrase, in the title's own quotes.
        QString shown = text;
        const auto isQuote = [](QChar c) {
            return c == u'"' || c == u'„' || c == u'“' || c == u'”';
        };
        if (terms.size() == 1 && shown.size() >= 2 && isQuote(shown.front()) &&
            isQuote(shown.back()) && std::none_of(shown.begin() + 1, shown.end() - 1, isQuote))
            shown = shown.sliced(1, shown.size() - 2).trimmed();
        parts.append(u'„' + shown + u'“');
    }
    if (equals)
        parts.append(equalsText(*equals));
    if (onlyOpen)
        parts.append(QStringLiteral("само незакрити"));
    if (parts.isEmpty())
        return {};
    return QStringLiteral(" — ") + parts.join(QStringLiteral(", "));
}

namespace RecordFiltering {

const std::array<unsigned char, 256> &foldTable()
{
    static const std::array<unsigned char, 256> table = makeFoldTable();
    return table;
}

// The field trimmed of spaces and control bytes and cut at FieldKeyBytes, not yet folded.
static QByteArrayView keyBytes(QByteArrayView field)
{
    const auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    qsizetype begin = 0, end = field.size();
    while (begin < end && isSpace(field[begin]))
        ++begin;
    while (end > begin && isSpace(field[end - 1]))
        --end;
    return field.sliced(begin, std::min(end - begin, FieldKeyBytes));
}

QByteArray fieldKey(QByteArrayView field)
{
    QByteArray key = keyBytes(field).toByteArray();
    const auto &fold = foldTable();
    for (char &c : key)
        c = char(fold[static_cast<unsigned char>(c)]);
    return key;
}

bool hasFieldKey(QByteArrayView field, QByteArrayView key)
{
    const QByteArrayView bytes = keyBytes(field);
    if (bytes.size() != key.size())
        return false;
    const auto &fold = foldTable();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (fold[static_cast<unsigned char>(bytes[i])] != static_cast<unsigned char>(key[i]))
            return false;
    }
    return true;
}

bool matches(QByteArrayView record, const FilterQuery &query)
{
    return PreparedQuery(query).matches(record);
}

std::optional<std::vector<quint32>> filter(const FaultRecordList &records,
                                           const std::vector<quint32> &candidates,
                                           const FilterQuery &query,
                                           const std::function<bool()> &cancelled)
{
    const PreparedQuery prepared(query);
    std::vector<quint32> out;
    if (query.unmatchable)
        return out;
    // Room for every candidate at once: a result that grew by doubling would copy itself and
    // touch fresh memory at each step; reserved pages the result never reaches stay untouched.
    out.reserve(candidates.size());
    if (candidates.size() < TwoThreadMinimum) {
        if (!prepared.search(records, candidates, 0, candidates.size(), cancelled, out))
            return std::nullopt;
        return out;
    }
    // Two halves on two threads, joined in order.
    const size_t half = candidates.size() / 2;
    std::vector<quint32> second;
    second.reserve(candidates.size() - half);
    bool secondDone = false;
    std::thread worker([&] {
        secondDone =
            prepared.search(records, candidates, half, candidates.size(), cancelled, second);
    });
    const bool firstDone = prepared.search(records, candidates, 0, half, cancelled, out);
    worker.join();
    if (!firstDone || !secondDone)
        return std::nullopt;
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

QList<std::pair<qsizetype, qsizetype>> matchRanges(QStringView text, const FilterQuery &query)
{
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (const FilterQuery::Term &term : query.terms) {
        qsizetype from = 0;
        while ((from = text.indexOf(term.shown, from, Qt::CaseInsensitive)) >= 0) {
            ranges.append({from, term.shown.size()});
            from += term.shown.size();
        }
    }
    std::sort(ranges.begin(), ranges.end());
    // Merge overlapping ranges of different terms.
    QList<std::pair<qsizetype, qsizetype>> merged;
    for (const auto &range : std::as_const(ranges)) {
        if (!merged.isEmpty() && range.first <= merged.last().first + merged.last().second) {
            auto &lastRange = merged.last();
            lastRange.second =
                std::max(lastRange.first + lastRange.second, range.first + range.second) -
                lastRange.first;
        } else {
            merged.append(range);
        }
    }
    return merged;
}

} // namespace RecordFiltering

RecordFilter::RecordFilter(QObject *parent)
    : QObject(parent), generation_(std::make_shared<std::atomic<quint64>>(0))
{
}

RecordFilter::~RecordFilter()
{
    cancel();
}

void RecordFilter::cancel()
{
    ++*generation_;
    busy_ = false;
    kept_.clear();
    keptRecords_.reset();
}

std::vector<quint32> RecordFilter::keptRows(const std::vector<quint64> &bits)
{
    size_t count = 0;
    for (const quint64 word : bits)
        count += size_t(__builtin_popcountll(word));
    std::vector<quint32> rows;
    rows.reserve(count);
    for (size_t w = 0; w < bits.size(); ++w) {
        for (quint64 word = bits[w]; word != 0; word &= word - 1)
            rows.push_back(quint32(w * 64 + size_t(__builtin_ctzll(word))));
    }
    return rows;
}

std::vector<quint64> RecordFilter::rowBits(const std::vector<quint32> &rows, qsizetype recordCount)
{
    std::vector<quint64> bits((size_t(recordCount) + 63) / 64);
    for (const quint32 r : rows)
        bits[r / 64] |= quint64(1) << (r % 64);
    return bits;
}

void RecordFilter::keep(Result &result)
{
    if (result.records != keptRecords_ || result.scopeKey != keptScopeKey_ ||
        result.scopeSize != keptScopeSize_) {
        kept_.clear();
        keptRecords_ = result.records;
        keptScopeKey_ = result.scopeKey;
        keptScopeSize_ = result.scopeSize;
    }
    if (!result.records)
        return;
    // The stack keeps the queries the new one narrows: the prefixes of what is typed now.
    while (!kept_.empty() && !result.query.narrows(kept_.back().query))
        kept_.pop_back();
    // A query equal to the top one (a letter erased) lists the same records.
    if (!kept_.empty() && kept_.back().query.narrows(result.query)) {
        kept_.back().query = result.query;
        return;
    }
    if (kept_.size() >= MaxKept)
        kept_.erase(kept_.begin());
    Kept entry{result.query, result.bits.empty() ? rowBits(result.rows, result.records->size())
                                                 : std::move(result.bits)};
    kept_.push_back(std::move(entry));
}

void RecordFilter::start(FaultRecordsPtr records, int scopeKey, std::vector<quint32> scope,
                         FilterQuery query)
{
    const quint64 generation = ++*generation_;
    busy_ = true;
    Result result;
    result.records = records;
    result.scopeKey = scopeKey;
    result.scopeSize = qsizetype(scope.size());
    result.query = std::move(query);
    // Kept results belong to one scope in ascending record order, the order they are read back in.
    if (records != keptRecords_ || scopeKey != keptScopeKey_ ||
        result.scopeSize != keptScopeSize_ || !std::is_sorted(scope.begin(), scope.end()))
        kept_.clear();
    // The narrowest kept result this query narrows already holds every record it can accept;
    // one it equals is the answer.
    std::vector<quint32> candidates;
    while (!kept_.empty() && !result.query.narrows(kept_.back().query))
        kept_.pop_back();
    // A kept result's records are read back from its bits on the worker thread when the search
    // runs there; a copy of the bits (one bit a record) goes with it.
    std::vector<quint64> keptBits;
    if (!kept_.empty()) {
        if (kept_.back().query.narrows(result.query)) {
            result.rows = keptRows(kept_.back().rows);
            deliver(generation, std::move(result));
            return;
        }
        keptBits = kept_.back().rows;
    } else {
        candidates = std::move(scope);
    }
    qsizetype candidateCount = qsizetype(candidates.size());
    for (const quint64 word : keptBits)
        candidateCount += __builtin_popcountll(word);

    if (!records || candidateCount < synchronousLimit_) {
        if (!keptBits.empty())
            candidates = keptRows(keptBits);
        if (records)
            result.rows = *RecordFiltering::filter(*records, candidates, result.query);
        deliver(generation, std::move(result));
        return;
    }

    auto *watcher = new QFutureWatcher<std::optional<Result>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        std::optional<Result> done = watcher->future().takeResult();
        watcher->deleteLater();
        if (done)
            deliver(generation, std::move(*done));
    });
    const std::shared_ptr<std::atomic<quint64>> counter = generation_;
    watcher->setFuture(QtConcurrent::run(
        [counter, generation, candidates = std::move(candidates), keptBits = std::move(keptBits),
         result = std::move(result)]() mutable -> std::optional<Result> {
            if (!keptBits.empty())
                candidates = keptRows(keptBits);
            std::optional<std::vector<quint32>> rows = RecordFiltering::filter(
                *result.records, candidates, result.query,
                [&counter, generation] { return counter->load() != generation; });
            if (!rows)
                return std::nullopt;
            result.rows = std::move(*rows);
            // The result is kept as bits: made here, not on the UI thread.
            result.bits = rowBits(result.rows, result.records->size());
            return result;
        }));
}

void RecordFilter::deliver(quint64 generation, Result result)
{
    // A newer start or a cancel has made this result stale.
    if (generation != generation_->load())
        return;
    busy_ = false;
    keep(result);
    done_ = std::move(result);
    emit finished();
}
