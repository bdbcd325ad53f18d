/*
 * Records cell texts, formats, merges, sizes and page settings in memory and turns them into an
 * .xlsx file with libxlsxwriter. The setters only check and store; nothing touches the disk until
 * saveAs, which reserves a temporary file beside the target, has writeFile fill it and renames it
 * into place. writeFile drives writeRows, which walks the rows upwards and joins two streams:
 * cells unpacked by Writer and formats resolved by Styles. Later records win over earlier ones.
 * Recorded rows and columns are 1-based and inclusive, and become 0-based only when handed to the
 * library. The writing code relies on the setters' range checks and does not repeat them.
 */
#include "export/XlsxSheet.h"

#include "core/LocalFileError.h"
#include "export/ChartSheetWriter.h"
#include "export/ExportFileName.h"
#include "export/ExportStop.h"
#include "records/Cp1251.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <locale.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <xlsxwriter.h>

namespace {

// A stop is looked for every this many rows while the rows are written, and once before the
// file is packed.
constexpr qint32 StopCheckRows = 256;
// writeRows' result when a stop was requested (no lxw_error has this value).
constexpr int Stopped = 1000;

// The standard 56-colour palette of ColorIndex 1..56, as 0xRRGGBB.
constexpr quint32 StandardPalette[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};
// Both special indexes are negative, so the test for a fill of at least 1 in Styles::formatFor
// leaves such cells without a pattern, and neither of them can reach the palette lookup.
constexpr qint32 xlColorIndexNone = -4142;
constexpr qint32 xlColorIndexAutomatic = -4105;
constexpr qint32 xlLineStyleNone = -4142;

// The server's RGB numbers keep red in the low byte; the file wants 0xRRGGBB. Black must be
// libxlsxwriter's explicit black, as 0 means "no colour" to it.
lxw_color_t toFileColor(quint32 rgb)
{
    return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : lxw_color_t(rgb);
}
// Swaps the outer two bytes and keeps the middle one: 0x0000FF (red in the low byte) becomes
// 0xFF0000, and 0xC08040 becomes 0x4080C0. Bits above the low 24 are dropped.
quint32 bgrToRgb(qint32 bgr)
{
    const quint32 v = quint32(bgr);
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// Serves twice: setFormat calls it to reject unknown numbers, and Styles::formatFor calls it again
// for the value to write. The second call dereferences the result unchecked, which holds only
// while setFormat keeps refusing every number that yields nothing here.
std::optional<quint8> borderStyle(qint32 lineStyle)
{
    switch (lineStyle) {
    case xlLineStyleNone:
        return LXW_BORDER_NONE;
    case 1:
        return LXW_BORDER_THIN; // continuous
    case -4115:
        return LXW_BORDER_DASHED; // dash
    case -4118:
        return LXW_BORDER_DOTTED; // dot
    case -4119:
        return LXW_BORDER_DOUBLE; // double
    case 4:
        return LXW_BORDER_DASH_DOT;
    case 5:
        return LXW_BORDER_DASH_DOT_DOT;
    case 13:
        return LXW_BORDER_SLANT_DASH_DOT;
    }
    return std::nullopt;
}

// Both numberings the server accepts: the classic 1..7 and the xl constants.
std::optional<quint8> horizontalAlign(qint32 value)
{
    // The small numbers and the negative constants never collide, so one switch can take both. As
    // with borderStyle, an unknown number gives nothing and is refused when the format is
    // recorded.
    switch (value) {
    case 1:
        return LXW_ALIGN_NONE; // general
    case 2:
    case -4131:
        return LXW_ALIGN_LEFT;
    case 3:
    case -4108:
        return LXW_ALIGN_CENTER;
    case 4:
    case -4152:
        return LXW_ALIGN_RIGHT;
    case 5:
        return LXW_ALIGN_FILL;
    case 6:
    case -4130:
        return LXW_ALIGN_JUSTIFY;
    case 7:
        return LXW_ALIGN_CENTER_ACROSS;
    case -4117:
        return LXW_ALIGN_DISTRIBUTED;
    }
    return std::nullopt;
}
// Kept apart from horizontalAlign because the numberings overlap with different meanings: 2 is
// left there but centre here, and -4108 is centre in both yet maps to a different library
// constant.
std::optional<quint8> verticalAlign(qint32 value)
{
    switch (value) {
    case 1:
    case -4160:
        return LXW_ALIGN_VERTICAL_TOP;
    case 2:
    case -4108:
        return LXW_ALIGN_VERTICAL_CENTER;
    case 3:
    case -4107:
        return LXW_ALIGN_VERTICAL_BOTTOM;
    case 4:
    case -4130:
        return LXW_ALIGN_VERTICAL_JUSTIFY;
    case 5:
    case -4117:
        return LXW_ALIGN_VERTICAL_DISTRIBUTED;
    }
    return std::nullopt;
}

// Cell text for the file. The file format reads "_xHHHH_" as an escaped character, so a literal
// one gets its underscore escaped; NUL and the non-characters U+FFFE/U+FFFF cannot appear in the
// file's XML and travel escaped. Other control characters are escaped by libxlsxwriter.
// Nothing when the text needs no escape.
std::optional<QString> escapedText(QStringView text)
{
    // Quick scan that spares ordinary texts the copy and the regular expression. A lone underscore
    // already counts as not plain; such a text goes through the full path and comes out unchanged
    // if it holds no escape-like sequence.
    bool plain = true;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'_' || u == 0 || u >= 0xFFFE) {
            plain = false;
            break;
        }
    }
    if (plain)
        return std::nullopt;
    // The lookahead consumes only the opening underscore, so an underscore that closes one
    // sequence and opens the next is still found. "_x0041_" becomes "_x005F_x0041_", and in
    // "_x0041_x0042_" the first two underscores are both escaped.
    static const QRegularExpression escapeLike(QStringLiteral("_(?=x[0-9A-Fa-f]{4}_)"));
    QString escaped = text.toString();
    // Literal sequences are escaped before the loop below adds real ones. In the other order the
    // loop's own "_x0000_" would be taken for literal text and escaped a second time.
    escaped.replace(escapeLike, QStringLiteral("_x005F_"));
    QString out;
    out.reserve(escaped.size());
    for (const QChar ch : std::as_const(escaped)) {
        const char16_t u = ch.unicode();
        if (u == 0 || u >= 0xFFFE)
            out += QLatin1String("_x") +
                   QString::number(uint(u), 16).toUpper().rightJustified(4, u'0') +
                   QLatin1Char('_');
        else
            out += ch;
    }
    return out;
}

