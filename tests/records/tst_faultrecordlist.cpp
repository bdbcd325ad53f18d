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
    void builtInPieces_data() { lineEnds_data(); }
    void builtInPieces();
    void loadFile();
    void hostileFiles();
    void boundedLoad_data();
    void boundedLoad();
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
    // An empty line holds no record: the count, the grid and the export skip it alike.
    QTest::newRow("empty lines hold no record") << QByteArray("a\r\n\r\n\nb\r\n") << L{"a", "b"};
    QTest::newRow("only a line end") << QByteArray("\r\n") << L{};
    QTest::newRow("only line ends") << QByteArray("\r\n\n\r\r\r\n\n") << L{};
    QTest::newRow("LF CR is two line ends") << QByteArray("a\n\rb") << L{"a", "b"};
    QTest::newRow("a space is a record") << QByteArray("\n \n") << L{" "};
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

// Bytes that arrive in pieces give the list that all of them at once give, wherever the pieces
// are cut (a CR LF cut in two included).
void TestFaultRecordList::builtInPieces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, records);
    const FaultRecordList whole = FaultRecordList::fromBytes(bytes);
    for (const qsizetype piece : {1, 2, 3, 5, 64}) {
        for (const qint64 expected : {qint64(0), qint64(bytes.size())}) {
            FaultRecordBuilder builder(expected);
            for (qsizetype at = 0; at < bytes.size(); at += piece)
                builder.append(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)));
            const FaultRecordList built = builder.finish();
            QCOMPARE(built.size(), records.size());
            for (qsizetype i = 0; i < built.size(); ++i) {
                QCOMPARE(built.at(i).toByteArray(), records[i]);
                QCOMPARE(built.month(i), whole.month(i));
            }
        }
    }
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

void TestFaultRecordList::boundedLoad_data()
{
    QTest::addColumn<QByteArray>("head"); // written once before the lines
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("lines");
    QTest::addColumn<qint64>("memoryLimit"); // 0: the system's
    QTest::addColumn<QString>("how");        // "", "cancel" or "reject"
    QTest::addColumn<int>("error");          // -1: loads
    QTest::addColumn<qint64>("records");

    // A small archive can inflate to millions of empty lines: they cost no index at all.
    QTest::newRow("8 million empty lines") << QByteArray() << QByteArray("\n") << qint64(8000000)
                                           << qint64(0) << "" << -1 << qint64(0);
    QTest::newRow("empty CR LF lines, limit just above the file")
        << QByteArray() << QByteArray("\r\n") << qint64(1000000) << qint64(2000001) << "" << -1
        << qint64(0);
    // Short lines need 7 times their bytes of index: refused before the index is allocated.
    QTest::newRow("short lines beyond the memory")
        << QByteArray() << QByteArray("a\n") << qint64(1000000) << qint64(8000000) << ""
        << int(LoadError::Memory) << qint64(0);
    QTest::newRow("file beyond the memory")
        << QByteArray() << QByteArray("ab\n") << qint64(1000) << qint64(2000) << ""
        << int(LoadError::Memory) << qint64(0);
    QTest::newRow("short lines within the memory")
        << QByteArray() << QByteArray("a\n") << qint64(1000000) << qint64(20000000) << "" << -1
        << qint64(1000000);
    // The index is sized from the first megabyte's lines: later lines that are shorter are
    // counted then, and checked against the memory before the index grows.
    const QByteArray longLines = (QByteArray(200, 'x') + "^\n").repeated(6000);
    QTest::newRow("short lines after long ones")
        << longLines << QByteArray("a\n") << qint64(1000000) << qint64(0) << "" << -1
        << qint64(1006000);
    QTest::newRow("short lines after long ones, beyond the memory")
        << longLines << QByteArray("a\n") << qint64(1000000) << qint64(8000000) << ""
        << int(LoadError::Memory) << qint64(0);
    // A file of more than 16 MiB is read in two halves at once.
    QTest::newRow("read in two halves")
        << longLines << QByteArray("01.03.2010^a\r\n") << qint64(1500000) << qint64(0) << "" << -1
        << qint64(1506000);
    QTest::newRow("read in two halves, rejected by the check")
        << longLines << QByteArray("01.03.2010^a\r\n") << qint64(1500000) << qint64(0) << "reject"
        << int(LoadError::Rejected) << qint64(0);
    QTest::newRow("cancelled") << QByteArray() << QByteArray("a\n") << qint64(1000000) << qint64(0)
                               << "cancel" << int(LoadError::Cancelled) << qint64(0);
    QTest::newRow("rejected by the check")
        << QByteArray() << QByteArray("a\n") << qint64(10) << qint64(0) << "reject"
        << int(LoadError::Rejected) << qint64(0);
}

// The load's memory is bounded by the file: lines that hold no record get no index entry, an
// index that would not fit fails the load with a message instead of an abort, and a cancel or a
// refused check ends it.
void TestFaultRecordList::boundedLoad()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, line);
    QFETCH(qint64, lines);
    QFETCH(qint64, memoryLimit);
    QFETCH(QString, how);
    QFETCH(int, error);
    QFETCH(qint64, records);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("2010net.dat"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray content = head + line.repeated(lines);
    QCOMPARE(file.write(content), content.size());
    file.close();

    std::atomic<bool> cancel{how == "cancel"};
    LoadOptions options;
    options.memoryLimit = memoryLimit;
    options.cancel = &cancel;
    qint64 seen = -1;
    options.accept = [&seen, how](QByteArrayView bytes) {
        seen = bytes.size();
        return how != "reject";
    };
    const Result<FaultRecordsPtr> loaded = LoadYearFile(path, options);
    if (error < 0) {
        QVERIFY2(loaded.ok(), qPrintable(loaded.why()));
        QCOMPARE(loaded.value()->size(), records);
        QCOMPARE(seen, content.size());
        QVERIFY(loaded.value()->bytes() == content);
        return;
    }
    QVERIFY(!loaded.ok());
    QCOMPARE(loaded.failure().code, error);
    if (error == LoadError::Memory)
        QVERIFY2(loaded.why().startsWith(QStringLiteral("Няма достатъчно памет")) &&
                     loaded.why().contains(QStringLiteral("„2010net.dat“")),
                 qPrintable(loaded.why()));
    QVERIFY(AvailableMemory() > 0);
}

QTEST_APPLESS_MAIN(TestFaultRecordList)
#include "tst_faultrecordlist.moc"
