/*
 * Pins down how record bytes are cut into separator-terminated fields, how the month is read from
 * the first field, and how stored text is decoded. The field and month checks are table driven:
 * QtTest runs the slot once per row of the slot with the same name plus _data, and QFETCH finds a
 * column by its name and type, so the two must change together. Field cases also compare the text,
 * view and whole-record ways of reading, which have to agree.
 */
#include "records/Cp1251.h"
#include "records/RecordFormat.h"

#include <QTest>

class TestRecordFormat : public QObject {
    Q_OBJECT
private slots:
    void getFields_data();
    void getFields();
    void recordMonth_data();
    void recordMonth();
    void decoders();
    void cp1251();
};

void TestRecordFormat::getFields_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QByteArray>("expected");

    // Fields are numbered from 1, and the separator that ends the last requested field is not part
    // of the result.
    QTest::newRow("second field") << QByteArray("a^b^c^") << 2 << 1 << '^' << QByteArray("b");
    QTest::newRow("two fields keep separator")
        << QByteArray("a^b^c^") << 1 << 2 << '^' << QByteArray("a^b");
    QTest::newRow("only existing fields")
        << QByteArray("a^b^c^") << 2 << 5 << '^' << QByteArray("b^c");
    // A missing field and an empty one both compare equal to an empty array, so the result alone
    // does not tell a caller which it was.
    QTest::newRow("no such field") << QByteArray("a^b^c^") << 4 << 1 << '^' << QByteArray();
    QTest::newRow("empty field") << QByteArray("a^^c^") << 2 << 1 << '^' << QByteArray();
    // A last field without a separator ends one byte early: in "a^b^cd" the third field starts at
    // c, and the d is dropped.
    QTest::newRow("unterminated last field")
        << QByteArray("a^b^cd") << 3 << 1 << '^' << QByteArray("c");
    QTest::newRow("no separator at all") << QByteArray("abc") << 1 << 1 << '^' << QByteArray("ab");
    QTest::newRow("empty text") << QByteArray() << 1 << 1 << '^' << QByteArray();
    QTest::newRow("host without port: host")
        << QByteArray("host:") << 1 << 1 << ':' << QByteArray("host");
    QTest::newRow("host without port: port")
        << QByteArray("host:") << 2 << 1 << ':' << QByteArray();
    QTest::newRow("host and port")
        << QByteArray("host:2121:") << 2 << 1 << ':' << QByteArray("2121");
    QTest::newRow("two colons") << QByteArray("h:1:2:") << 2 << 1 << ':' << QByteArray("1");
    QTest::newRow("single terminated char") << QByteArray("x^") << 1 << 1 << '^' << QByteArray("x");
    QTest::newRow("single unterminated char") << QByteArray("x") << 1 << 1 << '^' << QByteArray();
    QTest::newRow("eighth of nine carets")
        << QByteArray("^^^^^^^^^") << 8 << 1 << '^' << QByteArray();
    QTest::newRow("note without terminator loses its last character")
        << QByteArray("1^2^3^4^5^6^7^note") << 8 << 1 << '^' << QByteArray("not");
    QTest::newRow("nine fields: the ninth is no record field")
        << QByteArray("1^2^3^4^5^6^7^8^9^") << 8 << 1 << '^' << QByteArray("8");
    QTest::newRow("unterminated third field, later fields missing")
        << QByteArray("1^2^abc") << 3 << 1 << '^' << QByteArray("ab");
    QTest::newRow("bytes 12 and 9 are data")
        << QByteArray("a^x\x0c\ty^") << 2 << 1 << '^' << QByteArray("x\x0c\ty");
}

void TestRecordFormat::getFields()
{
    QFETCH(QByteArray, text);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(char, separator);
    QFETCH(QByteArray, expected);

    // fromLatin1 below maps each byte to one character with the same value, so both versions see
    // separators at the same positions.
    QCOMPARE(GetFields(text, first, count, separator), expected);
    // The text version agrees with the byte version.
    QCOMPARE(GetFields(QString::fromLatin1(text), first, count, QChar::fromLatin1(separator)),
             QString::fromLatin1(expected));
    // FieldView takes no count and yields a single field, so rows asking for several fields have
    // nothing to compare here.
    if (count == 1)
        QCOMPARE(FieldView(text, first, separator).toByteArray(), expected);
    // The one-pass split of a record gives every field as FieldView does.
    if (separator == '^') {
        // RecordFields takes no separator argument, hence the restriction to caret rows.
        const auto fields = RecordFields(text);
        for (int n = 1; n <= RecordFieldCount; ++n)
            QCOMPARE(fields[size_t(n - 1)].toByteArray(), FieldView(text, n).toByteArray());
        // The bound on first keeps the index inside the array, since a row may ask for a field
        // number that a record does not have.
        if (count == 1 && first <= RecordFieldCount)
            QCOMPARE(fields[size_t(first - 1)].toByteArray(), expected);
    }
}

