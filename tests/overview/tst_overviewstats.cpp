// The overview's numbers from a fixture year with known answers, the reading of dates and
// quantiles, and the two-thread path against a plain one-record-at-a-time count.
#include "overview/FoldedTextCounts.h"
#include "overview/OverviewBuilder.h"
#include "overview/OverviewStats.h"
#include "records/Cp1251.h"
#include "records/RecordFilter.h"
#include "records/RecordFormat.h"
#include "records/YearChanges.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <map>

namespace {

QByteArray line(const QStringList &fields)
{
    QByteArray out;
    for (const QString &field : fields)
        out += *Cp1251::encode(field) + '^';
    return out;
}

// Each record shows one trait; the expected numbers are worked out by hand in the table below.
FaultRecordsPtr fixtureYear()
{
    QList<QByteArray> lines = {
        // January: 2 h; 24 h with the same texts in other letter case and spaces; one open.
        line({"05.01.2026", "08:00", "Няма сигнал", "05.01.2026", "10:00", "Кабел", "АТЦ Варна",
              ""}),
        line({"10.01.2026", "09:00", "няма СИГНАЛ ", "11.01.2026", "09:00", "  кабел", "атц варна",
              ""}),
        line({"20.01.2026", "12:00", "Шум", "", "", "", "Русе", ""}),
        // February: a closing before the opening; 30 minutes.
        line({"01.02.2026", "10:00", "Шум", "01.02.2026", "09:00", "КАБЕЛ", "Русе", ""}),
        line({"02.02.2026", "10:00", "шум", "02.02.2026", "10:30", "Mouse", "  РУСЕ  ", ""}),
        // March: a closing date that does not exist; a blank closing date (open).
        line({"03.03.2026", "10:00", "X", "31.02.2026", "10:00", "mouse ", "", ""}),
        line({"04.03.2026", "10:00", "x", "   ", "", "Захранване", "", ""}),
        // April: 28 h.
        line({"05.04.2026", "10:00", "X", "06.04.2026", "14:00", "захранване", "", ""}),
        // No month: counted in the totals only; open.
        line({"abc", "10:00", "Шум", "", "", "", "", ""}),
    };
    // May: ten causes met once each, cleared in 1 to 10 hours; the top ten keeps the first
    // seven of them in alphabetical order after the three more frequent ones.
    const QStringList once = {"Кал",  "Йод",  "Игла", "Зима",  "Жица",
                              "Есен", "Дъжд", "Гръм", "Вятър", "Буря"};
    for (int k = 1; k <= 10; ++k) {
        const QString day = QStringLiteral("%1.05.2026").arg(k, 2, 10, QLatin1Char('0'));
        lines.append(line({day, "10:00", "Проверка", day, QStringLiteral("%1:00").arg(10 + k),
                           once[k - 1], "", ""}));
    }
    return std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(lines.join("\r\n") + "\r\n"));
}

