// One instance per user: the socket, the key hand-over and the key preview, with real processes.
#include "profiles/ProfileStore.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WindowControls.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MyUtils.h"
#include "ui/shell/SingleInstance.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// socketPath works from the display, the name TForm1 and this title, so the text has to match the
// program's own; otherwise the tests would knock at a path where nobody listens.
const QString Title = QStringLiteral("Програма за разглеждане на повредите на територията на ЗКТ");
const QString Binary = QStringLiteral(KELMORA_BINARY_DIR "/kelmora");
const QStringList ProfileLines = {QStringLiteral("Първа^ftp.one^u^^/^_a^Нова^1^0^^")};

mode_t modeOf(const QString &path)
{
    // lstat reports a link itself, not its target. A missing path gives 0, which is neither a
    // folder nor mode 0700, so the checks that use it fail.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Sets an environment variable for the scope of one test.
class EnvGuard {
public:
    // A null value unsets the variable. The old state is read in the initialisers, before the body
    // changes it, and had_ is kept apart because a variable that was unset must be unset again,
    // not set to empty.
    EnvGuard(const char *name, const QByteArray *value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Guards nest: the one declared last is destroyed first, so an inner guard puts back what
    // init() set.
    ~EnvGuard()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Not copied, so the text must outlive the guard; the callers pass string literals.
    const char *name_;
    bool had_;
    QByteArray old_;
};

// A socket file that no process listens on, as a crashed instance leaves it.
bool makeStaleSocket(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly shorter than sun_path, so that the zeroed array keeps a terminating null after the
    // copy. A longer path is refused here rather than cut off.
    if (size_t(p.size()) >= sizeof addr.sun_path)
        return false;
    std::copy(p.begin(), p.end(), addr.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the file, and without a listen connecting to it is refused. Closing the
    // descriptor does not remove the file, which leaves just what a killed process would.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void keyMessages_data();
    void keyMessages();
    void runtimeFolder_data();
    void runtimeFolder();
    void escapeRestoresMinimisedWindow_data();
    void escapeRestoresMinimisedWindow();
    void escapeInFrontChangesNothing();
    void escapeBringsUpTheOpenDialog();
    void garbageIsDropped();
    void handOverDeliversNoKey();
    void secondProcessHandsOver();
    void tenSimultaneousStarts();
    void staleSocketDoesNotStopAStart();
    void startWaitsForAStartInProgress();
    void socketPerDisplay_data();
    void socketPerDisplay();
    void twoDisplaysTwoWindows();
    void sharedTemporaryFolderIsNotUsed_data();
    void sharedTemporaryFolderIsNotUsed();

private:
    QProcess *start(const QString &workDir);
    std::unique_ptr<QTemporaryDir> runtime_;
    std::unique_ptr<QTemporaryDir> work_;
    std::unique_ptr<EnvGuard> env_;
    QList<QProcess *> processes_;
    QString oldDir_;
};

void TestSingleInstance::init()
{
    // A fresh, short runtime folder per test: no test meets another's instance.
    runtime_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/kr-XXXXXX"));
    QVERIFY(runtime_->isValid());
    QVERIFY(QFile::setPermissions(runtime_->path(), QFileDevice::ReadOwner |
                                                        QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner));
    const QByteArray path = QFile::encodeName(runtime_->path());
    // Set before anything asks for a socket path, so that the windows in this process and the
    // programs from start() agree on the folder.
    env_ = std::make_unique<EnvGuard>("XDG_RUNTIME_DIR", &path);
    work_ = std::make_unique<QTemporaryDir>();
    oldDir_ = QDir::currentPath();
    // The profile file is saved by its bare name, so the current folder must change before the
    // save. Tests pass the same folder to start() as the working directory, so the programs meet
    // the same file.
    QVERIFY(QDir::setCurrent(work_->path()));
    QCOMPARE(ProfileStore::save(QString::fromLatin1(ProfileStore::FileName), ProfileLines).why(),
             QString());
}

void TestSingleInstance::cleanup()
{
    // cleanup() also runs after a failed check, so programs a test left behind are ended here.
    // They go first, because they may still use the folders removed below; the current folder is
    // left before work_ deletes it.
    for (QProcess *p : std::as_const(processes_)) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
        delete p;
    }
    processes_.clear();
    QDir::setCurrent(oldDir_);
    env_.reset();
    work_.reset();
    runtime_.reset();
}

QProcess *TestSingleInstance::start(const QString &workDir)
{
    auto *p = new QProcess;
    p->setProgram(Binary);
    p->setWorkingDirectory(workDir);
    // The environment is read at this moment, so an EnvGuard alive during the call decides what
    // the child sees; it may be gone once start returns.
    p->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start();
    processes_.append(p);
    return p;
}

void TestSingleInstance::keyMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("valid");
    // The fields are key code, modifier bits, special-key flag and pause in milliseconds: here
    // Escape, no modifiers, not special, 10 ms. The copies below spoil one field each, so a
    // wrongly accepted row points at one check.
    const QByteArray good = SingleInstance::encodeKey({27, 0, false, 10});
    QByteArray badMagic = good;
    badMagic[0] = 'X';
    QByteArray badVersion = good;
    badVersion[4] = 2;
    QByteArray badFlag = good;
    badFlag[5] = 2;
    QByteArray unknownShift = good;
    // The modifier bits in use are 1 to 32, as in the row with modifiers, so 64 is the first
    // unknown one.
    unknownShift[8] = char(64);
    QByteArray longPause = good;
    longPause[10] = char(0xFF);
    longPause[11] = char(0xFF);
    QTest::newRow("Escape") << good << true;
    QTest::newRow("with modifiers")
        << SingleInstance::encodeKey({'A', 1 | 2 | 4 | 8 | 16 | 32, true, 0}) << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("short") << good.left(11) << false;
    QTest::newRow("long") << good + 'x' << false;
    QTest::newRow("wrong magic") << badMagic << false;
    QTest::newRow("wrong version") << badVersion << false;
    QTest::newRow("extended flag not 0 or 1") << badFlag << false;
    QTest::newRow("unknown modifier bit") << unknownShift << false;
    QTest::newRow("pause too long") << longPause << false;
    QTest::newRow("text") << QByteArray("hello world!") << false;
}

void TestSingleInstance::keyMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, valid);
    const std::optional<SingleInstance::Key> key = SingleInstance::decodeKey(message);
    QCOMPARE(key.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(SingleInstance::encodeKey(*key), message);
}

