/*
 * Builds the overview's widgets once and refills its five charts whenever new numbers arrive:
 * months, repair hours and three top lists. setStats keeps a copy of the numbers, rebuilds the
 * charts from it and thereby drops the mark of the selected month, so setSelectedMonth has to
 * follow it. Clicks, the back button and Escape leave the panel as signals; it neither hides
 * itself nor filters anything. The top lists' labels are graphics items laid over the charts: a
 * changed chart size sets the margins, the margins move the plot area, and that places the labels.
 * The window's width decides whether these lists stand in a row or in tabs.
 */
#include "ui/overview/OverviewPanel.h"

#include "records/MonthNames.h"
#include "ui/browse/RecordGridView.h"
#include "ui/overview/OverviewChartStyle.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFontMetricsF>
#include <QGraphicsSimpleTextItem>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QStackedLayout>
#include <QTabWidget>
#include <QValueAxis>
#include <cmath>
#include <tuple>

using namespace OverviewChartStyle;

OverviewPanel::OverviewPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("OverviewPanel"));
    setAccessibleName(QStringLiteral("Обзор"));
    // The panel lies over other widgets of the window; a child widget without a filled background
    // would let them show through.
    setAutoFillBackground(true);

    title_ = new QLabel(this);
    QFont titleFont = font();
    titleFont.setPixelSize(15);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    totals_ = new QLabel(this);
    totals_->setObjectName(QStringLiteral("Label_overviewTotals"));
    invalid_ = new QLabel(this);
    invalid_->setObjectName(QStringLiteral("Label_overviewInvalid"));
    invalid_->setStyleSheet(QStringLiteral("color: #C0392B;"));
    back_ = new QPushButton(QStringLiteral("Към таблицата"), this);
    back_->setObjectName(QStringLiteral("btn_overviewBack"));
    // Signal to signal: the receiver of closeRequested hides the panel, so the button and Escape
    // take the same path.
    connect(back_, &QPushButton::clicked, this, &OverviewPanel::closeRequested);

    months_ = makeView(this, QStringLiteral("chart_months"));
    hours_ = makeView(this, QStringLiteral("chart_hours"));
    causes_ = makeView(this, QStringLiteral("chart_causes"));
    descriptions_ = makeView(this, QStringLiteral("chart_descriptions"));
    otherSides_ = makeView(this, QStringLiteral("chart_otherSides"));
    for (QChartView *view : {causes_, descriptions_, otherSides_}) {
        QChart *chart = view->chart();
        // Made once per chart and owned by it. resetChart removes series and axes but not this
        // item, so buildTop can count on finding it.
        auto *title = new QGraphicsSimpleTextItem(chart);
        title->setData(TopTitleKey, true);
        title->setFont(chartTitleFont());
        title->setBrush(chart->titleBrush());
        // Side by side, the three lists share the width equally whatever their texts.
        view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The label column is a share of the chart's width, so it is measured again whenever the
        // chart is resized.
        connect(chart, &QGraphicsWidget::geometryChanged, this,
                [chart] { sizeTopLabelColumn(chart); });
        // The labels follow the bars, whose place is known only when the chart has laid out its
        // plot area, after the margins were set.
        connect(chart, &QChart::plotAreaChanged, this, [chart] { placeTopLabels(chart); });
    }

    auto *head = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title_);
    texts->addWidget(totals_);
    texts->addWidget(invalid_);
    head->addLayout(texts, 1);
    head->addWidget(back_, 0, Qt::AlignTop);

    // The top lists: side by side in a row of their own, or as tabs (placeTopLists).
    sideBySide_ = new QWidget(this);
    auto *row = new QHBoxLayout(sideBySide_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabs_overviewTop"));
    auto *topArea = new QWidget(this);
    auto *stack = new QStackedLayout(topArea);
    // Adding a widget to the stack makes topArea its parent; placeTopLists relies on this to reach
    // the stack from tabs_.
    stack->addWidget(sideBySide_);
    stack->addWidget(tabs_);

    // Months and hours side by side over the top lists.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    grid->addLayout(head, 0, 0, 1, 2);
    grid->addWidget(months_, 1, 0);
    grid->addWidget(hours_, 1, 1);
    grid->addWidget(topArea, 2, 0, 1, 2);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Until this call the three top lists are in no layout. The width is not final yet;
    // resizeEvent chooses again when the panel gets its real size.
    placeTopLists();
}

