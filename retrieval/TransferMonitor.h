#pragma once

#include "records/FaultRecordList.h"

#include <QString>
#include <functional>
#include <optional>

// The decisions of the transfer timer and of the completion that follows a download, free of
// widgets: the window's handler feeds in the client's values and carries out what comes back.
namespace TransferMonitor {

// What one timer tick shows.
struct Tick {
    qint64 progress = 0;          // the gauge's new progress
    std::optional<QString> label; // a new status text (every fifth tick)
    bool transferOver = false;    // the client is idle: completion follows in this tick
};

// One tick. tickCounter and lastByteCount are the monitor's state: 1 and 0 at the start.
Tick tick(int &tickCounter, qint32 &lastByteCount, qint64 byteCount, bool busy);

// "Приети - <kB> kB Скорост - <Bps> Bps" for b bytes so far and last at the previous sample.
QString speedText(qint64 byteCount, qint32 lastByteCount);

// A transfer succeeded when its last reply code lies between 200 and 299.
bool succeeded(int statusCode);

// What completion needs from the window.
struct Host {
    std::function<void(const QString &)> showError;
    // True when the connection selected now is an old connection.
    std::function<bool()> oldLinkType;
    // Opens a workbook with the desktop's program; done(false) later when that proved impossible.
    std::function<void(const QString &, std::function<void(bool opened)> done)> openWorkbook;
    // Shows a loaded year (FaultRecords replaced, then the tree and grid rebuilt).
    std::function<void(FaultRecordsPtr)> showYear;
};

// The completion steps after the client has quit: judge the status, unpack, hand the file on,
// delete what is no longer needed. Files are taken in the working folder.
void complete(int statusCode, const QString &localFileName, const Host &host);

} // namespace TransferMonitor
