// Sorting the listed rows: DateSortKey, the order of keys under the Bulgarian collation, ties, and
// agreement with a plain QCollator comparison on generated years.
#include "records/Cp1251.h"
#include "records/FaultRecordList.h"
#include "records/GridSorter.h"
#include "records/RecordFormat.h"
#include "records/RecordGridModel.h"
#include "tests/support/RecordBuilders.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QCollator>
#include <QTest>
#include <functional>
#include <numeric>

namespace {

const QLocale Bulgarian(QLocale::Bulgarian, QLocale::Bulgaria);

std::vector<quint32> allRows(const FaultRecordList &records)
{
    std::vector<quint32> rows(size_t(records.size()));
    std::iota(rows.begin(), rows.end(), 0u);
    return rows;
}

// The order a plain QCollator comparison gives to rows of which cellOf gives the text of a cell
// (grid row from 1, column): the key of the column, DateSortKey of column 1 (both descending for
// a descending sort), then the former row numbers as texts, ascending in either direction.
// Former row numbers (from 1) in their new order.
QList<int> collatorOrder(const QLocale &locale, int rowCount, int column,
                         const std::function<QString(int, int)> &cellOf,
                         Qt::SortOrder direction = Qt::AscendingOrder)
{
    const int sign = direction == Qt::AscendingOrder ? 1 : -1;
    QCollator collator{locale};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    struct Row {
        QString key, date;
        int number;
    };
    std::vector<Row> rows;
    for (int r = 1; r <= rowCount; ++r) {
        const QString opening = DateSortKey(cellOf(r, 1));
        const QString own = cellOf(r, column);
        if (column == 1 || column == 3)
            rows.push_back({DateSortKey(own) + opening, QString(), r});
        else
            rows.push_back({own, opening, r});
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const Row &a, const Row &b) {
        if (const int c = collator.compare(a.key, b.key))
            return sign * c < 0;
        if (const int c = collator.compare(a.date, b.date))
            return sign * c < 0;
        return QString::number(a.number) < QString::number(b.number);
    });
    QList<int> order;
    for (const Row &row : rows)
        order.append(row.number);
    return order;
}

// Former row numbers (from 1) in their new order.
QList<int> formerRows(const std::vector<quint32> &sorted, const std::vector<quint32> &rows)
{
    QList<int> out;
    for (const quint32 index : sorted)
        out.append(int(std::find(rows.begin(), rows.end(), index) - rows.begin()) + 1);
    return out;
}

} // namespace

class TestGridSorter : public QObject {
    Q_OBJECT
private slots:
    void dateSortKey_data();
    void dateSortKey();
    void order_data();
    void order();
    void tiesFollowFormerRowNumbersAsText();
    void descendingReversesTheKeysOnly_data();
    void descendingReversesTheKeysOnly();
    void cancelStopsTheSort_data();
    void cancelStopsTheSort();
    void sortsAListingNotInFileOrder();
    void agreesWithCollator_data();
    void agreesWithCollator();
    void sortsWhatTheGridShows_data();
    void sortsWhatTheGridShows();
};

void TestGridSorter::dateSortKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("grid cell") << "05.03.2010  14:30"
                               << "2010.03.05  14:30";
    QTest::newRow("date only") << "05.03.2010"
                               << "2010.03.05";
    QTest::newRow("two spaces") << "  "
                                << "..  ";
    QTest::newRow("empty") << ""
                           << "..";
    QTest::newRow("short") << "05.0"
                           << ".0.05";
    QTest::newRow("one-digit day and month") << "5.3.2010  1:05"
                                             << "10  ..2.5.1:05";
    QTest::newRow("Cyrillic") << "аб.вг.дежз  ий"
                              << "дежз.вг.аб  ий";
}

void TestGridSorter::dateSortKey()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QCOMPARE(DateSortKey(text), key);
}

