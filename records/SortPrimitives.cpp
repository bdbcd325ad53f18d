/*
 * Orders row numbers by their decimal digits, and items by dense rank, without building strings.
 */
#include "records/SortPrimitives.h"

namespace GridSorting {

bool rowNumberTextLess(quint64 a, quint64 b)
{
    int digitsA = 1, digitsB = 1;
    for (quint64 v = a; v >= 10; v /= 10)
        ++digitsA;
    for (quint64 v = b; v >= 10; v /= 10)
        ++digitsB;
    // Pads the shorter number with zeros: 9 against 10 becomes 90 against 10, so 10 comes first.
    quint64 scaledA = a, scaledB = b;
    for (int i = digitsA; i < digitsB; ++i)
        scaledA *= 10;
    for (int i = digitsB; i < digitsA; ++i)
        scaledB *= 10;
    if (scaledA != scaledB)
        return scaledA < scaledB;
    // Equal after padding, as 1 and 10 are: fewer digits first.
    return digitsA < digitsB;
}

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
    // Walking in input order keeps ties stable; out must already hold n elements. Ranks 1, 0, 1
    // without input give 1, 0, 2.
    for (size_t i = 0; i < n; ++i) {
        const quint32 item = input ? (*input)[i] : quint32(i);
        out[start[rank[item]]++] = item;
    }
}

} // namespace GridSorting
