#pragma once

#include <QString>
#include <array>

// Scrambling of the FTP passwords stored in the profile file: each character XOR a key byte,
// written as two uppercase hexadecimal digits. Not encryption: it keeps passwords from being
// read at a glance and lets a password hold any character, the caret included. Character codes
// are those of Windows-1251, the profile file's code page; the byte 0x98, which has no character
// there, stands for U+0098 so that every code 0..255 survives a round trip.

// Key bytes; the character at position p (from 1) uses entry p mod 12. Changing them makes every
// stored password unreadable.
extern const std::array<quint8, 12> ScrambleKey;

// Value of one hexadecimal digit character, taken by its Windows-1251 code: "0".."9" give 0..9,
// any other character (code - 55) mod 256, so "A".."F" give 10..15.
quint8 HexDigitValue(QChar c);

// True when every character of the password has a code in Windows-1251 (or is U+0098).
bool CanScramble(const QString &password);

// Password -> scrambled text of 2n characters "0".."9", "A".."F". Any length. A character
// without a code (see CanScramble) is scrambled as "?".
QString ScramblePassword(const QString &password);

// Scrambled text -> password; a trailing odd character is ignored; fewer than two characters
// give the empty password. Any length.
QString UnscramblePassword(const QString &scrambled);
