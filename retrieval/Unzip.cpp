#include "retrieval/Unzip.h"

#include <QByteArray>
#include <QFile>

#include <zip.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The member name's last part after "/" or "\"; empty when it is not a usable file name.
QByteArray memberFileName(const char *rawName, zip_uint64_t length)
{
    QByteArray name(rawName, qsizetype(length));
    if (name.contains('\0'))
        return {};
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
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0)
        return false;
    if (system != ZIP_OPSYS_UNIX)
        return false;
    return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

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

bool writeAll(int fd, const char *data, qint64 length)
{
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

int Unzip(const QString &archive, const QString &targetDir, qint64 maxTotalBytes)
{
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip)
        return UnzipError::Open;
    ZipCloser closer{zip};

    const QByteArray dir = QFile::encodeName(targetDir.isEmpty() ? QStringLiteral(".") : targetDir);
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return UnzipError::Write;
    FdCloser dirCloser{dirFd};

    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0)
        return UnzipError::Open;
    qint64 total = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return UnzipError::Open;
        const QByteArray name = memberFileName(st.name, qstrlen(st.name));
        if (name.isEmpty() || isSymbolicLink(zip, i))
            continue;

        zip_file_t *member = zip_fopen_index(zip, i, 0);
        if (!member)
            return UnzipError::Read;
        const QByteArray temporary = ".unzip-" + QByteArray::number(::getpid()) + '-' + name;
        const int fd = ::openat(dirFd, temporary.constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            zip_fclose(member);
            return UnzipError::Write;
        }
        int result = UnzipError::None;
        for (;;) {
            const zip_int64_t n = zip_fread(member, buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0) {
                result = UnzipError::Read;
                break;
            }
            if (n == 0)
                break;
            total += n;
            if (total > maxTotalBytes) {
                result = UnzipError::TooLarge;
                break;
            }
            if (!writeAll(fd, buffer.constData(), n)) {
                result = UnzipError::Write;
                break;
            }
        }
        // zip_fclose reports a CRC mismatch found at the end of the member.
        if (zip_fclose(member) != 0 && result == UnzipError::None)
            result = UnzipError::Read;
        if (::close(fd) != 0 && result == UnzipError::None)
            result = UnzipError::Write;
        if (result == UnzipError::None &&
            ::renameat(dirFd, temporary.constData(), dirFd, name.constData()) != 0)
            result = UnzipError::Write;
        if (result != UnzipError::None) {
            ::unlinkat(dirFd, temporary.constData(), 0);
            return result;
        }
    }
    return UnzipError::None;
}
