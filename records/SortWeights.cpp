#include "records/SortWeights.h"

#include "records/Cp1251.h"

#include <algorithm>
#include <optional>

namespace GridSorting {

CharWeights::CharWeights(const QCollator &collator, QByteArrayView alphabet)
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

} // namespace GridSorting