std::vector<quint32> allRows(const FaultRecordList &records)
{
    std::vector<quint32> rows(size_t(records.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = quint32(i);
    return rows;
}

QStringList texts(const std::vector<OverviewStats::Entry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << QStringLiteral("%1=%2").arg(e.text).arg(e.count);
    return out;
}

// Hours to a tenth, or -1 for none: the comparison the overview shows.
double tenth(double hours)
{
    return hours < 0 ? -1 : std::round(hours * 10) / 10;
}

} // namespace

class TestOverviewStats : public QObject {
    Q_OBJECT
private slots:
    void months_data();
    void months();
    void totalsAndTopLists();
    void dates_data();
    void dates();
    void quantiles();
    void quantilesOfLongTimes_data();
    void quantilesOfLongTimes();
    void twoThreadsAgreeWithPlainCount();
    void longTextsCountedOnTheirKey();
    void unterminatedFieldsCutAsRecordsAre();
    void foldAgreesWithTextLowerCase();
    void equalHashesComparedByText_data();
    void equalHashesComparedByText();
    void topOfBothAgreesWithMerged_data();
    void topOfBothAgreesWithMerged();
    void builderReportsBySignal();
    void builderKnowsItsRows();
    void changesCountedAsAPlainCount_data();
    void changesCountedAsAPlainCount();
    void titleNamesWhatIsCounted_data();
    void titleNamesWhatIsCounted();
};

void TestOverviewStats::months_data()
{
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("cleared");
    QTest::addColumn<double>("median");
    QTest::addColumn<double>("p90");
    QTest::newRow("January: 2 h and 24 h, one open") << 1 << 3 << 1 << 2 << 13.0 << 21.8;
    QTest::newRow("February: reversed dates left out") << 2 << 2 << 0 << 1 << 0.5 << 0.5;
    QTest::newRow("March: bad date, blank closing") << 3 << 2 << 1 << 0 << -1.0 << -1.0;
    QTest::newRow("April") << 4 << 1 << 0 << 1 << 28.0 << 28.0;
    QTest::newRow("May: 1 to 10 hours") << 5 << 10 << 0 << 10 << 5.5 << 9.1;
    QTest::newRow("June: none") << 6 << 0 << 0 << 0 << -1.0 << -1.0;
    QTest::newRow("December: none") << 12 << 0 << 0 << 0 << -1.0 << -1.0;
}

void TestOverviewStats::months()
{
    QFETCH(int, month);
    const FaultRecordsPtr year = fixtureYear();
    const std::optional<OverviewStats> stats = OverviewStats::compute(*year, allRows(*year));
    QVERIFY(stats);
    const OverviewStats::Month &m = stats->months[size_t(month - 1)];
    QTEST(int(m.records), "records");
    QTEST(int(m.open), "open");
    QTEST(int(m.cleared), "cleared");
    QTEST(tenth(m.medianHours), "median");
    QTEST(tenth(m.p90Hours), "p90");
}

void TestOverviewStats::totalsAndTopLists()
{
    const FaultRecordsPtr year = fixtureYear();
    const std::optional<OverviewStats> stats = OverviewStats::compute(*year, allRows(*year));
    QVERIFY(stats);
    QCOMPARE(stats->records, 19);
    QCOMPARE(stats->open, 3);
    QCOMPARE(stats->outsideMonths, 1);
    QCOMPARE(stats->invalidDates, 2);
    QCOMPARE(stats->cleared, 14);
    QCOMPARE(tenth(stats->medianHours), 5.5);
    QCOMPARE(tenth(stats->p90Hours), 19.8);
    QCOMPARE(stats->invalidDatesText(), QStringLiteral("2 записа с невалидни дати"));
    QCOMPARE(
        stats->totalsText(),
        QStringLiteral("Записи: 19 · незакрити: 3 · медиана на времето за отстраняване: 5,5 ч"));
    // Case and surrounding spaces aside; equal counts in text order, Latin before Cyrillic.
    QCOMPARE(texts(stats->causes),
             QStringList({"Кабел=3", "Mouse=2", "Захранване=2", "Буря=1", "Вятър=1", "Гръм=1",
                          "Дъжд=1", "Есен=1", "Жица=1", "Зима=1"}));
    QCOMPARE(texts(stats->descriptions),
             QStringList({"Проверка=10", "Шум=4", "X=3", "Няма сигнал=2"}));
    QCOMPARE(texts(stats->otherSides), QStringList({"Русе=3", "АТЦ Варна=2"}));

    // A listing of some records only: January's.
    const std::optional<OverviewStats> january = OverviewStats::compute(*year, {0, 1, 2});
    QVERIFY(january);
    QCOMPARE(january->records, 3);
    QCOMPARE(january->invalidDates, 0);
    QCOMPARE(january->invalidDatesText(), QString());
    QCOMPARE(texts(january->causes), QStringList({"Кабел=2"}));
}

void TestOverviewStats::dates_data()
{
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("time");
    QTest::addColumn<qint64>("minutes"); // -1: unreadable
    QTest::newRow("epoch") << QByteArray("01.01.1970") << QByteArray("00:00") << qint64(0);
    QTest::newRow("one-digit hour, spaces")
        << QByteArray(" 01.01.1970 ") << QByteArray("7:05") << qint64(425);
    QTest::newRow("leap day") << QByteArray("29.02.2024") << QByteArray("12:00")
                              << qint64((19782LL) * 1440 + 720);
    QTest::newRow("no leap day") << QByteArray("29.02.2026") << QByteArray("12:00") << qint64(-1);
    QTest::newRow("month 13") << QByteArray("01.13.2026") << QByteArray("12:00") << qint64(-1);
    QTest::newRow("day 0") << QByteArray("00.01.2026") << QByteArray("12:00") << qint64(-1);
    QTest::newRow("hour 24") << QByteArray("01.01.2026") << QByteArray("24:00") << qint64(-1);
    QTest::newRow("minute 60") << QByteArray("01.01.2026") << QByteArray("10:60") << qint64(-1);
    QTest::newRow("no time") << QByteArray("01.01.2026") << QByteArray("") << qint64(-1);
    QTest::newRow("slashes") << QByteArray("01/01/2026") << QByteArray("10:00") << qint64(-1);
    QTest::newRow("two-digit year") << QByteArray("01.01.26") << QByteArray("10:00") << qint64(-1);
    QTest::newRow("letters") << QByteArray("0a.01.2026") << QByteArray("10:00") << qint64(-1);
}

void TestOverviewStats::dates()
{
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, time);
    QFETCH(qint64, minutes);
    const std::optional<qint64> got = OverviewDates::minutesOf(date, time);
    QCOMPARE(got.value_or(-1), minutes);
}

