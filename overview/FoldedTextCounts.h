#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <array>
#include <vector>

// How often each text occurs, texts compared by their case-folded bytes (the code page's fold
// table: Latin and Cyrillic upper case to lower case). A flat open-addressing table of views into
// the records' buffer: no text is copied, the buffer must outlive the counts. One instance is
// filled by one thread; instances of several threads are then merged.
class FoldedTextCounts {
public:
    // 64-bit hash of folded bytes.
    using HashFunction = quint64 (*)(const unsigned char *folded, size_t size);

    struct Slot {
        quint64 hash = 0;
        const char *text = nullptr; // the text as stored (not folded)
        quint64 prefix = 0;         // the first 8 folded bytes, big-endian, zero-padded
        quint32 count = 0;          // 0: the slot is free
        quint32 firstRecord = 0;    // the smallest record index holding the text
        quint32 size = 0;
    };

    explicit FoldedTextCounts(HashFunction hash = defaultHash);

    // Counts one occurrence of text (already trimmed and cut to its key length) in record.
    void add(QByteArrayView text, quint32 record);
    // Adds the counts of other; its texts must be in a buffer that outlives this.
    void merge(const FoldedTextCounts &other);
    // Number of distinct texts.
    size_t size() const { return used_; }
    // At most n texts, most frequent first, equal counts by folded bytes in byte order (a text
    // before its own extensions).
    std::vector<const Slot *> top(size_t n) const;

    static quint64 defaultHash(const unsigned char *folded, size_t size);
    // Negative, zero or positive as a's folded bytes order before, with or after b's.
    static int compareFolded(const char *a, size_t aSize, const char *b, size_t bSize);

private:
    Slot *find(quint64 hash, quint64 prefix, const unsigned char *folded, const char *raw,
               size_t size);
    void grow();

    HashFunction hash_;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
    std::array<unsigned char, 4096> folded_{};
};
