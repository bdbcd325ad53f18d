#include "records/GridSorter.h"

#include "records/Cp1251.h"
#include "records/RecordFormat.h"
#include "records/RecordText.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace {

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
    CharWeights(const QCollator &collator, QByteArrayView alphabet)
    {
        struct Char {
            quint8 byte;
            QString text;
        };
        std::vector<Char> chars;
        for (const char c : alphabet) {
            QString text = Cp1251::decode(QByteArrayView(&c, 1));
            if (collator.compare(text, QString()) != 0)
                chars.push_back({quint8(c), std::move(text)});
        }
        std::stable_sort(chars.begin(), chars.end(), [&collator](const Char &a, const Char &b) {
            return collator.compare(a.text, b.text) < 0;
        });
        if (chars.empty())
            return;
        // Classes of characters that compare equal.
        std::vector<size_t> classOf(chars.size(), 0);
        for (size_t i = 1; i < chars.size(); ++i)
            classOf[i] = classOf[i - 1] + (collator.compare(chars[i - 1].text, chars[i].text) != 0);
        const size_t classes = classOf.back() + 1;
        std::vector<size_t> first(classes);
        for (size_t i = chars.size(); i-- > 0;)
            first[classOf[i]] = i;
        // A class that differs from the last usable one only beyond the primary level (a letter
        // with a diacritic after its base letter, such as й after и) or that expands to several
        // weights starting with the same primary (№ after N) gets no weight.
        std::vector<bool> usable(classes, true);
        const QString &lowest = chars.front().text;
        // Above every character of the alphabet: its highest one or U+FFFD, which the collation
        // algorithm places above all characters.
        const QString replacement(QChar(0xFFFD));
        const QString highest =
            collator.compare(replacement, chars.back().text) > 0 ? replacement : chars.back().text;
        // A class without a primary weight of its own (b + highest does not order before highest)
        // gets none either.
        std::optional<size_t> lastUsable;
        for (size_t k = 0; k < classes; ++k) {
            const QString &b = chars[first[k]].text;
            if (collator.compare(b + highest, highest) >= 0 ||
                (lastUsable &&
                 collator.compare(chars[first[*lastUsable]].text + highest, b + lowest) >= 0))
                usable[k] = false;
            else
                lastUsable = k;
        }
        int weight = 0;
        std::vector<int> weightOf(classes, 0);
        for (size_t k = 0; k < classes; ++k) {
            if (usable[k])
                weightOf[k] = ++weight;
        }
        if (weight > 255)
            return;
        for (size_t i = 0; i < chars.size(); ++i) {
            if (const int w = weightOf[classOf[i]]) {
                weights_[chars[i].byte] = quint8(w);
                if (!bytes_[size_t(w)])
                    bytes_[size_t(w)] = chars[i].byte;
            }
        }
        count_ = weight;
    }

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

// Sorts items by their Packed key (most significant word first), a byte at a time from the least
// significant one; bytes that are the same in every key are skipped, as most are in one date.
// Keys that differ in more bytes than that (two dates) are left alone: false.
template <typename Item> bool radixSort(std::vector<Item> &items)
{
    const size_t n = items.size();
    std::array<quint64, 3> any{}, all{~quint64(0), ~quint64(0), ~quint64(0)};
    for (const Item &item : items) {
        for (size_t k = 0; k < 3; ++k) {
            any[k] |= item.key.w[k];
            all[k] &= item.key.w[k];
        }
    }
    int passes = 0;
    for (size_t k = 0; k < 3; ++k) {
        for (int shift = 0; shift < 64; shift += 8)
            passes += (((any[k] ^ all[k]) >> shift) & 0xFF) != 0;
    }
    if (passes > 8)
        return false;
    std::vector<Item> other(n);
    for (size_t k = 3; k-- > 0;) {
        for (int shift = 0; shift < 64; shift += 8) {
            if ((((any[k] ^ all[k]) >> shift) & 0xFF) == 0)
                continue;
            std::array<size_t, 257> start{};
            for (const Item &item : items)
                ++start[((item.key.w[k] >> shift) & 0xFF) + 1];
            for (size_t b = 1; b < start.size(); ++b)
                start[b] += start[b - 1];
            for (const Item &item : items)
                other[start[(item.key.w[k] >> shift) & 0xFF]++] = item;
            items.swap(other);
        }
    }
    return true;
}

