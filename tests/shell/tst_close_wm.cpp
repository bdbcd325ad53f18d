// Closing the real program's window the way a user does, under a real window manager, while a
// server keeps the connect step waiting: the process ends, and the next start shows a window.
#include "profiles/ProfileStore.h"
#include "tests/retrieval/ServerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Binary = QStringLiteral(KELMORA_BINARY_DIR "/kelmora");
const QString Fixtures = QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/");

// Runs xdotool with the given arguments; true when it succeeded, its output in *output.
bool xdotool(const QStringList &arguments, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return true;
}

// The visible top-level window of the process, once the window manager has mapped it.
QString visibleWindowOf(qint64 pid)
{
    QString found;
    xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
             QString::number(pid), QStringLiteral("--name"), QStringLiteral(".")},
            &found);
    const QStringList ids = found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return ids.size() == 1 ? ids.first() : QString();
}

// Whether some process holds an established TCP connection to 127.0.0.1:port.
bool connectedTo(quint16 port)
{
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly))
        return false;
    const QByteArray remote =
        "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    tcp.readLine(); // headings
    while (!tcp.atEnd()) {
        const QList<QByteArray> fields = tcp.readLine().simplified().split(' ');
        if (fields.size() > 3 && fields[2] == remote && fields[3] == "01")
            return true;
    }
    return false;
}

} // namespace

class TestCloseWm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void closeDuringSilentConnectEndsTheProgram();

private:
    QProcess *start();
    std::unique_ptr<QTemporaryDir> runtime_;
    std::unique_ptr<QTemporaryDir> work_;
    QList<QProcess *> processes_;
    QByteArray oldRuntime_;
};

void TestCloseWm::init()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
             "xdotool is not installed (tools/install-deps.sh)");
    // A runtime folder of this test alone: the single-instance check meets no other instance.
    runtime_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/kc-XXXXXX"));
    QVERIFY(runtime_->isValid());
    QVERIFY(QFile::setPermissions(runtime_->path(), QFileDevice::ReadOwner |
                                                        QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner));
    oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_->path()));
    work_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid());
}

void TestCloseWm::cleanup()
{
    for (QProcess *p : std::as_const(processes_)) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
        delete p;
    }
    processes_.clear();
    qputenv("XDG_RUNTIME_DIR", oldRuntime_);
    work_.reset();
    runtime_.reset();
}

QProcess *TestCloseWm::start()
{
    auto *p = new QProcess;
    p->setProgram(Binary);
    p->setWorkingDirectory(work_->path());
    p->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start();
    processes_.append(p);
    return p;
}

void TestCloseWm::closeDuringSilentConnectEndsTheProgram()
{
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qgetenv("DISPLAY").isEmpty())
        QSKIP("needs an X server with a window manager (registered with WM)");
    ServerProcess server;
    const QStringList lines =
        server.start(ServerProcess::python(),
                     {Fixtures + QStringLiteral("badftp.py"), QStringLiteral("--file"),
                      Fixtures + QStringLiteral("badftp.py")},
                     QStringLiteral("READY"));
    quint16 port = 0;
    for (const QString &line : lines)
        if (line.startsWith(QStringLiteral("silent ")))
            port = line.mid(7).toUShort();
    QVERIFY(port);
    // One profile, selected at start, on the server that accepts and never greets.
    const QString profile = QStringLiteral("Тиха^127.0.0.1:%1^u^^/^_a^Нова^1^0^^").arg(port);
    QCOMPARE(
        ProfileStore::save(work_->filePath(QString::fromLatin1(ProfileStore::FileName)), {profile})
            .why(),
        QString());

    QProcess *first = start();
    QVERIFY(first->waitForStarted(10000));
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = visibleWindowOf(first->processId())).isEmpty(), 30000);
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));
    // "Отвори" sits at 455,25 (75×24) in the client area.
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                     QStringLiteral("492"), QStringLiteral("37"), QStringLiteral("click"),
                     QStringLiteral("1")}));
    // The program is in its connect step: connected, waiting for a greeting that never comes.
    QTRY_VERIFY_WITH_TIMEOUT(connectedTo(port), 5000);
    QCOMPARE(first->state(), QProcess::Running);

    // Alt+F4 through the keyboard: the window manager asks the window to close.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                     QStringLiteral("key"), QStringLiteral("alt+F4")}));
    const bool ended = first->waitForFinished(2000);
    const qint64 took = clock.elapsed();
    // A message box left behind after the close, or a close that waits on the stalled step,
    // keeps the process alive past this point.
    QVERIFY2(ended, "the process still runs 2 s after its window was closed");
    qInfo("closed after %lld ms", took);
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    QVERIFY(!connectedTo(port));

    // The next start is not handed over to a dead instance: it shows its own window and stays.
    QProcess *second = start();
    QVERIFY(second->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindowOf(second->processId()).isEmpty() ||
                                 second->state() == QProcess::NotRunning,
                             30000);
    QCOMPARE(second->state(), QProcess::Running);
    QVERIFY(!visibleWindowOf(second->processId()).isEmpty());
}

QTEST_GUILESS_MAIN(TestCloseWm)
#include "tst_close_wm.moc"
