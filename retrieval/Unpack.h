#pragma once

#include <QString>
#include <QtGlobal>

// The one place the fetch calls the unzip routine: extracts the archive's expected member into
// the working folder and says why it failed, in the user's language. Callable from a worker
// thread. cap bounds the bytes inflated.
struct UnpackResult {
    bool ok = false;
    QString cause; // one line, set on failure
};

#include "retrieval/Unzip.h"

// Default cap on inflated bytes; the user may set another (UnzipCapSetting).
inline constexpr qint64 DefaultInflateCap = DefaultUnzipCap;

UnpackResult UnpackExpectedMember(const QString &archive, const QString &member, qint64 cap);
