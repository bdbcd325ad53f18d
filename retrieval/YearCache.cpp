/*
 * Keeps downloaded archives, their unpacked files, unfinished downloads and seen versions on disk
 * under one root folder. Each key hashes to an entry folder, where a small JSON file records the
 * key and the server's stamp; the lookups believe a file only when it agrees with that record.
 * Writers go through a temporary file and a rename, and the record is written after the file it
 * describes, so an interrupted write reads as a miss. An entry must be stored before storeData or
 * noteData can add to it. Storing also prunes the oldest entries over the cap, so a file just
 * stored may be gone again.
 */
#include "retrieval/YearCache.h"

#include "core/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xxhash.h>

namespace {

// store writes this file last, and find rejects a folder without it, so a half-written entry is
// never taken for a whole one.
const QString EntryMeta = QStringLiteral("entry.meta");
const QString PartMeta = QStringLiteral("part.meta");
const QString PartSuffix = QStringLiteral(".part");
// The folder of the seen versions under the root; no entry's name (32 hex digits) is like it.
const QString SeenFolder = QStringLiteral("seen");
const QString SeenSuffix = QStringLiteral(".seen");
// A seen version takes 17 bytes a record: this bounds one to about 60 million records.
constexpr qint64 SeenMaxBytes = qint64(1) << 30;
// readMetaAt treats a larger file as no metadata, which bounds what it allocates.
constexpr qint64 MetaMaxBytes = 64 * 1024;

// An open file descriptor, closed at the end of its scope.
class Fd {
public:
    // -1 stands for no descriptor, so a failed open can be wrapped directly and asked with ok().
    explicit Fd(int fd = -1) : fd_(fd) {}
    // The source is left at -1, so only one object closes the descriptor. Copying is deleted for
    // the same reason.
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

QByteArray bytesOf(const QString &name)
{
    return QFile::encodeName(name);
}

// Why st may not be used by the cache: empty when it is the user's own and neither group nor
// others may write it.
QString untrusted(const struct stat &st)
{
    // The effective user is the one that files created by this process belong to, so the cache's
    // own files pass.
    if (st.st_uid != ::geteuid())
        return QStringLiteral("owned by uid %1").arg(st.st_uid);
    // Mode 0664 has the group write bit and is refused, with "0664" in the text; 0644 passes, as
    // being readable by others does no harm to the content.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("writable by others (mode %1)")
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

// A regular file of dirFd (no link followed) that is the user's own: its size, else -1; its
// modification time in ns. why (when given) says what is wrong with a file that exists.
qint64 fileSizeAt(int dirFd, const QString &name, qint64 *mtimeNs = nullptr, QString *why = nullptr)
{
    struct stat st {};
    // A link is examined as itself and then fails the regular-file test. A file that can't be
    // examined leaves why untouched, so callers don't warn about one that is simply absent.
    if (::fstatat(dirFd, bytesOf(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    const QString wrong =
        !S_ISREG(st.st_mode) ? QStringLiteral("not a regular file") : untrusted(st);
    if (!wrong.isEmpty()) {
        if (why)
            *why = name + QStringLiteral(": ") + wrong;
        return -1;
    }
    if (mtimeNs)
        *mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return qint64(st.st_size);
}

// Opens the folder name of dirFd without following a link, when it is the user's own and closed
// to others.
Fd openFolderAt(int dirFd, const QString &name, QString *why = nullptr)
{
    // The checks below run on the opened descriptor, and callers go on working through it, so a
    // later change of the path can't put another folder in its place.
    Fd fd(::openat(dirFd, bytesOf(name).constData(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok()) {
        // An absent folder is an ordinary miss and leaves why empty; openEntryAt logs only when
        // why is set.
        if (why && errno != ENOENT)
            *why = QStringLiteral("not a folder (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
        return Fd();
    }
    if (::fstat(fd.get(), &st) != 0)
        return Fd();
    const QString wrong = untrusted(st);
    if (!wrong.isEmpty()) {
        if (why)
            *why = wrong;
        return Fd();
    }
    return fd;
}

// The names in the folder dirFd, less "." and "..".
QStringList namesIn(int dirFd)
{
    QStringList names;
    // closedir closes the descriptor it was given, so a duplicate is handed over and the caller's
    // stays open. Both share one read position, hence the rewind: without it, a second listing of
    // the same folder would start at the end.
    const int copy = ::dup(dirFd);
    if (copy < 0)
        return names;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent *d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, ".."))
            names.append(QFile::decodeName(d->d_name));
    }
    ::closedir(dir);
    return names;
}

// Removes name from dirFd: a folder with everything in it, anything else (a link included) by
// its own name. Nothing is followed: each folder is opened with O_NOFOLLOW and emptied with
// unlinkat inside it.
bool removeAt(int dirFd, const QString &name)
{
    const QByteArray raw = bytesOf(name);
    struct stat st {};
    // A name that is already absent counts as removed, here and after each unlink, so a parallel
    // removal is no failure.
    if (::fstatat(dirFd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dirFd, raw.constData(), 0) == 0 || errno == ENOENT;
    bool ok = true;
    {
        // The inner scope closes the folder before it is removed itself.
        Fd fd(::openat(dirFd, raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.ok()) {
            // The names are collected in full before the first removal, so deleting doesn't
            // disturb the listing. The call stands before "&& ok", so one failure doesn't stop the
            // remaining removals.
            for (const QString &inner : namesIn(fd.get()))
                ok = removeAt(fd.get(), inner) && ok;
        }
    }
    if (::unlinkat(dirFd, raw.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return ok;
    // Swapped for something else meanwhile: that goes by its own name.
    return ::unlinkat(dirFd, raw.constData(), 0) == 0 && ok;
}

// Each failure gives an empty object. Its missing key can't equal a real key's text, so stampOf
// turns it into "no stamp" and callers need no separate error path.
QJsonObject readMetaAt(int dirFd, const QString &name)
{
    Fd fd(::openat(dirFd, bytesOf(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > MetaMaxBytes || !untrusted(st).isEmpty())
        return {};
    QByteArray bytes(st.st_size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    // After a short read only the bytes received are parsed; a JSON object cut off midway is
    // invalid and gives an empty object.
    bytes.truncate(done);
    return QJsonDocument::fromJson(bytes).object();
}

// Writes bytes to name in dirFd atomically: a new 0600 file under a temporary name, renamed over
// name. Returns 0 or the errno of the failure.
int writeFileAt(int dirFd, const QString &name, const std::function<bool(int fd)> &fill)
{
    // The temporary name is fixed, so a leftover of an interrupted write is removed first; O_EXCL
    // would otherwise refuse to create the file.
    const QByteArray temporary = bytesOf(name + QStringLiteral(".tmp"));
    ::unlinkat(dirFd, temporary.constData(), 0);
    Fd fd(::openat(dirFd, temporary.constData(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok())
        return errno;
    int error = 0;
    // fill reports its reason through errno; EIO stands in when it left none, because 0 would read
    // as success.
    if (!fill(fd.get()))
        error = errno ? errno : EIO;
    // The rename happens only after a complete fill, so readers of name see the former file or the
    // whole new one.
    if (!error && ::renameat(dirFd, temporary.constData(), dirFd, bytesOf(name).constData()) != 0)
        error = errno;
    if (error)
        ::unlinkat(dirFd, temporary.constData(), 0);
    return error;
}

bool writeAll(int fd, const char *data, qint64 length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, size_t(length));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as failure, since looping on it might never end.
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

int writeMetaAt(int dirFd, const QString &name, const YearCacheKey &key, const ServerStamp &stamp,
                const QString &file, QJsonObject meta = {})
{
    // These four fields are overwritten in whatever object was passed, so noteData can hand in the
    // record it read and keep the remaining fields.
    meta.insert(QStringLiteral("key"), key.text());
    meta.insert(QStringLiteral("file"), file);
    // Stored as text because a JSON number read as a double is exact only up to 2^53, about
    // 9.0e15. The nanosecond times that noteData adds lie near 1.7e18 and would lose digits.
    meta.insert(QStringLiteral("size"), QString::number(stamp.size));
    meta.insert(QStringLiteral("mdtm"), QString::fromLatin1(stamp.mdtm));
    // A fresh record gets the current time; a rewrite by noteData keeps the earlier one, so the
    // time remains that of the download.
    if (!meta.contains(QStringLiteral("fetched")))
        meta.insert(QStringLiteral("fetched"),
                    QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    const QByteArray bytes = QJsonDocument(meta).toJson(QJsonDocument::Compact);
    return writeFileAt(dirFd, name,
                       [&bytes](int fd) { return writeAll(fd, bytes.constData(), bytes.size()); });
}

// Puts a copy of source at name in dirFd atomically. Never a hard link: a later download into
// the working folder's file of that name would change the cached copy with it. 0 or the errno.
// The same from an open file, read from its start.
int placeCopyAt(int in, int dirFd, const QString &name)
{
    return writeFileAt(dirFd, name, [in](int out) {
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        // pread takes its own offset, so the copy starts at byte 0 wherever the caller's
        // descriptor stands, and leaves that position unchanged. The descriptor is only borrowed.
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(in, buffer.data(), size_t(buffer.size()), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (!writeAll(out, buffer.constData(), n))
                return false;
            at += n;
        }
    });
}

int placeCopyAt(const QString &source, int dirFd, const QString &name)
{
    // Fails when source itself is a link, so only the named file's own bytes are copied.
    Fd in(::open(bytesOf(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.ok())
        return errno;
    return placeCopyAt(in.get(), dirFd, name);
}

// The stamp a metadata object records, when it belongs to key and names file.
std::optional<ServerStamp> stampOf(const QJsonObject &meta, const YearCacheKey &key,
                                   const QString &file)
{
    // The folder name holds just part of a hash, so the full key text is compared as well. The
    // file name tells an archive's record from a partial's, which ends in ".part".
    if (meta.value(QStringLiteral("key")).toString() != key.text() ||
        meta.value(QStringLiteral("file")).toString() != file)
        return std::nullopt;
    bool ok = false;
    ServerStamp stamp;
    stamp.size = meta.value(QStringLiteral("size")).toString().toLongLong(&ok);
    // Refusing negative sizes matters to find: fileSizeAt returns -1 for an unusable file, and
    // that must never equal a recorded size.
    if (!ok || stamp.size < 0)
        return std::nullopt;
    stamp.mdtm = meta.value(QStringLiteral("mdtm")).toString().toLatin1();
    return stamp;
}

// Bytes of the user's own regular files in the entry folder name, and the newest change among
// them; -1 when name is not an entry folder the cache may use.
qint64 entryBytes(int rootFd, const QString &name, qint64 *newest = nullptr)
{
    const Fd dir = openFolderAt(rootFd, name);
    if (!dir.ok())
        return -1;
    qint64 bytes = 0, latest = 0;
    for (const QString &file : namesIn(dir.get())) {
        qint64 mtime = 0;
        const qint64 size = fileSizeAt(dir.get(), file, &mtime);
        // Files that fail the checks add nothing, while partial downloads and leftover temporary
        // files count like the archive.
        if (size >= 0) {
            bytes += size;
            latest = std::max(latest, mtime);
        }
    }
    if (newest)
        *newest = latest;
    return bytes;
}

// A key may hold slashes or be long; the first 32 of SHA-256's 64 hex digits give a name of fixed
// length with no separator in it.
QString hashName(const YearCacheKey &key)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(key.text().toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace

// The separator keeps neighbouring fields apart: "ab" and "c" differ from "a" and "bc". This text
// is both hashed for the folder name and stored in the metadata, so changing the order or the
// fields makes existing entries unfindable. The same file fetched with and without TLS gets two
// entries.
QString YearCacheKey::text() const
{
    return QStringList{host, port,     dir,
                       user, fileName, tls ? QStringLiteral("tls") : QStringLiteral("plain")}
        .join(QLatin1Char('\n'));
}

qint64 YearCacheCapSetting()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QStringLiteral("kelmora"), QStringLiteral("kelmora"));
    bool isNumber = false;
    const qint64 bytes = settings.value(QStringLiteral("Kelmora/CacheLimit"))
                             .toString()
                             .trimmed()
                             .toLongLong(&isNumber);
    // Zero, a negative number or unreadable text gives the default, so the setting can't switch
    // the cap off.
    return isNumber && bytes > 0 ? bytes : DefaultYearCacheCap;
}

YearCache::YearCache(const QString &root, qint64 cap)
    : root_(root.isEmpty() ? defaultRoot() : root), cap_(cap > 0 ? cap : DefaultYearCacheCap)
{
}

QString YearCache::defaultRoot()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as the XDG rules ask; otherwise the cache would move
    // with the working folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/kelmora");
}

QString YearCache::folder(const YearCacheKey &key) const
{
    return root_ + QLatin1Char('/') + hashName(key);
}

QByteArray YearCache::digest(QByteArrayView bytes)
{
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), size_t(bytes.size()));
    // Each half is padded to 16 digits: a low half of 0x1f becomes "000000000000001f". The result
    // thus has 32 characters at any value, the length find insists on.
    return QByteArray::number(quint64(hash.high64), 16).rightJustified(16, '0') +
           QByteArray::number(quint64(hash.low64), 16).rightJustified(16, '0');
}

// Returns a descriptor the caller must close, which the other methods do by wrapping it in Fd, or
// -1 when the root is absent or may not be used.
int YearCache::openRoot(bool create) const
{
    const QByteArray path = bytesOf(root_);
    struct stat st {};
    // lstat sees a dangling link as present, so nothing is created through it and openFolderAt
    // rejects it below.
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT || !create)
            return -1;
        const QString parent = QFileInfo(root_).absolutePath();
        // EEXIST means that someone else made the folder in between; that is acceptable, as its
        // owner and mode are checked next either way.
        if (!QDir().mkpath(parent) || (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST))
            return -1;
    }
    QString why;
    Fd fd = openFolderAt(AT_FDCWD, root_, &why);
    if (!fd.ok()) {
        qCWarning(lcFtp) << "cache: the folder" << root_ << "is not used:"
                         << (why.isEmpty() ? QStringLiteral("a link or not a folder") : why);
        return -1;
    }
    // fd closes its own descriptor on return, so the caller gets a duplicate.
    return ::dup(fd.get());
}

bool YearCache::rootUsable() const
{
    struct stat st {};
    // An absent root counts as usable, because store can create it; other lstat errors don't.
    if (::lstat(bytesOf(root_).constData(), &st) != 0)
        return errno == ENOENT;
    const Fd fd(openRoot(false));
    return fd.ok();
}

namespace {

// The key's entry folder under the opened root, not followed when it is a link and not used when
// another user could have written it (the support log says why).
Fd openEntryAt(int rootFd, const YearCacheKey &key)
{
    QString why;
    Fd dir = openFolderAt(rootFd, hashName(key), &why);
    if (!dir.ok() && !why.isEmpty())
        qCWarning(lcFtp) << "cache: entry for" << key.fileName << "ignored:" << why;
    return dir;
}

} // namespace

std::optional<YearCache::Entry> YearCache::find(const YearCacheKey &key) const
{
    const Fd root(openRoot(false));
    if (!root.ok())
        return std::nullopt;
    QString why;
    const Fd dir = openEntryAt(root.get(), key);
    if (!dir.ok())
        return std::nullopt;
    const QJsonObject meta = readMetaAt(dir.get(), EntryMeta);
    const std::optional<ServerStamp> stamp = stampOf(meta, key, key.fileName);
    // The archive must be the file the metadata describes; a different size is a foreign or
    // damaged entry.
    const qint64 archiveSize = fileSizeAt(dir.get(), key.fileName, nullptr, &why);
    // An unusable archive has size -1, which no accepted stamp holds, so this one comparison also
    // covers a missing file.
    if (!stamp || archiveSize != stamp->size) {
        qCWarning(lcFtp) << "cache: entry for" << key.fileName << "ignored:"
                         << (!why.isEmpty() ? why
                             : !stamp       ? QStringLiteral("metadata not of this key")
                                            : QStringLiteral("archive not of the recorded size"));
        return std::nullopt;
    }
    Entry entry;
    entry.archive = folder(key) + QLatin1Char('/') + key.fileName;
    entry.stamp = *stamp;
    // The unpacked year file counts only while it is the one recorded: same size, same time and
    // a checksum to check its bytes against.
    const QString data = meta.value(QStringLiteral("data")).toString();
    qint64 mtime = 0;
    // A recorded name with a slash is refused, which keeps the lookup inside the entry folder.
    const qint64 dataSize = !data.isEmpty() && !data.contains(QLatin1Char('/'))
                                ? fileSizeAt(dir.get(), data, &mtime, &why)
                                : -1;
    const QByteArray digest = meta.value(QStringLiteral("dataDigest")).toString().toLatin1();
    // Only the digest's length is tested; the file isn't hashed here, and the digest goes out with
    // the entry for comparison. If any test fails, the archive is still returned, with dataFile
    // empty.
    if (dataSize >= 0 && digest.size() == 32 &&
        QString::number(dataSize) == meta.value(QStringLiteral("dataSize")).toString() &&
        QString::number(mtime) == meta.value(QStringLiteral("dataTime")).toString()) {
        entry.dataFile = folder(key) + QLatin1Char('/') + data;
        entry.dataDigest = digest;
    } else if (!why.isEmpty()) {
        qCWarning(lcFtp) << "cache: unpacked year of" << key.fileName << "ignored:" << why;
    }
    entry.fetchedAt =
        QDateTime::fromString(meta.value(QStringLiteral("fetched")).toString(), Qt::ISODateWithMs)
            .toLocalTime();
    return entry;
}

std::optional<YearCache::Partial> YearCache::findPartial(const YearCacheKey &key) const
{
    const Fd root(openRoot(false));
    if (!root.ok())
        return std::nullopt;
    QString why;
    const Fd dir = openEntryAt(root.get(), key);
    if (!dir.ok())
        return std::nullopt;
    const QString name = key.fileName + PartSuffix;
    const std::optional<ServerStamp> stamp = stampOf(readMetaAt(dir.get(), PartMeta), key, name);
    // Leaves why empty for an absent file, so an entry without a partial download logs nothing.
    const qint64 bytes = fileSizeAt(dir.get(), name, nullptr, &why);
    if (!why.isEmpty())
        qCWarning(lcFtp) << "cache: partial download of" << key.fileName << "ignored:" << why;
    // Only a strict prefix of the server's file can be resumed.
    if (!stamp || bytes <= 0 || bytes >= stamp->size)
        return std::nullopt;
    return Partial{folder(key) + QLatin1Char('/') + name, *stamp, bytes};
}

bool YearCache::store(const YearCacheKey &key, const QString &archive, const ServerStamp &stamp)
{
    Fd in(::open(bytesOf(archive).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.ok()) {
        qCWarning(lcFtp) << "cache: could not store" << key.fileName << ":" << errorText(errno);
        return false;
    }
    return store(key, in.get(), stamp);
}

// archiveFd stays the caller's and isn't closed here. The former entry is removed before the copy
// starts, so a failed store leaves the key with no entry at all.
bool YearCache::store(const YearCacheKey &key, int archiveFd, const ServerStamp &stamp)
{
    // The file name becomes a name inside the entry folder, so it must not contain a path.
    if (key.fileName.contains(QLatin1Char('/')))
        return false;
    const Fd root(openRoot(true));
    if (!root.ok())
        return false;
    const QString name = hashName(key);
    // The earlier entry goes whole: its unpacked file and any partial download belong to it.
    removeAt(root.get(), name);
    if (::mkdirat(root.get(), bytesOf(name).constData(), 0700) != 0) {
        qCWarning(lcFtp) << "cache: could not store" << key.fileName << ":" << errorText(errno);
        return false;
    }
    const Fd dir = openFolderAt(root.get(), name);
    int error = dir.ok() ? placeCopyAt(archiveFd, dir.get(), key.fileName) : EACCES;
    // A copy of another length than the server announced is a failure; it would only be rejected
    // by find later.
    if (!error && fileSizeAt(dir.get(), key.fileName) != stamp.size)
        error = EIO;
    if (!error)
        error = writeMetaAt(dir.get(), EntryMeta, key, stamp, key.fileName);
    if (error) {
        // A cache that cannot take the year costs only the entry: the fetch goes on without it.
        qCWarning(lcFtp) << "cache: could not store" << key.fileName << ":" << errorText(error);
        removeAt(root.get(), name);
        return false;
    }
    prune(root.get());
    // Pruning may have dropped this very entry, for instance when the archive alone exceeds the
    // cap, so success is reported only if the file is still there.
    return fileSizeAt(dir.get(), key.fileName) >= 0;
}

bool YearCache::keepPartial(const YearCacheKey &key, const QString &file, const ServerStamp &stamp)
{
    struct stat st {};
    if (::lstat(bytesOf(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const qint64 bytes = st.st_size;
    // For a stamp size of 1000, 400 bytes are kept, while 0 or 1000 are refused, matching what
    // findPartial accepts. Without a server time the stamp is too weak to recognise the same file
    // again.
    if (bytes <= 0 || stamp.mdtm.isEmpty() || bytes >= stamp.size ||
        key.fileName.contains(QLatin1Char('/')))
        return false;
    const Fd root(openRoot(true));
    if (!root.ok())
        return false;
    const QString name = hashName(key);
    // An existing folder is fine here, unlike in store: the partial download is placed beside
    // whatever the entry already holds.
    if (::mkdirat(root.get(), bytesOf(name).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    QString why;
    const Fd dir = openFolderAt(root.get(), name, &why);
    if (!dir.ok()) {
        qCWarning(lcFtp) << "cache: partial download of" << key.fileName << "not kept:" << why;
        return false;
    }
    // The former record is deleted before the new bytes arrive, so an interruption can't leave
    // them described by an older stamp.
    const QString target = key.fileName + PartSuffix;
    ::unlinkat(dir.get(), bytesOf(PartMeta).constData(), 0);
    int error = placeCopyAt(file, dir.get(), target);
    if (!error)
        error = writeMetaAt(dir.get(), PartMeta, key, stamp, target);
    if (error) {
        qCWarning(lcFtp) << "cache: partial download of" << key.fileName
                         << "not kept:" << errorText(error);
        ::unlinkat(dir.get(), bytesOf(target).constData(), 0);
        return false;
    }
    prune(root.get());
    return true;
}

qint64 YearCache::takePartial(const YearCacheKey &key, const ServerStamp &stamp,
                              const QString &target)
{
    const std::optional<Partial> partial = findPartial(key);
    // Bytes of another server version must not be continued, so the partial is handed over only
    // when its stamp matches the present one.
    if (!partial || !partial->stamp.sameKnown(stamp))
        return -1;
    const Fd root(openRoot(false));
    const Fd dir = root.ok() ? openFolderAt(root.get(), hashName(key)) : Fd();
    if (!dir.ok())
        return -1;
    // With its record gone the partial can't be found a second time, even if the move below fails.
    const QByteArray name = bytesOf(key.fileName + PartSuffix);
    ::unlinkat(dir.get(), bytesOf(PartMeta).constData(), 0);
    // QFile::copy refuses to overwrite, so the fallback below needs the target out of the way.
    QFile::remove(target);
    // A rename can't cross file systems, and the cache and the target may lie on different ones;
    // then the bytes are copied and the cached file is removed.
    if (::renameat(dir.get(), name.constData(), AT_FDCWD, bytesOf(target).constData()) != 0) {
        const bool copied = QFile::copy(partial->file, target);
        ::unlinkat(dir.get(), name.constData(), 0);
        if (!copied)
            return -1;
    }
    struct stat st {};
    // The size is checked again at the target, because the caller resumes at the returned offset
    // and a shorter file would leave a gap.
    return ::lstat(bytesOf(target).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
                   st.st_size == partial->bytes
               ? partial->bytes
               : -1;
}

// Takes only the last part of dataFile and looks for it in the entry folder, so the file must
// already lie there. Without a valid entry record nothing is noted.
void YearCache::noteData(const YearCacheKey &key, const QString &dataFile, const QByteArray &digest)
{
    const Fd root(openRoot(false));
    const Fd dir = root.ok() ? openFolderAt(root.get(), hashName(key)) : Fd();
    if (!dir.ok())
        return;
    QJsonObject meta = readMetaAt(dir.get(), EntryMeta);
    const std::optional<ServerStamp> stamp = stampOf(meta, key, key.fileName);
    // The mode is narrowed before the size is taken, as fileSizeAt rejects a file that group or
    // others may write.
    const QString name = QFileInfo(dataFile).fileName();
    // Group and others lose any access the unpacking gave them.
    ::fchmodat(dir.get(), bytesOf(name).constData(), 0600, 0);
    qint64 mtime = 0;
    const qint64 size = fileSizeAt(dir.get(), name, &mtime);
    if (!stamp || size < 0)
        return;
    meta.insert(QStringLiteral("data"), name);
    meta.insert(QStringLiteral("dataSize"), QString::number(size));
    // find compares this with the file's time digit for digit, so any later write to the unpacked
    // file makes it count as absent.
    meta.insert(QStringLiteral("dataTime"), QString::number(mtime));
    meta.insert(QStringLiteral("dataDigest"), QString::fromLatin1(digest));
    if (const int error = writeMetaAt(dir.get(), EntryMeta, key, *stamp, key.fileName, meta))
        qCWarning(lcFtp) << "cache: could not record the unpacked year of" << key.fileName << ":"
                         << errorText(error);
    prune(root.get());
}

// Adds an unpacked file to an entry that store has already made; a missing folder is not created
// and gives false.
bool YearCache::storeData(const YearCacheKey &key, const QString &name, QByteArrayView bytes,
                          const std::atomic<bool> *cancel)
{
    // The archive's name and the metadata's are refused, since the rename at the end would replace
    // those files.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == key.fileName ||
        name == EntryMeta)
        return false;
    const Fd root(openRoot(false));
    const Fd dir = root.ok() ? openFolderAt(root.get(), hashName(key)) : Fd();
    if (!dir.ok())
        return false;
    // Writing in blocks of 8 MiB lets a cancel take effect between them: 20 MiB go out as 8, 8 and
    // 4.
    constexpr qint64 Block = qint64(8) << 20;
    const int error = writeFileAt(dir.get(), name, [&](int fd) {
        for (qint64 at = 0; at < bytes.size(); at += Block) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                // writeFileAt passes this errno on and removes the temporary file; the caller
                // below uses it to keep a cancel out of the log.
                errno = ECANCELED;
                return false;
            }
            if (!writeAll(fd, bytes.data() + at, std::min(Block, bytes.size() - at)))
                return false;
        }
        return true;
    });
    if (error) {
        if (error != ECANCELED)
            qCWarning(lcFtp) << "cache: could not keep the unpacked year of" << key.fileName << ":"
                             << errorText(error);
        return false;
    }
    noteData(key, folder(key) + QLatin1Char('/') + name, digest(bytes));
    // noteData returns nothing and may prune the entry, so a fresh lookup decides whether the file
    // was really recorded and is still there.
    const std::optional<Entry> entry = find(key);
    return entry && !entry->dataFile.isEmpty();
}

QByteArray YearCache::findSeen(const YearCacheKey &key) const
{
    const Fd root(openRoot(false));
    QString why;
    const Fd dir = root.ok() ? openFolderAt(root.get(), SeenFolder, &why) : Fd();
    if (!dir.ok()) {
        if (!why.isEmpty())
            qCWarning(lcFtp) << "cache: seen versions ignored:" << why;
        return {};
    }
    // Seen versions lie in a folder of their own, named by the same hash, so replacing or pruning
    // a key's entry leaves them in place.
    const QString name = hashName(key) + SeenSuffix;
    Fd fd(::openat(dir.get(), bytesOf(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0)
        return {};
    // The size is tested before the buffer is allocated, and on the opened file rather than on its
    // name.
    why = !S_ISREG(st.st_mode)        ? QStringLiteral("not a regular file")
          : st.st_size > SeenMaxBytes ? QStringLiteral("too large")
                                      : untrusted(st);
    if (!why.isEmpty()) {
        qCWarning(lcFtp) << "cache: seen version of" << key.fileName << "ignored:" << why;
        return {};
    }
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A file that ends early or fails to read gives an empty result, so callers get the whole
        // of it or nothing.
        if (n <= 0)
            return {};
        done += n;
    }
    return bytes;
}

bool YearCache::storeSeen(const YearCacheKey &key, QByteArrayView bytes)
{
    // Creates the root if needed: a seen version can be kept for a key that has no entry.
    const Fd root(openRoot(true));
    if (!root.ok())
        return false;
    if (::mkdirat(root.get(), bytesOf(SeenFolder).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    QString why;
    const Fd dir = openFolderAt(root.get(), SeenFolder, &why);
    if (!dir.ok()) {
        qCWarning(lcFtp) << "cache: seen version of" << key.fileName << "not kept:" << why;
        return false;
    }
    const int error = writeFileAt(dir.get(), hashName(key) + SeenSuffix,
                                  [&](int fd) { return writeAll(fd, bytes.data(), bytes.size()); });
    if (error)
        qCWarning(lcFtp) << "cache: seen version of" << key.fileName
                         << "not kept:" << errorText(error);
    return error == 0;
}

// Drops the archive, the unpacked file and any partial download of the key together; its seen
// version remains.
void YearCache::remove(const YearCacheKey &key)
{
    const Fd root(openRoot(false));
    if (root.ok())
        removeAt(root.get(), hashName(key));
}

// Empties the root but keeps the folder itself. Seen versions go too, unlike in remove and prune.
bool YearCache::clear()
{
    struct stat st {};
    if (::lstat(bytesOf(root_).constData(), &st) != 0 && errno == ENOENT)
        return true;
    const Fd root(openRoot(false));
    // A root that fails the checks is left alone, and the result is false.
    if (!root.ok())
        return false;
    bool ok = true;
    for (const QString &name : namesIn(root.get()))
        ok = removeAt(root.get(), name) && ok;
    return ok;
}

qint64 YearCache::totalBytes() const
{
    const Fd root(openRoot(false));
    if (!root.ok())
        return 0;
    qint64 bytes = 0;
    // Names that are no usable folder give -1 and count as 0. The seen folder is included here, so
    // the sum can exceed the one prune compares with the cap.
    for (const QString &name : namesIn(root.get()))
        bytes += std::max<qint64>(0, entryBytes(root.get(), name));
    return bytes;
}

// Brings the entries down to the cap, working through the caller's root descriptor, which stays
// open.
void YearCache::prune(int rootFd)
{
    struct Folder {
        QString name;
        qint64 changed;
        qint64 bytes;
    };
    std::vector<Folder> folders;
    qint64 total = 0;
    for (const QString &name : namesIn(rootFd)) {
        if (name == SeenFolder)
            continue;
        // The newest of the folder's files tells when it was last written.
        qint64 changed = 0;
        const qint64 bytes = entryBytes(rootFd, name, &changed);
        // Stray files and folders the cache may not use are neither counted nor dropped.
        if (bytes < 0)
            continue;
        folders.push_back({name, changed, bytes});
        total += bytes;
    }
    // Oldest write first. Reading an entry changes no file time, so an entry in frequent use isn't
    // spared on that account.
    std::sort(folders.begin(), folders.end(),
              [](const Folder &a, const Folder &b) { return a.changed < b.changed; });
    for (const Folder &f : folders) {
        // With a cap of 100 and folders of 60, 50 and 30 from old to new, the total of 140 falls
        // to 80 after the first, and the other two stay.
        if (total <= cap_)
            break;
        qCInfo(lcFtp) << "cache: dropping" << f.name << "over the cap of" << cap_ << "bytes";
        removeAt(rootFd, f.name);
        total -= f.bytes;
    }
}