// Languages whose collation has no contractions (letters that sort as one, such as "ch" in Czech),
// so that a text collates as its characters' weights. Elsewhere texts go through ICU.
bool weighsTextsByCharacter(const QLocale &locale)
{
    switch (locale.language()) {
    case QLocale::C:
    case QLocale::Bulgarian:
    case QLocale::English:
    case QLocale::Russian:
    case QLocale::Ukrainian:
    case QLocale::Macedonian:
    case QLocale::German:
    case QLocale::French:
    case QLocale::Italian:
        return true;
    default:
        return false;
    }
}

QCollator makeCollator(const QLocale &locale)
{
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    collator.setIgnorePunctuation(false);
    return collator;
}

// The stored bytes of a grid cell of a record, appended to out: the fields GridCellSource names
// for the column, so that the keys are made of exactly what the grid shows.
void appendCell(std::string &out, QByteArrayView record, int column)
{
    const std::optional<GridCellFields> source = GridCellSource(column);
    if (!source)
        return;
    const auto append = [&out](QByteArrayView v) { out.append(v.data(), size_t(v.size())); };
    append(FieldView(record, source->first));
    if (source->second) {
        out.append(GridCellJoint);
        append(FieldView(record, *source->second));
    }
}

// DateSortKey on a one-byte-per-character text, appended to out.
void appendDateSortKey(std::string &out, const std::string &text)
{
    const size_t size = text.size();
    const auto part = [&](size_t from, size_t to) {
        if (from > size)
            return;
        out.append(text, from - 1, std::min(to, size) - from + 1);
    };
    part(7, 10);
    out.push_back('.');
    part(4, 5);
    out.push_back('.');
    part(1, 2);
    if (size >= 11)
        out.append(text, 10, std::string::npos);
}

// Sorts items by key with less, on two threads when bothCores and the items are many: two halves
// sorted apart, then merged.
template <typename Item, typename Less>
void sortOnCores(std::vector<Item> &items, size_t minForTwo, bool bothCores, const Less &less)
{
    if (!bothCores || items.size() <= minForTwo) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    const auto middle = items.begin() + qsizetype(items.size() / 2);
    std::thread other([&] { std::sort(middle, items.end(), less); });
    std::sort(items.begin(), middle, less);
    other.join();
    std::inplace_merge(items.begin(), middle, items.end(), less);
}

