/*
 * Paints cells whose text matches the current query and answers tooltip requests for text that
 * does not fit. Both paths fill a copy of the option through initStyleOption, so they work on the
 * displayed text rather than the raw model value. Painting falls back to the base class when
 * nothing matches; otherwise the style draws the cell empty and a text layout adds the text over
 * it. The tooltip path uses isCutShort to decide whether there is anything more to show.
 */
#include "records/MatchHighlightDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

namespace {

// Longest tooltip text: enough for any real field, bounded for hostile ones.
constexpr qsizetype MaxTipChars = 2000;

QRect textRect(const QStyleOptionViewItem &option)
{
    const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    return style->subElementRect(QStyle::SE_ItemViewItemText, &option, option.widget);
}

// Horizontal room the style leaves for the text inside a cell's text rectangle.
int textMargin(const QStyleOptionViewItem &option)
{
    const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
}

} // namespace

MatchHighlightDelegate::MatchHighlightDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

bool MatchHighlightDelegate::isCutShort(const QStyleOptionViewItem &option, const QString &text)
{
    // The margin comes off both sides: a 100 pixel rectangle with a margin of 3 leaves 94, so text
    // 94 wide fits and 95 is cut short.
    const int room = textRect(option).width() - 2 * textMargin(option);
    return option.fontMetrics.horizontalAdvance(text) > room;
}

void MatchHighlightDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const auto ranges = RecordFiltering::matchRanges(opt.text, query_);
    if (ranges.isEmpty()) {
        // The base class gets the untouched option because it runs initStyleOption itself.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell without its text, then the text with the matches on a highlight of their own.
    const QString text = opt.text;
    // Must follow the copy above; with the text left in, the style would draw it underneath the
    // layout's.
    opt.text.clear();
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const QRect rect = textRect(option).adjusted(textMargin(option), 0, -textMargin(option), 0);
    const QString shown = opt.fontMetrics.elidedText(text, opt.textElideMode, rect.width());
    // Elision keeps a prefix of the text: the ranges inside it keep their places.
    const qsizetype kept = shown == text ? text.size() : std::max<qsizetype>(0, shown.size() - 1);
    QList<QTextLayout::FormatRange> formats;
    for (const auto &[start, length] : ranges) {
        // The ranges come sorted by start, so none after this one can be visible either.
        if (start >= kept)
            break;
        QTextLayout::FormatRange range;
        range.start = int(start);
        // A match running into the ellipsis is trimmed: with kept 5, a range starting at 3 of
        // length 4 gets length 2.
        range.length = int(std::min(length, kept - start));
        range.format.setBackground(QColor(255, 230, 90));
        range.format.setForeground(QColor(Qt::black));
        formats.append(range);
    }
    QTextLayout layout(shown, opt.font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine lineOfText = layout.createLine();
    layout.endLayout();
    // Returns before save(), keeping save and restore paired.
    if (!lineOfText.isValid())
        return;
    painter->save();
    painter->setClipRect(rect);
    const bool selected = opt.state & QStyle::State_Selected;
    // Colours only the text outside the matches, whose own format sets black even in a selected
    // row.
    painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const qreal y = rect.top() + (rect.height() - lineOfText.height()) / 2;
    layout.draw(painter, QPointF(rect.left(), y), formats);
    painter->restore();
}

bool MatchHighlightDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                       const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (opt.text.isEmpty() || !isCutShort(opt, opt.text)) {
        // Removes a tip left over from another cell; returning true marks the request as handled.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // The whole text, its stored line breaks shown as line breaks.
    QString tip = opt.text.left(MaxTipChars);
    tip.remove(QChar(12));
    tip.replace(QChar(9), QChar(10));
    QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}
