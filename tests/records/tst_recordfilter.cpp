// The record filter: query parsing, matching on raw Windows-1251 bytes, the off-thread runner.
#include "records/Cp1251.h"
#include "records/RecordFilter.h"
#include "records/RecordFormat.h"
#include "tests/support/RecordBuilders.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

namespace {

// The fixture year: each record exercises one trait of the stored format.
FaultRecordsPtr fixtureYear()
{
    // The position of a record in this list is the row number that queries_data() expects, so a
    // record added anywhere but at the end shifts the expected rows of those behind it.
    QList<QByteArray> lines = {
        // 0: closed; words spread over several fields.
        recordLine({"05.03.2026", "08:10", "Прекъснат кабел към АТЦ Варна", "05.03.2026", "12:00",
                    "Авария в шахта", "Иванов", "тел. 0888"}),
        // 1: open (empty closing date).
        recordLine({"06.03.2026", "09:00", "Няма връзка Шумен", "", "", "", "АТЦ Шумен", ""}),
        // 2: open (blank closing date); a stored line break (12, 9); Latin text.
        recordLine({"07.03.2026", "10:00", QStringLiteral("Кабел\x0c\tповреда"), "   ", "",
                    "Mouse chewed CABLE", "", "note"}),
        // 3: a NUL byte and the undefined byte 0x98 inside the description.
        QByteArray("08.03.2026^11:00^") + *Cp1251::encode(u"Текст NUL") + '\0' +
            *Cp1251::encode(u"байт и ") + char(0x98) + *Cp1251::encode(u" знак") +
            "^08.03.2026^12:00^^^^",
        // 4: a word cut by a separator; a ninth field, which is not one of the eight.
        recordLine({"09.04.2026", "12:00", "Изгорял", "09.04.2026", "13:00", "стар тран",
                    "сформатор", "", "скрито"}),
        // 5: Ё and ё; closing date empty.
        recordLine({"31.03.2026", "23:59", "Ёлха ЁЖ", "", "", "", "", ""}),
    };
    return sharedYearOf(lines);
}

// Builds the widest candidate list, the row numbers 0 to size - 1 in ascending order; an empty
// list gives an empty vector.
std::vector<quint32> all(const FaultRecordList &records)
{
    std::vector<quint32> v(size_t(records.size()));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = quint32(i);
    return v;
}

// Turns row numbers into the QList<int> of the expected columns, so that QCOMPARE can compare the
// two.
QList<int> toList(const std::vector<quint32> &v)
{
    return QList<int>(v.begin(), v.end());
}

// The plain way: decode each of the eight fields and search it for each term, ignoring case.
bool oracleMatches(QByteArrayView record, const FilterQuery &query)
{
    // This test has to come first: parse() leaves a term that cannot match out of the terms.
    // "кабел 漢" keeps the single term "кабел" and sets unmatchable, so the loop below alone would
    // accept records with a cable in them.
    if (query.unmatchable)
        return false;
    // A record is open when its closing date, field 4, holds nothing above a space. all_of is true
    // for an empty text, so an empty date and one of three blanks both count as open.
    if (query.onlyOpen) {
        const QString closing = Cp1251::decode(FieldView(record, 4));
        if (!std::all_of(closing.begin(), closing.end(), [](QChar c) { return c <= u' '; }))
            return false;
    }
    // Each term must be found, but different terms may be found in different fields. Since the
    // fields are searched one at a time, a term that runs over a separator is not found:
    // "трансформатор" misses the fixture's "тран^сформатор". Stopping at k = 8 leaves a ninth
    // field out.
    for (const FilterQuery::Term &term : query.terms) {
        bool found = false;
        for (int k = 1; k <= 8 && !found; ++k)
            found = Cp1251::decode(FieldView(record, k)).contains(term.shown, Qt::CaseInsensitive);
        if (!found)
            return false;
    }
    return true;
}

} // namespace