// Moves the same three views between the row and the tabs, so their charts and connections survive
// the change. At a width of 1099 they are tabs, at 1100 they stand side by side.
void OverviewPanel::placeTopLists()
{
    const bool tabbed = width() < SideBySideWidth;
    // Resizing calls this often; without the early return each step would move the views again and
    // lose the tab the user had chosen.
    if (placement_ == int(tabbed))
        return;
    placement_ = int(tabbed);
    const std::pair<QChartView *, QString> views[] = {
        {causes_, QStringLiteral("Причини")},
        {descriptions_, QStringLiteral("Описания")},
        {otherSides_, QStringLiteral("Отсрещни страни")}};
    if (tabbed) {
        // Adding a view as a tab gives it a new parent, which also takes it out of the row's
        // layout.
        for (const auto &[view, name] : views)
            tabs_->addTab(view, name);
    } else {
        // Clearing the tab widget removes its pages without deleting them, so the views can go on
        // into the row.
        tabs_->clear();
        for (const auto &[view, name] : views) {
            static_cast<QBoxLayout *>(sideBySide_->layout())->addWidget(view, 1);
            // The tab widget hides the pages that are not current, and a view stays hidden after
            // the move unless it is shown again.
            view->show();
        }
    }
    static_cast<QStackedLayout *>(tabs_->parentWidget()->layout())
        ->setCurrentWidget(tabbed ? static_cast<QWidget *>(tabs_) : sideBySide_);
}

void OverviewPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTopLists();
}

// Changes the head texts alone: the charts keep the previous numbers until setStats brings the new
// ones.
void OverviewPanel::showPending(const QString &title)
{
    title_->setText(title);
    totals_->setText(QStringLiteral("Изчисляване…"));
    invalid_->clear();
}

void OverviewPanel::setStats(const OverviewStats &stats)
{
    // Assigned before the building, because buildMonths and buildHours read stats_, and the
    // months' tooltip reads it again at every hover.
    stats_ = stats;
    totals_->setText(stats.totalsText());
    invalid_->setText(stats.invalidDatesText());
    buildMonths();
    buildHours();
    buildTop(causes_, QStringLiteral("Най-чести причини"), stats.causes);
    buildTop(descriptions_, QStringLiteral("Най-чести описания"), stats.descriptions);
    buildTop(otherSides_, QStringLiteral("Най-чести отсрещни страни"), stats.otherSides);
}

// Marks the month in every part of its stacked bar. A month outside 1 to 12, such as 0, just
// clears the mark; before the first setStats there is no series and nothing happens.
void OverviewPanel::setSelectedMonth(int month)
{
    for (QAbstractSeries *series : months_->chart()->series()) {
        // The cast holds because buildMonths puts nothing but a bar series into this chart.
        for (QBarSet *set : static_cast<QAbstractBarSeries *>(series)->barSets()) {
            set->deselectAllBars();
            // The selected bar in a darker shade of its own colour.
            set->setSelectedColor(set->color().darker(160));
            // Months count from 1 and bars from 0: March, month 3, is bar 2.
            if (month >= 1 && month <= set->count())
                set->selectBar(month - 1);
        }
    }
}

QChart *OverviewPanel::monthsChart() const
{
    return months_->chart();
}
QChart *OverviewPanel::hoursChart() const
{
    return hours_->chart();
}
QChart *OverviewPanel::causesChart() const
{
    return causes_->chart();
}
QChart *OverviewPanel::descriptionsChart() const
{
    return descriptions_->chart();
}
QChart *OverviewPanel::otherSidesChart() const
{
    return otherSides_->chart();
}