void TestOverviewStats::quantiles()
{
    QCOMPARE(OverviewDates::quantileHours({}, 0.5), OverviewStats::NoHours);
    QCOMPARE(OverviewDates::quantileHours({60}, 0.9), 1.0);
    QCOMPARE(OverviewDates::quantileHours({60, 180}, 0.5), 2.0);
    QCOMPARE(
        OverviewDates::quantileHours({0, 60, 120, 180, 240, 300, 360, 420, 480, 540, 600}, 0.9),
        9.0);
}

void TestOverviewStats::quantilesOfLongTimes_data()
{
    // Times to clear in minutes, in the order of their records; 45 days (65,536 minutes) and
    // more are kept apart from the shorter ones.
    QTest::addColumn<QList<qint64>>("minutes");
    QTest::newRow("short only, up to the last minute below 45 days") << QList<qint64>{65535, 0, 5};
    QTest::newRow("long only, unsorted") << QList<qint64>{200000, 65536, 100000};
    QTest::newRow("median between a short and a long time")
        << QList<qint64>{70000, 1, 65536, 65535, 2, 90000};
    // 0.9 of 9 intervals: between the ninth value, short, and the tenth, long.
    QTest::newRow("90th percentile across the two")
        << QList<qint64>{900000, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    QTest::newRow("equal times on both sides") << QList<qint64>{66000, 66000, 7, 7, 66000};
    // Closed in 9999: far beyond the 32-bit store of minutes.
    QTest::newRow("beyond any real repair") << QList<qint64>{60, -1, 120};
}

// The quantiles of times to clear of any length as the sorted list gives them, per month and for
// the year, on one thread and on two.
void TestOverviewStats::quantilesOfLongTimes()
{
    QFETCH(QList<qint64>, minutes);
    const QDateTime opening(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QList<QByteArray> lines;
    std::vector<qint32> sorted;
    for (const qint64 m : minutes) {
        const QDateTime closing =
            m < 0 ? QDateTime(QDate(9999, 12, 31), QTime(23, 0), Qt::UTC) : opening.addSecs(m * 60);
        sorted.push_back(qint32(std::min<qint64>(opening.secsTo(closing) / 60, INT32_MAX)));
        lines << line({"01.01.2026", "00:00", "Шум", closing.toString("dd.MM.yyyy"),
                       closing.toString("hh:mm"), "Кабел", "Русе", ""});
    }
    std::sort(sorted.begin(), sorted.end());
    const QByteArray file = lines.join("\n") + "\n";
    // The same records repeated past the two-thread limit: the same quantiles.
    QByteArray many;
    for (int i = 0; i < 100001 / int(lines.size()) + 1; ++i)
        many += file;
    std::vector<qint32> repeated;
    for (const qint32 m : sorted)
        repeated.insert(repeated.end(), size_t(100001 / lines.size() + 1), m);
    for (const auto &[bytes, expected] : {std::pair{file, sorted}, std::pair{many, repeated}}) {
        const auto year =
            std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes));
        const std::optional<OverviewStats> stats = OverviewStats::compute(*year, allRows(*year));
        QVERIFY(stats);
        QCOMPARE(stats->cleared, qint64(expected.size()));
        QCOMPARE(stats->months[0].cleared, qint64(expected.size()));
        for (const double p : {0.5, 0.9}) {
            const double want = OverviewDates::quantileHours(expected, p);
            QCOMPARE(p == 0.5 ? stats->medianHours : stats->p90Hours, want);
            QCOMPARE(p == 0.5 ? stats->months[0].medianHours : stats->months[0].p90Hours, want);
        }
    }
}

