/*
 * Checks an entered settings password against an Argon2id hash string and replaces that string
 * when the password changes. A check picks the hash first, the built-in one if the file is
 * missing, and then lets libsodium compare. An unusable file yields an empty hash and a message,
 * which refuses every answer. A change hashes the new password before it touches the disk, then
 * writes the file in one atomic step. Nothing is cached between calls, so a changed file counts
 * from the next check.
 */
#include "profiles/SettingsPassword.h"

#include "core/LocalFileError.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <sodium.h>

namespace {

// Argon2id hash of the shipped default password.
constexpr char DefaultHash[] = "$argon2id$v=19$m=65536,t=2,p=1$KX68HkBQoUT3hDP7Tg+zTQ$"
                               "cCWx1EBzt7FB9AvZ9svaU4k16dENTrdoclinCuLqSS0";

bool sodiumReady()
{
    // sodium_init() returns 0 the first time, 1 when already initialised and -1 on failure, so
    // both non-negative results count. The static keeps the first outcome, a failure included,
    // until the program ends.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

SettingsPassword::SettingsPassword(QString filePath) : filePath_(std::move(filePath)) {}

QString SettingsPassword::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/SettingsPassword");
}

QByteArray SettingsPassword::currentHash(QString &problem) const
{
    QFile file(filePath_);
    if (!file.exists())
        return QByteArray(DefaultHash);
    // One hash and a line end; anything much longer is no hash of ours.
    constexpr qint64 MaxFileSize = 1024;
    QString why;
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
    } else {
        // Trimming drops the line end that change() writes. The size must stay below
        // crypto_pwhash_STRBYTES to leave room for the terminating NUL, and an inner NUL would cut
        // the C string short. The rehash test serves only as a parser: 0 and 1 both mean a
        // readable hash, so one made with other cost settings is still accepted, and -1 is
        // refused.
        const QByteArray stored = file.read(MaxFileSize + 1).trimmed();
        if (file.error() != QFileDevice::NoError)
            why = file.errorString();
        else if (stored.startsWith("$argon2id$") && stored.size() < crypto_pwhash_STRBYTES &&
                 !stored.contains('\0') && sodiumReady() &&
                 crypto_pwhash_str_needs_rehash(stored.constData(),
                                                crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                crypto_pwhash_MEMLIMIT_INTERACTIVE) >= 0)
            return stored;
        else
            why = QStringLiteral("файлът не съдържа валидна парола");
    }
    // The two-argument arg() fills all places at once, so a "%2" inside the path stays as it is.
    problem = QStringLiteral("Файлът с паролата за настройките %1 е повреден или не може да "
                             "бъде прочетен (%2), затова настройките са заключени. За да бъде "
                             "възстановена първоначалната парола, изтрийте файла %1.")
                  .arg(filePath_, why);
    return {};
}

SettingsPassword::Check SettingsPassword::check(const QString &password) const
{
    Check result;
    const QByteArray hash = currentHash(result.locked);
    if (hash.isEmpty() || !sodiumReady())
        return result;
    const QByteArray bytes = password.toUtf8();
    result.matched =
        crypto_pwhash_str_verify(hash.constData(), bytes.constData(), quint64(bytes.size())) == 0;
    return result;
}

Result<> SettingsPassword::change(const QString &newPassword) const
{
    if (newPassword.isEmpty())
        return Failed{0, QStringLiteral("Паролата не може да бъде празна.")};
    if (!sodiumReady())
        return Failed{0, QStringLiteral("Библиотеката libsodium не може да бъде заредена.")};
    const QByteArray bytes = newPassword.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, bytes.constData(), quint64(bytes.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return Failed{0, QStringLiteral("Няма достатъчно памет за изчисляване на паролата.")};

    const QString folder = QFileInfo(filePath_).absolutePath();
    if (!QDir().mkpath(folder))
        return Failed{0, QStringLiteral("Папката %1 не може да бъде създадена.").arg(folder)};
    // mkpath() also succeeds for an existing folder, so its permissions are narrowed too.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(filePath_);
    // The errno of the system call that failed, read before anything else can change it.
    const auto failed = [&] {
        const int errorNumber = errno;
        qCWarning(lcProfiles) << "cannot write the settings password hash to" << filePath_ << ":"
                              << file.errorString();
        // Zero means no system call left an error number, so Qt's own text is the reason.
        if (errorNumber == 0)
            return Failed{0, file.errorString()};
        return Failed{errorNumber, LocalFileCause(errorNumber, true)};
    };
    // Successful calls do not reset errno; without this an older error could be reported as the
    // cause.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    // Set before the hash is written, so its bytes are not exposed under wider permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray line = QByteArray(hash) + '\n';
    errno = 0;
    if (file.write(line) != line.size()) {
        // The failure is taken before cancelWriting(), which could change errno.
        const Failed failure = failed();
        file.cancelWriting();
        return failure;
    }
    errno = 0;
    if (!file.commit())
        return failed();
    qCInfo(lcProfiles) << "settings password hash written to" << filePath_;
    return {};
}