// Tests the filter in layers: parsing of the typed text, matching against a small fixture with
// known rows, matching against a plain search on a large generated year, and then the RecordFilter
// object that runs searches and reports them by signal. Qt Test calls each slot once per row of
// the _data slot that bears its name.
class TestRecordFilter : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void queries_data();
    void queries();
    void lastFieldAndNinthField_data();
    void lastFieldAndNinthField();
    void foldTableCoversLatinAndCyrillic();
    void agreesWithPlainSearchOnGeneratedYear_data();
    void agreesWithPlainSearchOnGeneratedYear();
    void narrows_data();
    void narrows();
    void fieldEquals();
    void titleSuffix_data();
    void titleSuffix();
    void matchRanges_data();
    void matchRanges();
    void newerStartDropsOlderResult();
    void wideningAfterNarrowingSearchesTheScopeAgain();
    void typedAndErasedQueriesUseKeptResults_data();
    void typedAndErasedQueriesUseKeptResults();
};

// The terms column holds each term as parse() keeps it for display, in the user's own letter case
// and without quotes.
void TestRecordFilter::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("terms");
    QTest::addColumn<bool>("unmatchable");
    QTest::newRow("empty") << "" << QStringList() << false;
    QTest::newRow("blanks") << "  \t " << QStringList() << false;
    QTest::newRow("words") << " кабел  АТЦ " << QStringList{"кабел", "АТЦ"} << false;
    QTest::newRow("phrase") << "\"АТЦ Варна\" кабел" << QStringList{"АТЦ Варна", "кабел"} << false;
    QTest::newRow("bulgarian quotes") << "„АТЦ Варна“" << QStringList{"АТЦ Варна"} << false;
    // A phrase still being typed has no closing quote yet; it runs to the end of the text and
    // counts as one term.
    QTest::newRow("unclosed phrase")
        << "кабел \"АТЦ Вар" << QStringList{"кабел", "АТЦ Вар"} << false;
    // An opening quote ends the word before it even without a blank between them.
    QTest::newRow("quote ends a word") << "кабел\"АТЦ\"" << QStringList{"кабел", "АТЦ"} << false;
    // Terms are compared without regard to case, and the first spelling is the one that stays.
    QTest::newRow("same word twice, other case") << "кабел КАБЕЛ" << QStringList{"кабел"} << false;
    QTest::newRow("empty phrase") << "\"\" кабел" << QStringList{"кабел"} << false;
    // A character that has no byte in Windows-1251 cannot occur in a record. Its word is dropped
    // from the terms, the other word stays, and the flag makes the whole query match nothing.
    QTest::newRow("not in the code page") << "кабел 漢" << QStringList{"кабел"} << true;
    // The caret separates the fields, so no field can contain it and the word is unmatchable.
    QTest::newRow("caret") << "a^b" << QStringList() << true;
}

void TestRecordFilter::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, terms);
    QFETCH(bool, unmatchable);
    const FilterQuery query = FilterQuery::parse(text, false);
    QStringList shown;
    for (const auto &term : query.terms)
        shown.append(term.shown);
    QCOMPARE(shown, terms);
    QCOMPARE(query.unmatchable, unmatchable);
    // Just the ends of the text are trimmed: " кабел  АТЦ " keeps its two inner blanks here,
    // although the terms come out without them.
    QCOMPARE(query.text, text.trimmed());
}

