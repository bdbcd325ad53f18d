// TForm1 handlers of Open, the transfer monitor, cancel and the close question of a fetch.
#include "app/Gauge.h"
#include "app/UiSeams.h"
#include "app/Unit1.h"
#include "core/Log.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/FetchedFiles.h"
#include "retrieval/TransferMonitor.h"
#include "retrieval/Unzip.h"
#include "retrieval/YearCache.h"
#include "retrieval/YearFetch.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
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

} // namespace

void TForm1::setupRetrieval()
{
    btn_cancel = new QPushButton(QStringLiteral("Отказ"), GBsave);
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    // The status text gives up the strip's right end to the button.
    Label1->setGeometry(Label1->x(), Label1->y(), 340, Label1->height());
    btn_cancel->setGeometry(465, 12, 70, 24);
    btn_cancel->hide();
    connect(btn_cancel, &QPushButton::clicked, this, [this] { cancelFetch(); });
}

bool TForm1::fetchRunning() const
{
    return FtpClient1 && FtpClient1->running();
}

void TForm1::btn_openClick()
{
    if (fetchRunning())
        return;
    const int index = cb_link->currentIndex();
    if (index < 0 || index >= Profiles.size()) {
        seams().ShowMessage(this, MessageKind::Warning, QStringLiteral("Моля, изберете връзка."));
        return;
    }
    Result<FetchPlan> made =
        FetchPlan::make(Profiles.at(index), OldLinkType, SEyear->text(), SEyear->value(),
                        cb_mon->currentIndex(), seams().today());
    // A name that would leave the working folder is refused before anything else happens.
    if (!made) {
        seams().ShowMessage(this, MessageKind::Warning, made.why());
        return;
    }
    FetchPlan &plan = made.value();
    // Only workbooks earlier fetches put here are deleted; one still open stops the fetch.
    if (const Result<> removed = OldLinkType ? FetchedFiles().removeAll(FetchPlan::baseName(
                                                   Profiles.at(index), true, SEyear->text()))
                                             : Result<>();
        !removed) {
        seams().ShowMessage(this, MessageKind::Warning, removed.why());
        return;
    }
    btn_open->setEnabled(false);
    Label1->setText(YearFetch::stepText(YearFetch::Step::Connect, plan.hostName, plan.port));
    Gauge1->setMaxValue(0);
    Gauge1->setProgress(0);
    GBsave->show();
    btn_cancel->show();

    YearFetch *previous = FtpClient1;
    auto *fetch = new YearFetch(this);
    fetch->setObjectName(QStringLiteral("FtpClient1"));
    FtpClient1 = fetch;
    const QString host = plan.hostName, port = plan.port;
    connect(fetch, &YearFetch::stepChanged, this, [this, host, port](YearFetch::Step step) {
        if (step != YearFetch::Step::Download)
            Label1->setText(YearFetch::stepText(step, host, port));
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
        if (fetch != FtpClient1)
            fetch->deleteLater();
    });

    YearFetch::Limits limits = FetchLimits;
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
    BclearCache->setEnabled(false);
    startAfterEarlierWorkers(this, fetch, std::make_shared<FetchPlan>(std::move(plan)), limits);
    updateExportButton();
}

void TForm1::fetchTransferStarted(qint64 size, qint64 firstByte)
{
    Label1->setText(YearFetch::stepText(YearFetch::Step::Download, QString(), QString()));
    Gauge1->setMaxValue(size);
    // A resumed download's kept part is no byte of this transfer: the speed starts from it.
    LastByteCount = firstByte;
    Timer1Tag = 1;
    Timer1->start();
}

void TForm1::Timer1Timer()
{
    if (!FtpClient1)
        return;
    const TransferMonitor::Tick tick = TransferMonitor::tick(
        Timer1Tag, LastByteCount, FtpClient1->byteCount(), FtpClient1->downloading());
    Gauge1->setProgress(tick.progress);
    if (tick.label && !tick.transferOver)
        Label1->setText(*tick.label);
}

void TForm1::fetchReset(bool restoreYear)
{
    Timer1->stop();
    GBsave->hide();
    btn_cancel->hide();
    Label1->clear();
    Gauge1->setProgress(0);
    btn_open->setEnabled(true);
    updateExportButton();
    BclearCache->setEnabled(!clearingCache_);
    if (restoreYear && TVData->topLevelItemCount() > 0)
        SEyear->setValue(TVData->topLevelItem(0)->text(0).toInt());
}

void TForm1::fetchFinished(const YearFetch::Outcome &result)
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
        FetchSourceNote = YearFetch::cacheNote(result.cachedAt);
        setFaultRecords(result.records);
        BaseOpen();
        seams().ShowMessage(this, MessageKind::Error,
                            message + u'\n' + YearFetch::cacheShownText(result.cachedAt));
        return;
    }
    fetchReset(requestFailed);
    if (!result.ok()) {
        seams().ShowMessage(this, MessageKind::Error, message);
        return;
    }
    if (result.oldConnection) {
        // Remembered, so that the next old-connection fetch deletes this workbook and no other.
        if (QFileInfo(result.dataFile).isFile())
            FetchedFiles().add(QFileInfo(result.dataFile).fileName());
        seams().openWithDesktop(
            this, QFileInfo(result.dataFile).absoluteFilePath(), [this](bool opened) {
                if (!opened)
                    seams().ShowMessage(this, MessageKind::Error,
                                        QStringLiteral("Файлът не може да бъде отворен.\r\n"
                                                       "Проверете дали имате програма, която "
                                                       "да отваря .XLS файлове"));
            });
        return;
    }
    FetchSourceNote.clear();
    setFaultRecords(result.records);
    BaseOpen();
}

void TForm1::cancelFetch()
{
    if (!fetchRunning())
        return;
    FtpClient1->cancel();
    fetchReset(true);
}

bool TForm1::fetchAllowsClose()
{
    if (!fetchRunning())
        return true;
    const YearFetch::Step step = FtpClient1->step();
    qCInfo(lcFtp) << "close asked during a fetch, step" << int(step);
    const bool transferring = step == YearFetch::Step::Download ||
                              step == YearFetch::Step::Unpack || step == YearFetch::Step::Load;
    if (transferring &&
        !seams().askYesNo(this,
                          QStringLiteral("Изтеглянето не е завършило. Да бъде ли прекъснато?")))
        return false;
    cancelFetch();
    return true;
}
