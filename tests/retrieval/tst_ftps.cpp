// Fetches over explicit TLS against real servers: pyftpdlib's TLS handler with a certificate
// from a CA made for the test (trusted through SSL_CERT_FILE), one with a self-signed certificate,
// one whose certificate names another host, a server without TLS, and the SOCKS5 proxy
// (microsocks). Each server logs the commands it receives, so a refusal can be checked to have
// happened before the user name and password were sent.
#include "profiles/PasswordScramble.h"
#include "profiles/Profile.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/YearFetch.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/retrieval/ZipMaker.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

// Starts five FTP servers and a SOCKS5 proxy once, then runs one YearFetch per table row against
// one of them. A row's server name selects both the port and the command log; its flags complete a
// profile line, which becomes a Profile, a FetchPlan and then a fetch. The outcome arrives through
// the finished signal, and the server's log is read only after the worker thread has ended. Each
// row is judged by the stage reached, the message, and which commands the server received in which
// order. init() clears the logs between rows, so a log covers a single fetch.
Q_DECLARE_METATYPE(YearFetch::Stage)

namespace {

// The served archive holds this many records, and a completed fetch must deliver exactly as many.
constexpr int YearRecords = 300;

// The commands a server logged, in order.
QStringList commandsIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Commands are logged with their arguments, such as "USER demo", so only the beginning is
// compared.
bool anyStartsWith(const QStringList &commands, const QString &prefix)
{
    return std::any_of(commands.begin(), commands.end(),
                       [&](const QString &c) { return c.startsWith(prefix); });
}

} // namespace

class TstFtps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void fetchOverTls_data();
    void fetchOverTls();

private:
    // Starts serve.py with extra arguments; returns its port, 0 on failure.
    int startServer(ServerProcess &server, const QString &name, const QStringList &extra);

    // Declared before the servers and so destroyed after them: they are stopped before their
    // directory is removed.
    QTemporaryDir outer_;
    QString work_, root_, certs_, previousDir_;
    ServerProcess trusted_, stranger_, wrongName_, plain_, cut_, socks_;
    // Keyed by the server names of the table, which are also the base names of the log files.
    QMap<QString, int> ports_;
    int socksPort_ = 0;
};

int TstFtps::startServer(ServerProcess &server, const QString &name, const QStringList &extra)
{
    // With an empty ready line start() returns after the first line printed, here the one that
    // announces the port: "PORT 40123" gives 40123.
    const QStringList out =
        server.start(ServerProcess::python(),
                     QStringList{QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/serve.py"),
                                 "--root", root_, "--user", "demo:secret", "--command-log",
                                 outer_.filePath(name + ".log")} +
                         extra,
                     QString());
    // The list is empty when the server did not start, ended early or printed nothing in time.
    if (out.isEmpty() || !out.first().startsWith("PORT "))
        return 0;
    return out.first().mid(5).toInt();
}

void TstFtps::initTestCase()
{
    // QSignalSpy can record the argument of finished only if its type is registered.
    qRegisterMetaType<YearFetch::Outcome>();
    QVERIFY(outer_.isValid());
    root_ = outer_.filePath("server");
    work_ = outer_.filePath("work");
    certs_ = outer_.filePath("certs");
    QVERIFY(QDir().mkpath(root_ + "/new"));
    QVERIFY(QDir().mkpath(work_));
    YearDataOptions options;
    options.year = 2009;
    options.records = YearRecords;
    options.seed = 2009;
    // The name is the year, the profile's suffix "net" and ".dat.zip"; the member inside has the
    // same name without ".zip".
    QVERIFY(writeZip(root_ + "/new/2009net.dat.zip",
                     {{"2009net.dat", YearDataGenerator::generate(options)}}));

    // The certificates must exist before the servers start, as their paths are on the servers'
    // command lines.
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedChannels);
    make.start(QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/make-certs.sh"), {certs_});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);

    const struct {
        const char *name;
        // A pointer, because the ServerProcess members own running processes and cannot be copied
        // into the table.
        ServerProcess *server;
        QStringList extra;
    } servers[] = {
        {"trusted", &trusted_, {"--tls-cert", certs_ + "/server.pem"}},
        {"stranger", &stranger_, {"--tls-cert", certs_ + "/stranger.pem"}},
        {"wrongname", &wrongName_, {"--tls-cert", certs_ + "/wrongname.pem"}},
        {"plain", &plain_, {}},
        // Its first download's data connection is cut after 2,000 bytes, then 226.
        {"cut", &cut_, {"--tls-cert", certs_ + "/server.pem", "--drop-after", "2000", "--cut-226"}},
    };
    for (const auto &s : servers) {
        const int port = startServer(*s.server, s.name, s.extra);
        QVERIFY2(port > 0, s.name);
        ports_[s.name] = port;
    }
    // microsocks announces no port, so a free one is chosen beforehand and startListening() probes
    // it until it accepts a connection.
    socksPort_ = ServerProcess::freePort();
    QVERIFY(socks_.startListening(
        "microsocks", {"-i", "127.0.0.1", "-p", QString::number(socksPort_)}, quint16(socksPort_)));
    // Applies to the whole process, so each row of fetchOverTls() must leave it as set here.
    qputenv("SSL_CERT_FILE", QFile::encodeName(certs_ + "/ca.pem"));
    previousDir_ = QDir::currentPath();
    // init() deletes the files of the current directory before each row, so this has to be the
    // work folder by then.
    QVERIFY(QDir::setCurrent(work_));
}