// The expected numbers are rows of fixtureYear(), in ascending order.
void TestRecordFilter::queries_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("onlyOpen");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("empty query lists all") << "" << false << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("word") << "кабел" << false << QList<int>{0, 2};
    QTest::newRow("upper-case Cyrillic") << "КАБЕЛ" << false << QList<int>{0, 2};
    // Both words must be in the same record: row 1 has "АТЦ" without a cable and row 2 a cable
    // without "АТЦ", which leaves row 0.
    QTest::newRow("mixed case, two fields") << "каБел атц" << false << QList<int>{0};
    QTest::newRow("words in different records") << "варна шумен" << false << QList<int>{};
    // Row 1 has the word in its third and its seventh field, yet it is listed once.
    QTest::newRow("word in two fields of one record") << "шумен" << false << QList<int>{1};
    QTest::newRow("phrase") << "\"кабел към\"" << false << QList<int>{0};
    QTest::newRow("phrase in other order") << "\"към кабел\"" << false << QList<int>{};
    QTest::newRow("bulgarian quotes") << "„кабел към“" << false << QList<int>{0};
    QTest::newRow("latin upper to lower") << "CABLE mouse" << false << QList<int>{2};
    QTest::newRow("latin lower to upper") << "cable" << false << QList<int>{2};
    QTest::newRow("after a stored line break") << "повреда" << false << QList<int>{2};
    QTest::newRow("both sides of a line break") << "кабел повреда" << false << QList<int>{2};
    // The stored break is the bytes 12 and 9, not a space, so a phrase typed with a space does not
    // match across it, while the same two words typed without quotes do.
    QTest::newRow("phrase over a line break") << "\"кабел повреда\"" << false << QList<int>{};
    QTest::newRow("word across two fields") << "трансформатор" << false << QList<int>{};
    QTest::newRow("phrase across two fields") << "\"тран сформатор\"" << false << QList<int>{};
    QTest::newRow("part before the separator") << "тран" << false << QList<int>{4};
    QTest::newRow("ninth field is not searched") << "скрито" << false << QList<int>{};
    // A NUL is ordinary data in a record; a search that stopped at it, as C string functions do,
    // would miss the words in the next two rows.
    QTest::newRow("before a NUL byte") << "nul" << false << QList<int>{3};
    QTest::newRow("after a NUL byte") << "байт" << false << QList<int>{3};
    QTest::newRow("after byte 0x98") << "знак" << false << QList<int>{3};
    // U+FFFD has no byte in Windows-1251, so it finds nothing, not even row 3 with its undefined
    // byte 0x98.
    QTest::newRow("character without a byte") << QString(QChar(0xFFFD)) << false << QList<int>{};
    QTest::newRow("Ё lower") << "ёлха" << false << QList<int>{5};
    QTest::newRow("Ё upper") << "ЁЛХА ёж" << false << QList<int>{5};
    // Folding changes the case of a letter and nothing else, so Е and Ё stay two different
    // letters.
    QTest::newRow("Е is not Ё") << "елха" << false << QList<int>{};
    QTest::newRow("time") << "08:10" << false << QList<int>{0};
    // Rows 1 and 5 have an empty closing date and row 2 a blank one; rows 0, 3 and 4 are closed.
    QTest::newRow("only open") << "" << true << QList<int>{1, 2, 5};
    QTest::newRow("only open with a word") << "кабел" << true << QList<int>{2};
    QTest::newRow("only open, no match") << "варна" << true << QList<int>{};
}

void TestRecordFilter::queries()
{
    QFETCH(QString, text);
    QFETCH(bool, onlyOpen);
    QFETCH(QList<int>, expected);
    const FaultRecordsPtr records = fixtureYear();
    // The expected row numbers hold only while the fixture gives six records. This also shows that
    // the NUL, the bytes 12 and 9 and the byte 0x98 inside the records do not split them.
    QCOMPARE(records->size(), 6);
    const FilterQuery query = FilterQuery::parse(text, onlyOpen);
    const auto rows = RecordFiltering::filter(*records, all(*records), query);
    // filter() returns an optional, which has to hold a value before it is dereferenced below.
    QVERIFY(rows.has_value());
    QCOMPARE(toList(*rows), expected);
    // The single-record test agrees with the search of a listing.
    QList<int> one;
    for (qsizetype i = 0; i < records->size(); ++i) {
        if (RecordFiltering::matches(records->at(i), query))
            one.append(int(i));
    }
    QCOMPARE(one, expected);
}