// Ranks of n items by collation: equal texts get equal ranks, ranks ascend with the order.
// Items whose texts have keys (Keys) are ranked by them; the others through ICU sort keys, and
// are then placed among the keyed ones by comparing texts.
template <typename Keys> class Ranker {
public:
    // The ranker collates with a collator of its own, so that it can run on a thread of its own.
    Ranker(const QLocale &locale, Keys &keys)
        : locale_(locale), cLocale_(locale.language() == QLocale::C), keys_(keys)
    {
    }

    void reserve(size_t n) { packed_.reserve(n); }
    // Adds item i with its key bytes (Windows-1251).
    void add(quint32 item, const std::string &bytes)
    {
        typename Keys::Key key;
        if (keys_.make(bytes, key)) {
            packed_.push_back({std::move(key), item});
        } else {
            slowItems_.push_back(item);
            slowTexts_.push_back(
                Cp1251::decode(QByteArrayView(bytes.data(), qsizetype(bytes.size()))));
        }
    }

    // The rank of each item 0..itemCount-1. bothCores: the ranker may sort on a second thread as
    // well (the date ranking of a text column may run meanwhile; the threads then share the two
    // cores).
    std::vector<quint32> ranks(size_t itemCount, const std::function<void()> &yield, bool bothCores)
    {
        const QCollator collator = makeCollator(locale_);
        sortKeyed(bothCores);
        if (yield)
            yield();
        const SlowOrder slow = sortUnkeyed(collator);
        if (yield)
            yield();
        return mergeRanks(itemCount, collator, slow);
    }

private:
    struct PackedItem {
        typename Keys::Key key;
        quint32 item;
    };
    // The unkeyed items in collation order (indexes into slowItems_), with their ICU sort keys.
    struct SlowOrder {
        std::vector<quint32> order;
        std::vector<QCollatorSortKey> keys;
    };

    // Orders the keyed items by their keys.
    void sortKeyed(bool bothCores)
    {
        if constexpr (std::is_same_v<Keys, DateKeys>) {
            // Packed keys are plain numbers: a radix sort needs no comparisons at all.
            if (radixSort(packed_))
                return;
        }
        sortOnCores(packed_, 65536, bothCores,
                    [this](const PackedItem &a, const PackedItem &b) {
                        return keys_.less(a.key, b.key);
                    });
    }

    // The sort key of a text. For the C locale Qt makes the key of the text's own UTF-8 bytes,
    // letter case included, although compare() ignores case there; the key of the case-folded
    // text orders as compare() does (decoded Windows-1251 texts hold no surrogates).
    QCollatorSortKey sortKeyOf(const QCollator &collator, const QString &text) const
    {
        return collator.sortKey(cLocale_ ? text.toCaseFolded() : text);
    }

    // Orders the unkeyed items through ICU sort keys, each computed once. The keys of the two
    // halves are made on two threads, each with its own collator (a collator used by one thread
    // at a time is what ICU guarantees to be safe); the halves are then sorted apart and merged.
    SlowOrder sortUnkeyed(const QCollator &collator) const
    {
        SlowOrder slow;
        const size_t count = slowItems_.size();
        const size_t half = count > 4096 ? count / 2 : count;
        slow.order.resize(count);
        for (size_t j = 0; j < count; ++j)
            slow.order[j] = quint32(j);
        slow.keys.reserve(count);
        std::vector<QCollatorSortKey> secondKeys;
        std::thread second;
        if (half < count) {
            second = std::thread([&] {
                const QCollator own = makeCollator(locale_);
                secondKeys.reserve(count - half);
                for (size_t j = half; j < count; ++j)
                    secondKeys.push_back(sortKeyOf(own, slowTexts_[j]));
            });
        }
        for (size_t j = 0; j < half; ++j)
            slow.keys.push_back(sortKeyOf(collator, slowTexts_[j]));
        if (second.joinable()) {
            second.join();
            for (QCollatorSortKey &key : secondKeys)
                slow.keys.push_back(std::move(key));
        }
        const auto byKey = [&slow](quint32 a, quint32 b) {
            return slow.keys[a].compare(slow.keys[b]) < 0;
        };
        sortOnCores(slow.order, 4096, half < count, byKey);
        return slow;
    }

    // Walks both orders together, each unkeyed item before the first keyed one that does not
    // order before it, and gives equal texts equal ranks.
    std::vector<quint32> mergeRanks(size_t itemCount, const QCollator &collator,
                                    const SlowOrder &slow) const
    {
        std::vector<quint32> result(itemCount, 0);
        quint32 rank = 0;
        enum class Last { None, Packed, Slow } last = Last::None;
        size_t lastIndex = 0;
        const auto emitPacked = [&](size_t f) {
            bool equal = false;
            if (last == Last::Packed)
                equal = keys_.equal(packed_[lastIndex].key, packed_[f].key);
            else if (last == Last::Slow)
                equal = collator.compare(slowTexts_[lastIndex], packedText(f)) == 0;
            if (last != Last::None && !equal)
                ++rank;
            result[packed_[f].item] = rank;
            last = Last::Packed;
            lastIndex = f;
        };
        const auto emitSlow = [&](quint32 j) {
            bool equal = false;
            if (last == Last::Slow)
                equal = slow.keys[lastIndex].compare(slow.keys[j]) == 0;
            else if (last == Last::Packed)
                equal = collator.compare(packedText(lastIndex), slowTexts_[j]) == 0;
            if (last != Last::None && !equal)
                ++rank;
            result[slowItems_[j]] = rank;
            last = Last::Slow;
            lastIndex = j;
        };

        size_t f = 0;
        for (const quint32 j : slow.order) {
            const auto it = std::partition_point(
                packed_.begin() + qsizetype(f), packed_.end(), [&](const PackedItem &p) {
                    return collator.compare(textOf(p), slowTexts_[j]) < 0;
                });
            const size_t until = size_t(it - packed_.begin());
            for (; f < until; ++f)
                emitPacked(f);
            emitSlow(j);
        }
        for (; f < packed_.size(); ++f)
            emitPacked(f);
        return result;
    }

    // The text of a keyed item (needed only next to items without a key).
    QString textOf(const PackedItem &p) const { return keys_.text(p.key); }
    QString packedText(size_t f) const { return textOf(packed_[f]); }
    QLocale locale_;
    bool cLocale_;
    Keys &keys_;
    std::vector<PackedItem> packed_;
    std::vector<quint32> slowItems_;
    std::vector<QString> slowTexts_;
};

