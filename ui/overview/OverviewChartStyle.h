#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

class QChart;
class QChartView;
class QGraphicsSimpleTextItem;
class QValueAxis;
class QWidget;

// The overview's chart styling and the top lists' own labels and titles, which the panel draws
// over Qt Charts' plot area.
namespace OverviewChartStyle {

// Colours of the overview, the same in the workbook's charts.
inline const QColor ClosedColour(0x44, 0x72, 0xC4);
inline const QColor OpenColour(0xED, 0x7D, 0x31);
inline const QColor MedianColour(0x44, 0x72, 0xC4);
inline const QColor P90Colour(0xC0, 0x39, 0x2B);
inline const QColor TopColour(0x5B, 0x9B, 0xD5);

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

QFont chartTitleFont();
QFont chartFont(int pixels, bool bold = false);
void styleAxes(QChart *chart);
QChartView *makeView(QWidget *parent, const QString &name);
QChart *resetChart(QChartView *view, const QString &title);
QValueAxis *wholeNumberAxis(double maximum);
QValueAxis *countAxis(qint64 maximum);
QList<QGraphicsSimpleTextItem *> topLabelItems(QChart *chart);
QGraphicsSimpleTextItem *topTitleItem(QChart *chart);
void placeTopTitle(QChart *chart);
void sizeTopLabelColumn(QChart *chart);
void placeTopLabels(QChart *chart);
QStringList shortMonthNames();

} // namespace OverviewChartStyle
