// The fetch engine without a window: YearFetch (and through it FtpClient's reply handling) against
// a real FTP server (pyftpdlib) and a misbehaving one, one table of server behaviours, and cancel
// in each state.
#include "profiles/PasswordScramble.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/YearFetch.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/retrieval/ZipMaker.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <array>
#include <csignal>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The behaviour table has a Stage column, and QTest keeps table cells by their meta type, so the
// enum is declared as one before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(YearFetch::Stage)

namespace {

// Number of records generated for the good and the corrupt archive; a successful fetch must give
// back exactly this many.
constexpr int YearRecords = 300;

// The year doubles as the seed, so a test year's data comes from its arguments alone and not from
// the clock or a counter.
QByteArray yearData(int year, qint64 records)
{
    YearDataOptions options;
    options.year = year;
    options.records = records;
    options.seed = quint64(year);
    return YearDataGenerator::generate(options);
}

// Lists the current directory, not a fixed path, so it follows setCurrent(). QDir::System makes a
// FIFO appear as well, which one row expects to find again; the sorting lets the result be
// compared with a plain list.
QStringList workFiles()
{
    QStringList files = QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot);
    files.sort();
    return files;
}

// Deletes everything in the current directory, so it may run only once initTestCase() has moved
// the process into its temporary folder.
void clearWork()
{
    // The list is complete before the first removal, so deleting inside the loop does not disturb
    // it. QFile::remove() fails on a directory, and only then is the recursive removal tried.
    for (const QString &name : workFiles())
        if (!QFile::remove(name))
            QDir(name).removeRecursively();
}

// Lowers the process's file size limit for one case, so that a write fails as on a full disk.
struct FileSizeLimit {
    rlimit saved{};
    bool active = false;
    // Writing past the limit raises SIGXFSZ, whose default action ends the process; with the
    // signal ignored, the write returns an error that the fetch can report.
    void set(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_IGN);
        // Starting from the saved values keeps the hard limit as it was. Only the soft limit
        // drops, and a process may raise that again up to the hard limit without privileges.
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // Restores the limit on every way out of the scope, including the early return of a failed
    // QVERIFY. If set() was not called or did not succeed, there is nothing to restore.
    ~FileSizeLimit()
    {
        if (active)
            setrlimit(RLIMIT_FSIZE, &saved);
    }
};

// A port on 127.0.0.1 whose accept queue is full: a connection request there stays unanswered
// (the kernel drops it), so a client stays in its connect() until it gives up.
struct UnansweredPort {
    // A value of -1 marks a socket that was not opened, which the destructor then skips.
    int listener = -1, queued = -1;
    // Stays 0 unless the whole setup succeeded; initTestCase() checks that before the port is
    // used.
    quint16 port = 0;
    UnansweredPort()
    {
        // The port in the zeroed address is 0, so bind() lets the kernel pick a free one and
        // getsockname() writes the chosen number back into the same structure for the connect()
        // below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // SOCK_CLOEXEC keeps the listener out of the server processes started later; a copy
        // inherited there would hold the port open beyond this object's life.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        // Backlog 0 takes one connection, never accepted; it fills the queue.
        queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // This connect() succeeds without an accept(), because the kernel completes the handshake
        // by itself. The port is published only after that, when the queue is known to be
        // occupied.
        if (queued >= 0 && ::connect(queued, reinterpret_cast<sockaddr *>(&address), length) == 0)
            port = ntohs(address.sin_port);
    }
    ~UnansweredPort()
    {
        if (queued >= 0)
            ::close(queued);
        if (listener >= 0)
            ::close(listener);
    }
};

// Connected socket pairs holding the lowest free descriptor numbers, as the next connections of
// the program would.
struct SocketPairs {
    QList<std::array<int, 2>> pairs;
    // The kernel hands out the lowest free descriptor numbers, so 32 pairs take the 64 lowest
    // ones, among them those a finished worker has just given back. A pair that can't be made is
    // left out.
    explicit SocketPairs(int count)
    {
        for (int i = 0; i < count; ++i) {
            std::array<int, 2> fds{-1, -1};
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) == 0)
                pairs.append(fds);
        }
    }
    ~SocketPairs()
    {
        for (const auto &fds : std::as_const(pairs)) {
            ::close(fds[0]);
            ::close(fds[1]);
        }
    }
    // The descriptors one of whose ends was shut down since.
    QList<int> shutDown() const
    {
        // Sends one byte from each end; after a shutdown the send fails, and MSG_NOSIGNAL turns
        // the SIGPIPE into an error return. Nobody reads the bytes, but a few of them fit the
        // socket buffers, and MSG_DONTWAIT rules out blocking in any case.
        QList<int> broken;
        for (const auto &fds : pairs)
            for (int end = 0; end < 2; ++end)
                if (::send(fds[end], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
                    broken.append(fds[end]);
        return broken;
    }
};

} // namespace

