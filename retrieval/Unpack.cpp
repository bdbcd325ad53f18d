#include "retrieval/Unpack.h"

#include "retrieval/Unzip.h"

#include <QFileInfo>

UnpackResult UnpackExpectedMember(const QString &archive, const QString &member, qint64 cap)
{
    UnpackResult result;
    switch (Unzip(archive, QStringLiteral("."), cap)) {
    case UnzipError::None:
        break;
    case UnzipError::Open:
        result.cause = QStringLiteral("Архивът „%1“ е повреден или не е zip архив.").arg(archive);
        return result;
    case UnzipError::Read:
        result.cause =
            QStringLiteral("Съдържанието на архива „%1“ е повредено (грешна контролна сума или "
                           "отрязан файл).")
                .arg(archive);
        return result;
    case UnzipError::Write:
        result.cause =
            QStringLiteral("Файлът „%1“ не може да бъде записан в работната папка.").arg(member);
        return result;
    case UnzipError::TooLarge:
        result.cause = QStringLiteral("Разархивираните данни надхвърлят %1 MiB.").arg(cap >> 20);
        return result;
    default:
        result.cause = QStringLiteral("Архивът „%1“ не може да бъде разархивиран.").arg(archive);
        return result;
    }
    const QFileInfo extracted(member);
    if (!extracted.exists() || extracted.isSymLink() || !extracted.isFile()) {
        result.cause = QStringLiteral("Архивът не съдържа файла „%1“.").arg(member);
        return result;
    }
    result.ok = true;
    return result;
}
