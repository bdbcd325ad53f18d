// What changed since the last look: the comparison of two versions of a year, checked case by
// case and against a plain Python reference (year_changes_oracle.py) on a generated year.
#include "../support/RecordBuilders.h"
#include "records/YearChanges.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

// Runs CompareYears() over small hand-written pairs of years and over one generated pair, and
// turns each result into two strings: a letter per record of the current version, in its order,
// and the four counts. These must equal the table's values and the Python reference's output.
// rec() writes single records, compare() parses both versions and digests the seen one into a
// SeenYear. The letters index "UNCX" by the enumerator's value, so the order of RecordChange
// matters: unchanged, new, cleared, changed. A removed record has no letter and shows only in the
// counts. The last test checks SeenYear's file form, intact and damaged.
QString statesText(const YearChanges &changes)
{
    QString out;
    for (RecordChange state : changes.states)
        out += QStringLiteral("UNCX")[int(state)];
    return out;
}

// The order added, cleared, changed, removed is the one the table's counts column and the
// reference's last line use.
QString countsText(const YearChanges &changes)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(changes.added)
        .arg(changes.cleared)
        .arg(changes.changed)
        .arg(changes.removed);
}

// The reference's answer for two year files' bytes: the states, then the four counts.
QStringList oracle(const QByteArray &seen, const QByteArray &current)
{
    // The directory and both files go when the function returns, so the reference has to finish
    // before that.
    QTemporaryDir dir;
    const QString seenPath = dir.filePath("seen.dat"), currentPath = dir.filePath("current.dat");
    QFile a(seenPath), b(currentPath);
    // A failed or short write gives an empty list. Callers then fail on their comparison instead
    // of judging a truncated year.
    if (!a.open(QIODevice::WriteOnly) || a.write(seen) != seen.size() ||
        !b.open(QIODevice::WriteOnly) || b.write(current) != current.size())
        return {};
    // Closing flushes QFile's buffer; without it the reference could read files that are still
    // incomplete.
    a.close();
    b.close();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KELMORA_SOURCE_DIR "/tests/records/year_changes_oracle.py"),
                  seenPath, currentPath});
    // On a timeout or a non-zero exit the error output becomes the only entry, so cases() shows it
    // in place of the expected counts.
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return {QString::fromUtf8(python.readAllStandardError())};
    // Skipping empty parts also drops the states line of a current version without records; the
    // counts are then the only entry.
    return QString::fromLatin1(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Only the seen version is digested; the states in the result belong to the records of current.
YearChanges compare(const QByteArray &seen, const QByteArray &current)
{
    const FaultRecordList before = FaultRecordList::fromBytes(seen);
    const FaultRecordList after = FaultRecordList::fromBytes(current);
    return CompareYears(SeenYear::of(before), after);
}

// Fields 0 to 7 are opening date and time, description, closing date and time, cause, other side
// and an empty one. Times come as "01.12.2026 08:05" and are split at the space. An empty closed
// leaves fields 3 and 4 empty, which makes the record an open one.
QByteArray rec(const char *opened, const char *description, const char *closed = "",
               const char *cause = "", const char *otherSide = "АТЦ Център")
{
    const QString when = QString::fromUtf8(opened), end = QString::fromUtf8(closed);
    return recordLine({when.section(' ', 0, 0), when.section(' ', 1, 1),
                       QString::fromUtf8(description), end.section(' ', 0, 0),
                       end.section(' ', 1, 1), QString::fromUtf8(cause),
                       QString::fromUtf8(otherSide), QString()});
}

} // namespace

// Qt Test calls a function once per row of the _data slot of the same name, so a failing row does
// not stop the others.
class TestYearChanges : public QObject {
    Q_OBJECT
private slots:
    void cases_data();
    void cases();
    void generatedYearAgainstReference();
    void seenYearFile_data();
    void seenYearFile();
};

