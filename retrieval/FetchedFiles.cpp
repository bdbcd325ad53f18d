#include "retrieval/FetchedFiles.h"

#include "core/Log.h"
#include "retrieval/FetchPlan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString CloseWorkbooks = QStringLiteral("Моля, затворете отворените от EXCEL файлове.");
// A list longer than this is not one the program wrote.
constexpr qint64 ListMaxBytes = 1 << 20;

QString quoted(const QString &name)
{
    return QStringLiteral("„") + name + QStringLiteral("“");
}

// True when the file at path is held open by LibreOffice: its lock file ".~lock.NAME#" (NAME the
// file's own name, as it stands) lies beside it.
bool IsHeldOpen(const QString &path)
{
    const QFileInfo file(path);
    struct stat st {};
    const QString lock =
        file.dir().filePath(QStringLiteral(".~lock.") + file.fileName() + QStringLiteral("#"));
    return ::lstat(QFile::encodeName(lock).constData(), &st) == 0;
}

// True for a regular file at path (a link is not followed).
bool isRegularFile(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

FetchedFiles::FetchedFiles(const QString &folder)
    : folder_(folder.isEmpty() ? QStringLiteral(".") : folder)
{
}

bool FetchedFiles::producedBy(const QString &baseName, const QString &name)
{
    if (baseName.isEmpty() || name.isEmpty())
        return false;
    if (name == baseName)
        return true;
    const QString month = ArchiveName(baseName, QStringLiteral("0000"), 0).chopped(4);
    // The same shape as ArchiveName: stem, 4 digits, extension.
    const qsizetype digitsAt =
        baseName.indexOf(QLatin1Char('.')) < 0 ? 0 : baseName.indexOf(QLatin1Char('.'));
    if (name.size() != month.size() || !name.startsWith(month.left(digitsAt)) ||
        !name.endsWith(month.mid(digitsAt + 4)))
        return false;
    const QStringView digits = QStringView(name).mid(digitsAt, 4);
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int monthNumber = digits.mid(2).toInt();
    return monthNumber >= 1 && monthNumber <= 12;
}

QStringList FetchedFiles::names() const
{
    const QByteArray path =
        QFile::encodeName(QDir(folder_).filePath(QString::fromLatin1(ListName)));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= ListMaxBytes) {
        bytes.resize(st.st_size);
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        bytes.truncate(done);
    }
    ::close(fd);
    QStringList names;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QString name = QString::fromUtf8(line);
        if (IsBareFileName(name) && !names.contains(name))
            names.append(name);
    }
    return names;
}

bool FetchedFiles::add(const QString &name) const
{
    if (!IsBareFileName(name))
        return false;
    QStringList list = names();
    if (list.contains(name))
        return true;
    list.append(name);
    return writeNames(list);
}

bool FetchedFiles::writeNames(const QStringList &names) const
{
    // A new file under a temporary name renamed over the list: a link in the list's place is
    // replaced, never written through.
    const QDir dir(folder_);
    const QByteArray target = QFile::encodeName(dir.filePath(QString::fromLatin1(ListName)));
    const QByteArray temporary = target + ".tmp";
    ::unlink(temporary.constData());
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    QByteArray bytes;
    for (const QString &name : names)
        bytes += name.toUtf8() + '\n';
    bool ok = true;
    for (qint64 done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += qMax<ssize_t>(n, 0);
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

Result<> FetchedFiles::removeAll(const QString &baseName) const
{
    const QStringList listed = names();
    if (listed.isEmpty())
        return {};
    const QDir dir(folder_);
    // Only what this connection can have fetched, by its exact name, and never a link or folder.
    QStringList ours;
    for (const QString &name : listed) {
        if (!producedBy(baseName, name) || IsOwnFileName(name)) {
            qCInfo(lcFtp) << "fetched list: not deleting" << name << "(not a name of" << baseName
                          << ")";
            continue;
        }
        if (isRegularFile(dir.filePath(name)))
            ours.append(name);
    }
    // A workbook still open: nothing is deleted.
    for (const QString &name : std::as_const(ours)) {
        if (IsHeldOpen(dir.filePath(name)))
            return Failed{0, CloseWorkbooks + QStringLiteral("\r\nФайлът ") + quoted(name) +
                                 QStringLiteral(" е отворен.")};
    }
    QString failed;
    for (const QString &name : std::as_const(ours)) {
        if (!QFile::remove(dir.filePath(name)) && failed.isEmpty())
            failed = name;
    }
    // Names whose files are gone are forgotten; a file that stayed keeps its name listed.
    QStringList remaining;
    for (const QString &name : std::as_const(ours))
        if (isRegularFile(dir.filePath(name)))
            remaining.append(name);
    writeNames(remaining);
    if (!failed.isEmpty())
        return Failed{0, CloseWorkbooks + QStringLiteral("\r\nФайлът ") + quoted(failed) +
                             QStringLiteral(" не може да бъде изтрит.")};
    return {};
}
