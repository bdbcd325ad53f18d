// The main window on a real desktop: a private X server with openbox, which frames the window and
// keeps a strip at the bottom for a panel (tests/support/run-with-wm.sh).
#include "app/Unit1.h"
#include "tests/support/RecordingSeams.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

class TestWindowWm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void windowManagerFramesTheWindow();

private:
    std::unique_ptr<QTemporaryDir> work_;
    QString oldDir_;
};

void TestWindowWm::init()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    work_ = std::make_unique<QTemporaryDir>();
    oldDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work_->path()));
}

void TestWindowWm::cleanup()
{
    QDir::setCurrent(oldDir_);
    work_.reset();
}

void TestWindowWm::windowManagerFramesTheWindow()
{
    RecordingSeams seams;
    TForm1 form(TForm1::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The window manager puts a title bar above the client area, and a panel's strip at the
    // bottom of the screen is not part of the work area.
    QTRY_VERIFY(form.geometry().top() > form.frameGeometry().top());
    const QScreen *screen = form.screen();
    QVERIFY(screen->availableGeometry().height() < screen->geometry().height());
}

QTEST_MAIN(TestWindowWm)
#include "tst_window_wm.moc"
