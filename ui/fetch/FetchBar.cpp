#include "ui/fetch/FetchBar.h"

#include "core/Log.h"
#include "profiles/ProfileEditor.h"
#include "records/MonthNames.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/FetchedFiles.h"
#include "retrieval/TransferMonitor.h"
#include "retrieval/Unzip.h"
#include "retrieval/YearCache.h"
#include "ui/fetch/ProgressStrip.h"
#include "ui/fetch/YearFollow.h"
#include "ui/shell/FormParts.h"
#include "ui/shell/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace {

// Set on a fetch once its worker thread has ended.
constexpr char WorkerEnded[] = "kelmoraWorkerEnded";

// Starts fetch once the workers of earlier fetches have ended: a cancelled one may still be
// tidying up (unpacking cannot stop at once) and deletes files of the same names as it ends. A
// cancel meanwhile makes the start do nothing.
void startAfterEarlierWorkers(QObject *owner, YearFetch *fetch, std::shared_ptr<FetchPlan> plan,
                              const YearFetch::Limits &limits)
{
    const QList<YearFetch *> fetches = owner->findChildren<YearFetch *>(Qt::FindDirectChildrenOnly);
    for (YearFetch *earlier : fetches) {
        if (earlier == fetch || !earlier->threadRunning() ||
            earlier->property(WorkerEnded).toBool())
            continue;
        fetch->markPending();
        QObject::connect(
            earlier, &YearFetch::threadEnded, fetch,
            [owner, fetch, plan, limits] { startAfterEarlierWorkers(owner, fetch, plan, limits); },
            Qt::SingleShotConnection);
        return;
    }
    fetch->start(std::move(*plan), limits);
}

QLabel *caption(const char *name, const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    return label;
}

} // namespace

FetchBar::FetchBar(UiSeams &seams, ProgressStrip *strip, QWidget *window)
    : QObject(window), seams_(seams), window_(window), strip_(strip)
{
    setObjectName(QStringLiteral("fetchBar"));
    cb_mon = FormParts::comboBox(window, "cb_mon", 120, 12);
    cb_mon->addItems(MonthNames());
    monthPart_ = FormParts::captioned(window, caption("Label20", QStringLiteral("Месец")), cb_mon);
    monthPart_->hide();

    choicePart_ = new QWidget(window);
    SEyear = new QSpinBox;
    SEyear->setObjectName(QStringLiteral("SEyear"));
    SEyear->setFixedSize(64, 22);
    SEyear->setRange(1990, 2100);
    SEyear->setGroupSeparatorShown(false);
    SEyear->setKeyboardTracking(false);
    // Arrows only: the text cannot be typed.
    SEyear->findChild<QLineEdit *>()->setReadOnly(true);
    cb_link = FormParts::comboBox(window, "cb_link", 160, 20);
    btn_open = new QPushButton(QStringLiteral("&Отвори"));
    btn_open->setObjectName(QStringLiteral("btn_open"));
    btn_open->setFixedSize(75, 24);
    btn_open->setToolTip(QStringLiteral("Изтегля избраната година (Ctrl+O, Alt+О).\n"
                                        "F5 изтегля отново показаната година."));

    auto *row = new QHBoxLayout(choicePart_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(
        FormParts::captioned(choicePart_, caption("Label18", QStringLiteral("Година")), SEyear), 0,
        Qt::AlignTop);
    row->addWidget(
        FormParts::captioned(choicePart_, caption("Label19", QStringLiteral("Връзка")), cb_link), 0,
        Qt::AlignTop);
    // "Следи" in the caption's place above Open (the row has no width to spare); the button's
    // top is a pixel above the fields'. The box keeps its place while hidden.
    follow_ = new YearFollow(this, window);
    QCheckBox *followBox = follow_->checkBox();
    followBox->setFixedHeight(15);
    QSizePolicy keep = followBox->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    followBox->setSizePolicy(keep);
    auto *openColumn = new QVBoxLayout;
    openColumn->setContentsMargins(0, 0, 0, 0);
    openColumn->setSpacing(0);
    openColumn->addWidget(followBox);
    openColumn->addWidget(btn_open);
    row->addLayout(openColumn);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("transferTimer"));
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(cb_link, &QComboBox::activated, this, &FetchBar::connectionActivated);
    connect(SEyear, &QSpinBox::valueChanged, this, [this] { emit yearChosen(SEyear->text()); });
    connect(cb_link, &QComboBox::currentIndexChanged, this, [this] { updateChoice(); });
    connect(SEyear, &QSpinBox::valueChanged, this, [this] { updateChoice(); });
    connect(btn_open, &QPushButton::clicked, this, [this] { btn_openClick(); });
    connect(strip_, &ProgressStrip::cancelClicked, this, [this] { cancelFetch(); });
    // No checks of "Следи" while a fetch runs.
    connect(this, &FetchBar::runningChanged, follow_, [this](bool running) {
        if (running == followPaused_)
            return;
        followPaused_ = running;
        running ? follow_->pause() : follow_->resume();
    });
}

