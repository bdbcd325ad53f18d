#pragma once

#include "overview/OverviewStats.h"
#include "records/RecordFilter.h"
#include "ui/browse/Listing.h"

#include <QObject>
#include <optional>

class OverviewBuilder;
class OverviewPanel;
class QPushButton;
class QWidget;

// "Обзор": the overview panel over the browsing area, computed on its thread for the year of the
// listing (narrowed as the listing is), following the listing while shown. A bar's click asks
// the browse panel for what it counted (monthChosen, fieldChosen).
class OverviewController : public QObject {
    Q_OBJECT
public:
    explicit OverviewController(QWidget *window);

    // The button of the top row, which the window lays out; the panel, which covers the window
    // below the top row.
    QPushButton *button() const { return Boverview; }
    OverviewPanel *panel() const { return overviewPanel; }

    void BoverviewClick(const Listing &listing, int selectedMonth);
    // While the overview is shown, computes it anew for the listing as it now stands (a new
    // year, a changed filter or "Само незакрити"); closes it when no year is loaded.
    void OverviewFollowListing(const Listing &listing, int selectedMonth);
    void OverviewClose();
    // The overview's numbers when they are of exactly these rows.
    std::optional<OverviewStats> statsFor(const FaultRecordsPtr &records,
                                          const std::vector<quint32> &rows) const;
    // The browsing layout shows the button; the layout of old connections has no listing.
    void setShown(bool shown);
    // Where the panel lies in the window.
    void place(const QRect &area);

signals:
    void monthChosen(int month, bool openOnly);
    void fieldChosen(const FilterQuery::FieldEquals &equals);
    // The panel closed: the grid takes the focus.
    void closed();

private:
    void OverviewDone();
    void OverviewTextClick(const OverviewStats::Entry &entry);

    QPushButton *Boverview;
    OverviewPanel *overviewPanel;
    OverviewBuilder *overviewBuilder_;
    FaultRecordsPtr records_;
    int selectedMonth_ = 0;
};
