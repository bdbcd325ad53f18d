#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One connection of the profile file: caret-separated fields, read by name. The line is kept as
// its raw parts, so a profile read from the file and written back gives the same text, fields
// this program does not know and a last field without its caret included.
class Profile {
public:
    // Field numbers (from 1) of the profile line.
    enum class Field {
        Name = 1,     // connection name, shown in the connection lists
        Host,         // "host[:port]"
        User,         // user name
        Password,     // scrambled password
        Directory,    // remote directory
        FileSuffix,   // new connection: file suffix; old connection: file name
        LinkType,     // "Нова", "Стара" or empty
        Passive,      // "1": passive mode
        Socks5,       // "1": through the SOCKS5 proxy
        Socks5Server, // proxy "server:port"
        Tls,          // "1": explicit TLS required; absent or anything else: plain FTP
    };

    // The link type text of an old connection.
    static const QString OldLinkType; // "Стара"

    static Profile fromLine(const QString &line);
    QString toLine() const;
    static QList<Profile> fromLines(const QStringList &lines);
    static QStringList toLines(const QList<Profile> &profiles);

    // Field f as GetFields(line, f, 1, "^") gives it: empty when the line is shorter, and a last
    // field without its caret loses its last character.
    QString field(Field f) const;
    // Sets field f, adding empty fields before it as needed; f ends with its caret.
    void setField(Field f, const QString &text);

    QString name() const { return field(Field::Name); }
    QString host() const { return field(Field::Host); }
    QString user() const { return field(Field::User); }
    QString scrambledPassword() const { return field(Field::Password); }
    QString directory() const { return field(Field::Directory); }
    QString fileSuffix() const { return field(Field::FileSuffix); }
    QString linkType() const { return field(Field::LinkType); }
    // An old connection's link type is exactly "Стара" (letter case significant); any other value,
    // "стара" and an empty field included, makes a new connection.
    bool isOldConnection() const { return linkType() == OldLinkType; }
    bool passive() const { return isOn(Field::Passive); }
    bool socks5() const { return isOn(Field::Socks5); }
    QString socks5Server() const { return field(Field::Socks5Server); }
    bool tls() const { return isOn(Field::Tls); }

    friend bool operator==(const Profile &a, const Profile &b) { return a.parts_ == b.parts_; }

private:
    // A flag field is on when it is exactly "1".
    bool isOn(Field f) const { return field(f) == QLatin1String("1"); }

    QStringList parts_; // the line split at every caret
};
