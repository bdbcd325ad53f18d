/*
 * Turns the byte counts sampled at timer ticks into progress values and, at intervals, a status
 * text; the caller holds the counters between ticks.
 */
#include "retrieval/TransferMonitor.h"

namespace TransferMonitor {

QString speedText(qint64 byteCount, qint64 lastByteCount)
{
    return QStringLiteral("Приети - ") + QString::number(byteCount / 1024) + QStringLiteral(" kB") +
           QStringLiteral(" Скорост - ") + QString::number((byteCount - lastByteCount) * 2) +
           QStringLiteral(" Bps");
}

Tick tick(int &tickCounter, qint64 &lastByteCount, qint64 byteCount, bool busy)
{
    Tick result;
    result.progress = byteCount;
    // From 1, four ticks raise the counter to 5; the fifth writes the label.
    if (tickCounter < 5) {
        ++tickCounter;
    } else {
        result.label = speedText(byteCount, lastByteCount);
        lastByteCount = byteCount;
        tickCounter = 1;
    }
    result.transferOver = !busy;
    return result;
}

} // namespace TransferMonitor