void TestYearChanges::cases_data()
{
    QTest::addColumn<QList<QByteArray>>("seen");
    QTest::addColumn<QList<QByteArray>>("current");
    QTest::addColumn<QString>("states");
    QTest::addColumn<QString>("counts"); // added cleared changed removed

    using L = QList<QByteArray>;
    // a, aClosed and aNote share opening time, description and other side, so they are one fault
    // in three conditions: open, closed with a cause, open with a cause.
    const QByteArray a = rec("01.12.2026 08:05", "Няма сигнал");
    const QByteArray aClosed = rec("01.12.2026 08:05", "Няма сигнал", "01.12.2026 10:00", "Кабел");
    const QByteArray aNote = rec("01.12.2026 08:05", "Няма сигнал", "", "Проверява се");
    const QByteArray b = rec("02.12.2026 09:00", "Шум по линията");
    const QByteArray bClosed = rec("02.12.2026 09:00", "Шум по линията", "03.12.2026 11:00");
    const QByteArray c = rec("05.12.2026 12:30", "Прекъсване");

    QTest::newRow("nothing seen before") << L{} << L{a, b} << "NN"
                                         << "2 0 0 0";
    QTest::newRow("same version") << L{a, b} << L{a, b} << "UU"
                                  << "0 0 0 0";
    // A record's position is no part of its identity, so swapping two lines is no change.
    QTest::newRow("reordered") << L{a, b} << L{b, a} << "UU"
                               << "0 0 0 0";
    QTest::newRow("new at the end") << L{a} << L{a, c} << "UN"
                                    << "1 0 0 0";
    // aClosed also gains a cause, yet counts once, as cleared: going from open to closed outranks
    // other differences.
    QTest::newRow("cleared") << L{a, b} << L{aClosed, b} << "CU"
                             << "0 1 0 0";
    QTest::newRow("other fields changed") << L{a} << L{aNote} << "X"
                                          << "0 0 1 0";
    // bClosed has no counterpart in the seen version, so it counts as added although it is already
    // closed; aClosed is the same line in both.
    QTest::newRow("closing changed again is a change") << L{aClosed} << L{bClosed, aClosed} << "NU"
                                                       << "1 0 0 0";
    // Only open to closed is clearing; the opposite direction is an ordinary change.
    QTest::newRow("reopened is a change") << L{aClosed} << L{a} << "X"
                                          << "0 0 1 0";
    // Two letters for three seen records: b is gone and appears only as the fourth count.
    QTest::newRow("removed") << L{a, b, c} << L{a, c} << "UU"
                             << "0 0 0 1";
    // The description identifies the fault: an edited one is a removed and a new record.
    QTest::newRow("description edited")
        << L{a} << L{rec("01.12.2026 08:05", "Няма сигнал на 2 линии")} << "N"
        << "1 0 0 1";
    QTest::newRow("other side identifies too")
        << L{a} << L{rec("01.12.2026 08:05", "Няма сигнал", "", "", "АТЦ Запад")} << "N"
        << "1 0 0 1";
    // Duplicates are matched by count; equal lines pair first, the rest in file order.
    QTest::newRow("one more duplicate") << L{a, a} << L{a, a, a} << "UUN"
                                        << "1 0 0 0";
    QTest::newRow("one duplicate fewer") << L{a, a, a} << L{a, a} << "UU"
                                         << "0 0 0 1";
    // The first a pairs with its equal; the a left over pairs with aClosed and is cleared.
    QTest::newRow("one of two duplicates cleared") << L{a, a} << L{a, aClosed} << "UC"
                                                   << "0 1 0 0";
    // Pairing purely in file order would give "XC", one record reopened and one cleared. Equal
    // lines pair first, so nothing has changed.
    QTest::newRow("duplicates reordered") << L{aClosed, a} << L{a, aClosed} << "UU"
                                          << "0 0 0 0";
    // The open record is still there unchanged, so the closed one beside it is another record.
    QTest::newRow("closed copy beside the open one") << L{a} << L{aClosed, a} << "NU"
                                                     << "1 0 0 0";
    // No line is equal, so file order decides: the first a becomes aClosed (C), the second aNote
    // (X), and the third has no partner and is removed.
    QTest::newRow("two cleared, one duplicate left") << L{a, a, a} << L{aClosed, aNote} << "CX"
                                                     << "0 1 1 1";
    QTest::newRow("everything removed") << L{a, b} << L{} << ""
                                        << "0 0 0 2";
    // A record without its last caret: the fields are read as everywhere else.
    QTest::newRow("unterminated record")
        << L{QByteArray("01.12.2026^08:05^x")} << L{QByteArray("01.12.2026^08:05^xy")} << "N"
        << "1 0 0 1";
}

