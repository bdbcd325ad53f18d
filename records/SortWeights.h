#pragma once

// Character weights read from a collator, and the keys of texts ranked by them without ICU:
// the part of grid sorting that decides which texts may bypass ICU and how they compare.
#include "records/Cp1251.h"

#include <QByteArrayView>
#include <QCollator>
#include <QLocale>
#include <QString>
#include <QtEndian>
#include <array>
#include <string>
#include <vector>

namespace GridSorting {

// Texts of up to 48 characters from a small alphabet packed 4 bits a character, first character
// in the highest bits; 0 marks the end, so a shorter text orders before its extensions.
struct Packed {
    std::array<quint64, 3> w{};
    friend bool operator<(const Packed &a, const Packed &b)
    {
        if (a.w[0] != b.w[0])
            return a.w[0] < b.w[0];
        if (a.w[1] != b.w[1])
            return a.w[1] < b.w[1];
        return a.w[2] < b.w[2];
    }
    friend bool operator==(const Packed &a, const Packed &b) { return a.w == b.w; }
};
constexpr int MaxPackedLength = 48;

// Weights of single characters (Windows-1251 bytes), read from the collator by letting it order
// the characters themselves. A character gets a weight only when it has one primary weight of its
// own: not ignored, and distinct from the character before it already at the primary level
// (a + highest orders before b + lowest). Texts made only of such characters collate, at the
// strength used here (case ignored), exactly as the sequences of their weights compare, shorter
// first. Characters that differ only in case share a weight.
class CharWeights {
public:
    CharWeights(const QCollator &collator, QByteArrayView alphabet);

    // Weight of a byte, 0 when it has none.
    quint8 weight(char byte) const { return weights_[quint8(byte)]; }
    // A byte of the given weight.
    char byteOf(quint8 weight) const { return char(bytes_[weight]); }
    int count() const { return count_; }

private:
    std::array<quint8, 256> weights_{};
    std::array<quint8, 256> bytes_{};
    int count_ = 0;
};

// Keys of the texts that can be ranked without ICU. Dates and times pack 4 bits a character into
// three words; other texts become strings of their weights.
struct DateKeys {
    using Key = Packed;
    explicit DateKeys(const CharWeights &weights) : w(weights) {}
    bool make(const std::string &bytes, Key &out) const
    {
        if (w.count() == 0 || w.count() > 15 || bytes.size() > MaxPackedLength)
            return false;
        out = Packed();
        for (size_t i = 0; i < bytes.size(); ++i) {
            const quint8 weight = w.weight(bytes[i]);
            if (!weight)
                return false;
            out.w[i / 16] |= quint64(weight) << (60 - 4 * (i % 16));
        }
        return true;
    }
    bool less(const Key &a, const Key &b) const { return a < b; }
    bool equal(const Key &a, const Key &b) const { return a == b; }
    QString text(const Key &key) const
    {
        std::string bytes;
        for (int i = 0; i < MaxPackedLength; ++i) {
            const quint8 weight = quint8((key.w[size_t(i / 16)] >> (60 - 4 * (i % 16))) & 0xF);
            if (!weight)
                break;
            bytes.push_back(w.byteOf(weight));
        }
        return Cp1251::decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    }
    const CharWeights &w;
};

// Texts become strings of their weights, kept in one buffer; the first eight weights also form
// a number that decides most comparisons without touching the buffer.
class TextKeys {
public:
    struct Key {
        quint64 prefix = 0;
        quint64 offset = 0;
        quint32 length = 0;
    };
    TextKeys(const CharWeights &weights, bool enabled) : w(weights), on(enabled) {}

    void reserve(size_t bytes) { buffer_.reserve(on ? bytes : 0); }

    bool make(const std::string &bytes, Key &out)
    {
        if (!on || w.count() == 0 || bytes.size() > 0xFFFFFFFFu)
            return false;
        const size_t start = buffer_.size();
        const size_t size = bytes.size();
        buffer_.resize(start + size);
        quint8 *to = buffer_.data() + start;
        for (size_t i = 0; i < size; ++i) {
            const quint8 weight = w.weight(bytes[i]);
            if (!weight) {
                buffer_.resize(start);
                return false;
            }
            to[i] = weight;
        }
        out = {word(to, size), start, quint32(size)};
        return true;
    }
    bool less(const Key &a, const Key &b) const
    {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return compareRest(a, b) < 0;
    }
    bool equal(const Key &a, const Key &b) const
    {
        return a.prefix == b.prefix && a.length == b.length && compareRest(a, b) == 0;
    }
    QString text(const Key &key) const
    {
        std::string bytes;
        for (quint32 i = 0; i < key.length; ++i)
            bytes.push_back(w.byteOf(buffer_[size_t(key.offset + i)]));
        return Cp1251::decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    }

private:
    // Eight weights from p as one number, the first in the highest byte; zeros past the end.
    static quint64 word(const quint8 *p, size_t left)
    {
        if (left >= 8)
            return qFromBigEndian<quint64>(p);
        quint64 value = 0;
        for (size_t i = 0; i < left; ++i)
            value |= quint64(p[i]) << (56 - 8 * i);
        return value;
    }

    // Compares the weights after the first eight, eight at a time; a shorter text orders first.
    int compareRest(const Key &a, const Key &b) const
    {
        const size_t restA = a.length > 8 ? a.length - 8 : 0;
        const size_t restB = b.length > 8 ? b.length - 8 : 0;
        const size_t common = std::min(restA, restB);
        const quint8 *pa = buffer_.data() + a.offset + 8;
        const quint8 *pb = buffer_.data() + b.offset + 8;
        size_t i = 0;
        for (; i + 8 <= common; i += 8) {
            const quint64 wa = qFromBigEndian<quint64>(pa + i);
            const quint64 wb = qFromBigEndian<quint64>(pb + i);
            if (wa != wb)
                return wa < wb ? -1 : 1;
        }
        for (; i < common; ++i) {
            if (pa[i] != pb[i])
                return pa[i] < pb[i] ? -1 : 1;
        }
        return restA < restB ? -1 : restA > restB ? 1 : 0;
    }

    const CharWeights &w;
    bool on;
    std::vector<quint8> buffer_;
};

// Languages whose collation has no contractions (letters that sort as one, such as "ch" in Czech),
// so that a text collates as its characters' weights. Elsewhere texts go through ICU.
bool weighsTextsByCharacter(const QLocale &locale);

// The collator every ranking uses: the locale's, letter case ignored, punctuation weighed.
QCollator makeCollator(const QLocale &locale);

} // namespace GridSorting
