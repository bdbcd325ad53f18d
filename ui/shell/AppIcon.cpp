/*
 * Gathers the embedded PNGs into one icon and offers it as the fallback for the desktop theme's
 * icon.
 */
#include "ui/shell/AppIcon.h"

#include <QDirIterator>

QIcon embeddedApplicationIcon()
{
    QIcon icon;
    // One file per size: :/icons/<n>x<n>/kelmora.png.
    QDirIterator sizes(QStringLiteral(":/icons"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (sizes.hasNext()) {
        const QString png = sizes.next() + QStringLiteral("/kelmora.png");
        // A size folder without the file adds nothing.
        if (QFile::exists(png))
            icon.addFile(png);
    }
    return icon;
}

QIcon applicationIcon()
{
    return QIcon::fromTheme(QStringLiteral("kelmora"), embeddedApplicationIcon());
}
