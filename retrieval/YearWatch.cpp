/*
 * Asks an FTP server at intervals for the size and modification time of one file, and signals when
 * they differ from the version the user has loaded. A single-shot timer starts a check on a worker
 * thread; its result returns as a queued call to finishCheck(), which compares it and arms the
 * timer again. current_ is the check whose result still counts, while thread_ can outlive it after
 * a cancel, so a new check waits until the old thread has ended. The watch's own fields are
 * touched only on the owner's thread.
 */
#include "retrieval/YearWatch.h"

#include "core/Log.h"
#include "retrieval/FtpClient.h"
#include "retrieval/YearFetch.h"

#include <QSettings>
#include <QThread>
#include <atomic>
#include <chrono>

// Text that is not a whole number, or no entry, gives the default; a number is clamped to one
// minute up to a day, so 0 becomes 1 and 5000 becomes 1440.
int WatchMinutesSetting()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QStringLiteral("kelmora"), QStringLiteral("kelmora"));
    bool isNumber = false;
    const qint64 minutes = settings.value(QStringLiteral("Kelmora/WatchMinutes"))
                               .toString()
                               .trimmed()
                               .toLongLong(&isNumber);
    if (!isNumber)
        return DefaultWatchMinutes;
    return int(qBound<qint64>(1, minutes, qint64(24) * 60));
}

// One check: its own client (so that a cancelled check still ending never shares a connection
// with the next one), set up from the plan on the owner's thread and then used only by the worker.
struct YearWatch::Check {
    FtpClient client;
    QString hostPort;
    std::atomic<bool> cancelled{false};

    Check(const FetchPlan &plan, int stepTimeout)
    {
        hostPort = plan.hostName + QLatin1Char(':') + plan.port;
        // The directory goes into the argument of SIZE and MDTM: no CWD.
        QString path = plan.hostFileName;
        // "/data" and "y.zip" give "/data/y.zip"; a directory already ending in a slash gets no
        // second one.
        if (!plan.hostDirName.isEmpty())
            path = plan.hostDirName +
                   (plan.hostDirName.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
                   plan.hostFileName;
        client.setHostFileName(path);
        client.setHostDirName(plan.hostDirName);
        client.setConnectionType(plan.socks5 ? FtpClient::ftpSocks5 : FtpClient::ftpDirect);
        client.setSocksServer(plan.socksServer);
        client.setSocksPort(plan.socksPort);
        client.setHostName(plan.hostName);
        client.setPort(plan.port);
        client.setUserName(plan.userName);
        client.setPassWord(plan.passWord);
        client.setPassive(plan.passive);
        client.setUseTls(plan.tls);
        client.setTimeout(stepTimeout);
    }
};

YearWatch::Timing YearWatch::settingsTiming()
{
    Timing timing;
    timing.intervalMs = qint64(WatchMinutesSetting()) * 60 * 1000;
    return timing;
}

YearWatch::YearWatch(QObject *parent) : YearWatch(settingsTiming(), parent) {}

YearWatch::YearWatch(const Timing &timing, QObject *parent) : QObject(parent), timing_(timing)
{
    timing_.intervalMs = qMax<qint64>(1, timing_.intervalMs);
    // The cap is never below the interval, so the back-off in finishCheck() cannot make the delay
    // shorter than normal.
    timing_.capMs = qMax(timing_.capMs, timing_.intervalMs);
    delayMs_ = timing_.intervalMs;
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &YearWatch::startCheck);
}

YearWatch::~YearWatch()
{
    cancelCheck();
    if (thread_) {
        // Cancelled: the thread ends at once.
        thread_->wait();
        delete thread_;
    }
    plan_.passWord.fill(QChar(0));
}

// The first check comes one full interval later. Pauses still in force and the loaded version are
// kept, so a start while paused waits for the last resume().
void YearWatch::start(const FetchPlan &plan)
{
    stop();
    plan_ = plan;
    watching_ = true;
    failures_ = 0;
    delayMs_ = timing_.intervalMs;
    server_ = {};
    reported_ = {};
    qCInfo(lcFtp) << "watch of" << plan_.hostDirName << plan_.hostFileName << "on" << plan_.hostName
                  << plan_.port << "every" << timing_.intervalMs << "ms";
    schedule();
}

void YearWatch::stop()
{
    watching_ = false;
    timer_.stop();
    cancelCheck();
    startWhenEnded_ = false;
    plan_.passWord.fill(QChar(0));
    plan_ = {};
}

void YearWatch::setLoadedVersion(const ServerStamp &stamp)
{
    loaded_ = stamp;
    // Forgetting the announced version lets the same server version be signalled again if it also
    // differs from the new loaded one.
    reported_ = {};
}

