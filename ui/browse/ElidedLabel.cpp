/*
 * Draws a label's text cut to the current width at paint time, while text() keeps the whole string
 * for measuring and for the tooltip.
 */
#include "ui/browse/ElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget *parent) : QLabel(parent), mode_(mode)
{
    // Widths are measured on the raw string, so markup must not be interpreted.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setMinimumWidthHint(int width)
{
    minimumWidth_ = width;
    updateGeometry();
}

bool ElidedLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize whole = QLabel::minimumSizeHint();
    // A text 200 wide with a minimum of 40 may shrink to 40; one 25 wide stays at 25.
    return {std::min(whole.width(), minimumWidth_), whole.height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect room = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), mode_, room.width());
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

bool ElidedLabel::event(QEvent *event)
{
    // A cut text shows whole in the tooltip unless the label has a tooltip of its own.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (isElided())
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        // Handled here in both cases, so QLabel's own tooltip handling does not run.
        return true;
    }
    return QLabel::event(event);
}
