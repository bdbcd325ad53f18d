// The main window on a real desktop: a private X server with openbox, which frames the window and
// keeps a strip at the bottom for a panel (tests/support/run-with-wm.sh).
#include "app/UiSeams.h"
#include "app/Unit1.h"
#include "profiles/ProfileStore.h"
#include "records/RecordGridView.h"
#include "tests/support/Checked.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

namespace {

// Recorded messages, and the real desktop's work area.
class WorkAreaSeams : public RecordingSeams {
public:
    int screenHeight() override { return DesktopSeams().screenHeight(); }
};

void writeProfiles(const QStringList &lines)
{
    const QString error = ProfileStore::save(QLatin1String(ProfileStore::FileName), lines).why();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

const QString NewLink = QStringLiteral("new^h^u^^/^net^Нова^1^0^^");
const QString OtherNewLink = QStringLiteral("other^h^u^^/^net^Нова^1^0^^");
const QString OldLink = QStringLiteral("old^h^u^^/^f.xls^Стара^1^0^^");

} // namespace

class TestWindowWm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void windowManagerFramesTheWindow();
    void wholeWindowSize_data();
    void wholeWindowSize();

private:
    std::unique_ptr<ScratchFolder> work_;
};

void TestWindowWm::init()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    work_ = std::make_unique<ScratchFolder>();
    QVERIFY(work_->isValid());
}

void TestWindowWm::cleanup()
{
    work_.reset();
}

void TestWindowWm::windowManagerFramesTheWindow()
{
    RecordingSeams seams;
    TForm1 form(TForm1::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The window manager puts a title bar above the client area.
    QTRY_VERIFY(form.geometry().top() > form.frameGeometry().top());
    const QScreen *screen = form.screen();
    QVERIFY(screen->availableGeometry().height() < screen->geometry().height());
}

void TestWindowWm::wholeWindowSize_data()
{
    // The connections in the file, then the ones picked one after another once the window is up.
    QTest::addColumn<QStringList>("profiles");
    QTest::addColumn<QList<int>>("picks");
    QTest::newRow("new connection") << QStringList{NewLink, OtherNewLink} << QList<int>{1, 0};
    QTest::newRow("old connection, then new ones")
        << QStringList{OldLink, NewLink, OtherNewLink} << QList<int>{1, 0, 2, 1};
    QTest::newRow("no profile file") << QStringList() << QList<int>();
}

void TestWindowWm::wholeWindowSize()
{
    QFETCH(QStringList, profiles);
    QFETCH(QList<int>, picks);
    if (!profiles.isEmpty())
        CHECKED(writeProfiles(profiles));
    WorkAreaSeams seams;
    TForm1 form(TForm1::Options{&seams, false});
    const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize newLayout(772, workArea.height() - 30);

    // The whole window, frame included, has the designed size; an old connection's client area is
    // exactly as high as the settings panel. Either way the window lies inside the work area.
    const auto checkLayout = [&](const char *when) {
        const auto what = [&] {
            const QRect f = form.frameGeometry();
            return QStringLiteral("%1, connection %2, frame %3,%4 %5x%6")
                .arg(QLatin1String(when))
                .arg(form.cb_link->currentIndex())
                .arg(f.x())
                .arg(f.y())
                .arg(f.width())
                .arg(f.height());
        };
        // Without connections the window keeps the new-connection layout of start-up.
        if (form.cb_link->currentIndex() >= 0 && form.OldLinkType) {
            QTRY_COMPARE(form.frameGeometry().width(), 700);
            QTRY_COMPARE(form.height(), 195);
        } else {
            QTRY_COMPARE(form.frameGeometry().size(), newLayout);
            QCOMPARE(form.SGData->height(), newLayout.height() - 248);
            // The grid ends inside the client area.
            QVERIFY2(form.SGData->geometry().bottom() < form.height(), qPrintable(what()));
        }
        QTRY_VERIFY2(form.geometry().top() > form.frameGeometry().top(), qPrintable(what()));
        QTRY_VERIFY2(workArea.contains(form.frameGeometry()), qPrintable(what()));
    };

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    CHECKED(checkLayout("after show"));
    for (const int index : picks) {
        form.cb_link->setCurrentIndex(index);
        form.cb_linkSelect();
        CHECKED(checkLayout("after a pick"));
        // The size holds: nothing shrinks or grows afterwards.
        QTest::qWait(100);
        CHECKED(checkLayout("a moment later"));
    }
}

QTEST_MAIN(TestWindowWm)
#include "tst_window_wm.moc"
