#include "ui/overview/OverviewChartStyle.h"

#include "records/MonthNames.h"

#include <QChart>
#include <QChartView>
#include <QFontMetricsF>
#include <QGraphicsSimpleTextItem>
#include <QValueAxis>
#include <cmath>

using namespace OverviewChartStyle;

QFont OverviewChartStyle::chartTitleFont()
{
    QFont font;
    font.setPixelSize(12);
    font.setBold(true);
    return font;
}

QFont OverviewChartStyle::chartFont(int pixels, bool bold)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Axis texts small enough for twelve month names side by side in half the default window; set
// once the axes are in the chart, whose theme sets its own fonts as they are added.
void OverviewChartStyle::styleAxes(QChart *chart)
{
    for (QAbstractAxis *axis : chart->axes()) {
        axis->setLabelsFont(chartFont(10));
        // Three letters fit a month's width; the axis would cut them to "…" by its own margins.
        if (axis->type() == QAbstractAxis::AxisTypeBarCategory &&
            axis->orientation() == Qt::Horizontal)
            axis->setTruncateLabels(false);
    }
}

QChartView *OverviewChartStyle::makeView(QWidget *parent, const QString &name)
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
QChart *OverviewChartStyle::resetChart(QChartView *view, const QString &title)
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
QValueAxis *OverviewChartStyle::wholeNumberAxis(double maximum)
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

QValueAxis *OverviewChartStyle::countAxis(qint64 maximum)
{
    return wholeNumberAxis(double(maximum));
}

QList<QGraphicsSimpleTextItem *> OverviewChartStyle::topLabelItems(QChart *chart)
{
    QList<QGraphicsSimpleTextItem *> items;
    for (QGraphicsItem *child : chart->childItems()) {
        if (child->data(TopLabelKey).toBool())
            items.append(static_cast<QGraphicsSimpleTextItem *>(child));
    }
    return items;
}

QGraphicsSimpleTextItem *OverviewChartStyle::topTitleItem(QChart *chart)
{
    for (QGraphicsItem *child : chart->childItems()) {
        if (child->data(TopTitleKey).toBool())
            return static_cast<QGraphicsSimpleTextItem *>(child);
    }
    return nullptr;
}

// Centres a top list's title over the chart's whole width, cut with "…" only where the chart is
// narrower than the title (the whole title then in its tooltip).
void OverviewChartStyle::placeTopTitle(QChart *chart)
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
void OverviewChartStyle::sizeTopLabelColumn(QChart *chart)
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
void OverviewChartStyle::placeTopLabels(QChart *chart)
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

QStringList OverviewChartStyle::shortMonthNames()
{
    QStringList names;
    for (const QString &name : MonthNames())
        names << name.left(3);
    return names;
}
