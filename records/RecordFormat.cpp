/*
 * Cuts separator-delimited lines into fields and converts stored line breaks and dates for
 * display, editing and sorting. GetFields copies what it finds, while FieldView and RecordFields
 * return views into the caller's bytes, which must outlive them. All of them take one character
 * off an unterminated last field, so a caller can swap one for another without changing the text
 * it gets.
 */
#include "records/RecordFormat.h"

#include <type_traits>

namespace {

// A separator counts as part of the field it ends. From "ab^cd^", fields 1 to 2 collect the whole
// text and lose the final caret: "ab^cd". From "ab^cd", field 2 collects "cd" and yields "c".
template <typename Result, typename View, typename Char>
Result getFieldsImpl(View text, int first, int count, Char separator)
{
    Result result;
    // Widened to 64 bits, so a large First plus Count cannot overflow int.
    const qint64 last = qint64(first) + count - 1;
    qint64 field = 1;
    qsizetype begin = -1;
    qsizetype end = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (field >= first && field <= last) {
            if (begin < 0)
                begin = i;
            end = i + 1;
        }
        if (text[i] == separator)
            ++field;
        if (field > last)
            break;
    }
    // A run of one character is either the separator of an empty field or a lone unterminated
    // character; both give empty text.
    if (begin < 0 || end - begin <= 1)
        return result;
    // The wanted characters form one contiguous run; drop its last character.
    const auto run = text.sliced(begin, end - begin - 1);
    if constexpr (std::is_same_v<Result, QString>)
        return run.toString();
    else
        return run.toByteArray();
}

} // namespace

QByteArray GetFields(QByteArrayView Text, int First, int Count, char Separator)
{
    return getFieldsImpl<QByteArray>(Text, First, Count, Separator);
}

QString GetFields(QStringView Text, int First, int Count, QChar Separator)
{
    return getFieldsImpl<QString>(Text, First, Count, Separator);
}

QByteArrayView FieldView(QByteArrayView line, int n, char separator)
{
    if (n < 1)
        return {};
    qsizetype begin = 0;
    for (int field = 1; field < n; ++field) {
        const qsizetype sep = line.indexOf(separator, begin);
        if (sep < 0)
            return {};
        begin = sep + 1;
    }
    const qsizetype sep = line.indexOf(separator, begin);
    if (sep >= 0)
        return line.sliced(begin, sep - begin);
    // Unterminated last field: it loses its own last character, as GetFields does.
    const qsizetype len = line.size() - begin;
    return len <= 1 ? QByteArrayView() : line.sliced(begin, len - 1);
}

// "a^b^cd" gives "a", "b" and "c"; the other five views stay empty. Anything after the eighth
// separator is ignored.
RecordFieldViews RecordFields(QByteArrayView line)
{
    RecordFieldViews fields;
    qsizetype begin = 0;
    for (QByteArrayView &field : fields) {
        const qsizetype sep = line.indexOf('^', begin);
        if (sep >= 0) {
            field = line.sliced(begin, sep - begin);
            begin = sep + 1;
            continue;
        }
        // Unterminated last field: it loses its own last character; later fields are missing.
        const qsizetype len = line.size() - begin;
        if (len > 1)
            field = line.sliced(begin, len - 1);
        break;
    }
    return fields;
}

// "05.12.2024^" gives 12. Stopping at the first caret keeps dots in later fields from being
// counted.
quint16 RecordMonth(QByteArrayView Record)
{
    quint16 value = 0;
    int dots = 0;
    for (const char c : Record) {
        if (c == '^')
            break;
        if (c == '.') {
            if (++dots == 2)
                break;
            continue;
        }
        if (dots == 1 && c >= '0' && c <= '9')
            value = quint16(value * 10 + (c - '0'));
    }
    return value;
}

namespace {

// The one place the stored line-break bytes are turned back into line breaks: StoredLF becomes
// LF; StoredCR becomes CR (keepCR) or is dropped. Every other character is copied unchanged.
template <typename Result, typename View> Result decodeLineBreaks(View text, bool keepCR)
{
    using Char = std::remove_cvref_t<decltype(text[0])>;
    Result out;
    // Each input character yields at most one output character, so this reservation suffices.
    out.reserve(text.size());
    for (const Char c : text) {
        if (c == Char(char16_t(StoredCR))) {
            if (keepCR)
                out.append(Char(u'\r'));
        } else {
            out.append(c == Char(char16_t(StoredLF)) ? Char(u'\n') : c);
        }
    }
    return out;
}

} // namespace

QByteArray DecodeMemoText(QByteArrayView Text)
{
    return decodeLineBreaks<QByteArray>(Text, true);
}

QByteArray DecodeCellText(QByteArrayView Text)
{
    return decodeLineBreaks<QByteArray>(Text, false);
}

QString DecodeCellText(QStringView Text)
{
    return decodeLineBreaks<QString>(Text, false);
}

// "05.12.2024  14:30" becomes "2024.12.05  14:30", so plain text comparison orders by time. Empty
// text gives "..", which sorts before keys starting with a digit.
QString DateSortKey(QStringView text)
{
    // 1-based, inclusive character ranges; parts past the end contribute what exists.
    const auto part = [text](qsizetype from, qsizetype to) {
        // sliced needs a start inside the text, so a part beginning past the end is answered here.
        if (from > text.size())
            return QStringView();
        return text.sliced(from - 1, std::min(to, text.size()) - from + 1);
    };
    QString key;
    key.reserve(text.size());
    key += part(7, 10);
    key += u'.';
    key += part(4, 5);
    key += u'.';
    key += part(1, 2);
    if (text.size() >= 11)
        key += text.sliced(10);
    return key;
}