void TestRecordFilter::lastFieldAndNinthField_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    // An unterminated eighth field loses its last character, as the grid and panel show it.
    const QByteArray unterminated = "01.03.2026^^^^^^^notex";
    QTest::newRow("unterminated, inside") << unterminated << "note" << true;
    // "notex" is read as "note", so a term that needs the final x finds nothing.
    QTest::newRow("unterminated, cut character") << unterminated << "ex" << false;
    QTest::newRow("unterminated, whole") << unterminated << "NOTEX" << false;
    // Here a separator ends the eighth field, so "note" keeps its last character, and what follows
    // it is a ninth field that is not searched.
    const QByteArray ninth = "01.03.2026^^^^^^^note^extra^";
    QTest::newRow("ninth field") << ninth << "extra" << false;
    QTest::newRow("eighth field") << ninth << "note" << true;
    // The cut applies to whichever field comes last without a separator, not just to the eighth:
    // "abc" in field 2 is read as "ab".
    const QByteArray shortRecord = "01.03.2026^abc";
    QTest::newRow("unterminated second field") << shortRecord << "ab" << true;
    QTest::newRow("its cut character") << shortRecord << "bc" << false;
}

void TestRecordFilter::lastFieldAndNinthField()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, text);
    QFETCH(bool, matches);
    // Padded by a record on each side, so that the record is searched inside a run.
    const QByteArray padding = "02.03.2026^x^^^^^^^";
    const auto list = FaultRecordList::fromBytes(padding + "\r\n" + record + "\r\n" + padding);
    const auto rows = RecordFiltering::filter(list, {0, 1, 2}, FilterQuery::parse(text, false));
    // Neither padding record contains one of the sought texts, so a hit can only be row 1. A
    // search that read past the record's end or miscounted its fields would change this result.
    QCOMPARE(toList(*rows), matches ? QList<int>{1} : QList<int>{});
    QCOMPARE(RecordFiltering::matches(list.at(1), FilterQuery::parse(text, false)), matches);
}

// The table is indexed by a Windows-1251 byte and gives the byte of the small letter. Small
// letters must map to themselves, so that folding a byte twice gives the same as folding it once.
void TestRecordFilter::foldTableCoversLatinAndCyrillic()
{
    const auto &fold = RecordFiltering::foldTable();
    // The cast matters because char may be signed: a Cyrillic byte above 0x7F would otherwise turn
    // into a negative index.
    const auto byte = [](QStringView c) {
        return static_cast<unsigned char>(Cp1251::encode(c)->at(0));
    };
    // The two strings are paired by position, so a letter added to one needs its counterpart at
    // the same place in the other. The letters after Я matter most: А and а are 32 apart in the
    // code page, but Ў and ў are neighbours, so no single offset folds them all.
    const QString upper = QStringLiteral("ABCXYZАБВЮЯЁЂЃЉЊЌЋЏЎЈҐЄЇІЅ");
    const QString lower = QStringLiteral("abcxyzабвюяёђѓљњќћџўјґєїіѕ");
    for (qsizetype i = 0; i < upper.size(); ++i) {
        QCOMPARE(fold[byte(upper.sliced(i, 1))], byte(lower.sliced(i, 1)));
        QCOMPARE(fold[byte(lower.sliced(i, 1))], byte(lower.sliced(i, 1)));
    }
    // Bytes that are not letters stay as they are. For the caret this means that folding leaves
    // the field borders where they were.
    for (const int b : {0, 9, 12, int('^'), int(' '), int('1'), 0x98, 0xB9 /* № */, 0xA0})
        QCOMPARE(int(fold[size_t(b)]), b);
}

// Step 1 gives an unbroken run of candidates and step 3 leaves gaps between them (0, 3, 6 and so
// on), so that records outside the candidate list would show up as wrong results.
void TestRecordFilter::agreesWithPlainSearchOnGeneratedYear_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("step"); // candidates: every step-th record
    QTest::newRow("contiguous") << 20000 << 1;
    QTest::newRow("every third") << 20000 << 3;
    QTest::newRow("two threads") << 110000 << 1;
}

