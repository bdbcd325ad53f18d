/*
 * Runs archive bytes through a small state machine that inflates one zip member as they arrive.
 * feed() gathers the local header, readHeader() decides whether its form is accepted and opens
 * zlib, and inflateMember() hands the output to the sink. What follows the member is kept until
 * finish() has trailerConfirms() compare it with the fields saved from the header. buffer_ holds
 * first the header and then the trailer, so it is emptied in between. The sink gets its bytes
 * before the CRC and the trailer are checked, so its owner must drop them on FallBack.
 */
#include "retrieval/ZipStream.h"

#include <QtEndian>
#include <sys/stat.h>
#include <zlib.h>

namespace {

constexpr quint32 LocalSignature = 0x04034b50;
constexpr quint32 CentralSignature = 0x02014b50;
constexpr quint32 EndSignature = 0x06054b50;
constexpr qsizetype LocalFixed = 30;
constexpr qsizetype CentralFixed = 46;
constexpr qsizetype EndFixed = 22;
// A central directory of one member and the end record, with the longest name, extra field and
// comments the format allows.
constexpr qsizetype TrailerMax = CentralFixed + 3 * 65535 + EndFixed + 65535;
constexpr qsizetype OutPiece = 256 * 1024;
constexpr quint16 Encrypted = 0x0001;
constexpr quint16 DataDescriptor = 0x0008;
constexpr quint16 Deflated = 8;
constexpr quint8 UnixHost = 3;

quint16 u16(const char *at)
{
    return qFromLittleEndian<quint16>(at);
}
quint32 u32(const char *at)
{
    return qFromLittleEndian<quint32>(at);
}

// The part of a stored member name after its last "/" or "\".
QByteArrayView baseName(QByteArrayView name)
{
    // lastIndexOf gives -1 where a separator is missing, so a name with neither is taken whole
    // from 0; "a/b\c.txt" gives "c.txt".
    const qsizetype cut = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    return name.sliced(cut + 1);
}

} // namespace

struct ZipStream::Inflater {
    z_stream z{};
    // Set once inflateInit2 has succeeded, so that the destructor does not end a stream that was
    // never opened.
    bool open = false;
    ~Inflater()
    {
        if (open)
            inflateEnd(&z);
    }
};

ZipStream::ZipStream(QByteArray memberName, qint64 maxBytes,
                     std::function<void(QByteArrayView)> sink)
    : inflater_(std::make_unique<Inflater>()), memberName_(std::move(memberName)),
      maxBytes_(maxBytes), sink_(std::move(sink))
{
}

// Defined here because unique_ptr needs the complete Inflater to delete it, and the header only
// declares that type.
ZipStream::~ZipStream() = default;

ZipStream::State ZipStream::failBack()
{
    state_ = State::FallBack;
    buffer_.clear();
    out_.clear();
    return state_;
}

ZipStream::State ZipStream::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        switch (state_) {
        case State::Header: {
            // Up to the end of the fixed part, then to the end of the name and extra field.
            const qsizetype want =
                (buffer_.size() < LocalFixed ? LocalFixed : headerBytes_) - buffer_.size();
            // Takes no more than the current goal, so that member bytes in the same piece stay in
            // bytes for the next turn of the loop. With a name of 8 bytes and no extra field the
            // goals are 30 and then 38.
            const qsizetype take = std::min(want, bytes.size());
            buffer_.append(bytes.first(take));
            bytes = bytes.sliced(take);
            if (buffer_.size() == LocalFixed && headerBytes_ == 0) {
                if (u32(buffer_.constData()) != LocalSignature)
                    return failBack();
                headerBytes_ =
                    LocalFixed + u16(buffer_.constData() + 26) + u16(buffer_.constData() + 28);
            }
            if (headerBytes_ > 0 && buffer_.size() == headerBytes_)
                readHeader();
            break;
        }
        case State::Member:
            inflateMember(bytes);
            break;
        case State::Trailer:
            // The limit comes to 262208 bytes, which keeps an endless tail from growing buffer_.
            if (buffer_.size() + bytes.size() > TrailerMax)
                return failBack();
            buffer_.append(bytes);
            bytes = {};
            break;
        case State::Done:
        case State::FallBack:
            return state_;
        }
    }
    return state_;
}

