#pragma once

#include <QString>

// The password that guards the settings panel. Only its Argon2id hash is kept, in a file of the
// user's configuration folder; until the user changes it, the hash of the shipped default counts.
class SettingsPassword {
public:
    // The hash file; by default "SettingsPassword" in the user's configuration folder.
    explicit SettingsPassword(QString filePath = defaultPath());

    static QString defaultPath();

    // True when the text is the settings password (whole text, letter case significant).
    bool verify(const QString &password) const;

    // Stores the hash of a new password (owner-only file, written atomically). Returns an empty
    // text on success, else why it failed; an empty password is refused.
    QString change(const QString &newPassword) const;

    const QString &filePath() const { return filePath_; }

private:
    // The stored hash, or the default's when the file is absent or holds no Argon2id hash.
    QByteArray currentHash() const;

    QString filePath_;
};
