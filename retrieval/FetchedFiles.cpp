#include "retrieval/FetchedFiles.h"

#include "profiles/ProfileStore.h"
#include "retrieval/DeleteFilesQuietly.h"
#include "retrieval/FetchPlan.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

const QString CloseWorkbooks = QStringLiteral("Моля, затворете отворените от EXCEL файлове.");

QString quoted(const QString &name)
{
    return QStringLiteral("„") + name + QStringLiteral("“");
}

bool listedIn(const QStringList &names, const QString &name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

} // namespace

FetchedFiles::FetchedFiles(const QString &folder)
    : folder_(folder.isEmpty() ? QStringLiteral(".") : folder)
{
}

QStringList FetchedFiles::names() const
{
    QFile file(QDir(folder_).filePath(QString::fromLatin1(ListName)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QString name = QString::fromUtf8(line);
        if (IsBareFileName(name) && !listedIn(names, name))
            names.append(name);
    }
    return names;
}

bool FetchedFiles::add(const QString &name) const
{
    if (!IsBareFileName(name))
        return false;
    QStringList list = names();
    if (listedIn(list, name))
        return true;
    list.append(name);
    return writeNames(list);
}

bool FetchedFiles::writeNames(const QStringList &names) const
{
    QSaveFile file(QDir(folder_).filePath(QString::fromLatin1(ListName)));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes;
    for (const QString &name : names)
        bytes += name.toUtf8() + '\n';
    return file.write(bytes) == bytes.size() && file.commit();
}

QString FetchedFiles::removeAll() const
{
    const QStringList listed = names();
    if (listed.isEmpty())
        return {};
    const QDir dir(folder_);
    const QStringList own = {QString::fromLatin1(ProfileStore::FileName),
                             QString::fromLatin1(ListName)};
    // Symbolic links are not listed: the program never creates one.
    QStringList ours;
    for (const QString &entry :
         dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (listedIn(listed, entry) && !listedIn(own, entry))
            ours.append(entry);
    }
    // A workbook still open: nothing is deleted.
    for (const QString &name : std::as_const(ours)) {
        if (IsHeldOpen(dir.filePath(name)))
            return CloseWorkbooks + QStringLiteral("\r\nФайлът ") + quoted(name) +
                   QStringLiteral(" е отворен.");
    }
    QString failed;
    for (const QString &name : std::as_const(ours)) {
        if (!QFile::remove(dir.filePath(name)) && failed.isEmpty())
            failed = name;
    }
    // Names whose files are gone are forgotten; a file that stayed keeps its name listed.
    QStringList remaining;
    for (const QString &name : listed) {
        for (const QString &file : std::as_const(ours)) {
            if (file.compare(name, Qt::CaseInsensitive) == 0 && QFile::exists(dir.filePath(file))) {
                remaining.append(name);
                break;
            }
        }
    }
    writeNames(remaining);
    if (!failed.isEmpty())
        return CloseWorkbooks + QStringLiteral("\r\nФайлът ") + quoted(failed) +
               QStringLiteral(" не може да бъде изтрит.");
    return {};
}