void OverviewPanel::buildMonths()
{
    QChart *chart = resetChart(months_, QStringLiteral("Повреди по месеци"));
    auto *series = new QStackedBarSeries;
    qint64 highest = 0;
    // The axis is scaled by a month's whole count, since the parts are stacked to that height.
    for (const OverviewStats::Month &month : stats_.months)
        highest = std::max(highest, month.records);
    if (stats_.sinceSeen) {
        // Only the changes are listed, each new, cleared or changed: the bar of a month is split
        // by these states in the colours of the grid's row marks, so it keeps the month's
        // height and number, and needs no more room than the bars themselves at any width.
        const std::tuple<const char *, QString, qint64 OverviewStats::Month::*, RecordChange>
            parts[] = {
                {"added", QStringLiteral("Нови"), &OverviewStats::Month::added, RecordChange::New},
                {"nowCleared", QStringLiteral("Отстранени"), &OverviewStats::Month::nowCleared,
                 RecordChange::Cleared},
                {"changed", QStringLiteral("Променени"), &OverviewStats::Month::changed,
                 RecordChange::Changed}};
        for (const auto &[name, label, count, state] : parts) {
            auto *set = new QBarSet(label);
            set->setObjectName(QString::fromLatin1(name));
            set->setColor(ChangeBandColour(int(state)));
            // One value per month in calendar order, so that a bar's index plus 1 is its month;
            // the click handlers and setSelectedMonth depend on it.
            for (const OverviewStats::Month &month : stats_.months)
                *set << double(month.*count);
            // The series owns its sets and the chart its series, so the next resetChart deletes
            // them together with their click connections.
            series->append(set);
            // The month's listing (which lists only the changes).
            connect(set, &QBarSet::clicked, this,
                    [this](int index) { emit monthClicked(index + 1, false); });
        }
    } else {
        auto *closed = new QBarSet(QStringLiteral("Закрити"));
        closed->setObjectName(QStringLiteral("closed"));
        closed->setColor(ClosedColour);
        auto *open = new QBarSet(QStringLiteral("Незакрити"));
        open->setObjectName(QStringLiteral("open"));
        open->setColor(OpenColour);
        // The two parts add up to the month's records: 10 records with 3 open give 7 closed and 3
        // open.
        for (const OverviewStats::Month &month : stats_.months) {
            *closed << double(month.records - month.open);
            *open << double(month.open);
        }
        series->append(closed);
        series->append(open);
        connect(closed, &QBarSet::clicked, this,
                [this](int index) { emit monthClicked(index + 1, false); });
        // A click on the open part asks for the month's open records alone, one on the closed part
        // for the whole month.
        connect(open, &QBarSet::clicked, this,
                [this](int index) { emit monthClicked(index + 1, true); });
    }
    // A series can be attached to an axis only when both are already in the chart, hence add
    // first, attach afterwards.
    chart->addSeries(series);
    auto *axisX = new QBarCategoryAxis;
    // Each month's count under its name: a bar's number without crowding the bars.
    QStringList names = shortMonthNames();
    for (int m = 0; m < 12; ++m)
        names[m] += QStringLiteral("<br>") + QString::number(stats_.months[size_t(m)].records);
    axisX->append(names);
    chart->addAxis(axisX, Qt::AlignBottom);
    series->attachAxis(axisX);
    // For a highest month of 23 the axis runs from 0 to 25 in steps of 5; with no records at all
    // it runs from 0 to 1.
    QValueAxis *axisY = countAxis(highest);
    chart->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
    styleAxes(chart);
    // The month, all its records and the open ones, over either part of its bar.
    connect(series, &QAbstractBarSeries::hovered, this, [this](bool status, int index, QBarSet *) {
        // Stays empty when the pointer leaves the bar, which clears the view's tooltip below.
        QString tip;
        if (status && index >= 0 && index < 12) {
            const OverviewStats::Month &month = stats_.months[size_t(index)];
            tip = QStringLiteral("%1: %2 повреди, %3 незакрити")
                      .arg(MonthNames().at(index))
                      .arg(month.records)
                      .arg(month.open);
            if (stats_.sinceSeen)
                tip += QStringLiteral("\nОт последния преглед: %1 нови, %2 отстранени, %3 "
                                      "променени")
                           .arg(month.added)
                           .arg(month.nowCleared)
                           .arg(month.changed);
        }
        months_->setToolTip(tip);
    });
}

