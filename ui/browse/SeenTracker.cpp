#include "ui/browse/SeenTracker.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcSeen, "kelmora.seen")

namespace {

// Stores the digest of records as seen now; false when it could not be kept (logged).
bool storeSeen(YearCache &cache, const YearCacheKey &key, const FaultRecordList &records,
               const std::atomic<bool> *cancel)
{
    // Written as the records are digested: the year on show is all the memory there is to spare.
    const QByteArray seen = SeenYear::bytesOf(records, QDateTime::currentDateTimeUtc(), cancel);
    if (cancel && cancel->load())
        return false;
    if (cache.storeSeen(key, seen))
        return true;
    qCWarning(lcSeen) << "could not keep the version seen of" << key.fileName;
    return false;
}

} // namespace

SeenTracker::SeenTracker(QObject *parent)
    : QObject(parent), cancel_(std::make_shared<std::atomic<bool>>(false))
{
    pool_.setMaxThreadCount(1);
    qRegisterMetaType<SeenTracker::Comparison>();
}

SeenTracker::~SeenTracker()
{
    cancel_->store(true);
    pool_.waitForDone();
}

void SeenTracker::drop()
{
    cancel_->store(true);
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    ++generation_;
}

void SeenTracker::compare(FaultRecordsPtr records, const YearCacheKey &key, QDate today)
{
    drop();
    const quint64 generation = generation_;
    pool_.start([this, root = YearCache::defaultRoot(), records, key, today, cancel = cancel_,
                 generation] {
        YearCache cache(root);
        Comparison result;
        result.records = records;
        const QByteArray bytes = cache.findSeen(key);
        Result<SeenYear> seen =
            bytes.isEmpty() ? Result<SeenYear>(SeenYear()) : SeenYear::fromBytes(bytes);
        if (!bytes.isEmpty() && !seen)
            qCWarning(lcSeen) << "the version seen of" << key.fileName
                              << "is unreadable:" << seen.failure().why << "- taken as none";
        if (bytes.isEmpty() || !seen) {
            // The first look: nothing is marked, and this version is the one seen.
            storeSeen(cache, key, *records, cancel.get());
        } else {
            auto changes =
                std::make_shared<YearChanges>(CompareYears(seen.value(), *records, cancel.get()));
            result.changes = std::move(changes);
            result.seenAt = seen.value().seenAt;
            // Opened on a later day: the marks are of this comparison, and the version now
            // loaded is the one the next day's look starts from.
            if (result.seenAt.toLocalTime().date() < today)
                storeSeen(cache, key, *records, cancel.get());
        }
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, result, generation] {
                if (generation == generation_)
                    emit compared(result);
            },
            Qt::QueuedConnection);
    });
}

void SeenTracker::markSeen(FaultRecordsPtr records, const YearCacheKey &key)
{
    drop();
    pool_.start([root = YearCache::defaultRoot(), records, key, cancel = cancel_] {
        YearCache cache(root);
        storeSeen(cache, key, *records, nullptr);
    });
}
