#pragma once

#include <QString>
#include <cerrno>

// The user's words for a local file that could not be written or read, from the errno of the
// failure. Every subsystem that writes or reads a file of the user's (the download, the
// unpacking, the export, the profile file) reports it through here, so one cause reads the same
// wherever it happens.

// Why, without the file: "няма място на диска", "няма право за запис в работната папка", …
inline QString LocalFileCause(int errorNumber, bool writing)
{
    switch (errorNumber) {
    case EACCES:
    case EPERM:
        return writing ? QStringLiteral("няма право за запис в работната папка")
                       : QStringLiteral("няма право за четене");
    case EROFS:
        return QStringLiteral("работната папка е само за четене");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("няма място на диска");
    case EFBIG:
        return QStringLiteral("файлът надхвърля позволения размер");
    case ENOENT:
        return QStringLiteral("файлът липсва");
    case EISDIR:
        return QStringLiteral("под това име има папка");
    default:
        return QStringLiteral("системна грешка %1").arg(errorNumber);
    }
}

// "Файлът „name“ не може да бъде записан: <cause>." (прочетен when reading).
inline QString LocalFileFailure(const QString &name, int errorNumber, bool writing)
{
    return (writing ? QStringLiteral("Файлът „%1“ не може да бъде записан: %2.")
                    : QStringLiteral("Файлът „%1“ не може да бъде прочетен: %2."))
        .arg(name, LocalFileCause(errorNumber, writing));
}
