// YearWatch against real FTP servers that log what they receive (pyftpdlib, the misbehaving
// badftp.py, microsocks as the SOCKS5 proxy): the year's file replaced while it is watched is
// reported once per version, an unchanged one costs the server SIZE and MDTM after the login, a
// failing server is asked again after doubling waits up to the cap and at the interval after a
// success, the causes are the program's own words, and pause() keeps every check away.
#include "profiles/PasswordScramble.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/YearFetch.h"
#include "retrieval/YearWatch.h"
#include "tests/retrieval/LoggedServer.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/retrieval/ZipMaker.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(YearFetch::Source)

namespace {

const QString FileName = QStringLiteral("2009net.dat.zip");
const QString RemotePath = QStringLiteral("/new/2009net.dat.zip");

// What the server sees of one check that finds the file.
QStringList checkCommands()
{
    return {"USER demo",          "PASS ***",           "PWD", "TYPE I",
            "SIZE " + RemotePath, "MDTM " + RemotePath, "QUIT"};
}

YearWatch::Timing timing(qint64 intervalMs, qint64 capMs = 30 * 60 * 1000, int stepTimeout = 5)
{
    YearWatch::Timing t;
    t.intervalMs = intervalMs;
    t.capMs = capMs;
    t.stepTimeout = stepTimeout;
    return t;
}

} // namespace

class TstYearWatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void followsReplacedFile();
    void loadedVersionFromOpen_data();
    void loadedVersionFromOpen();
    void serverWithoutMdtm_data();
    void serverWithoutMdtm();
    void failureCauses_data();
    void failureCauses();
    void backOff();
    void pauseKeepsChecksAway();
    void checkUnderWayCancelled_data();
    void checkUnderWayCancelled();
    void honoursConnectionSettings_data();
    void honoursConnectionSettings();
    void watchMinutesSetting_data();
    void watchMinutesSetting();

private:
    // flags: the profile's fields passive^socks5^socks server^TLS.
    FetchPlan plan(int port, const QString &flags = QStringLiteral("1^0^^0"),
                   const QString &password = QStringLiteral("secret")) const;
    QString serverFile() const { return root_ + "/new/" + FileName; }
    // Replaces the server's file by one of size bytes modified at time, as an upload would.
    bool writeVersion(qint64 size, const QDateTime &time, char fill = 'a') const;
    // The size and time the server reports for its file.
    ServerStamp stampOfFile() const;
    // Replaces the server's file by a year archive of records made from seed, modified at time.
    bool writeYear(quint64 seed, const QDateTime &time) const;
    // One Open of the year with the cache, run to its end.
    YearFetch::Outcome open(const FetchPlan &plan);

    QTemporaryDir outer_;
    QString root_, certs_;
    ServerProcess bad_, tlsServer_, socks_;
    QMap<QString, int> badPorts_;
    int tlsPort_ = 0, socksPort_ = 0;
};

void TstYearWatch::initTestCase()
{
    qRegisterMetaType<YearFetch::Outcome>();
    QVERIFY(outer_.isValid());
    root_ = outer_.filePath("server");
    certs_ = outer_.filePath("certs");
    QVERIFY(QDir().mkpath(root_ + "/new"));
    QVERIFY(writeVersion(1000, QDateTime(QDate(2009, 3, 1), QTime(8, 0), Qt::UTC)));

    const QStringList badOut =
        bad_.start(ServerProcess::python(),
                   {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/badftp.py"), "--file",
                    serverFile()},
                   QStringLiteral("READY"));
    QVERIFY2(badOut.contains("READY"), qPrintable(badOut.join('|')));
    for (const QString &line : badOut) {
        const QStringList parts = line.split(' ');
        if (parts.size() == 2)
            badPorts_[parts[0]] = parts[1].toInt();
    }

    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedChannels);
    make.start(QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/make-certs.sh"), {certs_});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);
    qputenv("SSL_CERT_FILE", QFile::encodeName(certs_ + "/ca.pem"));

    socksPort_ = ServerProcess::freePort();
    QVERIFY(socks_.startListening(
        "microsocks", {"-i", "127.0.0.1", "-p", QString::number(socksPort_)}, quint16(socksPort_)));
}

