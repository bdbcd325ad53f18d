#pragma once

#include "profiles/Profile.h"
#include "retrieval/YearFetch.h"

#include <QObject>

class ProgressStrip;
class QComboBox;
class QLabel;
class QSpinBox;
class QPushButton;
class QTimer;
class QWidget;
class UiSeams;
class YearFollow;
struct LinkList;

// Open and what it starts: the month (old connections), year and connection choices, the Open
// button, the fetch under way and its progress in the strip, cancel and the close question. Owns
// the YearFetch; hands a loaded year on by yearLoaded().
class FetchBar : public QObject {
    Q_OBJECT
public:
    FetchBar(UiSeams &seams, ProgressStrip *strip, QWidget *window);

    // The parts the window lays out: the month choice (old connections, where the tree is
    // hidden) and the year, the connection and Open.
    QWidget *monthPart() const { return monthPart_; }
    QWidget *choicePart() const { return choicePart_; }

    // The connections as the settings panel holds them; the list of connections is written by
    // writeLinkList (or at start-up by setConnections).
    void setProfiles(const QList<Profile> &profiles) { profiles_ = profiles; }
    void setConnections(const QStringList &names);
    void writeLinkList(const LinkList &link);
    // The selected connection; none while the list is empty.
    const Profile *selectedProfile() const;
    // The layout on show: an old connection's fetch asks for a month's workbook.
    void setOldConnection(bool old);
    void setYear(int year) { yearOf(year); }
    void setMonth(int month);
    // The previous / next month in the month box (Ctrl+PgUp / Ctrl+PgDn), stopping at January and
    // December; only while the box is shown.
    void stepMonth(int step);

    // The year the tree shows (0: none): a failed request puts it back into the year field.
    void setShownYear(int year) { shownYear_ = year; }

    void btn_openClick();
    // Ctrl+O: Open, while its button could be clicked.
    void openByKeyboard();
    // Fetches the shown year again (F5).
    void reopen();
    bool canOpen() const;
    bool fetchRunning() const;
    // Ends the fetch under way at once: connections closed, partial file removed, no message,
    // the year on show kept, Open enabled again.
    void cancelFetch();
    // True when the window may close as far as the fetch is concerned (nothing under way, a
    // request step cancelled, or the user agreed to cancel a download, which is then done).
    bool fetchAllowsClose();

    // Limits of the next fetch (step time-out, stall limit, inflation cap).
    YearFetch::Limits &limits() { return limits_; }

    // "Следи" and its status line (ui/fetch/YearFollow).
    YearFollow *follow() const { return follow_; }

signals:
    // The year field's value changed (text as shown).
    void yearChosen(const QString &year);
    // A user's choice in the connection list.
    void connectionActivated();
    // A year of a new connection was loaded (sourceNote: shown from the cache, why; else empty);
    // key names the connection's year, for what the user last saw of it.
    void yearLoaded(FaultRecordsPtr records, const QString &sourceNote,
                    const std::optional<YearCacheKey> &key);
    // A fetch started or ended.
    void runningChanged(bool running);

private:
    void yearOf(int year);
    void Timer1Timer();
    void fetchTransferStarted(qint64 size, qint64 firstByte);
    void fetchFinished(const YearFetch::Outcome &result);
    // Back to idle after a fetch: strip hidden, Open enabled; restoreYear puts the shown year back.
    void fetchReset(bool restoreYear);

    UiSeams &seams_;
    QWidget *window_;
    ProgressStrip *strip_;
    QWidget *monthPart_;
    QWidget *choicePart_;
    QComboBox *cb_mon;
    QSpinBox *SEyear;
    QComboBox *cb_link;
    QPushButton *btn_open;
    QTimer *Timer1;
    // The transfer timer's tick counter and the byte count at the last tick.
    int Timer1Tag = 0;
    qint64 LastByteCount = 0;

    QList<Profile> profiles_;
    bool oldConnection_ = true;
    int shownYear_ = 0;
    YearFetch::Limits limits_;
    // The fetch under way or last run; null before the first Open.
    YearFetch *fetch_ = nullptr;
    // The plan of the fetch under way (password included), for the watch of the year it brings.
    std::shared_ptr<FetchPlan> fetchPlan_;
    QString fetchConnection_;
    int fetchYear_ = 0;
    YearFollow *follow_ = nullptr;
    bool followPaused_ = false;
    // Tells the follower what Open would fetch now, and what a fetch of a new connection showed.
    void updateChoice();
    void followShown(const YearFetch::Outcome &result);
};
