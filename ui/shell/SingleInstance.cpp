#include "ui/shell/SingleInstance.h"

#include "ui/shell/MyUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char Magic[4] = {'K', 'L', 'M', 'K'};
constexpr quint8 Version = 1;
constexpr unsigned KnownShiftBits = 63;
// Connections that have not yet sent a whole message; more are refused.
constexpr int MaxPendingConnections = 16;
// How long a connection may take to send its message.
constexpr int ReadTimeoutMs = 2000;

// A folder that only this user can reach: a real directory (no link), owned by us, with no group
// or other permissions. Creates it when absent; tightens its permissions when it is ours.
bool makePrivateFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

// A parent folder others cannot tamper with: a directory owned by us, not writable by others.
bool isSafeParent(const QByteArray &path)
{
    struct stat st {};
    return !path.isEmpty() && path.startsWith('/') && ::stat(path.constData(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

QByteArray SingleInstance::encodeKey(const Key &key)
{
    QByteArray message(MessageSize, '\0');
    uchar *p = reinterpret_cast<uchar *>(message.data());
    std::copy(std::begin(Magic), std::end(Magic), p);
    p[4] = Version;
    p[5] = key.specialKey ? 1 : 0;
    qToLittleEndian<quint16>(key.key, p + 6);
    qToLittleEndian<quint16>(quint16(key.shift & KnownShiftBits), p + 8);
    qToLittleEndian<quint16>(quint16(qBound(0, key.pauseMs, MaxPauseMs)), p + 10);
    return message;
}

std::optional<SingleInstance::Key> SingleInstance::decodeKey(const QByteArray &message)
{
    if (message.size() != MessageSize)
        return std::nullopt;
    const uchar *p = reinterpret_cast<const uchar *>(message.constData());
    if (!std::equal(std::begin(Magic), std::end(Magic), p) || p[4] != Version || p[5] > 1)
        return std::nullopt;
    Key key;
    key.specialKey = p[5] == 1;
    key.key = qFromLittleEndian<quint16>(p + 6);
    key.shift = qFromLittleEndian<quint16>(p + 8);
    key.pauseMs = qFromLittleEndian<quint16>(p + 10);
    if ((key.shift & ~KnownShiftBits) != 0 || key.pauseMs > MaxPauseMs)
        return std::nullopt;
    return key;
}

QString SingleInstance::runtimeFolder()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (isSafeParent(xdg)) {
        const QByteArray folder = xdg + "/kelmora";
        if (makePrivateFolder(folder))
            return QFile::decodeName(folder);
    }
    // No usable runtime folder: a private folder in this user's own cache folder. Not the shared
    // temporary directory, where another user could take the name first and so switch the check
    // off.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    const QByteArray cacheFolder = QFile::encodeName(cache);
    if (!isSafeParent(cacheFolder))
        return {};
    const QByteArray folder = cacheFolder + "/kelmora";
    if (makePrivateFolder(folder))
        return QFile::decodeName(folder);
    return {};
}

QString SingleInstance::displayName()
{
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!wayland.isEmpty())
        return QStringLiteral("wayland:") + wayland;
    // "host:display.screen": the screen number and a "unix" host name the same display.
    QString x11 = qEnvironmentVariable("DISPLAY");
    const qsizetype colon = x11.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const qsizetype dot = x11.indexOf(QLatin1Char('.'), colon);
        if (dot >= 0)
            x11.truncate(dot);
        if (x11.startsWith(QLatin1String("unix:")))
            x11.remove(0, 4);
    }
    return QStringLiteral("x11:") + x11;
}

QString SingleInstance::socketPath(const QString &className, const QString &title)
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return {};
    const QString key = className + QChar(u'\n') + title + QChar(u'\n') + displayName();
    const QByteArray id =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return folder + QStringLiteral("/") + className + QChar(u'-') + QString::fromLatin1(id);
}

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isListening() const
{
    return server_ && server_->isListening();
}

bool SingleInstance::handOver(const QString &className, const QString &title)
{
    const QString path = socketPath(className, title);
    if (path.isEmpty())
        return false; // nowhere safe to meet: run on our own

    // Starts take turns from here until the winner listens. A lock left by a crashed process is
    // recognised by its dead process id and taken over.
    QLockFile lock(path + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(10000);

    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(1000)) {
        // Escape, no modifiers, not an extended key, 10 ms between down and up.
        PostKeyToWindow(&probe, 27, 0, false, 10);
        probe.disconnectFromServer();
        return true;
    }

    // Nobody answers: a socket file there is left by a crashed instance.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(MaxPendingConnections);
    if (!server_->listen(path)) {
        delete server_;
        server_ = nullptr;
    } else {
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    }
    if (locked)
        lock.unlock();
    return false;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        if (findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly).size() >
            MaxPendingConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(MessageSize + 1);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readKey(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A silent or slow peer is dropped.
        QTimer::singleShot(ReadTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            readKey(socket);
    }
}

void SingleInstance::readKey(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < MessageSize)
        return;
    const QByteArray message = socket->read(MessageSize + 1);
    // One message per connection: anything else is dropped without effect.
    const std::optional<Key> key = decodeKey(message);
    socket->abort();
    socket->deleteLater();
    // Escape without modifiers is the hand-over; other keys have no use here.
    if (key && key->key == 27 && key->shift == 0)
        emit raiseRequested();
}