void TstFtps::cleanupTestCase()
{
    // Leaves the temporary directory before it is removed.
    QDir::setCurrent(previousDir_);
    for (ServerProcess *s : {&trusted_, &stranger_, &wrongName_, &plain_, &cut_, &socks_})
        s->stop();
}

void TstFtps::init()
{
    // Hidden files go too, so a row finds nothing left by the one before.
    for (const QString &name : QDir::current().entryList(QDir::Files | QDir::Hidden))
        QFile::remove(name);
    // Without this the first logged command could belong to an earlier row, and the check for
    // "AUTH TLS" would look at the wrong fetch.
    for (const QString &name : ports_.keys())
        QFile::remove(outer_.filePath(name + ".log"));
}

void TstFtps::fetchOverTls_data()
{
    QTest::addColumn<QString>("server");
    // The tail of the profile line: "1^0^^1" is passive, no SOCKS5, no proxy address, TLS. The
    // word socks stands for the proxy's address, which is known only at run time.
    QTest::addColumn<QString>("flags"); // field 8 (passive), 9 (SOCKS5), 11 (TLS) of the profile
    QTest::addColumn<bool>("trustCa");  // SSL_CERT_FILE names the test CA
    // A column's type must be known to Qt's meta-type system, hence the declaration of Stage at
    // the top.
    QTest::addColumn<YearFetch::Stage>("stage");
    // The expected beginning of the cause; fetchOverTls() puts the server's port in place of %1.
    QTest::addColumn<QString>("cause");
    // Compared only in rows whose plan uses TLS.
    QTest::addColumn<bool>("loggedIn"); // the server saw USER and PASS

    const QString untrusted = "Сертификатът на сървъра 127.0.0.1:%1 не е потвърден";
    QTest::newRow("passive") << "trusted"
                             << "1^0^^1" << true << YearFetch::Stage::Done << "" << true;
    // The passive flag is 0 here, but over SOCKS5 the client uses passive mode all the same.
    QTest::newRow("through the SOCKS5 proxy")
        << "trusted"
        << "0^1^socks^1" << true << YearFetch::Stage::Done << "" << true;
    // The same server and flags as in the first row; only the missing CA turns success into a
    // refusal.
    QTest::newRow("CA not in SSL_CERT_FILE nor the system's store")
        << "trusted"
        << "1^0^^1" << false << YearFetch::Stage::Connect << untrusted << false;
    QTest::newRow("self-signed certificate")
        << "stranger"
        << "1^0^^1" << true << YearFetch::Stage::Connect << untrusted << false;
    // A certificate that does not name the contacted host is refused with the same message as an
    // untrusted one.
    QTest::newRow("certificate for another name")
        << "wrongname"
        << "1^0^^1" << true << YearFetch::Stage::Connect << untrusted << false;
    // The proxy only relays: the certificate judged is still the FTP server's, and the message
    // names that server.
    QTest::newRow("self-signed certificate through the proxy")
        << "stranger"
        << "1^1^socks^1" << true << YearFetch::Stage::Connect << untrusted << false;
    const QString noTls = "Сървърът 127.0.0.1:%1 не предлага TLS (FTPS); нищо не е изпратено "
                          "без шифроване.";
    // TLS that was asked for is never replaced by plain FTP: the fetch ends at the connect stage
    // without a login.
    QTest::newRow("server without TLS")
        << "plain"
        << "1^0^^1" << true << YearFetch::Stage::Connect << noTls << false;
    QTest::newRow("server without TLS through the proxy")
        << "plain"
        << "1^1^socks^1" << true << YearFetch::Stage::Connect << noTls << false;
    // Field 11 "0" or absent: plain FTP, which the TLS server refuses at login.
    QTest::newRow("TLS off (0) against a TLS server")
        << "trusted"
        << "1^0^^0" << true << YearFetch::Stage::Connect << "Сървърът отказа входа" << true;
    // Fewer bytes than announced is a broken transfer, whatever the final reply says.
    QTest::newRow("data connection cut without a TLS close, then 226")
        << "cut"
        << "1^0^^1" << true << YearFetch::Stage::Download << "Връзката прекъсна след 1 kB." << true;
    // With the caret added at the end the line closes after the empty proxy field, so field 11 is
    // absent.
    QTest::newRow("no field 11: plain FTP")
        << "plain"
        << "1^0^" << true << YearFetch::Stage::Done << "" << true;
}

