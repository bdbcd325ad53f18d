// TForm1 handler of Export.
#include "app/Gauge.h"
#include "app/UiSeams.h"
#include "app/Unit1.h"
#include "export/ExportSequence.h"
#include "records/RecordGridModel.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>

void TForm1::setupExport() {}

void TForm1::BexportClick()
{
    if (exporting_)
        return;
    const QString fileName = seams().getSaveFileName(this, QStringLiteral("Excel files (*.xlsx)"));
    if (fileName.isEmpty())
        return;
    exporting_ = true;

    // The working folder stays as it is: the chosen file name is used as the dialog returns it.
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

    ExportHooks hooks;
    hooks.processEvents = [] { QCoreApplication::processEvents(); };
    hooks.progress = [this](int percent) {
        if (Gauge1->progress() != percent)
            Gauge1->setProgress(percent);
    };
    hooks.succeeded = [this] {
        setEnabled(true);
        seams().ShowMessage(this, MessageKind::Information,
                            QStringLiteral("Данните експортирани успешно."));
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
