#include "overview/FoldedTextCounts.h"

#include "records/RecordFilter.h"

#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t InitialSlots = 1024;
// Tables of at least this many bytes get memory of their own, in huge pages of this size.
constexpr size_t HugePageBytes = size_t(2) << 20;

// The high and low halves of a 64 x 64-bit product folded together (as wyhash mixes).
inline quint64 mix(quint64 a, quint64 b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return quint64(product) ^ quint64(product >> 64);
}

quint64 prefixOf(const unsigned char *folded, size_t size)
{
    unsigned char bytes[8] = {};
    std::memcpy(bytes, folded, std::min<size_t>(size, 8));
    return qFromBigEndian<quint64>(bytes);
}

bool equalToFolded(const char *raw, const unsigned char *folded, size_t size)
{
    const auto &fold = RecordFiltering::foldTable();
    for (size_t i = 0; i < size; ++i) {
        if (fold[static_cast<unsigned char>(raw[i])] != folded[i])
            return false;
    }
    return true;
}

bool equalRaw(const char *a, const char *b, size_t size)
{
    const auto &fold = RecordFiltering::foldTable();
    for (size_t i = 0; i < size; ++i) {
        if (fold[static_cast<unsigned char>(a[i])] != fold[static_cast<unsigned char>(b[i])])
            return false;
    }
    return true;
}

// True when a belongs before b in a top list: more frequent, or equally frequent and its text
// first in folded byte order.
bool before(const FoldedTextCounts::Slot &a, const FoldedTextCounts::Slot &b)
{
    if (a.count != b.count)
        return a.count > b.count;
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    return FoldedTextCounts::compareFolded(a.text, a.size(), b.text, b.size()) < 0;
}

} // namespace

FoldedTextCounts::FoldedTextCounts(HashFunction hash) : hash_(hash) {}

FoldedTextCounts::~FoldedTextCounts()
{
    release(slots_, capacity_);
}

FoldedTextCounts::Slot *FoldedTextCounts::allocate(size_t n)
{
    const size_t bytes = n * sizeof(Slot);
#if defined(__linux__)
    // A table of a year's distinct texts (tens of MB) is read at random: in 4 KiB pages nearly
    // every read misses the TLB, and each page faults in on its own. Fresh anonymous memory is
    // zero already and is touched only where slots are used.
    if (bytes >= HugePageBytes) {
        const size_t mapped = bytes + HugePageBytes;
        void *map =
            mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            throw std::bad_alloc();
        // Aligned to a huge page; the rest of the mapping given back.
        auto *begin = static_cast<char *>(map);
        auto *aligned = reinterpret_cast<char *>(
            (reinterpret_cast<quintptr>(begin) + HugePageBytes - 1) & ~quintptr(HugePageBytes - 1));
        if (aligned > begin)
            munmap(begin, size_t(aligned - begin));
        const size_t tail = mapped - size_t(aligned - begin) - bytes;
        if (tail > 0)
            munmap(aligned + bytes, tail);
        madvise(aligned, bytes, MADV_HUGEPAGE);
        return reinterpret_cast<Slot *>(aligned);
    }
#endif
    void *memory = std::aligned_alloc(alignof(Slot), bytes);
    if (!memory)
        throw std::bad_alloc();
    std::memset(memory, 0, bytes);
    return static_cast<Slot *>(memory);
}

void FoldedTextCounts::release(Slot *table, size_t n)
{
    if (!table)
        return;
#if defined(__linux__)
    if (n * sizeof(Slot) >= HugePageBytes) {
        munmap(table, n * sizeof(Slot));
        return;
    }
#endif
    std::free(table);
}

quint64 FoldedTextCounts::defaultHash(const unsigned char *folded, size_t size)
{
    quint64 h = 0x9E3779B97F4A7C15ull ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, folded + i, 8);
        h = mix(h ^ word, 0xA0761D6478BD642Full);
    }
    if (i < size) {
        quint64 word = 0;
        std::memcpy(&word, folded + i, size - i);
        h = mix(h ^ word, 0xE7037ED1A0B428DBull);
    }
    return mix(h, 0x8EBC6AF09C88C6E3ull);
}

int FoldedTextCounts::compareFolded(const char *a, size_t aSize, const char *b, size_t bSize)
{
    const auto &fold = RecordFiltering::foldTable();
    const size_t n = std::min(aSize, bSize);
    for (size_t i = 0; i < n; ++i) {
        const int x = fold[static_cast<unsigned char>(a[i])];
        const int y = fold[static_cast<unsigned char>(b[i])];
        if (x != y)
            return x - y;
    }
    return aSize < bSize ? -1 : aSize > bSize ? 1 : 0;
}

