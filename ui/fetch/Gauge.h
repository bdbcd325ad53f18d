#pragma once

#include <QProgressBar>

// A progress gauge without text. A maximum of 0 shows an empty bar (not Qt's busy bar), and
// 64-bit values are scaled into the range QProgressBar can hold; the progress is kept within
// 0 and the maximum.
class Gauge : public QProgressBar {
    Q_OBJECT
public:
    explicit Gauge(QWidget *parent = nullptr);

    void setMaxValue(qint64 max);
    qint64 maxValue() const { return max_; }
    void setProgress(qint64 progress);
    qint64 progress() const { return progress_; }

private:
    void apply();

    qint64 max_ = 100;
    qint64 progress_ = 0;
};
