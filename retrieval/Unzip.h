#pragma once

#include "core/Result.h"

#include <QString>
#include <QtGlobal>
#include <atomic>

// Why an extraction failed.
namespace UnzipError {
enum : int {
    None = 0,
    Open = 1,      // the archive is missing, not an archive, corrupt or inconsistent
    Read = 2,      // the member cannot be read or inflated (CRC error, truncation)
    Write = 3,     // the target file cannot be written
    TooLarge = 4,  // the member inflates beyond the cap
    Missing = 5,   // no usable member carries the expected name
    Cancelled = 6, // the cancel flag was set; nothing is kept of the member
};
}

inline constexpr qint64 DefaultUnzipCap = qint64(2) << 30; // 2 GiB

// Extracts from a zip archive the one member the archive is expected to hold: the member whose
// file name (the part after the last "/" or "\", compared byte for byte) equals the archive's
// own file name less its final ".zip". Every other member is skipped, so an archive cannot
// replace any other file of targetDir. A symbolic-link member is never created; of several
// members with the expected name the first usable one is taken.
// The archive is checked for consistency when opened, CRC errors fail, and at most maxBytes are
// inflated: a member that inflates further fails with TooLarge and nothing is kept of it. The
// member is written to a temporary file in targetDir and renamed over the target only when
// complete, so a failure leaves an existing file of that name as it was. Nothing is written
// outside targetDir (empty: the current folder).
// A set cancel flag is noticed between two blocks of the inflation (a few milliseconds) and ends
// it with Cancelled. The member is created with fileMode (less the umask).
// On failure the code is an UnzipError and the reason one Bulgarian line (for a second line under
// the extraction error).
// Uses no Qt GUI and no global state: it may run on any thread, several at a time on different
// archives.
Result<> Unzip(const QString &archive, const QString &targetDir, qint64 maxBytes = DefaultUnzipCap,
               const std::atomic<bool> *cancel = nullptr, int fileMode = 0644);

// The member name Unzip looks for in archive: its file name less a final ".zip".
QString ExpectedMemberName(const QString &archive);

// "2 GiB", "1 MiB", "512 KiB" or "<n> байта": a cap as the failure text names it.
QString CapText(qint64 bytes);

// The cap on inflated bytes from the user's settings: key "Kelmora/UnzipLimit" (a number of
// bytes) in the program's user settings ($XDG_CONFIG_HOME/kelmora/kelmora.conf). DefaultUnzipCap
// when the key is absent, not a number, or not above 0. Safe to call from any thread.
qint64 UnzipCapSetting();
