#pragma once

#include "core/Result.h"
#include "profiles/Profile.h"

#include <QDate>
#include <QString>

// Host and port texts of a profile field "host[:port]": the field with ":" appended, split into
// its first two colon-separated fields.
struct HostAndPort {
    QString host;
    QString port;
};
HostAndPort SplitHostPort(const QString &field);

// True when name is a plain file name in the working folder: not empty, no "/" or "\", not "."
// or "..", no NUL.
bool IsBareFileName(const QString &name);
// True when text holds CR, LF or NUL, which would end an FTP command early.
bool HasLineBreakOrNul(const QString &text);
// True for the program's own files in the working folder (the profile file, the fetched list),
// in any letter case: a fetch never writes over them.
bool IsOwnFileName(const QString &name);

// Old connections, months other than the current one: "%s%s%.2d" of the base name before its
// first "." (nothing when it has none), the 3rd and 4th characters of the year text and monthIndex
// + 1, then the base name's extension (from its last ".") and ".zip".
QString ArchiveName(const QString &baseName, const QString &yearText, int monthIndex);

// Everything Open derives from a profile line and the year and month boxes before it talks to
// the server: the names and the client's settings, in the order Open writes them.
struct FetchPlan {
    bool oldConnection = false;
    QString hostDirName;
    QString hostFileName;
    QString localFileName;
    bool socks5 = false;
    QString socksServer;
    QString socksPort;
    QString hostName;
    QString port;
    QString userName;
    QString passWord; // in the clear; handed straight to the FTP client
    bool passive = false;
    bool tls = false; // explicit TLS required for control and data connections

    // The base name of an old connection's file (the profile's file name) or of a new
    // connection's year file (year text + file suffix + ".dat").
    static QString baseName(const Profile &profile, bool oldConnection, const QString &yearText);
    // The current-month test of old connections.
    static bool isCurrentMonth(int monthIndex, int year, const QDate &today);
    // Refused, saying why, when a field cannot go into an FTP command or the local name would
    // leave the working folder or replace one of the program's files; then nothing is to be
    // contacted.
    static Result<FetchPlan> make(const Profile &profile, bool oldConnection,
                                  const QString &yearText, int year, int monthIndex,
                                  const QDate &today);
    // The label of the first field whose text cannot go into an FTP command (CR, LF or NUL);
    // empty when every one can.
    static QString unsafeField(const FetchPlan &plan);
    // The fallback name: the remote name less its last four characters (".zip").
    static QString withoutZip(const QString &name);
};