void TestSingleInstance::runtimeFolder_data()
{
    // inside says whether the folder must lie below XDG_RUNTIME_DIR. Write access for others is
    // enough to rule that out; read access alone is not.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("inside");
    QTest::newRow("private runtime folder") << "private" << true;
    QTest::newRow("loose but ours, not writable by others") << "readable" << true;
    QTest::newRow("writable by others") << "shared" << false;
    QTest::newRow("unset") << "unset" << false;
    QTest::newRow("relative") << "relative" << false;
}

void TestSingleInstance::runtimeFolder()
{
    QFETCH(QString, setting);
    QFETCH(bool, inside);
    const QString dir = runtime_->path();
    QByteArray value = QFile::encodeName(dir);
    if (setting == "readable")
        QVERIFY(::chmod(value.constData(), 0755) == 0);
    else if (setting == "shared")
        QVERIFY(::chmod(value.constData(), 0777) == 0);
    else if (setting == "relative")
        value = "relative/dir";
    EnvGuard guard("XDG_RUNTIME_DIR", setting == "unset" ? nullptr : &value);

    const QString folder = SingleInstance::runtimeFolder();
    QVERIFY(!folder.isEmpty());
    QCOMPARE(folder.startsWith(dir + QLatin1Char('/')), inside);
    // Otherwise a folder in the user's own cache folder, never in the shared temporary folder.
    if (!inside)
        QCOMPARE(folder, QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                             QStringLiteral("/kelmora"));
    QVERIFY(S_ISDIR(modeOf(folder)));
    // The program's own folder is closed to others even where its parent was opened to 0755.
    QCOMPARE(modeOf(folder) & 0777, mode_t(0700));
    const QString socket = SingleInstance::socketPath(QStringLiteral("TForm1"), Title);
    QVERIFY(socket.startsWith(folder + QLatin1Char('/')));
    // Both parts of the name count: another title or another class name leads to another socket,
    // so different programs do not meet.
    QVERIFY(socket !=
            SingleInstance::socketPath(QStringLiteral("TForm1"), QStringLiteral("другo")));
    QVERIFY(socket != SingleInstance::socketPath(QStringLiteral("TForm2"), Title));
}

void TestSingleInstance::escapeRestoresMinimisedWindow_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("posted by a later start") << "socket";
    QTest::newRow("typed in the window") << "window";
    QTest::newRow("typed in a control") << "control";
    QTest::newRow("typed in a control of the settings panel") << "panel";
}

