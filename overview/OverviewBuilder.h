#pragma once

#include "overview/OverviewStats.h"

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

    // Computes the overview of rows (record indexes of records).
    void start(FaultRecordsPtr records, std::vector<quint32> rows);
    // Drops the run under way, if any.
    void cancel();
    bool busy() const { return busy_; }

    // The last reported overview and the records it was computed from.
    const OverviewStats &stats() const { return stats_; }
    const FaultRecordsPtr &records() const { return records_; }

signals:
    // A started computation is done; its result is in stats().
    void finished();

private:
    std::shared_ptr<std::atomic<quint64>> generation_;
    bool busy_ = false;
    OverviewStats stats_;
    FaultRecordsPtr records_;
};