// Distinct byte texts, numbered in the order they are first seen. Open addressing with a cheap
// hash: the texts are views into the record buffer, which outlives the table.
class TextIds {
public:
    explicit TextIds(size_t expected)
    {
        size_t capacity = 64;
        while (capacity < expected * 2)
            capacity *= 2;
        slots_.assign(capacity, Empty);
        mask_ = capacity - 1;
    }

    // The id of text; isNew tells whether it was added now.
    quint32 idOf(QByteArrayView text, bool &isNew)
    {
        if (texts_.size() * 2 >= slots_.size())
            grow();
        const quint64 h = hash(text);
        size_t slot = h & mask_;
        while (slots_[slot] != Empty) {
            const QByteArrayView other = texts_[slots_[slot]];
            if (other.size() == text.size() &&
                (text.isEmpty() ||
                 std::memcmp(other.data(), text.data(), size_t(text.size())) == 0)) {
                isNew = false;
                return slots_[slot];
            }
            slot = (slot + 1) & mask_;
        }
        const quint32 id = quint32(texts_.size());
        slots_[slot] = id;
        texts_.push_back(text);
        hashes_.push_back(h);
        bytes_ += size_t(text.size());
        isNew = true;
        return id;
    }
    size_t size() const { return texts_.size(); }
    QByteArrayView text(quint32 id) const { return texts_[id]; }
    // The length of all distinct texts together.
    size_t bytes() const { return bytes_; }

private:
    static constexpr quint32 Empty = 0xFFFFFFFFu;

    static quint64 hash(QByteArrayView text)
    {
        quint64 h = 0x9E3779B97F4A7C15ull ^ quint64(text.size());
        const char *p = text.data();
        qsizetype left = text.size();
        while (left >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            h = (h ^ word) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
            p += 8;
            left -= 8;
        }
        quint64 tail = 0;
        if (left > 0)
            std::memcpy(&tail, p, size_t(left));
        h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 29);
    }

    void grow()
    {
        std::vector<quint32> grown(slots_.size() * 2, Empty);
        const size_t mask = grown.size() - 1;
        for (quint32 id = 0; id < texts_.size(); ++id) {
            size_t slot = hashes_[id] & mask;
            while (grown[slot] != Empty)
                slot = (slot + 1) & mask;
            grown[slot] = id;
        }
        slots_ = std::move(grown);
        mask_ = mask;
    }

    std::vector<quint32> slots_;
    std::vector<QByteArrayView> texts_;
    // The hash of each text, so that growing the table reads no text again.
    std::vector<quint64> hashes_;
    size_t mask_ = 0;
    size_t bytes_ = 0;
};

// Former row numbers compared as decimal texts: 10 before 9, 1 before 10.
bool rowNumberTextLess(quint64 a, quint64 b)
{
    int digitsA = 1, digitsB = 1;
    for (quint64 v = a; v >= 10; v /= 10)
        ++digitsA;
    for (quint64 v = b; v >= 10; v /= 10)
        ++digitsB;
    quint64 scaledA = a, scaledB = b;
    for (int i = digitsA; i < digitsB; ++i)
        scaledA *= 10;
    for (int i = digitsB; i < digitsA; ++i)
        scaledB *= 10;
    if (scaledA != scaledB)
        return scaledA < scaledB;
    return digitsA < digitsB;
}