// Stored form of a cell text: Windows-1251 (one byte a character, the records' own code page)
// when every character has a byte there, UTF-8 otherwise.
struct StoredText {
    // One byte per character when utf8 is false, otherwise UTF-8. The flag travels in the low bit
    // of the record header, and writeRows uses it to choose how to read the bytes back.
    QByteArray bytes;
    bool utf8 = false;
};
// Encodes ASCII and the letters U+0410 to U+044F directly, as these map in one unbroken run to
// 0xC0 to 0xFF: U+0411 becomes 0xC1. The first character outside both ranges abandons the fast
// path, and the whole text is encoded again from the start.
StoredText storedText(QStringView original)
{
    const std::optional<QString> escapedCopy = escapedText(original);
    // The view points into escapedCopy when there is one, so escapedCopy has to stay alive until
    // the function returns.
    const QStringView escaped = escapedCopy ? QStringView(*escapedCopy) : original;
    StoredText out;
    out.bytes.resize(escaped.size());
    char *dst = out.bytes.data();
    for (const QChar ch : escaped) {
        const char16_t u = ch.unicode();
        if (u < 0x80) {
            *dst++ = char(u);
        } else if (u >= 0x0410 && u <= 0x044F) {
            *dst++ = char(0xC0 + (u - 0x0410));
        } else {
            // The bytes written so far are discarded here, since a text is stored in one encoding
            // throughout. One character without a Windows-1251 byte is enough to turn the whole
            // cell into UTF-8.
            if (std::optional<QByteArray> encoded = Cp1251::encode(escaped))
                out.bytes = std::move(*encoded);
            else
                out = {escaped.toUtf8(), true};
            return out;
        }
    }
    return out;
}

// UTF-8 of each Windows-1251 byte.
struct Utf8Table {
    // Four bytes an entry are enough because each Windows-1251 byte decodes to a single character,
    // whose UTF-8 form fits in them; length says how many of the four are in use.
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<quint8, 256> length{};
    Utf8Table()
    {
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            const QByteArray u = Cp1251::decode(QByteArrayView(&c, 1)).toUtf8();
            length[size_t(b)] = quint8(u.size());
            std::memcpy(bytes[size_t(b)].data(), u.constData(), size_t(u.size()));
        }
    }
};
// Replaces the contents of out, despite its name: the string is cleared first, so writeRows can
// pass the same one for row after row. The reserve of two bytes a character suits Cyrillic text;
// characters that need three simply make the string grow.
void appendCp1251AsUtf8(std::string &out, const char *data, qsizetype size)
{
    static const Utf8Table table;
    out.clear();
    out.reserve(size_t(size) * 2);
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = quint8(data[i]);
        if (b < 0x80)
            out.push_back(char(b));
        else
            out.append(table.bytes[b].data(), table.length[b]);
    }
}

// Writes seven bits a byte, lowest group first, with the top bit set on every byte but the last:
// 300 becomes 0xAC 0x02. The pointer moves past the number; the caller must have reserved the
// room.
void putVarint(char *&p, quint64 v)
{
    while (v >= 0x80) {
        *p++ = char(quint8(v) | 0x80);
        v >>= 7;
    }
    *p++ = char(v);
}
// Reverses putVarint: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. It has no end limit and stops only at
// a byte with a clear top bit, so p must stand at the start of a number that putVarint wrote.
quint64 getVarint(const char *&p)
{
    quint64 v = 0;
    int shift = 0;
    while (true) {
        const quint8 b = quint8(*p++);
        v |= quint64(b & 0x7F) << shift;
        if (!(b & 0x80))
            return v;
        shift += 7;
    }
}

// The format a cell ends up with after every operation that covers it, in order.
struct Style {
    // One bit per Property, telling "set to 0 or false" from "never set"; only properties with
    // their bit set are passed to the library. With 16 bits, a property numbered 16 or higher
    // would need a wider type.
    quint16 set = 0;
    QString fontName;
    QString numberFormat;
    qint32 fontSize = 0, fontColor = 0, fill = 0, lineStyle = 0, hAlign = 0, vAlign = 0;
    bool bold = false, wrap = false;

    // Equal styles give equal keys, which is what lets formatCache_ share one library format among
    // them. A new field in Style must be added here too, or two styles differing only in that
    // field would be written with the same format.
    QByteArray key() const
    {
        QByteArray k = QByteArray::number(set);
        for (qint32 v :
             {fontSize, fontColor, fill, lineStyle, hAlign, vAlign, qint32(bold), qint32(wrap)})
            k += ',' + QByteArray::number(v);
        k += '\x1f' + fontName.toUtf8() + '\x1f' + numberFormat.toUtf8();
        return k;
    }
};

} // namespace

XlsxSheet::XlsxSheet() = default;
XlsxSheet::~XlsxSheet() = default;

Failed XlsxSheet::fail(const QString &error)
{
    return Failed{0, error};
}

namespace {

// libxlsxwriter's failures of its own files (the workbook, its temporary files, the zip).
bool isFileError(int error)
{
    switch (error) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return true;
    default:
        return false;
    }
}

} // namespace

// A reversed range is invalid rather than normalised. Because row1 <= row2 and col1 <= col2 are
// required, checking only the far corner against the sheet's limits covers the near one as well.
bool XlsxSheet::isValid(const Rect &r)
{
    return r.row1 >= 1 && r.col1 >= 1 && r.row2 >= r.row1 && r.col2 >= r.col1 &&
           r.row2 <= MaxRows && r.col2 <= MaxColumns;
}

// Takes names such as "AB12" or "$AB$12", in either letter case. Anything else, including row 0 or
// a cell beyond the sheet, gives nothing.
std::optional<XlsxSheet::Rect> XlsxSheet::parseCell(QStringView name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\$?([A-Za-z]{1,3})\\$?([0-9]{1,7})$"));
    const QRegularExpressionMatch m = pattern.match(name.toString());
    if (!m.hasMatch())
        return std::nullopt;
    // Columns count in base 26 with A as 1 and no zero digit: for "AB" the steps are 0 * 26 + 1 =
    // 1, then 1 * 26 + 2 = 28. The pattern's limits of three letters and seven digits keep both
    // numbers well inside 32 bits.
    qint32 col = 0;
    for (const QChar ch : m.capturedView(1))
        col = col * 26 + (ch.toUpper().unicode() - u'A' + 1);
    const qint32 row = m.capturedView(2).toInt();
    const Rect cell{row, col, row, col};
    if (!isValid(cell))
        return std::nullopt;
    return cell;
}

