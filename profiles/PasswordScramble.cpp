/*
 * Turns a password into hexadecimal text and back, one character at a time. Both directions go
 * through codeOf and charOf for the code page and use the same key entry for the same position, so
 * the second XOR undoes the first.
 */
#include "profiles/PasswordScramble.h"

#include "records/Cp1251.h"

#include <optional>

const std::array<quint8, 12> ScrambleKey = {0x5A, 0x13, 0xC7, 0x8E, 0x21, 0xF4,
                                            0x6B, 0x39, 0xA2, 0x0D, 0x74, 0xE8};

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr char16_t Undefined98 = 0x0098;

// The Windows-1251 code of a character; U+0098 (and the replacement character that reading the
// byte 0x98 from a file yields) map back to 0x98.
std::optional<quint8> codeOf(QChar c)
{
    const char16_t u = c.unicode();
    if (u == Undefined98 || u == 0xFFFD)
        return quint8(0x98);
    const std::optional<QByteArray> encoded = Cp1251::encode(QStringView(&c, 1));
    if (!encoded || encoded->size() != 1)
        return std::nullopt;
    return quint8(encoded->at(0));
}

QChar charOf(quint8 code)
{
    if (code == 0x98)
        return QChar(Undefined98);
    const char byte = char(code);
    return Cp1251::decode(QByteArrayView(&byte, 1)).at(0);
}

quint8 hexDigitValue(quint8 code)
{
    if (code >= '0' && code <= '9')
        return quint8(code - 48);
    // Other characters wrap around: "a" has code 97 and gives 42, not 10.
    return quint8((code - 55) & 0xFF);
}

} // namespace

quint8 HexDigitValue(QChar c)
{
    // A character outside the code page cannot come from the file; its low byte stands in.
    return hexDigitValue(codeOf(c).value_or(quint8(c.unicode() & 0xFF)));
}

bool CanScramble(const QString &password)
{
    for (const QChar c : password) {
        // U+FFFD is refused although codeOf accepts it, because it would come back as U+0098.
        if (c.unicode() == 0xFFFD || !codeOf(c))
            return false;
    }
    return true;
}

QString ScramblePassword(const QString &password)
{
    QString out;
    out.reserve(password.size() * 2);
    for (qsizetype i = 0; i < password.size(); ++i) {
        const quint8 code = codeOf(password[i]).value_or(quint8('?'));
        // Positions count from 1, so the twelfth character uses entry 0 and the thirteenth entry 1
        // again.
        const quint8 v = code ^ ScrambleKey[size_t((i + 1) % 12)];
        out += QLatin1Char(HexDigits[v >> 4]);
        out += QLatin1Char(HexDigits[v & 0x0F]);
    }
    return out;
}

QString UnscramblePassword(const QString &scrambled)
{
    QString out;
    out.reserve(scrambled.size() / 2);
    // Five characters give two rounds; the fifth is left over.
    for (qsizetype k = 1; 2 * k <= scrambled.size(); ++k) {
        // The sum is cut to one byte: "a0" gives 16 * 42 = 672, which becomes 160.
        quint8 v =
            quint8(16 * HexDigitValue(scrambled[2 * k - 2]) + HexDigitValue(scrambled[2 * k - 1]));
        v ^= ScrambleKey[size_t(k % 12)];
        out += charOf(v);
    }
    return out;
}