void OverviewPanel::buildHours()
{
    QChart *chart = resetChart(hours_, QStringLiteral("Време за отстраняване (часове)"));
    auto *median = new QLineSeries;
    median->setName(QStringLiteral("Медиана"));
    median->setObjectName(QStringLiteral("median"));
    median->setColor(MedianColour);
    // Without visible points a line with a single month would draw nothing.
    median->setPointsVisible(true);
    auto *p90 = new QLineSeries;
    p90->setName(QStringLiteral("90-и перцентил"));
    p90->setObjectName(QStringLiteral("p90"));
    p90->setColor(P90Colour);
    p90->setPointsVisible(true);
    double highest = 0, highestMedian = 0;
    // Months without a cleared record have no point.
    for (int m = 0; m < 12; ++m) {
        const OverviewStats::Month &month = stats_.months[size_t(m)];
        // Skipping leaves no gap in the line: with cleared records in January and March alone, the
        // points at 0 and 2 are joined straight across February.
        if (month.cleared == 0)
            continue;
        // The x value is the month's index from 0, which is where the category axis centres that
        // month's name.
        median->append(m, month.medianHours);
        p90->append(m, month.p90Hours);
        highest = std::max(highest, month.p90Hours);
        highestMedian = std::max(highestMedian, month.medianHours);
    }
    chart->addSeries(median);
    chart->addSeries(p90);
    auto *axisX = new QBarCategoryAxis;
    axisX->append(shortMonthNames());
    chart->addAxis(axisX, Qt::AlignBottom);
    median->attachAxis(axisX);
    p90->attachAxis(axisX);
    // The median on a scale of its own, at the right in its colour: on the 90th percentile's it
    // would lie flat along the bottom.
    QValueAxis *axisY = wholeNumberAxis(highest);
    axisY->setLabelsColor(P90Colour);
    chart->addAxis(axisY, Qt::AlignLeft);
    p90->attachAxis(axisY);
    // A highest percentile of 130 gives the left axis 0 to 150 by 50, while a highest median of
    // 7.5 gives this one 0 to 8 by 2.
    QValueAxis *medianAxis = wholeNumberAxis(highestMedian);
    medianAxis->setLabelsColor(MedianColour);
    // The two scales have different steps; the grid lines belong to the left one.
    medianAxis->setGridLineVisible(false);
    chart->addAxis(medianAxis, Qt::AlignRight);
    median->attachAxis(medianAxis);
    styleAxes(chart);
}

QStringList OverviewPanel::topLabels(const std::vector<OverviewStats::Entry> &entries)
{
    // The axis lists its first category at the bottom: the most frequent goes last.
    QStringList labels;
    // Tests before it decrements, so the unsigned index never passes below 0 and an empty list
    // gives no labels. Three entries come out as 3, 2, 1.
    for (size_t i = entries.size(); i-- > 0;) {
        QString text = entries[i].text;
        // A text of 41 characters keeps at most its first 39 and the "…"; the rank before it is
        // not counted in the limit.
        if (text.size() > MaxLabelChars)
            text = text.left(MaxLabelChars - 1).trimmed() + u'…';
        // The rank also keeps the labels distinct when two texts are cut to the same beginning:
        // the category axis takes no duplicates, and a dropped one would shift the bars against
        // their names.
        labels << QStringLiteral("%1. %2").arg(i + 1).arg(text);
    }
    return labels;
}