void TstYearWatch::cleanupTestCase()
{
    for (ServerProcess *s : {&bad_, &tlsServer_, &socks_})
        s->stop();
}

void TstYearWatch::init()
{
    QVERIFY(writeVersion(1000, QDateTime(QDate(2009, 3, 1), QTime(8, 0), Qt::UTC)));
}

FetchPlan TstYearWatch::plan(int port, const QString &flags, const QString &password) const
{
    const QString line = QStringList{"x",    "127.0.0.1:" + QString::number(port),
                                     "demo", ScramblePassword(password),
                                     "/new", "net",
                                     "Нова", flags}
                             .join('^') +
                         '^';
    return FetchPlan::make(Profile::fromLine(line), false, "2009", 2009, 0, QDate(2010, 3, 15))
        .value();
}

bool TstYearWatch::writeVersion(qint64 size, const QDateTime &time, char fill) const
{
    const QString part = serverFile() + ".part";
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, fill)) != size ||
        !file.flush())
        return false;
    if (!file.setFileTime(time, QFileDevice::FileModificationTime))
        return false;
    file.close();
    return ::rename(QFile::encodeName(part).constData(),
                    QFile::encodeName(serverFile()).constData()) == 0;
}

bool TstYearWatch::writeYear(quint64 seed, const QDateTime &time) const
{
    YearDataOptions options;
    options.year = 2009;
    options.records = 200;
    options.seed = seed;
    const QString part = serverFile() + ".part";
    if (!writeZip(part, {{"2009net.dat", YearDataGenerator::generate(options)}}))
        return false;
    QFile file(part);
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(time, QFileDevice::FileModificationTime))
        return false;
    file.close();
    return ::rename(QFile::encodeName(part).constData(),
                    QFile::encodeName(serverFile()).constData()) == 0;
}

YearFetch::Outcome TstYearWatch::open(const FetchPlan &plan)
{
    YearFetch fetch;
    QSignalSpy finished(&fetch, &YearFetch::finished);
    QSignalSpy ended(&fetch, &YearFetch::threadEnded);
    fetch.setCache(outer_.filePath("cache/kelmora"), 0);
    YearFetch::Limits limits;
    limits.stepTimeout = 5;
    fetch.start(plan, limits);
    [&] { QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000); }();
    if (finished.isEmpty()) {
        YearFetch::Outcome none;
        none.stage = YearFetch::Stage::Load;
        return none;
    }
    return finished.first().first().value<YearFetch::Outcome>();
}

ServerStamp TstYearWatch::stampOfFile() const
{
    const QFileInfo info(serverFile());
    return {info.size(), info.lastModified().toUTC().toString("yyyyMMddhhmmss").toLatin1()};
}

