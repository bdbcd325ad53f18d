#include "retrieval/YearFetch.h"

#include "core/LocalFileError.h"
#include "core/Log.h"
#include "retrieval/StreamedYear.h"
#include "retrieval/TransferMonitor.h"
#include "retrieval/Unzip.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const QString ZipExtension = QStringLiteral(".zip");

// Bytes a download may run past the size the server announced before it is stopped.
qint64 sizeMargin(qint64 announced)
{
    return 64 * 1024 + announced / 100;
}

// The cause line of a failed load: the loader's own for a lack of memory, else the file named.
QString loadCause(const Failed &failure, const QString &file)
{
    if (failure.code == LoadError::Memory)
        return failure.why;
    return QStringLiteral("Файлът „%1“ не може да бъде прочетен.").arg(file);
}

// A server's reply line fit for a message: printable, one line, bounded.
QString replyText(const QByteArray &line)
{
    QString text = QString::fromLatin1(line.left(200));
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return text.trimmed();
}

} // namespace

qint64 DownloadLimitSetting()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QStringLiteral("kelmora"), QStringLiteral("kelmora"));
    bool isNumber = false;
    const qint64 bytes = settings.value(QStringLiteral("Kelmora/DownloadLimit"))
                             .toString()
                             .trimmed()
                             .toLongLong(&isNumber);
    return isNumber && bytes > 0 ? bytes : DefaultDownloadLimit;
}

YearFetch::YearFetch(QObject *parent) : QObject(parent) {}

YearFetch::~YearFetch()
{
    if (thread_) {
        cancelled_ = true;
        client_.Cancel();
        if (!thread_->isFinished()) {
            // Support log: a close that waits here for long names the step that holds it.
            qCInfo(lcFtp) << "waiting for the worker, step" << int(step_);
            thread_->wait();
            qCInfo(lcFtp) << "worker ended";
        }
    }
}

bool YearFetch::threadRunning() const
{
    return thread_ && !thread_->isFinished();
}

void YearFetch::markPending()
{
    running_ = true;
    step_ = Step::Connect;
}

void YearFetch::start(FetchPlan plan, const Limits &limits)
{
    if (thread_ || cancelled_)
        return;
    running_ = true;
    step_ = Step::Connect;
    clock_.start();
    qCInfo(lcFtp) << "fetch of" << plan.hostFileName << "from" << plan.hostName << plan.port
                  << plan.hostDirName << (plan.socks5 ? "through SOCKS5" : "direct")
                  << (plan.passive ? "passive" : "active") << (plan.tls ? "TLS" : "plain");
    client_.setLocalFileName(plan.localFileName);
    client_.setHostFileName(plan.hostFileName);
    client_.setHostDirName(plan.hostDirName);
    client_.setConnectionType(plan.socks5 ? FtpClient::ftpSocks5 : FtpClient::ftpDirect);
    client_.setSocksServer(plan.socksServer);
    client_.setSocksPort(plan.socksPort);
    client_.setHostName(plan.hostName);
    client_.setPort(plan.port);
    client_.setUserName(plan.userName);
    client_.setPassWord(plan.passWord);
    plan.passWord.fill(QChar(0));
    plan.passWord.clear();
    client_.setPassive(plan.passive);
    client_.setUseTls(plan.tls);
    client_.setTimeout(limits.stepTimeout);
    client_.setStallLimit(limits.stallLimit);
    client_.setGreetingHandler([this] { post(Step::Login); });
    thread_.reset(QThread::create([this, plan, limits] { run(plan, limits); }));
    connect(thread_.get(), &QThread::finished, this, &YearFetch::threadEnded);
    thread_->start();
}

void YearFetch::cancel()
{
    // Also after finished(): a quit still under way gives up.
    running_ = false;
    cancelled_ = true;
    qCInfo(lcFtp) << "cancelled at step" << int(step_) << "after"
                  << (clock_.isValid() ? clock_.elapsed() : -1) << "ms";
    client_.Cancel();
}

void YearFetch::postFinished(const Outcome &result)
{
    // Delivered on the window's thread, and not at all after a cancel.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            if (!running_)
                return;
            running_ = false;
            qCInfo(lcFtp) << "fetch ended after" << clock_.elapsed() << "ms: stage"
                          << int(result.stage) << "code" << result.code << result.cause;
            emit finished(result);
        },
        Qt::QueuedConnection);
}

