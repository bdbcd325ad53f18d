#pragma once

#include <QString>

// Scrambling of the FTP passwords stored in the profile file: each character XOR a key byte,
// written as two uppercase hexadecimal digits. Not encryption: it keeps passwords from being
// read at a glance and lets a password hold any character, the caret included.

// Value of one hexadecimal digit character: "0".."9" give 0..9, any other character
// (code - 55) mod 256, so "A".."F" give 10..15.
quint8 HexDigitValue(QChar c);

// Password -> scrambled text of 2n characters "0".."9", "A".."F". Any length.
QString ScramblePassword(const QString &password);

// Scrambled text -> password; a trailing odd character is ignored. Any length.
QString UnscramblePassword(const QString &scrambled);
