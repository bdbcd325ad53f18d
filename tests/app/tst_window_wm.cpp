// The main window on a real desktop: a private X server with openbox, which frames the window and
// keeps a strip at the bottom for a panel (tests/support/run-with-wm.sh).
#include "profiles/ProfileStore.h"
#include "tests/support/Checked.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WindowControls.h"
#include "ui/browse/RecordGridView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/UiSeams.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>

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
    void laterStartsKeepTheFrameOnScreen_data();
    void laterStartsKeepTheFrameOnScreen();
    void maximisedStaysMaximised();
    void messageBoxShowsItsTitleWhole_data();
    void messageBoxShowsItsTitleWhole();

private:
    std::unique_ptr<ScratchFolder> work_;
};

void TestWindowWm::init()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    work_ = std::make_unique<ScratchFolder>();
    QVERIFY(work_->isValid());
    // No window size remembered from an earlier case.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kelmora"),
              QStringLiteral("kelmora"))
        .clear();
}

void TestWindowWm::cleanup()
{
    work_.reset();
}

void TestWindowWm::windowManagerFramesTheWindow()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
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
    MainWindow form(MainWindow::Options{&seams, false});
    const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize newLayout(772, workArea.height() - 30);

    // The whole window, frame included, has the designed size; an old connection's client area is
    // exactly as high as the settings panel. Either way the window lies inside the work area.
    const auto checkLayout = [&](const char *when) {
        const auto what = [&] {
            const QRect f = form.frameGeometry();
            return QStringLiteral("%1, connection %2, frame %3,%4 %5x%6")
                .arg(QLatin1String(when))
                .arg(ui(form).cb_link()->currentIndex())
                .arg(f.x())
                .arg(f.y())
                .arg(f.width())
                .arg(f.height());
        };
        // Without connections the window keeps the new-connection layout of start-up.
        if (ui(form).cb_link()->currentIndex() >= 0 && form.oldConnection()) {
            QTRY_COMPARE(form.frameGeometry().width(), 700);
            QTRY_COMPARE(form.height(), 195);
        } else {
            QTRY_COMPARE(form.frameGeometry().size(), newLayout);
            QCOMPARE(ui(form).SGData()->height(), newLayout.height() - 248);
            // The grid ends inside the client area.
            QVERIFY2(ui(form).SGData()->geometry().bottom() < form.height(), qPrintable(what()));
        }
        QTRY_VERIFY2(form.geometry().top() > form.frameGeometry().top(), qPrintable(what()));
        QTRY_VERIFY2(workArea.contains(form.frameGeometry()), qPrintable(what()));
    };

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    CHECKED(checkLayout("after show"));
    for (const int index : picks) {
        ui(form).cb_link()->setCurrentIndex(index);
        form.cb_linkSelect();
        CHECKED(checkLayout("after a pick"));
        // The size holds: nothing shrinks or grows afterwards.
        QTest::qWait(100);
        CHECKED(checkLayout("a moment later"));
    }
}

void TestWindowWm::laterStartsKeepTheFrameOnScreen_data()
{
    QTest::addColumn<QSize>("change"); // to the whole window's designed size, by the user
    QTest::newRow("smaller") << QSize(-120, -90);
    QTest::newRow("wider") << QSize(150, -10);
}

// Every start puts the whole window, title bar included, at (4, 1); a later start gives the whole
// window the size it had when it was last closed.
void TestWindowWm::laterStartsKeepTheFrameOnScreen()
{
    QFETCH(QSize, change);
    CHECKED(writeProfiles({NewLink}));
    const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize designed(772, workArea.height() - 30);
    QSize whole = designed + change;
    for (int start = 1; start <= 3; ++start) {
        WorkAreaSeams seams;
        MainWindow form(MainWindow::Options{&seams, false});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QSize expected = start == 1 ? designed : whole;
        QTRY_COMPARE(form.frameGeometry().size(), expected);
        QTRY_COMPARE(form.frameGeometry().topLeft(), QPoint(4, 1));
        QVERIFY(form.geometry().top() > form.frameGeometry().top());
        // It stays so once the frame has settled.
        QTest::qWait(600);
        QCOMPARE(form.frameGeometry().topLeft(), QPoint(4, 1));
        QCOMPARE(form.frameGeometry().size(), expected);
        if (start == 1) {
            // The user resizes the window.
            form.resize(form.size() + change);
            QTRY_COMPARE(form.frameGeometry().size(), whole);
        }
        QVERIFY(form.close());
    }
}

