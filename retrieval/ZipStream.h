#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <memory>

// Inflates a year archive's member while the archive's bytes arrive, so that the year can be
// indexed during the download instead of after it.
//
// Only the common form is taken: the archive starts with the local header of a deflated member
// that names its sizes and CRC (no data descriptor, no encryption, no zip64 sizes), whose file
// name (after the last "/" or "\") is the expected one, followed by a central directory of that
// one member repeating the header, and the end record. Anything else, and any doubt (a truncated
// archive, a CRC or size that does not match, a member that inflates past its stated size), is
// FallBack: the caller then unpacks the complete archive file the usual way, which gives the
// usual result and message. A member whose header states more than the cap is left to that
// unpacking at once, and one that inflates past its stated size is stopped there, so an archive
// bomb is inflated at most once up to the cap.
// Plain byte work, no Qt GUI: any thread.
class ZipStream {
public:
    enum class State {
        Header,   // reading the member's local header
        Member,   // inflating the member
        Trailer,  // the member checked out; reading the central directory and end record
        Done,     // finish(): the member and the archive's end confirm each other
        FallBack, // not this form, or in doubt: unpack the archive file instead
    };

    // sink receives the inflated bytes in order, in pieces of up to 256 KiB.
    ZipStream(QByteArray memberName, qint64 maxBytes, std::function<void(QByteArrayView)> sink);
    ~ZipStream();
    ZipStream(const ZipStream &) = delete;
    ZipStream &operator=(const ZipStream &) = delete;

    // Takes the next bytes of the archive; the state after them. Once the state is FallBack,
    // further bytes are ignored.
    State feed(QByteArrayView bytes);
    // The archive has ended: Done or FallBack.
    State finish();
    State state() const { return state_; }
    // The member's inflated size as its local header states it; -1 until the header is read.
    qint64 memberSize() const { return memberSize_; }
    // The CRC the member's header states.
    quint32 memberCrc() const { return crc_; }
    // The CRC of the inflated bytes is left to the caller, who compares it with memberCrc()
    // before taking the member (to compute it on another thread); set before the first feed.
    void leaveCrcToCaller() { crcLeft_ = true; }

private:
    State failBack();
    void readHeader();
    void inflateMember(QByteArrayView &bytes);
    bool trailerConfirms() const;

    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    QByteArray memberName_;
    qint64 maxBytes_;
    std::function<void(QByteArrayView)> sink_;
    State state_ = State::Header;
    QByteArray buffer_; // the header or the trailer while it arrives
    QByteArray out_;    // inflated bytes on their way to the sink
    QByteArray localName_;
    QByteArray localFields_; // version needed to CRC and sizes, as the local header has them
    quint32 crc_ = 0, compressedSize_ = 0, method_ = 0;
    qint64 memberSize_ = -1;
    qint64 headerBytes_ = 0;  // the local header with its name and extra field
    qint64 compressedIn_ = 0; // compressed bytes taken so far
    qint64 inflatedOut_ = 0;  // inflated bytes given to the sink so far
    quint32 runningCrc_ = 0;
    bool crcLeft_ = false;
};
