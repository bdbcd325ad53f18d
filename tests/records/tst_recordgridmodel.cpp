/*
 * Builds record lists from raw bytes, hands them to the grid model with a list of record indexes,
 * and checks what the cells hold. Two row numberings are in play: cell() and recordIndexAt() count
 * grid rows, where row 0 holds the headings, while model.index() starts at the first listed
 * record, so index(0, 1) and cell(1, 1) are the same cell. Columns 1 to 4 take their text from
 * record fields, column 0 is the row number and column 5 the record index. Long text is cut in
 * data() but not in cell().
 */
#include "records/Cp1251.h"
#include "records/GridSorter.h"
#include "records/RecordGridModel.h"
#include "records/RecordText.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// n records of month 3, each with distinct fields.
FaultRecordsPtr makeRecords(int n, int month = 3)
{
    // The day cycles through 1..28 and the minute through 0..59, so large lists still hold valid
    // dates. Record 29 gets day 02, minute 29 and "desc 29"; the number in the description is what
    // tells records apart.
    QByteArray bytes;
    for (int i = 0; i < n; ++i) {
        bytes += QStringLiteral(
                     "%1.%2.2010^08:%3^desc %4\x0c\tline^%1.%2.2010^09:%3^cause %4^side^note^\r\n")
                     .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                     .arg(month, 2, 10, QLatin1Char('0'))
                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                     .arg(i)
                     .toLatin1();
    }
    return std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes));
}

// Record indexes 0..n-1, which list the records in stored order.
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
    void longFieldsShowTheirStart_data();
    void longFieldsShowTheirStart();
};

void TestRecordGridModel::rowCounts_data()
{
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("gridRows");
    // The grid row count includes the heading row. Up to 27 listed records the grid stays at 31
    // rows, padded with empty ones; from 28 on it is exactly the records plus the heading, so
    // going from 27 to 28 shrinks it from 31 to 29.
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
    // The tester follows the model's signals and checks its consistency on changes, so it has to
    // be attached before the listing is set and cleared.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.gridRowCount(), 31);
    model.setListing(makeRecords(listed), firstN(listed));
    QCOMPARE(model.gridRowCount(), gridRows);
    QCOMPARE(model.listedCount(), listed);
    // The invariant: listed rows 1..n have row number and record index, every row below is empty.
    for (int row = 1; row < model.gridRowCount(); ++row) {
        for (int col = 0; col < RecordGridModel::ColumnCount; ++col) {
            const QString text = model.cell(row, col);
            // Only the row number and record index are sure to have text; the other columns depend
            // on what the record holds.
            if (row <= listed && (col == 0 || col == 5))
                QVERIFY(!text.isEmpty());
            if (row > listed)
                QVERIFY2(text.isEmpty(),
                         qPrintable(QStringLiteral("row %1 col %2").arg(row).arg(col)));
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
    // Three shapes of record: complete with Cyrillic bytes, eight empty fields, and one that
    // breaks off after its fifth field.
    QByteArray bytes(
        "05.03.2010^10:15^\xCF\xEE\xE2\xF0\xE5\xE4\xE0\x0c\t2^06.03.2010^11:00^cause^side^note^\r\n"
        "^^^^^^^^\r\n"
        "07.03.2010^12:00^desc^^^\r\n");
    model.setListing(std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes)),
                     {0, 1, 2});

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
    // Column 5 counts records from 0 while column 0 counts rows from 1, so the third row shows
    // index 2.
    QCOMPARE(model.cell(3, 5), QStringLiteral("2"));
    QCOMPARE(model.recordIndexAt(3), 2);
    // Grid row 4 exists but is padding, so it has no record. Row 99 lies outside the grid and
    // reads as empty text.
    QCOMPARE(model.recordIndexAt(4), -1);
    QCOMPARE(model.cell(99, 1), QString());
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("05.03.2010  10:15"));
}

void TestRecordGridModel::listing()
{
    // The empty line takes no index, so the record on the sixth line is number 4. The fourth line
    // has a date without dots, which reads as month 0.
    QByteArray bytes("05.03.2010^^^^^^^^\r\n"
                     "1.4.2010^^^^^^^^\r\n"
                     "31.12.2009^^^^^^^^\r\n"
                     "05032010^^^^^^^^\r\n"
                     "\r\n"
                     "10.03.2010^^^^^^^^\r\n");
    const FaultRecordList records = FaultRecordList::fromBytes(bytes);
    // The empty line holds no record.
    QCOMPARE(ListRecords(records, false, 3), (std::vector<quint32>{0, 4}));
    QCOMPARE(ListRecords(records, false, 4), (std::vector<quint32>{1}));
    // Only the month digits count, whatever the year.
    QCOMPARE(ListRecords(records, false, 12), (std::vector<quint32>{2}));
    // Month 0 selects the records whose month cannot be read; it does not mean every month.
    QCOMPARE(ListRecords(records, false, 0), (std::vector<quint32>{3}));
    // With the flag set the month is not used as a filter: 0 is passed, yet all five records are
    // listed.
    QCOMPARE(ListRecords(records, true, 0), (std::vector<quint32>{0, 1, 2, 3, 4}));
}