void TestRecordFilter::agreesWithPlainSearchOnGeneratedYear()
{
    QFETCH(int, records);
    QFETCH(int, step);
    YearDataOptions options;
    options.records = records;
    options.seed = 7;
    options.malformed = 0.05;
    const auto list = std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(YearDataGenerator::generate(options)));
    std::vector<quint32> candidates;
    for (qsizetype i = 0; i < list->size(); i += step)
        candidates.push_back(quint32(i));

    // Queries cut from the records themselves, in changed case, so that they do match.
    QRandomGenerator random(11);
    QStringList texts;
    // The plain search decodes up to eight fields per record and term, so the large year gets 3
    // cut queries in place of 16. With the fixed one below and both settings of onlyOpen that
    // makes 8 comparisons, not 34.
    while (texts.size() < (records > 50000 ? 3 : 16)) {
        const QByteArrayView record = list->at(random.bounded(list->size()));
        const QString field = Cp1251::decode(FieldView(record, 1 + random.bounded(8)));
        // Fields of fewer than three characters are skipped, which also keeps the bound of the
        // next draw, size - 2, at 1 or more.
        if (field.size() < 3)
            continue;
        // The start is at most size - 3, and the length runs from 1 to the smaller of 12 and what
        // is left. For a field of 20 characters and a start of 5 that is 1 to 12, so the slice
        // stays inside the field.
        const qsizetype from = random.bounded(field.size() - 2);
        QString term =
            field.sliced(from, 1 + random.bounded(std::min<qsizetype>(field.size() - from, 12)));
        term = random.bounded(2) ? term.toUpper() : term.toLower();
        // A cut of blanks alone would give no usable term, so another one is drawn.
        if (term.trimmed().isEmpty())
            continue;
        // The quotes keep a cut that contains blanks together as one phrase.
        texts.append(u'"' + term + u'"');
    }
    // Without quotes these are two terms, which may be met in different fields of a record.
    texts.append(QStringLiteral("а е"));
    for (const QString &text : std::as_const(texts)) {
        for (const bool onlyOpen : {false, true}) {
            const FilterQuery query = FilterQuery::parse(text, onlyOpen);
            // The expected rows are record numbers, not positions in the candidate list, and they
            // keep the candidates' order, which the comparison below checks as well.
            std::vector<quint32> expected;
            for (const quint32 i : candidates) {
                if (oracleMatches(list->at(i), query))
                    expected.push_back(i);
            }
            const auto rows = RecordFiltering::filter(*list, candidates, query);
            QVERIFY(rows.has_value());
            QVERIFY2(*rows == expected, qPrintable(text));
        }
    }
}

// A query narrows another when each record it matches is matched by the other too; then the
// other's rows are enough to search. A wrong true would lose records, while a wrong false would
// only cost a longer search.
void TestRecordFilter::narrows_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<bool>("previousOpen");
    QTest::addColumn<QString>("next");
    QTest::addColumn<bool>("nextOpen");
    QTest::addColumn<bool>("narrows");
    QTest::newRow("grown word") << "каб" << false << "кабел" << false << true;
    QTest::newRow("added word") << "кабел" << false << "кабел атц" << false << true;
    QTest::newRow("from empty") << "" << false << "к" << false << true;
    QTest::newRow("phrase grown") << "\"атц в" << false << "\"атц ва" << false << true;
    QTest::newRow("only open switched on") << "кабел" << false << "кабел" << true << true;
    // Switching the condition off can bring back closed records, which the previous rows do not
    // contain.
    QTest::newRow("only open switched off") << "кабел" << true << "кабел" << false << false;
    QTest::newRow("shrunk") << "кабел" << false << "каб" << false << false;
    QTest::newRow("word replaced") << "кабел" << false << "шумен" << false << false;
    // A field that contains the phrase "атц варна" also contains "атц", so the longer term narrows
    // the shorter one.
    QTest::newRow("word became a phrase over two")
        << "атц" << false << "\"атц варна\"" << false << true;
    // The first query has no terms left after parsing, like an empty one, but it matches nothing
    // rather than everything. Comparing the terms alone would give the wrong answer here.
    QTest::newRow("unmatchable before") << "漢" << false << "漢 к" << false << false;
}

void TestRecordFilter::narrows()
{
    QFETCH(QString, previous);
    QFETCH(bool, previousOpen);
    QFETCH(QString, next);
    QFETCH(bool, nextOpen);
    QFETCH(bool, narrows);
    QCOMPARE(FilterQuery::parse(next, nextOpen).narrows(FilterQuery::parse(previous, previousOpen)),
             narrows);
}

