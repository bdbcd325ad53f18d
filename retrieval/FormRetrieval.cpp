// TForm1 handlers of Open and the transfer monitor.
#include "app/Unit1.h"

#include "app/Gauge.h"
#include "app/UiSeams.h"
#include "retrieval/DeleteFilesQuietly.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/FtpClient.h"
#include "retrieval/TransferMonitor.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

void TForm1::setupRetrieval()
{
    FtpClient1 = new FtpClient(this);
    FtpClient1->setObjectName(QStringLiteral("FtpClient1"));
}

void TForm1::cancelBlockingFtpStep()
{
    if (FtpClient1)
        FtpClient1->CancelStep();
}

void TForm1::btn_openClick()
{
    const int index = cb_link->currentIndex();
    if (index < 0 || index >= Profiles.size()) {
        seams().ShowMessage(this, MessageKind::Warning, QStringLiteral("Моля, изберете връзка."));
        return;
    }
    const QString line = Profiles.at(index);
    const QString yearText = SEyear->text();
    const QDate today = seams().today();
    FetchPlan plan = FetchPlan::make(line, OldLinkType, yearText, SEyear->value(),
                                     cb_mon->currentIndex(), today);
    // A name that would leave the working folder is refused before anything else happens.
    if (!plan.ok()) {
        seams().ShowMessage(this, MessageKind::Warning, plan.refusal);
        return;
    }
    if (OldLinkType && DeleteFilesQuietly(QStringLiteral("*.xls"), true) > 0) {
        seams().ShowMessage(this, MessageKind::Warning,
                            QStringLiteral("Моля, затворете отворените от EXCEL файлове."));
        return;
    }
    btn_open->setEnabled(false);
    setFetchRunning(true);

    FtpClient1->setLocalFileName(plan.localFileName);
    FtpClient1->setHostFileName(plan.hostFileName);
    FtpClient1->setHostDirName(plan.hostDirName);
    FtpClient1->setConnectionType(plan.socks5 ? FtpClient::ftpSocks5 : FtpClient::ftpDirect);
    FtpClient1->setSocksServer(plan.socksServer);
    FtpClient1->setSocksPort(plan.socksPort);
    FtpClient1->setHostName(plan.hostName);
    FtpClient1->setPort(plan.port);
    FtpClient1->setUserName(plan.userName);
    FtpClient1->setPassWord(plan.passWord);
    plan.passWord.fill(QChar(0));
    FtpClient1->setPassive(plan.passive);
    Label1->setText(QStringLiteral("Моля почакайте. Данните се приемат от сървъра."));

    const auto failureReset = [this] {
        if (FtpClient1->Connected())
            FtpClient1->Abort();
        GBsave->hide();
        Label1->clear();
        btn_open->setEnabled(true);
        setFetchRunning(false);
        if (TVData->topLevelItemCount() > 0)
            SEyear->setValue(TVData->topLevelItem(0)->text(0).toInt());
    };
    const auto fail = [this, &failureReset](const QString &text) {
        seams().ShowMessage(this, MessageKind::Error, text);
        failureReset();
    };
    const auto startTransfer = [this] {
        Gauge1->setMaxValue(FtpClient1->SizeResult());
        GBsave->show();
        LastByteCount = 0;
        Timer1Tag = 1;
        FtpClient1->StartDownload();
        Timer1->start();
    };

    if (!FtpClient1->Connect())
        return fail(QStringLiteral("Грешка при връзката."));
    if (!FtpClient1->SetTransferType())
        return fail(QStringLiteral("Грешка при установяване на режим."));
    if (!FtpClient1->ChangeDirectory())
        return fail(QStringLiteral("Грешка при смяна на директорията."));
    if (FtpClient1->Size())
        return startTransfer();
    // The connection kind is read again: the user may have picked another one meanwhile.
    if (OldLinkType) {
        FtpClient1->setHostFileName(FetchPlan::withoutZip(FtpClient1->HostFileName()));
        if (FtpClient1->Size()) {
            FtpClient1->setLocalFileName(FtpClient1->HostFileName());
            return startTransfer();
        }
        return fail(QStringLiteral("Няма данни за този месец."));
    }
    fail(QStringLiteral("Няма данни за ") + SEyear->text() + QStringLiteral(" година."));
}

void TForm1::Timer1Timer()
{
    const TransferMonitor::Tick tick = TransferMonitor::tick(
        Timer1Tag, LastByteCount, FtpClient1->ByteCount(), FtpClient1->state() == FtpClient::Busy);
    Gauge1->setProgress(tick.progress);
    if (tick.label)
        Label1->setText(*tick.label);
    if (!tick.transferOver)
        return;

    Timer1->stop();
    GBsave->hide();
    const int status = FtpClient1->StatusCode();
    Label1->clear();
    if (!FtpClient1->Quit() && FtpClient1->Connected())
        FtpClient1->Abort();

    TransferMonitor::Host host;
    host.showError = [this](const QString &text) { seams().ShowMessage(this, MessageKind::Error, text); };
    host.oldLinkType = [this] { return OldLinkType; };
    host.openWorkbook = [this](const QString &file) {
        return seams().openWithDesktop(QFileInfo(file).absoluteFilePath());
    };
    host.showYear = [this](FaultRecordsPtr records) {
        setFaultRecords(std::move(records));
        BaseOpen();
    };
    TransferMonitor::complete(status, FtpClient1->LocalFileName(), host);

    Gauge1->setProgress(0);
    btn_open->setEnabled(true);
    setFetchRunning(false);
}