void FetchBar::setConnections(const QStringList &names)
{
    // The first entry added to an empty list becomes its selection; with none, none is selected.
    cb_link->clear();
    cb_link->addItems(names);
}

void FetchBar::writeLinkList(const LinkList &link)
{
    if (!link.changed)
        return;
    cb_link->clear();
    cb_link->addItems(link.entries);
    cb_link->setCurrentIndex(link.selected);
}

const Profile *FetchBar::selectedProfile() const
{
    const int index = cb_link->currentIndex();
    return index >= 0 && index < profiles_.size() ? &profiles_.at(index) : nullptr;
}

void FetchBar::setOldConnection(bool old)
{
    oldConnection_ = old;
    monthPart_->setVisible(old);
    updateChoice();
}

void FetchBar::updateChoice()
{
    const Profile *profile = selectedProfile();
    follow_->chosen(profile ? profile->name() : QString(), !profile || profile->isOldConnection(),
                    SEyear->value(), seams_.today().year());
}

void FetchBar::yearOf(int year)
{
    SEyear->setValue(year);
}

void FetchBar::setMonth(int month)
{
    cb_mon->setCurrentIndex(month - 1);
}

void FetchBar::openByKeyboard()
{
    if (canOpen())
        btn_open->click();
}

void FetchBar::stepMonth(int step)
{
    if (monthPart_->isHidden() || !cb_mon->isEnabled())
        return;
    cb_mon->setCurrentIndex(std::clamp(cb_mon->currentIndex() + step, 0, cb_mon->count() - 1));
}

bool FetchBar::canOpen() const
{
    return btn_open->isEnabled() && btn_open->isVisible();
}

void FetchBar::reopen()
{
    if (!canOpen() || shownYear_ == 0)
        return;
    SEyear->setValue(shownYear_);
    btn_open->click();
}

bool FetchBar::fetchRunning() const
{
    return fetch_ && fetch_->running();
}

void FetchBar::btn_openClick()
{
    if (fetchRunning())
        return;
    const Profile *profile = selectedProfile();
    if (!profile) {
        seams_.ShowMessage(window_, MessageKind::Warning, QStringLiteral("Моля, изберете връзка."));
        return;
    }
    Result<FetchPlan> made =
        FetchPlan::make(*profile, oldConnection_, SEyear->text(), SEyear->value(),
                        cb_mon->currentIndex(), seams_.today());
    // A name that would leave the working folder is refused before anything else happens.
    if (!made) {
        seams_.ShowMessage(window_, MessageKind::Warning, made.why());
        return;
    }
    FetchPlan &plan = made.value();
    // A year fetched in the background is of no use once the user asks for one.
    follow_->cancelRefresh();
    fetchConnection_ = profile->name();
    fetchYear_ = SEyear->value();
    fetchPlan_ = oldConnection_ ? nullptr : std::make_shared<FetchPlan>(plan);
    // Only workbooks earlier fetches put here are deleted; one still open stops the fetch.
    if (const Result<> removed =
            oldConnection_
                ? FetchedFiles().removeAll(FetchPlan::baseName(*profile, true, SEyear->text()))
                : Result<>();
        !removed) {
        seams_.ShowMessage(window_, MessageKind::Warning, removed.why());
        return;
    }
    btn_open->setEnabled(false);
    strip_->start(YearFetch::stepText(YearFetch::Step::Connect, plan.hostName, plan.port), 0, true);

    YearFetch *previous = fetch_;
    if (previous)
        previous->setObjectName(QString());
    auto *fetch = new YearFetch(this);
    fetch->setObjectName(QStringLiteral("yearFetch"));
    fetch_ = fetch;
    const QString host = plan.hostName, port = plan.port;
    connect(fetch, &YearFetch::stepChanged, this, [this, host, port](YearFetch::Step step) {
        if (step != YearFetch::Step::Download)
            strip_->setText(YearFetch::stepText(step, host, port));
        if (step == YearFetch::Step::Unpack || step == YearFetch::Step::Load)
            Timer1->stop();
    });
    connect(fetch, &YearFetch::transferStarted, this,
            [this](qint64 size, qint64 firstByte) { fetchTransferStarted(size, firstByte); });
    connect(fetch, &YearFetch::finished, this,
            [this](const YearFetch::Outcome &r) { fetchFinished(r); });
    // A fetch whose thread has ended and that is no longer the current one goes.
    connect(fetch, &YearFetch::threadEnded, this, [this, fetch] {
        fetch->setProperty(WorkerEnded, true);
        if (fetch != fetch_)
            fetch->deleteLater();
    });

    YearFetch::Limits limits = limits_;
    if (limits.inflateCap <= 0)
        limits.inflateCap = UnzipCapSetting();
    if (limits.downloadLimit <= 0)
        limits.downloadLimit = DownloadLimitSetting();
    fetch->setCache(YearCache::defaultRoot(), YearCacheCapSetting());
    if (previous) {
        previous->cancel();
        // One whose worker still runs goes when it ends (above); one never started or done goes
        // now.
        if (!previous->threadRunning() || previous->property(WorkerEnded).toBool())
            previous->deleteLater();
    }
    startAfterEarlierWorkers(this, fetch, std::make_shared<FetchPlan>(std::move(plan)), limits);
    emit runningChanged(true);
}