// Appends the operation without merging it with earlier ones; Styles replays the list in order, so
// the last operation covering a cell wins for its property. Nothing is recorded when a check
// fails. Each check guards later code: the colour index goes straight into the 56-entry palette,
// and line style and alignments are looked up again without a test.
Result<> XlsxSheet::setFormat(const Rect &rect, Property property, qint32 value,
                              const QString &text)
{
    if (!isValid(rect))
        return fail(QStringLiteral("range outside the sheet"));
    switch (property) {
    case Property::FontName:
        if (text.isEmpty() || text.size() > 31)
            return fail(QStringLiteral("font name must have 1 to 31 characters"));
        break;
    case Property::FontSize:
        if (value < 1 || value > 409)
            return fail(QStringLiteral("font size out of range"));
        break;
    case Property::FontColor:
        if (value < 0 || value > 0xFFFFFF)
            return fail(QStringLiteral("colour out of range"));
        break;
    case Property::FillColorIndex:
        if (!(value == xlColorIndexNone || value == xlColorIndexAutomatic ||
              (value >= 1 && value <= 56)))
            return fail(QStringLiteral("colour index out of range"));
        break;
    case Property::LineStyle:
        if (!borderStyle(value))
            return fail(QStringLiteral("unknown line style"));
        break;
    case Property::NumberFormat:
        // Measured in UTF-8 bytes, not characters, because the format is handed to the library in
        // UTF-8; one Cyrillic letter counts as two.
        if (text.isEmpty() || text.toUtf8().size() > 127)
            return fail(QStringLiteral("number format must have 1 to 127 bytes"));
        break;
    case Property::HorizontalAlignment:
        if (!horizontalAlign(value))
            return fail(QStringLiteral("unknown horizontal alignment"));
        break;
    case Property::VerticalAlignment:
        if (!verticalAlign(value))
            return fail(QStringLiteral("unknown vertical alignment"));
        break;
    case Property::FontBold:
    case Property::WrapText:
        break;
    }
    formats_.push_back({rect, property, value, text});
    // Extends the rows that writeRows visits, so formatted cells without a text, such as bordered
    // blanks, are still written.
    maxRow_ = std::max(maxRow_, rect.row2);
    maxCol_ = std::max(maxCol_, rect.col2);
    return {};
}

Result<> XlsxSheet::merge(const Rect &rect)
{
    if (!isValid(rect))
        return fail(QStringLiteral("range outside the sheet"));
    // A single cell is accepted as a merge with nothing to do, since libxlsxwriter refuses to
    // merge fewer than two cells.
    if (rect.cellCount() == 1)
        return {};
    for (const Rect &m : merges_) {
        // Two ranges overlap when they meet both in rows and in columns: A1:B2 and B2:C3 share B2
        // and clash, while A1:B1 and A2:B2 share only columns and do not. Recording the same range
        // twice fails as well.
        if (m.row1 <= rect.row2 && rect.row1 <= m.row2 && m.col1 <= rect.col2 &&
            rect.col1 <= m.col2)
            return fail(QStringLiteral("merged ranges overlap"));
    }
    merges_.push_back(rect);
    maxRow_ = std::max(maxRow_, rect.row2);
    maxCol_ = std::max(maxCol_, rect.col2);
    return {};
}

// Puts the same text in every cell of the range, one record each, going along the rows. The text
// is encoded once for all of them. An empty text is recorded too: it replaces an earlier text of
// the cell and is later written as a blank or, without a format, not at all.
Result<> XlsxSheet::setValue(const Rect &rect, QStringView text)
{
    if (!isValid(rect))
        return fail(QStringLiteral("range outside the sheet"));
    if (text.size() > MaxCellChars)
        return fail(QStringLiteral("a cell holds at most %1 characters").arg(MaxCellChars));
    // Each cell gets its own copy of the text, so the number of cells is capped at one full row's
    // worth to bound the memory a single call can take.
    if (rect.cellCount() > MaxColumns)
        return fail(QStringLiteral("range too large for one value"));
    const StoredText stored = storedText(text);
    for (qint32 row = rect.row1; row <= rect.row2; ++row) {
        for (qint32 col = rect.col1; col <= rect.col2; ++col)
            appendCell(row, col, stored.bytes, stored.utf8);
    }
    maxRow_ = std::max(maxRow_, rect.row2);
    maxCol_ = std::max(maxCol_, rect.col2);
    return {};
}

// Packs a record as row, column, header and text bytes, where the header is the byte count doubled
// plus the UTF-8 flag. A five-byte Windows-1251 text at row 2, column 3 is stored as 02 03 0A and
// the five bytes. Writer::decode and Writer::advance read this same layout, so the three must
// change together.
void XlsxSheet::appendCell(qint32 row, qint32 col, const QByteArray &bytes, bool utf8)
{
    constexpr qsizetype ChunkSize = 1 << 20;
    // Upper bounds for the three numbers: five bytes hold any 32-bit row, three hold a column of
    // up to 21 bits, and six hold a header of up to 42 bits.
    const qsizetype need = 5 + 3 + 6 + bytes.size();
    // A record never straddles two chunks; the unused tail of the old chunk is left behind. A
    // record larger than the normal chunk size gets a chunk made to measure.
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().size < need) {
        Chunk chunk;
        chunk.capacity = std::max(ChunkSize, need);
        chunk.data.reset(new char[size_t(chunk.capacity)]);
        chunks_.push_back(std::move(chunk));
    }
    Chunk &chunk = chunks_.back();
    char *p = chunk.data.get() + chunk.size;
    putVarint(p, quint64(row));
    putVarint(p, quint64(col));
    putVarint(p, (quint64(bytes.size()) << 1) | (utf8 ? 1 : 0));
    std::memcpy(p, bytes.constData(), size_t(bytes.size()));
    p += bytes.size();
    chunk.size = p - chunk.data.get();
    // Writing to the same cell again still counts as in order, since Writer lets the last of
    // adjacent records win. Once a cell steps back, for example B1 after C1, the flag stays false
    // and Writer sorts all the records.
    if (row < lastRow_ || (row == lastRow_ && col < lastCol_))
        cellsInOrder_ = false;
    lastRow_ = row;
    lastCol_ = col;
    ++cellCount_;
    // Counts stored bytes, not UTF-8 ones; writeFile uses the sum to estimate the size of the
    // sheet's XML.
    textBytes_ += bytes.size();
}

namespace {

// Height of a row whose cells are not given one, in points.
constexpr double DefaultRowHeight = 15.0;
// Width of the standard font's character unit against a text's average character, per point of
// the text's font size: a column 10 units wide holds about 10 characters of 10-point text.
constexpr double CharsPerUnitPoint = 10.0;

// Number of UTF-8 code points of a text.
qsizetype codePoints(std::string_view text)
{
    // Continuation bytes have the form 10xxxxxx and are left out, so a two-byte Cyrillic letter
    // counts once.
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (quint8(c) & 0xC0) != 0x80; });
}

} // namespace

