/*
 * Numbers each sort from a shared counter, so that only the latest can report. start and cancel
 * both advance it; a worker polls it to stop early, and deliver compares it again before it stores
 * the result and signals. Small listings also end in deliver, without a worker.
 */
#include "records/ListingSorter.h"

#include "records/GridSorter.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>

ListingSorter::ListingSorter(QObject *parent)
    : QObject(parent), generation_(std::make_shared<std::atomic<quint64>>(0))
{
}

ListingSorter::~ListingSorter()
{
    // A sort still running stops at its next stretch; it holds its own snapshot.
    cancel();
}

void ListingSorter::cancel()
{
    ++*generation_;
    busy_ = false;
}

void ListingSorter::start(Request request)
{
    const quint64 generation = ++*generation_;
    busy_ = true;
    GridSorter sorter{QLocale()};
    // Without records the rows come back in the order given, however many they are.
    if (!request.records || request.rows.size() < synchronousLimit_) {
        Result result;
        if (request.records)
            result.sorted =
                sorter.sortedRows(*request.records, request.rows, request.column, request.order);
        else
            result.sorted = request.rows;
        result.request = std::move(request);
        deliver(generation, std::move(result));
        return;
    }

    auto *watcher = new QFutureWatcher<std::optional<Result>>(this);
    // Connected before setFuture, so that a sort that ends quickly is still reported.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        std::optional<Result> done = watcher->future().takeResult();
        watcher->deleteLater();
        if (done)
            deliver(generation, std::move(*done));
    });
    // The worker holds the counter, not this: the destructor does not wait for it.
    const std::shared_ptr<std::atomic<quint64>> counter = generation_;
    watcher->setFuture(
        QtConcurrent::run([counter, generation, sorter = std::move(sorter),
                           request = std::move(request)]() mutable -> std::optional<Result> {
            const auto stale = [&counter, generation] { return counter->load() != generation; };
            sorter.setCancelCheck(stale);
            Result result;
            result.sorted =
                sorter.sortedRows(*request.records, request.rows, request.column, request.order);
            // A stopped sort gives an empty vector, which must not pass for a result.
            if (stale())
                return std::nullopt;
            result.request = std::move(request);
            return result;
        }));
}

void ListingSorter::deliver(quint64 generation, Result result)
{
    // A newer start or a cancel has made this result stale.
    if (generation != generation_->load())
        return;
    // Set before the signal, so that a slot may call start again.
    busy_ = false;
    done_ = std::move(result);
    emit finished();
}