void TestRecordFilter::fieldEquals()
{
    // Causes (field 6) in other letter case, with spaces and control bytes around them, a text
    // holding the sought one, and the text in another field only.
    const FaultRecordsPtr records =
        std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(
            *Cp1251::encode(QStringLiteral("01.03.2026^^^^^Ток^^^\r\n"
                                           "02.03.2026^^^^^  ТОК\t^^^\r\n"
                                           "03.03.2026^^^^^Токов удар^^^\r\n"
                                           "04.03.2026^^Ток^^^Кабел^^^\r\n"
                                           "05.03.2026^^^11.03.2026^^ток^^^\r\n"
                                           "06.03.2026^^^^^Ток"))));
    QCOMPARE(records->size(), 6);
    FilterQuery query = FilterQuery::parse(u"", false);
    // This condition is set directly rather than typed. The key is what records are compared with,
    // and the last member is the text shown in the title.
    query.equals = FilterQuery::FieldEquals{
        RecordField::Cause,
        RecordFiltering::fieldKey(FieldView(records->at(1), int(RecordField::Cause))),
        QStringLiteral("ТОК")};
    // The key is taken from "  ТОК\t": the blanks and the control byte around the word are gone
    // and the letters are folded, so differently typed causes share one key.
    QCOMPARE(query.equals->key, *Cp1251::encode(QStringLiteral("ток")));
    // The query has no terms and does not ask for open records, so isEmpty() has to take the field
    // condition into account.
    QVERIFY(!query.isEmpty());
    // The unterminated last record's cause loses its last character, as everywhere.
    const auto rows = RecordFiltering::filter(*records, all(*records), query);
    QVERIFY(rows.has_value());
    // The whole field must equal the key. Row 2, "Токов удар", merely contains it, row 3 has the
    // word in field 3, and the unterminated "Ток" of row 5 is read as "То".
    QCOMPARE(toList(*rows), (QList<int>{0, 1, 4}));
    // With the other conditions.
    FilterQuery open = FilterQuery::parse(u"", true);
    open.equals = query.equals;
    // Row 4 has a closing date in field 4 and drops out; rows 0 and 1 have none.
    QCOMPARE(toList(*RecordFiltering::filter(*records, all(*records), open)), (QList<int>{0, 1}));
    // A narrowing added narrows; one replaced or removed does not.
    QVERIFY(query.narrows(FilterQuery::parse(u"", false)));
    QVERIFY(!FilterQuery::parse(u"", false).narrows(query));
    FilterQuery other = query;
    other.equals->key = "кабел";
    QVERIFY(!other.narrows(query));
    QCOMPARE(open.titleSuffix(), QStringLiteral(" — Причина = „ТОК“, само незакрити"));
}

void TestRecordFilter::titleSuffix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("onlyOpen");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("none") << "  " << false << "";
    QTest::newRow("word") << " кабел " << false << " — „кабел“";
    QTest::newRow("word, only open") << "кабел" << true << " — „кабел“, само незакрити";
    QTest::newRow("only open") << "" << true << " — само незакрити";
    // A phrase is quoted once, whichever quotes the user typed.
    QTest::newRow("phrase") << "\"Повреда при отсрещната страна\"" << false
                            << " — „Повреда при отсрещната страна“";
    QTest::newRow("phrase in Bulgarian quotes")
        << "„влага“" << true << " — „влага“, само незакрити";
    // With more than one term the user's own quotes stay inside the outer ones, since they show
    // which words form the phrase.
    QTest::newRow("phrase and a word") << "\"без ток\" кабел" << false << " — „\"без ток\" кабел“";
}

void TestRecordFilter::titleSuffix()
{
    QFETCH(QString, text);
    QFETCH(bool, onlyOpen);
    QFETCH(QString, suffix);
    QCOMPARE(FilterQuery::parse(text, onlyOpen).titleSuffix(), suffix);
}