void TestSingleInstance::escapeRestoresMinimisedWindow()
{
    QFETCH(QString, where);
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, true});
    QVERIFY(form.startedUp());
    form.showMinimized();
    QVERIFY(form.isMinimized());
    if (where == "socket") {
        QLocalSocket socket;
        // Client and server share this thread. The connection and the write complete against the
        // kernel's buffers, before the window has run any code; it picks the message up when
        // QTRY_VERIFY turns the event loop, after this socket has already closed.
        socket.connectToServer(SingleInstance::socketPath(QStringLiteral("TForm1"), Title));
        QVERIFY(socket.waitForConnected(2000));
        socket.write(SingleInstance::encodeKey({27, 0, false, 10}));
        QVERIFY(socket.waitForBytesWritten(2000));
    } else if (where == "window") {
        QTest::keyClick(&form, Qt::Key_Escape);
    } else if (where == "control") {
        QTest::keyClick(ui(form).cb_link(), Qt::Key_Escape);
    } else {
        ui(form).PanelSetings()->show();
        QTest::keyClick(ui(form).EftpHost(), Qt::Key_Escape);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!form.isMinimized(), 5000);
    QVERIFY(form.isVisible());
}

void TestSingleInstance::escapeInFrontChangesNothing()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ui(form).PanelSetings()->show();
    form.activateWindow();
    QTRY_VERIFY(form.isActiveWindow());
    const QRect geometry = form.geometry();
    const Qt::WindowStates state = form.windowState();
    // Typed in a control and then in the window itself: neither may move, resize or change the
    // state of a window that is already in front.
    QTest::keyClick(ui(form).cb_link(), Qt::Key_Escape);
    QTest::keyClick(&form, Qt::Key_Escape);
    QCOMPARE(form.geometry(), geometry);
    QCOMPARE(form.windowState(), state);
    QVERIFY(form.isActiveWindow());
    // The key still reaches the control it was typed in.
    QTest::keyClicks(ui(form).EftpHost(), QStringLiteral("ab"));
    QCOMPARE(ui(form).EftpHost()->text(), QStringLiteral("ab"));
}

void TestSingleInstance::escapeBringsUpTheOpenDialog()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, true});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Plain flags instead of QVERIFY: a failed check would return from the callback alone and
    // leave the dialog open, with PromptText still waiting. They stay false if no dialog is found.
    bool restored = false;
    bool dialogActive = false;
    bool otherActive = false;
    QTimer::singleShot(0, &form, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        // Another window of the program is active, and the main window is minimised.
        auto *other = new QWidget(nullptr, Qt::Window);
        other->setAttribute(Qt::WA_DeleteOnClose);
        other->show();
        other->activateWindow();
        otherActive = QTest::qWaitFor([&] { return QApplication::activeWindow() == other; }, 5000);
        form.showMinimized();
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::socketPath(QStringLiteral("TForm1"), Title));
        if (socket.waitForConnected(2000)) {
            socket.write(SingleInstance::encodeKey({27, 0, false, 10}));
            socket.waitForBytesWritten(2000);
            // qWaitFor keeps the event loop turning, without which the instance could not read the
            // message just written.
            restored = QTest::qWaitFor([&] { return !form.isMinimized(); }, 5000);
            // Restoring the main window is not enough: while the prompt is modal, the input
            // belongs to it, so it must become the active window again.
            dialogActive =
                QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog; }, 5000);
        }
        other->close();
        // Runs on the failure paths too; without it PromptText would not return. Closing counts as
        // a refusal, hence the false expected below.
        dialog->close();
    });
    // The prompt is open, modal, when the later start's Escape arrives.
    QString value;
    QVERIFY(!PromptText(QStringLiteral("Парола за настройките"), QStringLiteral("Въведи парола:"),
                        true, value));
    QVERIFY(otherActive);
    QVERIFY(restored);
    QVERIFY(dialogActive);
}