// The servers and archives are made once and shared by all tests, while the working folder is
// emptied before every test row. The current directory belongs to the whole process and the fetch
// writes its files there, so a test that changes it has to change it back.
class TstYearFetch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void serverBehaviour_data();
    void serverBehaviour();
    void cancelInEachState_data();
    void cancelInEachState();
    void cancelDuringConnectLeavesLaterSocketsAlone();
    void passwordNeverShown();
    void lineBreaksRefused_data();
    void lineBreaksRefused();
    void noRoomOnDisk();

private:
    FetchPlan plan(const QString &host, int port, const QString &dir, const QString &suffix,
                   int year, const QString &password = QStringLiteral("secret")) const;

    // The misbehaving server gets this path on its command line and writes to it; the tests only
    // read it.
    QString badLog() const { return outer_.filePath("bad.log"); }
    // The commands the misbehaving server's mode received so far.
    QStringList commandsOf(const QString &mode) const
    {
        // Log lines have the form "mode command". With mode "good" the prefix is "good " of 5
        // bytes, so "good USER demo" yields "USER demo"; the space stops a mode from matching a
        // longer one that begins alike. A log that can't be opened counts as no commands.
        QFile file(badLog());
        QStringList commands;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (line.startsWith(mode.toUtf8() + ' '))
                    commands.append(QString::fromUtf8(line.mid(mode.size() + 1)));
        return commands;
    }

    // Holds the server root, the working folder, the log and the mount point for the small disk;
    // its destructor removes them all.
    QTemporaryDir outer_;
    QString work_;
    QString previousDir_;
    ServerProcess ftp_, bad_;
    UnansweredPort unanswered_;
    // Maps a server mode to its port. Looking up an unknown mode with value() gives 0, which
    // serverBehaviour() rejects before it starts a fetch.
    QMap<QString, int> badPorts_;
    int ftpPort_ = 0;
    // Size of the good archive in bytes. It tells when a transfer has delivered everything
    // although the final reply is missing, and it sets the size of the small disk in
    // noRoomOnDisk().
    qint64 archiveSize_ = 0;
};

// The order matters: the archives are written before the servers that hand them out start, and the
// current directory changes last, once everything else has succeeded.
void TstYearFetch::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant, so the type must be registered before the
    // first spy on finished() is made.
    qRegisterMetaType<YearFetch::Outcome>();
    QVERIFY(outer_.isValid());
    const QString root = outer_.filePath("server");
    work_ = outer_.filePath("work");
    QVERIFY(QDir().mkpath(root + "/new"));
    QVERIFY(QDir().mkpath(work_));
    QVERIFY(
        writeZip(root + "/new/2009net.dat.zip", {{"2009net.dat", yearData(2009, YearRecords)}}));
    QVERIFY(writeZip(root + "/new/2007corrupt.dat.zip",
                     {{"2007corrupt.dat", yearData(2009, YearRecords)}}));
    {
        // The inner block closes the file, and so flushes it, before a server can read it. A zip
        // local header takes 30 bytes and this name 15, so without an extra field the data begins
        // at 45 and bytes 60 to 119 lie inside it.
        QFile f(root + "/new/2007corrupt.dat.zip");
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // XOR with a value other than zero changes each of the 60 bytes for certain and leaves the
        // length alone, so the transfer itself succeeds and the damage shows only on unpacking.
        for (int i = 60; i < 120; ++i)
            bytes[i] = char(bytes[i] ^ 0x5A);
        // readAll() left the position at the end; without the seek the changed bytes would be
        // appended after the old ones.
        f.seek(0);
        f.write(bytes);
    }
    // A sound archive whose only entry has another name than the year file, so that the search for
    // the entry fails and not the decompression.
    QVERIFY(writeZip(root + "/new/2006other.dat.zip", {{"Kelmora.txt", "not the year"}}));
    archiveSize_ = QFileInfo(root + "/new/2009net.dat.zip").size();

    const QString fixtures = QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/");
    const QStringList ftpOut =
        ftp_.start(ServerProcess::python(),
                   {fixtures + "serve.py", "--root", root, "--user", "demo:secret"}, QString());
    QVERIFY2(!ftpOut.isEmpty() && ftpOut.first().startsWith("PORT "), qPrintable(ftpOut.join('|')));
    // Skips the five characters of "PORT ", so "PORT 2121" gives 2121.
    ftpPort_ = ftpOut.first().mid(5).toInt();
    const QStringList badOut = bad_.start(
        ServerProcess::python(),
        {fixtures + "badftp.py", "--file", root + "/new/2009net.dat.zip", "--log", badLog()},
        QStringLiteral("READY"));
    QVERIFY2(badOut.contains("READY"), qPrintable(badOut.join('|')));
    // Lines of two words are a mode and its port, such as "stall 40001"; the single word READY has
    // one part and is passed over.
    for (const QString &line : badOut) {
        const QStringList parts = line.split(' ');
        if (parts.size() == 2)
            badPorts_[parts[0]] = parts[1].toInt();
    }
    QVERIFY(unanswered_.port);
    badPorts_["unanswered"] = unanswered_.port;
    // Remembered so that cleanupTestCase() can leave the temporary folder again before it is
    // deleted.
    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work_));
}

