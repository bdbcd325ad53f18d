#pragma once

#include "records/FaultRecordList.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/FtpClient.h"
#include "retrieval/YearCache.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

class QThread;

inline constexpr qint64 DefaultDownloadLimit = qint64(4) << 30; // 4 GiB

// The ceiling on one download from the user's settings: key "Kelmora/DownloadLimit" (bytes) in
// kelmora.conf; DefaultDownloadLimit when absent, not a number, or not above 0. Any thread.
qint64 DownloadLimitSetting();

// One whole fetch of a year (or an old connection's workbook), free of widgets: connect, transfer
// type, directory, size (with the old connection's fallback to the plain name), download, unpack,
// load, quit. It reports each step, and ends with exactly one finished() unless cancelled.
//
// A new connection's year archive is inflated and indexed while it downloads (StreamedYear): the
// year is handed over as soon as the archive's end confirms its member, with no year file written
// and read back, and the cache gets the archive and the year after that, on this same worker.
// An archive of another form, or one in any doubt, is unpacked and loaded after the download as
// before (Unzip, LoadYearFile), which gives the usual result or message.
//
// Why a worker thread and not curl's multi interface on the window's event loop: curl reads some
// replies synchronously inside its multi calls (the final reply of a transfer, the QUIT on closing
// a cached connection), so a server that withholds them held the event loop for a whole step
// time-out; unpacking and loading a large year are long CPU and disk work that must leave the
// window anyway. One thread that owns the curl handles and runs the steps one after another keeps
// the sequence as plain code, puts every synchronous wait off the window's thread, and is ended
// from outside by FtpClient::Cancel(), which wakes curl's poll and shuts the sockets down, so
// cancel is immediate in every state. The window reads the byte count (an atomic) on its own
// timer; everything else arrives by queued signals.
class YearFetch : public QObject {
    Q_OBJECT
public:
    enum class Step {
        Connect, // opening the control connection
        Login,   // greeting received, USER/PASS under way
        Check,   // TYPE, CWD, SIZE
        Download,
        Unpack,
        Load,
        Cached, // the server's file is unchanged: the cached archive is unpacked and loaded
    };
    // Where a fetch ended.
    enum class Stage { Done, Connect, TransferType, Directory, Size, Download, Unpack, Load };

    // Where the data handed on came from.
    enum class Source {
        Server,
        CacheUnchanged, // the server reported the cached version's size and time
        CacheOffline,   // the server could not be used (stage says why); shown from the cache
    };

    struct Outcome {
        Stage stage = Stage::Done;
        bool ok() const { return stage == Stage::Done; }
        int code = 0;  // the FTP reply code or the client's own code (426, 500, 550)
        QString cause; // one line saying why, in the user's language; empty on success
        bool oldConnection = false;
        QString localFileName;   // the downloaded file
        QString dataFile;        // the unpacked (or plain) file handed on
        FaultRecordsPtr records; // new connections: the loaded year
        bool streamed = false;   // the year was inflated and indexed while it downloaded
        Source source = Source::Server;
        QDateTime cachedAt; // CacheOffline: when the cached archive was downloaded
        // The size and time of the version handed on, for YearWatch: as the server reported them
        // (the time empty when it was not asked, as without a cache), or the cached entry's when
        // shown offline; size -1 when unknown.
        ServerStamp stamp;
        // New connections: which year of which connection this is (the cache's key), so that
        // what the user last saw of it can be found; empty for an old connection.
        std::optional<YearCacheKey> key;
    };

    // Limits of one fetch.
    struct Limits {
        int stepTimeout = 15;  // seconds per step
        int stallLimit = 60;   // a download with < 1 KiB in this many seconds has stalled
        qint64 inflateCap = 0; // bytes one archive may inflate to; 0: the default
        // Bytes one download may bring at most, whatever the server announces; 0: the default.
        qint64 downloadLimit = 0;
    };
    // The year unpacked from an archive is taken as this many times the archive's size (capped
    // by the inflation cap) when the free space for a download is judged.
    static constexpr qint64 UnpackedRatio = 8;
    static qint64 unpackedEstimate(qint64 archiveSize, qint64 inflateCap);

    explicit YearFetch(QObject *parent = nullptr);
    // Cancels a fetch still under way and waits for its thread, which ends at once.
    ~YearFetch() override;

