#pragma once

#include "records/FaultRecordList.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/YearCache.h"
#include "retrieval/YearWatch.h"

#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QWidget;
class YearFetch;

// "Следи": follows the current year the window shows. While the box is on (a choice kept per
// connection name in kelmora.conf) and the connection and year chosen are those of the year on
// show, a YearWatch asks the server for the file's size and time; when they change, a fetch of
// its own brings the new version in the background (no progress, nothing disabled) and hands it
// over by refreshed() only once it is fully loaded. A failed check or background fetch shows a
// quiet line in the status line until the next success.
class YearFollow : public QObject {
    Q_OBJECT
public:
    // Lives beside owner's fetches (a background fetch waits for theirs to end); its controls
    // are window's.
    YearFollow(QObject *owner, QWidget *window);
    ~YearFollow() override;

    // The check box (top row) and the status line the window lays out.
    QCheckBox *checkBox() const { return box_; }
    QLabel *statusLine() const { return status_; }

    // The timing of the watches started from now on (a test sets a short interval).
    YearWatch::Timing &timing() { return timing_; }

    // A year of a new connection was shown from Open: plan fetched it (password included; kept
    // for the checks), stamp is the version loaded.
    void shown(const QString &connection, int year, const FetchPlan &plan, const ServerStamp &stamp,
               const std::optional<YearCacheKey> &key, FaultRecordsPtr records);
    // What Open would fetch now: the selected connection (old or not) and the year field; today's
    // year decides which year is the current one.
    void chosen(const QString &connection, bool oldConnection, int year, int currentYear);

    // Open pressed or an export started: the background fetch under way is cancelled.
    void cancelRefresh();
    // Counted, as YearWatch's: no checks while a fetch or an export runs.
    void pause();
    void resume();

    bool watching() const;
    bool refreshing() const { return refresh_ != nullptr; }
    YearWatch *watch() const { return watch_; }

    // The connections whose box is on, as kept in kelmora.conf.
    static QStringList followedConnections();
    static void setFollowed(const QString &connection, bool on);

signals:
    // A watch started: whatever announces new records gets ready (a notification service's
    // presence is learnt asynchronously).
    void watchStarted();
    // A new version of the year on show is loaded; newCount records were not in the version it
    // replaces, the first of them described by newDescriptions (file order).
    void refreshed(FaultRecordsPtr records, const std::optional<YearCacheKey> &key,
                   const QString &connection, qsizetype newCount,
                   const QStringList &newDescriptions);

private:
    void update();
    void startRefresh();
    // The watch follows the year on show only while the choices name it and the box is on.
    bool shouldWatch() const;
    void stopWatch();
    void setStatus(const QString &text);
    void updateStatusVisibility();

    QWidget *window_;
    QCheckBox *box_;
    QLabel *status_;
    YearWatch::Timing timing_;
    YearWatch *watch_ = nullptr;
    int pauses_ = 0;

    // The year on show (from Open or a refresh) and what Open would fetch now.
    struct Shown {
        QString connection;
        int year = 0;
        std::shared_ptr<FetchPlan> plan;
        ServerStamp stamp;
        std::optional<YearCacheKey> key;
    };
    std::optional<Shown> shown_;
    QString chosenConnection_;
    bool chosenOld_ = true;
    int chosenYear_ = 0;
    int currentYear_ = 0;
    FaultRecordsPtr shownRecords_;

    YearFetch *refresh_ = nullptr; // the background fetch under way
    // The count of new records after a refresh runs here; a later refresh or a stop drops it.
    QThreadPool pool_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    quint64 generation_ = 0;
};
