// The notification text for new records: count and connection, which descriptions are named
// (first ones, once each, blanks skipped), how they are cut, and the mark of those left out.
#include "desktop/NewFaultsNotice.h"

#include <QTest>

// text_data() builds a table whose rows each hold a count, a connection name, a list of
// descriptions and the full text expected. Qt Test runs text() once for each row, and text()
// passes the row's inputs to NewFaultsNotice() and compares the whole string. A new case therefore
// needs only a new row.
class TstNewFaultsNotice : public QObject {
    Q_OBJECT

private slots:
    void text_data();
    void text();
};

void TstNewFaultsNotice::text_data()
{
    // The names and types here must match the QFETCH lines in text(), and each row streams its
    // values in this order.
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QStringList>("descriptions");
    QTest::addColumn<QString>("expected");
    const QString net = QStringLiteral("Кабелна мрежа");
    // One short of the sixty characters that may stay whole, so one more letter reaches the limit
    // and two pass it.
    const QString a59 = QString(59, QChar(u'а'));
    // Beyond U+FFFF, so it takes two QChars.
    const QString emoji = QStringLiteral("\U0001F4A5");

    // Only a count of one takes the singular wording.
    QTest::newRow("one") << 1 << net << QStringList{"Няма сигнал"}
                         << "1 нова повреда в Кабелна мрежа: Няма сигнал";
    QTest::newRow("three") << 3 << net << QStringList{"Няма сигнал", "Шум", "Прекъсване"}
                           << "3 нови повреди в Кабелна мрежа: Няма сигнал; Шум; Прекъсване";
    QTest::newRow("more than shown") << 5 << net << QStringList{"А", "Б", "В", "Г", "Д"}
                                     << "5 нови повреди в Кабелна мрежа: А; Б; В; …";
    QTest::newRow("repeated named once")
        << 4 << net << QStringList{"А", "А", "Б", "А"} << "4 нови повреди в Кабелна мрежа: А; Б";
    QTest::newRow("repeats then more") << 6 << net << QStringList{"А", "А", "Б", "В", "В", "Г"}
                                       << "6 нови повреди в Кабелна мрежа: А; Б; В; …";
    // The count exceeds the three names, but nothing distinct is left out, so no mark follows.
    QTest::newRow("only repeats after three") << 5 << net << QStringList{"А", "Б", "В", "А", "Б"}
                                              << "5 нови повреди в Кабелна мрежа: А; Б; В";
    QTest::newRow("blanks skipped")
        << 3 << net << QStringList{"", "  \t", "Шум"} << "3 нови повреди в Кабелна мрежа: Шум";
    // With nothing to name, the colon goes too.
    QTest::newRow("no descriptions")
        << 2 << net << QStringList{} << "2 нови повреди в Кабелна мрежа";
    QTest::newRow("only blanks") << 2 << net << QStringList{" ", ""}
                                 << "2 нови повреди в Кабелна мрежа";
    QTest::newRow("white space made single")
        << 1 << "Кабелна\nмрежа " << QStringList{"  Няма\r\nсигнал\t в  ТЕЦ "}
        << "1 нова повреда в Кабелна мрежа: Няма сигнал в ТЕЦ";
    QTest::newRow("sixty characters kept")
        << 1 << net << QStringList{a59 + "б"} << "1 нова повреда в Кабелна мрежа: " + a59 + "б";
    // 61 characters become 59 and the mark, 60 in all.
    QTest::newRow("longer cut") << 1 << net << QStringList{a59 + "бв"}
                                << "1 нова повреда в Кабелна мрежа: " + a59 + "…";
    // The first 59 characters end in the space, which is dropped before the mark.
    QTest::newRow("cut after a space") << 1 << net << QStringList{a59.left(58) + " бвг"}
                                       << "1 нова повреда в Кабелна мрежа: " + a59.left(58) + "…";
    // A cut at 59 would fall between the emoji's two halves, so all of it goes.
    QTest::newRow("cut never splits a pair")
        << 1 << net << QStringList{a59.left(58) + emoji + "бвг"}
        << "1 нова повреда в Кабелна мрежа: " + a59.left(58) + "…";
    // The two differ only beyond the cut, so repeats are judged by the shortened text.
    QTest::newRow("same once cut") << 2 << net << QStringList{a59 + "бв", a59 + "гд"}
                                   << "2 нови повреди в Кабелна мрежа: " + a59 + "…";
    // The count comes from the argument, not the list's length, and has no digit grouping.
    QTest::newRow("many") << 10000 << net << QStringList{"Шум"}
                          << "10000 нови повреди в Кабелна мрежа: Шум";
}

void TstNewFaultsNotice::text()
{
    QFETCH(int, count);
    QFETCH(QString, connection);
    QFETCH(QStringList, descriptions);
    QFETCH(QString, expected);
    QCOMPARE(NewFaultsNotice(count, connection, descriptions), expected);
}

QTEST_GUILESS_MAIN(TstNewFaultsNotice)
#include "tst_newfaultsnotice.moc"
