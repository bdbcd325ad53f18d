#include "profiles/ProfileStore.h"

#include "core/LocalFileError.h"
#include "core/Log.h"
#include "records/Cp1251.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace ProfileStore {

namespace {

// Reads the whole file at path; fails with the errno of the failure.
std::optional<QByteArray> readWhole(const QString &path, int &errorNumber)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorNumber = errno;
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            errorNumber = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

// The line (from 1) that holds the byte at position pos, counting CR LF, LF and CR as line ends.
int lineOf(const QByteArray &bytes, qsizetype pos)
{
    int line = 1;
    for (qsizetype i = 0; i < pos; ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= pos || bytes[i + 1] != '\n')))
            ++line;
    }
    return line;
}

} // namespace

Result<Loaded> load(const QString &path)
{
    int errorNumber = 0;
    std::optional<QByteArray> read = readWhole(path, errorNumber);
    if (!read) {
        qCWarning(lcProfiles) << "cannot read" << path << ":" << std::strerror(errorNumber);
        return Failed{errorNumber, LocalFileCause(errorNumber, false)};
    }
    QByteArray &bytes = *read;

    Loaded result{{}, {FileState::Whole, 0, {}}};
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) {
        result.state = {FileState::CutAtNul, lineOf(bytes, nul), {}};
        bytes.truncate(nul);
    }
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        result.profiles.append(
            Profile::fromLine(Cp1251::decode(QByteArrayView(bytes).sliced(start, i - start))));
        if (c == '\r' && i + 1 < size && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        result.profiles.append(
            Profile::fromLine(Cp1251::decode(QByteArrayView(bytes).sliced(start))));
    // Connection names only: the lines hold the (scrambled) passwords.
    QStringList names;
    for (const Profile &profile : std::as_const(result.profiles))
        names.append(profile.name());
    qCInfo(lcProfiles) << "read" << result.profiles.size() << "connections from" << path << ":"
                       << names;
    return result;
}

FileState stateAfter(const Result<Loaded> &loaded)
{
    if (!loaded)
        return {FileState::Unreadable, 0, loaded.why()};
    return loaded.value().state;
}

QString cutWarning(const FileState &state)
{
    if (state.kind != FileState::CutAtNul)
        return {};
    return QStringLiteral("Файлът %1 съдържа нулев байт (NUL) на ред %2: текстът след него не е "
                          "прочетен и връзките, записани след него, не са в списъка. Поправете "
                          "файла, преди да запазите настройките.")
        .arg(QLatin1String(FileName))
        .arg(state.nulLine);
}

namespace {

bool holdsLineBreak(QStringView text)
{
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

// A line in Windows-1251. The replacement character stands for the byte 0x98, which has no
// character in the code page: reading a file and writing it back keeps that byte. A line end or
// NUL inside a line would split it or end the file on the next load: refused.
std::optional<QByteArray> encodeLine(QStringView line)
{
    if (holdsLineBreak(line))
        return std::nullopt;
    if (!line.contains(QChar(0xFFFD)))
        return Cp1251::encode(line);
    QByteArray bytes;
    for (const QStringView part : line.split(QChar(0xFFFD))) {
        const std::optional<QByteArray> encoded = Cp1251::encode(part);
        if (!encoded)
            return std::nullopt;
        bytes += *encoded;
        bytes += '\x98';
    }
    bytes.chop(1);
    return bytes;
}

} // namespace

Result<> save(const QString &path, const QList<Profile> &profiles)
{
    QByteArray bytes;
    for (const Profile &profile : profiles) {
        const std::optional<QByteArray> encoded = encodeLine(profile.toLine());
        if (!encoded) {
            qCWarning(lcProfiles) << "not written" << path << ": a text Windows-1251 cannot hold";
            return Failed{
                0, QStringLiteral("Текстът съдържа знаци, които не могат да бъдат записани.")};
        }
        bytes += *encoded;
        bytes += "\r\n";
    }
    QSaveFile file(path);
    // The errno of the system call that failed, read before anything else can change it.
    const auto failed = [&] {
        const int errorNumber = errno;
        qCWarning(lcProfiles) << "cannot write" << path << ":" << file.errorString();
        if (errorNumber == 0)
            return Failed{0, file.errorString()};
        return Failed{errorNumber, LocalFileCause(errorNumber, true)};
    };
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        const Failed failure = failed();
        file.cancelWriting();
        return failure;
    }
    errno = 0;
    if (!file.commit())
        return failed();
    qCInfo(lcProfiles) << "wrote" << profiles.size() << "connections to" << path;
    return Result<>();
}

bool canStore(QStringView text)
{
    return encodeLine(text).has_value();
}

} // namespace ProfileStore
