/*
 * Extracts an archive into the current folder through Unzip and confirms that the named file is
 * there afterwards.
 */
#include "retrieval/Unpack.h"

#include "core/Log.h"
#include "retrieval/Unzip.h"

#include <QFileInfo>

UnpackResult UnpackExpectedMember(const QString &archive, const QString &member, qint64 cap)
{
    UnpackResult result;
    const UnzipResult unzip = Unzip(archive, QStringLiteral("."), cap);
    if (!unzip.ok()) {
        qCWarning(lcUnzip) << "extraction of" << member << "from" << archive << "failed:" << unzip.cause;
        result.cause = unzip.cause;
        return result;
    }
    // Unzip picks its member by the archive's name, not by this argument, so a differing name can
    // still fail here after a good extraction.
    const QFileInfo extracted(member);
    if (!extracted.exists() || extracted.isSymLink() || !extracted.isFile()) {
        result.cause = QStringLiteral("Архивът не съдържа файла „%1“.").arg(member);
        return result;
    }
    qCInfo(lcUnzip) << "extracted" << member << extracted.size() << "bytes from" << archive;
    result.ok = true;
    return result;
}