// Refills one top list. Bars, categories and label items all run from the least to the most
// frequent entry, so with n entries bar i stands for entry n - 1 - i; change the order in one
// place and it must change in all. Works just for the three views that got a title item in the
// constructor.
void OverviewPanel::buildTop(QChartView *view, const QString &title,
                             const std::vector<OverviewStats::Entry> &entries)
{
    // The title is the panel's own item (see TopTitleKey), not the chart's.
    QChart *chart = resetChart(view, QString());
    // Stores the whole title; placeTopTitle, reached through sizeTopLabelColumn, cuts it to the
    // width and shows it.
    topTitleItem(chart)->setData(TopLabelWholeKey, title);
    chart->legend()->hide();
    auto *set = new QBarSet(title);
    set->setObjectName(QStringLiteral("counts"));
    set->setColor(TopColour);
    qint64 highest = 0;
    for (size_t i = entries.size(); i-- > 0;) {
        *set << double(entries[i].count);
        highest = std::max(highest, entries[i].count);
    }
    auto *series = new QHorizontalBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsInsideEnd);
    series->setLabelsFormat(QStringLiteral("@value"));
    chart->addSeries(series);
    // The default of 6 significant digits would turn a count of 1234567 into exponent notation.
    series->setLabelsPrecision(12);
    auto *axisY = new QBarCategoryAxis;
    const QStringList labels = topLabels(entries);
    axisY->append(labels);
    chart->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
    // Each bar carries its count; the value axis only scales them.
    QValueAxis *axisX = countAxis(highest);
    axisX->setVisible(false);
    chart->addAxis(axisX, Qt::AlignBottom);
    series->attachAxis(axisX);
    styleAxes(chart);
    // The labels in a column of their own instead of the axis's (see MaxLabelShare).
    axisY->setLabelsVisible(false);
    // resetChart leaves these items in place. The old ones must go before new ones are added, or
    // placeTopLabels would match them to the new bars. The title has another key and stays.
    qDeleteAll(topLabelItems(chart));
    for (qsizetype i = 0; i < labels.size(); ++i) {
        // The axis lists the most frequent last.
        const size_t entry = entries.size() - 1 - size_t(i);
        // Created in category order: placeTopLabels numbers the items as it meets them among the
        // chart's children.
        auto *item = new QGraphicsSimpleTextItem(chart);
        item->setData(TopLabelKey, true);
        item->setData(TopLabelTextKey, labels[i]);
        item->setData(TopLabelWholeKey,
                      QStringLiteral("%1. %2").arg(entry + 1).arg(entries[entry].text));
        item->setFont(chartFont(10));
        item->setBrush(axisY->labelsBrush());
    }
    // Column first, since its margins move the plot area that the labels are aligned to. The
    // second call is needed even so: if the margins come out unchanged, no plotAreaChanged arrives
    // to place the new items.
    sizeTopLabelColumn(chart);
    placeTopLabels(chart);
    // A copy for the handlers below, which run long after the caller's list may be gone.
    const std::vector<OverviewStats::Entry> shown = entries;
    connect(set, &QBarSet::clicked, this, [this, shown](int index) {
        // Turns the bar back into its entry: of 5 bars, index 4 at the top is entry 0, the most
        // frequent.
        const qsizetype entry = qsizetype(shown.size()) - 1 - index;
        if (entry >= 0 && entry < qsizetype(shown.size()))
            emit textClicked(shown[size_t(entry)]);
    });
    connect(set, &QBarSet::hovered, this, [view, shown](bool status, int index) {
        const qsizetype entry = qsizetype(shown.size()) - 1 - index;
        view->setToolTip(status && entry >= 0 && entry < qsizetype(shown.size())
                             ? QStringLiteral("%1 (%2)")
                                   .arg(shown[size_t(entry)].text)
                                   .arg(shown[size_t(entry)].count)
                             : QString());
    });
}

// Escape closes the overview and goes no further; other keys get the default handling, which
// passes them on to the parent.
void OverviewPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        emit closeRequested();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