// "Запази" in the settings panel, and picking another connection of the same kind, leave a
// maximised window maximised; a switch to an old connection gives the maximised state up.
void TestWindowWm::maximisedStaysMaximised()
{
    CHECKED(writeProfiles({NewLink, OtherNewLink, OldLink}));
    WorkAreaSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(600);
    form.showMaximized();
    QTRY_VERIFY(form.isMaximized());
    const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
    // The window's own area fills the work area below the title bar. Its frame is not compared:
    // Qt may keep the frame extents of the normal state for a while after openbox has dropped
    // the border and the handle of the maximised frame, which puts a frame of 1026 x 734 at
    // (-1, -1) around a window that fills the work area.
    const auto fillsWorkArea = [&] {
        const QRect inside = form.geometry();
        return inside.left() == workArea.left() && inside.right() == workArea.right() &&
               inside.bottom() == workArea.bottom() && inside.top() > workArea.top() &&
               inside.top() < workArea.top() + 60;
    };
    QTRY_VERIFY2(fillsWorkArea(), qPrintable(QDebug::toString(form.geometry())));

    seams.promptAnswers.append({true, QStringLiteral("kqv4817")});
    form.settings()->ImageSetClick();
    QVERIFY(ui(form).PanelSetings()->isVisible());
    form.settings()->BsetSaveClick();
    QVERIFY2(seams.messages.isEmpty(), qPrintable(seams.messageTexts().join('|')));
    QTest::qWait(300);
    QVERIFY(form.isMaximized());
    QVERIFY2(fillsWorkArea(), qPrintable(QDebug::toString(form.geometry())));
    // The grid fills the maximised window.
    QVERIFY(ui(form).SGData()->width() > 738);

    ui(form).cb_link()->setCurrentIndex(1);
    form.cb_linkSelect();
    QTest::qWait(300);
    QVERIFY(form.isMaximized());
    QVERIFY2(fillsWorkArea(), qPrintable(QDebug::toString(form.geometry())));

    ui(form).cb_link()->setCurrentIndex(2);
    form.cb_linkSelect();
    QTRY_VERIFY(!form.isMaximized());
    QTRY_COMPARE(form.frameGeometry().width(), 700);
    QTRY_COMPARE(form.height(), 195);
}

void TestWindowWm::messageBoxShowsItsTitleWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("question");
    QTest::newRow("short message") << QStringLiteral("Кешът е изчистен.") << false;
    QTest::newRow("short question")
        << QStringLiteral("Изтеглянето не е завършило. Да бъде ли прекъснато?") << true;
}

// The window manager draws the message box's title (the program's long title) in its title bar
// beside the box's icon and its buttons; the box is wide enough for the whole title.
void TestWindowWm::messageBoxShowsItsTitleWhole()
{
    QFETCH(QString, text);
    QFETCH(bool, question);
    WorkAreaSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QRect frame, client;
    QString title;
    QTimer::singleShot(0, &form, [&] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box)
            return;
        if (QTest::qWaitForWindowExposed(box))
            (void)QTest::qWaitFor(
                [&] { return box->geometry().top() > box->frameGeometry().top(); }, 5000);
        QTest::qWait(200);
        frame = box->frameGeometry();
        client = box->geometry();
        title = box->windowTitle();
        box->close();
    });
    DesktopSeams desktop;
    if (question)
        desktop.askYesNo(&form, text);
    else
        desktop.ShowMessage(&form, MessageKind::Information, text);
    QCOMPARE(title, MainWindow::RunTimeTitle);
    QVERIFY(frame.isValid());
    // The title in openbox's title font (tests/support/run-with-wm.sh: the system's rc.xml, sans
    // bold 8 pt), and beside it the window's icon and three buttons, each about as wide as the
    // title bar is high.
    QFont wmFont(QStringLiteral("sans"));
    wmFont.setPointSize(8);
    wmFont.setBold(true);
    const int titleBar = client.top() - frame.top();
    const int needed = QFontMetrics(wmFont).horizontalAdvance(title) + 4 * titleBar + 16;
    QVERIFY2(frame.width() >= needed,
             qPrintable(
                 QStringLiteral("box %1 px wide, title needs %2").arg(frame.width()).arg(needed)));
}

QTEST_MAIN(TestWindowWm)
#include "tst_window_wm.moc"
