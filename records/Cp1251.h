#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// Windows-1251, the code page of every file the program reads or writes.
namespace Cp1251 {

// Decodes bytes to text. Byte 0x98, undefined in the code page, becomes U+FFFD.
QString decode(QByteArrayView bytes);

// Encodes text; std::nullopt when a character has no byte in the code page.
std::optional<QByteArray> encode(QStringView text);

// True when every character of the text has a byte in the code page.
bool canEncode(QStringView text);

} // namespace Cp1251
