#include "ui/overview/OverviewPanel.h"

#include "records/MonthNames.h"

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

namespace {

// Colours of the overview, the same in the workbook's charts.
const QColor ClosedColour(0x44, 0x72, 0xC4);
const QColor OpenColour(0xED, 0x7D, 0x31);
const QColor MedianColour(0x44, 0x72, 0xC4);
const QColor P90Colour(0xC0, 0x39, 0x2B);
const QColor TopColour(0x5B, 0x9B, 0xD5);

// Longest category label of a top list before it is cut with "…".
constexpr qsizetype MaxLabelChars = 40;
// Narrower than this, the top lists are shown as tabs.
constexpr int SideBySideWidth = 1100;
// The labels of a top list are drawn by the panel in a column of the width they need, at most
// this share of the chart's width; the bars take the rest. (The chart's own category axis would
// give its labels at most 0.4 of the width and cut them to "…" well before that.)
constexpr qreal MaxLabelShare = 0.6;
// Between the label column and the bars, and left of the column.
constexpr qreal LabelGap = 6;
constexpr int ChartMargin = 4;
// The item data keys of a top list's label: the marker and the label's whole text.
constexpr int TopLabelKey = 0;
constexpr int TopLabelTextKey = 1;
// The entry's text uncut, for the tooltip of a label cut short.
constexpr int TopLabelWholeKey = 2;
// The item data key of a top list's title, drawn by the panel over the chart's whole width: the
// chart's own title would share the width left of the label column and be cut there.
constexpr int TopTitleKey = 3;
// Between a top list's title and its first bar.
constexpr qreal TitleGap = 4;

QFont chartTitleFont()
{
    QFont font;
    font.setPixelSize(12);
    font.setBold(true);
    return font;
}

QFont chartFont(int pixels, bool bold = false)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Axis texts small enough for twelve month names side by side in half the default window; set
// once the axes are in the chart, whose theme sets its own fonts as they are added.
void styleAxes(QChart *chart)
{
    for (QAbstractAxis *axis : chart->axes()) {
        axis->setLabelsFont(chartFont(10));
        // Three letters fit a month's width; the axis would cut them to "…" by its own margins.
        if (axis->type() == QAbstractAxis::AxisTypeBarCategory &&
            axis->orientation() == Qt::Horizontal)
            axis->setTruncateLabels(false);
    }
}

QChartView *makeView(QWidget *parent, const QString &name)
{
    auto *chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setMargins(QMargins(ChartMargin, ChartMargin, ChartMargin, ChartMargin));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setTitleFont(chartTitleFont());
    chart->legend()->setFont(chartFont(11));
    auto *view = new QChartView(chart, parent);
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(220, 200);
    return view;
}

// Empties a chart for a new build.
QChart *resetChart(QChartView *view, const QString &title)
{
    QChart *chart = view->chart();
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    chart->setTitle(title);
    return chart;
}

// An axis from 0 with whole-number ticks only: each interval 1, 2 or 5 times a power of ten, at
// most five of them. Nice numbers of a small range would put ticks at halves, which a whole-number
// label repeats ("0, 1, 1, 2, 2").
QValueAxis *wholeNumberAxis(double maximum)
{
    constexpr int MaxIntervals = 5;
    const double top = std::max(1.0, std::ceil(maximum));
    double step = 1;
    for (double magnitude = 1; std::ceil(top / step) > MaxIntervals; magnitude *= 10) {
        for (const double m : {1.0, 2.0, 5.0}) {
            step = m * magnitude;
            if (std::ceil(top / step) <= MaxIntervals)
                break;
        }
    }
    const int intervals = int(std::ceil(top / step));
    auto *axis = new QValueAxis;
    axis->setRange(0, intervals * step);
    axis->setTickCount(intervals + 1);
    axis->setMinorTickCount(0);
    axis->setLabelFormat(QStringLiteral("%.0f"));
    return axis;
}

QValueAxis *countAxis(qint64 maximum)
{
    return wholeNumberAxis(double(maximum));
}

QList<QGraphicsSimpleTextItem *> topLabelItems(QChart *chart)
{
    QList<QGraphicsSimpleTextItem *> items;
    for (QGraphicsItem *child : chart->childItems()) {
        if (child->data(TopLabelKey).toBool())
            items.append(static_cast<QGraphicsSimpleTextItem *>(child));
    }
    return items;
}

QGraphicsSimpleTextItem *topTitleItem(QChart *chart)
{
    for (QGraphicsItem *child : chart->childItems()) {
        if (child->data(TopTitleKey).toBool())
            return static_cast<QGraphicsSimpleTextItem *>(child);
    }
    return nullptr;
}

// Centres a top list's title over the chart's whole width, cut with "…" only where the chart is
// narrower than the title (the whole title then in its tooltip).
void placeTopTitle(QChart *chart)
{
    QGraphicsSimpleTextItem *item = topTitleItem(chart);
    if (!item)
        return;
    const QFontMetricsF metrics(chartTitleFont());
    const qreal width = chart->size().width();
    const QString whole = item->data(TopLabelWholeKey).toString();
    const QString shown =
        metrics.elidedText(whole, Qt::ElideRight, std::max<qreal>(0, width - 2 * ChartMargin));
    item->setText(shown);
    item->setToolTip(shown == whole ? QString() : whole);
    item->setPos(std::max<qreal>(ChartMargin, (width - metrics.horizontalAdvance(shown)) / 2),
                 ChartMargin);
}

// Leaves room at the chart's left for the widest label of its top list, within MaxLabelShare of
// its width, and above for its title.
void sizeTopLabelColumn(QChart *chart)
{
    const QFontMetricsF metrics(chartFont(10));
    qreal widest = 0;
    for (QGraphicsSimpleTextItem *item : topLabelItems(chart))
        widest =
            std::max(widest, metrics.horizontalAdvance(item->data(TopLabelTextKey).toString()));
    const qreal column = std::min(std::ceil(widest), MaxLabelShare * chart->size().width());
    const int title = int(std::ceil(QFontMetricsF(chartTitleFont()).height() + TitleGap));
    const QMargins margins(ChartMargin + int(column + LabelGap), ChartMargin + title, ChartMargin,
                           ChartMargin);
    if (chart->margins() != margins)
        chart->setMargins(margins);
    placeTopTitle(chart);
}

// Puts each label beside its bar, right-aligned to the bars, cut with "…" only where the column
// is narrower than the text.
void placeTopLabels(QChart *chart)
{
    const QList<QAbstractSeries *> series = chart->series();
    if (series.isEmpty())
        return;
    const QFontMetricsF metrics(chartFont(10));
    const QRectF plot = chart->plotArea();
    const qreal room = std::max<qreal>(0, plot.left() - LabelGap - ChartMargin);
    int category = 0;
    for (QGraphicsSimpleTextItem *item : topLabelItems(chart)) {
        const QString whole = item->data(TopLabelTextKey).toString();
        const QString shown = metrics.elidedText(whole, Qt::ElideRight, room);
        item->setText(shown);
        const QString uncut = item->data(TopLabelWholeKey).toString();
        item->setToolTip(shown == uncut ? QString() : uncut);
        const qreal y = chart->mapToPosition(QPointF(0, category++), series.first()).y();
        item->setPos(plot.left() - LabelGap - metrics.horizontalAdvance(shown),
                     y - metrics.height() / 2);
    }
}

QStringList shortMonthNames()
{
    QStringList names;
    for (const QString &name : MonthNames())
        names << name.left(3);
    return names;
}

} // namespace

