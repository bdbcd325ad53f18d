#pragma once

#include "export/ExcelAutomation.h"
#include "overview/OverviewStats.h"
#include "ui/browse/Listing.h"

#include <QObject>
#include <functional>
#include <optional>

class ExportJob;
class ProgressStrip;
class QPushButton;
class QWidget;
class UiSeams;

// "Експорт": the save dialog, a snapshot of the listing, the workbook built and saved on a
// worker (ExportJob) with its progress in the strip, the outcome's message, and the question
// whether to stop it when the window is closed meanwhile.
class ExportController : public QObject {
    Q_OBJECT
public:
    // Where the controller takes what it exports: the listing as it stands, and the overview's
    // numbers when the overview has counted exactly those rows.
    struct Sources {
        std::function<Listing()> listing;
        std::function<std::optional<OverviewStats>(const FaultRecordsPtr &,
                                                   const std::vector<quint32> &)>
            knownStats;
    };

    ExportController(UiSeams &seams, ProgressStrip *strip, QWidget *window, Sources sources);
    ~ExportController() override;

    // The button of the top row, which the window lays out.
    QPushButton *button() const { return Bexport; }
    // The server the export starts; the program's own xlsx writer when empty.
    void setServer(ExcelAutomation::ServerFactory server) { server_ = std::move(server); }

    void BexportClick();
    // True from a confirmed save dialog until the outcome has been shown (or the export was
    // stopped); the export itself runs on a worker meanwhile.
    bool exportRunning() const { return exporting_; }
    // Stops the export under way, leaving no file, and puts the window at rest without a message.
    void stopExport();
    // True when the window may close as far as the export is concerned (none under way, or the
    // user agreed to stop it, which is then done).
    bool exportAllowsClose();

signals:
    // An export started or ended (its outcome shown, or stopped).
    void runningChanged(bool running);

private:
    void exportFinished();
    void endExport();

    UiSeams &seams_;
    ProgressStrip *strip_;
    QWidget *window_;
    Sources sources_;
    ExcelAutomation::ServerFactory server_;
    QPushButton *Bexport;
    ExportJob *exportJob_;
    bool exporting_ = false;
    // The file the running export writes, as the save dialog gave it.
    QString exportFileName_;
    // Set while the question whether to stop the export is open; an outcome arriving meanwhile
    // waits for the answer (exportDonePending_).
    bool exportQuestionOpen_ = false;
    bool exportDonePending_ = false;
};
