#include "retrieval/YearCache.h"

#include "core/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString EntryMeta = QStringLiteral("entry.meta");
const QString PartMeta = QStringLiteral("part.meta");
const QString PartSuffix = QStringLiteral(".part");
constexpr qint64 MetaMaxBytes = 64 * 1024;

// Size of a regular file (no link followed), -1 otherwise; its modification time in ns.
qint64 regularSize(const QString &path, qint64 *mtimeNs = nullptr)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    if (mtimeNs)
        *mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return qint64(st.st_size);
}

QJsonObject readMeta(const QString &path)
{
    QFile file(path);
    if (regularSize(path) < 0 || regularSize(path) > MetaMaxBytes ||
        !file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.read(MetaMaxBytes)).object();
}

bool writeMeta(const QString &path, const YearCacheKey &key, const ServerStamp &stamp,
               const QString &file, QJsonObject meta = {})
{
    meta.insert(QStringLiteral("key"), key.text());
    meta.insert(QStringLiteral("file"), file);
    meta.insert(QStringLiteral("size"), QString::number(stamp.size));
    meta.insert(QStringLiteral("mdtm"), QString::fromLatin1(stamp.mdtm));
    if (!meta.contains(QStringLiteral("fetched")))
        meta.insert(QStringLiteral("fetched"),
                    QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(meta).toJson(QJsonDocument::Compact));
    return out.commit();
}

// The stamp a metadata object records, when it belongs to key and names file.
std::optional<ServerStamp> stampOf(const QJsonObject &meta, const YearCacheKey &key,
                                   const QString &file)
{
    if (meta.value(QStringLiteral("key")).toString() != key.text() ||
        meta.value(QStringLiteral("file")).toString() != file)
        return std::nullopt;
    bool ok = false;
    ServerStamp stamp;
    stamp.size = meta.value(QStringLiteral("size")).toString().toLongLong(&ok);
    if (!ok || stamp.size < 0)
        return std::nullopt;
    stamp.mdtm = meta.value(QStringLiteral("mdtm")).toString().toLatin1();
    return stamp;
}