OverviewPanel::OverviewPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("OverviewPanel"));
    setAccessibleName(QStringLiteral("Обзор"));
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
    connect(back_, &QPushButton::clicked, this, &OverviewPanel::closeRequested);

    months_ = makeView(this, QStringLiteral("chart_months"));
    hours_ = makeView(this, QStringLiteral("chart_hours"));
    causes_ = makeView(this, QStringLiteral("chart_causes"));
    descriptions_ = makeView(this, QStringLiteral("chart_descriptions"));
    otherSides_ = makeView(this, QStringLiteral("chart_otherSides"));
    for (QChartView *view : {causes_, descriptions_, otherSides_}) {
        QChart *chart = view->chart();
        auto *title = new QGraphicsSimpleTextItem(chart);
        title->setData(TopTitleKey, true);
        title->setFont(chartTitleFont());
        title->setBrush(chart->titleBrush());
        // Side by side, the three lists share the width equally whatever their texts.
        view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        connect(chart, &QGraphicsWidget::geometryChanged, this,
                [chart] { sizeTopLabelColumn(chart); });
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
    placeTopLists();
}

void OverviewPanel::placeTopLists()
{
    const bool tabbed = width() < SideBySideWidth;
    if (placement_ == int(tabbed))
        return;
    placement_ = int(tabbed);
    const std::pair<QChartView *, QString> views[] = {
        {causes_, QStringLiteral("Причини")},
        {descriptions_, QStringLiteral("Описания")},
        {otherSides_, QStringLiteral("Отсрещни страни")}};
    if (tabbed) {
        for (const auto &[view, name] : views)
            tabs_->addTab(view, name);
    } else {
        tabs_->clear();
        for (const auto &[view, name] : views) {
            static_cast<QBoxLayout *>(sideBySide_->layout())->addWidget(view, 1);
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

void OverviewPanel::showPending(const QString &title)
{
    title_->setText(title);
    totals_->setText(QStringLiteral("Изчисляване…"));
    invalid_->clear();
}

void OverviewPanel::setStats(const OverviewStats &stats)
{
    stats_ = stats;
    totals_->setText(stats.totalsText());
    invalid_->setText(stats.invalidDatesText());
    buildMonths();
    buildHours();
    buildTop(causes_, QStringLiteral("Най-чести причини"), stats.causes);
    buildTop(descriptions_, QStringLiteral("Най-чести описания"), stats.descriptions);
    buildTop(otherSides_, QStringLiteral("Най-чести отсрещни страни"), stats.otherSides);
}

void OverviewPanel::setSelectedMonth(int month)
{
    for (QAbstractSeries *series : months_->chart()->series()) {
        for (QBarSet *set : static_cast<QAbstractBarSeries *>(series)->barSets()) {
            set->deselectAllBars();
            // The selected bar in a darker shade of its own colour.
            set->setSelectedColor(set->color().darker(160));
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
    auto *closed = new QBarSet(QStringLiteral("Закрити"));
    closed->setObjectName(QStringLiteral("closed"));
    closed->setColor(ClosedColour);
    auto *open = new QBarSet(QStringLiteral("Незакрити"));
    open->setObjectName(QStringLiteral("open"));
    open->setColor(OpenColour);
    qint64 highest = 0;
    for (const OverviewStats::Month &month : stats_.months) {
        *closed << double(month.records - month.open);
        *open << double(month.open);
        highest = std::max(highest, month.records);
    }
    auto *series = new QStackedBarSeries;
    series->append(closed);
    series->append(open);
    chart->addSeries(series);
    auto *axisX = new QBarCategoryAxis;
    // Each month's count under its name: a bar's number without crowding the bars.
    QStringList names = shortMonthNames();
    for (int m = 0; m < 12; ++m)
        names[m] += QStringLiteral("<br>") + QString::number(stats_.months[size_t(m)].records);
    axisX->append(names);
    chart->addAxis(axisX, Qt::AlignBottom);
    series->attachAxis(axisX);
    QValueAxis *axisY = countAxis(highest);
    chart->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
    styleAxes(chart);
    // The month, all its records and the open ones, over either part of its bar.
    connect(series, &QAbstractBarSeries::hovered, this, [this](bool status, int index, QBarSet *) {
        QString tip;
        if (status && index >= 0 && index < 12) {
            const OverviewStats::Month &month = stats_.months[size_t(index)];
            tip = QStringLiteral("%1: %2 повреди, %3 незакрити")
                      .arg(MonthNames().at(index))
                      .arg(month.records)
                      .arg(month.open);
        }
        months_->setToolTip(tip);
    });
    connect(closed, &QBarSet::clicked, this,
            [this](int index) { emit monthClicked(index + 1, false); });
    connect(open, &QBarSet::clicked, this,
            [this](int index) { emit monthClicked(index + 1, true); });
}

void OverviewPanel::buildHours()
{
    QChart *chart = resetChart(hours_, QStringLiteral("Време за отстраняване (часове)"));
    auto *median = new QLineSeries;
    median->setName(QStringLiteral("Медиана"));
    median->setObjectName(QStringLiteral("median"));
    median->setColor(MedianColour);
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
        if (month.cleared == 0)
            continue;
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
    QValueAxis *medianAxis = wholeNumberAxis(highestMedian);
    medianAxis->setLabelsColor(MedianColour);
    medianAxis->setGridLineVisible(false);
    chart->addAxis(medianAxis, Qt::AlignRight);
    median->attachAxis(medianAxis);
    styleAxes(chart);
}

QStringList OverviewPanel::topLabels(const std::vector<OverviewStats::Entry> &entries)
{
    // The axis lists its first category at the bottom: the most frequent goes last.
    QStringList labels;
    for (size_t i = entries.size(); i-- > 0;) {
        QString text = entries[i].text;
        if (text.size() > MaxLabelChars)
            text = text.left(MaxLabelChars - 1).trimmed() + u'…';
        labels << QStringLiteral("%1. %2").arg(i + 1).arg(text);
    }
    return labels;
}

void OverviewPanel::buildTop(QChartView *view, const QString &title,
                             const std::vector<OverviewStats::Entry> &entries)
{
    // The title is the panel's own item (see TopTitleKey), not the chart's.
    QChart *chart = resetChart(view, QString());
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
    qDeleteAll(topLabelItems(chart));
    for (qsizetype i = 0; i < labels.size(); ++i) {
        // The axis lists the most frequent last.
        const size_t entry = entries.size() - 1 - size_t(i);
        auto *item = new QGraphicsSimpleTextItem(chart);
        item->setData(TopLabelKey, true);
        item->setData(TopLabelTextKey, labels[i]);
        item->setData(TopLabelWholeKey,
                      QStringLiteral("%1. %2").arg(entry + 1).arg(entries[entry].text));
        item->setFont(chartFont(10));
        item->setBrush(axisY->labelsBrush());
    }
    sizeTopLabelColumn(chart);
    placeTopLabels(chart);
    const std::vector<OverviewStats::Entry> shown = entries;
    connect(set, &QBarSet::clicked, this, [this, shown](int index) {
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

void OverviewPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        emit closeRequested();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