FoldedTextCounts::Slot *FoldedTextCounts::find(quint64 tag, quint64 prefix,
                                               const unsigned char *folded, const char *raw)
{
    // raw is the text as stored; folded, when given, its folded bytes.
    for (size_t i = size_t(tag) & mask_;; i = (i + 1) & mask_) {
        Slot &slot = slots_[i];
        if (slot.count == 0)
            return &slot;
        if (slot.tag != tag || slot.prefix != prefix)
            continue;
        // Equal hashes and sizes: the folded bytes decide.
        const size_t size = slot.size();
        // Equal as stored (the usual case, quickly compared), or equal once folded.
        if (std::memcmp(slot.text, raw, size) == 0 ||
            (folded ? equalToFolded(slot.text, folded, size) : equalRaw(slot.text, raw, size)))
            return &slot;
    }
}

void FoldedTextCounts::grow()
{
    Slot *const old = slots_;
    const size_t oldCapacity = capacity_;
    capacity_ = oldCapacity == 0 ? InitialSlots : oldCapacity * 2;
    slots_ = allocate(capacity_);
    mask_ = capacity_ - 1;
    for (size_t k = 0; k < oldCapacity; ++k) {
        const Slot &slot = old[k];
        if (slot.count == 0)
            continue;
        size_t i = size_t(slot.tag) & mask_;
        while (slots_[i].count != 0)
            i = (i + 1) & mask_;
        slots_[i] = slot;
    }
    release(old, oldCapacity);
}

void FoldedTextCounts::reserve(size_t n)
{
    // At most three quarters of the slots in use.
    while ((used_ + n) * 4 > capacity_ * 3)
        grow();
}

void FoldedTextCounts::fold(const char *text, size_t size, unsigned char *folded)
{
    const auto &table = RecordFiltering::foldTable();
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time while they hold no byte of 0x80..0xBF, where the code page's
    // irregular letters lie: then folding is A..Z and 0xC0..0xDF moved up by 32, as the table
    // does (a test holds the two to the same answer for every byte).
    const __m128i latinBase = _mm_set1_epi8(char(0x80 - 'A'));
    const __m128i cyrillicBase = _mm_set1_epi8(char(0x80 - 0xC0));
    const __m128i latinEnd = _mm_set1_epi8(char(0x80 + 26));
    const __m128i cyrillicEnd = _mm_set1_epi8(char(0x80 + 32));
    const __m128i irregularEnd = _mm_set1_epi8(char(0xC0));
    const __m128i step = _mm_set1_epi8(32);
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        // Signed: 0x80..0xBF are the values below 0xC0 (-64).
        if (_mm_movemask_epi8(_mm_cmplt_epi8(v, irregularEnd)) != 0)
            break;
        const __m128i latin = _mm_cmplt_epi8(_mm_add_epi8(v, latinBase), latinEnd);
        const __m128i cyrillic = _mm_cmplt_epi8(_mm_add_epi8(v, cyrillicBase), cyrillicEnd);
        const __m128i add = _mm_and_si128(_mm_or_si128(latin, cyrillic), step);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(folded + i), _mm_add_epi8(v, add));
    }
#endif
    for (; i < size; ++i)
        folded[i] = table[bytes[i]];
}

FoldedTextCounts::Key FoldedTextCounts::prepare(QByteArrayView text, unsigned char *folded) const
{
    const size_t size = std::min(size_t(text.size()), MaxSize);
    fold(text.data(), size, folded);
    const quint64 hash = hash_(folded, size);
    return {(hash & ((quint64(1) << 48) - 1)) | (quint64(size) << 48), prefixOf(folded, size),
            folded, text.data()};
}

void FoldedTextCounts::prefetch(const Key &key) const
{
    if (!slots_)
        return;
    // The text's place and the next line, where a search past the place continues.
    const size_t i = size_t(key.tag) & mask_;
    __builtin_prefetch(&slots_[i]);
    __builtin_prefetch(&slots_[(i + 2) & mask_]);
}

void FoldedTextCounts::prefetchText(const Key &key) const
{
    if (!slots_)
        return;
    // The text probably sits in one of the first slots from its place (the table is at most
    // three quarters full); the slots after the first are in the lines prefetch asked for.
    constexpr size_t Probes = 4;
    size_t i = size_t(key.tag) & mask_;
    for (size_t n = 0; n < Probes; ++n, i = (i + 1) & mask_) {
        const Slot &slot = slots_[i];
        if (slot.count == 0)
            return;
        if (slot.tag == key.tag) {
            // Its first and last bytes: a text of a few dozen bytes often crosses a cache line.
            __builtin_prefetch(slot.text);
            __builtin_prefetch(slot.text + slot.size() - 1);
            return;
        }
    }
}

void FoldedTextCounts::add(const Key &key, quint32 record)
{
    reserve(1);
    Slot *slot = find(key.tag, key.prefix, key.folded, key.text);
    if (slot->count == 0) {
        *slot = Slot{key.tag, key.text, key.prefix, 1, record};
        ++used_;
        return;
    }
    ++slot->count;
    slot->firstRecord = std::min(slot->firstRecord, record);
}

void FoldedTextCounts::add(QByteArrayView text, quint32 record)
{
    add(prepare(text, folded_.data()), record);
}