void TestOverviewStats::twoThreadsAgreeWithPlainCount()
{
    // A generated year past the two-thread limit, listed with a gap.
    YearDataOptions options;
    options.records = 150000;
    options.seed = 7;
    options.malformed = 0.02;
    const auto year = std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(YearDataGenerator::generate(options)));
    std::vector<quint32> rows;
    for (quint32 i = 0; i < quint32(year->size()); ++i) {
        if (i % 7 != 3)
            rows.push_back(i);
    }
    const std::optional<OverviewStats> stats = OverviewStats::compute(*year, rows);
    QVERIFY(stats);

    // The plain way: decode, fold with QString, trim, count in a map.
    // Causes, descriptions, other sides.
    const std::array<int, 3> textFields = {6, 3, 7};
    std::array<std::map<QString, qint64>, 3> textCounts;
    qint64 open = 0;
    std::array<qint64, 12> perMonth{};
    std::array<std::vector<qint32>, 12> minutes; // time to clear, sorted below
    std::vector<qint32> allMinutes;
    for (const quint32 i : rows) {
        const QByteArrayView record = year->at(i);
        const QString closing = Cp1251::decode(FieldView(record, 4));
        const quint16 month = year->month(i);
        if (closing.trimmed().isEmpty()) {
            ++open;
        } else {
            const auto opened =
                OverviewDates::minutesOf(FieldView(record, 1), FieldView(record, 2));
            const auto closed =
                OverviewDates::minutesOf(FieldView(record, 4), FieldView(record, 5));
            if (opened && closed && *closed >= *opened) {
                allMinutes.push_back(qint32(*closed - *opened));
                if (month >= 1 && month <= 12)
                    minutes[month - 1].push_back(qint32(*closed - *opened));
            }
        }
        if (month >= 1 && month <= 12)
            ++perMonth[month - 1];
        for (size_t f = 0; f < textFields.size(); ++f) {
            const QString text =
                Cp1251::decode(FieldView(record, textFields[f])).trimmed().toLower();
            if (!text.isEmpty())
                ++textCounts[f][text];
        }
    }
    QCOMPARE(stats->records, qint64(rows.size()));
    QCOMPARE(stats->open, open);
    for (size_t m = 0; m < 12; ++m) {
        QCOMPARE(stats->months[m].records, perMonth[m]);
        std::sort(minutes[m].begin(), minutes[m].end());
        QCOMPARE(stats->months[m].medianHours, OverviewDates::quantileHours(minutes[m], 0.5));
        QCOMPARE(stats->months[m].p90Hours, OverviewDates::quantileHours(minutes[m], 0.9));
    }
    std::sort(allMinutes.begin(), allMinutes.end());
    QCOMPARE(stats->medianHours, OverviewDates::quantileHours(allMinutes, 0.5));
    QCOMPARE(stats->p90Hours, OverviewDates::quantileHours(allMinutes, 0.9));
    // The counts of each top ten are the ten highest counts.
    const std::array<const std::vector<OverviewStats::Entry> *, 3> lists = {
        &stats->causes, &stats->descriptions, &stats->otherSides};
    for (size_t f = 0; f < textFields.size(); ++f) {
        std::vector<qint64> counts;
        for (const auto &[text, count] : textCounts[f])
            counts.push_back(count);
        std::sort(counts.begin(), counts.end(), std::greater<>());
        counts.resize(std::min<size_t>(counts.size(), 10));
        std::vector<qint64> top;
        for (const auto &entry : *lists[f])
            top.push_back(entry.count);
        QCOMPARE(top, counts);
    }
}

void TestOverviewStats::longTextsCountedOnTheirKey()
{
    // Equal on the first MaxKeyBytes bytes but for letter case, different after them: one text.
    const QByteArray head(OverviewStats::MaxKeyBytes - 2, 'k');
    QList<QByteArray> lines;
    lines << "01.06.2026^10:00^x^^^" + head + "AB" + QByteArray(900, 'a') + "^^^"
          << "02.06.2026^10:00^x^^^" + head.toUpper() + "ab" + QByteArray(900, 'b') + "^^^"
          << "03.06.2026^10:00^x^^^" + head + "ac^^^";
    const auto year =
        std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(lines.join("\n")));
    const std::optional<OverviewStats> stats = OverviewStats::compute(*year, allRows(*year));
    QVERIFY(stats);
    QCOMPARE(stats->causes.size(), size_t(2));
    QCOMPARE(stats->causes[0].count, 2);
    QCOMPARE(stats->causes[0].text, QString::fromLatin1(head + "AB"));
    QCOMPARE(stats->causes[1].count, 1);
}

