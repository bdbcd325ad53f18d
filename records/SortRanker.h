#pragma once

// Ranking of texts by collation for grid sorting: keyed texts by their weights, the rest through
// ICU sort keys, merged into one dense ranking.
#include "records/Cp1251.h"
#include "records/SortPrimitives.h"
#include "records/SortWeights.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace GridSorting {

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
        sortOnCores(packed_, 65536, bothCores, [this](const PackedItem &a, const PackedItem &b) {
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

} // namespace GridSorting
