/*
 * Turns compressed archive bytes into a finished record list across two threads. feed() pushes
 * slices into zip_, whose callback take() copies the inflated bytes into filling_; full pieces
 * travel through full_ to indexPieces() and come back through free_. The indexing thread starts
 * with the first inflated bytes, and crc_ and builder_ are its own until it is joined. It never
 * abandons the stream itself: it sets failed_ or just returns, and the caller's thread then
 * notices through stopped() and cleans up in abandon().
 */
#include "retrieval/StreamedYear.h"

#include "core/Log.h"

#include <chrono>
#include <cstring>
#include <new>
#include <zlib.h>

StreamedYear::StreamedYear(QByteArray memberName, qint64 cap, const std::atomic<bool> *cancel,
                           qint64 memoryLimit)
    : zip_(std::move(memberName), cap, [this](QByteArrayView inflated) { take(inflated); }),
      cancel_(cancel), memoryLimit_(memoryLimit), crc_(quint32(crc32(0, nullptr, 0)))
{
    zip_.leaveCrcToCaller();
}

// Destroying a std::thread that is still joinable ends the program, so the join has to come before
// the members go.
StreamedYear::~StreamedYear()
{
    stopIndexing(true);
}

bool StreamedYear::stopped() const
{
    // abandoned_ is a plain bool, so this belongs to the caller's thread; the indexing thread
    // reads cancel_ directly.
    return abandoned_ || failed_.load(std::memory_order_relaxed) ||
           (cancel_ && cancel_->load(std::memory_order_relaxed));
}

void StreamedYear::stopIndexing(bool dropRest)
{
    // Makes repeated calls harmless: after the join, or when no thread was ever started, there is
    // nothing to stop.
    if (!indexer_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        dropped_ = dropped_ || dropRest;
    }
    changed_.notify_all();
    indexer_.join();
}

void StreamedYear::abandon()
{
    abandoned_ = true;
    // The join comes first because builder_ and the two queues are then cleared without the lock.
    stopIndexing(true);
    builder_.reset();
    full_.clear();
    free_.clear();
    filling_ = {};
}

// The year's bytes are taken at once; a quarter more covers the index of records of 56 bytes or
// more (the generator's and the servers' are well above).
bool StreamedYear::startIndexing()
{
    const qint64 size = zip_.memberSize();
    const qint64 limit = memoryLimit_ > 0 ? memoryLimit_ : AvailableMemory();
    if (size + size / 4 > limit) {
        qCInfo(lcUnzip) << "streamed year of" << size << "bytes left to the unpacking:" << limit
                        << "bytes of memory";
        return false;
    }
    try {
        builder_.emplace(size);
        indexer_ = std::thread([this] { indexPieces(); });
    } catch (const std::exception &) {
        qCWarning(lcUnzip) << "no memory or thread for the streamed year; left to the unpacking";
        builder_.reset();
        return false;
    }
    return true;
}

// Makes filling_ an empty piece: one that came free, a new one while fewer than Pieces exist,
// else the next to come free (the receiving waits for the indexing). False when the stream
// stops meanwhile.
bool StreamedYear::nextPiece()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!free_.empty()) {
            filling_ = std::move(free_.back());
            free_.pop_back();
            filling_.used = 0;
            return true;
        }
        if (pieces_ < Pieces) {
            // Counted before the lock is released; the allocation runs unlocked so that the
            // indexing can go on returning pieces.
            ++pieces_;
            lock.unlock();
            try {
                filling_.bytes.reset(new char[PieceBytes]);
            } catch (const std::bad_alloc &) {
                failed_.store(true);
                return false;
            }
            filling_.used = 0;
            return true;
        }
        // A cancel is looked at while waiting too, though the indexing frees a piece in well
        // under a millisecond.
        changed_.wait_for(lock, std::chrono::milliseconds(10));
        if (stopped())
            return false;
    }
}

void StreamedYear::handOver()
{
    {
        std::lock_guard lock(mutex_);
        full_.push_back(std::move(filling_));
    }
    // Moving a Piece empties its pointer but leaves its used count, which finish() would take for
    // bytes still to hand over.
    filling_ = {};
    changed_.notify_all();
}

void StreamedYear::take(QByteArrayView inflated)
{
    if (abandoned_)
        return;
    inflated_ += inflated.size();
    if (!indexer_.joinable() && !startIndexing()) {
        abandon();
        return;
    }
    while (!inflated.isEmpty()) {
        if (!filling_.bytes && !nextPiece()) {
            abandon();
            return;
        }
        // With an empty piece, 300000 inflated bytes split into 262144, handed over at once, and
        // 37856 that begin the next piece.
        const qsizetype n = std::min(inflated.size(), PieceBytes - filling_.used);
        std::memcpy(filling_.bytes.get() + filling_.used, inflated.data(), size_t(n));
        filling_.used += n;
        inflated = inflated.sliced(n);
        if (filling_.used == PieceBytes)
            handOver();
    }
}

// The indexing thread: appends the pieces to the year in order until the stream ends.
void StreamedYear::indexPieces()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return dropped_ || ended_ || !full_.empty(); });
        // After ended_ the loop goes on until full_ is empty, so queued pieces are still indexed;
        // dropped_ leaves them.
        if (dropped_ || full_.empty())
            return;
        Piece piece = std::move(full_.front());
        full_.pop_front();
        lock.unlock();
        if (cancel_ && cancel_->load(std::memory_order_relaxed))
            return;
        crc_ = quint32(
            crc32(crc_, reinterpret_cast<const Bytef *>(piece.bytes.get()), uInt(piece.used)));
        try {
            builder_->append(QByteArrayView(piece.bytes.get(), piece.used));
        } catch (const std::bad_alloc &) {
            qCWarning(lcUnzip) << "no memory for the streamed year; left to the unpacking";
            failed_.store(true);
            // Sent without the lock, so nextPiece() may miss it; its 10 ms wait bounds the delay.
            changed_.notify_all();
            return;
        }
        lock.lock();
        free_.push_back(std::move(piece));
        changed_.notify_all();
    }
}

void StreamedYear::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && !abandoned_) {
        if (stopped()) {
            abandon();
            return;
        }
        const qsizetype take = std::min(bytes.size(), Slice);
        if (zip_.feed(bytes.first(take)) == ZipStream::State::FallBack) {
            if (!abandoned_)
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
    if (filling_.used > 0)
        handOver();
    // Lets the queue drain and joins the thread; only then may crc_ and builder_ be read here.
    stopIndexing(false);
    if (stopped()) {
        abandon();
        return nullptr;
    }
    if (crc_ != zip_.memberCrc()) {
        qCInfo(lcUnzip) << "streamed member's CRC does not match; unpacking it";
        abandon();
        return nullptr;
    }
    try {
        // crc_ still has its start value 0 in this case, which is also the CRC-32 of no bytes, so
        // the comparison above holds.
        if (!builder_)
            builder_.emplace(0); // an empty member: nothing was inflated
        auto records = std::make_shared<const FaultRecordList>(builder_->finish());
        builder_.reset();
        return records;
    } catch (const std::bad_alloc &) {
        abandon();
        return nullptr;
    }
}
