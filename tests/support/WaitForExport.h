#pragma once

#include "app/Unit1.h"

#include <QTest>

// Handles events until the window's export has ended and its outcome has been shown: the export
// builds and saves on a worker while the window goes on.
inline bool waitForExport(const TForm1 &form, int timeoutMs = 120000)
{
    return QTest::qWaitFor([&form] { return !form.exportRunning(); }, timeoutMs);
}
