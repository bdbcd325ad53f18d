// The real program under a real window manager, driven as a user does: closing the window while a
// server keeps the connect step waiting ends the process, and the next start shows a window; a
// second start during a download leaves it running; the signals of a session's end or kill during
// a download end the program cleanly.
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "retrieval/Unzip.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/retrieval/ZipMaker.h"
#include "tests/support/RecordBuilders.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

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

// The process's visible top-level window other than main (a message box), if there is one.
QString questionWindowOf(qint64 pid, const QString &main)
{
    QString found;
    xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
             QString::number(pid), QStringLiteral("--name"), QStringLiteral(".")},
            &found);
    QStringList ids = found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ids.removeAll(main);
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

// A year archive of about size bytes, stored without compression so that its download takes
// size / throttle seconds.
bool writeYearArchive(const QString &path, const QString &member, int size)
{
    QList<QByteArray> lines;
    int bytes = 0;
    for (int i = 0; bytes < size; ++i) {
        const QString day = QStringLiteral("%1.03.2020").arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
        lines.append(recordLine({day, QStringLiteral("08:00"),
                                 QStringLiteral("Няма връзка към възел %1, проверка на линията и "
                                                "на захранването")
                                     .arg(i),
                                 day, QStringLiteral("10:00"), QStringLiteral("Кабел"),
                                 QStringLiteral("Варна"), QString()}));
        bytes += lines.last().size() + 2;
    }
    return writeZip(path, {{member.toLatin1(), yearBytes(lines), false, true}});
}

// The lines "SENT n" the server logged for its data connections.
QList<qint64> sentCounts(const QString &log)
{
    QFile file(log);
    QList<qint64> counts;
    if (!file.open(QIODevice::ReadOnly))
        return counts;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith("SENT "))
            counts.append(line.mid(5).toLongLong());
    }
    return counts;
}

} // namespace

class TestCloseWm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void closeDuringSilentConnectEndsTheProgram();
    void secondStartDuringDownloadLeavesItRunning();
    void signalDuringDownloadEndsCleanly_data();
    void signalDuringDownloadEndsCleanly();
    void closeConfirmedDuringUnpackingEndsTheProgram();

private:
    QProcess *start(bool leakCheck = true);
    // Serves a year archive of archiveSize bytes at throttle bytes/s from a server of this test,
    // writes the profile file naming it, and returns the archive's name (empty on failure).
    QString serveYear(int archiveSize, int throttle);
    // Serves an archive bomb under the year's name: its one member inflates to mebibytes MiB of
    // zeros, past the unpacking cap. Returns the archive's name (empty on failure).
    QString serveBomb(int mebibytes);
    // Starts the server of this test on serverRoot_ and writes the profile file naming it.
    bool serveRoot(int throttle);
    // Starts the program, waits for its window and clicks "Отвори"; the window's id.
    QString startAndOpen(QProcess **process, bool leakCheck = true);
    std::unique_ptr<QTemporaryDir> serverRoot_;
    std::unique_ptr<ServerProcess> server_;
    QString serverLog_;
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
    server_.reset();
    serverRoot_.reset();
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

QProcess *TestCloseWm::start(bool leakCheck)
{
    auto *p = new QProcess;
    p->setProgram(Binary);
    p->setWorkingDirectory(work_->path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A cache of this case alone: no earlier case's year is served or resumed from it.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), work_->path() + QStringLiteral("-cache"));
    // LeakSanitizer's scan at exit takes about a second of its own on a loaded machine; a case
    // that times the exit leaves it out (the other cases end through the same path with it).
    if (!leakCheck)
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":detect_leaks=0"));
    p->setProcessEnvironment(environment);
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

    // A few rounds: the fault this guards against was intermittent. LeakSanitizer's scan at exit
    // is left out (see start()), and the fetch's support log is on.
    const QByteArray oldRules = qgetenv("QT_LOGGING_RULES");
    qputenv("QT_LOGGING_RULES", "kelmora.ftp.info=true");
    const auto restoreRules = qScopeGuard([&] { qputenv("QT_LOGGING_RULES", oldRules); });
    for (int round = 0; round < 3; ++round) {
        QProcess *first = start(false);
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
        // A generous bound, no timing: a message box left behind after the close, or a close that
        // waits on the stalled step (15 s), keeps the process alive past it. How long it then lives
        // says which; the support log (on for this case) shows the steps of the close.
        const bool ended = first->waitForFinished(10000);
        const qint64 took = clock.elapsed();
        if (!ended) {
            first->waitForFinished(30000);
            QFAIL(qPrintable(
                QStringLiteral("round %1: the process still ran 10 s after its window "
                               "was closed; it ended after %2 ms")
                    .arg(round)
                    .arg(first->state() == QProcess::NotRunning ? clock.elapsed() : -1)));
        }
        qInfo("round %d: closed after %lld ms", round, took);
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        QVERIFY(!connectedTo(port));
    }

    // The next start is not handed over to a dead instance: it shows its own window and stays.
    QProcess *second = start();
    QVERIFY(second->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindowOf(second->processId()).isEmpty() ||
                                 second->state() == QProcess::NotRunning,
                             30000);
    QCOMPARE(second->state(), QProcess::Running);
    QVERIFY(!visibleWindowOf(second->processId()).isEmpty());
}

