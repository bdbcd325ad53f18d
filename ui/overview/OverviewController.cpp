#include "ui/overview/OverviewController.h"

#include "overview/OverviewBuilder.h"
#include "records/RecordFormat.h"
#include "records/RecordGridModel.h"
#include "ui/overview/OverviewPanel.h"

#include <QPushButton>

OverviewController::OverviewController(QWidget *window) : QObject(window)
{
    setObjectName(QStringLiteral("overviewController"));
    Boverview = new QPushButton(QStringLiteral("О&бзор"), window);
    Boverview->setObjectName(QStringLiteral("Boverview"));
    Boverview->setAccessibleName(QStringLiteral("Обзор"));
    Boverview->setFixedSize(75, 24);
    Boverview->setToolTip(QStringLiteral("Обзор на показаните повреди (Alt+Б)."));

    overviewPanel = new OverviewPanel(window);
    overviewPanel->hide();
    overviewBuilder_ = new OverviewBuilder(this);

    connect(overviewBuilder_, &OverviewBuilder::finished, this, [this] { OverviewDone(); });
    connect(overviewPanel, &OverviewPanel::closeRequested, this, [this] { OverviewClose(); });
    connect(overviewPanel, &OverviewPanel::monthClicked, this, [this](int month, bool openOnly) {
        OverviewClose();
        emit monthChosen(month, openOnly);
    });
    connect(overviewPanel, &OverviewPanel::textClicked, this,
            [this](const OverviewStats::Entry &entry) { OverviewTextClick(entry); });
}

void OverviewController::setShown(bool shown)
{
    Boverview->setVisible(shown);
    if (!shown)
        overviewPanel->hide();
}

void OverviewController::place(const QRect &area)
{
    overviewPanel->setGeometry(area);
}

void OverviewController::BoverviewClick(const Listing &listing, int selectedMonth)
{
    overviewPanel->show();
    overviewPanel->raise();
    overviewPanel->setFocus();
    OverviewFollowListing(listing, selectedMonth);
}

void OverviewController::OverviewFollowListing(const Listing &listing, int selectedMonth)
{
    selectedMonth_ = selectedMonth;
    if (!overviewPanel->isVisible())
        return;
    // The year of the tree, whatever period is selected, narrowed as the listing is: by the
    // filter the listing was made with and "Само незакрити".
    if (listing.year == 0 || listing.records->isEmpty()) {
        OverviewClose();
        return;
    }
    records_ = listing.records;
    // "Само промените": the changes alone, counted by their state; none without a comparison.
    std::shared_ptr<const YearChanges> changes;
    if (listing.onlyChanges)
        changes = listing.changes ? listing.changes : std::make_shared<const YearChanges>();
    overviewBuilder_->start(listing.records, ListRecords(*listing.records, true, 0), listing.query,
                            std::move(changes));
    overviewPanel->showPending(
        OverviewBuilder::title(QString::number(listing.year), listing.query, listing.onlyChanges));
}

void OverviewController::OverviewDone()
{
    if (!overviewPanel->isVisible())
        return;
    overviewPanel->setStats(overviewBuilder_->stats());
    // The month on show in the grid is marked in the monthly chart.
    overviewPanel->setSelectedMonth(selectedMonth_);
}

void OverviewController::OverviewClose()
{
    overviewBuilder_->cancel();
    const bool wasShown = overviewPanel->isVisible();
    overviewPanel->hide();
    if (wasShown)
        emit closed();
}

std::optional<OverviewStats> OverviewController::statsFor(const FaultRecordsPtr &records,
                                                          const std::vector<quint32> &rows) const
{
    return overviewBuilder_->statsFor(records, rows);
}

void OverviewController::OverviewTextClick(const OverviewStats::Entry &entry)
{
    // Exactly the records the bar counted: its field's text as the overview compared it, in the
    // year the overview covers, with the filter and "Само незакрити" it was computed with.
    if (!records_ || entry.firstRecord >= records_->size())
        return;
    const QByteArray key =
        RecordFiltering::fieldKey(FieldView(records_->at(entry.firstRecord), int(entry.field)));
    OverviewClose();
    emit fieldChosen(FilterQuery::FieldEquals{entry.field, key, entry.text});
}