void TestOverviewStats::unterminatedFieldsCutAsRecordsAre()
{
    // A line ending inside a field: that field loses its last byte, the fields after it are
    // empty, as everywhere records are read. Cut at the cause, the description, the other side.
    const QByteArray lines = "01.06.2026^10:00^Шум^01.06.2026^11:00^кабелX\n"
                             "02.06.2026^10:00^Шум^02.06.2026^11:00^Кабел^Русе^\n"
                             "03.06.2026^10:00^ШумX\n"
                             "04.06.2026^10:00^x^^^^РусеX\n"
                             "05.06.2026^10:00^x^^^^Р\n";
    const auto year = std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(*Cp1251::encode(QString::fromUtf8(lines))));
    const std::optional<OverviewStats> stats = OverviewStats::compute(*year, allRows(*year));
    QVERIFY(stats);
    QCOMPARE(texts(stats->causes), QStringList({"кабел=2"}));
    QCOMPARE(texts(stats->descriptions), QStringList({"Шум=3", "x=2"}));
    QCOMPARE(texts(stats->otherSides), QStringList({"Русе=2"}));
    QCOMPARE(stats->open, 3);
    QCOMPARE(stats->cleared, 2);
}

void TestOverviewStats::foldAgreesWithTextLowerCase()
{
    // Every byte, at every place of a 16-byte block and in the bytes after the blocks, folds as
    // the decoded character's lower case encoded back (the byte itself where that has no byte).
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const std::optional<QByteArray> lower =
            Cp1251::encode(Cp1251::decode(QByteArrayView(&byte, 1)).toLower());
        const auto expected =
            static_cast<unsigned char>(lower && lower->size() == 1 ? lower->at(0) : byte);
        QCOMPARE(RecordFiltering::foldTable()[size_t(b)], expected);
        for (int at = 0; at < 37; ++at) {
            QByteArray text(37, 'Q'); // folds to 'q' in the block and after it
            text[at] = byte;
            unsigned char folded[37];
            FoldedTextCounts::fold(text.constData(), size_t(text.size()), folded);
            for (int i = 0; i < 37; ++i) {
                if (folded[i] != (i == at ? expected : 'q'))
                    QFAIL(qPrintable(QStringLiteral("byte %1 at %2: %3 at %4")
                                         .arg(b)
                                         .arg(at)
                                         .arg(folded[i])
                                         .arg(i)));
            }
        }
    }
}

namespace {
quint64 sameHash(const unsigned char *, size_t)
{
    return 42;
}
} // namespace

void TestOverviewStats::equalHashesComparedByText_data()
{
    QTest::addColumn<bool>("collide"); // every text given the same hash
    QTest::addColumn<int>("distinct"); // more texts, to make the table grow
    QTest::newRow("real hash") << false << 3000;
    QTest::newRow("one hash for all") << true << 300;
    // Tables of more than 2 MiB, which get memory of their own.
    QTest::newRow("real hash, large tables") << false << 200000;
}

void TestOverviewStats::equalHashesComparedByText()
{
    QFETCH(bool, collide);
    QFETCH(int, distinct);
    // Same size and same first 8 bytes, different after them; and equal but for letter case.
    const QByteArray texts = "abcdefgh12 ABCDEFGH12 abcdefgh13 abcdefgh13 Abcdefgh13 "
                             "ABCDEFGH14 xyz XYZ xyz abcdefgh1";
    const QList<QByteArray> words = texts.split(' ');
    FoldedTextCounts first(collide ? sameHash : FoldedTextCounts::defaultHash);
    FoldedTextCounts second(collide ? sameHash : FoldedTextCounts::defaultHash);
    for (qsizetype i = 0; i < words.size(); ++i)
        (i % 2 ? second : first).add(words[i], quint32(100 - i));
    // Enough distinct texts to make the table grow past its first size, half of them in each.
    QList<QByteArray> many;
    for (int i = 0; i < distinct; ++i)
        many << "n" + QByteArray::number(i);
    for (qsizetype i = 0; i < many.size(); ++i)
        (i % 2 ? second : first).add(many[i], 1000);
    first.merge(second);
    QCOMPARE(first.size(), size_t(5 + many.size()));
    QStringList got;
    for (const FoldedTextCounts::Slot *slot : first.top(5))
        got << QStringLiteral("%1=%2@%3")
                   .arg(QString::fromLatin1(slot->text, qsizetype(slot->size())).toLower())
                   .arg(slot->count)
                   .arg(slot->firstRecord);
    // Equal counts in folded byte order, a text before its extensions.
    QCOMPARE(got, QStringList({"abcdefgh13=3@96", "xyz=3@92", "abcdefgh12=2@99", "abcdefgh1=1@91",
                               "abcdefgh14=1@95"}));
}