// A file replaced while it is watched (every second) is reported once per new version: a new time
// with the same size, then a new size; nothing once the owner has loaded it; and each check that
// finds nothing new costs the server the login, TYPE I, SIZE and MDTM, and QUIT.
void TstYearWatch::followsReplacedFile()
{
    LoggedServer server;
    QVERIFY(server.start(root_, outer_.filePath("ftp.log")));
    YearWatch watch(timing(1000));
    QSignalSpy changed(&watch, &YearWatch::changed);
    QSignalSpy failed(&watch, &YearWatch::checkFailed);
    int checks = 0, pauseAt = 2;
    // Paused from the signal itself, so that no further check has begun when the log is read.
    connect(&watch, &YearWatch::checked, this, [&] {
        if (++checks == pauseAt)
            watch.pause();
    });
    const auto checksAfterResume = [&](int more) {
        pauseAt = checks + more;
        watch.resume();
        QTRY_COMPARE_WITH_TIMEOUT(checks, pauseAt, 15000);
    };
    watch.setLoadedVersion(stampOfFile());
    watch.start(plan(server.port));
    QTRY_COMPARE_WITH_TIMEOUT(checks, 2, 15000);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(server.take(), checkCommands() + checkCommands());
    QCOMPARE(watch.serverVersion().size, 1000);
    QCOMPARE(watch.serverVersion().mdtm, QByteArray("20090301080000"));

    // Same size, a later time.
    QVERIFY(writeVersion(1000, QDateTime(QDate(2009, 3, 1), QTime(9, 30), Qt::UTC), 'b'));
    checksAfterResume(3);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(watch.serverVersion().mdtm, QByteArray("20090301093000"));
    // Another size, the same time.
    QVERIFY(writeVersion(1200, QDateTime(QDate(2009, 3, 1), QTime(9, 30), Qt::UTC), 'c'));
    checksAfterResume(2);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(watch.serverVersion().size, 1200);

    // The owner has loaded the new version: nothing more to report.
    watch.setLoadedVersion(stampOfFile());
    checksAfterResume(2);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(failed.size(), 0);
    const QStringList seen = server.take();
    for (const QString &command : seen)
        QVERIFY2(!command.startsWith("CWD") && !command.startsWith("RETR") &&
                     !command.startsWith("PASV") && !command.startsWith("PORT"),
                 qPrintable(command));
}

// The version an Open hands on (downloaded, unchanged from the cache, or shown from the cache while
// the server was away) is what the watch compares with: nothing to report while the server keeps
// it, a report once it is replaced.
void TstYearWatch::loadedVersionFromOpen_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<YearFetch::Source>("source");
    QTest::newRow("downloaded") << "download" << YearFetch::Source::Server;
    QTest::newRow("unchanged, from the cache") << "cache" << YearFetch::Source::CacheUnchanged;
    QTest::newRow("server away, from the cache") << "offline" << YearFetch::Source::CacheOffline;
}

void TstYearWatch::loadedVersionFromOpen()
{
    QFETCH(QString, how);
    QFETCH(YearFetch::Source, source);
    QTemporaryDir work;
    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previousDir); });
    QDir(outer_.filePath("cache")).removeRecursively();
    QVERIFY(writeYear(1, QDateTime(QDate(2009, 4, 1), QTime(8, 0), Qt::UTC)));
    LoggedServer server;
    QVERIFY(server.start(root_, outer_.filePath("ftp.log")));
    const int port = server.port;

    YearFetch::Outcome opened = open(plan(port));
    if (how == "cache") {
        opened = open(plan(port));
    } else if (how == "offline") {
        server.process.stop();
        opened = open(plan(port));
        QVERIFY(server.start(root_, outer_.filePath("ftp.log"), {}, port));
    }
    QVERIFY2(opened.records, qPrintable(opened.cause));
    QCOMPARE(opened.source, source);
    QCOMPARE(opened.stamp.size, stampOfFile().size);
    QCOMPARE(opened.stamp.mdtm, QByteArray("20090401080000"));

    YearWatch watch(timing(200));
    QSignalSpy changed(&watch, &YearWatch::changed);
    QSignalSpy checked(&watch, &YearWatch::checked);
    watch.setLoadedVersion(opened.stamp);
    watch.start(plan(port));
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 2, 15000);
    QCOMPARE(changed.size(), 0);
    QVERIFY(writeYear(2, QDateTime(QDate(2009, 4, 1), QTime(8, 5), Qt::UTC)));
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 15000);
}

// A server without MDTM (badftp's good mode answers it 502): the size alone is compared.
void TstYearWatch::serverWithoutMdtm_data()
{
    QTest::addColumn<qint64>("loadedSize");
    QTest::addColumn<bool>("reported");
    QTest::newRow("same size") << qint64(1000) << false;
    QTest::newRow("other size") << qint64(999) << true;
}

