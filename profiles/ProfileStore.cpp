#include "profiles/ProfileStore.h"

#include "core/Log.h"
#include "records/Cp1251.h"
#include "records/RecordFormat.h"

#include <QFile>
#include <QSaveFile>

namespace ProfileStore {

LoadResult load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcProfiles) << "cannot open" << path << ":" << file.errorString();
        return {false, {}, file.errorString()};
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qCWarning(lcProfiles) << "cannot read" << path << ":" << file.errorString();
        return {false, {}, file.errorString()};
    }
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);

    LoadResult result{true, {}, {}};
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        result.lines.append(Cp1251::decode(QByteArrayView(bytes).sliced(start, i - start)));
        if (c == '\r' && i + 1 < size && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        result.lines.append(Cp1251::decode(QByteArrayView(bytes).sliced(start)));
    // Connection names only: the lines hold the (scrambled) passwords.
    QStringList names;
    for (const QString &line : std::as_const(result.lines))
        names.append(field(line, 1));
    qCInfo(lcProfiles) << "read" << result.lines.size() << "connections from" << path << ":" << names;
    return result;
}

namespace {

// A line in Windows-1251. The replacement character stands for the byte 0x98, which has no
// character in the code page: reading a file and writing it back keeps that byte.
std::optional<QByteArray> encodeLine(const QString &line)
{
    if (!line.contains(QChar(0xFFFD)))
        return Cp1251::encode(line);
    QByteArray bytes;
    for (const QStringView part : QStringView(line).split(QChar(0xFFFD))) {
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

QString save(const QString &path, const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        const std::optional<QByteArray> encoded = encodeLine(line);
        if (!encoded) {
            qCWarning(lcProfiles) << "not written" << path << ": a text Windows-1251 cannot hold";
            return QStringLiteral("Текстът съдържа знаци, които не могат да бъдат записани.");
        }
        bytes += *encoded;
        bytes += "\r\n";
    }
    QSaveFile file(path);
    const auto failed = [&] {
        qCWarning(lcProfiles) << "cannot write" << path << ":" << file.errorString();
        return file.errorString();
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return failed();
    }
    if (!file.commit())
        return failed();
    qCInfo(lcProfiles) << "wrote" << lines.size() << "connections to" << path;
    return {};
}

QString field(const QString &line, int n)
{
    return GetFields(QStringView(line), n, 1, QChar(u'^'));
}

} // namespace ProfileStore