// The height a row needs to show its wrapped texts whole: the most lines any wrapped cell takes,
// estimated from its paragraphs' lengths and its column's width.
double XlsxSheet::fittedRowHeight(const std::vector<std::pair<qint32, const char *>> &values,
                                  const std::vector<std::pair<qint32, qint32>> &wrapped) const
{
    // Worked example: 45 characters at 10 points in a column 20 units wide give 20 * 10 / 10 = 20
    // characters a line, so 3 lines, and a height of 3 * 10 * 1.3 + 2 = 41 points.
    qsizetype lines = 0;
    qint32 pointSize = 0;
    for (const auto &[col, text] : values) {
        const auto w = std::find_if(wrapped.begin(), wrapped.end(),
                                    [col = col](const auto &c) { return c.first == col; });
        if (w == wrapped.end())
            continue;
        // A size of 0 means that no format set one. It falls back to 11 points, just as a column
        // without a recorded width falls back to 8.43 units; together they give about 7.7
        // characters a line.
        const qint32 size = w->second > 0 ? w->second : 11;
        const auto width = columnWidths_.find(col);
        const double units = width != columnWidths_.end() ? width->second : 8.43;
        // At least one character a line, which also keeps the division below away from zero for a
        // column of width 0.
        const double perLine = std::max(1.0, units * CharsPerUnitPoint / size);
        qsizetype cellLines = 0;
        // The view ends at the first NUL. Cell texts contain none, because storedText has already
        // turned each NUL into "_x0000_".
        std::string_view rest(text);
        for (;;) {
            const size_t end = rest.find('\n');
            const qsizetype chars = codePoints(rest.substr(0, end));
            // An empty paragraph still takes a line, so "a\n" counts as two: the "a" and the empty
            // rest after the break.
            cellLines += std::max<qsizetype>(1, qsizetype(std::ceil(double(chars) / perLine)));
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
        // When two cells need the same number of lines, the larger font decides, as its lines are
        // taller.
        if (cellLines > lines || (cellLines == lines && size > pointSize)) {
            lines = cellLines;
            pointSize = size;
        }
    }
    // Zero means no wrapped cell has a value in this row; it is below DefaultRowHeight, so the
    // caller stores no height.
    if (lines == 0)
        return 0.0;
    // A line of text takes about 1.3 times its font size; rows are at most 409 points high.
    return std::min(409.0, double(lines) * pointSize * 1.3 + 2.0);
}

Result<> XlsxSheet::setRowHeight(qint32 row, double points)
{
    if (row < 1 || row > MaxRows)
        return fail(QStringLiteral("row outside the sheet"));
    // Written as a negated range so that NaN, for which every comparison is false, is refused as
    // well.
    if (!(points >= 0 && points <= 409))
        return fail(QStringLiteral("row height out of range"));
    // A later call for the same row replaces the height. The map keeps rows in ascending order,
    // which writeRows needs to walk it alongside its own row counter.
    rowHeights_[row] = points;
    maxRow_ = std::max(maxRow_, row);
    return {};
}

Result<> XlsxSheet::setColumnWidth(qint32 column, double width)
{
    if (column < 1 || column > MaxColumns)
        return fail(QStringLiteral("column outside the sheet"));
    if (!(width >= 0 && width <= 255))
        return fail(QStringLiteral("column width out of range"));
    // Does not extend maxRow_ or maxCol_: writeFile sets the widths from this map directly, before
    // the rows and independently of them.
    columnWidths_[column] = width;
    return {};
}

Result<> XlsxSheet::setPaperSize(qint32 paper)
{
    // The upper limit also keeps the number within the 8 bits that writePageSetup narrows it to.
    if (paper < 1 || paper > 118)
        return fail(QStringLiteral("unknown paper size"));
    paperSize_ = paper;
    return {};
}

Result<> XlsxSheet::setOrientation(qint32 orientation)
{
    // 1 is portrait and 2 is landscape, as writePageSetup applies them.
    if (orientation != 1 && orientation != 2)
        return fail(QStringLiteral("unknown orientation"));
    orientation_ = orientation;
    return {};
}

// Accepts whole rows ("$1:$3") as well as cell ranges ("$A$1:$F$3"); column letters are allowed
// but ignored. Rows in reverse order are swapped, so "$5:$2" repeats rows 2 to 5.
Result<> XlsxSheet::setPrintTitleRows(const QString &rows)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\$?[A-Za-z]{0,3}\\$?([0-9]{1,7}):\\$?[A-Za-z]{0,3}\\$?([0-9]{1,7})$"));
    const QRegularExpressionMatch m = pattern.match(rows);
    if (!m.hasMatch())
        return fail(QStringLiteral("print title rows must be a row range"));
    qint32 first = m.capturedView(1).toInt();
    qint32 last = m.capturedView(2).toInt();
    if (first > last)
        std::swap(first, last);
    if (first < 1 || last > MaxRows)
        return fail(QStringLiteral("print title rows outside the sheet"));
    printTitleRows_ = std::make_pair(first, last);
    return {};
}

Result<> XlsxSheet::setMargin(Margin margin, qint32 points)
{
    // Margins cannot exceed the largest paper (49 inches).
    if (points < 0 || points > 49 * 72)
        return fail(QStringLiteral("margin out of range"));
    // The file wants inches and callers give points, 72 to the inch: 36 points are stored as 0.5.
    margins_[int(margin)] = points / 72.0;
    return {};
}

Result<> XlsxSheet::setPrintGridLines(qint32 print)
{
    printGridLines_ = print != 0;
    return {};
}

Result<> XlsxSheet::setCenterHorizontally(qint32 center)
{
    centerHorizontally_ = center != 0;
    return {};
}

Result<> XlsxSheet::setFitToPages(std::optional<qint32> wide, std::optional<qint32> tall)
{
    // The file holds each count in 16 bits.
    const auto valid = [](std::optional<qint32> n) { return !n || (*n >= 0 && *n <= 32767); };
    if (!valid(wide) || !valid(tall))
        return fail(QStringLiteral("page count out of range"));
    // A side that is not given keeps its earlier setting, so width and height can be set in
    // separate calls. To libxlsxwriter 0 means as many pages as needed in that direction.
    fitPagesWide_ = wide.value_or(fitPagesWide_);
    fitPagesTall_ = tall.value_or(fitPagesTall_);
    return {};
}

Result<> XlsxSheet::setCenterFooter(const QString &footer)
{
    // The file keeps the whole footer, section code "&C" included, in 255 characters.
    if (footer.size() + 2 > MaxHeaderFooterChars)
        return fail(QStringLiteral("footer too long"));
    centerFooter_ = footer;
    return {};
}

// Freezes what lies above and to the left of the selection's first cell: with B3 selected, 2 rows
// and 1 column. The counts are taken at this moment, so the selection has to be made first, and
// moving it later does not shift the panes.
void XlsxSheet::setFreezePanes(bool freeze)
{
    freezeRows_ = freeze ? selection_.row1 - 1 : 0;
    freezeCols_ = freeze ? selection_.col1 - 1 : 0;
}

