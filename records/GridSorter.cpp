#include "records/GridSorter.h"

#include "records/RecordFormat.h"
#include "records/RecordText.h"
#include "records/SortPrimitives.h"
#include "records/SortRanker.h"
#include "records/SortWeights.h"

#include <QCollator>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace GridSorting;

// The stored bytes of a grid cell of a record, appended to out: the fields GridCellSource names
// for the cell's column, so that the keys are made of exactly what the grid shows.
void appendCell(std::string &out, QByteArrayView record, const GridCellFields &source)
{
    const auto append = [&out](QByteArrayView v) { out.append(v.data(), size_t(v.size())); };
    append(FieldView(record, source.first));
    if (source.second) {
        out.append(GridCellJoint, sizeof(GridCellJoint) - 1);
        append(FieldView(record, *source.second));
    }
}

// DateSortKey on a one-byte-per-character text, appended to out.
void appendDateSortKey(std::string &out, const std::string &text)
{
    const size_t size = text.size();
    const auto part = [&](size_t from, size_t to) {
        if (from > size)
            return;
        out.append(text, from - 1, std::min(to, size) - from + 1);
    };
    part(7, 10);
    out.push_back('.');
    part(4, 5);
    out.push_back('.');
    part(1, 2);
    if (size >= 11)
        out.append(text, 10, std::string::npos);
}

// Ranks of the listed rows of a sort by one column: the first level (the column's key) and, for
// a text column, the second (DateSortKey of column 1). Equal keys have equal ranks; ranks are
// dense and ascend with the order.
struct RowRanks {
    std::vector<quint32> key;
    std::vector<quint32> date; // empty for a date column, whose key holds the date already
};

// One sort of the listed rows by a column: the weights read from the collator, then the ranks
// of the two key levels.
class RowRanking {
public:
    RowRanking(const QLocale &locale, const FaultRecordList &records,
               const std::vector<quint32> &rows, int column, const std::function<void()> &yield)
        : locale_(locale), records_(records), rows_(rows), column_(column), yield_(yield),
          collator_(makeCollator(locale)), dateWeights_(collator_, " .:0123456789"),
          textWeights_(collator_, weighsTextsByCharacter(locale) ? QByteArrayView(allBytes())
                                                                 : QByteArrayView()),
          dateKeys_(dateWeights_), textKeys_(textWeights_, weighsTextsByCharacter(locale))
    {
    }

    RowRanks ranks()
    {
        RowRanks ranks;
        if (isDateColumn(column_)) {
            Ranker<DateKeys> dates = dateRanker(yield_);
            pause();
            ranks.key = dates.ranks(rows_.size(), yield_, true);
            return ranks;
        }
        // The two levels are independent: the dates on a second thread, which runs to its end
        // (a stop asked for between the stretches of the text ranks waits for it).
        std::jthread dateThread(
            [&] { ranks.date = dateRanker({}).ranks(rows_.size(), {}, false); });
        ranks.key = textRanks();
        dateThread.join();
        return ranks;
    }