void TstYearWatch::serverWithoutMdtm()
{
    QFETCH(qint64, loadedSize);
    QFETCH(bool, reported);
    YearWatch watch(timing(100));
    QSignalSpy changed(&watch, &YearWatch::changed);
    QSignalSpy checked(&watch, &YearWatch::checked);
    QSignalSpy failed(&watch, &YearWatch::checkFailed);
    watch.setLoadedVersion({loadedSize, "20090301080000"});
    watch.start(plan(badPorts_["good"]));
    QTRY_VERIFY_WITH_TIMEOUT(checked.size() >= 2, 15000);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(watch.serverVersion().mdtm, QByteArray());
    QCOMPARE(changed.size(), reported ? 1 : 0);
}

// Every way a check fails gives one line in the program's words, never the server's reply text.
void TstYearWatch::failureCauses_data()
{
    QTest::addColumn<QString>("server"); // a badftp.py mode, "pyftpdlib", "stopped" or "proxy"
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("removeFile");
    QTest::addColumn<QString>("cause"); // %1: host:port
    const QString plain = "1^0^^0";
    QTest::newRow("nobody listens")
        << "stopped" << plain << "secret" << false << "Сървърът %1 отказа връзката.";
    QTest::newRow("file missing") << "pyftpdlib" << plain << "secret" << true
                                  << "Сървърът няма файла „/new/2009net.dat.zip“ (550).";
    QTest::newRow("wrong password")
        << "pyftpdlib" << plain << "wrong" << false
        << "Сървърът отказа входа (530): проверете потребителя и паролата.";
    QTest::newRow("TLS required of a plain server")
        << "pyftpdlib"
        << "1^0^^1"
        << "secret" << false
        << "Сървърът %1 не предлага TLS (FTPS); нищо не е изпратено без шифроване.";
    QTest::newRow("proxy not there")
        << "proxy"
        << "1^1^127.0.0.1:%2^0"
        << "secret" << false << "Проксито 127.0.0.1:%2 не осъществи връзката.";
    QTest::newRow("TYPE refused") << "type_refused" << plain << "secret" << false
                                  << "Сървърът не поддържа командата TYPE (504).";
    QTest::newRow("SIZE refused") << "size_refused" << plain << "secret" << false
                                  << "Сървърът не поддържа командата SIZE (502).";
    QTest::newRow("MDTM never answered") << "mdtm_silent" << plain << "secret" << false
                                         << "Няма отговор от сървъра в рамките на 1 s.";
    QTest::newRow("no greeting") << "silent" << plain << "secret" << false
                                 << "Няма отговор от сървъра в рамките на 1 s.";
}

void TstYearWatch::failureCauses()
{
    QFETCH(QString, server);
    QFETCH(QString, flags);
    QFETCH(QString, password);
    QFETCH(bool, removeFile);
    QFETCH(QString, cause);
    LoggedServer ftp;
    int port = 0;
    const int unused = ServerProcess::freePort();
    if (server == "pyftpdlib") {
        QVERIFY(ftp.start(root_, outer_.filePath("ftp.log")));
        port = ftp.port;
    } else if (server == "stopped") {
        port = unused;
    } else if (server == "proxy") {
        QVERIFY(ftp.start(root_, outer_.filePath("ftp.log")));
        port = ftp.port;
        flags.replace("%2", QString::number(unused));
    } else {
        port = badPorts_.value(server);
        QVERIFY2(port, qPrintable(server));
    }
    if (removeFile)
        QVERIFY(QFile::remove(serverFile()));
    YearWatch watch(timing(100, 30 * 60 * 1000, 1));
    QSignalSpy changed(&watch, &YearWatch::changed);
    QSignalSpy checked(&watch, &YearWatch::checked);
    QSignalSpy failed(&watch, &YearWatch::checkFailed);
    watch.setLoadedVersion({1000, "20090301080000"});
    watch.start(plan(port, flags, password));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 15000);
    watch.stop();
    QCOMPARE(failed.first().first().toString(),
             cause.replace("%1", "127.0.0.1:" + QString::number(port))
                 .replace("%2", QString::number(unused)));
    QCOMPARE(checked.size(), 0);
    QCOMPARE(changed.size(), 0);
    if (server == "proxy")
        QCOMPARE(ftp.take(), QStringList());
}