void TstYearFetch::cleanupTestCase()
{
    QDir::setCurrent(previousDir_);
    ftp_.stop();
    bad_.stop();
}

// QTest calls this before every row of a data-driven test too, so files left by one row, even a
// failed one, don't show up in the next row's file list.
void TstYearFetch::init()
{
    clearWork();
}

// Builds a plan the way the program does, from a profile line with fields separated by '^'.
// Counted from 0, field 1 is host:port, 2 the user, 3 the scrambled password, 4 the directory and
// 5 the suffix. value() needs an accepted line, so texts with line breaks are tested elsewhere; an
// empty directory does pass and is reported by the fetch.
FetchPlan TstYearFetch::plan(const QString &host, int port, const QString &dir,
                             const QString &suffix, int year, const QString &password) const
{
    const QString line = QStringList{"x",    host + ":" + QString::number(port),
                                     "demo", ScramblePassword(password),
                                     dir,    suffix,
                                     "Нова", "1",
                                     "0",    ""}
                             .join('^') +
                         '^';
    // The date is a constant, so the plan does not depend on the day the tests run.
    return FetchPlan::make(Profile::fromLine(line), false, QString::number(year), year, 0,
                           QDate(2010, 3, 15))
        .value();
}

void TstYearFetch::serverBehaviour_data()
{
    QTest::addColumn<QString>(
        "server"); // "ftp", "closed", "nohost" or a mode of the misbehaving server
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("suffix");
    // Year and suffix together name the remote file: 2009 and "net" ask for 2009net.dat.zip. A
    // year without an archive, such as 2011, gives the missing file.
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("password");
    // Seconds allowed for a step, and next to it the seconds a slow transfer is tolerated. Rows
    // that wait for a time-out set 1 or 2; the others stay well above what a local server needs.
    QTest::addColumn<int>("stepTimeout");
    QTest::addColumn<int>("stallLimit");
    // Two more values occur: "tls" makes the plan demand TLS, and "limit" lowers the download
    // limit. They change the arguments of the fetch, not the folder.
    QTest::addColumn<QString>("before"); // "fifo", "fsize": what the case prepares locally
    QTest::addColumn<YearFetch::Stage>("stage");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("cause"); // a regular expression
    // What must be in the working folder afterwards, by name only. The file listed may be
    // incomplete, and in the FIFO row it is the FIFO itself, which the fetch must leave in place.
    QTest::addColumn<QStringList>("files");

    using S = YearFetch::Stage;
    const QStringList none;
    const QStringList partial{"2009net.dat.zip"};
    // Returns a pointer because a lambda's deduced return type drops the reference, and QTestData
    // can't be copied.
    const auto row = [](const char *name) { return &QTest::newRow(name); };
    *row("good server") << "ftp"
                        << "/new"
                        << "net" << 2009 << "secret" << 15 << 60 << "" << S::Done << 226 << ""
                        << none;
    *row("nobody listens") << "closed"
                           << "/new"
                           << "net" << 2009 << "secret" << 15 << 60 << "" << S::Connect << 500
                           << "^Сървърът 127\\.0\\.0\\.1:\\d+ отказа връзката\\.$" << none;
    *row("host not found") << "nohost"
                           << "/new"
                           << "net" << 2009 << "secret" << 5 << 60 << "" << S::Connect << 500
                           << "^Сървърът „kelmora-no-such-host\\.invalid“ не е намерен\\.$" << none;
    *row("greeting never comes") << "silent"
                                 << "/new"
                                 << "net" << 2009 << "secret" << 1 << 60 << "" << S::Connect << 426
                                 << "^Няма отговор от сървъра в рамките на 1 s\\.$" << none;
    *row("wrong password") << "ftp"
                           << "/new"
                           << "net" << 2009 << "wrong" << 15 << 60 << "" << S::Connect << 530
                           << "^Сървърът отказа входа \\(530\\)" << none;
    *row("login refused") << "login_refused"
                          << "/new"
                          << "net" << 2009 << "secret" << 15 << 60 << "" << S::Connect << 530
                          << "^Сървърът отказа входа \\(530\\)" << none;
    *row("TYPE refused") << "type_refused"
                         << "/new"
                         << "net" << 2009 << "secret" << 15 << 60 << "" << S::TransferType << 504
                         << "^Сървърът не поддържа командата TYPE \\(504\\)\\.$" << none;
    *row("TYPE never answered") << "mute_after_login"
                                << "/new"
                                << "net" << 2009 << "secret" << 1 << 60 << "" << S::TransferType
                                << 426 << "^Няма отговор от сървъра в рамките на 1 s\\.$" << none;
    *row("missing directory") << "ftp"
                              << "/missing"
                              << "net" << 2009 << "secret" << 15 << 60 << "" << S::Directory << 550
                              << "^Сървърът няма директория „/missing“ \\(550\\)\\.$" << none;
    *row("empty directory field") << "ftp"
                                  << ""
                                  << "net" << 2009 << "secret" << 15 << 60 << "" << S::Directory
                                  << 200 << "^В настройките на връзката няма директория\\.$"
                                  << none;
    *row("missing file") << "ftp"
                         << "/new"
                         << "net" << 2011 << "secret" << 15 << 60 << "" << S::Size << 550
                         << "^Сървърът няма файла „2011net\\.dat\\.zip“ \\(550\\)\\.$" << none;
    *row("SIZE refused") << "size_refused"
                         << "/new"
                         << "net" << 2009 << "secret" << 15 << 60 << "" << S::Size << 502
                         << "^Сървърът не поддържа командата SIZE \\(502\\)\\.$" << none;
    *row("RETR refused") << "retr_refused"
                         << "/new"
                         << "net" << 2009 << "secret" << 15 << 60 << "" << S::Download << 550
                         << "^Сървърът няма файла „2009net\\.dat\\.zip“ \\(550\\)\\.$" << partial;
    *row("connection lost halfway") << "drop_half"
                                    << "/new"
                                    << "net" << 2009 << "secret" << 15 << 60 << "" << S::Download
                                    << 426 << "^Връзката прекъсна след \\d+ kB\\.$" << partial;
    *row("stall") << "stall"
                  << "/new"
                  << "net" << 2009 << "secret" << 15 << 1 << "" << S::Download << 426
                  << "^Преносът спря: под 1 KiB за 1 s\\.$" << partial;
    *row("one byte a second") << "drip"
                              << "/new"
                              << "net" << 2009 << "secret" << 15 << 2 << "" << S::Download << 426
                              << "^Преносът спря: под 1 KiB за 2 s\\.$" << partial;
    *row("more than announced")
        << "oversize"
        << "/new"
        << "net" << 2009 << "secret" << 15 << 60 << "" << S::Download << 550
        << "^Сървърът изпраща повече от обявените \\d+ байта; изтеглянето е спряно\\.$" << none;
    *row("final reply withheld, all data here")
        << "no_final"
        << "/new"
        << "net" << 2009 << "secret" << 2 << 60 << "" << S::Done << 226 << "" << none;
    *row("QUIT never answered") << "quit_silent"
                                << "/new"
                                << "net" << 2009 << "secret" << 60 << 60 << "" << S::Done << 226
                                << "" << none;
    *row("FIFO under the local name")
        << "ftp"
        << "/new"
        << "net" << 2009 << "secret" << 15 << 60 << "fifo" << S::Download << 550
        << "^Под името „2009net\\.dat\\.zip“ .* не е обикновен файл\\.$" << partial;
    *row("write fails (file size limit)")
        << "ftp"
        << "/new"
        << "net" << 2009 << "secret" << 15 << 60 << "fsize" << S::Download << 550
        << "^Файлът „2009net\\.dat\\.zip“ не може да бъде записан: файлът надхвърля "
           "позволения размер\\.$"
        << none;
    *row("TLS required, AUTH answered 530")
        << "auth_530"
        << "/new"
        << "net" << 2009 << "secret" << 15 << 60 << "tls" << S::Connect << 530
        << "^Сървърът 127\\.0\\.0\\.1:\\d+ не предлага TLS \\(FTPS\\); нищо не е изпратено без "
           "шифроване\\.$"
        << none;
    *row("fewer bytes than announced, then 226")
        << "short_226"
        << "/new"
        << "net" << 2009 << "secret" << 15 << 60 << "" << S::Download << 426
        << "^Връзката прекъсна след \\d+ kB\\.$" << partial;
    *row("SIZE of 1 TB") << "huge"
                         << "/new"
                         << "net" << 2009 << "secret" << 15 << 60 << "" << S::Download << 550
                         << "^Сървърът обявява файл от 1048576 MB — повече от позволените "
                            "4096 MB за едно изтегляне\\.$"
                         << none;
    *row("file above the download limit")
        << "ftp"
        << "/new"
        << "net" << 2009 << "secret" << 15 << 60 << "limit" << S::Download << 550
        << "^Сървърът обявява файл от \\d+ kB — повече от позволените 1 kB за едно изтегляне\\.$"
        << none;
    *row("corrupt archive") << "ftp"
                            << "/new"
                            << "corrupt" << 2007 << "secret" << 15 << 60 << "" << S::Unpack << 226
                            << "^Файлът „2007corrupt\\.dat“ в архива е повреден\\.$"
                            << QStringList{"2007corrupt.dat.zip"};
    *row("archive without the year file")
        << "ftp"
        << "/new"
        << "other" << 2006 << "secret" << 15 << 60 << "" << S::Unpack << 226
        << "^Архивът няма файл „2006other\\.dat“\\.$" << QStringList{"2006other.dat.zip"};
}