void TestGridSorter::order_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("column");
    QTest::addColumn<QList<int>>("expected"); // former row numbers in their new order

    QTest::newRow("opening: chronological across months and years")
        << QList<QByteArray>{recordLine({"05.03.2010", "10:00", "а"}),
                             recordLine({"31.12.2009", "23:59", "б"}),
                             recordLine({"05.03.2010", "09:59", "в"}),
                             recordLine({"01.02.2010", "10:00", "г"})}
        << 1 << QList<int>{2, 4, 3, 1};
    QTest::newRow("closing: open records first, equal closings by opening")
        << QList<QByteArray>{recordLine({"05.03.2010", "10:00", "а", "06.03.2010", "08:00", "x"}),
                             recordLine({"04.03.2010", "10:00", "б", "", "", ""}),
                             recordLine({"01.03.2010", "10:00", "в", "06.03.2010", "08:00", "y"}),
                             recordLine({"02.03.2010", "10:00", "г", "05.03.2010", "23:00", "z"}),
                             recordLine({"03.03.2010", "10:00", "д"})}
        << 3 << QList<int>{5, 2, 4, 3, 1};
    QTest::newRow("description: Cyrillic without regard to case")
        << QList<QByteArray>{recordLine({"01.03.2010", "10:00", "Багер"}),
                             recordLine({"03.03.2010", "10:00", "авария"}),
                             recordLine({"02.03.2010", "10:00", "АВАРИЯ"}),
                             recordLine({"04.03.2010", "10:00", "Авария в централата"}),
                             recordLine({"05.03.2010", "10:00", "багер"})}
        << 2 << QList<int>{3, 2, 4, 1, 5};
    QTest::newRow("description: stored line breaks sort as white space")
        << QList<QByteArray>{recordLine({"01.03.2010", "10:00", "аб"}),
                             recordLine({"02.03.2010", "10:00", "а б"}),
                             recordLine({"03.03.2010", "10:00", QStringLiteral("а\x0C\x09б")}),
                             recordLine({"04.03.2010", "10:00", "а"})}
        << 2 << QList<int>{4, 3, 2, 1};
    // Bulgarian puts Cyrillic before Latin.
    QTest::newRow("description: punctuation, digits, Cyrillic, Latin")
        << QList<QByteArray>{recordLine({"01.03.2010", "10:00", "аварии"}),
                             recordLine({"02.03.2010", "10:00", "12 аварии"}),
                             recordLine({"03.03.2010", "10:00", "\"аварии\""}),
                             recordLine({"04.03.2010", "10:00", ""}),
                             recordLine({"05.03.2010", "10:00", "noc@zkt.bg"}),
                             recordLine({"06.03.2010", "10:00", "noc"})}
        << 2 << QList<int>{4, 3, 2, 1, 6, 5};
    QTest::newRow("cause: missing fields give the empty key")
        << QList<QByteArray>{recordLine({"02.03.2010", "10:00", "а", "", "", "Кабел"}),
                             QByteArray("01.03.2010^10:00^"), QByteArray("^"),
                             recordLine({"03.03.2010", "10:00", "а", "", "", "кабел"})}
        << 4 << QList<int>{3, 2, 1, 4};
    QTest::newRow("opening: malformed dates among good ones")
        << QList<QByteArray>{recordLine({"05.03.2010", "10:00"}),
                             recordLine({"xx.03.2010", "10:00"}),
                             recordLine({"05032010", "10:00"}),
                             QByteArray("^"),
                             recordLine({"аа.03.2010", "10:00"}),
                             recordLine({"05.03.2010"})}
        << 1 << QList<int>{4, 3, 1, 6, 5, 2};
}

void TestGridSorter::order()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, column);
    QFETCH(QList<int>, expected);
    const FaultRecordList records = yearOf(lines);
    const std::vector<quint32> rows = allRows(records);
    QCOMPARE(formerRows(GridSorter(Bulgarian).sortedRows(records, rows, column), rows), expected);
}

void TestGridSorter::tiesFollowFormerRowNumbersAsText()
{
    // Twelve rows with equal keys: former row 10 comes before former row 9.
    QList<QByteArray> lines;
    for (int i = 0; i < 12; ++i)
        lines.append(recordLine({"05.03.2010", "10:00", "Авария", "06.03.2010", "10:00", "Кабел"}));
    const FaultRecordList records = yearOf(lines);
    const std::vector<quint32> rows = allRows(records);
    const QList<int> expected{1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int column = 1; column <= 4; ++column)
        QCOMPARE(formerRows(GridSorter(Bulgarian).sortedRows(records, rows, column), rows),
                 expected);
}

