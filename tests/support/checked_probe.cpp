// Test functions whose helper fails a check, run by tst_checked as a child process: each prints
// "went on" if the test function went on after the failed helper.
#include "tests/support/Checked.h"

#include <QTest>
#include <cstdio>

namespace {

void failingHelper()
{
    QVERIFY2(false, "the helper's check failed");
}

struct FailingFixture {
    FailingFixture()
    {
        [] { QCOMPARE(1, 2); }();
    }
};

void wentOn()
{
    std::printf("went on\n");
    std::fflush(stdout);
}

} // namespace

class CheckedProbe : public QObject {
    Q_OBJECT
private slots:
    // Without CHECKED the failed check only leaves the helper.
    void bareCall()
    {
        failingHelper();
        wentOn();
    }
    void checkedCall()
    {
        CHECKED(failingHelper());
        wentOn();
    }
    void fixtureThenStop()
    {
        FailingFixture fixture;
        STOP_IF_FAILED();
        wentOn();
    }
    void passingHelperGoesOn()
    {
        CHECKED([] { QVERIFY(true); }());
        wentOn();
    }
};

QTEST_APPLESS_MAIN(CheckedProbe)
#include "checked_probe.moc"
