/*
 * Lays out a gauge, a label and a cancel button in one row of fixed height and passes values on to
 * them. A run begins with start(), which resets the gauge and shows the strip, goes on through the
 * setters and ends with finish(). The cancel button only emits a signal; ending the work is left
 * to whoever is connected.
 */
#include "ui/fetch/ProgressStrip.h"

#include "ui/fetch/Gauge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

ProgressStrip::ProgressStrip(QWidget *parent) : QGroupBox(parent)
{
    setObjectName(QStringLiteral("progressStrip"));
    setFixedHeight(44);
    gauge_ = new Gauge(this);
    gauge_->setObjectName(QStringLiteral("progressGauge"));
    gauge_->setAccessibleName(QStringLiteral("Напредък"));
    gauge_->setFixedSize(100, 15);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("progressText"));
    QFont statusFont = font();
    statusFont.setPixelSize(13);
    statusFont.setBold(true);
    text_->setFont(statusFont);
    text_->setFixedHeight(20);
    text_->setMinimumWidth(100);
    cancel_ = new QPushButton(QStringLiteral("Отказ"), this);
    cancel_->setObjectName(QStringLiteral("btn_cancel"));
    cancel_->setFixedSize(70, 24);
    cancel_->hide();

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 12, 7, 8);
    row->setSpacing(10);
    row->addWidget(gauge_, 0, Qt::AlignTop | Qt::AlignLeft);
    row->addWidget(text_, 1, Qt::AlignTop);
    row->addWidget(cancel_, 0, Qt::AlignTop);
    connect(cancel_, &QPushButton::clicked, this, &ProgressStrip::cancelClicked);
    // Hidden explicitly, so that showing the parent window does not bring the strip up with it.
    hide();
}

void ProgressStrip::start(const QString &text, qint64 max, bool cancellable)
{
    text_->setText(text);
    gauge_->setMaxValue(max);
    gauge_->setProgress(0);
    // Set on each start, since runs with and without a cancel button share the strip.
    cancel_->setVisible(cancellable);
    show();
}

void ProgressStrip::setText(const QString &text)
{
    text_->setText(text);
}

void ProgressStrip::setMaxValue(qint64 max)
{
    gauge_->setMaxValue(max);
}

void ProgressStrip::setProgress(qint64 progress)
{
    gauge_->setProgress(progress);
}

qint64 ProgressStrip::progress() const
{
    return gauge_->progress();
}

void ProgressStrip::finish()
{
    hide();
    cancel_->hide();
    text_->clear();
    gauge_->setProgress(0);
}

void ProgressStrip::clearText()
{
    text_->clear();
}