void TestGridSorter::descendingReversesTheKeysOnly_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QList<int>>("expected"); // former rows, descending
    // Rows 1-12: descriptions б, а, б, а, ...; openings: rows 1-4 on the 5th, 5-12 on the 6th;
    // closings: every row on the 9th, except row 2 (the 1st) and row 12 (none).
    QTest::newRow("description, then opening")
        << 2 << QList<int>{11, 5, 7, 9, 1, 3, 10, 12, 6, 8, 2, 4};
    QTest::newRow("opening") << 1 << QList<int>{10, 11, 12, 5, 6, 7, 8, 9, 1, 2, 3, 4};
    QTest::newRow("closing, then opening")
        << 3 << QList<int>{10, 11, 5, 6, 7, 8, 9, 1, 3, 4, 2, 12};
    QTest::newRow("equal causes, then opening")
        << 4 << QList<int>{10, 11, 12, 5, 6, 7, 8, 9, 1, 2, 3, 4};
}

void TestGridSorter::descendingReversesTheKeysOnly()
{
    // Rows whose keys are equal keep the order the ascending sort gives them (former row 10
    // before former row 9); only the keys' order is reversed.
    QFETCH(int, column);
    QFETCH(QList<int>, expected);
    QList<QByteArray> lines;
    for (int row = 1; row <= 12; ++row) {
        const QString opening = QString::fromLatin1(row <= 4 ? "05.03.2010" : "06.03.2010");
        const QString closing = QString::fromLatin1(row == 2    ? "01.03.2010"
                                                    : row == 12 ? ""
                                                                : "09.03.2010");
        lines.append(recordLine({opening, QStringLiteral("10:00"),
                                 row % 2 ? QStringLiteral("б") : QStringLiteral("а"), closing,
                                 closing.isEmpty() ? QString() : QStringLiteral("10:00"),
                                 QStringLiteral("Кабел")}));
    }
    const FaultRecordList records = yearOf(lines);
    const std::vector<quint32> rows = allRows(records);
    const GridSorter sorter(Bulgarian);
    QCOMPARE(formerRows(sorter.sortedRows(records, rows, column, Qt::DescendingOrder), rows),
             expected);
    QCOMPARE(formerRows(sorter.sortedRows(records, rows, column, Qt::DescendingOrder), rows),
             collatorOrder(
                 Bulgarian, int(rows.size()), column,
                 [&](int row, int c) {
                     return GridSorter::cellText(records.at(rows[size_t(row - 1)]), c);
                 },
                 Qt::DescendingOrder));
}

void TestGridSorter::cancelStopsTheSort_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("checksBeforeStop"); // -1: never stops
    for (int column = 1; column <= 4; ++column) {
        QTest::addRow("column %d, at once", column) << column << 0;
        QTest::addRow("column %d, later", column) << column << 2;
        QTest::addRow("column %d, never", column) << column << -1;
    }
}

void TestGridSorter::cancelStopsTheSort()
{
    // A sort asked to stop returns nothing, also while the dates of a text column are ranked on
    // a second thread; one never asked sorts as usual.
    QFETCH(int, column);
    QFETCH(int, checksBeforeStop);
    YearDataOptions options;
    options.records = 20000;
    options.seed = 7;
    const FaultRecordList records =
        FaultRecordList::fromBytes(YearDataGenerator::generate(options));
    const std::vector<quint32> rows = allRows(records);
    GridSorter sorter(Bulgarian);
    int checks = 0;
    sorter.setCancelCheck([&] {
        const int done = checks++;
        return checksBeforeStop >= 0 && done >= checksBeforeStop;
    });
    const std::vector<quint32> sorted = sorter.sortedRows(records, rows, column);
    if (checksBeforeStop >= 0) {
        QVERIFY(sorted.empty());
    } else {
        QVERIFY(checks > 0);
        QCOMPARE(sorted, GridSorter(Bulgarian).sortedRows(records, rows, column));
    }
}

