/*
 * Keeps a watch on the server alive exactly while the year on show is the one chosen, is current
 * and has its box checked. shown() and chosen() record the two sides and update() compares them,
 * creating or deleting the watch. A reported change starts a background fetch; its records are
 * compared with the previous ones on a pool thread, and the result returns through the event loop
 * as refreshed(). The cancel flag and the generation number drop counts that a stop or a later
 * refresh has outdated, while the pause count holds back checks and hides the status line.
 */
#include "ui/fetch/YearFollow.h"

#include "core/Log.h"
#include "records/Cp1251.h"
#include "records/RecordFormat.h"
#include "records/YearChanges.h"
#include "retrieval/Unzip.h"
#include "retrieval/YearFetch.h"

#include <QCheckBox>
#include <QLabel>
#include <QSettings>
#include <QWidget>

namespace {

const QString FollowedKey = QStringLiteral("Kelmora/FollowedConnections");
// Descriptions of new records handed on with a refresh (the notice names the first few).
constexpr int HandedDescriptions = 10;

QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kelmora"),
                     QStringLiteral("kelmora"));
}

} // namespace

YearFollow::YearFollow(QObject *owner, QWidget *window)
    : QObject(owner), window_(window), cancel_(std::make_shared<std::atomic<bool>>(false))
{
    setObjectName(QStringLiteral("yearFollow"));
    // One thread, so counts run one after another.
    pool_.setMaxThreadCount(1);
    box_ = new QCheckBox(QStringLiteral("Следи"), window);
    box_->setObjectName(QStringLiteral("cb_follow"));
    box_->setToolTip(QStringLiteral("Проверява сървъра на всеки няколко минути и показва новата "
                                    "версия на текущата година, щом се появи."));
    box_->setEnabled(false);
    status_ = new QLabel(window);
    status_->setObjectName(QStringLiteral("Label_watchStatus"));
    status_->setFixedHeight(16);
    status_->hide();
    connect(box_, &QCheckBox::toggled, this, [this](bool on) {
        setFollowed(chosenConnection_, on);
        update();
    });
}

YearFollow::~YearFollow()
{
    // The flag is set first so that a running count can end early; the wait is needed because the
    // task uses this object to post its result.
    cancel_->store(true);
    pool_.waitForDone();
}

QStringList YearFollow::followedConnections()
{
    return userSettings().value(FollowedKey).toStringList();
}

void YearFollow::setFollowed(const QString &connection, bool on)
{
    // Without a connection chosen there is no name to keep the choice under.
    if (connection.isEmpty())
        return;
    QSettings settings = userSettings();
    QStringList names = settings.value(FollowedKey).toStringList();
    // Removing before appending keeps a name in the list once: switching A on in "A, B" gives "B,
    // A".
    names.removeAll(connection);
    if (on)
        names.append(connection);
    settings.setValue(FollowedKey, names);
}

void YearFollow::shown(const QString &connection, int year, const FetchPlan &plan,
                       const ServerStamp &stamp, const std::optional<YearCacheKey> &key,
                       FaultRecordsPtr records)
{
    // The old watch must go first: update() leaves an existing watch alone, so it would go on
    // checking with the previous plan and stamp.
    stopWatch();
    shown_ = Shown{connection, year, std::make_shared<FetchPlan>(plan), stamp, key};
    shownRecords_ = std::move(records);
    update();
}

void YearFollow::chosen(const QString &connection, bool oldConnection, int year, int currentYear)
{
    chosenConnection_ = connection;
    chosenOld_ = oldConnection;
    chosenYear_ = year;
    currentYear_ = currentYear;
    update();
}

bool YearFollow::shouldWatch() const
{
    return box_->isEnabled() && box_->isChecked();
}

void YearFollow::update()
{
    // All conditions must hold together. With 2023 on show and 2024 current, the box is disabled
    // even if it stays checked, and shouldWatch() is then false.
    const bool onShow = shown_ && !chosenOld_ && chosenConnection_ == shown_->connection &&
                        chosenYear_ == shown_->year && shown_->year == currentYear_;
    {
        // Without the blocker, unchecking the box for an old connection would run the toggled
        // handler, which would remove the stored choice and call update() again.
        const QSignalBlocker blocker(box_);
        box_->setChecked(!chosenOld_ && followedConnections().contains(chosenConnection_));
    }
    box_->setEnabled(onShow);
    if (!shouldWatch()) {
        stopWatch();
        return;
    }
    if (watch_)
        return;
    watch_ = new YearWatch(timing_, this);
    watch_->setObjectName(QStringLiteral("yearWatch"));
    // Pauses made before this watch existed are repeated on it, so that later resumes balance:
    // after two pauses it starts with two and needs two resumes.
    for (int i = 0; i < pauses_; ++i)
        watch_->pause();
    connect(watch_, &YearWatch::changed, this, [this] { startRefresh(); });
    connect(watch_, &YearWatch::checked, this, [this] {
        // A change found is still being fetched: its failure may yet be shown.
        if (!refresh_)
            setStatus(QString());
    });
    connect(watch_, &YearWatch::checkFailed, this, [this](const QString &cause) {
        setStatus(QStringLiteral("Не може да се провери: ") + cause);
    });
    watch_->start(*shown_->plan);
    watch_->setLoadedVersion(shown_->stamp);
    emit watchStarted();
}

