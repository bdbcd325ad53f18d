#include "ui/browse/MatchHighlightDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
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
    const int room = textRect(option).width() - 2 * textMargin(option);
    return option.fontMetrics.horizontalAdvance(text) > room;
}

const MatchHighlightDelegate::ShownText *
MatchHighlightDelegate::shownText(const QString &text, const QStyleOptionViewItem &option,
                                  int width) const
{
    if (option.font != shownFont_) {
        shown_.clear();
        shownFont_ = option.font;
    }
    const std::pair<QString, int> key(text, width);
    if (const ShownText *cached = shown_.object(key))
        return cached;
    // As the style lays out a one-line cell: its own line breaks only, the cell's alignment.
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(option.direction);
    textOption.setAlignment(QStyle::visualAlignment(option.direction, option.displayAlignment));
    const auto layOut = [&](ShownText &shown, const QString &line) {
        shown.layout.setText(line);
        shown.layout.setFont(option.font);
        shown.layout.setTextOption(textOption);
        shown.layout.setCacheEnabled(true);
        shown.layout.beginLayout();
        QTextLine textLine = shown.layout.createLine();
        if (textLine.isValid()) {
            textLine.setLineWidth(width);
            textLine.setPosition(QPointF(0, 0));
        }
        shown.layout.endLayout();
        return textLine;
    };
    auto *shown = new ShownText;
    shown->kept = text.size();
    // The text is shaped once; only a text too wide for the cell is shaped again, elided.
    const QTextLine whole = layOut(*shown, text);
    if (whole.isValid() && whole.naturalTextWidth() > width) {
        const QString elided = option.fontMetrics.elidedText(text, option.textElideMode, width);
        // Elision keeps a prefix of the text: the ranges inside it keep their places.
        shown->kept = elided == text ? text.size() : std::max<qsizetype>(0, elided.size() - 1);
        shown->layout.clearLayout();
        layOut(*shown, elided);
    }
    // Cost: about the bytes the key and the laid-out line hold.
    shown_.insert(key, shown, qsizetype(2 * text.size() + 40 * shown->layout.text().size() + 200));
    return shown_.object(key);
}

void MatchHighlightDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The cell without its text as the style draws it (background, selection, focus); the text
    // is drawn here, so that it is laid out once instead of once for its size, once for its
    // elision and once for drawing.
    const QString text = opt.text;
    opt.text.clear();
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    if (text.isEmpty())
        return;

    const int margin = textMargin(opt);
    const QRect rect = textRect(opt).adjusted(margin, 0, -margin, 0);
    const ShownText *shown = shownText(text, opt, rect.width());
    if (!shown || shown->layout.lineCount() == 0)
        return;
    QList<QTextLayout::FormatRange> formats;
    if (highlights_) {
        for (const auto &[start, length] : RecordFiltering::matchRanges(text, query_)) {
            if (start >= shown->kept)
                break;
            QTextLayout::FormatRange range;
            range.start = int(start);
            range.length = int(std::min(length, shown->kept - start));
            range.format.setBackground(QColor(255, 230, 90));
            range.format.setForeground(QColor(Qt::black));
            formats.append(range);
        }
    }
    QPalette::ColorGroup group =
        opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const bool selected = opt.state & QStyle::State_Selected;
    painter->save();
    painter->setClipRect(opt.rect);
    painter->setPen(
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    // Vertically centred in whole pixels, as the style places it.
    const QSize size = shown->layout.boundingRect().size().toSize();
    const QRect placed = QStyle::alignedRect(
        Qt::LayoutDirectionAuto, opt.displayAlignment & Qt::AlignVertical_Mask, size, rect);
    shown->layout.draw(painter, QPointF(rect.left(), placed.top()), formats);
    painter->restore();
}

bool MatchHighlightDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                       const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (opt.text.isEmpty() || !isCutShort(opt, opt.text)) {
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