// Failed checks wait twice as long each time, up to the cap; a success brings the interval back,
// and the next failure doubles from it again.
void TstYearWatch::backOff()
{
    LoggedServer server;
    QVERIFY(server.start(root_, outer_.filePath("ftp.log")));
    const int port = server.port;
    YearWatch watch(timing(200, 700));
    QSignalSpy checked(&watch, &YearWatch::checked);
    QList<qint64> delays, gaps;
    QElapsedTimer clock;
    connect(&watch, &YearWatch::checkFailed, this, [&] {
        if (clock.isValid())
            gaps.append(clock.elapsed());
        clock.start();
        delays.append(watch.nextDelay());
    });
    watch.setLoadedVersion(stampOfFile());
    watch.start(plan(port));
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 15000);
    QCOMPARE(watch.nextDelay(), 200);

    server.process.stop();
    QTRY_COMPARE_WITH_TIMEOUT(delays.size(), 4, 20000);
    QCOMPARE(delays, (QList<qint64>{400, 700, 700, 700}));
    QCOMPARE(watch.failures(), 4);
    // Each failed check came no sooner than the wait announced before it (a timer may fire a
    // little early).
    for (int i = 0; i < gaps.size(); ++i)
        QVERIFY2(gaps[i] >= delays[i] * 9 / 10, qPrintable(QString::number(gaps[i])));

    QVERIFY(server.start(root_, outer_.filePath("ftp.log"), {}, port));
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 2, 15000);
    QCOMPARE(watch.nextDelay(), 200);
    QCOMPARE(watch.failures(), 0);

    server.process.stop();
    QTRY_COMPARE_WITH_TIMEOUT(delays.size(), 5, 15000);
    QCOMPARE(delays.last(), 400);
}

// While paused (a fetch or an export runs) the server hears nothing, whatever the interval; pauses
// are counted (a fetch and an export at once); the last resume() brings the checks back.
void TstYearWatch::pauseKeepsChecksAway()
{
    LoggedServer server;
    QVERIFY(server.start(root_, outer_.filePath("ftp.log")));
    YearWatch watch(timing(200));
    QSignalSpy changed(&watch, &YearWatch::changed);
    QSignalSpy checked(&watch, &YearWatch::checked);
    QSignalSpy failed(&watch, &YearWatch::checkFailed);
    // The server's version already differs: any check would say so.
    watch.setLoadedVersion({999, "20090301080000"});
    watch.start(plan(server.port));
    watch.pause();
    QVERIFY(watch.paused());
    QTest::qWait(1000);
    watch.pause();
    watch.resume();
    QVERIFY(watch.paused());
    QTest::qWait(1000);
    QCOMPARE(server.take(), QStringList());
    QCOMPARE(checked.size() + failed.size() + changed.size(), 0);

    watch.resume();
    QVERIFY(!watch.paused());
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 15000);
    // A surplus resume() does not undo a later pause().
    watch.resume();
    watch.pause();
    const int before = checked.size();
    QTest::qWait(300);
    server.take();
    QTest::qWait(1000);
    QCOMPARE(server.take(), QStringList());
    QCOMPARE(checked.size(), before);
}

// A check under way when the watch is paused or stopped is cancelled at once and reports nothing,
// though the server (that never greets) would make it fail later; a resumed watch checks again.
void TstYearWatch::checkUnderWayCancelled_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("pause") << false;
    QTest::newRow("stop") << true;
}

