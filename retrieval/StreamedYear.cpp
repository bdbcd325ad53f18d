#include "retrieval/StreamedYear.h"

#include "core/Log.h"

#include <new>

StreamedYear::StreamedYear(QByteArray memberName, qint64 cap, const std::atomic<bool> *cancel,
                           qint64 memoryLimit)
    : zip_(std::move(memberName), cap, [this](QByteArrayView inflated) { take(inflated); }),
      cancel_(cancel), memoryLimit_(memoryLimit)
{
}

void StreamedYear::abandon()
{
    abandoned_ = true;
    builder_.reset();
}

void StreamedYear::take(QByteArrayView inflated)
{
    if (abandoned_)
        return;
    try {
        if (!builder_) {
            // The year's bytes are taken at once; a quarter more covers the index of records of
            // 56 bytes or more (the generator's and the servers' are well above).
            const qint64 size = zip_.memberSize();
            const qint64 limit = memoryLimit_ > 0 ? memoryLimit_ : AvailableMemory();
            if (size + size / 4 > limit) {
                qCInfo(lcUnzip) << "streamed year of" << size
                                << "bytes left to the unpacking:" << limit << "bytes of memory";
                abandon();
                return;
            }
            builder_.emplace(size);
        }
        builder_->append(inflated);
    } catch (const std::bad_alloc &) {
        qCWarning(lcUnzip) << "no memory for the streamed year; left to the unpacking";
        abandon();
    }
}

void StreamedYear::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && !abandoned_) {
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
            abandon();
            return;
        }
        const qsizetype take = std::min(bytes.size(), Slice);
        if (zip_.feed(bytes.first(take)) == ZipStream::State::FallBack) {
            qCInfo(lcUnzip) << "archive not taken on the fly; unpacking it after the download";
            abandon();
            return;
        }
        bytes = bytes.sliced(take);
    }
}

FaultRecordsPtr StreamedYear::finish()
{
    if (abandoned_ || zip_.finish() != ZipStream::State::Done) {
        if (!abandoned_)
            qCInfo(lcUnzip) << "archive's end does not confirm the streamed member; unpacking it";
        abandon();
        return nullptr;
    }
    try {
        if (!builder_)
            builder_.emplace(0); // an empty member: the sink was never called
        auto records = std::make_shared<const FaultRecordList>(builder_->finish());
        builder_.reset();
        return records;
    } catch (const std::bad_alloc &) {
        abandon();
        return nullptr;
    }
}