QString TestCloseWm::serveYear(int archiveSize, int throttle)
{
    serverRoot_ = std::make_unique<QTemporaryDir>();
    const QString name = QStringLiteral("%1net.dat.zip").arg(QDate::currentDate().year());
    if (!serverRoot_->isValid() ||
        !writeYearArchive(serverRoot_->filePath(name), name.chopped(4), archiveSize))
        return {};
    return serveRoot(throttle) ? name : QString();
}

QString TestCloseWm::serveBomb(int mebibytes)
{
    serverRoot_ = std::make_unique<QTemporaryDir>();
    const QString name = QStringLiteral("%1net.dat.zip").arg(QDate::currentDate().year());
    if (!serverRoot_->isValid())
        return {};
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedChannels);
    maker.start(ServerProcess::python(),
                {Fixtures + QStringLiteral("zipbomb.py"), serverRoot_->filePath(name),
                 name.chopped(4), QString::number(mebibytes)});
    if (!maker.waitForFinished(120000) || maker.exitStatus() != QProcess::NormalExit ||
        maker.exitCode() != 0)
        return {};
    return serveRoot(0) ? name : QString();
}

bool TestCloseWm::serveRoot(int throttle)
{
    serverLog_ = serverRoot_->filePath(QStringLiteral("server.log"));
    server_ = std::make_unique<ServerProcess>();
    const QStringList out = server_->start(
        ServerProcess::python(),
        {Fixtures + QStringLiteral("serve.py"), QStringLiteral("--root"), serverRoot_->path(),
         QStringLiteral("--user"), QStringLiteral("demo:secret"), QStringLiteral("--throttle"),
         QString::number(throttle), QStringLiteral("--log"), serverLog_},
        QString());
    if (out.isEmpty() || !out.first().startsWith(QStringLiteral("PORT ")))
        return false;
    const QString port = out.first().mid(5);
    const QString profile = QStringLiteral("Бавна^127.0.0.1:%1^demo^%2^/^net^Нова^1^0^^")
                                .arg(port, ScramblePassword(QStringLiteral("secret")));
    return ProfileStore::save(work_->filePath(QString::fromLatin1(ProfileStore::FileName)),
                              {profile})
        .why()
        .isEmpty();
}

QString TestCloseWm::startAndOpen(QProcess **process, bool leakCheck)
{
    QProcess *p = start(leakCheck);
    *process = p;
    if (!p->waitForStarted(10000))
        return {};
    QString window;
    if (!QTest::qWaitFor([&] { return !(window = visibleWindowOf(p->processId())).isEmpty(); },
                         30000))
        return {};
    if (!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}))
        return {};
    // "Отвори" sits at 455,25 (75×24) in the client area.
    if (!xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                  QStringLiteral("492"), QStringLiteral("37"), QStringLiteral("click"),
                  QStringLiteral("1")}))
        return {};
    return window;
}

// A later start while a download runs (users start again when a download seems slow) hands over
// and ends; the download goes on to the end and the year is loaded, with no message.
void TestCloseWm::secondStartDuringDownloadLeavesItRunning()
{
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qgetenv("DISPLAY").isEmpty())
        QSKIP("needs an X server with a window manager (registered with WM)");
    const QString archive = serveYear(400000, 100000);
    QVERIFY(!archive.isEmpty());
    const qint64 archiveSize = QFileInfo(serverRoot_->filePath(archive)).size();
    QProcess *first = nullptr;
    const QString window = startAndOpen(&first);
    QVERIFY(!window.isEmpty());
    // The download is under way: the partial archive grows in the working folder.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(work_->filePath(archive)).size() > 0, 10000);

    QProcess *second = start();
    QVERIFY(second->waitForStarted(10000));
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    // The server sent the whole archive once; the year was loaded and its files removed.
    QTRY_VERIFY_WITH_TIMEOUT(!sentCounts(serverLog_).isEmpty(), 30000);
    QCOMPARE(sentCounts(serverLog_), QList<qint64>{archiveSize});
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(work_->filePath(archive)), 20000);
    QCOMPARE(QDir(work_->path()).entryList(QDir::Files),
             QStringList{QString::fromLatin1(ProfileStore::FileName)});
    QCOMPARE(first->state(), QProcess::Running);
    // One window: no message box beside it.
    QTest::qWait(500);
    QCOMPARE(visibleWindowOf(first->processId()), window);
}