// Each range is a start and a length, counted in characters of the cell.
void TestRecordFilter::matchRanges_data()
{
    using Ranges = QList<std::pair<qsizetype, qsizetype>>;
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Ranges>("ranges");
    QTest::newRow("none") << "Кабел"
                          << "" << Ranges{};
    QTest::newRow("case") << "Кабел и КАБЕЛ"
                          << "кабел" << Ranges{{0, 5}, {8, 5}};
    // "атц" covers characters 0 to 2 and "ц вар" 2 to 6. They share character 2, so they are
    // joined into one range of 7.
    QTest::newRow("overlapping terms merged") << "АТЦ Варна"
                                              << "атц \"ц вар\"" << Ranges{{0, 7}};
    // The ranges follow their place in the cell, not the order of the terms: "кабел" at 0 comes
    // before "атц" at 10, though it was typed second.
    QTest::newRow("two terms") << "кабел към АТЦ"
                               << "атц кабел" << Ranges{{0, 5}, {10, 3}};
}

void TestRecordFilter::matchRanges()
{
    using Ranges = QList<std::pair<qsizetype, qsizetype>>;
    QFETCH(QString, cell);
    QFETCH(QString, text);
    QFETCH(Ranges, ranges);
    QCOMPARE(RecordFiltering::matchRanges(cell, FilterQuery::parse(text, false)), ranges);
}

void TestRecordFilter::newerStartDropsOlderResult()
{
    YearDataOptions options;
    options.records = 60000;
    const auto list = std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(YearDataGenerator::generate(options)));
    RecordFilter filter;
    // With a limit of 0 the search goes to the worker thread, so the first run can still be under
    // way when the second one starts.
    filter.setSynchronousLimit(0);
    QSignalSpy spy(&filter, &RecordFilter::finished);
    // Two keystrokes in a row: only the second one's result is reported.
    filter.start(list, 0, all(*list), FilterQuery::parse(u"а", false));
    filter.start(list, 0, all(*list), FilterQuery::parse(u"ав", false));
    QVERIFY(filter.busy());
    QVERIFY(spy.wait(20000));
    // The event loop runs on for a while, so that a late result of the first query would arrive
    // and be counted.
    QTest::qWait(200);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!filter.busy());
    // query(), rows() and scopeSize() belong together: they describe the result last reported, not
    // the query last started. After the cancel below, query() therefore still gives "ав".
    QCOMPARE(filter.query().text, QStringLiteral("ав"));
    const auto expected = RecordFiltering::filter(*list, all(*list), filter.query());
    QVERIFY(filter.rows() == *expected);
    QCOMPARE(filter.scopeSize(), list->size());

    // A cancel drops the run under way.
    filter.start(list, 0, all(*list), FilterQuery::parse(u"в", false));
    filter.cancel();
    // wait() returns false when its time runs out, so this line passes when no signal comes within
    // half a second.
    QVERIFY(!spy.wait(500));
    QCOMPARE(filter.query().text, QStringLiteral("ав"));
}

void TestRecordFilter::wideningAfterNarrowingSearchesTheScopeAgain()
{
    const FaultRecordsPtr records = fixtureYear();
    RecordFilter filter;
    QSignalSpy spy(&filter, &RecordFilter::finished);
    // Reads the rows right after start(), which relies on the default limit letting a search of
    // six records finish inside the call.
    const auto run = [&](const QString &text, bool onlyOpen) {
        filter.start(records, 0, all(*records), FilterQuery::parse(text, onlyOpen));
        return toList(filter.rows());
    };
    QCOMPARE(run("каб", false), (QList<int>{0, 2}));
    QCOMPARE(run("кабел", true), (QList<int>{2}));
    // Row 0 is closed and was left out of the previous result, so it can only come back if the
    // search goes beyond those rows.
    QCOMPARE(run("кабел", false), (QList<int>{0, 2}));
    QCOMPARE(run("ка", false), (QList<int>{0, 1, 2}));
    QCOMPARE(run("", false), (QList<int>{0, 1, 2, 3, 4, 5}));
    // Another scope on the same records is searched whole, not from the last result.
    filter.start(records, 4, {4}, FilterQuery::parse(u"", false));
    QCOMPARE(toList(filter.rows()), (QList<int>{4}));
    // Five calls of run() and the start for the other scope: one signal each, also when the search
    // finishes inside start().
    QCOMPARE(spy.count(), 6);
}

