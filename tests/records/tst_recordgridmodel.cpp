#include "records/RecordGridModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// n records of month 3, each with distinct fields.
FaultRecordsPtr makeRecords(int n, int month = 3)
{
    QByteArray bytes;
    for (int i = 0; i < n; ++i) {
        bytes += QStringLiteral("%1.%2.2010^08:%3^desc %4\x0c\tline^%1.%2.2010^09:%3^cause %4^side^note^\r\n")
                     .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                     .arg(month, 2, 10, QLatin1Char('0'))
                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                     .arg(i)
                     .toLatin1();
    }
    return std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes));
}

std::vector<quint32> firstN(int n)
{
    std::vector<quint32> v;
    v.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = quint32(i);
    return v;
}

} // namespace

class TestRecordGridModel : public QObject {
    Q_OBJECT
private slots:
    void rowCounts_data();
    void rowCounts();
    void cells();
    void listing();
    void reorderAndStaleRecords();
};

void TestRecordGridModel::rowCounts_data()
{
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("gridRows");
    QTest::newRow("none") << 0 << 31;
    QTest::newRow("27") << 27 << 31;
    QTest::newRow("28") << 28 << 29;
    QTest::newRow("29") << 29 << 30;
    QTest::newRow("30") << 30 << 31;
    QTest::newRow("31") << 31 << 32;
    QTest::newRow("1000") << 1000 << 1001;
}

void TestRecordGridModel::rowCounts()
{
    QFETCH(int, listed);
    QFETCH(int, gridRows);
    RecordGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.gridRowCount(), 31);
    model.setListing(makeRecords(listed), firstN(listed));
    QCOMPARE(model.gridRowCount(), gridRows);
    QCOMPARE(model.listedCount(), listed);
    // The invariant: listed rows 1..n have row number and record index, every row below is empty.
    for (int row = 1; row < model.gridRowCount(); ++row) {
        for (int col = 0; col < RecordGridModel::ColumnCount; ++col) {
            const QString text = model.cell(row, col);
            if (row <= listed && (col == 0 || col == 5))
                QVERIFY(!text.isEmpty());
            if (row > listed)
                QVERIFY2(text.isEmpty(), qPrintable(QStringLiteral("row %1 col %2").arg(row).arg(col)));
        }
    }
    model.clearListing();
    QCOMPARE(model.gridRowCount(), 31);
    QCOMPARE(model.cell(1, 0), QString());
}

void TestRecordGridModel::cells()
{
    RecordGridModel model;
    model.setHeadings({QStringLiteral("№"), QStringLiteral("Време Откриване"), QStringLiteral("a"),
                       QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("№ Б")});
    QByteArray bytes("05.03.2010^10:15^\xCF\xEE\xE2\xF0\xE5\xE4\xE0\x0c\t2^06.03.2010^11:00^cause^side^note^\r\n"
                     "^^^^^^^^\r\n"
                     "07.03.2010^12:00^desc^^^\r\n");
    model.setListing(std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes)), {0, 1, 2});

    QCOMPARE(model.cell(0, 1), QStringLiteral("Време Откриване"));
    QCOMPARE(model.cell(1, 0), QStringLiteral("1"));
    QCOMPARE(model.cell(1, 1), QStringLiteral("05.03.2010  10:15"));
    // Description as stored: line-break bytes still encoded.
    QCOMPARE(model.cell(1, 2), QStringLiteral("Повреда\x0c\t2"));
    QCOMPARE(model.cell(1, 3), QStringLiteral("06.03.2010  11:00"));
    QCOMPARE(model.cell(1, 4), QStringLiteral("cause"));
    QCOMPARE(model.cell(1, 5), QStringLiteral("0"));
    // Empty fields: the date-and-time cells still hold the two spaces.
    QCOMPARE(model.cell(2, 1), QStringLiteral("  "));
    QCOMPARE(model.cell(2, 3), QStringLiteral("  "));
    QCOMPARE(model.cell(3, 3), QStringLiteral("  "));
    QCOMPARE(model.cell(3, 5), QStringLiteral("2"));
    QCOMPARE(model.recordIndexAt(3), 2);
    QCOMPARE(model.recordIndexAt(4), -1);
    QCOMPARE(model.cell(99, 1), QString());
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("05.03.2010  10:15"));
}

void TestRecordGridModel::listing()
{
    QByteArray bytes("05.03.2010^^^^^^^^\r\n"
                     "1.4.2010^^^^^^^^\r\n"
                     "31.12.2009^^^^^^^^\r\n"
                     "05032010^^^^^^^^\r\n"
                     "\r\n"
                     "10.03.2010^^^^^^^^\r\n");
    const FaultRecordList records = FaultRecordList::fromBytes(bytes);
    QCOMPARE(ListRecords(records, false, 3), (std::vector<quint32>{0, 5}));
    QCOMPARE(ListRecords(records, false, 4), (std::vector<quint32>{1}));
    // Only the month digits count, whatever the year.
    QCOMPARE(ListRecords(records, false, 12), (std::vector<quint32>{2}));
    QCOMPARE(ListRecords(records, false, 0), (std::vector<quint32>{3, 4}));
    QCOMPARE(ListRecords(records, true, 0), (std::vector<quint32>{0, 1, 2, 3, 4, 5}));
}

void TestRecordGridModel::reorderAndStaleRecords()
{
    RecordGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    FaultRecordsPtr records = makeRecords(3);
    model.setListing(records, {0, 1, 2});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setRowOrder({2, 0, 1});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.cell(1, 0), QStringLiteral("1"));
    QCOMPARE(model.cell(1, 5), QStringLiteral("2"));
    QCOMPARE(model.cell(3, 5), QStringLiteral("1"));
    QVERIFY(model.cell(1, 2).startsWith(QStringLiteral("desc 2")));

    // The listing keeps the records it was made from, even when the caller lets go of them.
    records.reset();
    QVERIFY(model.cell(2, 2).startsWith(QStringLiteral("desc 0")));
}

QTEST_APPLESS_MAIN(TestRecordGridModel)
#include "tst_recordgridmodel.moc"
