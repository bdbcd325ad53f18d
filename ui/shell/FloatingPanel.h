#pragma once

#include <QFrame>

// A raised panel over the window that the user drags by its own surface (a press on one of its
// controls does not drag). The detail and settings panels are of this kind.
class FloatingPanel : public QFrame {
    Q_OBJECT
public:
    FloatingPanel(const QString &objectName, QSize size, QWidget *parent);

    // The drag: a press at pos (panel coordinates) starts it, each move shifts the panel by the
    // distance from the press, the release ends it.
    void ControlMouseDown(QPoint pos);
    void ControlMouseMove(QPoint pos);
    void ControlMouseUp(QPoint pos);
    bool dragging() const { return dragging_; }
    QPoint dragStart() const { return dragStart_; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPoint dragStart_;
    bool dragging_ = false;
};
