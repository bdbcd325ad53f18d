#pragma once

#include "core/Result.h"

#include <QString>

// The password that guards the settings panel. Only its Argon2id hash is kept, in a file of the
// user's configuration folder; until the user changes it, the hash of the shipped default counts.
// Only a missing file means the default: a file that holds anything but one valid hash locks the
// panel until it is deleted, so that damaging the file never opens it with the default.
class SettingsPassword {
public:
    // The hash file; by default "SettingsPassword" in the user's configuration folder.
    explicit SettingsPassword(QString filePath = defaultPath());

    static QString defaultPath();

    // What the prompt's answer earns: the panel when it matched; when the hash file exists but
    // holds no valid hash, every answer is refused and locked says how to reset the password.
    struct Check {
        bool matched = false;
        QString locked; // empty unless the hash file is damaged or unreadable
    };
    Check check(const QString &password) const;

    // True when the text is the settings password (whole text, letter case significant).
    bool verify(const QString &password) const { return check(password).matched; }

    // Stores the hash of a new password (owner-only file, written atomically), or fails saying
    // why; an empty password is refused.
    Result<> change(const QString &newPassword) const;

    const QString &filePath() const { return filePath_; }

private:
    // The stored hash, or the default's when the file is absent; an empty hash with the reason
    // when the file exists but cannot be read or holds no valid Argon2id hash.
    QByteArray currentHash(QString &problem) const;

    QString filePath_;
};