void YearWatch::pause()
{
    // Pauses nest: after two calls, only the second resume() arms the timer again, with the full
    // current delay.
    ++pauses_;
    timer_.stop();
    cancelCheck();
    startWhenEnded_ = false;
}

void YearWatch::resume()
{
    if (pauses_ == 0)
        return;
    if (--pauses_ == 0)
        schedule();
}

void YearWatch::schedule()
{
    if (watching_ && !paused() && !current_)
        timer_.start(std::chrono::milliseconds(delayMs_));
}

void YearWatch::startCheck()
{
    if (!watching_ || paused() || current_)
        return;
    if (thread_) {
        // A cancelled check is still closing its connection: this one follows it.
        startWhenEnded_ = true;
        return;
    }
    // Shared with the worker and its queued result, so the client outlives cancelCheck() dropping
    // current_.
    auto check = std::make_shared<Check>(plan_, timing_.stepTimeout);
    current_ = check;
    thread_ = QThread::create([this, check] {
        const Result result = runCheck(*check);
        QMetaObject::invokeMethod(
            this, [this, check, result] { finishCheck(check, result); }, Qt::QueuedConnection);
    });
    connect(thread_, &QThread::finished, this, &YearWatch::threadEnded);
    thread_->start();
}

// Runs on the worker. The chain stops at the first failing step, whose stage selects the cause
// text.
YearWatch::Result YearWatch::runCheck(Check &check)
{
    using F = FtpClient::Failure;
    using Stage = YearFetch::Stage;
    FtpClient &client = check.client;
    Result result;
    const auto failed = [&](Stage stage) {
        result.cancelled = check.cancelled || client.failure() == F::Cancelled;
        if (!result.cancelled)
            result.cause = YearFetch::causeOf(client, stage, check.hostPort);
        return false;
    };
    // A server without MDTM leaves the time unknown; no answer at all is the connection's failure.
    result.ok =
        (client.Connect() || failed(Stage::Connect)) &&
        (client.SetTransferType() || failed(Stage::TransferType)) &&
        (client.Size() || failed(Stage::Size)) &&
        (client.ModificationTime() || client.failure() == F::Reply || failed(Stage::Connect));
    if (result.ok) {
        result.stamp.size = client.SizeResult();
        result.stamp.mdtm = client.MdtmResult();
    }
    if (client.Connected())
        client.Quit([&check] { return check.cancelled.load(); });
    client.Abort();
    result.cancelled = result.cancelled || check.cancelled;
    return result;
}

void YearWatch::finishCheck(const std::shared_ptr<Check> &check, const Result &result)
{
    // A cancelled check (stop, pause, a new start) reports nothing.
    if (check != current_ || result.cancelled)
        return;
    current_.reset();
    if (!result.ok) {
        ++failures_;
        // Doubles per failure in a row: a 10 minute interval gives 20, then 40, up to the cap.
        delayMs_ = qMin(timing_.capMs, delayMs_ * 2);
        qCInfo(lcFtp) << "watch: check failed" << failures_ << "times, next in" << delayMs_
                      << "ms:" << result.cause;
        // Armed before the signal, so a slot that calls stop() or pause() has the last word. It
        // needs current_ cleared above.
        schedule();
        emit checkFailed(result.cause);
        return;
    }
    failures_ = 0;
    delayMs_ = timing_.intervalMs;
    server_ = result.stamp;
    // Times count only when both are known; otherwise size alone decides.
    const bool timesDiffer =
        !server_.mdtm.isEmpty() && !loaded_.mdtm.isEmpty() && server_.mdtm != loaded_.mdtm;
    // A negative loaded size means nothing to compare with, so no change is signalled.
    const bool differs = loaded_.size >= 0 && (server_.size != loaded_.size || timesDiffer);
    const bool reported = reported_.size == server_.size && reported_.mdtm == server_.mdtm;
    qCInfo(lcFtp) << "watch: server has" << server_.size << server_.mdtm << "loaded" << loaded_.size
                  << loaded_.mdtm;
    schedule();
    if (!differs) {
        // The server matches the loaded version again, so a later return of the announced one
        // counts as new.
        reported_ = {};
    } else if (!reported) {
        // Stored before the signal, so that a slot calling setLoadedVersion() can clear it.
        reported_ = server_;
        emit changed();
    }
    emit checked();
}

void YearWatch::cancelCheck()
{
    if (!current_)
        return;
    // Set before Cancel(), so the worker sees the flag once its wait is broken off.
    current_->cancelled = true;
    current_->client.Cancel();
    current_.reset();
}

void YearWatch::threadEnded()
{
    if (thread_)
        thread_->deleteLater();
    // Must be null before startCheck(), which would otherwise only postpone itself again.
    thread_ = nullptr;
    if (startWhenEnded_) {
        startWhenEnded_ = false;
        startCheck();
    }
}
