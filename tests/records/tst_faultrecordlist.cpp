#include "records/FaultRecordList.h"
#include "records/RecordFormat.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

class TestFaultRecordList : public QObject {
    Q_OBJECT
private slots:
    void lineEnds_data();
    void lineEnds();
    void loadFile();
    void hostileFiles();
};

void TestFaultRecordList::lineEnds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("records");

    using L = QList<QByteArray>;
    QTest::newRow("empty file") << QByteArray() << L{};
    QTest::newRow("CR LF") << QByteArray("a^\r\nb^\r\n") << L{"a^", "b^"};
    QTest::newRow("LF") << QByteArray("a^\nb^\n") << L{"a^", "b^"};
    QTest::newRow("CR") << QByteArray("a^\rb^\r") << L{"a^", "b^"};
    QTest::newRow("mixed") << QByteArray("a\r\nb\rc\nd") << L{"a", "b", "c", "d"};
    QTest::newRow("no final line end") << QByteArray("a^\r\nb^") << L{"a^", "b^"};
    QTest::newRow("empty lines are records")
        << QByteArray("a\r\n\r\n\nb\r\n") << L{"a", "", "", "b"};
    QTest::newRow("only a line end") << QByteArray("\r\n") << L{""};
    QTest::newRow("LF CR is two line ends") << QByteArray("a\n\rb") << L{"a", "", "b"};
    QTest::newRow("NUL is data") << QByteArray("a\0b^\r\nc^", 8) << L{QByteArray("a\0b^", 4), "c^"};
    QTest::newRow("undefined byte is data") << QByteArray("\x98^\n") << L{"\x98^"};
}

void TestFaultRecordList::lineEnds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, records);

    const FaultRecordList list = FaultRecordList::fromBytes(bytes);
    QCOMPARE(list.size(), records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        QCOMPARE(list.at(i).toByteArray(), records[i]);
    QVERIFY(!list.isValidIndex(-1));
    QVERIFY(!list.isValidIndex(list.size()));
}

void TestFaultRecordList::loadFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("2010net.dat"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("05.03.2010^10:00^\xCF\xEE\xE2\xF0\xE5\xE4\xE0^^^^^^\r\n01.04.2010^^^^^^^^\r\n");
    file.close();

    const Result<FaultRecordsPtr> loaded = LoadYearFile(path);
    QVERIFY(loaded.ok());
    QCOMPARE(loaded.value()->size(), 2);
    QCOMPARE(loaded.value()->at(1).toByteArray(), QByteArray("01.04.2010^^^^^^^^"));

    const Result<FaultRecordsPtr> missing = LoadYearFile(dir.filePath(QStringLiteral("none.dat")));
    QVERIFY(!missing.ok());
    QVERIFY(!missing.why().isEmpty());

    // A folder in place of the file is a reading error, not an empty year.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.dat")));
    QVERIFY(!LoadYearFile(dir.filePath(QStringLiteral("folder.dat"))).ok());
}

void TestFaultRecordList::hostileFiles()
{
    // Random bytes: every byte ends up in exactly one record or line end.
    QByteArray random(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(42);
    for (char &c : random)
        c = char(rng.bounded(256));
    const FaultRecordList randomList = FaultRecordList::fromBytes(random);
    qsizetype kept = 0;
    for (qsizetype i = 0; i < randomList.size(); ++i)
        kept += randomList.at(i).size();
    const qsizetype lineEndBytes = random.count('\r') + random.count('\n');
    QCOMPARE(kept + lineEndBytes, random.size());
    // The month kept for each record is the record's own.
    for (qsizetype i = 0; i < randomList.size(); ++i)
        QCOMPARE(randomList.month(i), RecordMonth(randomList.at(i)));

    // One line of 10 MB.
    QByteArray longLine(10 << 20, 'x');
    longLine[5] = '^';
    const FaultRecordList longList = FaultRecordList::fromBytes(longLine + "\r\nnext^");
    QCOMPARE(longList.size(), 2);
    QCOMPARE(longList.at(0).size(), longLine.size());
    QCOMPARE(longList.at(1).toByteArray(), QByteArray("next^"));
}

QTEST_APPLESS_MAIN(TestFaultRecordList)
#include "tst_faultrecordlist.moc"