void TestSingleInstance::garbageIsDropped()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, true});
    form.showMinimized();
    const QString path = SingleInstance::socketPath(QStringLiteral("TForm1"), Title);
    QByteArray wrongMagic = SingleInstance::encodeKey({27, 0, false, 10});
    wrongMagic[1] = '?';
    // The entries are far too long, wrong in the magic, a valid message with bytes after it, a
    // valid message for another key, and a lone Escape byte. The third matters because a reader
    // that took just the first twelve bytes would accept it.
    const QList<QByteArray> garbage = {
        QByteArray(4096, '\x1b'),
        wrongMagic,
        SingleInstance::encodeKey({27, 0, false, 10}) + "trailing",
        SingleInstance::encodeKey({'A', 0, false, 0}), // a key other than Escape
        QByteArray("\x1b"),
    };
    for (const QByteArray &bytes : garbage) {
        QLocalSocket socket;
        socket.connectToServer(path);
        QVERIFY(socket.waitForConnected(2000));
        socket.write(bytes);
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
    }
    // A silent connection is dropped too.
    QLocalSocket silent;
    silent.connectToServer(path);
    QVERIFY(silent.waitForConnected(2000));
    // Turns the event loop long enough for the window to react wrongly if it were going to;
    // without it the check would pass before the bytes were read.
    QTest::qWait(300);
    QVERIFY(form.isMinimized());
    // The instance still answers a proper message afterwards.
    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(2000));
    socket.write(SingleInstance::encodeKey({27, 0, false, 10}));
    QVERIFY(socket.waitForBytesWritten(2000));
    QTRY_VERIFY_WITH_TIMEOUT(!form.isMinimized(), 5000);
    // The silent client sent nothing and did not hang up, so the instance has to be the one that
    // ends the connection.
    QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QLocalSocket::UnconnectedState, 5000);
}

// A later start's hand-over only brings the window forward: no key reaches the window or a
// control, where a handler would act on it (Escape cancelled a download).
void TestSingleInstance::handOverDeliversNoKey()
{
    class KeyCounter : public QObject {
    public:
        int keys = 0;

    protected:
        bool eventFilter(QObject *, QEvent *event) override
        {
            // ShortcutOverride is sent to a widget ahead of the key press and could be acted on as
            // well, so it counts too.
            if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
                event->type() == QEvent::ShortcutOverride)
                ++keys;
            return false;
        }
    };
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, true});
    QVERIFY(form.startedUp());
    form.showMinimized();
    KeyCounter counter;
    // On the application object the filter sees events for the window and its controls alike,
    // before they are delivered. It returns false, so it counts without swallowing them.
    qApp->installEventFilter(&counter);
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::socketPath(QStringLiteral("TForm1"), Title));
    QVERIFY(socket.waitForConnected(2000));
    socket.write(SingleInstance::encodeKey({27, 0, false, 10}));
    QVERIFY(socket.waitForBytesWritten(2000));
    QTRY_VERIFY_WITH_TIMEOUT(!form.isMinimized(), 5000);
    QTest::qWait(200);
    qApp->removeEventFilter(&counter);
    QCOMPARE(counter.keys, 0);
}

void TestSingleInstance::secondProcessHandsOver()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, true});
    QVERIFY(form.startedUp());
    form.showMinimized();

    // The profile file becomes a pipe that nobody writes: a start that opened it would hang.
    const QString ini = QString::fromLatin1(ProfileStore::FileName);
    // Removed once the window has started up, and because mkfifo fails if the name is taken.
    // Opening a pipe for reading blocks until a writer appears, so a second start that read its
    // profiles before looking for an instance would still be running at the timeout below.
    QVERIFY(QFile::remove(ini));
    QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);

    QProcess *second = start(work_->path());
    QVERIFY(second->waitForStarted(10000));
    // Waiting this way keeps the event loop of this process turning, so the window can take the
    // hand-over; waitForFinished would block it.
    QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning, 20000);
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isMinimized(), 5000);
    QVERIFY(seams.messages.isEmpty());
}

void TestSingleInstance::tenSimultaneousStarts()
{
    QList<QProcess *> started;
    for (int i = 0; i < 10; ++i)
        started.append(start(work_->path()));
    const auto finished = [&] {
        int n = 0;
        for (QProcess *p : started)
            n += p->state() == QProcess::NotRunning;
        return n;
    };
    // Exactly nine may end: fewer would mean more than one window, ten would mean none. The count
    // is taken again after a pause, in case the last one was also on its way out.
    QTRY_COMPARE_WITH_TIMEOUT(finished(), 9, 60000);
    QTest::qWait(500);
    QCOMPARE(finished(), 9);
    // A crashed program also counts as not running, so the ended ones are checked for a normal
    // exit with code 0.
    for (QProcess *p : started) {
        if (p->state() == QProcess::NotRunning) {
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
    }
    // The survivor answers the next start.
    QProcess *next = start(work_->path());
    QTRY_VERIFY_WITH_TIMEOUT(next->state() == QProcess::NotRunning, 20000);
    QCOMPARE(next->exitCode(), 0);
    QCOMPARE(finished(), 9);
}

void TestSingleInstance::staleSocketDoesNotStopAStart()
{
    const QString path = SingleInstance::socketPath(QStringLiteral("TForm1"), Title);
    QVERIFY(makeStaleSocket(path));
    QLocalSocket probe;
    probe.connectToServer(path);
    QVERIFY(!probe.waitForConnected(1000));

    QProcess *first = start(work_->path());
    // The new instance replaces the dead socket and answers on it.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // A fresh socket per try, as attempts made before the program listens fail. The
            // connection that succeeds carries no message, and the instance must survive it.
            QLocalSocket s;
            s.connectToServer(path);
            return s.waitForConnected(200);
        }(),
        20000);
    QVERIFY(first->state() == QProcess::Running);
    QProcess *second = start(work_->path());
    QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning, 20000);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(first->state() == QProcess::Running);
}

