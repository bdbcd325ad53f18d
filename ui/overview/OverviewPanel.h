#pragma once

#include "overview/OverviewStats.h"

#include <QWidget>

class QChart;
class QChartView;
class QLabel;
class QPushButton;
class QTabWidget;

// The overview on screen: a line of totals, faults per month (open ones stacked in another
// colour), the median and 90th percentile of the time to clear per month, and the ten most
// frequent causes, descriptions and other sides. A click on a bar asks for the records behind
// it by signal; the panel itself changes nothing else.
class OverviewPanel : public QWidget {
    Q_OBJECT
public:
    explicit OverviewPanel(QWidget *parent = nullptr);

    // Shows that an overview under this title is being computed.
    void showPending(const QString &title);
    // Marks the month (1..12) in the monthly chart; 0 marks none.
    void setSelectedMonth(int month);
    // Shows the overview; the charts are built anew.
    void setStats(const OverviewStats &stats);
    const OverviewStats &stats() const { return stats_; }

    // The charts, for the window's tests and screenshots.
    QChart *monthsChart() const;
    QChart *hoursChart() const;
    QChart *causesChart() const;
    QChart *descriptionsChart() const;
    QChart *otherSidesChart() const;

    // Category labels of a top list, most frequent at the top: "1. текст", cut to fit.
    static QStringList topLabels(const std::vector<OverviewStats::Entry> &entries);

signals:
    // A month's bar (1..12); openOnly when its open part was clicked.
    void monthClicked(int month, bool openOnly);
    // A bar of a top list: the text it counted.
    void textClicked(const OverviewStats::Entry &entry);
    // "Към таблицата" or Escape.
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildMonths();
    void buildHours();
    void buildTop(QChartView *view, const QString &title,
                  const std::vector<OverviewStats::Entry> &entries);
    // The three top lists side by side when the panel is wide enough for their texts, else as
    // tabs of the full width.
    void placeTopLists();

    OverviewStats stats_;
    QLabel *title_ = nullptr;
    QLabel *totals_ = nullptr;
    QLabel *invalid_ = nullptr;
    QPushButton *back_ = nullptr;
    QChartView *months_ = nullptr;
    QChartView *hours_ = nullptr;
    QChartView *causes_ = nullptr;
    QChartView *descriptions_ = nullptr;
    QChartView *otherSides_ = nullptr;
    QWidget *sideBySide_ = nullptr;
    QTabWidget *tabs_ = nullptr;
    int placement_ = -1; // 0 side by side, 1 tabs, -1 not placed yet
};