void TestGridSorter::sortsAListingNotInFileOrder()
{
    // A month's listing, already reordered: the result names record indexes, ties go by the
    // rows' current numbers.
    const FaultRecordList records = yearOf(
        {recordLine({"03.03.2010", "10:00", "б"}), recordLine({"01.03.2010", "10:00", "а"}),
         recordLine({"02.03.2010", "10:00", "б"}), recordLine({"04.03.2010", "10:00", "б"})});
    const std::vector<quint32> rows{3, 0, 1};
    const std::vector<quint32> sorted = GridSorter(Bulgarian).sortedRows(records, rows, 2);
    QCOMPARE(sorted, (std::vector<quint32>{1, 0, 3}));
    QCOMPARE(GridSorter(Bulgarian).sortedRows(records, {}, 2), std::vector<quint32>());
}

void TestGridSorter::agreesWithCollator_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<double>("malformed");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("count");
    for (int column = 1; column <= 4; ++column) {
        QTest::addRow("column %d", column) << column << 0.0 << "bg_BG" << 4000;
        QTest::addRow("column %d, malformed lines", column) << column << 0.3 << "bg_BG" << 4000;
    }
    // Every language whose texts the sorter ranks by character weights, each column.
    const char *const weighedByCharacter[] = {"C",     "bg_BG", "en_US", "ru_RU", "uk_UA",
                                              "mk_MK", "de_DE", "fr_FR", "it_IT"};
    for (const char *locale : weighedByCharacter) {
        for (int column = 1; column <= 4; ++column)
            QTest::addRow("%s, column %d", locale, column) << column << 0.1 << locale << 4000;
    }
    // Czech collates "ch" as one letter: texts go through ICU alone there.
    QTest::addRow("column 2, Czech") << 2 << 0.1 << "cs_CZ" << 4000;
    QTest::addRow("column 4, English") << 4 << 0.1 << "en_US" << 4000;
    // Large enough for the work to be shared between two threads.
    QTest::addRow("column 3, many rows") << 3 << 0.05 << "bg_BG" << 70000;
    QTest::addRow("column 2, Czech, many rows") << 2 << 0.05 << "cs_CZ" << 20000;
}

void TestGridSorter::agreesWithCollator()
{
    // The sorter collates each distinct key once and ranks date texts without ICU; the result
    // must be what comparing the grid's texts with QCollator gives.
    QFETCH(int, column);
    QFETCH(double, malformed);
    QFETCH(QString, locale);
    QFETCH(int, count);
    YearDataOptions options;
    options.records = count;
    options.seed = quint64(column) * 31 + quint64(malformed * 10);
    options.malformed = malformed;
    // Letters in some dates, so that texts that are not dates are ranked among the dates, and
    // letters that the collation weighs beyond one primary weight (ё, №, ѓ) in some texts.
    QList<QByteArray> lines = YearDataGenerator::generate(options).split('\n');
    for (qsizetype i = 0; i < lines.size(); i += 37) {
        if (lines[i].size() > 4)
            lines[i][i % 2 ? 0 : 3] = i % 3 ? 'x' : char(0xE0);
    }
    const char unusual[] = {char(0xB8), char(0xB9), char(0x83), 'h'};
    for (qsizetype i = 5; i < lines.size(); i += 13) {
        const qsizetype at = lines[i].indexOf(char(0xE5)); // е
        if (at >= 0)
            lines[i][at] = unusual[i % 4];
    }
    // Further texts with what other languages may weigh apart: the Cyrillic letters of Ukrainian,
    // Macedonian, Serbian and Belarusian, Latin letter pairs that some languages collate as one
    // letter, typographic signs, the soft hyphen (ignored by the collation) and the byte that
    // Windows-1251 leaves undefined.
    const QByteArray others[] = {
        "\xB4", "\xBA", "\xB3", "\xBF", "\xA2", "\xBC",     "\x9A",     "\x9C", "\x9E", "\x90",
        "\x9F", "\x9D", "\xBE", "ch",   "CH",   "ll",       "aa",       "cs",   "ij",   "th",
        "\xAB", "\x96", "\x97", "\x84", "\x85", "\x88",     "\xA9",     "\xA7", "\xB0", "\xAD",
        "\x98", "'",    "-",    "Ae",   "oe",   "\xE0\xAD", "Chaos ll", "ss"};
    for (qsizetype i = 7; i < lines.size(); i += 11) {
        const qsizetype at = lines[i].indexOf(char(0xE0)); // а
        if (at >= 0)
            lines[i].replace(at, 1, others[(i / 11) % std::size(others)]);
    }
    const FaultRecordList records = FaultRecordList::fromBytes(lines.join('\n'));
    // A shuffled listing, so that ties are not already in row order.
    std::vector<quint32> rows = allRows(records);
    std::reverse(rows.begin() + 100, rows.end() - 100);

    const auto cellOf = [&](int row, int c) {
        return GridSorter::cellText(records.at(rows[size_t(row - 1)]), c);
    };
    for (const Qt::SortOrder direction : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        const QList<int> expected =
            collatorOrder(QLocale(locale), int(rows.size()), column, cellOf, direction);
        const std::vector<quint32> sorted =
            GridSorter(QLocale(locale)).sortedRows(records, rows, column, direction);
        QCOMPARE(sorted.size(), size_t(expected.size()));
        for (size_t j = 0; j < sorted.size(); ++j) {
            const quint32 want = rows[size_t(expected[qsizetype(j)] - 1)];
            if (sorted[j] != want) {
                QFAIL(qPrintable(
                    QStringLiteral("%1, row %2: got record %3 (%4), expected %5 (%6)")
                        .arg(direction == Qt::AscendingOrder ? "ascending" : "descending")
                        .arg(j + 1)
                        .arg(sorted[j])
                        .arg(GridSorter::cellText(records.at(sorted[j]), column))
                        .arg(want)
                        .arg(GridSorter::cellText(records.at(want), column))));
            }
        }
    }
}