void YearFetch::post(Step step)
{
    QMetaObject::invokeMethod(
        this,
        [this, step] {
            if (!running_)
                return;
            step_ = step;
            qCInfo(lcFtp) << "step" << int(step) << "after" << clock_.elapsed() << "ms";
            emit stepChanged(step);
        },
        Qt::QueuedConnection);
}

QString YearFetch::stepText(Step step, const QString &host, const QString &port)
{
    switch (step) {
    case Step::Connect:
        return QStringLiteral("Свързване с %1:%2…").arg(host, port);
    case Step::Login:
        return QStringLiteral("Вход…");
    case Step::Check:
        return QStringLiteral("Проверка на файла…");
    case Step::Download:
        return QStringLiteral("Моля почакайте. Данните се приемат от сървъра.");
    case Step::Unpack:
        return QStringLiteral("Разархивиране…");
    case Step::Load:
        return QStringLiteral("Зареждане…");
    case Step::Cached:
        return QStringLiteral("Данните не са променени — заредени от кеша");
    }
    return QString();
}

namespace {

// The command a stage's refusal answered.
QString commandOf(YearFetch::Stage stage)
{
    using Stage = YearFetch::Stage;
    switch (stage) {
    case Stage::TransferType:
        return QStringLiteral("TYPE");
    case Stage::Directory:
        return QStringLiteral("CWD");
    case Stage::Size:
        return QStringLiteral("SIZE");
    case Stage::Download:
        return QStringLiteral("RETR");
    default:
        return QString();
    }
}

// A refused command in our own words, by its reply code; the server's text is never shown (it
// is untrusted and in any language) and goes to the support log only.
QString refusalCause(const FtpClient &client, YearFetch::Stage stage)
{
    using Stage = YearFetch::Stage;
    const int code = client.StatusCode();
    const bool fileStage = stage == Stage::Size || stage == Stage::Download;
    if (code == 550 && stage == Stage::Directory)
        return QStringLiteral("Сървърът няма директория „%1“ (550).").arg(client.HostDirName());
    if (code == 550 && fileStage)
        return QStringLiteral("Сървърът няма файла „%1“ (550).").arg(client.HostFileName());
    const QString command = commandOf(stage);
    if (code == 530 || code == 532)
        return QStringLiteral("Сървърът не разреши командата %1 (%2).").arg(command).arg(code);
    if (code >= 500 && code <= 504)
        return QStringLiteral("Сървърът не поддържа командата %1 (%2).").arg(command).arg(code);
    if (code >= 400 && code <= 499)
        return QStringLiteral("Сървърът временно не изпълни командата %1 (%2).")
            .arg(command)
            .arg(code);
    return QStringLiteral("Сървърът отказа командата %1 (%2).").arg(command).arg(code);
}

} // namespace

