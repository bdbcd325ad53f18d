#pragma once

#include <QString>
#include <QStringList>

// The profile file: one profile line per connection, Windows-1251, ten caret-terminated fields.
namespace ProfileStore {

// Name of the profile file in the working folder.
inline constexpr char FileName[] = "Kelmora.ini";

struct LoadResult {
    bool ok = false;
    QStringList lines; // the file's lines on success
    QString error;     // why the file could not be read
};

// Reads the whole file. Lines end at CR LF, LF or CR; the text ends at the end of the file or at
// a NUL byte. A terminator at the very end does not start another line.
LoadResult load(const QString &path);

// Writes every line followed by CR LF, atomically (the old file stays intact on failure), with
// owner-only permissions. Fails without writing when a line holds a character that Windows-1251
// cannot hold. Returns an empty text on success, else why it failed.
QString save(const QString &path, const QStringList &lines);

// Field n (from 1) of a profile line, as GetFields(line, n, 1, "^").
QString field(const QString &line, int n);

} // namespace ProfileStore