Result<> XlsxSheet::setZoom(qint32 percent)
{
    if (percent < 10 || percent > 400)
        return fail(QStringLiteral("zoom out of range"));
    zoom_ = percent;
    return {};
}

// Writes the sheet row by row, in the order libxlsxwriter's constant-memory mode needs.
class XlsxSheet::Writer {
public:
    // data points into the sheet's chunks and is not copied, nor is it NUL-terminated; it must be
    // read together with size while the sheet is alive and unchanged.
    struct Cell {
        qint32 row, col;
        const char *data;
        qsizetype size;
        bool utf8;
    };

    // Cells recorded in order are streamed from the chunks with no extra memory. Otherwise an
    // index of all records is built and sorted first; the texts themselves stay where they are.
    explicit Writer(const XlsxSheet &sheet) : sheet_(sheet)
    {
        if (!sheet.cellsInOrder_)
            collectSorted();
    }

    // Next cell in (row, column) order; of repeated writes to one cell the last one wins.
    bool next(Cell &cell)
    {
        if (!sorted_.empty() || !sheet_.cellsInOrder_) {
            while (sortedPos_ < sorted_.size()) {
                cell = sorted_[sortedPos_++];
                // Repeated writes to one cell are neighbours after the sort, so each is skipped
                // while the next has the same position, and the last of the run is returned.
                if (sortedPos_ < sorted_.size() && sorted_[sortedPos_].row == cell.row &&
                    sorted_[sortedPos_].col == cell.col)
                    continue;
                return true;
            }
            return false;
        }
        bool have = false;
        Cell peek;
        // Looks one record ahead: a record of another cell ends the run and, as the position is
        // not advanced past it, is read again by the next call. For A1 = "x", A1 = "y", B1 = "z"
        // the calls give "y", then "z", then false.
        while (decode(peek, chunk_, pos_)) {
            if (have && (peek.row != cell.row || peek.col != cell.col))
                return true;
            cell = peek;
            have = true;
            advance(chunk_, pos_);
        }
        return have;
    }

private:
    bool decode(Cell &cell, size_t chunk, qsizetype pos) const
    {
        if (chunk >= sheet_.chunks_.size() || pos >= sheet_.chunks_[chunk].size)
            return false;
        const char *p = sheet_.chunks_[chunk].data.get() + pos;
        cell.row = qint32(getVarint(p));
        cell.col = qint32(getVarint(p));
        const quint64 header = getVarint(p);
        cell.data = p;
        cell.size = qsizetype(header >> 1);
        cell.utf8 = header & 1;
        return true;
    }
    // Skips the record at pos by reading its header. At the end of a chunk's used part it moves to
    // the start of the next one; decode then reports the end once the chunks run out.
    void advance(size_t &chunk, qsizetype &pos) const
    {
        const char *base = sheet_.chunks_[chunk].data.get();
        const char *p = base + pos;
        getVarint(p);
        getVarint(p);
        const quint64 header = getVarint(p);
        pos = (p - base) + qsizetype(header >> 1);
        if (pos >= sheet_.chunks_[chunk].size) {
            ++chunk;
            pos = 0;
        }
    }
    void collectSorted()
    {
        sorted_.reserve(size_t(sheet_.cellCount_));
        size_t chunk = 0;
        qsizetype pos = 0;
        Cell cell;
        while (decode(cell, chunk, pos)) {
            sorted_.push_back(cell);
            advance(chunk, pos);
        }
        // The sort has to be stable: records of one cell must keep the order they were written in,
        // or next could not tell which came last.
        std::stable_sort(sorted_.begin(), sorted_.end(), [](const Cell &a, const Cell &b) {
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        });
    }

    const XlsxSheet &sheet_;
    size_t chunk_ = 0;
    qsizetype pos_ = 0;
    std::vector<Cell> sorted_;
    size_t sortedPos_ = 0;
};

// Resolves the format operations into one format per cell. Between two consecutive row edges of
// the operations every row has the same formats, so each band of rows resolves its columns once.
class XlsxSheet::Styles {
public:
    using Columns = std::vector<std::pair<qint32, lxw_format *>>;

    Styles(const XlsxSheet &sheet, lxw_workbook *workbook) : sheet_(sheet), workbook_(workbook)
    {
        // With operations on row 1 and on rows 3 to 5 and a last row of 10, the edges are 1, 2, 3,
        // 6 and 11, which makes the bands 1, 2, 3 to 5 and 6 to 10. Each end edge is the row after
        // the range; the one past the last row is never entered.
        edges_ = {1, sheet.maxRow_ + 1};
        for (const FormatOp &op : sheet.formats_) {
            edges_.push_back(op.rect.row1);
            edges_.push_back(op.rect.row2 + 1);
        }
        std::sort(edges_.begin(), edges_.end());
        edges_.erase(std::unique(edges_.begin(), edges_.end()), edges_.end());
    }

    // Moves to row (rows in increasing order); the band's formats change where a band starts.
    void enterRow(qint32 row)
    {
        // Compares for equality only, so it must be called for every row from 1 without gaps. If a
        // band's first row were skipped, band_ would stick there and the old formats would stay in
        // force.
        if (band_ < edges_.size() && edges_[band_] == row) {
            resolveBand(row);
            ++band_;
        }
    }
    // (column, format) pairs of the current band's formatted columns, in column order.
    const Columns &columns() const { return columns_; }
    // Columns of the current band whose text wraps, with their font size in points.
    const std::vector<std::pair<qint32, qint32>> &wrappedColumns() const { return wrapped_; }

private:
    // Gives one library format for each distinct style, or null when no operation covers the cell.
    // The formats belong to the workbook and go with it, so the cache holds plain pointers and
    // must not outlive the workbook.
    lxw_format *formatFor(const Style &s)
    {
        if (s.set == 0)
            return nullptr;
        const QByteArray key = s.key();
        const auto it = formatCache_.find(key);
        if (it != formatCache_.end())
            return it->second;
        lxw_format *f = workbook_add_format(workbook_);
        auto has = [&](Property p) { return s.set & (1u << unsigned(p)); };
        if (has(Property::FontName))
            format_set_font_name(f, s.fontName.toUtf8().constData());
        if (has(Property::FontSize))
            format_set_font_size(f, s.fontSize);
        if (has(Property::FontColor))
            format_set_font_color(f, toFileColor(bgrToRgb(s.fontColor)));
        if (has(Property::FontBold) && s.bold)
            format_set_bold(f);
        if (has(Property::FillColorIndex) && s.fill >= 1) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            // Palette indexes start at 1 and the array at 0: index 3 reads entry 2, 0xFF0000.
            format_set_bg_color(f, toFileColor(StandardPalette[s.fill - 1]));
        }
        if (has(Property::LineStyle))
            format_set_border(f, *borderStyle(s.lineStyle));
        if (has(Property::NumberFormat)) {
            if (s.numberFormat == QLatin1String("@"))
                format_set_num_format_index(f, 49); // built-in text format
            else if (s.numberFormat.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
                format_set_num_format_index(f, 0);
            else
                format_set_num_format(f, s.numberFormat.toUtf8().constData());
        }
        // The library keeps horizontal and vertical alignment apart and tells them by the
        // constant's value, so the two calls do not overwrite each other.
        if (has(Property::HorizontalAlignment))
            format_set_align(f, *horizontalAlign(s.hAlign));
        if (has(Property::VerticalAlignment))
            format_set_align(f, *verticalAlign(s.vAlign));
        if (has(Property::WrapText) && s.wrap)
            format_set_text_wrap(f);
        formatCache_.emplace(key, f);
        return f;
    }

