#pragma once

#include <QString>
#include <optional>

// The decisions of the transfer timer, free of widgets: the window's handler feeds in the fetch's
// values and shows what comes back.
namespace TransferMonitor {

// What one timer tick shows.
struct Tick {
    qint64 progress = 0;          // the gauge's new progress
    std::optional<QString> label; // a new status text (every fifth tick)
    bool transferOver = false;    // the download is no longer under way
};

// One tick. tickCounter and lastByteCount are the monitor's state: 1 and 0 at the start.
Tick tick(int &tickCounter, qint64 &lastByteCount, qint64 byteCount, bool busy);

// "Приети - <kB> kB Скорост - <Bps> Bps" for b bytes so far and last at the previous sample.
QString speedText(qint64 byteCount, qint64 lastByteCount);

} // namespace TransferMonitor
