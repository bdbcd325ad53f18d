#pragma once

#include <QGroupBox>

class Gauge;
class QLabel;
class QPushButton;

// The strip under the top row that shows a fetch's steps and progress (with "Отказ") and an
// export's progress. Hidden while nothing runs.
class ProgressStrip : public QGroupBox {
    Q_OBJECT
public:
    explicit ProgressStrip(QWidget *parent);

    // Shows the strip with a text and an empty bar of max steps; cancellable shows "Отказ".
    void start(const QString &text, qint64 max, bool cancellable);
    void setText(const QString &text);
    void setMaxValue(qint64 max);
    void setProgress(qint64 progress);
    qint64 progress() const;
    // Hidden, text cleared, bar at 0.
    void finish();
    // The text alone cleared, the strip left as it is.
    void clearText();

signals:
    void cancelClicked();

private:
    Gauge *gauge_;
    QLabel *text_;
    QPushButton *cancel_;
};