void TestSingleInstance::startWaitsForAStartInProgress()
{
    // This test plays an instance in the middle of its start: it holds the lock, not yet listening.
    const QString path = SingleInstance::socketPath(QStringLiteral("TForm1"), Title);
    // The lock name has to be the one the program uses: the socket path plus .lock. With a timeout
    // of 0 the test fails at once if the lock is taken.
    QLockFile lock(path + QStringLiteral(".lock"));
    QVERIFY(lock.tryLock(0));
    QProcess *later = start(work_->path());
    QVERIFY(later->waitForStarted(10000));
    QTest::qWait(2000); // long enough for the later start to reach the lock
    // Still running but without a socket: it is waiting for the lock and has neither given up nor
    // become an instance.
    QCOMPARE(later->state(), QProcess::Running);
    QVERIFY(!QFile::exists(path)); // it has not set up a socket of its own

    QLocalServer server;
    // Listening comes before unlocking. The other way round, the waiting start could get the lock,
    // find nobody listening and become the instance itself.
    QVERIFY(server.listen(path));
    lock.unlock();
    // It finds this instance once the lock is free, hands over Escape and ends.
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 20000);
    QLocalSocket *socket = server.nextPendingConnection();
    // The message may arrive in pieces. A closed connection also ends the wait, since what was
    // sent before it closed can still be read.
    QTRY_VERIFY_WITH_TIMEOUT(socket->bytesAvailable() >= SingleInstance::MessageSize ||
                                 socket->state() != QLocalSocket::ConnectedState,
                             10000);
    const std::optional<SingleInstance::Key> key = SingleInstance::decodeKey(socket->readAll());
    QVERIFY(key);
    QCOMPARE(key->key, quint16(27));
    QCOMPARE(key->shift, 0u);
    QVERIFY(!key->specialKey);
    QCOMPARE(key->pauseMs, 10);
    QTRY_VERIFY_WITH_TIMEOUT(later->state() == QProcess::NotRunning, 20000);
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
}

void TestSingleInstance::socketPerDisplay_data()
{
    // WAYLAND_DISPLAY and DISPLAY of two starts, and whether they meet on the same socket.
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<bool>("same");
    // The lists hold WAYLAND_DISPLAY first and DISPLAY second; an empty entry means unset.
    QTest::newRow("same X display") << QStringList{"", ":0"} << QStringList{"", ":0"} << true;
    QTest::newRow("two X displays") << QStringList{"", ":0"} << QStringList{"", ":1"} << false;
    // The part after the dot is the screen and does not count: :0 and :0.1 are one display.
    QTest::newRow("another screen of the display")
        << QStringList{"", ":0"} << QStringList{"", ":0.1"} << true;
    QTest::newRow("display named with its host")
        << QStringList{"", ":0"} << QStringList{"", "unix:0.0"} << true;
    // A host name other than unix makes it another machine's display, even with the same number.
    QTest::newRow("remote display")
        << QStringList{"", ":10"} << QStringList{"", "host:10"} << false;
    QTest::newRow("two Wayland sessions")
        << QStringList{"wayland-0", ":0"} << QStringList{"wayland-1", ":1"} << false;
    // With WAYLAND_DISPLAY set, DISPLAY makes no difference.
    QTest::newRow("Wayland and X of one session")
        << QStringList{"wayland-0", ":0"} << QStringList{"wayland-0", ""} << true;
    QTest::newRow("Wayland and plain X")
        << QStringList{"wayland-0", ":0"} << QStringList{"", ":0"} << false;
}