// Puts a copy of source at target atomically: a copy under a temporary name, then a rename over
// target. Never a hard link: a later download into the working folder's file of that name would
// change the cached copy with it.
bool placeCopy(const QString &source, const QString &target)
{
    const QString temporary = target + QStringLiteral(".tmp");
    QFile::remove(temporary);
    const QByteArray tmp = QFile::encodeName(temporary);
    if (!QFile::copy(source, temporary))
        return false;
    if (::rename(tmp.constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

qint64 folderBytes(const QString &path)
{
    qint64 bytes = 0;
    for (const QFileInfo &info :
         QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        bytes += info.size();
    return bytes;
}

} // namespace

QString YearCacheKey::text() const
{
    return QStringList{host, port, dir, user, fileName}.join(QLatin1Char('\n'));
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
    return isNumber && bytes > 0 ? bytes : DefaultYearCacheCap;
}

YearCache::YearCache(const QString &root, qint64 cap)
    : root_(root.isEmpty() ? defaultRoot() : root), cap_(cap > 0 ? cap : DefaultYearCacheCap)
{
}

QString YearCache::defaultRoot()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/kelmora");
}

QString YearCache::folder(const YearCacheKey &key) const
{
    const QByteArray hash =
        QCryptographicHash::hash(key.text().toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return root_ + QLatin1Char('/') + QString::fromLatin1(hash);
}

bool YearCache::ensureRoot() const
{
    const QByteArray path = QFile::encodeName(root_);
    if (!QDir().mkpath(root_))
        return false;
    ::chmod(path.constData(), 0700);
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

std::optional<YearCache::Entry> YearCache::find(const YearCacheKey &key) const
{
    const QString dir = folder(key);
    const QString archive = dir + QLatin1Char('/') + key.fileName;
    const QJsonObject meta = readMeta(dir + QLatin1Char('/') + EntryMeta);
    const std::optional<ServerStamp> stamp = stampOf(meta, key, key.fileName);
    // The archive must be the file the metadata describes; a different size is a foreign or
    // damaged entry.
    if (!stamp || regularSize(archive) != stamp->size)
        return std::nullopt;
    Entry entry;
    entry.archive = archive;
    entry.stamp = *stamp;
    // The unpacked year file counts only while it is the one recorded: same size, same time.
    const QString data = dir + QLatin1Char('/') + meta.value(QStringLiteral("data")).toString();
    qint64 mtime = 0;
    const qint64 dataSize = meta.contains(QStringLiteral("data")) ? regularSize(data, &mtime) : -1;
    if (dataSize >= 0 &&
        !meta.value(QStringLiteral("data")).toString().contains(QLatin1Char('/')) &&
        QString::number(dataSize) == meta.value(QStringLiteral("dataSize")).toString() &&
        QString::number(mtime) == meta.value(QStringLiteral("dataTime")).toString())
        entry.dataFile = data;
    entry.fetchedAt =
        QDateTime::fromString(meta.value(QStringLiteral("fetched")).toString(), Qt::ISODateWithMs)
            .toLocalTime();
    return entry;
}

std::optional<YearCache::Partial> YearCache::findPartial(const YearCacheKey &key) const
{
    const QString dir = folder(key);
    const QString file = dir + QLatin1Char('/') + key.fileName + PartSuffix;
    const std::optional<ServerStamp> stamp =
        stampOf(readMeta(dir + QLatin1Char('/') + PartMeta), key, key.fileName + PartSuffix);
    const qint64 bytes = regularSize(file);
    // Only a strict prefix of the server's file can be resumed.
    if (!stamp || bytes <= 0 || bytes >= stamp->size)
        return std::nullopt;
    return Partial{file, *stamp, bytes};
}

bool YearCache::store(const YearCacheKey &key, const QString &archive, const ServerStamp &stamp)
{
    if (!ensureRoot() || key.fileName.contains(QLatin1Char('/')))
        return false;
    const QString dir = folder(key);
    // The earlier entry goes whole: its unpacked file and any partial download belong to it.
    QDir(dir).removeRecursively();
    if (!QDir().mkpath(dir))
        return false;
    const QString target = dir + QLatin1Char('/') + key.fileName;
    if (!placeCopy(archive, target) || regularSize(target) != stamp.size ||
        !writeMeta(dir + QLatin1Char('/') + EntryMeta, key, stamp, key.fileName)) {
        qCWarning(lcFtp) << "cache: could not store" << key.fileName;
        QDir(dir).removeRecursively();
        return false;
    }
    prune();
    return QFileInfo::exists(target);
}

bool YearCache::keepPartial(const YearCacheKey &key, const QString &file, const ServerStamp &stamp)
{
    const qint64 bytes = regularSize(file);
    if (bytes <= 0 || stamp.mdtm.isEmpty() || bytes >= stamp.size || !ensureRoot() ||
        key.fileName.contains(QLatin1Char('/')))
        return false;
    const QString dir = folder(key);
    if (!QDir().mkpath(dir))
        return false;
    const QString target = dir + QLatin1Char('/') + key.fileName + PartSuffix;
    QFile::remove(dir + QLatin1Char('/') + PartMeta);
    if (!placeCopy(file, target))
        return false;
    if (!writeMeta(dir + QLatin1Char('/') + PartMeta, key, stamp, key.fileName + PartSuffix)) {
        QFile::remove(target);
        return false;
    }
    prune();
    return true;
}

qint64 YearCache::takePartial(const YearCacheKey &key, const ServerStamp &stamp,
                              const QString &target)
{
    const std::optional<Partial> partial = findPartial(key);
    if (!partial || !partial->stamp.sameKnown(stamp))
        return -1;
    QFile::remove(folder(key) + QLatin1Char('/') + PartMeta);
    QFile::remove(target);
    if (::rename(QFile::encodeName(partial->file).constData(),
                 QFile::encodeName(target).constData()) != 0) {
        const bool copied = QFile::copy(partial->file, target);
        QFile::remove(partial->file);
        if (!copied)
            return -1;
    }
    return regularSize(target) == partial->bytes ? partial->bytes : -1;
}

void YearCache::noteData(const YearCacheKey &key, const QString &dataFile)
{
    const QString metaPath = folder(key) + QLatin1Char('/') + EntryMeta;
    QJsonObject meta = readMeta(metaPath);
    const std::optional<ServerStamp> stamp = stampOf(meta, key, key.fileName);
    qint64 mtime = 0;
    const qint64 size = regularSize(dataFile, &mtime);
    if (!stamp || size < 0)
        return;
    meta.insert(QStringLiteral("data"), QFileInfo(dataFile).fileName());
    meta.insert(QStringLiteral("dataSize"), QString::number(size));
    meta.insert(QStringLiteral("dataTime"), QString::number(mtime));
    writeMeta(metaPath, key, *stamp, key.fileName, meta);
    prune();
}

void YearCache::remove(const YearCacheKey &key)
{
    QDir(folder(key)).removeRecursively();
}

bool YearCache::clear()
{
    bool ok = true;
    for (const QString &name :
         QDir(root_).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        ok = QDir(root_ + QLatin1Char('/') + name).removeRecursively() && ok;
    return ok;
}

qint64 YearCache::totalBytes() const
{
    qint64 bytes = 0;
    for (const QString &name :
         QDir(root_).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        bytes += folderBytes(root_ + QLatin1Char('/') + name);
    return bytes;
}

void YearCache::prune()
{
    struct Folder {
        QString path;
        QDateTime changed;
        qint64 bytes;
    };
    std::vector<Folder> folders;
    qint64 total = 0;
    for (const QFileInfo &info :
         QDir(root_).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // The newest of the folder's files tells when it was last written.
        QDateTime changed = info.lastModified();
        for (const QFileInfo &file :
             QDir(info.filePath()).entryInfoList(QDir::Files | QDir::Hidden))
            changed = std::max(changed, file.lastModified());
        folders.push_back({info.filePath(), changed, folderBytes(info.filePath())});
        total += folders.back().bytes;
    }
    std::sort(folders.begin(), folders.end(),
              [](const Folder &a, const Folder &b) { return a.changed < b.changed; });
    for (const Folder &f : folders) {
        if (total <= cap_)
            break;
        qCInfo(lcFtp) << "cache: dropping" << f.path << "over the cap of" << cap_ << "bytes";
        QDir(f.path).removeRecursively();
        total -= f.bytes;
    }
}