void TstYearFetch::serverBehaviour()
{
    QFETCH(QString, server);
    QFETCH(QString, dir);
    QFETCH(QString, suffix);
    QFETCH(int, year);
    QFETCH(QString, password);
    QFETCH(int, stepTimeout);
    QFETCH(int, stallLimit);
    QFETCH(QString, before);
    QFETCH(YearFetch::Stage, stage);
    QFETCH(int, code);
    QFETCH(QString, cause);
    QFETCH(QStringList, files);

    // The rows differ in whom they reach: "closed" takes a free port where nobody listens,
    // "nohost" a name under .invalid, a domain reserved so that it does not resolve, and other
    // names a mode of the misbehaving server.
    QString host = "127.0.0.1";
    int port = ftpPort_;
    if (server == "closed")
        port = ServerProcess::freePort();
    else if (server == "nohost")
        host = "kelmora-no-such-host.invalid";
    else if (server != "ftp")
        port = badPorts_.value(server);
    QVERIFY(port > 0);

    // Declared before the fetch and so destroyed after it: the lowered limit holds for as long as
    // the fetch object exists.
    FileSizeLimit limit;
    if (before == "fifo")
        QCOMPARE(::mkfifo("2009net.dat.zip", 0600), 0);
    else if (before == "fsize")
        limit.set(4096);

    FetchPlan fetchPlan = plan(host, port, dir, suffix, year, password);
    fetchPlan.tls = before == "tls";
    YearFetch::Limits limits{stepTimeout, stallLimit, 1 << 20};
    // The download limit counts bytes: 1000 appears as "1 kB" in the expected message. The other
    // rows keep the default, which the 1 TB row sees as 4096 MB.
    if (before == "limit")
        limits.downloadLimit = 1000;

    YearFetch fetch;
    // Both spies are connected before start(), so no signal of the worker can come too early to be
    // counted.
    QSignalSpy finished(&fetch, &YearFetch::finished);
    QSignalSpy ended(&fetch, &YearFetch::threadEnded);
    fetch.start(fetchPlan, limits);
    QVERIFY(fetch.running());
    // The quit of a server that never answers it would hold the result for the whole step time.
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 20000);
    const auto result = finished.first().first().value<YearFetch::Outcome>();
    // The fetch no longer counts as running once the result is out, even if its thread is still
    // busy saying goodbye to the server.
    QVERIFY(!fetch.running());
    QVERIFY2(result.stage == stage, qPrintable(QString::number(result.code) + " " + result.cause));
    // A completed fetch in the table has code 226, and there the records are checked instead. The
    // unpack failures also expect 226, but their stage is not Done, so their code is compared.
    if (stage != YearFetch::Stage::Done || code != 226)
        QCOMPARE(result.code, code);
    if (stage == YearFetch::Stage::Done) {
        QVERIFY(result.cause.isEmpty());
        QVERIFY(result.records);
        QCOMPARE(result.records->size(), YearRecords);
    } else {
        // A failure must not hand over records, not even when the transfer was complete and only
        // the unpacking failed.
        QVERIFY(!result.records);
        QVERIFY2(QRegularExpression(cause).match(result.cause).hasMatch(),
                 qPrintable(result.cause));
        // The message keeps the step's own text first, then the cause.
        const QStringList lines =
            YearFetch::failureMessage(result, QString::number(year)).split('\n');
        // Exactly two lines also means that the cause itself has no line break; otherwise the
        // split would give more.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1], result.cause);
    }
    // Looked at right after finished() and without waiting for the thread, so the fetch must have
    // tidied up before it reports.
    QCOMPARE(workFiles(), files);
    // Here the worker still waits for the answer to QUIT with a step time of 60 s; without the
    // cancel, the 5 s allowed below would run out.
    if (server == "quit_silent")
        fetch.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() == 1, 5000);
}