    // Replays the operations for each column in the order they were recorded, later values
    // overwriting earlier ones. Bold over A1:C1 followed by size 12 over B1 gives A and C one
    // shared format and B a second one with both properties.
    void resolveBand(qint32 firstRow)
    {
        std::vector<std::pair<qint32, lxw_format *>> result;
        wrapped_.clear();
        std::vector<const FormatOp *> covering;
        qint32 lastCol = 0;
        for (const FormatOp &op : sheet_.formats_) {
            // Testing the band's first row is enough: every operation's start and end is an edge,
            // so an operation covers either a whole band or none of it.
            if (op.rect.row1 <= firstRow && op.rect.row2 >= firstRow) {
                covering.push_back(&op);
                lastCol = std::max(lastCol, op.rect.col2);
            }
        }
        for (qint32 col = 1; col <= lastCol; ++col) {
            Style s;
            for (const FormatOp *op : covering) {
                if (col < op->rect.col1 || col > op->rect.col2)
                    continue;
                s.set |= quint16(1u << unsigned(op->property));
                switch (op->property) {
                case Property::FontName:
                    s.fontName = op->text;
                    break;
                case Property::FontSize:
                    s.fontSize = op->value;
                    break;
                case Property::FontColor:
                    s.fontColor = op->value;
                    break;
                case Property::FontBold:
                    s.bold = op->value != 0;
                    break;
                case Property::FillColorIndex:
                    s.fill = op->value;
                    break;
                case Property::LineStyle:
                    s.lineStyle = op->value;
                    break;
                case Property::NumberFormat:
                    s.numberFormat = op->text;
                    break;
                case Property::HorizontalAlignment:
                    s.hAlign = op->value;
                    break;
                case Property::VerticalAlignment:
                    s.vAlign = op->value;
                    break;
                case Property::WrapText:
                    s.wrap = op->value != 0;
                    break;
                }
            }
            if (lxw_format *f = formatFor(s))
                result.emplace_back(col, f);
            // Uses the final value, so wrapping switched on and later off again does not count.
            // The font size is 0 when none was set, which fittedRowHeight replaces with its
            // default.
            if (s.wrap)
                wrapped_.emplace_back(col, s.fontSize);
        }
        columns_ = std::move(result);
    }

    const XlsxSheet &sheet_;
    lxw_workbook *workbook_;
    std::vector<qint32> edges_;
    size_t band_ = 0;
    std::map<QByteArray, lxw_format *> formatCache_;
    Columns columns_;
    std::vector<std::pair<qint32, qint32>> wrapped_;
};

namespace {

// Writes the row's values and formatted columns, in column order; cells inside a merged area
// are left to the merge.
lxw_error writeRowCells(lxw_worksheet *ws, lxw_row_t r,
                        const std::vector<std::pair<qint32, const char *>> &values,
                        const std::vector<std::pair<qint32, lxw_format *>> &columns,
                        const std::vector<const XlsxSheet::Rect *> &rowMerges)
{
    auto inMerge = [&](qint32 col) {
        return std::any_of(rowMerges.begin(), rowMerges.end(), [&](const XlsxSheet::Rect *m) {
            return col >= m->col1 && col <= m->col2;
        });
    };
    // Walk the row's values and formatted columns together, in column order.
    auto value = values.begin();
    auto format = columns.begin();
    while (value != values.end() || format != columns.end()) {
        qint32 col;
        // The smaller column of the two streams goes next, and on a tie both are consumed
        // together. Values in columns 1 and 3 with formats in 2 and 3 give a plain text, a
        // formatted blank and a formatted text.
        if (format == columns.end() || (value != values.end() && value->first <= format->first))
            col = value->first;
        else
            col = format->first;
        const char *text =
            value != values.end() && value->first == col ? (value++)->second : nullptr;
        lxw_format *f = nullptr;
        if (format != columns.end() && format->first == col)
            f = (format++)->second;
        // Tested only after both iterators have moved on, so a skipped column is not met again.
        // Writing here would replace the cells that worksheet_merge_range fills for the whole
        // area.
        if (inMerge(col))
            continue;
        const lxw_col_t c = lxw_col_t(col - 1);
        lxw_error e = LXW_NO_ERROR;
        // An empty text is treated as no text: the cell becomes a blank if it has a format and is
        // left out of the file otherwise.
        if (text && *text)
            e = worksheet_write_string(ws, r, c, text, f);
        else if (f)
            e = worksheet_write_blank(ws, r, c, f);
        if (e)
            return e;
    }
    return LXW_NO_ERROR;
}

// Writes the merged areas that start on row.
lxw_error writeRowMerges(lxw_worksheet *ws, qint32 row,
                         const std::vector<std::pair<qint32, const char *>> &values,
                         const std::vector<std::pair<qint32, lxw_format *>> &columns,
                         const std::vector<const XlsxSheet::Rect *> &rowMerges)
{
    // A merged area keeps its first cell's text and format.
    for (const XlsxSheet::Rect *m : rowMerges) {
        // An area is written whole on its first row, so on its later rows there is nothing left to
        // do for it.
        if (m->row1 != row)
            continue;
        const char *text = "";
        for (const auto &[col, t] : values) {
            if (col == m->col1)
                text = t;
        }
        lxw_format *f = nullptr;
        for (const auto &[col, fmt] : columns) {
            if (col == m->col1)
                f = fmt;
        }
        if (const lxw_error e =
                worksheet_merge_range(ws, lxw_row_t(m->row1 - 1), lxw_col_t(m->col1 - 1),
                                      lxw_row_t(m->row2 - 1), lxw_col_t(m->col2 - 1), text, f))
            return e;
    }
    return LXW_NO_ERROR;
}

} // namespace

