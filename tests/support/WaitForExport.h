#pragma once

#include "ui/shell/MainWindow.h"

#include <QTest>

// Handles events until the window's export has ended and its outcome has been shown: the export
// builds and saves on a worker while the window goes on.
inline bool waitForExport(const MainWindow &form, int timeoutMs = 120000)
{
    return QTest::qWaitFor([&form] { return !form.exportRunning(); }, timeoutMs);
}