// Stable counting sort of items (0..n-1, or the given order) by their dense ranks into out.
void countingSort(const std::vector<quint32> &rank, const std::vector<quint32> *input,
                  std::vector<quint32> &out)
{
    const size_t n = rank.size();
    quint32 maxRank = 0;
    for (const quint32 r : rank)
        maxRank = std::max(maxRank, r);
    std::vector<quint32> start(size_t(maxRank) + 2, 0);
    for (const quint32 r : rank)
        ++start[size_t(r) + 1];
    for (size_t i = 1; i < start.size(); ++i)
        start[i] += start[i - 1];
    for (size_t i = 0; i < n; ++i) {
        const quint32 item = input ? (*input)[i] : quint32(i);
        out[start[rank[item]]++] = item;
    }
}

// Ranks of the listed rows of a sort by one column: the first level (the column's key) and, for
// a text column, the second (DateSortKey of column 1). Equal keys have equal ranks; ranks are
// dense and ascend with the order.
struct RowRanks {
    std::vector<quint32> key;
    std::vector<quint32> date; // empty for a date column, whose key holds the date already
};

// One sort of the listed rows by a column: the weights read from the collator, then the ranks
// of the two key levels.
class RowRanking {
public:
    RowRanking(const QLocale &locale, const FaultRecordList &records,
               const std::vector<quint32> &rows, int column, const std::function<void()> &yield)
        : locale_(locale), records_(records), rows_(rows), column_(column), yield_(yield),
          collator_(makeCollator(locale)), dateWeights_(collator_, " .:0123456789"),
          textWeights_(collator_, weighsTextsByCharacter(locale) ? QByteArrayView(allBytes())
                                                                : QByteArrayView()),
          dateKeys_(dateWeights_), textKeys_(textWeights_, weighsTextsByCharacter(locale))
    {
    }

    RowRanks ranks()
    {
        RowRanks ranks;
        if (isDateColumn(column_)) {
            Ranker<DateKeys> dates = dateRanker(yield_);
            pause();
            ranks.key = dates.ranks(rows_.size(), yield_, true);
            return ranks;
        }
        // The two levels are independent: the dates on a second thread, which gets no yield
        // (only the window's own thread may handle its messages).
        std::thread dateThread([&] { ranks.date = dateRanker({}).ranks(rows_.size(), {}, false); });
        ranks.key = textRanks();
        dateThread.join();
        return ranks;
    }