void ZipStream::readHeader()
{
    const char *h = buffer_.constData();
    const quint16 flags = u16(h + 6);
    method_ = u16(h + 8);
    crc_ = u32(h + 14);
    compressedSize_ = u32(h + 18);
    const quint32 size = u32(h + 22);
    // The name and the fixed fields are copied out before buffer_ is cleared, which invalidates h;
    // trailerConfirms() compares them much later.
    localName_ = buffer_.sliced(LocalFixed, u16(h + 26));
    localFields_ = buffer_.sliced(4, 22);
    buffer_.clear();
    if ((flags & (Encrypted | DataDescriptor)) || method_ != Deflated ||
        compressedSize_ == 0xffffffff || size == 0xffffffff ||
        baseName(localName_) != QByteArrayView(memberName_)) {
        failBack();
        return;
    }
    // Set before the cap is tested, so memberSize() also tells the stated size of a member refused
    // for being too large.
    memberSize_ = size;
    if (memberSize_ > maxBytes_) {
        failBack();
        return;
    }
    // Negative window bits make zlib expect a bare deflate stream, which is how zip stores a
    // member, without zlib's own header and checksum.
    if (inflateInit2(&inflater_->z, -MAX_WBITS) != Z_OK) {
        failBack();
        return;
    }
    inflater_->open = true;
    runningCrc_ = crc32(0, nullptr, 0);
    state_ = State::Member;
}

void ZipStream::inflateMember(QByteArrayView &bytes)
{
    // Stops at the member's stated end. With 300 compressed bytes left and 1000 given, 300 go to
    // zlib and bytes keeps the other 700 for the trailer.
    const qsizetype take =
        qsizetype(std::min<qint64>(bytes.size(), qint64(compressedSize_) - compressedIn_));
    z_stream &z = inflater_->z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = uInt(take);
    if (out_.isEmpty())
        out_.resize(OutPiece);
    QByteArray &out = out_;
    int status = Z_OK;
    while (z.avail_in > 0 && status != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        const qsizetype produced = out.size() - qsizetype(z.avail_out);
        if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && produced)) {
            failBack();
            return;
        }
        inflatedOut_ += produced;
        // More than stated (never more than the cap): a bomb or a lie, for the usual unpacking.
        if (inflatedOut_ > memberSize_) {
            failBack();
            return;
        }
        if (produced > 0) {
            if (!crcLeft_)
                runningCrc_ = crc32(runningCrc_, reinterpret_cast<const Bytef *>(out.constData()),
                                    uInt(produced));
            sink_(QByteArrayView(out.constData(), produced));
        }
    }
    const qsizetype used = take - qsizetype(z.avail_in);
    compressedIn_ += used;
    bytes = bytes.sliced(used);
    // The deflate stream must end exactly where the header says the member ends.
    const bool atEnd = compressedIn_ == qint64(compressedSize_);
    if (status == Z_STREAM_END || atEnd) {
        // A stated compressed size of 0 arrives here at once with status still Z_OK, and so falls
        // back.
        if (status != Z_STREAM_END || !atEnd || inflatedOut_ != memberSize_ ||
            (!crcLeft_ && runningCrc_ != crc_)) {
            failBack();
            return;
        }
        state_ = State::Trailer;
    }
}

bool ZipStream::trailerConfirms() const
{
    const char *t = buffer_.constData();
    const qsizetype size = buffer_.size();
    if (size < CentralFixed || u32(t) != CentralSignature)
        return false;
    const qsizetype nameLength = u16(t + 28), extraLength = u16(t + 30),
                    commentLength = u16(t + 32);
    const qsizetype central = CentralFixed + nameLength + extraLength + commentLength;
    if (size < central + EndFixed)
        return false;
    // The upper half of the external attributes is read as a Unix mode only when the entry names
    // Unix as its host.
    const quint8 host = quint8(u16(t + 4) >> 8);
    const quint32 mode = u32(t + 38) >> 16;
    const bool link = host == UnixHost && (mode & S_IFMT) == S_IFLNK;
    // The central entry repeats the local header field for field (version needed, flags, method,
    // time, CRC, sizes, name), as the usual unpacking's consistency check asks.
    if (QByteArrayView(t + 6, 22) != QByteArrayView(localFields_) || u32(t + 42) != 0 || link ||
        QByteArrayView(t + CentralFixed, nameLength) != QByteArrayView(localName_))
        return false;
    const char *e = t + central;
    // A 38-byte local header and 1000 compressed bytes put the central directory at 1038. With an
    // 8-byte name, no extra field and no comments, central is 54 and the whole trailer must be
    // exactly 76 bytes.
    const qint64 memberEnd = headerBytes_ + qint64(compressedSize_);
    return u32(e) == EndSignature && u16(e + 4) == 0 && u16(e + 6) == 0 && u16(e + 8) == 1 &&
           u16(e + 10) == 1 && qint64(u32(e + 12)) == central && qint64(u32(e + 16)) == memberEnd &&
           central + EndFixed + u16(e + 20) == size;
}

ZipStream::State ZipStream::finish()
{
    // An archive that ends while the header or member is still being read falls back too. Call
    // this once: a second call finds Done instead of Trailer and answers FallBack.
    state_ = state_ == State::Trailer && trailerConfirms() ? State::Done : State::FallBack;
    buffer_.clear();
    return state_;
}
