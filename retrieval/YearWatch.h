#pragma once

#include "retrieval/FetchPlan.h"
#include "retrieval/YearCache.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class QThread;

inline constexpr int DefaultWatchMinutes = 5;

// The interval of the current year's check from the user's settings: key "Kelmora/WatchMinutes"
// in kelmora.conf, in minutes; DefaultWatchMinutes when absent or not a whole number, 1 when
// below 1, a day when above. Any thread.
int WatchMinutesSetting();

// Follows the server's copy of a year that the window shows: every interval it asks the server
// the file's size and time on a worker thread, and says when they differ from the version last
// loaded. A check logs in, sends "TYPE I" (servers refuse SIZE in ASCII mode), "SIZE <dir>/<file>"
// and "MDTM <dir>/<file>" (the directory in the argument instead of a CWD), then QUIT: when
// nothing changed that is all the server sees. The connection honours the plan's TLS, SOCKS5 and
// passive/active settings, as Open does.
//
// A failed check backs off: the next one waits twice as long as the last wait, up to the cap (30
// minutes, never below the interval); a successful one brings the interval back. pause() and
// resume() keep checks away while a fetch or an export runs; a check under way when pause() is
// called is cancelled and reports nothing. Nothing here waits on the caller's thread.
class YearWatch : public QObject {
    Q_OBJECT
public:
    struct Timing {
        qint64 intervalMs = qint64(DefaultWatchMinutes) * 60 * 1000;
        qint64 capMs = qint64(30) * 60 * 1000; // the longest wait after failures
        int stepTimeout = 15;                  // seconds per FTP step
    };
    // The interval of WatchMinutesSetting().
    static Timing settingsTiming();

    explicit YearWatch(QObject *parent = nullptr);
    explicit YearWatch(const Timing &timing, QObject *parent = nullptr);
    // Cancels a check under way and waits for its thread, which ends at once.
    ~YearWatch() override;

    // Starts following the file of plan (which must be ok(), of a new connection); the first
    // check comes one interval later. A watch under way is stopped first.
    void start(const FetchPlan &plan);
    // No more checks until start(); a check under way is cancelled.
    void stop();
    bool watching() const { return watching_; }

    // The version the window shows (set after each Open of the watched year): a check reports
    // changed() when the server's size or time differ from it. Size -1: nothing loaded, nothing
    // reported. A time left empty is not compared.
    void setLoadedVersion(const ServerStamp &stamp);
    ServerStamp loadedVersion() const { return loaded_; }
    // The size and time of the last successful check.
    ServerStamp serverVersion() const { return server_; }

    // Counted: checks stay away until every pause() has had its resume(). The next check after
    // the last resume() comes one full wait later.
    void pause();
    void resume();
    bool paused() const { return pauses_ > 0; }

    // True while a check talks to the server.
    bool checking() const { return current_ != nullptr; }
    // Milliseconds from the last check's end to the next one: the interval, or the back-off.
    qint64 nextDelay() const { return delayMs_; }
    // Failed checks in a row.
    int failures() const { return failures_; }

signals:
    // The server has a version other than the loaded one; once per version.
    void changed();
    // Every successful check, after changed() when that came.
    void checked();
    // A check failed; cause is one line in the user's language (never the server's reply).
    void checkFailed(const QString &cause);

private:
    struct Check;
    struct Result {
        bool ok = false;
        bool cancelled = false;
        ServerStamp stamp;
        QString cause;
    };
    static Result runCheck(Check &check);
    void schedule();
    void startCheck();
    void finishCheck(const std::shared_ptr<Check> &check, const Result &result);
    void cancelCheck();
    void threadEnded();

    Timing timing_;
    FetchPlan plan_;
    bool watching_ = false;
    int pauses_ = 0;
    int failures_ = 0;
    qint64 delayMs_ = 0;
    ServerStamp loaded_;
    ServerStamp server_;
    ServerStamp reported_; // the version changed() last named
    QTimer timer_;
    std::shared_ptr<Check> current_; // the check under way
    QThread *thread_ = nullptr;      // its thread, or a cancelled one still ending
    bool startWhenEnded_ = false;    // a check fell due while a cancelled one was ending
};