void TstYearFetch::cancelInEachState_data()
{
    QTest::addColumn<QString>("server");
    // The step in which the cancel is to arrive; the test waits until the fetch has reported it.
    QTest::addColumn<YearFetch::Step>("step");
    QTest::newRow("connect: silent greeting") << "silent" << YearFetch::Step::Connect;
    QTest::newRow("check: TYPE never answered") << "mute_after_login" << YearFetch::Step::Check;
    QTest::newRow("download: stalled") << "stall" << YearFetch::Step::Download;
    QTest::newRow("download: dripping") << "drip" << YearFetch::Step::Download;
    QTest::newRow("final reply withheld") << "no_final" << YearFetch::Step::Download;
}

// Cancel ends the worker at once in every state: no result, the partial file gone.
void TstYearFetch::cancelInEachState()
{
    QFETCH(QString, server);
    QFETCH(YearFetch::Step, step);
    YearFetch fetch;
    QSignalSpy finished(&fetch, &YearFetch::finished);
    QSignalSpy ended(&fetch, &YearFetch::threadEnded);
    QList<YearFetch::Step> steps;
    connect(&fetch, &YearFetch::stepChanged, this, [&](YearFetch::Step s) { steps.append(s); });
    // The start of the transfer is noted as Download, so one wait for the last entry serves all
    // rows.
    connect(&fetch, &YearFetch::transferStarted, this,
            [&] { steps.append(YearFetch::Step::Download); });
    fetch.start(plan("127.0.0.1", badPorts_.value(server), "/new", "net", 2009), {60, 60, 0});
    QTRY_VERIFY_WITH_TIMEOUT(!steps.isEmpty() && steps.last() == step, 10000);
    // Waits for the first bytes, so that the cancel hits a transfer under way and not one just
    // being opened.
    if (step == YearFetch::Step::Download)
        QTRY_VERIFY_WITH_TIMEOUT(fetch.byteCount() > 0, 10000);
    // With all bytes counted, only the server's final reply is outstanding, and that is the moment
    // this row is about.
    if (server == "no_final")
        QTRY_VERIFY_WITH_TIMEOUT(fetch.byteCount() == archiveSize_, 10000);
    // Proves that there is a file to remove; otherwise the empty folder after the cancel would say
    // nothing.
    if (step == YearFetch::Step::Download)
        QVERIFY(QFile::exists("2009net.dat.zip"));
    if (step == YearFetch::Step::Check)
        QCOMPARE(steps, (QList<YearFetch::Step>{YearFetch::Step::Connect, YearFetch::Step::Login,
                                                YearFetch::Step::Check}));

    fetch.cancel();
    QVERIFY(!fetch.running());
    // Far below any time-out of the servers' making (60 s here).
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() == 1, 2000);
    QCOMPARE(workFiles(), QStringList());
    // Runs the event loop a little longer, so that a finished() still queued from the worker would
    // be delivered and counted.
    QTest::qWait(100);
    QCOMPARE(finished.size(), 0);

    // The numbers of the worker's sockets are free again and go to the next connections; a later
    // cancel (the fetch's destructor runs one too) must not shut those down.
    const SocketPairs next(32);
    // Checked once before the second cancel, so that a failure after it can be blamed on that
    // cancel alone.
    QCOMPARE(next.shutDown(), QList<int>());
    fetch.cancel();
    QCOMPARE(next.shutDown(), QList<int>());
}