void TestRecordFormat::recordMonth_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("month");

    QTest::newRow("well formed") << QByteArray("05.03.2010^10:00^x^") << 3;
    QTest::newRow("november") << QByteArray("12.11.2010^") << 11;
    QTest::newRow("single digit month") << QByteArray("5.3.2010^") << 3;
    // The digits between the first two dots are strung together, so "1a1" reads as 11.
    QTest::newRow("non-digits skipped") << QByteArray("12.1a1.2010^") << 11;
    QTest::newRow("no dots") << QByteArray("05032010^") << 0;
    // Without a second dot the digits run to the end of the field, and the result is not limited
    // to 1..12.
    QTest::newRow("one dot, digits after it") << QByteArray("05.0312^") << 312;
    QTest::newRow("no caret: whole line is the first field") << QByteArray("01.07.2010") << 7;
    QTest::newRow("dots after the first field do not count") << QByteArray("0503^01.09.2010^") << 0;
    QTest::newRow("empty line") << QByteArray() << 0;
    QTest::newRow("eight empty fields") << QByteArray("^^^^^^^^") << 0;
    // 65537 - 65536 = 1, so an oversized number can come out as a real month.
    QTest::newRow("wraps at 16 bits") << QByteArray("1.65537.2010^") << 1;
}

void TestRecordFormat::recordMonth()
{
    QFETCH(QByteArray, record);
    QFETCH(int, month);
    QCOMPARE(int(RecordMonth(record)), month);
}

void TestRecordFormat::decoders()
{
    // The literal is split because f is a hex digit: written in one piece, the escape would
    // swallow the first letter of "fourth".
    const QByteArray stored("first\x0c\tsecond\tthird\x0c"
                            "fourth");
    // Memo text turns the pair 12, 9 into CR LF, a lone 9 into LF and a lone 12 into CR.
    QCOMPARE(DecodeMemoText(stored), QByteArray("first\r\nsecond\nthird\rfourth"));
    // Cell text drops byte 12 and turns 9 into LF, so "third" and "fourth" run together.
    QCOMPARE(DecodeCellText(stored), QByteArray("first\nsecond\nthirdfourth"));
    QCOMPARE(DecodeMemoText(QByteArray()), QByteArray());
    QCOMPARE(DecodeCellText(QByteArray("\x0c\x0c")), QByteArray());
}

void TestRecordFormat::cp1251()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    // One byte gives one character, which lets the checks below use the byte value as an index
    // into the text.
    const QString text = Cp1251::decode(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(text.at(0xC0), QChar(u'А'));
    QCOMPARE(text.at(0xFF), QChar(u'я'));
    QCOMPARE(text.at(0xB9), QChar(u'№'));
    // 0x98 has no character in this code page. It decodes to the replacement character, so the
    // round trip below has to leave it out.
    QCOMPARE(text.at(0x98), QChar(QChar::ReplacementCharacter));
    // Every defined byte encodes back to itself.
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue;
        const auto encoded = Cp1251::encode(text.mid(b, 1));
        QVERIFY2(encoded.has_value(), qPrintable(QString::number(b)));
        // char may be signed, so without the quint8 cast bytes from 0x80 up could compare as
        // negative numbers.
        QCOMPARE(int(quint8(encoded->at(0))), b);
    }
    QCOMPARE(Cp1251::encode(u"€"), std::optional<QByteArray>(QByteArray("\x88")));
    QVERIFY(!Cp1251::canEncode(u"中"));
    QVERIFY(Cp1251::canEncode(u"Повреда №5 – „кабел“"));
    // One character outside the code page fails the whole text; no partial result comes back.
    QVERIFY(!Cp1251::encode(u"x中").has_value());
}

// Runs the slots without creating an application object. The moc output is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestRecordFormat)
#include "tst_recordformat.moc"