void TstFtps::fetchOverTls()
{
    QFETCH(QString, server);
    QFETCH(QString, flags);
    QFETCH(bool, trustCa);
    QFETCH(YearFetch::Stage, stage);
    QFETCH(QString, cause);
    QFETCH(bool, loggedIn);

    const int port = ports_.value(server);
    QVERIFY(port > 0);
    // Seven fixed fields, then the flags and a closing caret; the first row's line ends in
    // "^Нова^1^0^^1^". The password is scrambled, as a profile stores it.
    const QString line =
        QStringList{"Демо TLS", "127.0.0.1:" + QString::number(port),
                    "demo",     ScramblePassword("secret"),
                    "/new",     "net",
                    "Нова"}
            .join('^') +
        '^' + QString(flags).replace("socks", "127.0.0.1:" + QString::number(socksPort_)) + '^';
    const Profile profile = Profile::fromLine(line);
    const FetchPlan plan =
        FetchPlan::make(profile, false, QStringLiteral("2009"), 2009, 0, QDate(2010, 3, 15))
            .value();
    // Checks that field 11 reached the plan: "1^0^^1" ends in "^1", while "1^0^^0" and "1^0^" do
    // not.
    QCOMPARE(plan.tls, flags.endsWith("^1"));

    const QByteArray savedCa = qgetenv("SSL_CERT_FILE");
    if (!trustCa)
        qunsetenv("SSL_CERT_FILE");
    // A failing check returns from the function at once; the guard puts the CA back even then, so
    // later rows still trust it. It is declared before the fetch and therefore runs after the
    // fetch is destroyed.
    const auto restore = qScopeGuard([&] { qputenv("SSL_CERT_FILE", savedCa); });

    YearFetch fetch;
    // The spies are connected before start(), so no signal can be missed.
    QSignalSpy finished(&fetch, &YearFetch::finished);
    QSignalSpy ended(&fetch, &YearFetch::threadEnded);
    fetch.start(plan, {10, 10, 1 << 20});
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 30000);
    // The worker still talks to the server after handing over its result; only once it has ended
    // is the log complete.
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() == 1, 10000);
    const auto result = finished.first().first().value<YearFetch::Outcome>();
    QVERIFY2(result.stage == stage, qPrintable(QString::number(result.code) + " " + result.cause));

    const QStringList commands = commandsIn(outer_.filePath(server + ".log"));
    if (stage == YearFetch::Stage::Done) {
        QVERIFY(result.records);
        QCOMPARE(result.records->size(), YearRecords);
    } else {
        QVERIFY(!result.records);
        // arg() is applied only to texts that have a place for the port. The beginning is
        // compared, since the rest of the cause may vary.
        QVERIFY2(result.cause.startsWith(cause.contains("%1") ? cause.arg(port) : cause),
                 qPrintable(result.cause));
        // The step's message first, the reason on the second line.
        const QStringList message = YearFetch::failureMessage(result, "2009").split('\n');
        QCOMPARE(message.size(), 2);
        QCOMPARE(message[1], result.cause);
        if (stage == YearFetch::Stage::Connect)
            QCOMPARE(message[0], QStringLiteral("Грешка при връзката."));
    }
    if (plan.tls) {
        // TLS was asked for before anything else, and nothing went out in the clear after a
        // refusal: neither the user name nor the password reached the server.
        QVERIFY2(!commands.isEmpty() && commands.first() == "AUTH TLS",
                 qPrintable(commands.join('|')));
        // A login counts only when both commands arrived.
        QCOMPARE(anyStartsWith(commands, "USER ") && anyStartsWith(commands, "PASS "), loggedIn);
        // The comparison above would also hold if USER alone had been sent; after a refusal
        // neither may appear.
        if (!loggedIn)
            QVERIFY2(!anyStartsWith(commands, "USER") && !anyStartsWith(commands, "PASS"),
                     qPrintable(commands.join('|')));
        if (stage == YearFetch::Stage::Done) {
            // The data connection is protected too.
            QVERIFY2(commands.contains("PBSZ 0") && commands.contains("PROT P"),
                     qPrintable(commands.join('|')));
            // PROT P must come before the download, or the file would travel unencrypted. If no
            // RETR was logged, indexOf() gives -1 and the check fails as well.
            QVERIFY2(commands.indexOf("PROT P") <
                         commands.indexOf(QRegularExpression(QStringLiteral("RETR .*"))),
                     qPrintable(commands.join('|')));
        }
    } else {
        // A profile without TLS must not even try to negotiate it.
        QVERIFY(!anyStartsWith(commands, "AUTH"));
    }
}

// Needs no display: the fetch is driven through its signals alone, without a window.
QTEST_GUILESS_MAIN(TstFtps)
#include "tst_ftps.moc"