void YearFollow::stopWatch()
{
    cancelRefresh();
    cancel_->store(true);
    // A fresh flag for later counts; a task already running holds the old one, which stays true.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // Drops a result that has already been queued and which the flag can no longer stop.
    ++generation_;
    delete watch_;
    watch_ = nullptr;
    setStatus(QString());
}

bool YearFollow::watching() const
{
    return watch_ && watch_->watching();
}

void YearFollow::pause()
{
    ++pauses_;
    if (watch_)
        watch_->pause();
    updateStatusVisibility();
}

void YearFollow::resume()
{
    // A resume without a matching pause is ignored, so the count never falls below zero.
    if (pauses_ == 0)
        return;
    --pauses_;
    if (watch_)
        watch_->resume();
    updateStatusVisibility();
}

void YearFollow::cancelRefresh()
{
    if (!refresh_)
        return;
    // Cleared before cancelling, so that a finished signal from this fetch fails the comparison in
    // its handler and is ignored.
    YearFetch *fetch = std::exchange(refresh_, nullptr);
    fetch->cancel();
    qCInfo(lcFtp) << "follow: the background fetch was cancelled";
    // The version stays unloaded: the next check reports it again.
    if (watch_ && shown_)
        watch_->setLoadedVersion(shown_->stamp);
}

void YearFollow::startRefresh()
{
    if (refresh_ || !shown_ || pauses_ > 0)
        return;
    // The fetch becomes a child of the same owner whose direct children are searched below, so
    // fetches started there can be found by one another.
    QObject *owner = parent() ? parent() : this;
    // A fetch whose worker is still tidying up may delete files of the names this one writes: the
    // change is taken up at the next check.
    for (YearFetch *other : owner->findChildren<YearFetch *>(Qt::FindDirectChildrenOnly)) {
        if (other->threadRunning()) {
            watch_->setLoadedVersion(shown_->stamp);
            return;
        }
    }
    auto *fetch = new YearFetch(owner);
    fetch->setObjectName(QStringLiteral("refreshFetch"));
    refresh_ = fetch;
    qCInfo(lcFtp) << "follow: a new version on the server, fetched in the background";
    // Deleted when its thread has ended rather than on finished, so the object outlives its
    // worker.
    connect(fetch, &YearFetch::threadEnded, fetch, &QObject::deleteLater);
    connect(fetch, &YearFetch::finished, this, [this, fetch](const YearFetch::Outcome &result) {
        if (fetch != refresh_)
            return;
        refresh_ = nullptr;
        // A result served from the cache because the server was out of reach counts as a failure
        // here, even though it carries records.
        if (!result.ok() || !result.records || result.source == YearFetch::Source::CacheOffline) {
            setStatus(QStringLiteral("Не може да се провери: ") + result.cause);
            if (watch_)
                watch_->setLoadedVersion(shown_->stamp);
            return;
        }
        // The new stamp becomes the baseline for later checks and for restoring the version after
        // a cancelled or failed fetch.
        shown_->stamp = result.stamp;
        if (watch_)
            watch_->setLoadedVersion(result.stamp);
        setStatus(QString());
        // The records not in the version on show, counted on a worker; the new version is handed
        // on with them.
        const FaultRecordsPtr before = shownRecords_;
        const FaultRecordsPtr after = result.records;
        shownRecords_ = after;
        // Each refresh takes a new number; a count started under an earlier one finds a different
        // generation_ when it arrives and emits nothing.
        const quint64 generation = ++generation_;
        const auto key = result.key;
        const QString connection = shown_->connection;
        pool_.start([this, before, after, key, connection, generation, cancel = cancel_] {
            qsizetype added = 0;
            QStringList descriptions;
            // With no earlier records there is nothing to compare, so the new version is handed on
            // with a count of 0 and no descriptions.
            if (before && !before->isEmpty()) {
                const YearChanges changes =
                    CompareYears(SeenYear::of(*before, cancel.get()), *after, cancel.get());
                added = changes.added;
                // Stops at ten descriptions, while added still holds the full count: with 25 new
                // records, 25 is reported with the first ten described.
                for (qsizetype i = 0; i < qsizetype(changes.states.size()) &&
                                      descriptions.size() < HandedDescriptions;
                     ++i) {
                    if (changes.states[size_t(i)] == RecordChange::New)
                        descriptions.append(Cp1251::decode(
                            DecodeCellText(FieldView(after->at(i), RecordField::Description))));
                }
            }
            // Checked after the comparison, so a count cancelled midway posts nothing.
            if (cancel->load())
                return;
            // Queued to this object's thread, where generation_ is changed and the signal's
            // receivers can be called directly.
            QMetaObject::invokeMethod(
                this,
                [this, after, key, connection, added, descriptions, generation] {
                    if (generation == generation_)
                        emit refreshed(after, key, connection, added, descriptions);
                },
                Qt::QueuedConnection);
        });
    });

    YearFetch::Limits limits;
    limits.inflateCap = UnzipCapSetting();
    limits.downloadLimit = DownloadLimitSetting();
    fetch->setCache(YearCache::defaultRoot(), YearCacheCapSetting());
    // The fetch gets a copy of the plan; the kept one serves later refreshes.
    fetch->start(FetchPlan(*shown_->plan), limits);
}

void YearFollow::setStatus(const QString &text)
{
    status_->setText(text);
    status_->setToolTip(text);
    updateStatusVisibility();
}

void YearFollow::updateStatusVisibility()
{
    // The progress strip has the place while a fetch or an export runs.
    status_->setVisible(!status_->text().isEmpty() && pauses_ == 0);
}
