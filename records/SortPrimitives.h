#pragma once

// Sorting primitives of grid sorting: radix and two-core sorts, dense-rank counting sort, the
// table of distinct texts, and the order of row numbers as texts.
#include <QByteArrayView>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace GridSorting {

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
bool rowNumberTextLess(quint64 a, quint64 b);

// Stable counting sort of items (0..n-1, or the given order) by their dense ranks into out.
void countingSort(const std::vector<quint32> &rank, const std::vector<quint32> *input,
                  std::vector<quint32> &out);

} // namespace GridSorting