void TestRecordFilter::typedAndErasedQueriesUseKeptResults_data()
{
    QTest::addColumn<int>("month");
    QTest::newRow("whole year") << 0;
    QTest::newRow("March") << 3;
}

void TestRecordFilter::typedAndErasedQueriesUseKeptResults()
{
    QFETCH(int, month);
    YearDataOptions options;
    options.records = 30000;
    options.malformed = 0.02;
    const auto records = std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(YearDataGenerator::generate(options)));
    std::vector<quint32> scope;
    for (qsizetype i = 0; i < records->size(); ++i) {
        // Month 0 stands for the whole year; otherwise the scope is made of the records whose
        // stored month is the wanted one.
        if (month == 0 || records->month(i) == month)
            scope.push_back(quint32(i));
    }
    RecordFilter filter;
    // Every search runs on the worker thread: only a kept result is reported at once.
    filter.setSynchronousLimit(0);
    QSignalSpy spy(&filter, &RecordFilter::finished);
    struct Step {
        const char16_t *text;
        bool onlyOpen;
        bool kept; // answered from a kept result
    };
    // The steps follow a user typing and erasing. Going back from "кабе" to "каб" uses a kept
    // result, and so do "КА" and the quoted "ка", which ask the same as "ка". A kept result does
    // not outlast a query that it narrows: "кабел" is searched anew after the return to "ка", and
    // "к" after the empty query.
    const Step steps[] = {
        {u"к", false, false},     {u"ка", false, false},   {u"каб", false, false},
        {u"кабел", false, false}, {u"кабе", false, false}, {u"каб", false, true},
        {u"ка", false, true},     {u"ка ш", false, false}, {u"ка", false, true},
        {u"ка", true, false},     {u"ка ш", true, false},  {u"ка", true, true},
        {u"ка", false, true},     {u"КА", false, true},    {u"\"ка\"", false, true},
        {u"кабел", false, false}, {u"к", false, true},     {u"", false, false},
        {u"к", false, false},
    };
    for (const Step &step : steps) {
        const QString text = QString::fromUtf16(step.text);
        const qsizetype before = spy.count();
        filter.start(records, month, scope, FilterQuery::parse(text, step.onlyOpen));
        // The count is read before the event loop runs again, so a signal seen here was sent from
        // inside start(), which is what sets a kept result apart from a search on the worker.
        QCOMPARE(spy.count() > before, step.kept);
        QCOMPARE(filter.busy(), !step.kept);
        // After a kept result there is no further signal to come, and waiting for one would run
        // into the timeout.
        if (filter.busy())
            QVERIFY(spy.wait(20000));
        QCOMPARE(spy.count(), before + 1);
        // The reported query carries the text just typed, even when the rows were kept from
        // another spelling of it.
        QCOMPARE(filter.query().text, text);
        const auto expected = RecordFiltering::filter(*records, scope, filter.query());
        QVERIFY2(filter.rows() == *expected, qPrintable(text));
        QCOMPARE(filter.scopeSize(), qsizetype(scope.size()));
    }
    // Other records, even of the same size and scope, share no kept result.
    const auto other = std::make_shared<const FaultRecordList>(*records);
    // "к" was the last step above and its result was kept for the first list. The copy has the
    // same contents, so being busy here shows that the list object itself counts.
    filter.start(other, month, scope, FilterQuery::parse(u"к", false));
    QVERIFY(filter.busy());
    QVERIFY(spy.wait(20000));
    // A cancel drops the kept results.
    filter.cancel();
    // The same query on the same list was answered just before the cancel, so without the cancel
    // it would be reported at once.
    filter.start(other, month, scope, FilterQuery::parse(u"к", false));
    QVERIFY(filter.busy());
    QVERIFY(spy.wait(20000));
}

// This main creates a QCoreApplication without a GUI. The tests need its event loop, because
// spy.wait() and the results from the worker thread depend on it.
QTEST_GUILESS_MAIN(TestRecordFilter)
#include "tst_recordfilter.moc"