void TestSingleInstance::socketPerDisplay()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(bool, same);
    const auto pathFor = [](const QStringList &display) {
        const QByteArray wayland = display[0].toUtf8();
        const QByteArray x11 = display[1].toUtf8();
        // The guards end with the call, so the second path is worked out from the original
        // environment, not on top of the first.
        EnvGuard w("WAYLAND_DISPLAY", wayland.isEmpty() ? nullptr : &wayland);
        EnvGuard x("DISPLAY", x11.isEmpty() ? nullptr : &x11);
        return SingleInstance::socketPath(QStringLiteral("TForm1"), Title);
    };
    const QString a = pathFor(first);
    const QString b = pathFor(second);
    // Two empty paths would compare equal and pass the rows that expect the same socket.
    QVERIFY(!a.isEmpty());
    QCOMPARE(a == b, same);
}

void TestSingleInstance::twoDisplaysTwoWindows()
{
    const auto socketOn = [](const QByteArray &display) {
        EnvGuard x("DISPLAY", &display);
        return SingleInstance::socketPath(QStringLiteral("TForm1"), Title);
    };
    const auto answers = [](const QString &path) {
        QLocalSocket s;
        s.connectToServer(path);
        return s.waitForConnected(200);
    };
    const auto startOn = [&](const QByteArray &display) {
        EnvGuard x("DISPLAY", &display);
        return start(work_->path());
    };
    // A Wayland display left in the environment would take precedence over DISPLAY and put both
    // starts on one socket.
    EnvGuard noWayland("WAYLAND_DISPLAY", nullptr);

    QProcess *first = startOn(":71");
    // Waits for the first window to listen; otherwise the third start could find nobody and stay.
    QTRY_VERIFY_WITH_TIMEOUT(answers(socketOn(":71")), 20000);
    // A session on another display gets a window of its own.
    QProcess *second = startOn(":72");
    QVERIFY(second->waitForStarted(10000));
    // A later start on the first display hands over to the first window, and ends; by then a
    // second start that had handed over would have ended too.
    QProcess *third = startOn(":71.0");
    QTRY_VERIFY_WITH_TIMEOUT(third->state() == QProcess::NotRunning, 20000);
    QCOMPARE(third->exitCode(), 0);
    QVERIFY(!second->waitForFinished(1000));
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(second->state(), QProcess::Running);
    // Running is not enough: the second window must also answer on the socket of its own display.
    QTRY_VERIFY_WITH_TIMEOUT(answers(socketOn(":72")), 20000);
}

void TestSingleInstance::sharedTemporaryFolderIsNotUsed_data()
{
    QTest::addColumn<QString>("taken");
    QTest::newRow("a link to elsewhere") << "link";
    QTest::newRow("a folder of another user, open to all") << "folder";
}

void TestSingleInstance::sharedTemporaryFolderIsNotUsed()
{
    QFETCH(QString, taken);
    // No runtime folder; another user took the program's name in the temporary folder first.
    QTemporaryDir tmp;
    QTemporaryDir home;
    QVERIFY(tmp.isValid() && home.isValid());
    const QString name = tmp.path() + QStringLiteral("/kelmora-") + QString::number(::geteuid());
    if (taken == "link") {
        // A program that used the link would get a path that begins with the temporary folder, not
        // with home, and fail the check below.
        QVERIFY(QFile::link(home.path(), name));
    } else {
        if (::geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        QVERIFY(QDir().mkdir(name));
        QCOMPARE(::chown(QFile::encodeName(name).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(name).constData(), 0777), 0);
    }
    const QByteArray tmpPath = QFile::encodeName(tmp.path());
    const QByteArray homePath = QFile::encodeName(home.path());
    EnvGuard noRuntime("XDG_RUNTIME_DIR", nullptr);
    // Without XDG_CACHE_HOME the cache folder is found through HOME, which points to a fresh
    // folder here, so the user's real cache is left alone.
    EnvGuard noCache("XDG_CACHE_HOME", nullptr);
    EnvGuard tmpDir("TMPDIR", &tmpPath);
    EnvGuard homeDir("HOME", &homePath);

    const QString path = SingleInstance::socketPath(QStringLiteral("TForm1"), Title);
    QVERIFY(!path.isEmpty());
    QVERIFY(path.startsWith(home.path() + QLatin1Char('/')));
    QCOMPARE(modeOf(QFileInfo(path).path()) & 0777, mode_t(0700));
    QProcess *first = start(work_->path());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QLocalSocket s;
            s.connectToServer(path);
            return s.waitForConnected(200);
        }(),
        20000);
    // The check still works: a second start hands over and ends.
    QProcess *second = start(work_->path());
    QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning, 20000);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
}

QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
