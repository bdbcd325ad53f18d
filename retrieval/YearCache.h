#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <optional>

// Which server file a cache entry holds: the connection (host, port, directory, user; never the
// password), its transport and the year's file name (year and suffix). A year fetched in clear
// text, which anyone on the path could have replaced, never serves a connection that requires
// TLS: the transport is part of the key.
struct YearCacheKey {
    QString host, port, dir, user, fileName;
    bool tls = false;
    // The text the entry's folder name is hashed from and its metadata repeats.
    QString text() const;
};

// The server's description of a file: its size and its MDTM time ("YYYYMMDDHHMMSS"; empty when
// the server did not tell).
struct ServerStamp {
    qint64 size = -1;
    QByteArray mdtm;
    // True when both describe the same known file version.
    bool sameKnown(const ServerStamp &other) const
    {
        return size >= 0 && !mdtm.isEmpty() && size == other.size && mdtm == other.mdtm;
    }
};

inline constexpr qint64 DefaultYearCacheCap = qint64(1) << 30; // 1 GiB

// The cap on the cache from the user's settings: key "Kelmora/CacheLimit" (bytes) in
// kelmora.conf; DefaultYearCacheCap when absent, not a number, or not above 0. Any thread.
qint64 YearCacheCapSetting();

// Archives of fetched years, kept between runs so that an unchanged year needs no download and
// a year can be shown when the server cannot be reached. One folder per key under the cache
// root: the complete archive under its own file name (so that Unzip finds its member) with
// "entry.meta", the year file unpacked from it (so that a re-Open only loads) and its checksum,
// and a broken-off download as "<name>.part" with "part.meta".
// Only what the user alone controls is used: the root, each entry folder and each file must be
// the user's own, not writable by group or others, and no symbolic link (checked with lstat on
// every use; folders are made 0700, files 0600). A root that fails this is not used at all, not
// even read, and is never written into; an entry that fails it is ignored (the support log says
// why). Removal never follows a link: it works inside opened folders (unlinkat), so a link
// planted at the root or at an entry is itself removed, never what it points to.
// Metadata and archives are written to a temporary name and renamed, so a crash leaves either
// the old or the new entry. An entry is only handed out when its metadata names this key and the
// archive is a regular file of the recorded size; anything else is ignored. Plain file work, no
// Qt GUI: any thread; several instances on one root are safe for reading, and a write that loses
// a race only costs the entry.
class YearCache {
public:
    struct Entry {
        QString archive; // full path of the cached archive
        // Full path of the year file unpacked from it when that is still the file recorded
        // (size and modification time); empty otherwise.
        QString dataFile;
        // The checksum (digest()) recorded for dataFile; the caller checks the bytes it loads
        // against it.
        QByteArray dataDigest;
        ServerStamp stamp;
        QDateTime fetchedAt; // local time the archive was downloaded
    };
    struct Partial {
        QString file; // full path of the partial download
        ServerStamp stamp;
        qint64 bytes = 0;
    };

    // root empty: defaultRoot().
    explicit YearCache(const QString &root = QString(), qint64 cap = DefaultYearCacheCap);

    // $XDG_CACHE_HOME/kelmora (~/.cache/kelmora when unset).
    static QString defaultRoot();
    QString root() const { return root_; }

    std::optional<Entry> find(const YearCacheKey &key) const;
    std::optional<Partial> findPartial(const YearCacheKey &key) const;

    // Copies the complete archive file into the entry of key with stamp, replacing an earlier
    // one and dropping the key's partial download; then drops the oldest entries beyond the cap
    // (this one too when it alone is larger). False when nothing was stored.
    bool store(const YearCacheKey &key, const QString &archive, const ServerStamp &stamp);
    // The same from an open archive file (read from its start; it may have no name any more).
    bool store(const YearCacheKey &key, int archiveFd, const ServerStamp &stamp);
    // Copies a broken-off download into the key's partial slot with the stamp of the file it
    // belongs to (the file itself stays where it is). False when nothing was kept.
    bool keepPartial(const YearCacheKey &key, const QString &file, const ServerStamp &stamp);
    // The folder of key's entry, where the archive's year file is unpacked to.
    QString folder(const YearCacheKey &key) const;
    // Records dataFile (unpacked into folder(key)) with its size, time and the checksum of its
    // bytes in the key's entry; then drops the oldest entries beyond the cap, as store() does.
    void noteData(const YearCacheKey &key, const QString &dataFile, const QByteArray &digest);
    // Writes a year unpacked from the entry's archive, held in memory, into key's entry as name
    // (atomically, 0600) and records it with its checksum as noteData() does. A set cancel flag
    // ends the writing between two blocks and keeps nothing of it. False when it was not kept.
    bool storeData(const YearCacheKey &key, const QString &name, QByteArrayView bytes,
                   const std::atomic<bool> *cancel = nullptr);
    // The checksum kept for an unpacked year: XXH3-128 of its bytes, in hex.
    static QByteArray digest(QByteArrayView bytes);
    // True when the root may be used: absent (it is made on the first store), or a folder of the
    // user's own that group and others cannot write, and not a link. Logs why not.
    bool rootUsable() const;
    // Moves the key's partial download to target (in the working folder) for resuming; its
    // byte count, or -1 when there is none fit for stamp.
    qint64 takePartial(const YearCacheKey &key, const ServerStamp &stamp, const QString &target);
    void remove(const YearCacheKey &key);

    // What the user last saw of key's year (SeenYear's file form). Kept in the root's folder
    // "seen", one file per key, apart from the entries: a new download of the year keeps it and
    // the cap never drops it; clear() removes it with everything else. The same rules of trust
    // hold as for entries. findSeen: empty when there is none or it may not be used.
    QByteArray findSeen(const YearCacheKey &key) const;
    // Replaces key's seen version (written to a temporary name and renamed). False when it could
    // not be kept.
    bool storeSeen(const YearCacheKey &key, QByteArrayView bytes);
    // Removes every entry. False when something could not be removed, or the root is not one
    // the cache may use (then nothing is touched).
    bool clear();
    // Bytes held by all entries.
    qint64 totalBytes() const;

private:
    // The root folder opened (made when absent), or -1 when it may not be used.
    int openRoot(bool create) const;
    void prune(int rootFd);

    QString root_;
    qint64 cap_;
};