// Returns 0, an lxw_error or Stopped, hence the plain int. Rows go strictly upwards because
// Styles, Writer and the height iterator each move only forward and are kept in step by the row
// number.
int XlsxSheet::writeRows(lxw_workbook *workbook, lxw_worksheet *ws) const
{
    Styles styles(*this, workbook);
    Writer cells(*this);
    Writer::Cell cell{0, 0, nullptr, 0, false};
    // UTF-8 texts of the current row; a deque keeps each string in place while others are added.
    std::deque<std::string> texts;
    // Holds one cell read ahead: the inner loop takes cells while they belong to the current row
    // and leaves the first one of a later row for its turn.
    bool haveCell = cells.next(cell);
    std::vector<std::pair<qint32, const char *>> rowValues;
    std::vector<const Rect *> rowMerges;
    auto rowHeight = rowHeights_.begin();

    for (qint32 row = 1; row <= maxRow_; ++row) {
        if (stop_ && row % StopCheckRows == 0 && stop_->requested())
            return Stopped;
        styles.enterRow(row);
        rowValues.clear();
        while (haveCell && cell.row == row) {
            if (texts.size() <= rowValues.size())
                texts.emplace_back();
            // The strings are reused from row to row, so the pointers in rowValues are good only
            // until the next row is read.
            std::string &text = texts[rowValues.size()];
            if (cell.utf8)
                text.assign(cell.data, size_t(cell.size));
            else
                appendCp1251AsUtf8(text, cell.data, cell.size);
            rowValues.emplace_back(cell.col, text.c_str());
            haveCell = cells.next(cell);
        }
        // The iterator waits at the next recorded height until its row comes. None is missed,
        // since setRowHeight raises maxRow_ to at least that row.
        const bool hasHeight = rowHeight != rowHeights_.end() && rowHeight->first == row;
        if (rowValues.empty() && styles.columns().empty() && !hasHeight)
            continue;
        const lxw_row_t r = lxw_row_t(row - 1);
        // A height set by the caller takes precedence; the fitted one is worked out only for rows
        // without it.
        if (hasHeight) {
            if (const lxw_error e = worksheet_set_row(ws, r, rowHeight->second, nullptr))
                return e;
            ++rowHeight;
        } else if (const double fitted = fittedRowHeight(rowValues, styles.wrappedColumns());
                   fitted > DefaultRowHeight) {
            // Excel grows a row to its wrapped text as the text is written; LibreOffice keeps
            // rows without a stored height at the default, so the server stores the height.
            if (const lxw_error e = worksheet_set_row(ws, r, fitted, nullptr))
                return e;
        }
        rowMerges.clear();
        for (const Rect &m : merges_) {
            if (m.row1 <= row && m.row2 >= row)
                rowMerges.push_back(&m);
        }
        if (const lxw_error e = writeRowCells(ws, r, rowValues, styles.columns(), rowMerges))
            return e;
        if (const lxw_error e = writeRowMerges(ws, row, rowValues, styles.columns(), rowMerges))
            return e;
    }
    return LXW_NO_ERROR;
}

// Passes on only what was set, so the library's defaults hold for the rest.
int XlsxSheet::writePageSetup(lxw_worksheet *ws) const
{
    if (paperSize_)
        worksheet_set_paper(ws, quint8(*paperSize_));
    if (orientation_ == 2)
        worksheet_set_landscape(ws);
    else if (orientation_ == 1)
        worksheet_set_portrait(ws);
    if (printTitleRows_) {
        if (const lxw_error e = worksheet_repeat_rows(ws, lxw_row_t(printTitleRows_->first - 1),
                                                      lxw_row_t(printTitleRows_->second - 1)))
            return e;
    }
    // A negative margin tells worksheet_set_margins to keep its default for that side.
    auto margin = [&](Margin m) { return margins_[int(m)].value_or(-1.0); };
    worksheet_set_margins(ws, margin(Margin::Left), margin(Margin::Right), margin(Margin::Top),
                          margin(Margin::Bottom));
    // The library takes the header's distance from the edge only along with a header text, so an
    // empty text carries it.
    if (margins_[int(Margin::Header)]) {
        lxw_header_footer_options header{};
        header.margin = *margins_[int(Margin::Header)];
        if (const lxw_error e = worksheet_set_header_opt(ws, "", &header))
            return e;
    }
    if (centerFooter_ || margins_[int(Margin::Footer)]) {
        lxw_header_footer_options footer{};
        // 0.3 inch is the library's own footer distance; a footer text without a recorded margin
        // therefore keeps the usual position.
        footer.margin = margins_[int(Margin::Footer)].value_or(0.3);
        const QByteArray text =
            centerFooter_ ? (QStringLiteral("&C") + *centerFooter_).toUtf8() : QByteArray();
        if (const lxw_error e = worksheet_set_footer_opt(ws, text.constData(), &footer))
            return e;
    }
    if (printGridLines_)
        worksheet_gridlines(ws, LXW_SHOW_ALL_GRIDLINES);
    if (centerHorizontally_)
        worksheet_center_horizontally(ws);
    // Called only when a side is limited, because the call itself switches the sheet to
    // fit-to-page printing.
    if (fitPagesWide_ > 0 || fitPagesTall_ > 0)
        worksheet_fit_to_pages(ws, quint16(fitPagesWide_), quint16(fitPagesTall_));
    if (freezeRows_ > 0 || freezeCols_ > 0)
        worksheet_freeze_panes(ws, lxw_row_t(freezeRows_), lxw_col_t(freezeCols_));
    worksheet_set_selection(ws, lxw_row_t(selection_.row1 - 1), lxw_col_t(selection_.col1 - 1),
                            lxw_row_t(selection_.row2 - 1), lxw_col_t(selection_.col2 - 1));
    if (zoom_ != 100)
        worksheet_set_zoom(ws, quint16(zoom_));

    return LXW_NO_ERROR;
}

