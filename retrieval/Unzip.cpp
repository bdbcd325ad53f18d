/*
 * Extracts the single member named after its archive, and reads the size cap from the settings.
 * Unzip derives the expected name, opens the archive and the target folder, and walks the entries
 * until one matches and is no symbolic link; extractMember then inflates that one in blocks into a
 * temporary file and renames it into place. Each failure returns at once with a code and a
 * message, while scope guards release the archive and the folder.
 */
#include "retrieval/Unzip.h"

#include "core/LocalFileError.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

// The member name's last part after "/" or "\"; empty when it is not a usable file name.
QByteArray memberFileName(const char *rawName, zip_uint64_t length)
{
    QByteArray name(rawName, qsizetype(length));
    if (name.contains('\0'))
        return {};
    // Both separators count, whichever comes last: "a/b\c" gives "c", and a name ending in "/"
    // gives an empty part, which is refused below.
    const qsizetype cut = qMax(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    name = name.mid(cut + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return {};
    return name;
}

bool isSymbolicLink(zip_t *zip, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // An entry whose attributes can't be read counts as an ordinary file; it is then written out
    // as plain bytes, so no link arises from it.
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0)
        return false;
    if (system != ZIP_OPSYS_UNIX)
        return false;
    // Unix archives keep the file mode in the upper 16 bits: 0xA1FF0000 shifted is 0xA1FF, and its
    // type bits 0xA000 mean a link.
    return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
    zip_t *zip;
    ~ZipCloser() { zip_discard(zip); }
};

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QString quoted(const QString &name)
{
    return QStringLiteral("„") + name + QStringLiteral("“");
}

Result<> failure(int error, const QString &cause)
{
    return Failed{error, cause};
}

bool writeAll(int fd, const char *data, qint64 length)
{
    // A write may take only part of the block, so the loop moves on by what was taken. On false,
    // errno still holds the reason, and extractMember reads it.
    while (length > 0) {
        const ssize_t n = ::write(fd, data, size_t(length));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= n;
    }
    return true;
}

} // namespace

QString ExpectedMemberName(const QString &archive)
{
    const QString name = QFileInfo(archive).fileName();
    // Just one suffix goes, and the case must match: "a.zip.zip" gives "a.zip", while "a.ZIP"
    // gives an empty string, which Unzip reports as Missing.
    return name.endsWith(QLatin1String(".zip"), Qt::CaseSensitive) ? name.chopped(4) : QString();
}

QString CapText(qint64 bytes)
{
    constexpr qint64 KiB = 1024;
    // The largest unit that divides evenly wins, so no rounding occurs: 1610612736 is not a whole
    // number of GiB and becomes "1536 MiB", and 1500 stays in bytes.
    if (bytes > 0 && bytes % (KiB * KiB * KiB) == 0)
        return QString::number(bytes / (KiB * KiB * KiB)) + QStringLiteral(" GiB");
    if (bytes > 0 && bytes % (KiB * KiB) == 0)
        return QString::number(bytes / (KiB * KiB)) + QStringLiteral(" MiB");
    if (bytes > 0 && bytes % KiB == 0)
        return QString::number(bytes / KiB) + QStringLiteral(" KiB");
    return QString::number(bytes) + QStringLiteral(" байта");
}

qint64 UnzipCapSetting()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QStringLiteral("kelmora"), QStringLiteral("kelmora"));
    bool isNumber = false;
    const qint64 bytes = settings.value(QStringLiteral("Kelmora/UnzipLimit"))
                             .toString()
                             .trimmed()
                             .toLongLong(&isNumber);
    // toLongLong yields 0 with isNumber false for text that is no number or overflows, so such a
    // setting falls back to the default too.
    return isNumber && bytes > 0 ? bytes : DefaultUnzipCap;
}