QString YearFetch::causeOf(const FtpClient &client, Stage stage, const QString &hostPort)
{
    using F = FtpClient::Failure;
    const QString reply = replyText(client.LastReply());
    if (!reply.isEmpty() && client.failure() != F::None && client.failure() != F::Cancelled)
        qCInfo(lcFtp).noquote() << "server's reply at stage" << int(stage) << ":" << reply;
    switch (client.failure()) {
    case F::None:
    case F::Cancelled:
        return QString();
    case F::Refused:
        return QStringLiteral("Сървърът %1 отказа връзката.").arg(hostPort);
    case F::HostNotFound:
        return QStringLiteral("Сървърът „%1“ не е намерен.").arg(client.HostName());
    case F::ProxyFailed:
        return QStringLiteral("Проксито %1:%2 не осъществи връзката.")
            .arg(client.SocksServer(), client.SocksPort());
    case F::TimedOut:
        return QStringLiteral("Няма отговор от сървъра в рамките на %1 s.").arg(client.Timeout());
    case F::LoginRefused:
        return QStringLiteral("Сървърът отказа входа (%1): проверете потребителя и паролата.")
            .arg(client.StatusCode());
    case F::Reply:
        if (stage == Stage::Directory && client.HostDirName().isEmpty())
            return QStringLiteral("В настройките на връзката няма директория.");
        return refusalCause(client, stage);
    case F::Stalled:
        return QStringLiteral("Преносът спря: под 1 KiB за %1 s.").arg(client.StallLimit());
    case F::ConnectionLost:
        if (stage == Stage::Download)
            return QStringLiteral("Връзката прекъсна след %1 kB.").arg(client.ByteCount() / 1024);
        return QStringLiteral("Сървърът %1 прекъсна връзката.").arg(hostPort);
    case F::Oversize:
        return QStringLiteral(
                   "Сървърът изпраща повече от обявените %1 байта; изтеглянето е спряно.")
            .arg(client.SizeResult());
    case F::LocalFile:
        return LocalFileFailure(client.LocalFileName(), client.LocalErrno(), true);
    case F::NotRegularFile:
        return QStringLiteral(
                   "Под името „%1“ в работната папка има нещо, което не е обикновен файл.")
            .arg(client.LocalFileName());
    case F::TlsUnavailable:
        return QStringLiteral("Сървърът %1 не предлага TLS (FTPS); нищо не е изпратено без "
                              "шифроване.")
            .arg(hostPort);
    case F::TlsUntrusted:
        return QStringLiteral("Сертификатът на сървъра %1 не е потвърден: издателят му не е "
                              "доверен, срокът му е изтекъл или е издаден за друго име.")
            .arg(hostPort);
    case F::TlsFailed:
        return QStringLiteral("Защитената връзка (TLS) със сървъра %1 не беше установена.")
            .arg(hostPort);
    case F::RestRefused:
        return QStringLiteral("Сървърът отказа продължаване на прекъснатото изтегляне.");
    case F::ResumeUntrusted:
        return QStringLiteral("Сървърът не продължи прекъснатото изтегляне от мястото, където "
                              "то спря.");
    case F::Protocol:
        return QStringLiteral("Грешка в обмена със сървъра %1.").arg(hostPort);
    }
    return QString();
}

QString YearFetch::failureMessage(const Outcome &result, const QString &yearText)
{
    QString first;
    switch (result.stage) {
    case Stage::Done:
        return QString();
    case Stage::Connect:
        first = QStringLiteral("Грешка при връзката.");
        break;
    case Stage::TransferType:
        first = QStringLiteral("Грешка при установяване на режим.");
        break;
    case Stage::Directory:
        first = QStringLiteral("Грешка при смяна на директорията.");
        break;
    case Stage::Size:
        first = result.oldConnection
                    ? QStringLiteral("Няма данни за този месец.")
                    : QStringLiteral("Няма данни за ") + yearText + QStringLiteral(" година.");
        break;
    case Stage::Download:
        first =
            QStringLiteral("Грешка при приемането на данните - ") + QString::number(result.code);
        break;
    case Stage::Unpack:
        first = QStringLiteral("Грешка при разархивирането на данните.");
        break;
    case Stage::Load:
        first = QStringLiteral("Грешка при зареждането на данните.");
        break;
    }
    return result.cause.isEmpty() ? first : first + QStringLiteral("\n") + result.cause;
}