void FoldedTextCounts::merge(const FoldedTextCounts &other)
{
    reserve(other.used_);
    // In batches: the target slots of a batch are asked for first, then the stored texts of
    // those holding an equal hash, so that the memory reads of a batch overlap.
    constexpr size_t Batch = 16;
    const Slot *from[Batch];
    size_t n = 0;
    const auto flush = [&] {
        for (size_t k = 0; k < n; ++k)
            __builtin_prefetch(&slots_[size_t(from[k]->tag) & mask_]);
        for (size_t k = 0; k < n; ++k) {
            const Slot &slot = slots_[size_t(from[k]->tag) & mask_];
            if (slot.count != 0 && slot.tag == from[k]->tag) {
                __builtin_prefetch(slot.text);
                __builtin_prefetch(from[k]->text);
            }
        }
        for (size_t k = 0; k < n; ++k) {
            Slot *slot = find(from[k]->tag, from[k]->prefix, nullptr, from[k]->text);
            if (slot->count == 0) {
                *slot = *from[k];
                ++used_;
                continue;
            }
            slot->count += from[k]->count;
            slot->firstRecord = std::min(slot->firstRecord, from[k]->firstRecord);
        }
        n = 0;
    };
    for (const Slot *slot = other.slots_; slot < other.slots_ + other.capacity_; ++slot) {
        if (slot->count == 0)
            continue;
        from[n++] = slot;
        if (n == Batch)
            flush();
    }
    flush();
}

std::vector<const FoldedTextCounts::Slot *> FoldedTextCounts::top(size_t n) const
{
    // The best n so far, best first; a slot not before the last of a full list is passed by
    // after a look at its count (and its prefix on a tie).
    std::vector<const Slot *> best;
    if (n == 0)
        return best;
    best.reserve(n + 1);
    for (const Slot &slot : std::span<const Slot>(slots_, capacity_)) {
        if (slot.count == 0)
            continue;
        if (best.size() == n && !before(slot, *best.back()))
            continue;
        const auto at =
            std::upper_bound(best.begin(), best.end(), &slot,
                             [](const Slot *a, const Slot *b) { return before(*a, *b); });
        best.insert(at, &slot);
        if (best.size() > n)
            best.pop_back();
    }
    return best;
}

const FoldedTextCounts::Slot *FoldedTextCounts::lookup(const Slot &other) const
{
    if (!slots_)
        return nullptr;
    const size_t size = other.size();
    for (size_t i = size_t(other.tag) & mask_;; i = (i + 1) & mask_) {
        const Slot &slot = slots_[i];
        if (slot.count == 0)
            return nullptr;
        if (slot.tag == other.tag && slot.prefix == other.prefix &&
            (std::memcmp(slot.text, other.text, size) == 0 ||
             equalRaw(slot.text, other.text, size)))
            return &slot;
    }
}

std::vector<FoldedTextCounts::Slot> FoldedTextCounts::topOfBoth(const FoldedTextCounts &a,
                                                                const FoldedTextCounts &b, size_t n)
{
    std::vector<Slot> best;
    if (n == 0)
        return best;
    // A text of a, or of b alone, with its count in the other table added.
    const auto together = [](const Slot &slot, const Slot *other) {
        Slot sum = slot;
        if (other) {
            sum.count += other->count;
            sum.firstRecord = std::min(sum.firstRecord, other->firstRecord);
        }
        return sum;
    };
    // The sums of the texts at the top of either table: the n-th highest of them is no higher
    // than the n-th highest sum of all, so every text of the merged top n reaches it.
    const std::vector<const Slot *> topOfA = a.top(n);
    std::vector<quint32> sums;
    for (const Slot *slot : topOfA)
        sums.push_back(together(*slot, b.lookup(*slot)).count);
    for (const Slot *slot : b.top(n)) {
        const Slot *inA = a.lookup(*slot);
        if (!inA || std::find(topOfA.begin(), topOfA.end(), inA) == topOfA.end())
            sums.push_back(together(*slot, inA).count);
    }
    quint32 bound = 0;
    if (sums.size() >= n) {
        std::nth_element(sums.begin(), sums.begin() + qsizetype(n - 1), sums.end(),
                         std::greater<>());
        bound = sums[n - 1];
    }
    // A text whose sum reaches the bound holds at least half of it in one of the tables: only
    // those are looked up and ranked.
    const quint32 half = std::max<quint32>(1, (bound + 1) / 2);
    best.reserve(n + 1);
    const auto consider = [&best, n](const Slot &slot) {
        if (best.size() == n && !before(slot, best.back()))
            return;
        best.insert(std::upper_bound(best.begin(), best.end(), slot, before), slot);
        if (best.size() > n)
            best.pop_back();
    };
    for (const Slot &slot : std::span<const Slot>(a.slots_, a.capacity_)) {
        if (slot.count >= half)
            consider(together(slot, b.lookup(slot)));
    }
    for (const Slot &slot : std::span<const Slot>(b.slots_, b.capacity_)) {
        if (slot.count < half)
            continue;
        const Slot *inA = a.lookup(slot);
        // Already ranked with a's texts.
        if (inA && inA->count >= half)
            continue;
        consider(together(slot, inA));
    }
    return best;
}
