// The year data generator: reproducible output, lines the record reader understands, and the
// requested share of malformed lines.
#include "records/Cp1251.h"
#include "records/FaultRecordList.h"
#include "records/RecordFormat.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

// The tests share no state. Each one sets a fixed seed, so checks such as "every month occurs"
// give the same answer in each run and do not depend on luck.
class TestGendata : public QObject {
    Q_OBJECT
private slots:
    void reproducible();
    void streamedFileMatchesMemory();
    void wellFormedLinesParse();
    void malformedKinds();
    void malformedShare_data();
    void malformedShare();
};

// Equal options must give equal bytes, even on a second call in the same process, so nothing may
// carry over from one call to the next. Changing only the seed must change the output, which shows
// that the seed is used.
void TestGendata::reproducible()
{
    YearDataOptions options;
    options.records = 3000;
    options.seed = 7;
    options.malformed = 0.05;
    const QByteArray first = YearDataGenerator::generate(options);
    QCOMPARE(YearDataGenerator::generate(options), first);
    options.seed = 8;
    QVERIFY(YearDataGenerator::generate(options) != first);
}

void TestGendata::streamedFileMatchesMemory()
{
    // Enough records to span several write chunks.
    YearDataOptions options;
    // Keep this number large: with a file that fits in one chunk, mistakes where two chunks meet
    // would go unseen.
    options.records = 60000;
    options.seed = 3;
    options.malformed = 0.02;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("2026net.dat"));
    const YearDataGenerator::WriteResult result = YearDataGenerator::writeFile(options, path);
    QVERIFY2(result.ok, qPrintable(result.error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QCOMPARE(written.size(), result.bytes);
    QVERIFY(written == YearDataGenerator::generate(options));

    // The parent folders don't exist. The call has to report this through ok and error.
    const YearDataGenerator::WriteResult bad =
        YearDataGenerator::writeFile(options, dir.filePath(QStringLiteral("no/such/dir/x.dat")));
    QVERIFY(!bad.ok);
    QVERIFY(!bad.error.isEmpty());
}

void TestGendata::wellFormedLinesParse()
{
    YearDataOptions options;
    // Dates are parsed strictly below, so a day that the month lacks would fail; 29 February is
    // valid in this year.
    options.year = 2024; // a leap year
    options.records = 20000;
    options.seed = 11;
    std::vector<LineKind> kinds;
    const QByteArray bytes = YearDataGenerator::generate(options, &kinds);
    QVERIFY(!bytes.contains("\n\n"));
    // One line end for each record, the last one included.
    QCOMPARE(bytes.count("\r\n"), options.records);

    const FaultRecordList records = FaultRecordList::fromBytes(bytes);
    QCOMPARE(records.size(), options.records);
    QCOMPARE(qint64(kinds.size()), options.records);

    // Thirteen places so that months 1 to 12 index directly. The range check on month comes before
    // the increment and keeps the index within bounds.
    int monthsSeen[13] = {};
    int open = 0, lineBreaks = 0, cyrillic = 0;
    for (qsizetype i = 0; i < records.size(); ++i) {
        // The share of malformed lines is not set above, so this also checks that the default
        // produces none.
        QCOMPARE(kinds[size_t(i)], LineKind::WellFormed);
        const QByteArrayView record = records.at(i);
        // Eight separators with one at the very end: eight fields, each closed by its own.
        QCOMPARE(record.count('^'), 8);
        QVERIFY(record.endsWith('^'));
        const quint16 month = RecordMonth(record);
        QVERIFY2(month >= 1 && month <= 12, record.toByteArray().constData());
        ++monthsSeen[month];

        const auto field = [&](int n) { return Cp1251::decode(FieldView(record, n)); };
        const QDateTime opened =
            QDateTime::fromString(field(1) + u' ' + field(2), QStringLiteral("dd.MM.yyyy hh:mm"));
        QVERIFY2(opened.isValid(), qPrintable(field(1) + u' ' + field(2)));
        QCOMPARE(opened.date().year(), options.year);
        // An empty closing date marks a record as still open, and then the closing time must be
        // empty as well. Otherwise the closing must be strictly later than the opening.
        if (field(4).isEmpty()) {
            QVERIFY(field(5).isEmpty());
            ++open;
        } else {
            const QDateTime closed = QDateTime::fromString(field(4) + u' ' + field(5),
                                                           QStringLiteral("dd.MM.yyyy hh:mm"));
            QVERIFY2(closed.isValid(), qPrintable(field(4) + u' ' + field(5)));
            QVERIFY(closed > opened);
        }
        // Looks for the byte pair 0C 09 in the raw field, before any decoding.
        if (FieldView(record, 3).contains("\x0C\x09"))
            ++lineBreaks;
        // Counts only the texts that contain the letter U+0432, so the share of Cyrillic texts can
        // be higher than this count.
        if (field(3).contains(QChar(0x0432)))
            ++cyrillic;
    }
    for (int m = 1; m <= 12; ++m)
        QVERIFY2(monthsSeen[m] > 0, qPrintable(QString::number(m)));
    // With 20,000 records, some but fewer than 4,000 may be open; the Cyrillic count below must
    // exceed 5,000.
    QVERIFY(open > 0 && open < records.size() / 5);
    QVERIFY(lineBreaks > 0);
    QVERIFY(cyrillic > records.size() / 4);
}

void TestGendata::malformedKinds()
{
    YearDataOptions options;
    options.records = 4000;
    options.seed = 5;
    options.malformed = 0.5;
    std::vector<LineKind> kinds;
    const FaultRecordList records =
        FaultRecordList::fromBytes(YearDataGenerator::generate(options, &kinds));
    // An empty line holds no record: the loader skips the generator's empty lines.
    const qsizetype emptyLines = std::count(kinds.begin(), kinds.end(), LineKind::Empty);
    QVERIFY(emptyLines > 0);
    QCOMPARE(records.size() + emptyLines, options.records);
    // Once the empty lines are removed, kinds[i] describes records.at(i) again. Without this, each
    // empty line would shift the kinds after it by one.
    std::erase(kinds, LineKind::Empty);
    int seen[5] = {};
    // Entered by hand, because the erased lines no longer come up in the loop.
    seen[int(LineKind::Empty)] = int(emptyLines);
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QByteArrayView record = records.at(i);
        const LineKind kind = kinds[size_t(i)];
        ++seen[int(kind)];
        switch (kind) {
        case LineKind::WellFormed:
            QCOMPARE(record.count('^'), 8);
            QVERIFY(RecordMonth(record) >= 1 && RecordMonth(record) <= 12);
            break;
        // Fields are missing but the last one present is still closed, and the date is kept, so
        // the month can be read.
        case LineKind::MissingFields:
            QVERIFY(record.count('^') >= 1 && record.count('^') <= 7);
            QVERIFY(record.endsWith('^'));
            QVERIFY(RecordMonth(record) >= 1 && RecordMonth(record) <= 12);
            break;
        // Only the closing separator is missing: seven instead of eight, and the record does not
        // end with one.
        case LineKind::Unterminated:
            QCOMPARE(record.count('^'), 7);
            QVERIFY(!record.endsWith('^'));
            break;
        // All the fields are there, but the date has 8 characters instead of 10, as 05032009 for
        // 05.03.2009. RecordMonth() must answer 0 for it.
        case LineKind::DateWithoutDots:
            QCOMPARE(record.count('^'), 8);
            QCOMPARE(FieldView(record, 1).size(), 8);
            QCOMPARE(RecordMonth(record), quint16(0));
            break;
        case LineKind::Empty:
            QVERIFY(record.isEmpty());
            break;
        }
    }
    // Each kind has to turn up at least once, or its case in the switch above would have checked
    // nothing.
    for (int k = 0; k < 5; ++k)
        QVERIFY2(seen[k] > 0, qPrintable(QString::number(k)));
}

// Besides two shares in between, the table covers both ends, where no line or every line is
// malformed.
void TestGendata::malformedShare_data()
{
    QTest::addColumn<double>("share");
    QTest::newRow("none") << 0.0;
    QTest::newRow("two percent") << 0.02;
    QTest::newRow("a third") << 0.33;
    QTest::newRow("all") << 1.0;
}

void TestGendata::malformedShare()
{
    QFETCH(double, share);
    YearDataOptions options;
    options.records = 50000;
    options.seed = 21;
    options.malformed = share;
    std::vector<LineKind> kinds;
    YearDataGenerator::generate(options, &kinds);
    // Counts from the kinds the generator reports and doesn't parse the text; malformedKinds()
    // checks that kinds and lines match.
    const auto bad = std::count_if(kinds.begin(), kinds.end(),
                                   [](LineKind k) { return k != LineKind::WellFormed; });
    // Binomial spread on 50,000 lines: a standard deviation of at most 0.0023.
    QVERIFY2(std::abs(double(bad) / options.records - share) < 0.01,
             qPrintable(QString::number(double(bad) / options.records)));
}

// Runs without an application object, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestGendata)
#include "tst_gendata.moc"