void FetchBar::fetchTransferStarted(qint64 size, qint64 firstByte)
{
    strip_->setText(YearFetch::stepText(YearFetch::Step::Download, QString(), QString()));
    strip_->setMaxValue(size);
    // A resumed download's kept part is no byte of this transfer: the speed starts from it.
    LastByteCount = firstByte;
    Timer1Tag = 1;
    Timer1->start();
}

void FetchBar::Timer1Timer()
{
    if (!fetch_)
        return;
    const TransferMonitor::Tick tick =
        TransferMonitor::tick(Timer1Tag, LastByteCount, fetch_->byteCount(), fetch_->downloading());
    strip_->setProgress(tick.progress);
    if (tick.label && !tick.transferOver)
        strip_->setText(*tick.label);
}

void FetchBar::fetchReset(bool restoreYear)
{
    Timer1->stop();
    strip_->finish();
    btn_open->setEnabled(true);
    if (restoreYear && shownYear_ != 0)
        SEyear->setValue(shownYear_);
    emit runningChanged(false);
}

void FetchBar::fetchFinished(const YearFetch::Outcome &result)
{
    using Stage = YearFetch::Stage;
    // The request steps' failure puts the year of the data on show back into the year box.
    const bool requestFailed = result.stage == Stage::Connect ||
                               result.stage == Stage::TransferType ||
                               result.stage == Stage::Directory || result.stage == Stage::Size;
    // The message names the year chosen for this fetch, before the reset puts the shown one back.
    const QString message = YearFetch::failureMessage(result, SEyear->text());
    if (result.source == YearFetch::Source::CacheOffline && result.records) {
        // The year is shown from the cache; the failure still says why the server was not used.
        fetchReset(false);
        emit yearLoaded(result.records, YearFetch::cacheNote(result.cachedAt), result.key);
        followShown(result);
        seams_.ShowMessage(window_, MessageKind::Error,
                           message + u'\n' + YearFetch::cacheShownText(result.cachedAt));
        return;
    }
    fetchReset(requestFailed);
    if (!result.ok()) {
        seams_.ShowMessage(window_, MessageKind::Error, message);
        return;
    }
    if (result.oldConnection) {
        // Remembered, so that the next old-connection fetch deletes this workbook and no other.
        if (QFileInfo(result.dataFile).isFile())
            FetchedFiles().add(QFileInfo(result.dataFile).fileName());
        seams_.openWithDesktop(
            window_, QFileInfo(result.dataFile).absoluteFilePath(), [this](bool opened) {
                if (!opened)
                    seams_.ShowMessage(window_, MessageKind::Error,
                                       QStringLiteral("Файлът не може да бъде отворен.\r\n"
                                                      "Проверете дали имате програма, която "
                                                      "да отваря .XLS файлове"));
            });
        return;
    }
    emit yearLoaded(result.records, QString(), result.key);
    followShown(result);
}

void FetchBar::followShown(const YearFetch::Outcome &result)
{
    if (fetchPlan_ && result.records)
        follow_->shown(fetchConnection_, fetchYear_, *fetchPlan_, result.stamp, result.key,
                       result.records);
}

void FetchBar::cancelFetch()
{
    if (!fetchRunning())
        return;
    fetch_->cancel();
    fetchReset(true);
}

bool FetchBar::fetchAllowsClose()
{
    if (!fetchRunning())
        return true;
    const YearFetch::Step step = fetch_->step();
    qCInfo(lcFtp) << "close asked during a fetch, step" << int(step);
    const bool transferring = step == YearFetch::Step::Download ||
                              step == YearFetch::Step::Unpack || step == YearFetch::Step::Load;
    if (transferring &&
        !seams_.askYesNo(window_,
                         QStringLiteral("Изтеглянето не е завършило. Да бъде ли прекъснато?")))
        return false;
    cancelFetch();
    return true;
}
