/*
 * Runs each overview computation on a thread-pool thread and takes the result back through a
 * QFutureWatcher, whose handler replaces stats, records and rows together just before emitting
 * finished. A shared generation counter links the two sides: start and cancel raise it, the worker
 * polls it through its stale callback, and the handler checks it once more. Until a run is
 * accepted, the previous result stays in place.
 */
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
    // With run 5 under way the counter becomes 6, so run 5 finds itself stale and its result is
    // dropped.
    ++*generation_;
    busy_ = false;
}

QString OverviewBuilder::title(const QString &year, const FilterQuery &query, bool onlyChanges)
{
    QString title = QStringLiteral("Обзор на %1 г.").arg(year);
    if (!query.isEmpty()) {
        QString suffix = query.titleSuffix();
        if (!query.text.isEmpty())
            suffix.insert(3, QStringLiteral("филтър: ")); // after " — "
        title += suffix;
    }
    if (onlyChanges)
        title += QStringLiteral(" — само промените");
    return title;
}

std::optional<OverviewStats> OverviewBuilder::statsFor(const FaultRecordsPtr &records,
                                                       const std::vector<quint32> &rows) const
{
    // The top lists keep each text as first found, so the order of the rows counts too.
    if (busy_ || !records_ || records_ != records || rows_ != rows)
        return std::nullopt;
    return stats_;
}

void OverviewBuilder::start(FaultRecordsPtr records, std::vector<quint32> rows, FilterQuery query,
                            std::shared_ptr<const YearChanges> changes)
{
    const quint64 generation = ++*generation_;
    busy_ = true;
    if (!records)
        records = std::make_shared<const FaultRecordList>();
    using Counted = std::optional<std::pair<OverviewStats, std::vector<quint32>>>;
    auto *watcher = new QFutureWatcher<Counted>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, records] {
        Counted done = watcher->future().takeResult();
        // Deleted later because the watcher is still emitting the signal handled here.
        watcher->deleteLater();
        // A newer start or a cancel has made this result stale.
        if (!done || generation != generation_->load())
            return;
        // Reached only by the current generation: a dropped run that ends late must leave busy_
        // set for the newer one.
        busy_ = false;
        stats_ = std::move(done->first);
        rows_ = std::move(done->second);
        records_ = records;
        emit finished();
    });
    // The worker holds its own reference to the counter and does not capture this, so it may
    // outlive the builder.
    const std::shared_ptr<std::atomic<quint64>> counter = generation_;
    watcher->setFuture(QtConcurrent::run([counter, generation, records, rows = std::move(rows),
                                          query = std::move(query),
                                          changes = std::move(changes)]() mutable -> Counted {
        const auto stale = [&counter, generation] { return counter->load() != generation; };
        if (changes) {
            std::erase_if(rows, [&changes](quint32 i) {
                return changes->stateOf(qsizetype(i)) == RecordChange::Unchanged;
            });
        }
        if (!query.isEmpty()) {
            std::optional<std::vector<quint32>> narrowed =
                RecordFiltering::filter(*records, rows, query, stale);
            if (!narrowed)
                return std::nullopt;
            rows = std::move(*narrowed);
        }
        std::optional<OverviewStats> stats =
            OverviewStats::compute(*records, rows, stale, changes.get());
        if (!stats)
            return std::nullopt;
        // The narrowed rows travel back with the stats, since statsFor compares against the rows
        // actually counted.
        return std::make_pair(std::move(*stats), std::move(rows));
    }));
}