void TstYearWatch::checkUnderWayCancelled()
{
    QFETCH(bool, stop);
    YearWatch watch(timing(100, 30 * 60 * 1000, 2));
    QSignalSpy checked(&watch, &YearWatch::checked);
    QSignalSpy failed(&watch, &YearWatch::checkFailed);
    watch.setLoadedVersion({1000, "20090301080000"});
    watch.start(plan(badPorts_["silent"]));
    QTRY_VERIFY_WITH_TIMEOUT(watch.checking(), 5000);
    QTest::qWait(200);
    if (stop)
        watch.stop();
    else
        watch.pause();
    QVERIFY(!watch.checking());
    // Past the step's time-out: the cancelled check would have failed by now.
    QTest::qWait(3000);
    QCOMPARE(failed.size() + checked.size(), 0);

    if (stop)
        watch.start(plan(badPorts_["good"]));
    else
        watch.resume();
    QTRY_VERIFY_WITH_TIMEOUT(stop ? checked.size() >= 1 : failed.size() >= 1, 15000);
}

// The check goes the way Open does: TLS (the certificate verified), through the SOCKS5 proxy,
// passive or active; SIZE and MDTM need no data connection.
void TstYearWatch::honoursConnectionSettings_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<bool>("tls");
    QTest::newRow("active") << "0^0^^0" << false;
    QTest::newRow("passive") << "1^0^^0" << false;
    QTest::newRow("SOCKS5") << "1^1^socks^0" << false;
    QTest::newRow("TLS") << "1^0^^1" << true;
    QTest::newRow("TLS through SOCKS5") << "1^1^socks^1" << true;
}

void TstYearWatch::honoursConnectionSettings()
{
    QFETCH(QString, flags);
    QFETCH(bool, tls);
    LoggedServer server;
    QStringList extra;
    if (tls)
        extra << "--tls-cert" << certs_ + "/server.pem";
    QVERIFY(server.start(root_, outer_.filePath("ftp.log"), extra));
    YearWatch watch(timing(100));
    QSignalSpy changed(&watch, &YearWatch::changed);
    QSignalSpy failed(&watch, &YearWatch::checkFailed);
    connect(&watch, &YearWatch::checked, &watch, &YearWatch::stop);
    watch.setLoadedVersion({999, "20090301080000"});
    watch.start(
        plan(server.port, flags.replace("socks", "127.0.0.1:" + QString::number(socksPort_))));
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 15000);
    QCOMPARE(failed.size(), 0);
    QStringList seen = server.take();
    if (tls) {
        QCOMPARE(seen.mid(0, 1), QStringList{"AUTH TLS"});
        QVERIFY2(seen.contains("PROT P"), qPrintable(seen.join('|')));
        seen.removeAll("AUTH TLS");
        seen.removeAll("PBSZ 0");
        seen.removeAll("PROT P");
    }
    QCOMPARE(seen, checkCommands());
}

void TstYearWatch::watchMinutesSetting_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("minutes");
    QTest::newRow("absent") << QVariant() << 5;
    QTest::newRow("ten") << QVariant("10") << 10;
    QTest::newRow("spaces") << QVariant(" 7 ") << 7;
    QTest::newRow("zero") << QVariant("0") << 1;
    QTest::newRow("negative") << QVariant("-3") << 1;
    QTest::newRow("not a number") << QVariant("five") << 5;
    QTest::newRow("fraction") << QVariant("2.5") << 5;
    QTest::newRow("above a day") << QVariant("100000") << 24 * 60;
}

void TstYearWatch::watchMinutesSetting()
{
    QFETCH(QVariant, value);
    QFETCH(int, minutes);
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "kelmora", "kelmora");
        if (value.isValid())
            settings.setValue("Kelmora/WatchMinutes", value);
        else
            settings.remove("Kelmora/WatchMinutes");
    }
    QCOMPARE(WatchMinutesSetting(), minutes);
    QCOMPARE(YearWatch::settingsTiming().intervalMs, qint64(minutes) * 60 * 1000);
    YearWatch watch;
    QCOMPARE(watch.nextDelay(), qint64(minutes) * 60 * 1000);
}

QTEST_GUILESS_MAIN(TstYearWatch)
#include "tst_yearwatch.moc"