// Writes the workbook to localPath, while shownName is used only in messages, so the user reads
// the real target's name and not the temporary one. The workbook must be released on every way
// out: by lxw_workbook_free before closing, or by workbook_close itself.
Result<> XlsxSheet::writeFile(const QByteArray &localPath, const QString &shownName)
{
    // Constant-memory mode writes each row once, in order; a merge spanning rows needs the
    // ordinary mode, where its cells can be written ahead.
    const bool singleRowMerges =
        std::all_of(merges_.begin(), merges_.end(), [](const Rect &m) { return m.row1 == m.row2; });
    // The library's own temporary files go into the output file's folder rather than the system's
    // temporary one.
    QByteArray tmpdir = QFile::encodeName(QFileInfo(QFile::decodeName(localPath)).absolutePath());
    // The zip64 choice below rests on an estimate of 2.4 bytes of XML per stored text byte plus 64
    // per cell. Ten million cells of 100 bytes come to 3.04e9 and stay plain; twelve million come
    // to about 3.65e9, over the 3.5e9 limit, and use zip64.
    lxw_workbook_options options{};
    options.constant_memory = singleRowMerges ? LXW_TRUE : LXW_FALSE;
    options.tmpdir = tmpdir.data();
    // The sheet's XML must stay under 4 GiB for a plain zip entry.
    options.use_zip64 =
        double(textBytes_) * 2.4 + double(cellCount_) * 64 > 3.5e9 ? LXW_TRUE : LXW_FALSE;

    errno = 0;
    lxw_workbook *workbook = workbook_new_opt(localPath.constData(), &options);
    if (!workbook)
        return errno != 0 ? Failed{0, LocalFileFailure(shownName, errno, true)}
                          : fail(QStringLiteral("cannot create the workbook"));
    lxw_worksheet *ws = workbook_add_worksheet(workbook, nullptr);
    if (!ws) {
        lxw_workbook_free(workbook);
        return fail(QStringLiteral("cannot create the worksheet (temporary file)"));
    }
    // A failure of the disk reads as the user's words for its errno (set to 0 before each
    // step, so a value left over from an earlier call is not taken for the cause).
    const auto failure = [&](int error, int errorNumber) {
        // Has to come first: Stopped is not a library error, so it must not reach lxw_strerror.
        if (error == Stopped)
            return fail(QStringLiteral("stopped"));
        if (isFileError(error) && errorNumber != 0)
            return Failed{0, LocalFileFailure(shownName, errorNumber, true)};
        return fail(QStringLiteral("writing the workbook failed: %1")
                        .arg(QString::fromUtf8(lxw_strerror(lxw_error(error)))));
    };
    auto abandon = [&](int error) {
        // errno is saved before the workbook is freed, as closing its files may change it.
        const int errorNumber = errno;
        lxw_workbook_free(workbook);
        return failure(error, errorNumber);
    };

    errno = 0;
    for (const auto &[col, width] : columnWidths_) {
        if (const lxw_error e =
                worksheet_set_column(ws, lxw_col_t(col - 1), lxw_col_t(col - 1), width, nullptr))
            return abandon(e);
    }
    if (const int e = writeRows(workbook, ws))
        return abandon(e);
    if (const int e = writePageSetup(ws))
        return abandon(e);

    // Chart sheets follow the data sheet. A failure there already comes as a finished Result, so
    // it is returned as it is instead of going through abandon.
    for (const ChartSheet &sheet : chartSheets_) {
        if (Result<> written = WriteChartSheet(workbook, sheet); !written) {
            lxw_workbook_free(workbook);
            return written;
        }
    }

    // The last look before workbook_close, which assembles and packs the whole file in one call
    // without asking for a stop.
    if (stop_ && stop_->requested()) {
        lxw_workbook_free(workbook);
        return fail(QStringLiteral("stopped"));
    }
    errno = 0;
    // workbook_close frees the workbook even when it fails, so this path must not free it again.
    if (const lxw_error e = workbook_close(workbook))
        return failure(e, errno);
    return {};
}

QString XlsxSheet::targetPath(const QString &fileName)
{
    // The path is made absolute before ExportFileName sees it. saveAs makes its checks on this
    // result and renames to it, not to the name the caller passed.
    return ExportFileName(QFileInfo(fileName).absoluteFilePath());
}

// An existing target stays untouched until the final rename, so a failure or a stop before that
// leaves the old file as it was. Until then each early return lets temp's destructor delete the
// unfinished file.
Result<> XlsxSheet::saveAs(const QString &fileName)
{
    if (fileName.trimmed().isEmpty())
        return fail(QStringLiteral("no file name"));
    const QString target = targetPath(fileName);
    const QFileInfo targetInfo(target);
    // Checked up front; otherwise the rename onto a folder would fail only after the whole
    // workbook had been written.
    if (targetInfo.isDir())
        return fail(QStringLiteral("%1 is a folder").arg(target));
    const QDir folder = targetInfo.absoluteDir();
    if (!QFileInfo(folder.absolutePath()).isDir())
        return fail(QStringLiteral("the folder %1 does not exist").arg(folder.absolutePath()));

    // Placed in the target's own folder so that the rename stays within one file system, where it
    // replaces the target in a single step. The leading dot hides the file while it is being
    // written.
    QTemporaryFile temp(
        folder.filePath(QLatin1Char('.') + targetInfo.fileName() + QLatin1String(".XXXXXX")));
    temp.setAutoRemove(true);
    errno = 0;
    if (!temp.open())
        return errno != 0 ? Failed{0, LocalFileFailure(target, errno, true)}
                          : fail(QStringLiteral("cannot write in %1: %2")
                                     .arg(folder.absolutePath(), temp.errorString()));
    const QByteArray tempPath = QFile::encodeName(temp.fileName());
    // Opening served only to create the file under a unique name. libxlsxwriter opens it again by
    // path; temp keeps the name and the duty to delete it.
    temp.close();
    if (stop_)
        stop_->setTemporaryFile(temp.fileName());
    // libxlsxwriter prints the file's numbers (widths, heights, margins) with the C library,
    // which follows LC_NUMERIC: in a Bulgarian locale "26,25", which no reader accepts. This
    // thread writes in the C locale whatever the process's locale is.
    const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (cLocale == locale_t(nullptr))
        return fail(QStringLiteral("cannot switch to the C locale"));
    // uselocale changes the calling thread only. The previous locale is put back and the new one
    // freed before the result is examined, so a failed write cannot leave the thread in the C
    // locale.
    const locale_t previousLocale = ::uselocale(cLocale);
    const Result<> written = writeFile(tempPath, target);
    ::uselocale(previousLocale);
    ::freelocale(cLocale);
    if (!written)
        return written;
    // The new file gets the usual permissions, not the temporary file's owner-only ones.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(tempPath.constData(), 0666 & ~mask);
    auto putInPlace = [&] {
        return ::rename(tempPath.constData(), QFile::encodeName(target).constData()) == 0;
    };
    bool placed = false;
    if (stop_) {
        // With a stop object the rename is run through commit. If it was not carried out and a
        // stop was requested, the save ends as stopped; otherwise the failure is reported from
        // errno below.
        placed = stop_->commit(target, putInPlace);
        if (!placed && stop_->requested())
            return fail(QStringLiteral("stopped"));
    } else {
        placed = putInPlace();
    }
    if (!placed)
        return Failed{0, LocalFileFailure(target, errno, true)};
    // The temporary name no longer exists after the rename, so there is nothing left for temp to
    // delete.
    temp.setAutoRemove(false);
    return {};
}
