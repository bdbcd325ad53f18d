#pragma once

#include "records/FaultRecordList.h"

#include <QLocale>
#include <QObject>
#include <atomic>
#include <memory>
#include <vector>

// Sorts a listing by a grid column (GridSorter) off the UI thread and reports by signal. The
// sort works on a snapshot: the records it was given and a copy of the listed record indexes.
// A new start supersedes the sort under way, and cancel drops it: that sort stops at the end of
// its current stretch of work and its result is never reported.
class ListingSorter : public QObject {
    Q_OBJECT
public:
    struct Request {
        FaultRecordsPtr records;
        std::vector<quint32> rows; // the listing as it stands, row 1 first
        int column = 0;
        Qt::SortOrder order = Qt::AscendingOrder;
    };
    struct Result {
        Request request;
        std::vector<quint32> sorted; // request.rows in their sorted order
    };

    explicit ListingSorter(QObject *parent = nullptr);
    ~ListingSorter() override;

    // Listings with fewer rows than this are sorted at once, on the calling thread, and reported
    // before start returns (a sort of that size takes well under a millisecond or two); larger
    // ones on a worker thread.
    void setSynchronousLimit(size_t rows) { synchronousLimit_ = rows; }

    // Sorts request.rows of request.records by the column in the order asked for. The collation
    // is that of the default locale when start is called.
    void start(Request request);
    // Drops the sort under way, if any; its result is never reported.
    void cancel();
    // True from a start until its result is reported or dropped.
    bool busy() const { return busy_; }

    // The result of the last reported sort; takeResult moves it out.
    const Result &result() const { return done_; }
    Result takeResult() { return std::move(done_); }

signals:
    // A started sort is done; its result is in result().
    void finished();

private:
    void deliver(quint64 generation, Result result);

    std::shared_ptr<std::atomic<quint64>> generation_;
    size_t synchronousLimit_ = 2000;
    bool busy_ = false;
    Result done_;
};