void TestGridSorter::sortsWhatTheGridShows_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("bg_BG") << "bg_BG";
    QTest::newRow("cs_CZ (texts through ICU alone)") << "cs_CZ";
}

void TestGridSorter::sortsWhatTheGridShows()
{
    // Records whose cells are awkward to build: missing, empty, unterminated and surplus fields,
    // stored line breaks, a field longer than a grid cell shows, the undefined byte, malformed
    // dates. Sorting by any column orders the rows as the model's own cell texts collate.
    QFETCH(QString, locale);
    const QByteArray longText = QByteArray("a").repeated(MaxCellChars + 10);
    const QList<QByteArray> lines{
        recordLine(
            {"05.03.2010", "14:30", "Ред едно\x0C\x09ред две", "06.03.2010", "08:00", "кабел"}),
        QByteArray(),
        "^^^^^^^^",
        "^^^^^^^^^^^",
        "01.03.2010^10:00^",
        "02.03.2010^10:00^без края",
        "03.03.2010^10:00^ab^04.03.2010^11:00^\x98^side^note^extra^more^",
        recordLine({"5.3.2010", "9:05", "Ред едно", "", "", "Кабел"}),
        recordLine({"xx.03.2010", "10:00", "  ред", "аа.03.2010", "", "влага\x09вода"}),
        "07.03.2010^10:00^" + longText + "b^07.03.2010^" + longText + "^" + longText + "^",
        "07.03.2010^10:00^" + longText + "^07.03.2010^" + longText + "^" + longText + "a^",
        recordLine(
            {"05.03.2010", "14:30", "ред едно\x09\x0Cред две", "06.03.2010", "08:00 ", "КАБЕЛ"}),
        "06.03.2010",
    };
    const auto records = std::make_shared<const FaultRecordList>(yearOf(lines));
    // Not in file order, so that the grid's rows are not the records' order.
    std::vector<quint32> rows = allRows(*records);
    std::reverse(rows.begin() + 2, rows.end());
    RecordGridModel model;
    for (int column = 0; column < RecordGridModel::ColumnCount; ++column) {
        model.setListing(records, rows);
        const QList<int> expected =
            collatorOrder(QLocale(locale), int(rows.size()), column,
                          [&](int row, int c) { return model.cell(row, c); });
        QCOMPARE(formerRows(GridSorter(QLocale(locale)).sortedRows(*records, rows, column), rows),
                 expected);
    }
}

QTEST_APPLESS_MAIN(TestGridSorter)
#include "tst_gridsorter.moc"