void TestOverviewStats::topOfBothAgreesWithMerged_data()
{
    // The texts counted by each of two tables, one record each; "t*5" is t five times.
    QTest::addColumn<QByteArrayList>("first");
    QTest::addColumn<QByteArrayList>("second");
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("collide"); // every text given the same hash
    // Sixth in neither table's top, first in the sum: 6 + 6 against 10 and 10.
    const QByteArrayList firstWide = {"a*10", "c*9", "d*9", "e*8", "x*6"};
    const QByteArrayList secondWide = {"b*10", "f*9", "g*9", "h*8", "X*6"};
    QTest::newRow("a middle text on both sides tops the sum")
        << firstWide << secondWide << 1 << false;
    QTest::newRow("the same, top three") << firstWide << secondWide << 3 << false;
    // The sum's tenth place shared by texts of either table, ranked in folded byte order.
    QTest::newRow("ties across the tables")
        << QByteArrayList{"b*2", "B", "a*3", "q*3", "w*3", "e*3", "r*3", "t*3", "y*3", "u*3"}
        << QByteArrayList{"A", "c*4", "c", "Z*3", "i*3", "o*3", "p*3", "s*3", "d*3"} << 10 << false;
    QTest::newRow("fewer texts than places")
        << QByteArrayList{"one", "two"} << QByteArrayList{"TWO", "three*2"} << 10 << false;
    QTest::newRow("one table empty")
        << QByteArrayList{} << QByteArrayList{"x*2", "y"} << 10 << false;
    QTest::newRow("one hash for all") << firstWide << secondWide << 3 << true;
    // Every text once: every one a candidate.
    QByteArrayList distinctFirst, distinctSecond;
    for (int i = 0; i < 300; ++i) {
        distinctFirst << "n" + QByteArray::number(i);
        distinctSecond << "N" + QByteArray::number(i + 150);
    }
    QTest::newRow("all counted once, half of them on both sides")
        << distinctFirst << distinctSecond << 10 << false;
}

// The top of two tables ranked without merging them equals the top of the merged tables: counts
// added, the smaller first record (the second table's records come first), the same order.
void TestOverviewStats::topOfBothAgreesWithMerged()
{
    QFETCH(QByteArrayList, first);
    QFETCH(QByteArrayList, second);
    QFETCH(int, n);
    QFETCH(bool, collide);
    const auto hash = collide ? sameHash : FoldedTextCounts::defaultHash;
    FoldedTextCounts a(hash), b(hash), merged(hash), b2(hash);
    // The texts stay in this list, which outlives the tables.
    QByteArrayList texts;
    for (const QByteArrayList *list : {&first, &second}) {
        for (const QByteArray &item : *list) {
            const QList<QByteArray> parts = item.split('*');
            for (int k = 0; k < (parts.size() > 1 ? parts[1].toInt() : 1); ++k)
                texts << parts[0];
        }
        texts << QByteArray(); // the end of the first table's texts
    }
    quint32 record = 0;
    bool inFirst = true;
    for (const QByteArray &text : texts) {
        if (text.isEmpty()) {
            inFirst = false;
            continue;
        }
        ++record;
        // The second table's records numbered before the first's.
        const quint32 at = inFirst ? 1000 + record : record;
        (inFirst ? a : b).add(text, at);
        (inFirst ? merged : b2).add(text, at);
    }
    merged.merge(b2);
    const auto describe = [](const FoldedTextCounts::Slot &slot) {
        return QStringLiteral("%1=%2@%3")
            .arg(QString::fromLatin1(slot.text, qsizetype(slot.size())).toLower())
            .arg(slot.count)
            .arg(slot.firstRecord);
    };
    QStringList expected, got;
    for (const FoldedTextCounts::Slot *slot : merged.top(size_t(n)))
        expected << describe(*slot);
    for (const FoldedTextCounts::Slot &slot : FoldedTextCounts::topOfBoth(a, b, size_t(n)))
        got << describe(slot);
    QCOMPARE(got, expected);
    QVERIFY(!expected.isEmpty());
}

