#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <array>
#include <vector>

// How often each text occurs, texts compared by their case-folded bytes (the code page's fold
// table: Latin and Cyrillic upper case to lower case). A flat open-addressing table of views into
// the records' buffer: no text is copied, the buffer must outlive the counts. One instance is
// filled by one thread; the top of two threads' instances is drawn from both (topOfBoth), or one
// is merged into the other.
class FoldedTextCounts {
public:
    // 64-bit hash of folded bytes.
    using HashFunction = quint64 (*)(const unsigned char *folded, size_t size);

    struct alignas(32) Slot {
        quint64 tag = 0;            // the hash's low 48 bits and, above them, the text's size
        const char *text = nullptr; // the text as stored (not folded)
        quint64 prefix = 0;         // the first 8 folded bytes, big-endian, zero-padded
        quint32 count = 0;          // 0: the slot is free
        quint32 firstRecord = 0;    // the smallest record index holding the text
        size_t size() const { return size_t(tag >> 48); }
    };
    // A text prepared for counting: folded, hashed. Preparing a batch of texts and announcing
    // them (prefetch) before adding them lets the memory reads of the batch overlap.
    struct Key {
        quint64 tag = 0;
        quint64 prefix = 0;
        const unsigned char *folded = nullptr;
        const char *text = nullptr;
    };
    // Texts are counted on at most this many leading bytes.
    static constexpr size_t MaxSize = 4096;

    explicit FoldedTextCounts(HashFunction hash = defaultHash);
    ~FoldedTextCounts();
    FoldedTextCounts(const FoldedTextCounts &) = delete;
    FoldedTextCounts &operator=(const FoldedTextCounts &) = delete;

    // The key of text (already trimmed; cut at MaxSize); folded receives its folded bytes and
    // must hold min(text.size(), MaxSize) of them until the key is added.
    Key prepare(QByteArrayView text, unsigned char *folded) const;
    // Asks the processor for the memory that adding key will read; changes nothing.
    void prefetch(const Key &key) const;
    // Asks for the stored text the key will be compared with, when one of the first slots from
    // its place (fetched by prefetch) holds an equal hash; changes nothing.
    void prefetchText(const Key &key) const;
    // Makes room for n more texts, so that the slot prefetch asked for stays where it was.
    void reserve(size_t n);
    // Counts one occurrence of the key's text in record.
    void add(const Key &key, quint32 record);
    // Counts one occurrence of text (already trimmed, cut at MaxSize) in record.
    void add(QByteArrayView text, quint32 record);
    // Adds the counts of other; its texts must be in a buffer that outlives this.
    void merge(const FoldedTextCounts &other);
    // Number of distinct texts.
    size_t size() const { return used_; }
    // At most n texts, most frequent first, equal counts by folded bytes in byte order (a text
    // before its own extensions).
    std::vector<const Slot *> top(size_t n) const;
    // The slot holding the text of a slot of another table (of the same hash function), or null.
    const Slot *lookup(const Slot &other) const;
    // top(n) of the two tables merged, without merging them: each text's counts added, its first
    // record the smaller one. Only the texts that can reach the top are looked up in the other
    // table (see the definition).
    static std::vector<Slot> topOfBoth(const FoldedTextCounts &a, const FoldedTextCounts &b,
                                       size_t n);

    // The fold table applied to size bytes of text, written to folded.
    static void fold(const char *text, size_t size, unsigned char *folded);
    static quint64 defaultHash(const unsigned char *folded, size_t size);
    // Negative, zero or positive as a's folded bytes order before, with or after b's.
    static int compareFolded(const char *a, size_t aSize, const char *b, size_t bSize);

private:
    Slot *find(quint64 tag, quint64 prefix, const unsigned char *folded, const char *raw);
    void grow();

    // n zeroed slots; large tables on huge pages where the system grants them.
    static Slot *allocate(size_t n);
    static void release(Slot *table, size_t n);

    HashFunction hash_;
    Slot *slots_ = nullptr;
    size_t capacity_ = 0;
    size_t mask_ = 0;
    size_t used_ = 0;
    std::array<unsigned char, MaxSize> folded_{};
};
