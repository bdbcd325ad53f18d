// TForm1 handler of Export.
#include "app/Gauge.h"
#include "app/UiSeams.h"
#include "app/Unit1.h"
#include "core/Log.h"
#include "export/ExportFileName.h"
#include "export/ExportJob.h"
#include "export/ExportStop.h"
#include "export/ExportTarget.h"
#include "export/XlsxSheet.h"
#include "overview/OverviewBuilder.h"
#include "overview/OverviewSheet.h"
#include "records/RecordGridModel.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace {

const QString StopQuestion = QStringLiteral("Експортът не е завършил. Да бъде ли прекъснат?");

} // namespace

void TForm1::setupExport()
{
    exportJob_ = new ExportJob(this);
    connect(
        exportJob_, &ExportJob::progress, this,
        [this](int percent) {
            if (exporting_ && Gauge1->progress() != percent)
                Gauge1->setProgress(percent);
        },
        Qt::QueuedConnection);
    connect(
        exportJob_, &ExportJob::finished, this, [this] { exportFinished(); }, Qt::QueuedConnection);
}

void TForm1::updateExportButton()
{
    Bexport->setEnabled(exportOffered_ && !fetchRunning());
}

void TForm1::setExportEnabled(bool enabled)
{
    exportOffered_ = enabled;
    updateExportButton();
}

bool TForm1::exportRunning() const
{
    return exporting_;
}

void TForm1::BexportClick()
{
    // A fetch completing in the middle would replace the records the export is reading; a stopped
    // export may still be ending.
    if (exporting_ || exportJob_->running() || fetchRunning())
        return;
    const QString chosen =
        seams().getSaveFileName(this, QStringLiteral("Работни книги (*.xlsx)"),
                                ExportTarget::suggestedPath(listingTitle_), QStringLiteral("xlsx"));
    if (chosen.isEmpty())
        return;
    // The dialog asked about replacing the name it returned; another existing file is kept.
    const QString fileName = ExportFileName(chosen);
    if (fileName != chosen && QFileInfo::exists(fileName)) {
        seams().ShowMessage(
            this, MessageKind::Error,
            QStringLiteral("Файлът „%1“ вече съществува и не е заменен.").arg(fileName));
        return;
    }
    exporting_ = true;
    exportFileName_ = fileName;

    // The working folder stays as it is.
    setEnabled(false);
    Label1->setText(QStringLiteral("Моля почакайте. Данните се експортират."));
    Gauge1->setMaxValue(100);
    GBsave->show();

    // A snapshot of the listing: the worker reads nothing of the window.
    ExportInput input;
    input.title = ExportTitle();
    input.gridRowCount = SGDataModel->gridRowCount();
    // The loaded year's records; the listed indexes must name records there.
    input.records = FaultRecords;
    input.rows = SGDataModel->listedRecordIndexes();
    input.fileName = fileName;
    input.server = ExportServer;
    input.stop = std::make_shared<ExportStop>();
    // The overview of the exported rows as a second sheet: the overview's own numbers when they
    // are of these very rows, else counted on the worker.
    std::optional<OverviewStats> known = overviewBuilder_->statsFor(input.records, input.rows);
    input.chartSheet = [known = std::move(known), records = input.records, rows = input.rows,
                        title = input.title, stop = input.stop]() {
        if (known)
            return OverviewSheet::build(*known, title);
        std::optional<OverviewStats> stats;
        if (records)
            stats = OverviewStats::compute(*records, rows, [&stop] { return stop->requested(); });
        return OverviewSheet::build(stats.value_or(OverviewStats()), title);
    };
    qCInfo(lcExport) << "export of" << input.rows.size() << "listed rows,"
                     << (known ? "the overview's numbers reused" : "the overview counted anew");
    exportJob_->start(std::move(input));
}

void TForm1::exportFinished()
{
    // A close question is open: its answer decides (exportAllowsClose).
    if (exportQuestionOpen_) {
        exportDonePending_ = true;
        return;
    }
    exportDonePending_ = false;
    ExportSequence::Built built = exportJob_->takeBuilt();
    // Stopped (the window has been reset already): the server is ended, nothing is said.
    if (!exporting_ || built.result.stopped) {
        ExportSequence::finish(std::move(built), ExportHooks());
        return;
    }
    ExportHooks hooks;
    hooks.succeeded = [this] {
        setEnabled(true);
        const QString written = XlsxSheet::targetPath(exportFileName_);
        ExportTarget::rememberFolder(written);
        if (seams().askYesNo(this, MessageKind::Information,
                             QStringLiteral("Данните експортирани успешно."),
                             QStringLiteral("Да се отвори ли таблицата?")))
            seams().openWithDesktop(this, written, [this, written](bool opened) {
                if (!opened)
                    seams().ShowMessage(
                        this, MessageKind::Error,
                        QStringLiteral("Файлът %1 не може да бъде отворен.").arg(written));
            });
        Label1->clear();
    };
    hooks.failed = [this] {
        setEnabled(true);
        seams().ShowMessage(this, MessageKind::Error,
                            QStringLiteral("Грешка при екпортирането на данните в Excel."));
        Label1->clear();
    };
    ExportSequence::finish(std::move(built), hooks);

    Gauge1->setProgress(0);
    GBsave->hide();
    exporting_ = false;
}

void TForm1::stopExport()
{
    if (!exporting_)
        return;
    exportJob_->stop();
    // The worker ends on its own; its outcome is then only ended, not reported.
    exporting_ = false;
    setEnabled(true);
    Label1->clear();
    Gauge1->setProgress(0);
    GBsave->hide();
}

bool TForm1::exportAllowsClose()
{
    if (!exporting_)
        return true;
    // The question's box needs an enabled parent; it keeps the rest of the window from input.
    setEnabled(true);
    exportQuestionOpen_ = true;
    const bool stop = seams().askYesNo(this, StopQuestion);
    exportQuestionOpen_ = false;
    if (stop) {
        stopExport();
        if (exportDonePending_)
            exportFinished();
        return true;
    }
    if (exporting_)
        setEnabled(false);
    // The export ended while the question was open: its message comes now.
    if (exportDonePending_)
        QMetaObject::invokeMethod(
            this, [this] { exportFinished(); }, Qt::QueuedConnection);
    return false;
}
