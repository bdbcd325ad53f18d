#pragma once

#include "core/Result.h"

#include <QString>
#include <QStringList>

// The workbooks that fetches over old connections have put into the working folder, remembered
// in a small hidden list beside the profile file (one bare file name per line, UTF-8). Before
// the next such fetch those of them that the connection's naming can produce are deleted, so no
// other file of the folder is ever touched. The list is read and written without following a
// symbolic link: a link in its place is neither read nor written through.
class FetchedFiles {
public:
    // The list's file name in the folder.
    static constexpr char ListName[] = ".kelmora-fetched";

    // Works on the list of folder (the current folder when empty).
    explicit FetchedFiles(const QString &folder = QString());

    // The remembered names. Lines that are not bare file names (empty, ".", "..", holding "/",
    // "\" or NUL) are ignored.
    QStringList names() const;

    // Remembers name, a bare file name of the folder; a name already listed is not repeated.
    // The list is replaced atomically. False when name is not a bare file name or the list
    // cannot be written.
    bool add(const QString &name) const;

    // True when an old connection whose file name is baseName can fetch a workbook called name:
    // baseName itself, or a month's name derived from it (ArchiveName less ".zip": two digits of
    // the year and a month 01-12 between its part before the first "." and its extension).
    // Compared exactly, letter case included.
    static bool producedBy(const QString &baseName, const QString &name);

    // Deletes every regular file of the folder whose name equals a remembered name exactly and
    // that the old connection of baseName can produce (producedBy; the profile file and the list
    // itself excepted), then forgets the deleted names. When one of them is held open by
    // LibreOffice (".~lock.NAME#" beside it) nothing is deleted; when one cannot be deleted the
    // rest are still tried. Fails with the warning to show, whose second line names the file.
    Result<> removeAll(const QString &baseName) const;

private:
    bool writeNames(const QStringList &names) const;

    QString folder_;
};
