#pragma once

#include "records/FaultRecordList.h"
#include "retrieval/ZipStream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A year archive inflated and indexed while it downloads: the download's pieces go through
// ZipStream into a FaultRecordBuilder, so that the year is listed as soon as the archive's end
// has confirmed the member, without the year ever being written to disk and read back.
// Whatever ZipStream does not take, a member too large for the memory there is (its bytes and a
// generous share for the index), an allocation that fails, or a cancel, abandons the stream: the
// caller then unpacks and loads the archive file the usual way, which gives the usual result or
// message. What was built so far is dropped at once.
//
// The work is split over two threads so that the two cores share it: the caller's thread (the
// fetch's worker, inside the download's receiving) inflates, an indexing thread of the stream's
// own computes the CRC of the inflated bytes, copies them into the year and indexes its lines;
// the year is taken only when that CRC is the member's. The
// inflated bytes pass between them in pieces of a fixed size through a queue of a few pieces:
// when the indexing falls behind, the receiving waits for a piece to come free, so the memory in
// between stays bounded whatever the speeds.
// feed() and finish() are called from one thread; the indexing thread is the stream's own.
class StreamedYear {
public:
    // memberName: the name the archive's one member must carry (after its last "/" or "\").
    // cap: the inflation cap. cancel (may be null), when set, ends the inflation within one
    // slice (a few milliseconds). memoryLimit: bytes the year and its index may take; 0: the
    // memory the system has available.
    StreamedYear(QByteArray memberName, qint64 cap, const std::atomic<bool> *cancel,
                 qint64 memoryLimit = 0);
    // Stops the indexing thread (at once) and drops what was built.
    ~StreamedYear();
    StreamedYear(const StreamedYear &) = delete;
    StreamedYear &operator=(const StreamedYear &) = delete;

    // The next bytes of the archive.
    void feed(QByteArrayView bytes);
    // The archive has ended: waits for the indexing of the last pieces, then the year when the
    // archive's end confirmed the member, else null (the stream was abandoned; unpack the file
    // instead).
    FaultRecordsPtr finish();
    bool abandoned() const { return abandoned_; }
    // Inflated bytes so far.
    qint64 inflatedBytes() const { return inflated_; }

    // Compressed bytes fed to the inflater between two looks at the cancel flag: at most about
    // 4 MiB of output (deflate's ratio stays below 1:1032), a few milliseconds.
    static constexpr qsizetype Slice = 4 * 1024;
    // The pieces handed to the indexing thread: their size, and how many exist at most (the
    // memory between the two threads).
    static constexpr qsizetype PieceBytes = 256 * 1024;
    static constexpr int Pieces = 8;

private:
    struct Piece {
        std::unique_ptr<char[]> bytes;
        qsizetype used = 0;
    };

    void take(QByteArrayView inflated);
    bool startIndexing();
    bool nextPiece();
    void handOver();
    void indexPieces();
    void stopIndexing(bool dropRest);
    bool stopped() const;
    void abandon();

    ZipStream zip_;
    const std::atomic<bool> *cancel_;
    qint64 memoryLimit_;
    bool abandoned_ = false;
    qint64 inflated_ = 0;
    Piece filling_; // the piece being filled by the caller's thread

    // Shared with the indexing thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> full_;          // filled, waiting to be indexed
    std::vector<Piece> free_;         // indexed, to be filled again
    int pieces_ = 0;                  // pieces that exist
    bool ended_ = false;              // no more pieces come: index the rest and end
    bool dropped_ = false;            // end at once, leaving the rest
    std::atomic<bool> failed_{false}; // the indexing could not have its memory
    quint32 crc_ = 0;                 // of the bytes indexed, the indexing thread's while it runs

    // The indexing thread's while it runs; the caller's before and after it.
    std::optional<FaultRecordBuilder> builder_;
    std::thread indexer_;
};
