/*
 * Keeps a 64-bit maximum and progress and maps both onto the bar's int range again whenever either
 * changes.
 */
#include "ui/fetch/Gauge.h"

#include <algorithm>

namespace {
constexpr qint64 Steps = 1'000'000;
}

Gauge::Gauge(QWidget *parent) : QProgressBar(parent)
{
    setTextVisible(false);
    apply();
}

void Gauge::setMaxValue(qint64 max)
{
    max_ = std::max<qint64>(0, max);
    progress_ = std::clamp<qint64>(progress_, 0, max_);
    apply();
}

void Gauge::setProgress(qint64 progress)
{
    progress_ = std::clamp<qint64>(progress, 0, max_);
    apply();
}

void Gauge::apply()
{
    if (max_ == 0) {
        // Range 0..1 at 0: an empty bar rather than the busy indicator of 0..0.
        setRange(0, 1);
        setValue(0);
    } else if (max_ <= Steps) {
        setRange(0, int(max_));
        setValue(int(progress_));
    } else {
        setRange(0, int(Steps));
        // Multiplied before dividing, as integer division first would give 0: 1,500,000 of
        // 3,000,000 becomes 500,000 of the 1,000,000 steps.
        setValue(int(progress_ * Steps / max_));
    }
}