void TestCloseWm::signalDuringDownloadEndsCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM (kill)") << int(SIGTERM);
    QTest::newRow("SIGHUP (the session ends)") << int(SIGHUP);
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
}

// The signals that end a session or a process during a download: a close that asks nothing. The
// download is cancelled, the partial archive leaves the working folder, and the process ends with
// status 0 within a second.
void TestCloseWm::signalDuringDownloadEndsCleanly()
{
    QFETCH(int, signalNumber);
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qgetenv("DISPLAY").isEmpty())
        QSKIP("needs an X server with a window manager (registered with WM)");
    const QString archive = serveYear(400000, 20000);
    QVERIFY(!archive.isEmpty());
    QProcess *first = nullptr;
    QVERIFY(!startAndOpen(&first, false).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(work_->filePath(archive)).size() > 0, 10000);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(first->processId()), signalNumber), 0);
    const bool ended = first->waitForFinished(1000);
    qInfo("ended after %lld ms", clock.elapsed());
    QVERIFY2(ended, "the process still runs 1 s after the signal");
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    QCOMPARE(QDir(work_->path()).entryList(QDir::Files),
             QStringList{QString::fromLatin1(ProfileStore::FileName)});
}

// Closing through the window manager while an archive bomb is being unpacked asks whether to stop
// the download; confirmed, the unpacking stops and the process ends without waiting for the
// unpacking cap. (How soon it ends is measured by bench/close_exit.sh, not here.)
void TestCloseWm::closeConfirmedDuringUnpackingEndsTheProgram()
{
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qgetenv("DISPLAY").isEmpty())
        QSKIP("needs an X server with a window manager (registered with WM)");
    // 3000 MiB of zeros in 3 MB: the unpacking cap (2 GiB) would stop it after many seconds.
    const QString archive = serveBomb(3000);
    QVERIFY(!archive.isEmpty());
    const QString cache = work_->path() + QStringLiteral("-cache");
    // The member is inflated under a temporary name that ends with its own.
    const QString member = QStringLiteral("*") + archive.chopped(4);
    const auto unpackedBytes = [&] {
        qint64 bytes = 0;
        QDirIterator it(cache, {member}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            bytes += it.nextFileInfo().size();
        return bytes;
    };
    QProcess *first = nullptr;
    const QString window = startAndOpen(&first, false);
    QVERIFY(!window.isEmpty());
    // Unpacking has begun: the member grows in the cache's entry.
    QTRY_VERIFY_WITH_TIMEOUT(unpackedBytes() > 0, 30000);

    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                     QStringLiteral("key"), QStringLiteral("alt+F4")}));
    // The question is the process's second window; "Не" has the focus, Tab moves it to "Да".
    QString box;
    QTRY_VERIFY_WITH_TIMEOUT(!(box = questionWindowOf(first->processId(), window)).isEmpty(),
                             10000);
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box,
                     QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));
    // The unpacking stops at the close instead of going on to its cap: what the member grows by
    // afterwards is watched until the process has ended.
    const qint64 unpackedAtClose = unpackedBytes();
    qint64 unpackedMost = unpackedAtClose;
    QElapsedTimer clock;
    clock.start();
    while (!first->waitForFinished(20) && clock.elapsed() < 60000)
        unpackedMost = qMax(unpackedMost, unpackedBytes());
    QVERIFY2(first->state() == QProcess::NotRunning, "the process still runs 60 s after the close");
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    QVERIFY2(unpackedAtClose < DefaultUnzipCap / 2,
             "the unpacking was near its cap at the close: the close was not tested");
    QVERIFY2(unpackedMost - unpackedAtClose < DefaultUnzipCap / 4,
             qPrintable(QStringLiteral("the unpacking went on after the close: %1 MiB at the "
                                       "close, %2 MiB afterwards")
                            .arg(unpackedAtClose >> 20)
                            .arg(unpackedMost >> 20)));
    // Nothing of the fetch is left in the working folder.
    QCOMPARE(QDir(work_->path()).entryList(QDir::Files),
             QStringList{QString::fromLatin1(ProfileStore::FileName)});
}

QTEST_GUILESS_MAIN(TestCloseWm)
#include "tst_close_wm.moc"
