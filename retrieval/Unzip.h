#pragma once

#include <QString>
#include <QtGlobal>

// Extracts every member of a zip archive into targetDir under the member's own file name
// (directory parts, "/" or "\" separated, are dropped), overwriting existing files.
// Safe against hostile archives: members whose file name is empty, ".", ".." or holds NUL are
// skipped, symbolic-link members are never created, the archive is checked for consistency
// when opened, CRC errors fail, and the bytes inflated in all are capped so that an archive bomb
// fails instead of filling the disk. Each member is written to a temporary file that is renamed
// into place only when complete; nothing is written outside targetDir.
// Returns 0 on success, a positive value on failure.
namespace UnzipError {
enum : int {
    None = 0,
    Open = 1,       // not an archive, corrupt or inconsistent
    Read = 2,       // a member cannot be read or inflated (CRC error, truncation)
    Write = 3,      // the target file cannot be written
    TooLarge = 4,   // the inflated bytes exceed the cap
};
}

inline constexpr qint64 DefaultUnzipCap = qint64(4) << 30; // 4 GiB

int Unzip(const QString &archive, const QString &targetDir, qint64 maxTotalBytes = DefaultUnzipCap);
