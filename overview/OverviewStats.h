#pragma once

#include "records/FaultRecordList.h"
#include "records/RecordFormat.h"
#include "records/YearChanges.h"

#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

// The overview of a listing: faults and open faults per month, time to clear per month, the most
// frequent causes, descriptions and other sides, and totals. Widget-free; computed from the
// records and the record indexes listed (the year, a month, or what a filter left).
struct OverviewStats {
    // Hours of a month (or of the whole listing) without any cleared record: no value.
    static constexpr double NoHours = -1.0;
    // Entries of each top list.
    static constexpr int TopCount = 10;
    // Texts are compared on at most this many leading bytes (after trimming), so a field of
    // hundreds of megabytes costs no more than a long one.
    static constexpr qsizetype MaxKeyBytes = 4096;

    struct Month {
        qint64 records = 0;
        // No closing date: field 4 empty or blank.
        qint64 open = 0;
        // Closed records whose time to clear could be computed.
        qint64 cleared = 0;
        double medianHours = NoHours;
        double p90Hours = NoHours;
        // Since the last look (counted only when sinceSeen): new records, records cleared, and
        // records otherwise changed.
        qint64 added = 0;
        qint64 nowCleared = 0;
        qint64 changed = 0;
    };
    // One text of a top list: as first found (trimmed, stored line breaks as spaces) and how many
    // records hold it, letter case and surrounding spaces aside.
    struct Entry {
        QString text;
        qint64 count = 0;
        // Where the text stands: the field and the first record holding it, so that the records
        // counted can be found again (RecordFiltering::fieldKey of that field).
        RecordField field = RecordField::Cause;
        quint32 firstRecord = 0;
    };

    // Months January (index 0) to December, by the record's opening month.
    std::array<Month, 12> months{};
    qint64 records = 0;
    qint64 open = 0;
    qint64 cleared = 0;
    // Records whose opening month is not 1 to 12: in the totals, in no month.
    qint64 outsideMonths = 0;
    // Closed records whose dates cannot be read, or whose closing lies before the opening:
    // counted here and in no time to clear.
    qint64 invalidDates = 0;
    double medianHours = NoHours;
    double p90Hours = NoHours;
    // Counted against the version last seen ("Само промените"): the months' added, nowCleared
    // and changed and these totals hold numbers.
    bool sinceSeen = false;
    qint64 added = 0;
    qint64 nowCleared = 0;
    qint64 changed = 0;
    // At most TopCount entries each, most frequent first, equal counts in text order.
    std::vector<Entry> causes;       // field 6
    std::vector<Entry> descriptions; // field 3
    std::vector<Entry> otherSides;   // field 7

    // "12 записа с невалидни дати"; empty when there are none.
    QString invalidDatesText() const;
    // "Записи: 1 234 · незакрити: 56 · медиана на времето за отстраняване: 3,5 ч", and when
    // sinceSeen " · нови: 12 · отстранени: 5".
    QString totalsText() const;
    // Hours as the overview shows them: one decimal, decimal comma; "—" for NoHours.
    static QString hoursText(double hours);

    // Computes the overview of rows (record indexes valid in records). Large listings are
    // counted on two threads. cancelled, when given, is polled now and then: once it returns
    // true the computation gives up with std::nullopt. changes, when given, are the states of
    // the records since the last look: the rows' new, cleared and changed ones are counted too.
    static std::optional<OverviewStats> compute(const FaultRecordList &records,
                                                const std::vector<quint32> &rows,
                                                const std::function<bool()> &cancelled = {},
                                                const YearChanges *changes = nullptr);
};

// Reading of the record's dates for the time to clear.
namespace OverviewDates {
// Minutes since 1 January 1970 of a "dd.mm.yyyy" date and an "hh:mm" time (surrounding spaces
// allowed, a one-digit hour too); nullopt when either cannot be read or names no real moment.
std::optional<qint64> minutesOf(QByteArrayView date, QByteArrayView time);
// The p-th quantile (0..1) of sorted values, linear between neighbours (as the spreadsheet's
// PERCENTILE.INC); NoHours for no values. Values in minutes, result in hours.
double quantileHours(const std::vector<qint32> &sortedMinutes, double p);
} // namespace OverviewDates