// A cancel while the worker's connect() waits for an answer: curl may then close that socket
// without its close callback, and the number it frees goes to the next connection (the next
// fetch's). A later cancel of the old fetch (its destructor runs one) must leave that alone.
// Where the cancel lands in curl's loop varies, so it is tried at several moments.
void TstYearFetch::cancelDuringConnectLeavesLaterSocketsAlone()
{
    // The waits run from 10 ms in round 0 to 10 + 25 * 11 = 285 ms in round 11. The fetch's own
    // limits are 60 s, so in each round it is the cancel that ends the connect.
    for (int round = 0; round < 12; ++round) {
        YearFetch fetch;
        QSignalSpy ended(&fetch, &YearFetch::threadEnded);
        fetch.start(plan("127.0.0.1", unanswered_.port, "/new", "net", 2009), {60, 60, 0});
        QTest::qWait(10 + 25 * round);
        fetch.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(ended.size() == 1, 2000);
        // Made only after the thread has ended, because the worker's descriptor numbers must be
        // free before the pairs can take them.
        const SocketPairs next(32);
        // The pairs are closed before the fetch is destroyed, so it takes this explicit cancel to
        // test what its destructor would do.
        fetch.cancel();
        QVERIFY2(next.shutDown().isEmpty(), qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

namespace {

// Support-log lines, written from the fetch's worker thread.
QMutex logMutex;
QStringList logLines;

// Puts the category before the text, which is why the checks below look for lines such as
// "kelmora.ftp > USER demo". The lock is needed since the worker and the test thread can both log.
void recordLog(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    const QMutexLocker lock(&logMutex);
    logLines.append(QString::fromLatin1(context.category) + u' ' + text);
}

} // namespace

// No text a fetch produces holds the password: neither its messages nor the support log, which
// does hold the FTP dialogue.
void TstYearFetch::passwordNeverShown()
{
    const QString password = "Sekret-7391";
    QLoggingCategory::setFilterRules(QStringLiteral("kelmora.ftp=true"));
    logLines.clear();
    qInstallMessageHandler(recordLog);
    // Runs on the early return of a failed check too, so later tests don't go on logging into the
    // list.
    const auto restore = qScopeGuard([] {
        qInstallMessageHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
    });
    // The two modes complement each other: the refused login brings the 530 reply, and the refused
    // TYPE gets past the login to a later command.
    for (const QString &server : {QString("login_refused"), QString("type_refused")}) {
        YearFetch fetch;
        QSignalSpy finished(&fetch, &YearFetch::finished);
        fetch.start(plan("127.0.0.1", badPorts_.value(server), "/new", "net", 2009, password),
                    {15, 60, 0});
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 20000);
        const auto result = finished.first().first().value<YearFetch::Outcome>();
        QVERIFY(!result.cause.isEmpty());
        QVERIFY(!YearFetch::failureMessage(result, "2009").contains(password));
    }
    // Taken for the reading as well, as the list may be written from another thread while the
    // handler is installed.
    const QMutexLocker lock(&logMutex);
    const QString log = logLines.join(u'\n');
    // These positive checks come first: an empty log would also be free of the password and prove
    // nothing.
    QVERIFY2(log.contains("kelmora.ftp > USER demo"), qPrintable(log));
    QVERIFY2(log.contains("kelmora.ftp > PASS ****"), qPrintable(log));
    QVERIFY2(log.contains("kelmora.ftp < 530"), qPrintable(log));
    QVERIFY2(log.contains("kelmora.ftp > TYPE I"), qPrintable(log));
    QVERIFY(!log.contains(password));
    // The scrambled form from the profile must not appear either.
    QVERIFY(!log.contains(ScramblePassword(password)));
}

void TstYearFetch::lineBreaksRefused_data()
{
    QTest::addColumn<int>("field"); // of the profile line
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::newRow("password") << 3 << "S3cr3t\r\nDELE 2025net.dat.zip\r\nSITE CHMOD 777 /"
                              << "Password";
    QTest::newRow("user name") << 2 << "demo\r\nDELE 2009net.dat.zip"
                               << "Username";
    // Put together from pieces because a string literal converted to QString ends at its first
    // NUL, and the "x" after it would be lost.
    QTest::newRow("user name with NUL") << 2 << QString("demo") + QChar(0) + "x"
                                        << "Username";
    // A lone CR here and a lone LF in the next row: each must be refused by itself, not only as a
    // pair.
    QTest::newRow("directory") << 4 << "/new\rDELE 2009net.dat.zip"
                               << "Directory";
    QTest::newRow("file suffix") << 5 << "net\nDELE x"
                                 << "Суфикс на файл";
    QTest::newRow("host") << 1 << "127.0.0.1\r\nDELE x"
                          << "Host[:port]";
    QTest::newRow("proxy") << 9 << "127.0.0.1\n:1080"
                           << "Server:port";
}

// A text from the profile file that would end an FTP command early (CR, LF, NUL) is refused before
// anything is sent, naming the connection and the field; the client refuses it on its own too.
void TstYearFetch::lineBreaksRefused()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, label);
    const int port = badPorts_.value("good");
    QStringList fields{"Демо", "127.0.0.1:" + QString::number(port),
                       "demo", ScramblePassword("secret"),
                       "/new", "net",
                       "Нова", "1",
                       "0",    ""};
    // The password is stored scrambled, so the forbidden characters are scrambled along with it;
    // the refusal has to work for this form of the field as well.
    fields[field] = field == 3 ? ScramblePassword(text) : text;
    if (field == 9)
        fields[8] = "1";
    const Result<FetchPlan> refused = FetchPlan::make(Profile::fromLine(fields.join('^') + '^'),
                                                      false, "2009", 2009, 0, QDate(2010, 3, 15));
    QVERIFY(!refused.ok());
    QCOMPARE(refused.why(),
             QStringLiteral("Полето \"%1\" на връзката „Демо“ съдържа знак за нов ред или "
                            "нулев знак (NUL); нищо не е изпратено на сървъра.")
                 .arg(label));

    // The log keeps growing over all rows and tests, so the count taken now marks where this row's
    // commands begin.
    const int seen = int(commandsOf("good").size());
    // The second half goes past the plan and gives the same text straight to the client, each row
    // through the one setter that matches its field.
    FtpClient client;
    client.setHostName(field == 1 ? text : QStringLiteral("127.0.0.1"));
    client.setPort(QString::number(port));
    client.setUserName(field == 2 ? text : QStringLiteral("demo"));
    client.setPassWord(field == 3 ? text : QStringLiteral("secret"));
    if (field == 9) {
        client.setConnectionType(FtpClient::ftpSocks5);
        client.setSocksServer(text);
    }
    client.setHostDirName(field == 4 ? text : QStringLiteral("/new"));
    const bool connected = client.Connect();
    // Directory and suffix play no part in the login, so connecting must succeed and the refusal
    // comes from the later calls.
    if (field == 4 || field == 5) {
        // Texts of later commands are refused where the command is made.
        QVERIFY(connected);
        // ChangeDirectory() stands first, so it is called in both rows, but only the directory row
        // demands that it fail. Size() must then fail in both, as the file name holds the bad text
        // each time.
        QVERIFY(!client.ChangeDirectory() || field == 5);
        client.setHostFileName(text);
        QVERIFY(!client.Size());
        client.Abort();
    } else {
        QVERIFY(!connected);
    }
    // Gives the server's process time to write its log before the absence of commands is judged.
    QTest::qWait(200);
    const QStringList commands = commandsOf("good").mid(seen);
    // Looks for the tails of the test texts: had a line break got through, "net\nDELE x" would
    // appear as a command of its own starting with DELE.
    for (const QString &command : commands)
        QVERIFY2(!command.startsWith("DELE") && !command.startsWith("SITE") &&
                     !command.startsWith("x"),
                 qPrintable(commands.join('|')));
    // In the other rows nothing at all may have been sent, not even a harmless USER.
    if (field != 4 && field != 5)
        QCOMPARE(commands, QStringList());
}

