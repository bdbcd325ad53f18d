// CHECKED and STOP_IF_FAILED stop a test function whose helper failed a check: the probe's test
// functions run in a child process, one at a time, and tell whether they went on.
#include <QProcess>
#include <QTest>

class TestChecked : public QObject {
    Q_OBJECT
private slots:
    void stopsAfterFailedHelper_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("goesOn");
        // The bare call shows what the macros are for: the test function goes on.
        QTest::newRow("bare call") << "bareCall" << true << true;
        QTest::newRow("CHECKED") << "checkedCall" << true << false;
        QTest::newRow("STOP_IF_FAILED after a fixture") << "fixtureThenStop" << true << false;
        QTest::newRow("passing helper") << "passingHelperGoesOn" << false << true;
    }
    void stopsAfterFailedHelper()
    {
        QFETCH(QString, function);
        QFETCH(bool, fails);
        QFETCH(bool, goesOn);
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(KELMORA_CHECKED_PROBE), {function});
        QVERIFY(probe.waitForFinished(30000));
        const QString out = QString::fromUtf8(probe.readAll());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY2((probe.exitCode() != 0) == fails, qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("went on")) == goesOn, qPrintable(out));
    }
};

QTEST_APPLESS_MAIN(TestChecked)
#include "tst_checked.moc"
