#include "profiles/PasswordScramble.h"

#include "records/Cp1251.h"

#include <array>

namespace {
// Key bytes, entry p mod 12 for the character at position p (from 1).
constexpr std::array<quint8, 12> ScrambleKey = {0x5A, 0x13, 0xC7, 0x8E, 0x21, 0xF4,
                                                0x6B, 0x39, 0xA2, 0x0D, 0x74, 0xE8};
constexpr char HexDigits[] = "0123456789ABCDEF";
} // namespace

quint8 HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return quint8(u - 48);
    return quint8((u - 55) & 0xFF);
}

QString ScramblePassword(const QString &password)
{
    // Character codes are those of the code page the profile file is written in; the settings
    // panel refuses characters outside it, anything else becomes "?".
    QByteArray bytes;
    bytes.reserve(password.size());
    for (const QChar c : password)
        bytes += Cp1251::encode(QStringView(&c, 1)).value_or(QByteArray("?"));
    QString out;
    out.reserve(bytes.size() * 2);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 v = quint8(bytes[i]) ^ ScrambleKey[size_t((i + 1) % 12)];
        out += QLatin1Char(HexDigits[v >> 4]);
        out += QLatin1Char(HexDigits[v & 0x0F]);
    }
    return out;
}

QString UnscramblePassword(const QString &scrambled)
{
    QByteArray bytes;
    bytes.reserve(scrambled.size() / 2);
    for (qsizetype k = 1; 2 * k <= scrambled.size(); ++k) {
        quint8 v = quint8(16 * HexDigitValue(scrambled[2 * k - 2]) +
                          HexDigitValue(scrambled[2 * k - 1]));
        v ^= ScrambleKey[size_t(k % 12)];
        bytes += char(v);
    }
    return Cp1251::decode(bytes);
}
