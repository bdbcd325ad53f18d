#pragma once

#include "overview/OverviewStats.h"
#include "records/RecordFilter.h"

#include <QObject>
#include <atomic>
#include <memory>

// Computes an OverviewStats on a worker thread and reports it by signal; the calling thread
// never waits. A new start drops the run under way, whose result is then never reported.
class OverviewBuilder : public QObject {
    Q_OBJECT
public:
    explicit OverviewBuilder(QObject *parent = nullptr);
    ~OverviewBuilder() override;

    // Computes the overview of rows (record indexes of records), narrowed by query first (on the
    // worker too) when it is not empty. With changes (the records' states since the last look),
    // only the new, cleared and changed rows are counted, and their states with them.
    void start(FaultRecordsPtr records, std::vector<quint32> rows, FilterQuery query = {},
               std::shared_ptr<const YearChanges> changes = nullptr);
    // Drops the run under way, if any.
    void cancel();
    bool busy() const { return busy_; }

    // The last reported overview, the records it was computed from and the record indexes it
    // counted (the rows given, narrowed by the query), in their order.
    const OverviewStats &stats() const { return stats_; }
    const FaultRecordsPtr &records() const { return records_; }
    const std::vector<quint32> &rows() const { return rows_; }
    // The last reported overview when it was computed from exactly these rows of these records;
    // nullopt while a computation runs or when it counted other rows.
    std::optional<OverviewStats> statsFor(const FaultRecordsPtr &records,
                                          const std::vector<quint32> &rows) const;

    // The panel's title for the overview of year narrowed by query: "Обзор на 2026 г." and, with
    // a filter, " — филтър: „кабел“, само незакрити"; with onlyChanges " — само промените".
    static QString title(const QString &year, const FilterQuery &query, bool onlyChanges = false);

signals:
    // A started computation is done; its result is in stats().
    void finished();

private:
    std::shared_ptr<std::atomic<quint64>> generation_;
    bool busy_ = false;
    OverviewStats stats_;
    FaultRecordsPtr records_;
    std::vector<quint32> rows_;
};