void TestYearChanges::cases()
{
    QFETCH(QList<QByteArray>, seen);
    QFETCH(QList<QByteArray>, current);
    QFETCH(QString, states);
    QFETCH(QString, counts);

    // A version without records is passed as zero bytes, not through yearBytes().
    const QByteArray seenBytes = seen.isEmpty() ? QByteArray() : yearBytes(seen);
    const QByteArray currentBytes = current.isEmpty() ? QByteArray() : yearBytes(current);
    const YearChanges changes = compare(seenBytes, currentBytes);
    QCOMPARE(statesText(changes), states);
    QCOMPARE(countsText(changes), counts);
    // The reference agrees with the table.
    const QStringList reference = oracle(seenBytes, currentBytes);
    // The counts are the last entry whether or not a states line precedes them. value() also
    // accepts the index -1 of an empty list and returns an empty string, which fails the
    // comparison.
    QCOMPARE(reference.value(reference.size() - 1), counts);
    // With no current records entry 0 would be the counts line.
    if (!states.isEmpty())
        QCOMPARE(reference.value(0), states);
}

void TestYearChanges::generatedYearAgainstReference()
{
    // A generated year and its next version: records removed, cleared, changed, duplicated,
    // with descriptions edited and new ones added, in the generator's malformed lines too.
    YearDataGenerator generator(YearDataOptions{2026, 20000, 7, 0.02});
    QByteArray bytes;
    while (!generator.atEnd())
        generator.appendNext(bytes);
    const FaultRecordList seenYear = FaultRecordList::fromBytes(bytes);
    // The fixed seed gives the same edits on every run, so a failure can be repeated.
    QRandomGenerator random(42);
    QList<QByteArray> next;
    for (qsizetype i = 0; i < seenYear.size(); ++i) {
        QByteArray line = seenYear.at(i).toByteArray();
        // One roll decides a record's fate: 0 to 2 removes it, 3 to 7 clears or changes it, 8 and
        // 9 edit its opening time, 10 and 11 duplicate it, and the other 88 values leave it as it
        // is.
        const int roll = int(random.bounded(100));
        if (roll < 3)
            continue; // removed
        if (roll < 8) {
            QList<QByteArray> fields = line.split('^');
            // An empty closing date means open, so this record gets cleared; a closed one gets a
            // longer cause instead. Lines with fewer than 8 fields go through split and join
            // unaltered.
            if (fields.size() >= 8 && fields[3].isEmpty()) {
                fields[3] = "31.12.2026"; // cleared
                fields[4] = "23:59";
            } else if (fields.size() >= 8) {
                fields[5] += " (уточнено)"; // changed
            }
            line = fields.join('^');
        } else if (roll < 10) {
            // The digit goes in front of field 1, so 08:05 becomes 108:05. In a line without a
            // caret indexOf() gives -1 and the digit lands at the very start.
            line.insert(line.indexOf('^') + 1, "1"); // the opening time edited: another fault
        } else if (roll < 12) {
            // The line is appended again below, which makes two equal copies.
            next.append(line); // a duplicate
        }
        next.append(line);
        // The index i makes each added line different, while opening time, description and other
        // side stay the same.
        if (random.bounded(100) < 2)
            next.append(rec("15.12.2026 07:00", "Нова повреда") + QByteArray::number(i) + '^');
    }
    const QByteArray nextBytes = yearBytes(next);
    const YearChanges changes =
        CompareYears(SeenYear::of(seenYear), FaultRecordList::fromBytes(nextBytes));
    const QStringList reference = oracle(bytes, nextBytes);
    // A failed run of the reference gives at most one entry, so this also guards the indexing
    // below.
    QCOMPARE(reference.size(), 2);
    QCOMPARE(statesText(changes), reference[0]);
    QCOMPARE(countsText(changes), reference[1]);
    // Every kind occurs, so the comparison above covers each rule.
    QVERIFY(changes.added > 0 && changes.cleared > 0 && changes.changed > 0 && changes.removed > 0);
    // The monthly figures must add up to the total: no added record may be left out or counted in
    // two months.
    qint64 perMonth = 0;
    for (qint64 n : changes.addedPerMonth)
        perMonth += n;
    QCOMPARE(perMonth, changes.added);

    // The seen version read back from its file form compares the same; the file form written
    // as the records are digested is the same bytes.
    SeenYear digest = SeenYear::of(seenYear);
    // The time is part of the file form, so the digest needs the same one that bytesOf() is given,
    // or the bytes would differ.
    digest.seenAt = QDateTime(QDate(2026, 12, 15), QTime(8, 5), QTimeZone::utc());
    const QByteArray file = SeenYear::bytesOf(seenYear, digest.seenAt);
    QCOMPARE(file, digest.toBytes());
    const Result<SeenYear> stored = SeenYear::fromBytes(file);
    QVERIFY(stored.ok());
    QCOMPARE(statesText(CompareYears(stored.value(), FaultRecordList::fromBytes(nextBytes))),
             reference[0]);
}

