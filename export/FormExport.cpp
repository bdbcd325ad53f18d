// TForm1 handler of Export.
#include "app/Gauge.h"
#include "app/UiSeams.h"
#include "app/Unit1.h"
#include "export/ExportFileName.h"
#include "export/ExportSequence.h"
#include "export/ExportTarget.h"
#include "export/XlsxSheet.h"
#include "overview/OverviewSheet.h"
#include "records/RecordGridModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

void TForm1::setupExport() {}

void TForm1::updateExportButton()
{
    Bexport->setEnabled(exportOffered_ && !fetchRunning());
}

void TForm1::setExportEnabled(bool enabled)
{
    exportOffered_ = enabled;
    updateExportButton();
}

void TForm1::BexportClick()
{
    // A fetch completing in the middle would replace the records the export is reading.
    if (exporting_ || fetchRunning())
        return;
    const QString chosen = seams().getSaveFileName(this, QStringLiteral("Работни книги (*.xlsx)"),
                                                   ExportTarget::suggestedPath(Label2->text()),
                                                   QStringLiteral("xlsx"));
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

    // The working folder stays as it is.
    setEnabled(false);
    Label1->setText(QStringLiteral("Моля почакайте. Данните се експортират."));
    Gauge1->setMaxValue(100);
    GBsave->show();

    ExportInput input;
    input.title = ExportTitle();
    input.gridRowCount = SGDataModel->gridRowCount();
    input.column5 = [this](int gridRow) { return SGDataModel->cell(gridRow, 5); };
    input.records = &FaultRecords;
    input.fileName = fileName;
    input.server = ExportServer;
    // The overview of the exported rows as a second sheet.
    input.chartSheet = [this, title = input.title] {
        const FaultRecordsPtr &records = SGDataModel->records();
        std::optional<OverviewStats> stats;
        if (records)
            stats = OverviewStats::compute(*records, SGDataModel->listedRecordIndexes());
        return OverviewSheet::build(stats.value_or(OverviewStats()), title);
    };

    ExportHooks hooks;
    hooks.processEvents = [] { QCoreApplication::processEvents(); };
    hooks.progress = [this](int percent) {
        if (Gauge1->progress() != percent)
            Gauge1->setProgress(percent);
    };
    hooks.succeeded = [this, fileName] {
        setEnabled(true);
        const QString written = XlsxSheet::targetPath(fileName);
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
    ExportSequence::run(input, hooks);

    Gauge1->setProgress(0);
    GBsave->hide();
    exporting_ = false;
}