QString YearFetch::cacheNote(const QDateTime &fetchedAt)
{
    return QStringLiteral("от кеша, изтеглени на ") +
           fetchedAt.toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

QString YearFetch::cacheShownText(const QDateTime &fetchedAt)
{
    return QStringLiteral("Показани са данните от кеша, изтеглени на ") +
           fetchedAt.toString(QStringLiteral("dd.MM.yyyy hh:mm")) + u'.';
}

void YearFetch::load(Outcome &result, qint64 inflateCap)
{
    const QString local = result.localFileName;
    result.dataFile = local;
    if (local.endsWith(ZipExtension, Qt::CaseSensitive)) {
        post(Step::Unpack);
        result.dataFile.chop(ZipExtension.size());
        const Result<> unpacked = Unzip(local, QStringLiteral("."), inflateCap, &cancelled_);
        if (!unpacked.ok()) {
            qCWarning(lcUnzip) << "extraction from" << local << "failed:" << unpacked.why();
            // Nothing is loaded or opened after an extraction error. An old connection's archive
            // goes as after a success; a year's archive stays for a look at what came.
            result.stage = Stage::Unpack;
            result.cause = unpacked.why();
            if (result.oldConnection)
                QFile::remove(local);
            return;
        }
        qCInfo(lcUnzip) << "extracted" << result.dataFile << "from" << local;
    }
    if (!result.oldConnection && !cancelled_) {
        post(Step::Load);
        const QByteArray path = QFile::encodeName(result.dataFile);
        struct stat st {};
        const bool found = ::lstat(path.constData(), &st) == 0;
        if (!found || !S_ISREG(st.st_mode)) {
            result.stage = Stage::Load;
            result.cause = !found
                               ? LocalFileFailure(result.dataFile, errno, false)
                               : QStringLiteral("„%1“ не е обикновен файл.").arg(result.dataFile);
            return;
        }
        LoadOptions options;
        options.cancel = &cancelled_;
        Result<FaultRecordsPtr> loaded = LoadYearFile(result.dataFile, options);
        if (!loaded.ok()) {
            result.stage = Stage::Load;
            result.cause = loadCause(loaded.failure(), result.dataFile);
            return;
        }
        result.records = std::move(loaded.value());
        QFile::remove(result.dataFile);
    }
    if (result.dataFile != local)
        QFile::remove(local);
}

void YearFetch::loadFromCache(Outcome &result, YearCache &cache, const YearCacheKey &key,
                              const YearCache::Entry &entry, qint64 inflateCap, int *unpackError)
{
    const QString name = ExpectedMemberName(entry.archive);
    LoadOptions options;
    options.cancel = &cancelled_;
    if (!entry.dataFile.isEmpty()) {
        // The unpacked year is used only when its bytes are the ones recorded.
        const QByteArray expected = entry.dataDigest;
        options.accept = [expected](QByteArrayView bytes) {
            return YearCache::digest(bytes) == expected;
        };
        Result<FaultRecordsPtr> loaded = LoadYearFile(entry.dataFile, options);
        if (loaded.ok()) {
            result.records = std::move(loaded.value());
            return;
        }
        if (cancelled_ || loaded.failure().code == LoadError::Memory) {
            result.stage = Stage::Load;
            result.cause = loadCause(loaded.failure(), name);
            return;
        }
        qCWarning(lcFtp) << "cache: unpacked year of" << key.fileName
                         << "not the one recorded; unpacking the archive again";
    }
    const Result<> unpacked =
        Unzip(entry.archive, cache.folder(key), inflateCap, &cancelled_, 0600);
    if (!unpacked.ok()) {
        result.stage = Stage::Unpack;
        result.cause = unpacked.why();
        if (unpackError)
            *unpackError = unpacked.failure().code;
        return;
    }
    const QString data = cache.folder(key) + QLatin1Char('/') + name;
    QByteArray digest;
    options.accept = [&digest](QByteArrayView bytes) {
        digest = YearCache::digest(bytes);
        return true;
    };
    Result<FaultRecordsPtr> loaded = LoadYearFile(data, options);
    if (!loaded.ok()) {
        result.stage = Stage::Load;
        result.cause = loadCause(loaded.failure(), name);
        return;
    }
    result.records = std::move(loaded.value());
    // Recorded once loaded: keeping to the cap may drop this very entry.
    cache.noteData(key, data, digest);
}

void YearFetch::loadOffline(Outcome &result, YearCache &cache, const YearCacheKey &key,
                            qint64 inflateCap)
{
    const std::optional<YearCache::Entry> entry = cache.find(key);
    if (!entry || cancelled_)
        return;
    Outcome fromCache;
    loadFromCache(fromCache, cache, key, *entry, inflateCap);
    if (!fromCache.ok() || !fromCache.records) {
        // A cached archive that does not unpack and load is of no use any more.
        qCWarning(lcFtp) << "cache: entry for" << key.fileName
                         << "did not load:" << fromCache.cause;
        cache.remove(key);
        return;
    }
    qCInfo(lcFtp) << "shown from the cache, downloaded" << entry->fetchedAt;
    result.records = std::move(fromCache.records);
    result.source = Source::CacheOffline;
    result.cachedAt = entry->fetchedAt;
    result.stamp = entry->stamp;
}

struct YearFetch::Run {
    FetchPlan plan;
    Outcome result;
    QString hostPort;
    qint64 inflateCap = 0;
    // New connections' years are cached; an old connection's workbooks are not.
    std::optional<YearCache> cache;
    YearCacheKey key;
    ServerStamp stamp;
    qint64 downloadLimit = DefaultDownloadLimit;
    bool fileCreated = false;
    // The download under way went on from a part kept earlier.
    bool resumed = false;
    // The last failure was no answer of the server's (not reached, no reply, connection lost):
    // only then may the cached year stand in.
    bool serverSilent = false;
    // The year being inflated and indexed as the download arrives; null when not streamed.
    std::unique_ptr<StreamedYear> stream;
    // A year taken on the fly: its archive, open for the cache after the hand-over (its name in
    // the working folder is gone by then, as after an unpacking).
    int archiveFd = -1;
    Run() = default;
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;
    ~Run()
    {
        if (archiveFd >= 0)
            ::close(archiveFd);
    }
};

void YearFetch::run(FetchPlan plan, Limits limits)
{
    Run r;
    r.result.oldConnection = plan.oldConnection;
    r.result.localFileName = plan.localFileName;
    r.hostPort = plan.hostName + QLatin1Char(':') + plan.port;
    r.inflateCap = limits.inflateCap > 0 ? limits.inflateCap : DefaultUnzipCap;
    r.downloadLimit = limits.downloadLimit > 0 ? limits.downloadLimit : DefaultDownloadLimit;
    if (!cacheRoot_.isEmpty() && !plan.oldConnection)
        r.cache.emplace(cacheRoot_, cacheCap_);
    r.key = {plan.hostName, plan.port,         plan.hostDirName,
             plan.userName, plan.hostFileName, plan.tls};
    r.plan = std::move(plan);

    if (reachFile(r) && serveUnchanged(r) && download(r)) {
        unpackAndLoad(r);
        const Stage stage = r.result.stage;
        if (r.resumed && !cancelled_ && (stage == Stage::Unpack || stage == Stage::Load)) {
            // The part kept from earlier may be what is wrong: the archive is downloaded whole
            // once more, without a word to the user.
            qCWarning(lcFtp) << "resumed" << r.key.fileName
                             << "failed its checks:" << r.result.cause << "- downloading it whole";
            Outcome fresh;
            fresh.oldConnection = r.result.oldConnection;
            fresh.localFileName = r.result.localFileName;
            r.result = fresh;
            if (settleDownload(r, downloadWhole(r)))
                unpackAndLoad(r);
        }
    }
    if (r.result.ok())
        r.result.stamp = r.stamp;
    if (!r.plan.oldConnection)
        r.result.key = r.key;
    finish(r);
    qCInfo(lcFtp) << "worker done after" << clock_.elapsed() << "ms";
}

void YearFetch::failStep(Run &r, Stage stage)
{
    using F = FtpClient::Failure;
    r.result.stage = stage;
    r.result.code = client_.StatusCode();
    r.result.cause = causeOf(client_, stage, r.hostPort);
    const F kind = client_.failure();
    r.serverSilent = kind == F::Refused || kind == F::HostNotFound || kind == F::ProxyFailed ||
                     kind == F::TimedOut || kind == F::ConnectionLost;
}

// Connects, sets the transfer type, changes to the folder and asks the file's size (an old
// connection falls back to the name without ".zip").
bool YearFetch::reachFile(Run &r)
{
    post(Step::Connect);
    if (!client_.Connect())
        return failStep(r, Stage::Connect), false;
    post(Step::Check);
    if (!client_.SetTransferType())
        return failStep(r, Stage::TransferType), false;
    if (!client_.ChangeDirectory())
        return failStep(r, Stage::Directory), false;
    if (!client_.Size()) {
        if (!r.plan.oldConnection || client_.Cancelled())
            return failStep(r, Stage::Size), false;
        client_.setHostFileName(FetchPlan::withoutZip(client_.HostFileName()));
        if (!client_.Size())
            return failStep(r, Stage::Size), false;
        client_.setLocalFileName(client_.HostFileName());
    }
    const qint64 size = client_.SizeResult();
    r.result.localFileName = client_.LocalFileName();
    r.stamp.size = size;
    return true;
}

// With a cache: asks the file's time, loads the cached year when size and time are unchanged
// (the fetch then ends), else sets up a resume of a download broken off earlier.
bool YearFetch::serveUnchanged(Run &r)
{
    if (!r.cache)
        return true;
    // A server without MDTM leaves the time unknown: then the year is downloaded. No answer at
    // all is the connection's failure.
    if (!client_.ModificationTime() && client_.failure() != FtpClient::Failure::Reply)
        return failStep(r, Stage::Connect), false;
    r.stamp.mdtm = client_.MdtmResult();
    if (const auto entry = r.cache->find(r.key); entry && entry->stamp.sameKnown(r.stamp)) {
        post(Step::Cached);
        Outcome fromCache = r.result;
        loadFromCache(fromCache, *r.cache, r.key, *entry, r.inflateCap);
        if (fromCache.ok() || cancelled_) {
            r.result = fromCache;
            r.result.code = client_.StatusCode();
            r.result.source = Source::CacheUnchanged;
            return false;
        }
        qCWarning(lcFtp) << "cache: entry for" << r.key.fileName
                         << "did not load, downloading:" << fromCache.cause;
        r.cache->remove(r.key);
    }
    const qint64 resume = r.cache->takePartial(r.key, r.stamp, r.result.localFileName);
    if (resume > 0)
        qCInfo(lcFtp) << "resuming" << r.key.fileName << "after" << resume << "bytes";
    client_.setResumeFrom(qMax<qint64>(0, resume));
    return true;
}

namespace {

// Free bytes for an unprivileged writer in the file system holding path; -1 when unknown.
qint64 freeBytes(const QString &path, dev_t *device)
{
    struct statvfs fs {};
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::statvfs(name.constData(), &fs) != 0 || ::stat(name.constData(), &st) != 0)
        return -1;
    *device = st.st_dev;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// Whole kilobytes below a megabyte, whole megabytes above; rounded up.
QString sizeText(qint64 bytes)
{
    constexpr qint64 KiB = 1024, MiB = 1024 * 1024;
    if (bytes < MiB)
        return QString::number((bytes + KiB - 1) / KiB) + QStringLiteral(" kB");
    return QString::number((bytes + MiB - 1) / MiB) + QStringLiteral(" MB");
}

} // namespace

qint64 YearFetch::unpackedEstimate(qint64 archiveSize, qint64 inflateCap)
{
    return archiveSize > inflateCap / UnpackedRatio ? inflateCap : archiveSize * UnpackedRatio;
}

// Refuses at once a download past the ceiling or one the disk cannot take: the download into the
// working folder, the cache's copy of the archive and the year unpacked beside it (in the cache,
// or in the working folder without one). A cache without room is left out of this fetch.
bool YearFetch::roomForDownload(Run &r)
{
    const qint64 size = r.stamp.size;
    const auto refuse = [&](const QString &cause) {
        r.result.stage = Stage::Download;
        r.result.code = 550;
        r.result.cause = cause;
        r.serverSilent = false;
        // A part taken from the cache for resuming goes too: it belongs to this file.
        QFile::remove(r.result.localFileName);
        return false;
    };
    if (size > r.downloadLimit)
        return refuse(QStringLiteral("Сървърът обявява файл от %1 — повече от позволените %2 за "
                                     "едно изтегляне.")
                          .arg(sizeText(size), sizeText(r.downloadLimit)));
    const bool zipped = r.result.localFileName.endsWith(ZipExtension, Qt::CaseSensitive);
    const qint64 unpacked = zipped ? unpackedEstimate(size, r.inflateCap) : 0;
    const qint64 download = size - client_.ResumeFrom();
    dev_t workDevice = 0, cacheDevice = 0;
    const qint64 workFree = freeBytes(QStringLiteral("."), &workDevice);
    if (r.cache) {
        const qint64 cacheFree = freeBytes(r.cache->root(), &cacheDevice);
        const qint64 cacheNeed = size + unpacked;
        const bool shared = cacheFree >= 0 && workFree >= 0 && cacheDevice == workDevice;
        if (cacheFree >= 0 && cacheFree < cacheNeed + (shared ? download : 0)) {
            qCWarning(lcFtp) << "cache: no room for" << r.key.fileName << "in" << r.cache->root()
                             << "(" << cacheFree << "bytes free," << cacheNeed << "needed)";
            r.cache.reset();
        } else if (shared) {
            if (workFree < download + cacheNeed)
                return refuse(
                    QStringLiteral("В папката „%1“ няма място за изтеглянето: нужни са %2, "
                                   "свободни са %3.")
                        .arg(QDir::currentPath(), sizeText(download + cacheNeed),
                             sizeText(workFree)));
            return true;
        }
    }
    const qint64 workNeed = download + (r.cache ? 0 : unpacked);
    if (workFree >= 0 && workFree < workNeed)
        return refuse(QStringLiteral("В папката „%1“ няма място за изтеглянето: нужни са %2, "
                                     "свободни са %3.")
                          .arg(QDir::currentPath(), sizeText(workNeed), sizeText(workFree)));
    return true;
}

void YearFetch::announceTransfer(Run &r)
{
    const qint64 size = r.stamp.size, firstByte = client_.transferStart();
    QMetaObject::invokeMethod(
        this,
        [this, size, firstByte] {
            if (!running_)
                return;
            step_ = Step::Download;
            emit transferStarted(size, firstByte);
        },
        Qt::QueuedConnection);
}

// Downloads the file, resuming a part kept earlier when there is one. A server that refuses to
// resume, or whose bytes after REST are not the kept part's, gets a whole download (on a new
// connection: curl closes the one the resume failed on).
bool YearFetch::download(Run &r)
{
    if (!roomForDownload(r))
        return false;
    client_.setSizeLimit(qMin(r.stamp.size + sizeMargin(r.stamp.size), r.downloadLimit));
    r.fileCreated = true;
    r.resumed = client_.ResumeFrom() > 0;
    startStream(r);
    announceTransfer(r);
    bool downloaded = client_.Download();
    const auto kind = client_.failure();
    if (!downloaded && !cancelled_ &&
        (kind == FtpClient::Failure::RestRefused || kind == FtpClient::Failure::ResumeUntrusted)) {
        qCInfo(lcFtp) << (kind == FtpClient::Failure::RestRefused ? "REST refused"
                                                                  : "bytes after REST differ")
                      << "; downloading" << r.key.fileName << "from the start";
        downloaded = downloadWhole(r);
    }
    return settleDownload(r, downloaded);
}

bool YearFetch::downloadWhole(Run &r)
{
    r.resumed = false;
    client_.setResumeFrom(0);
    startStream(r);
    announceTransfer(r);
    if (!client_.Connected() &&
        !(client_.Connect() && client_.SetTransferType() && client_.ChangeDirectory()))
        return false;
    return client_.Download();
}

// After a download: its code on success; on failure the cause, and what the broken-off part
// becomes (kept in the cache for resuming after a break; removed after a local write failure or
// a server sending more than it may).
bool YearFetch::settleDownload(Run &r, bool downloaded)
{
    client_.setDataTap({});
    if (!downloaded)
        r.stream.reset();
    if (downloaded) {
        r.result.code = client_.FinalReplyMissing() ? 226 : client_.StatusCode();
        return true;
    }
    failStep(r, Stage::Download);
    using F = FtpClient::Failure;
    const F kind = client_.failure();
    if (r.cache && (kind == F::ConnectionLost || kind == F::Stalled || kind == F::Cancelled))
        r.cache->keepPartial(r.key, r.result.localFileName, r.stamp);
    if (kind == F::NotRegularFile)
        r.fileCreated = false;
    if (kind == F::Oversize || kind == F::ResumeUntrusted ||
        (kind == F::LocalFile && client_.LocalFileOpened()))
        QFile::remove(r.result.localFileName);
    return false;
}

// A year archive of a new connection goes through a StreamedYear while it arrives. A resumed
// download first feeds it the part kept earlier, read back from the local file.
void YearFetch::startStream(Run &r)
{
    r.stream.reset();
    client_.setDataTap({});
    const QString &local = r.result.localFileName;
    if (r.plan.oldConnection || !local.endsWith(ZipExtension, Qt::CaseSensitive))
        return;
    auto stream = std::make_unique<StreamedYear>(QFile::encodeName(ExpectedMemberName(local)),
                                                 r.inflateCap, &cancelled_);
    if (const qint64 kept = client_.ResumeFrom(); kept > 0) {
        const int fd = ::open(QFile::encodeName(local).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        QByteArray block(1 << 20, Qt::Uninitialized);
        qint64 done = 0;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            while (done < kept && !stream->abandoned()) {
                const ssize_t n =
                    ::read(fd, block.data(), size_t(std::min<qint64>(block.size(), kept - done)));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                stream->feed(QByteArrayView(block.constData(), n));
                done += n;
            }
        }
        ::close(fd);
        if (done < kept)
            return;
    }
    StreamedYear *year = stream.get();
    client_.setDataTap([year](QByteArrayView bytes) { year->feed(bytes); });
    r.stream = std::move(stream);
}

// A year taken on the fly is handed over as it is; the cache gets it after that (writeBehind).
// Otherwise, with a cache the archive is unpacked into the cache's entry and loaded from there, so
// that a re-Open of the unchanged year only loads; the working folder's archive then goes as after
// unpacking. An entry whose archive does not unpack or load is dropped, and the archive stays in
// the working folder as without a cache.
void YearFetch::unpackAndLoad(Run &r)
{
    if (const std::unique_ptr<StreamedYear> stream = std::move(r.stream)) {
        FaultRecordsPtr records = stream->finish();
        if (cancelled_)
            return;
        if (records) {
            qCInfo(lcUnzip) << "year" << r.result.localFileName
                            << "taken on the fly:" << records->size() << "records,"
                            << records->bytes().size() << "bytes, after" << clock_.elapsed()
                            << "ms";
            r.result.records = std::move(records);
            r.result.dataFile.clear();
            r.result.streamed = true;
            // The working folder is left as after an unpacking; the cache copies the archive
            // from the open file after the hand-over.
            if (r.cache)
                r.archiveFd = ::open(QFile::encodeName(r.result.localFileName).constData(),
                                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            QFile::remove(r.result.localFileName);
            return;
        }
    }
    const std::optional<YearCache::Entry> entry =
        r.cache && r.cache->store(r.key, r.result.localFileName, r.stamp) ? r.cache->find(r.key)
                                                                          : std::nullopt;
    if (!entry) {
        load(r.result, r.inflateCap);
        return;
    }
    post(Step::Unpack);
    int unpackError = UnzipError::None;
    const Outcome before = r.result;
    loadFromCache(r.result, *r.cache, r.key, *entry, r.inflateCap, &unpackError);
    if (!r.result.ok()) {
        r.cache->remove(r.key);
        // A cache that cannot take the unpacked year (a full disk, say) is no reason to fail:
        // the year is unpacked into the working folder as without a cache.
        if (unpackError == UnzipError::Write && !cancelled_) {
            qCWarning(lcFtp) << "cache: cannot take the year" << r.key.fileName << ":"
                             << r.result.cause << "- loading from the working folder";
            r.result = before;
            load(r.result, r.inflateCap);
        }
        return;
    }
    QFile::remove(r.result.localFileName);
}

void YearFetch::writeBehind(Run &r)
{
    if (!r.cache || r.archiveFd < 0 || cancelled_)
        return;
    QElapsedTimer clock;
    clock.start();
    // A cache that cannot take the year costs only the entry: the year is on show already.
    if (!r.cache->store(r.key, r.archiveFd, r.stamp))
        qCWarning(lcFtp) << "cache: could not keep" << r.key.fileName;
    else if (!r.cache->storeData(r.key, ExpectedMemberName(r.result.localFileName),
                                 r.result.records->bytes(), &cancelled_))
        qCWarning(lcFtp) << "cache: the year" << r.key.fileName << "kept as its archive only";
    ::close(r.archiveFd);
    r.archiveFd = -1;
    qCInfo(lcFtp) << "cache: written behind in" << clock.elapsed() << "ms";
}

void YearFetch::finish(Run &r)
{
    Outcome &result = r.result;
    if (cancelled_) {
        // Whatever this fetch put in the working folder goes (a download broken off has a copy
        // in the cache).
        client_.Abort();
        if (r.fileCreated) {
            QFile::remove(result.localFileName);
            // Unpacked by this fetch: it got as far as loading (or further).
            if (!result.dataFile.isEmpty() && result.dataFile != result.localFileName &&
                (result.stage == Stage::Done || result.stage == Stage::Load))
                QFile::remove(result.dataFile);
        }
        return;
    }
    if (result.ok() || result.stage == Stage::Unpack || result.stage == Stage::Load ||
        result.stage == Stage::Download) {
        postFinished(result);
        if (result.streamed) {
            qCInfo(lcFtp) << "year handed over; writing the cache behind";
            writeBehind(r);
        }
        // The quit no longer holds the data back: it runs after the result is on its way and
        // gives up at once on a cancel.
        if (client_.Connected())
            client_.Quit([this] { return cancelled_.load(); });
        client_.Abort();
        return;
    }
    client_.Abort();
    // The server could not be reached or did not answer: a cached copy of the year is shown
    // instead, the failure still explains why. What the server did answer (no such file or
    // folder, a refused login) stands alone.
    if (r.cache && r.serverSilent)
        loadOffline(result, *r.cache, r.key, r.inflateCap);
    postFinished(result);
}