    static bool isDateColumn(int column)
    {
        return column == GridColumn::Opening || column == GridColumn::Closing;
    }

private:
    static QByteArray allBytes()
    {
        QByteArray bytes(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            bytes[b] = char(b);
        return bytes;
    }

    void pause() const
    {
        if (yield_)
            yield_();
    }

    // The rows' date keys: the whole key of a date column (DateSortKey of its cell, then of
    // column 1), the second level of a text column (DateSortKey of column 1).
    Ranker<DateKeys> dateRanker(const std::function<void()> &yield) const
    {
        Ranker<DateKeys> dates(locale_, dateKeys_);
        const size_t n = rows_.size();
        dates.reserve(n);
        std::string openingCell, ownCell, key;
        for (size_t r = 0; r < n; ++r) {
            if ((r & 0xFFFF) == 0xFFFF && yield)
                yield();
            const QByteArrayView record = records_.at(rows_[r]);
            openingCell.clear();
            appendCell(openingCell, record, GridColumn::Opening);
            key.clear();
            if (column_ == GridColumn::Closing) {
                ownCell.clear();
                appendCell(ownCell, record, GridColumn::Closing);
                appendDateSortKey(key, ownCell);
            } else if (column_ == GridColumn::Opening) {
                appendDateSortKey(key, openingCell);
            }
            appendDateSortKey(key, openingCell);
            dates.add(quint32(r), key);
        }
        return dates;
    }

    // The first level of a text column, one rank per row.
    std::vector<quint32> textRanks()
    {
        const size_t n = rows_.size();
        Ranker<TextKeys> texts(locale_, textKeys_);
        const std::optional<GridCellFields> cell = GridCellSource(column_);
        if (!cell) {
            // The row number and the record index: unique numbers, nothing to share.
            std::string key;
            for (size_t r = 0; r < n; ++r) {
                if ((r & 0xFFFF) == 0xFFFF)
                    pause();
                const qulonglong number =
                    column_ == GridColumn::RowNumber ? qulonglong(r) + 1 : qulonglong(rows_[r]);
                const QByteArray text = QByteArray::number(number);
                key.assign(text.constData(), size_t(text.size()));
                texts.add(quint32(r), key);
            }
            pause();
            return texts.ranks(n, yield_, true);
        }
        // Texts repeat in a log; each distinct one is collated once. A text column's cell is its
        // one field as stored.
        Q_ASSERT(!cell->second);
        std::vector<quint32> textOfRow(n);
        TextIds textIds(n / 4);
        for (size_t r = 0; r < n; ++r) {
            if ((r & 0xFFFF) == 0xFFFF)
                pause();
            bool isNew = false;
            textOfRow[r] = textIds.idOf(FieldView(records_.at(rows_[r]), cell->first), isNew);
        }
        // Keyed once the distinct texts are known, so that the key buffers are sized once.
        pause();
        textKeys_.reserve(textIds.bytes());
        texts.reserve(textIds.size());
        std::string key;
        for (quint32 id = 0; id < textIds.size(); ++id) {
            if ((id & 0xFFFF) == 0xFFFF)
                pause();
            const QByteArrayView text = textIds.text(id);
            key.assign(text.data(), size_t(text.size()));
            texts.add(id, key);
        }
        pause();
        const std::vector<quint32> rankOfText = texts.ranks(textIds.size(), yield_, true);
        std::vector<quint32> rank(n);
        for (size_t r = 0; r < n; ++r)
            rank[r] = rankOfText[textOfRow[r]];
        return rank;
    }

    const QLocale &locale_;
    const FaultRecordList &records_;
    const std::vector<quint32> &rows_;
    const int column_;
    const std::function<void()> &yield_;
    const QCollator collator_;
    const CharWeights dateWeights_;
    const CharWeights textWeights_;
    mutable DateKeys dateKeys_;
    TextKeys textKeys_;
};

// Positions 0..n-1 ordered by (key rank, date rank); positions whose ranks are equal in both
// keep the order of their former row numbers (position + 1) compared as texts. Ranks are dense,
// so two stable counting passes do the ordering.
std::vector<quint32> orderByRanks(const RowRanks &ranks)
{
    const size_t n = ranks.key.size();
    const bool byDateToo = !ranks.date.empty();
    std::vector<quint32> order(n);
    {
        std::vector<quint32> byDate(n);
        if (byDateToo) {
            countingSort(ranks.date, nullptr, byDate);
        } else {
            for (size_t r = 0; r < n; ++r)
                byDate[r] = quint32(r);
        }
        countingSort(ranks.key, &byDate, order);
    }
    const auto sameKeys = [&](quint32 a, quint32 b) {
        return ranks.key[a] == ranks.key[b] && (!byDateToo || ranks.date[a] == ranks.date[b]);
    };
    for (size_t begin = 0; begin < n;) {
        size_t end = begin + 1;
        while (end < n && sameKeys(order[begin], order[end]))
            ++end;
        if (end - begin > 1) {
            std::sort(order.begin() + qsizetype(begin), order.begin() + qsizetype(end),
                      [](quint32 a, quint32 b) {
                          return rowNumberTextLess(quint64(a) + 1, quint64(b) + 1);
                      });
        }
        begin = end;
    }
    return order;
}

} // namespace

GridSorter::GridSorter(const QLocale &locale) : locale_(locale) {}

QString GridSorter::cellText(QByteArrayView record, int column)
{
    return GridCellText(record, column);
}

bool GridSorter::collatesBefore(const QString &a, const QString &b) const
{
    return makeCollator(locale_).compare(a, b) < 0;
}

std::vector<quint32> GridSorter::sortedRows(const FaultRecordList &records,
                                            const std::vector<quint32> &rows, int column) const
{
    if (column < 0 || column >= GridColumn::Count)
        return rows;
    const RowRanks ranks = RowRanking(locale_, records, rows, column, yield_).ranks();
    const std::vector<quint32> order = orderByRanks(ranks);
    if (yield_)
        yield_();
    std::vector<quint32> sorted(rows.size());
    for (size_t j = 0; j < sorted.size(); ++j)
        sorted[j] = rows[order[j]];
    return sorted;
}