void TestYearChanges::seenYearFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");

    // One open and one closed record, so that both values of the open flag occur in the file.
    SeenYear seen = SeenYear::of(yearOf({rec("01.12.2026 08:05", "Няма сигнал"),
                                         rec("02.12.2026 09:00", "Шум", "02.12.2026 10:00")}));
    seen.seenAt = QDateTime(QDate(2026, 12, 15), QTime(8, 5), QTimeZone::utc());
    const QByteArray good = seen.toBytes();
    // The count takes eight bytes from offset 20. With 0xff in the first it claims more than the
    // two entries that follow.
    QByteArray countTooLarge = good;
    countTooLarge[20] = char(0xff);
    // All eight bytes 0xff make 2^64 - 1, a count whose product with an entry size no longer fits
    // 64 bits.
    QByteArray countHuge = good;
    countHuge.replace(20, 8, QByteArray(8, char(0xff)));
    // The file's last byte is the open flag of its last entry.
    QByteArray badFlag = good;
    badFlag[badFlag.size() - 1] = 2;
    // The version follows the eight-byte signature, at offset 8.
    QByteArray otherVersion = good;
    otherVersion[8] = 2;

    QTest::newRow("as written") << good << true;
    QTest::newRow("empty") << QByteArray() << false;
    // The cut falls right before the count.
    QTest::newRow("header only, cut") << good.left(20) << false;
    QTest::newRow("last entry cut") << good.chopped(1) << false;
    // The length has to match exactly; surplus bytes are refused just as missing ones are.
    QTest::newRow("bytes after the entries") << good + "x" << false;
    QTest::newRow("count larger than the entries") << countTooLarge << false;
    QTest::newRow("count near 2^64") << countHuge << false;
    QTest::newRow("open flag neither 0 nor 1") << badFlag << false;
    QTest::newRow("another format version") << otherVersion << false;
    // Only the signature differs; everything from offset 8 on is valid.
    QTest::newRow("another file") << QByteArray("KLMSEEN0") + good.mid(8) << false;
}

void TestYearChanges::seenYearFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    const Result<SeenYear> read = SeenYear::fromBytes(bytes);
    QCOMPARE(read.ok(), accepted);
    if (accepted) {
        QCOMPARE(read.value().size(), 2);
        QCOMPARE(read.value().seenAt,
                 QDateTime(QDate(2026, 12, 15), QTime(8, 5), QTimeZone::utc()));
        QVERIFY(read.value().entries()[0].open);
        QVERIFY(!read.value().entries()[1].open);
    } else {
        // A refusal has to come with a reason.
        QVERIFY(!read.why().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestYearChanges)
#include "tst_yearchanges.moc"
