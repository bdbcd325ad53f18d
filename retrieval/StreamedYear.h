#pragma once

#include "records/FaultRecordList.h"
#include "retrieval/ZipStream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <atomic>
#include <optional>

// A year archive inflated and indexed while it downloads: the download's pieces go through
// ZipStream into a FaultRecordBuilder, so that the year is listed as soon as the archive's end
// has confirmed the member, without the year ever being written to disk and read back.
// Whatever ZipStream does not take, a member too large for the memory there is (its bytes and a
// generous share for the index), an allocation that fails, or a cancel, abandons the stream: the
// caller then unpacks and loads the archive file the usual way, which gives the usual result or
// message. What was built so far is dropped at once.
// Plain work on the fetch's worker thread.
class StreamedYear {
public:
    // memberName: the name the archive's one member must carry (after its last "/" or "\").
    // cap: the inflation cap. cancel (may be null), when set, ends the inflation within one
    // slice (a few milliseconds). memoryLimit: bytes the year and its index may take; 0: the
    // memory the system has available.
    StreamedYear(QByteArray memberName, qint64 cap, const std::atomic<bool> *cancel,
                 qint64 memoryLimit = 0);
    StreamedYear(const StreamedYear &) = delete;
    StreamedYear &operator=(const StreamedYear &) = delete;

    // The next bytes of the archive.
    void feed(QByteArrayView bytes);
    // The archive has ended: the year when the archive's end confirmed the member, else null
    // (the stream was abandoned; unpack the file instead).
    FaultRecordsPtr finish();
    bool abandoned() const { return abandoned_; }
    // Inflated bytes indexed so far.
    qint64 inflatedBytes() const { return builder_ ? builder_->bytes() : 0; }

    // Compressed bytes fed to the inflater between two looks at the cancel flag: at most about
    // 4 MiB of output (deflate's ratio stays below 1:1032), a few milliseconds.
    static constexpr qsizetype Slice = 4 * 1024;

private:
    void take(QByteArrayView inflated);
    void abandon();

    ZipStream zip_;
    std::optional<FaultRecordBuilder> builder_;
    const std::atomic<bool> *cancel_;
    qint64 memoryLimit_;
    bool abandoned_ = false;
};