    // Keeps new connections' years in the cache at root (YearCache) with cap bytes at most (0:
    // the default); set before start(). Without it no cache is used.
    void setCache(const QString &root, qint64 cap)
    {
        cacheRoot_ = root;
        cacheCap_ = cap;
    }
    // Starts the fetch of plan (which must be ok()); the plan's password is wiped here.
    void start(FetchPlan plan, const Limits &limits);
    // Marks the fetch as under way before start(), while it waits for an earlier fetch's thread
    // to end; a cancel() meanwhile makes the later start() do nothing.
    void markPending();
    // Ends the fetch at once: connections closed, the partial local file removed by the worker
    // before its thread ends, no finished() afterwards.
    void cancel();
    // True from start() (or markPending()) until finished() or cancel().
    bool running() const { return running_; }
    // True while the worker thread has not ended (after cancel() it still cleans up briefly).
    bool threadRunning() const;
    bool downloading() const { return running_ && step_ == Step::Download; }
    Step step() const { return step_; }

    // Bytes of the download so far; any thread.
    qint64 byteCount() const { return client_.ByteCount(); }

    // The progress text of a step: "Свързване с host:port…", "Вход…", "Проверка на файла…", the
    // waiting text of the download, "Разархивиране…", "Зареждане…".
    static QString stepText(Step step, const QString &host, const QString &port);
    // The count line's note for a year shown from the cache: "от кеша, изтеглени на dd.MM.yyyy
    // hh:mm".
    static QString cacheNote(const QDateTime &fetchedAt);
    // The message's closing line for a year shown from the cache after a failure: "Показани са
    // данните от кеша, изтеглени на dd.MM.yyyy hh:mm."
    static QString cacheShownText(const QDateTime &fetchedAt);
    // The message of a failed fetch: the step's own first line, then the cause on a second line.
    // yearText names the year in the new connection's "no data" message.
    static QString failureMessage(const Outcome &result, const QString &yearText);
    // The cause line of a client failure at a stage.
    static QString causeOf(const FtpClient &client, Stage stage, const QString &hostPort);

signals:
    void stepChanged(YearFetch::Step step);
    // The download is starting; size is the size the server announced, firstByte the byte count
    // it starts from (above 0 when a part kept earlier is resumed).
    void transferStarted(qint64 size, qint64 firstByte);
    void finished(const YearFetch::Outcome &result);
    // The worker thread has ended (after finished() or a cancel).
    void threadEnded();

private:
    // One fetch's state, shared by the steps of run().
    struct Run;
    void run(FetchPlan plan, Limits limits);
    // The steps of a fetch, in order; each returns whether the fetch goes on.
    bool reachFile(Run &r);
    bool serveUnchanged(Run &r);
    bool download(Run &r);
    bool roomForDownload(Run &r);
    void announceTransfer(Run &r);
    // A whole download from the first byte, on a new connection when the last one is gone.
    bool downloadWhole(Run &r);
    bool settleDownload(Run &r, bool downloaded);
    // Sets up the inflation and indexing of a year archive while it downloads.
    void startStream(Run &r);
    void unpackAndLoad(Run &r);
    // After a year taken on the fly has been handed over: its archive (kept open, its name
    // already gone from the working folder) and the year into the cache.
    void writeBehind(Run &r);
    // After the steps: hands the result over, or on a cancel tidies up.
    void finish(Run &r);
    void failStep(Run &r, Stage stage);
    void post(Step step);
    // Hands the one result to the window's thread.
    void postFinished(const Outcome &result);
    void load(Outcome &result, qint64 inflateCap);
    // Loads the year of a cache entry: its unpacked file when intact (its checksum checked
    // while loading), otherwise the archive unpacked again into the entry's folder. On failure
    // result says why, and unpackError (when given) the UnzipError of a failed unpacking.
    void loadFromCache(Outcome &result, YearCache &cache, const YearCacheKey &key,
                       const YearCache::Entry &entry, qint64 inflateCap,
                       int *unpackError = nullptr);
    // Replaces a failed result by the cached year when the cache holds one that loads.
    void loadOffline(Outcome &result, YearCache &cache, const YearCacheKey &key, qint64 inflateCap);

    FtpClient client_;
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> cancelled_{false};
    bool running_ = false;
    QString cacheRoot_;
    qint64 cacheCap_ = 0;
    QElapsedTimer clock_; // since start(), for the support log
    Step step_ = Step::Connect;
};