void TestOverviewStats::builderReportsBySignal()
{
    const FaultRecordsPtr year = fixtureYear();
    OverviewBuilder builder;
    QSignalSpy done(&builder, &OverviewBuilder::finished);
    // The first run is dropped by the second; only the second reports.
    builder.start(year, {0});
    builder.start(year, allRows(*year));
    QVERIFY(builder.busy());
    QVERIFY(done.wait(10000));
    QTest::qWait(50);
    QCOMPARE(done.size(), 1);
    QCOMPARE(builder.stats().records, 19);
    QVERIFY(!builder.busy());
}

void TestOverviewStats::builderKnowsItsRows()
{
    const FaultRecordsPtr year = fixtureYear();
    const std::vector<quint32> all = allRows(*year);
    OverviewBuilder builder;
    QSignalSpy done(&builder, &OverviewBuilder::finished);
    QVERIFY(!builder.statsFor(year, all));
    builder.start(year, all);
    // Not while it counts.
    QVERIFY(!builder.statsFor(year, all));
    QVERIFY(done.wait(10000));
    const std::optional<OverviewStats> same = builder.statsFor(year, all);
    QVERIFY(same);
    QCOMPARE(same->records, builder.stats().records);
    // Other rows, the same rows in another order, equal records loaded anew: not the same listing.
    QVERIFY(!builder.statsFor(year, std::vector<quint32>(all.begin() + 1, all.end())));
    QVERIFY(!builder.statsFor(year, std::vector<quint32>(all.rbegin(), all.rend())));
    QVERIFY(!builder.statsFor(std::make_shared<const FaultRecordList>(*year), all));

    // Narrowed by a query: the rows it counted are those the query left.
    const FilterQuery query = FilterQuery::parse(QString(), true);
    builder.start(year, all, query);
    QVERIFY(done.wait(10000));
    const std::vector<quint32> open = *RecordFiltering::filter(*year, all, query);
    QVERIFY(open.size() < all.size());
    QCOMPARE(builder.rows(), open);
    QVERIFY(builder.statsFor(year, open));
    QVERIFY(!builder.statsFor(year, all));
}

// The next version of a generated year: some open records cleared, some causes changed, some
// records dropped from the file, and new records (copies under other descriptions) at the end.
QByteArray nextVersion(const QByteArray &year)
{
    QList<QByteArray> lines = year.split('\n');
    QList<QByteArray> next, added;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        QList<QByteArray> fields = line.split('^');
        if (fields.size() >= 8 && i % 97 == 5)
            continue; // removed
        if (fields.size() >= 8 && i % 13 == 0 && fields[3].trimmed().isEmpty()) {
            fields[3] = fields[0]; // cleared the same day
            fields[4] = "23:59";
        } else if (fields.size() >= 8 && i % 17 == 1) {
            fields[5] = "Друга причина"; // changed
        }
        if (fields.size() >= 8 && i % 41 == 2) {
            QList<QByteArray> fresh = fields;
            fresh[2] = "Нова " + QByteArray::number(i); // new: another fault
            added.append(fresh.join('^'));
        }
        next.append(fields.join('^'));
    }
    return (next + added).join("\r\n") + "\r\n";
}

void TestOverviewStats::changesCountedAsAPlainCount_data()
{
    QTest::addColumn<qint64>("records");
    QTest::addColumn<bool>("onlyOpen");
    // One thread and two (past the two-thread limit); with "Само незакрити" the cleared ones
    // are filtered out after the changes are picked.
    QTest::newRow("small year") << qint64(3000) << false;
    QTest::newRow("large year") << qint64(150000) << false;
    QTest::newRow("large year, only open") << qint64(150000) << true;
}

