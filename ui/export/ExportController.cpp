#include "ui/export/ExportController.h"

#include "core/Log.h"
#include "export/ExportFileName.h"
#include "export/ExportJob.h"
#include "export/ExportStop.h"
#include "export/ExportTarget.h"
#include "export/XlsxSheet.h"
#include "overview/OverviewSheet.h"
#include "ui/fetch/ProgressStrip.h"
#include "ui/shell/UiSeams.h"

#include <QFileInfo>
#include <QPushButton>

namespace {

const QString StopQuestion = QStringLiteral("Експортът не е завършил. Да бъде ли прекъснат?");

} // namespace

ExportController::ExportController(UiSeams &seams, ProgressStrip *strip, QWidget *window,
                                   Sources sources)
    : QObject(window), seams_(seams), strip_(strip), window_(window), sources_(std::move(sources))
{
    setObjectName(QStringLiteral("exportController"));
    Bexport = new QPushButton(QStringLiteral("&Експорт"), window);
    Bexport->setObjectName(QStringLiteral("Bexport"));
    Bexport->setFixedSize(75, 24);
    Bexport->setToolTip(
        QStringLiteral("Записва показаните повреди в работна книга на Excel (Ctrl+E, Alt+Е)."));
    connect(Bexport, &QPushButton::clicked, this, [this] { BexportClick(); });

    exportJob_ = new ExportJob(this);
    connect(
        exportJob_, &ExportJob::progress, this,
        [this](int percent) {
            if (exporting_ && strip_->progress() != percent)
                strip_->setProgress(percent);
        },
        Qt::QueuedConnection);
    connect(
        exportJob_, &ExportJob::finished, this, [this] { exportFinished(); }, Qt::QueuedConnection);
}

ExportController::~ExportController()
{
    // An export still running is stopped, and its worker waited for, while the controller that
    // receives its signals is whole.
    delete exportJob_;
}

void ExportController::BexportClick()
{
    // A stopped export may still be ending.
    if (exporting_ || exportJob_->running() || !Bexport->isEnabled())
        return;
    Listing listing = sources_.listing();
    const QString chosen =
        seams_.getSaveFileName(window_, QStringLiteral("Работни книги (*.xlsx)"),
                               ExportTarget::suggestedPath(listing.title), QStringLiteral("xlsx"));
    if (chosen.isEmpty())
        return;
    // The dialog asked about replacing the name it returned; another existing file is kept.
    const QString fileName = ExportFileName(chosen);
    if (fileName != chosen && QFileInfo::exists(fileName)) {
        seams_.ShowMessage(
            window_, MessageKind::Error,
            QStringLiteral("Файлът „%1“ вече съществува и не е заменен.").arg(fileName));
        return;
    }
    exporting_ = true;
    exportFileName_ = fileName;
    emit runningChanged(true);

    // The working folder stays as it is.
    window_->setEnabled(false);
    strip_->setText(QStringLiteral("Моля почакайте. Данните се експортират."));
    strip_->setMaxValue(100);
    strip_->show();

    // A snapshot of the listing, taken after the dialog: the worker reads nothing of the window.
    listing = sources_.listing();
    ExportInput input;
    input.title = listing.exportTitle();
    input.gridRowCount = listing.gridRowCount;
    input.records = listing.records;
    input.rows = std::move(listing.rows);
    input.fileName = fileName;
    input.server = server_;
    input.stop = std::make_shared<ExportStop>();
    // The overview of the exported rows as a second sheet: the overview's own numbers when they
    // are of these very rows, else counted on the worker.
    // Under "Само промените" the sheet counts the rows' states since the last look too.
    std::optional<OverviewStats> known = sources_.knownStats(input.records, input.rows);
    if (known && known->sinceSeen != listing.onlyChanges)
        known.reset();
    std::shared_ptr<const YearChanges> changes;
    if (listing.onlyChanges)
        changes = listing.changes ? listing.changes : std::make_shared<const YearChanges>();
    input.chartSheet = [known = std::move(known), records = input.records, rows = input.rows,
                        title = input.title, stop = input.stop, changes = std::move(changes)]() {
        if (known)
            return OverviewSheet::build(*known, title);
        std::optional<OverviewStats> stats;
        if (records)
            stats = OverviewStats::compute(
                *records, rows, [&stop] { return stop->requested(); }, changes.get());
        return OverviewSheet::build(stats.value_or(OverviewStats()), title);
    };
    qCInfo(lcExport) << "export of" << input.rows.size() << "listed rows,"
                     << (known ? "the overview's numbers reused" : "the overview counted anew");
    exportJob_->start(std::move(input));
}

void ExportController::exportFinished()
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
        window_->setEnabled(true);
        const QString written = XlsxSheet::targetPath(exportFileName_);
        if (seams_.askYesNo(window_, MessageKind::Information,
                            QStringLiteral("Данните експортирани успешно."),
                            QStringLiteral("Да се отвори ли таблицата?")))
            seams_.openWithDesktop(window_, written, [this, written](bool opened) {
                if (!opened)
                    seams_.ShowMessage(
                        window_, MessageKind::Error,
                        QStringLiteral("Файлът %1 не може да бъде отворен.").arg(written));
            });
        strip_->clearText();
    };
    hooks.failed = [this] {
        window_->setEnabled(true);
        seams_.ShowMessage(window_, MessageKind::Error,
                           QStringLiteral("Грешка при екпортирането на данните в Excel."));
        strip_->clearText();
    };
    ExportSequence::finish(std::move(built), hooks);
    endExport();
}

void ExportController::endExport()
{
    strip_->finish();
    exporting_ = false;
    emit runningChanged(false);
}

void ExportController::stopExport()
{
    if (!exporting_)
        return;
    exportJob_->stop();
    // The worker ends on its own; its outcome is then only ended, not reported.
    window_->setEnabled(true);
    endExport();
}

bool ExportController::exportAllowsClose()
{
    if (!exporting_)
        return true;
    // The question's box needs an enabled parent; it keeps the rest of the window from input.
    window_->setEnabled(true);
    exportQuestionOpen_ = true;
    const bool stop = seams_.askYesNo(window_, StopQuestion);
    exportQuestionOpen_ = false;
    if (stop) {
        stopExport();
        if (exportDonePending_)
            exportFinished();
        return true;
    }
    if (exporting_)
        window_->setEnabled(false);
    // The export ended while the question was open: its message comes now.
    if (exportDonePending_)
        QMetaObject::invokeMethod(
            this, [this] { exportFinished(); }, Qt::QueuedConnection);
    return false;
}
