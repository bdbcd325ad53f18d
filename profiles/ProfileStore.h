#pragma once

#include "core/Result.h"
#include "profiles/Profile.h"

#include <QString>
#include <QStringList>

// The profile file: one profile line per connection (Profile), Windows-1251.
// Inside the program the byte 0x98, which has no character in the code page, is U+FFFD (as the
// code page's decoder shows it); it is written back as 0x98, so every byte but CR, LF and NUL
// survives a load and a save.
namespace ProfileStore {

// Name of the profile file in the working folder.
inline constexpr char FileName[] = "Kelmora.ini";

// How much of the file on disk the list in memory holds; Save must not replace what it lacks.
struct FileState {
    enum Kind {
        Absent,     // there was no file to read
        Whole,      // every line was read (or the list was just written)
        CutAtNul,   // a NUL byte ended the text early; later lines were not read
        Unreadable, // the file exists but could not be read
    };
    Kind kind = Absent;
    int nulLine = 0; // CutAtNul: the line (from 1) holding the NUL byte
    QString error;   // Unreadable: why
};

// What a load read: the file's lines, one profile each, and how much of the file they are.
struct Loaded {
    QList<Profile> profiles;
    FileState state; // Whole or CutAtNul
};

// Reads the whole file. Lines end at CR LF, LF or CR; the text ends at the end of the file or at
// a NUL byte (state CutAtNul then names the line). A terminator at the very end does not start
// another line. Fails, saying why in the user's words, when the file cannot be read.
Result<Loaded> load(const QString &path);
// The state of the file after a load: the one read, or Unreadable with the reason.
FileState stateAfter(const Result<Loaded> &loaded);

// The warning for a file whose text a NUL byte cut short, naming the line; empty otherwise.
QString cutWarning(const FileState &state);

// Writes every line followed by CR LF, atomically (the old file stays intact on failure), with
// owner-only permissions. Fails without writing when a line holds CR, LF, NUL or a character
// that Windows-1251 cannot hold; the failure says why.
Result<> save(const QString &path, const QList<Profile> &profiles);
// The same for lines as they stand (a file made by hand or by a test).
inline Result<> save(const QString &path, const QStringList &lines)
{
    return save(path, Profile::fromLines(lines));
}

// True when the text can stand in a line of the file: no CR, LF or NUL, and every character has
// a byte in Windows-1251 (U+FFFD counting as 0x98).
bool canStore(QStringView text);

} // namespace ProfileStore