    static bool isDateColumn(int column)
    {
        return column == GridColumn::Opening || column == GridColumn::Closing;
    }

private:
    static QByteArray allBytes()
    {
        QByteArray bytes(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            bytes[b] = char(b);
        return bytes;
    }

    void pause() const
    {
        if (yield_)
            yield_();
    }

    // The rows' date keys: the whole key of a date column (DateSortKey of its cell, then of
    // column 1), the second level of a text column (DateSortKey of column 1).
    Ranker<DateKeys> dateRanker(const std::function<void()> &yield) const
    {
        Ranker<DateKeys> dates(locale_, dateKeys_);
        const size_t n = rows_.size();
        dates.reserve(n);
        const GridCellFields opening = *GridCellSource(GridColumn::Opening);
        const GridCellFields closing = *GridCellSource(GridColumn::Closing);
        std::string openingCell, ownCell, key;
        for (size_t r = 0; r < n; ++r) {
            if ((r & 0xFFFF) == 0xFFFF && yield)
                yield();
            const QByteArrayView record = records_.at(rows_[r]);
            openingCell.clear();
            appendCell(openingCell, record, opening);
            key.clear();
            if (column_ == GridColumn::Closing) {
                ownCell.clear();
                appendCell(ownCell, record, closing);
                appendDateSortKey(key, ownCell);
            } else if (column_ == GridColumn::Opening) {
                appendDateSortKey(key, openingCell);
            }
            appendDateSortKey(key, openingCell);
            dates.add(quint32(r), key);
        }
        return dates;
    }

    // The first level of a text column, one rank per row.
    std::vector<quint32> textRanks()
    {
        const size_t n = rows_.size();
        Ranker<TextKeys> texts(locale_, textKeys_);
        const std::optional<GridCellFields> cell = GridCellSource(column_);
        if (!cell) {
            // The row number and the record index: unique numbers, nothing to share.
            std::string key;
            for (size_t r = 0; r < n; ++r) {
                if ((r & 0xFFFF) == 0xFFFF)
                    pause();
                const qulonglong number =
                    column_ == GridColumn::RowNumber ? qulonglong(r) + 1 : qulonglong(rows_[r]);
                const QByteArray text = QByteArray::number(number);
                key.assign(text.constData(), size_t(text.size()));
                texts.add(quint32(r), key);
            }
            pause();
            return texts.ranks(n, yield_, true);
        }
        // Texts repeat in a log; each distinct one is collated once. A text column's cell is its
        // one field as stored.
        Q_ASSERT(!cell->second);
        std::vector<quint32> textOfRow(n);
        TextIds textIds(n / 4);
        for (size_t r = 0; r < n; ++r) {
            if ((r & 0xFFFF) == 0xFFFF)
                pause();
            bool isNew = false;
            textOfRow[r] = textIds.idOf(FieldView(records_.at(rows_[r]), cell->first), isNew);
        }
        // Keyed once the distinct texts are known, so that the key buffers are sized once.
        pause();
        textKeys_.reserve(textIds.bytes());
        texts.reserve(textIds.size());
        std::string key;
        for (quint32 id = 0; id < textIds.size(); ++id) {
            if ((id & 0xFFFF) == 0xFFFF)
                pause();
            const QByteArrayView text = textIds.text(id);
            key.assign(text.data(), size_t(text.size()));
            texts.add(id, key);
        }
        pause();
        const std::vector<quint32> rankOfText = texts.ranks(textIds.size(), yield_, true);
        std::vector<quint32> rank(n);
        for (size_t r = 0; r < n; ++r)
            rank[r] = rankOfText[textOfRow[r]];
        return rank;
    }

    const QLocale &locale_;
    const FaultRecordList &records_;
    const std::vector<quint32> &rows_;
    const int column_;
    const std::function<void()> &yield_;
    const QCollator collator_;
    const CharWeights dateWeights_;
    const CharWeights textWeights_;
    mutable DateKeys dateKeys_;
    TextKeys textKeys_;
};

// Positions 0..n-1 ordered by (key rank, date rank), ascending or descending; positions whose
// ranks are equal in both keep the order of their former row numbers (position + 1) compared as
// texts, in either direction. Ranks are dense, so two stable counting passes do the ordering.
std::vector<quint32> orderByRanks(const RowRanks &ranks, Qt::SortOrder direction)
{
    const size_t n = ranks.key.size();
    const bool byDateToo = !ranks.date.empty();
    std::vector<quint32> order(n);
    {
        std::vector<quint32> byDate(n);
        if (byDateToo) {
            countingSort(ranks.date, nullptr, byDate);
        } else {
            for (size_t r = 0; r < n; ++r)
                byDate[r] = quint32(r);
        }
        countingSort(ranks.key, &byDate, order);
    }
    const auto sameKeys = [&](quint32 a, quint32 b) {
        return ranks.key[a] == ranks.key[b] && (!byDateToo || ranks.date[a] == ranks.date[b]);
    };
    // Where each run of equal keys begins, and n.
    std::vector<size_t> runs;
    for (size_t begin = 0; begin < n;) {
        runs.push_back(begin);
        size_t end = begin + 1;
        while (end < n && sameKeys(order[begin], order[end]))
            ++end;
        if (end - begin > 1) {
            std::sort(order.begin() + qsizetype(begin), order.begin() + qsizetype(end),
                      [](quint32 a, quint32 b) {
                          return rowNumberTextLess(quint64(a) + 1, quint64(b) + 1);
                      });
        }
        begin = end;
    }
    runs.push_back(n);
    if (direction == Qt::AscendingOrder)
        return order;
    // The runs last to first, each in its own order.
    std::vector<quint32> descending;
    descending.reserve(n);
    for (size_t r = runs.size() - 1; r > 0; --r)
        descending.insert(descending.end(), order.begin() + qsizetype(runs[r - 1]),
                          order.begin() + qsizetype(runs[r]));
    return descending;
}

// Thrown from a stretch's end when the sort is to stop; caught by sortedRows.
struct SortCancelled {};

} // namespace

GridSorter::GridSorter(const QLocale &locale) : locale_(locale) {}

QString GridSorter::cellText(QByteArrayView record, int column)
{
    return GridCellText(record, column);
}

std::vector<quint32> GridSorter::sortedRows(const FaultRecordList &records,
                                            const std::vector<quint32> &rows, int column,
                                            Qt::SortOrder order) const
{
    if (column < 0 || column >= GridColumn::Count)
        return rows;
    std::function<void()> checkpoint;
    if (cancelled_) {
        checkpoint = [this] {
            if (cancelled_())
                throw SortCancelled();
        };
    }
    RowRanks ranks;
    try {
        ranks = RowRanking(locale_, records, rows, column, checkpoint).ranks();
    } catch (const SortCancelled &) {
        return {};
    }
    const std::vector<quint32> positions = orderByRanks(ranks, order);
    std::vector<quint32> sorted(rows.size());
    for (size_t j = 0; j < sorted.size(); ++j)
        sorted[j] = rows[positions[j]];
    return sorted;
}