void TestOverviewStats::changesCountedAsAPlainCount()
{
    QFETCH(qint64, records);
    QFETCH(bool, onlyOpen);
    YearDataOptions options;
    options.records = records;
    options.seed = 11;
    options.malformed = 0.02;
    const QByteArray bytes = YearDataGenerator::generate(options);
    const FaultRecordList seen = FaultRecordList::fromBytes(bytes);
    const auto year =
        std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(nextVersion(bytes)));
    const auto changes =
        std::make_shared<const YearChanges>(CompareYears(SeenYear::of(seen), *year));
    QVERIFY(changes->added > 0 && changes->cleared > 0 && changes->changed > 0);

    // The plain way: the changed records (narrowed by the query, as the filter does), their
    // states counted one by one.
    const FilterQuery query = FilterQuery::parse(QString(), onlyOpen);
    std::vector<quint32> changed;
    for (quint32 i = 0; i < quint32(year->size()); ++i) {
        if (changes->stateOf(i) != RecordChange::Unchanged)
            changed.push_back(i);
    }
    if (onlyOpen)
        changed = *RecordFiltering::filter(*year, changed, query);
    std::array<std::array<qint64, 3>, 13> perMonth{}; // [month][new, cleared, changed]
    for (const quint32 i : changed) {
        const quint16 month = year->month(i);
        ++perMonth[month >= 1 && month <= 12 ? month : 0][size_t(changes->stateOf(i)) - 1];
    }

    OverviewBuilder builder;
    QSignalSpy done(&builder, &OverviewBuilder::finished);
    builder.start(year, allRows(*year), query, changes);
    QVERIFY(done.wait(60000));
    const OverviewStats &stats = builder.stats();
    QCOMPARE(builder.rows(), changed);
    QVERIFY(stats.sinceSeen);
    QCOMPARE(stats.records, qint64(changed.size()));
    std::array<qint64, 3> totals{};
    for (size_t m = 0; m <= 12; ++m) {
        for (size_t s = 0; s < 3; ++s)
            totals[s] += perMonth[m][s];
    }
    QCOMPARE(stats.added, totals[0]);
    QCOMPARE(stats.nowCleared, totals[1]);
    QCOMPARE(stats.changed, totals[2]);
    if (onlyOpen) {
        QCOMPARE(stats.nowCleared, 0);
    } else {
        // Every change of the year is among the rows.
        QCOMPARE(stats.added, changes->added);
        QCOMPARE(stats.nowCleared, changes->cleared);
        QCOMPARE(stats.changed, changes->changed);
    }
    for (size_t m = 0; m < 12; ++m) {
        const OverviewStats::Month &month = stats.months[m];
        QCOMPARE(month.added, perMonth[m + 1][0]);
        QCOMPARE(month.nowCleared, perMonth[m + 1][1]);
        QCOMPARE(month.changed, perMonth[m + 1][2]);
        QCOMPARE(month.added + month.nowCleared + month.changed, month.records);
    }
    QVERIFY(stats.totalsText().contains(QStringLiteral(" · нови: ")));

    // The same rows without the states: the numbers as always, nothing since the last look.
    const std::optional<OverviewStats> plain = OverviewStats::compute(*year, changed);
    QVERIFY(plain);
    QVERIFY(!plain->sinceSeen);
    QCOMPARE(plain->added, 0);
    QCOMPARE(plain->records, stats.records);
    QCOMPARE(plain->open, stats.open);
    QCOMPARE(plain->medianHours, stats.medianHours);
    QCOMPARE(texts(plain->causes), texts(stats.causes));
    QVERIFY(!plain->totalsText().contains(QStringLiteral("нови")));
}

void TestOverviewStats::titleNamesWhatIsCounted_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("onlyOpen");
    QTest::addColumn<bool>("onlyChanges");
    QTest::addColumn<QString>("title");
    QTest::newRow("the year") << "" << false << false << "Обзор на 2026 г.";
    QTest::newRow("only changes") << "" << false << true << "Обзор на 2026 г. — само промените";
    QTest::newRow("filter and only changes")
        << "кабел" << true << true
        << "Обзор на 2026 г. — филтър: „кабел“, само незакрити — само промените";
}

void TestOverviewStats::titleNamesWhatIsCounted()
{
    QFETCH(QString, filter);
    QFETCH(bool, onlyOpen);
    QFETCH(bool, onlyChanges);
    QFETCH(QString, title);
    QCOMPARE(OverviewBuilder::title(QStringLiteral("2026"), FilterQuery::parse(filter, onlyOpen),
                                    onlyChanges),
             title);
}

QTEST_GUILESS_MAIN(TestOverviewStats)
#include "tst_overviewstats.moc"