// An honest year larger than the free space of the working folder is refused at once, naming
// the folder and the room it needs, and leaves nothing behind.
void TstYearFetch::noRoomOnDisk()
{
    if (::geteuid() != 0)
        QSKIP("Mounting a small tmpfs needs root; the download-limit rows cover the refusal.");
    const QString small = outer_.filePath("small");
    QVERIFY(QDir().mkpath(small));
    // Room for the archive, not for the year unpacked beside it.
    const QByteArray options = "size=" + QByteArray::number((archiveSize_ * 3 / 4096 + 1) * 4096);
    // The size is three times the archive, taken to the next multiple of 4096: an archive of 10000
    // bytes gives 30000 / 4096 = 7, plus 1, so 8 pages or 32768 bytes.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, options.constData()) !=
        0)
        QSKIP("No tmpfs could be mounted here (no CAP_SYS_ADMIN).");
    // Leaves the folder first, then unmounts; MNT_DETACH takes the mount away even if something
    // still uses it. Set up before the fetch, the guard runs after the fetch has been destroyed.
    const auto unmount = qScopeGuard([&] {
        QDir::setCurrent(work_);
        ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
    });
    QVERIFY(QDir::setCurrent(small));

    YearFetch fetch;
    QSignalSpy finished(&fetch, &YearFetch::finished);
    fetch.start(plan("127.0.0.1", ftpPort_, "/new", "net", 2009), {15, 60, 1 << 20});
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 20000);
    const auto result = finished.first().first().value<YearFetch::Outcome>();
    QCOMPARE(result.stage, YearFetch::Stage::Download);
    // The folder's path is escaped, since a dot in it would otherwise match any character.
    QVERIFY2(QRegularExpression("^В папката „" + QRegularExpression::escape(small) +
                                "“ няма място за изтеглянето: нужни са \\d+ kB, свободни са "
                                "\\d+ kB\\.$")
                 .match(result.cause)
                 .hasMatch(),
             qPrintable(result.cause));
    // The small disk is still the current directory, so this lists that folder and not the usual
    // working one.
    QCOMPARE(workFiles(), QStringList());
}

// Runs the tests with a QCoreApplication, which has the event loop that the worker's signals need
// but requires no display.
QTEST_GUILESS_MAIN(TstYearFetch)
#include "tst_yearfetch.moc"
