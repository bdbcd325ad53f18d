/*
 * Derives a workbook file name from a listing title and picks the folder a save dialog opens in.
 * One settings key links two exports: rememberFolder() writes it from the path of a written
 * workbook, and startFolder() reads it back the next time. No QSettings object is kept between
 * calls.
 */
#include "export/ExportTarget.h"

#include "core/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

namespace {

const QString LastFolderKey = QStringLiteral("export/lastFolder");

// The program's own settings file, whatever the executable is called.
std::unique_ptr<QSettings> userSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("kelmora"), QStringLiteral("kelmora"));
}

} // namespace

namespace ExportTarget {

QString suggestedName(const QString &title)
{
    // Collapses tabs, line breaks and double blanks to single spaces, so the patterns anchored at
    // both ends still match.
    QString name = title.simplified();
    // The title's wording around the period: "Повреди за [месец ] <period> г.".
    static const QRegularExpression lead(QStringLiteral("^Повреди за (месец )?"));
    static const QRegularExpression yearMark(QStringLiteral(" г\\.$"));
    name.replace(lead, QStringLiteral("Повреди "));
    name.remove(yearMark);
    // Runs before the suffix is added: "1/2" gives "1_2.xlsx" rather than a file "2.xlsx" in a
    // folder "1".
    for (QChar &c : name) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            c = u'_';
    }
    name = name.trimmed();
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        name = QStringLiteral("Повреди");
    return name + QStringLiteral(".xlsx");
}

QString startFolder()
{
    const QString last = userSettings()->value(LastFolderKey).toString();
    // The remembered folder may have been deleted or unmounted since, or its path may now name a
    // file.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString suggestedPath(const QString &title)
{
    return QDir(startFolder()).filePath(suggestedName(title));
}

void rememberFolder(const QString &writtenFile)
{
    const QString folder = QFileInfo(writtenFile).absolutePath();
    const std::unique_ptr<QSettings> settings = userSettings();
    settings->setValue(LastFolderKey, folder);
    // Writes at once, so that status() below tells of this write; a failure is only logged.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qCWarning(lcExport) << "cannot remember the export folder in" << settings->fileName();
}

} // namespace ExportTarget
