#pragma once

#include <QLabel>

// A one-line label that shows its text elided to the room the layout gives it instead of
// widening the window or running past its edge; text() stays the whole text, which the tooltip
// shows while it is cut. The layout may shrink it down to minimumWidthHint (at most the whole
// text's width).
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget *parent = nullptr);

    void setMinimumWidthHint(int width);
    // True when the text does not fit and is shown cut.
    bool isElided() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    Qt::TextElideMode mode_;
    int minimumWidth_ = 40;
};
