#pragma once

#include "records/FaultRecordList.h"
#include "records/YearChanges.h"
#include "retrieval/YearCache.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <memory>

// What changed in a loaded year since the user last saw it, and the keeping of the version seen
// (YearCache::findSeen / storeSeen). All reading, digesting, comparing and writing runs on one
// worker thread, one job after another, so a look stored is there for the next comparison.
//
// The version seen is replaced at once when nothing was seen before, and when the year is opened
// on a later day than the day of the version seen (the marks of that comparison are still
// shown); otherwise only by markSeen() ("Прегледано").
class SeenTracker : public QObject {
    Q_OBJECT
public:
    explicit SeenTracker(QObject *parent = nullptr);
    // Stops the job under way and waits for the worker (it ends at once).
    ~SeenTracker() override;

    struct Comparison {
        FaultRecordsPtr records;
        // Null when nothing was seen before (the first look).
        std::shared_ptr<const YearChanges> changes;
        QDateTime seenAt; // when the version compared with was seen (UTC)
    };

    // Compares records with the version seen of key's year; compared() tells the result. A later
    // call supersedes it. today: the local date the year is opened on.
    void compare(FaultRecordsPtr records, const YearCacheKey &key, QDate today);
    // Stores records as key's version seen now.
    void markSeen(FaultRecordsPtr records, const YearCacheKey &key);
    // Drops a comparison under way: no compared() for it.
    void drop();

signals:
    void compared(const SeenTracker::Comparison &comparison);

private:
    QThreadPool pool_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    quint64 generation_ = 0;
};