void TestRecordGridModel::reorderAndStaleRecords()
{
    RecordGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    FaultRecordsPtr records = makeRecords(3);
    model.setListing(records, {0, 1, 2});
    // Created after setListing, so the spy counts only the signals that the reorder sends.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setRowOrder({2, 0, 1});
    QCOMPARE(changed.count(), 1);
    // Row numbers stay in place while the records move: row 1 is still numbered 1 but now shows
    // record 2.
    QCOMPARE(model.cell(1, 0), QStringLiteral("1"));
    QCOMPARE(model.cell(1, 5), QStringLiteral("2"));
    QCOMPARE(model.cell(3, 5), QStringLiteral("1"));
    QVERIFY(model.cell(1, 2).startsWith(QStringLiteral("desc 2")));

    // The listing keeps the records it was made from, even when the caller lets go of them.
    records.reset();
    // After the reorder, grid row 2 holds record 0. Reading it here works only if the model shares
    // ownership of the list.
    QVERIFY(model.cell(2, 2).startsWith(QStringLiteral("desc 0")));
}

// Stored text of n bytes: Cyrillic words, stored line breaks (bytes 12, 9) and byte 0x98.
QByteArray storedText(qsizetype n)
{
    // The pattern holds no caret, CR or LF, so it cannot end a field or a record early. Its bytes
    // decode one to one, 0x98 included, so lengths in bytes and in characters match.
    const QByteArray pattern = *Cp1251::encode(u"Повреда на кабела ") + "\x0c\t\x98x";
    // The extra repeat covers the remainder of the division. The pattern has 22 bytes, so n = 2000
    // gives 90 + 1 repeats, 2002 bytes, cut back to 2000.
    return pattern.repeated(n / pattern.size() + 1).left(n);
}

void TestRecordGridModel::longFieldsShowTheirStart_data()
{
    QTest::addColumn<int>("field"); // 1..6, the long one
    QTest::addColumn<qsizetype>("length");
    QTest::newRow("description 1,999") << 3 << qsizetype(1999);
    QTest::newRow("description 2,000") << 3 << qsizetype(2000);
    QTest::newRow("description 2,001") << 3 << qsizetype(2001);
    QTest::newRow("description 100,000") << 3 << qsizetype(100000);
    QTest::newRow("description 30 MB") << 3 << qsizetype(30'000'000);
    QTest::newRow("cause 3 MB") << 6 << qsizetype(3'000'000);
    // A date cell is the date, two spaces and the time. With 1,997 bytes of date the time starts
    // after 1,999 characters, with 1,998 after 2,000, so these rows probe the cut around the joint
    // between the two fields.
    QTest::newRow("opening date 1,997") << 1 << qsizetype(1997);
    QTest::newRow("opening date 1,998") << 1 << qsizetype(1998);
    QTest::newRow("opening date 3 MB") << 1 << qsizetype(3'000'000);
    QTest::newRow("closing time 1,997") << 5 << qsizetype(1997);
    QTest::newRow("closing time 3 MB") << 5 << qsizetype(3'000'000);
}

// Makes one field of the first record long and compares the shortened view text with the full text
// in every text column. A short second record shows whether long text leaks into other rows or
// into a later listing.
void TestRecordGridModel::longFieldsShowTheirStart()
{
    QFETCH(int, field);
    QFETCH(qsizetype, length);
    QList<QByteArray> fields{"05.03.2010", "10:15", "desc", "06.03.2010",
                             "11:00",      "cause", "side", "note"};
    fields[field - 1] = storedText(length);
    // The closing caret matters: a last field without one is read one character short.
    const QByteArray record = fields.join('^') + '^';
    auto records = std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(record + "\r\n05.03.2010^10:00^short^^^^^^\r\n"));
    RecordGridModel model;
    model.setListing(records, {0, 1});

    for (int column = 1; column <= 4; ++column) {
        // The sorter's cell text, decoded whole, is the oracle: the view shows its first
        // MaxCellChars characters, and the full cell is the same text.
        const QString whole = GridSorter::cellText(record, column);
        const QString shown = model.data(model.index(0, column)).toString();
        QCOMPARE(shown.size(), std::min(whole.size(), MaxCellChars));
        // On failure this reports the column number instead of printing the texts.
        QVERIFY2(shown == whole.left(MaxCellChars), qPrintable(QString::number(column)));
        // Asked again (a repaint), the same text.
        QVERIFY(model.data(model.index(0, column)).toString() == shown);
        QCOMPARE(model.data(model.index(0, column), Qt::AccessibleTextRole).toString(), shown);
        QVERIFY(model.cell(1, column) == whole);
    }
    // The long field's own cell starts with exactly its first characters.
    const int column = field <= 2 ? 1 : field == 3 ? 2 : field <= 5 ? 3 : 4;
    const QString own = model.data(model.index(0, column)).toString();
    // Fields 2 and 5 are times, preceded in their cell by a ten-character date and two spaces,
    // hence 12. The others start their cell, or in the case of field 4 are never the long one.
    const qsizetype offset = field == 2 || field == 5 ? 12 : 0;
    // The minimum keeps first() within the field when it is shorter than the room left in the
    // cell.
    QVERIFY(own.mid(offset).startsWith(Cp1251::decode(
        QByteArrayView(fields[field - 1]).first(std::min(length, MaxCellChars - offset)))));
    QCOMPARE(model.data(model.index(1, 2)).toString(), QStringLiteral("short"));
    // A new listing forgets the fields of the old one's records.
    model.setListing(records, {1});
    // Model row 0 now stands for record 1. Text kept from the earlier listing would show up here
    // as the first record's description.
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("short"));
}

QTEST_APPLESS_MAIN(TestRecordGridModel)
#include "tst_recordgridmodel.moc"
