#pragma once

#include "records/FaultRecordList.h"
#include "records/RecordFormat.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <array>
#include <atomic>
#include <optional>
#include <vector>

// A filter text as the user typed it, parsed: words separated by white space, and quoted groups
// ("…" or „…“) kept whole as phrases. Terms are kept as case-folded Windows-1251 bytes, so records
// are searched on their stored bytes without decoding them.
struct FilterQuery {
    // One word or phrase.
    struct Term {
        QByteArray folded; // Windows-1251, case-folded
        QString shown;     // as typed, for highlighting and titles
    };

    // The records whose field holds one text, compared as the overview counts texts
    // (RecordFiltering::fieldKey): what a bar of the overview counted.
    struct FieldEquals {
        RecordField field = RecordField::Cause;
        QByteArray key; // RecordFiltering::fieldKey of the text
        QString shown;  // the text as the overview shows it
        bool operator==(const FieldEquals &other) const
        {
            return field == other.field && key == other.key;
        }
    };

    QString text; // the typed text, trimmed
    bool onlyOpen = false;
    std::vector<Term> terms;
    std::optional<FieldEquals> equals;
    // A term holds a character Windows-1251 cannot hold (or a caret): nothing can match.
    bool unmatchable = false;

    static FilterQuery parse(QStringView text, bool onlyOpen);

    // True when the query lists every record: no term and no "only open".
    bool isEmpty() const { return terms.empty() && !unmatchable && !onlyOpen && !equals; }
    // True when every record this query accepts is also accepted by previous, so a search may
    // start from previous's result (the text only grew, or "only open" was switched on).
    bool narrows(const FilterQuery &previous) const;
    // What the exported sheet's title adds for this query: " — „кабел“, само незакрити" (and
    // "Причина = „влага“" for a field narrowing); empty for an empty query.
    QString titleSuffix() const;
    // "Причина = „влага“": a field narrowing as the window and titles name it.
    static QString equalsText(const FieldEquals &equals);
};

// Search of fault records by a FilterQuery, on their raw Windows-1251 bytes.
namespace RecordFiltering {

// Case folding of the code page: upper-case Latin and Cyrillic letters to lower case, every other
// byte to itself.
const std::array<unsigned char, 256> &foldTable();

// True when the record holds every term inside one of its eight fields (a term never matches
// across a separator), with onlyOpen its closing date (field 4) is empty or blank, and with
// equals its field's key is the one given.
bool matches(QByteArrayView record, const FilterQuery &query);

// Texts are compared on at most this many leading bytes (after trimming).
inline constexpr qsizetype FieldKeyBytes = 4096;
// A field's text as texts are compared when counted: trimmed of spaces and control bytes, cut at
// FieldKeyBytes, case-folded.
QByteArray fieldKey(QByteArrayView field);
// True when fieldKey(field) == key, without making the key.
bool hasFieldKey(QByteArrayView field, QByteArrayView key);

// The candidates (record indexes, valid in records) that match, in their order. cancelled, when
// given, is polled now and then: once it returns true the search gives up with std::nullopt.
// Large candidate lists are searched on two threads.
std::optional<std::vector<quint32>> filter(const FaultRecordList &records,
                                           const std::vector<quint32> &candidates,
                                           const FilterQuery &query,
                                           const std::function<bool()> &cancelled = {});

// Character ranges (start, length) of text where a term of query occurs, ignoring case; sorted
// and not overlapping. For highlighting shown cells.
QList<std::pair<qsizetype, qsizetype>> matchRanges(QStringView text, const FilterQuery &query);

} // namespace RecordFiltering

// Runs RecordFiltering::filter off the UI thread for a listing scope and reports by signal. A new
// start cancels the run under way, whose result is then never reported.
//
// The results of the queries typed on the way to the current one are kept as a stack, each one
// narrowing the one below it (one bit a record each, so a deep stack stays small): a query equal
// to a kept one (a letter erased) is answered from it without a search, and any other query is
// searched from the narrowest kept result it narrows (the text only grew) instead of the scope.
class RecordFilter : public QObject {
    Q_OBJECT
public:
    explicit RecordFilter(QObject *parent = nullptr);
    ~RecordFilter() override;

    // Scopes with fewer candidates than this are searched at once, on the calling thread, and
    // reported before start returns; larger ones on a worker thread.
    void setSynchronousLimit(qsizetype limit) { synchronousLimit_ = limit; }

    // Filters scope (record indexes of records, in listing order) by query. scopeKey names the
    // scope (e.g. the month) for refining from the last result.
    void start(FaultRecordsPtr records, int scopeKey, std::vector<quint32> scope,
               FilterQuery query);
    // Drops the run under way, if any, and the kept results; its result is never reported.
    void cancel();
    // True while a started search has not reported yet.
    bool busy() const { return busy_; }

    // The last reported result: the records, the query and the matching record indexes.
    const FaultRecordsPtr &records() const { return done_.records; }
    const FilterQuery &query() const { return done_.query; }
    const std::vector<quint32> &rows() const { return done_.rows; }
    // Size of the scope the last reported result was taken from.
    qsizetype scopeSize() const { return done_.scopeSize; }

signals:
    // A started search is done; its result is in records(), query() and rows().
    void finished();

private:
    struct Result {
        FaultRecordsPtr records;
        int scopeKey = 0;
        qsizetype scopeSize = 0;
        FilterQuery query;
        std::vector<quint32> rows;
        // rows as bits (bit i set when record i matched), when made with the rows off the UI
        // thread; empty otherwise.
        std::vector<quint64> bits;
    };
    // A kept result: bit i of rows is set when record i matched query.
    struct Kept {
        FilterQuery query;
        std::vector<quint64> rows;
    };
    void deliver(quint64 generation, Result result);
    // Keeps result on the stack; its bits, if any, are moved into it.
    void keep(Result &result);
    static std::vector<quint32> keptRows(const std::vector<quint64> &bits);
    static std::vector<quint64> rowBits(const std::vector<quint32> &rows, qsizetype recordCount);

    // At most this many kept results; the widest go first.
    static constexpr size_t MaxKept = 32;
    std::vector<Kept> kept_;
    FaultRecordsPtr keptRecords_;
    int keptScopeKey_ = 0;
    qsizetype keptScopeSize_ = 0;

    std::shared_ptr<std::atomic<quint64>> generation_;
    qsizetype synchronousLimit_ = 50000;
    bool busy_ = false;
    Result done_;
};
