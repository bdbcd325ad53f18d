#include "overview/OverviewBuilder.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

OverviewBuilder::OverviewBuilder(QObject *parent)
    : QObject(parent), generation_(std::make_shared<std::atomic<quint64>>(0))
{
}

OverviewBuilder::~OverviewBuilder()
{
    cancel();
}

void OverviewBuilder::cancel()
{
    ++*generation_;
    busy_ = false;
}

void OverviewBuilder::start(FaultRecordsPtr records, std::vector<quint32> rows)
{
    const quint64 generation = ++*generation_;
    busy_ = true;
    if (!records)
        records = std::make_shared<const FaultRecordList>();
    auto *watcher = new QFutureWatcher<std::optional<OverviewStats>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, records] {
        std::optional<OverviewStats> done = watcher->future().takeResult();
        watcher->deleteLater();
        // A newer start or a cancel has made this result stale.
        if (!done || generation != generation_->load())
            return;
        busy_ = false;
        stats_ = std::move(*done);
        records_ = records;
        emit finished();
    });
    const std::shared_ptr<std::atomic<quint64>> counter = generation_;
    watcher->setFuture(QtConcurrent::run([counter, generation, records, rows = std::move(rows)] {
        return OverviewStats::compute(
            *records, rows, [&counter, generation] { return counter->load() != generation; });
    }));
}