namespace {

// Inflates one member into a temporary file of dirFd and renames it to name when complete.
Result<> extractMember(zip_t *zip, zip_uint64_t index, int dirFd, const QByteArray &name,
                       qint64 maxBytes, const std::atomic<bool> *cancel, int fileMode)
{
    const QString shownName = QFile::decodeName(name);
    const QString damaged =
        QStringLiteral("Файлът ") + quoted(shownName) + QStringLiteral(" в архива е повреден.");
    zip_file_t *member = zip_fopen_index(zip, index, 0);
    if (!member)
        return failure(UnzipError::Read, damaged);
    // The temporary file lies in the target folder itself, because a rename can't cross file
    // systems. The process id keeps two running programs apart.
    const QByteArray temporary = ".unzip-" + QByteArray::number(::getpid()) + '-' + name;
    const int fd =
        ::openat(dirFd, temporary.constData(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode_t(fileMode));
    if (fd < 0) {
        // errno is saved first, as zip_fclose may change it before the message is built.
        const int openError = errno;
        zip_fclose(member);
        return failure(UnzipError::Write, LocalFileFailure(shownName, openError, true));
    }
    Result<> result;
    int writeError = 0;
    qint64 total = 0;
    // A cancel is noticed after at most one block (a few milliseconds of inflation).
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            result = failure(UnzipError::Cancelled, QString());
            break;
        }
        const zip_int64_t n = zip_fread(member, buffer.data(), zip_uint64_t(buffer.size()));
        if (n < 0) {
            result = failure(UnzipError::Read, damaged);
            break;
        }
        if (n == 0)
            break;
        total += n;
        // Checked before the block is written, so the file on disk never exceeds maxBytes. A
        // member of exactly maxBytes passes.
        if (total > maxBytes) {
            result =
                failure(UnzipError::TooLarge, QStringLiteral("Разархивираният файл надхвърля ") +
                                                  CapText(maxBytes) + QLatin1Char('.'));
            break;
        }
        if (!writeAll(fd, buffer.constData(), n)) {
            writeError = errno;
            result = failure(UnzipError::Write, LocalFileFailure(shownName, writeError, true));
            break;
        }
    }
    // zip_fclose reports a CRC mismatch found at the end of the member.
    if (zip_fclose(member) != 0 && result.ok())
        result = failure(UnzipError::Read, damaged);
    // Closing can report a write error that was held back until now. The result.ok() test here and
    // above keeps the first failure as the one reported.
    if (::close(fd) != 0 && result.ok())
        result = failure(UnzipError::Write, LocalFileFailure(shownName, errno, true));
    // Up to this step the existing target is untouched; the rename replaces it in one go. If
    // anything failed, the temporary file is removed instead.
    if (result.ok() && ::renameat(dirFd, temporary.constData(), dirFd, name.constData()) != 0)
        result = failure(UnzipError::Write, LocalFileFailure(shownName, errno, true));
    if (!result.ok())
        ::unlinkat(dirFd, temporary.constData(), 0);
    return result;
}

} // namespace

Result<> Unzip(const QString &archive, const QString &targetDir, qint64 maxBytes,
               const std::atomic<bool> *cancel, int fileMode)
{
    const QString archiveName = QFileInfo(archive).fileName();
    const QString expected = ExpectedMemberName(archive);
    if (expected.isEmpty())
        return failure(UnzipError::Missing, QStringLiteral("Архивът ") + quoted(archiveName) +
                                                QStringLiteral(" няма разширение .zip."));

    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's headers with each other on opening, and an
    // inconsistent archive is refused here.
    zip_t *zip =
        zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip) {
        if (error == ZIP_ER_NOENT)
            return failure(UnzipError::Open, QStringLiteral("Архивът ") + quoted(archiveName) +
                                                 QStringLiteral(" липсва."));
        return failure(UnzipError::Open, QStringLiteral("Архивът ") + quoted(archiveName) +
                                             QStringLiteral(" не е zip архив или е повреден."));
    }
    // Guards the returns below. extractMember closes its member before it returns, so the archive
    // outlives each open member.
    ZipCloser closer{zip};

    const QByteArray dir = QFile::encodeName(targetDir.isEmpty() ? QStringLiteral(".") : targetDir);
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return failure(UnzipError::Write, LocalFileFailure(expected, errno, true));
    FdCloser dirCloser{dirFd};

    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0)
        return failure(UnzipError::Open, QStringLiteral("Архивът ") + quoted(archiveName) +
                                             QStringLiteral(" не е zip архив или е повреден."));
    // Encoded to the file system's bytes, since the entry names are fetched raw below and compared
    // without any conversion.
    const QByteArray wanted = QFile::encodeName(expected);
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            continue;
        if (memberFileName(st.name, qstrlen(st.name)) != wanted || isSymbolicLink(zip, i))
            continue;
        // The first match settles the outcome: if its extraction fails, a later member of the same
        // name is not tried.
        return extractMember(zip, i, dirFd, wanted, maxBytes, cancel, fileMode);
    }
    return failure(UnzipError::Missing,
                   QStringLiteral("Архивът няма файл ") + quoted(expected) + QLatin1Char('.'));
}
