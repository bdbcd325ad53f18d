/*
 * Turns mouse events on the panel's bare surface into a drag. A press stores its position, moves
 * shift the panel while dragging_ is set, and the release clears it; other events go on to QFrame.
 */
#include "ui/shell/FloatingPanel.h"

#include <QMouseEvent>

FloatingPanel::FloatingPanel(const QString &objectName, QSize size, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(objectName);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);
    setAutoFillBackground(true);
    resize(size);
    hide();
}

void FloatingPanel::ControlMouseDown(QPoint pos)
{
    dragStart_ = pos;
    dragging_ = true;
}

void FloatingPanel::ControlMouseMove(QPoint pos)
{
    // Positions are relative to the panel, which moves along, so dragStart_ stays fixed. Pressed
    // at (10, 10) and moved to (15, 12), the panel shifts by (5, 2) and the pointer is at (10, 10)
    // again.
    if (dragging_)
        move(this->pos() + pos - dragStart_);
}

void FloatingPanel::ControlMouseUp(QPoint)
{
    dragging_ = false;
}

void FloatingPanel::mousePressEvent(QMouseEvent *event)
{
    // Only a press on the panel's own surface starts a drag; a control's own press is its own.
    const QPoint pos = event->position().toPoint();
    if (!childAt(pos)) {
        ControlMouseDown(pos);
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void FloatingPanel::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging_) {
        ControlMouseMove(event->position().toPoint());
        event->accept();
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent *event)
{
    if (dragging_) {
        ControlMouseUp(event->position().toPoint());
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}
