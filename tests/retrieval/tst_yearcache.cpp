// The cache of fetched years through YearFetch against real FTP servers (pyftpdlib), which log
// what they saw: an unchanged year needs no RETR, a changed one is downloaded, a server that cannot
// be used falls back on the cached copy, a broken-off download resumes with REST (or starts over
// where REST is refused), the cap drops the oldest years, and a damaged entry is never trusted.
#include "profiles/PasswordScramble.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/YearCache.h"
#include "retrieval/YearFetch.h"
#include "tests/retrieval/LoggedServer.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/retrieval/ZipMaker.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(YearFetch::Stage)
Q_DECLARE_METATYPE(YearFetch::Source)
Q_DECLARE_METATYPE(YearFetch::Step)

namespace {

constexpr int SmallRecords = 300;
// Enough records for an archive of a few megabytes when stored: a break at half of it is
// well inside the transfer.
constexpr int LargeRecords = 15000;

QByteArray yearData(int year, qint64 records, quint64 seed = 0)
{
    YearDataOptions options;
    options.year = year;
    options.records = records;
    options.seed = seed ? seed : quint64(year);
    return YearDataGenerator::generate(options);
}

QStringList workFiles()
{
    return QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot);
}

// Bytes the server's data connections sent, from its "SENT <n>" lines.
qint64 bytesSent(const QStringList &lines)
{
    qint64 total = 0;
    for (const QString &line : lines)
        if (line.startsWith("SENT "))
            total += line.mid(5).toLongLong();
    return total;
}

QStringList starting(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            found.append(line);
    return found;
}

} // namespace

class TstYearCache : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void unchangedYearFromCache();
    void changedYearDownloaded_data();
    void changedYearDownloaded();
    void serverNotUsable_data();
    void serverNotUsable();
    void resumeAfterBreak_data();
    void resumeAfterBreak();
    void cacheCap();
    void damagedEntryNotTrusted_data();
    void damagedEntryNotTrusted();
    void hostileResume_data();
    void hostileResume();
    void mdtmNeverAnswered();
    void plainEntryNeverServesTls();
    void untrustedCacheIgnored_data();
    void untrustedCacheIgnored();
    void fullCacheDoesNotBlock_data();
    void fullCacheDoesNotBlock();
    void cancelWhileUnpackingOrLoading_data();
    void cancelWhileUnpackingOrLoading();
    void seenVersionKept_data();
    void seenVersionKept();

private:
    FetchPlan plan(int port, int year, const QString &suffix = QStringLiteral("net"),
                   const QString &password = QStringLiteral("secret"), bool tls = false) const;
    // Runs one fetch to its end (or, with cancelAtBytes > 0, cancels it once that many bytes
    // have arrived) and returns its result and the steps it reported.
    YearFetch::Outcome fetch(const FetchPlan &plan, QList<YearFetch::Step> *steps = nullptr,
                             qint64 cancelAtBytes = 0);
    YearFetch::Limits limits() const;
    YearCacheKey key(int port, int year, const QString &suffix = QStringLiteral("net")) const;
    QString serverFile(int year, const QString &suffix = QStringLiteral("net")) const
    {
        return root_ + "/new/" + QString::number(year) + suffix + ".dat.zip";
    }
    bool writeYear(int year, const QString &suffix, int records, quint64 seed, bool store = false)
    {
        const QString name = QString::number(year) + suffix + ".dat";
        return writeZip(root_ + "/new/" + name + ".zip",
                        {{name.toLatin1(), yearData(year, records, seed), false, store}});
    }

    QTemporaryDir outer_;
    QString root_, work_, cacheRoot_, previousDir_;
    qint64 cacheCap_ = 0;
};

void TstYearCache::initTestCase()
{
    qRegisterMetaType<YearFetch::Outcome>();
    QVERIFY(outer_.isValid());
    root_ = outer_.filePath("server");
    work_ = outer_.filePath("work");
    cacheRoot_ = outer_.filePath("cache/kelmora");
    QVERIFY(QDir().mkpath(root_ + "/new"));
    QVERIFY(QDir().mkpath(work_));
    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work_));
}

void TstYearCache::cleanupTestCase()
{
    QDir::setCurrent(previousDir_);
}

void TstYearCache::init()
{
    for (const QString &name : workFiles())
        QFile::remove(name);
    QDir(outer_.filePath("cache")).removeRecursively();
    QDir(root_ + "/new").removeRecursively();
    QVERIFY(QDir().mkpath(root_ + "/new"));
    cacheCap_ = 0;
}

FetchPlan TstYearCache::plan(int port, int year, const QString &suffix, const QString &password,
                             bool tls) const
{
    QStringList fields = {"x",    "127.0.0.1:" + QString::number(port),
                          "demo", ScramblePassword(password),
                          "/new", suffix,
                          "Нова", "1",
                          "0",    ""};
    if (tls)
        fields << "1";
    const QString line = fields.join('^') + '^';
    return FetchPlan::make(Profile::fromLine(line), false, QString::number(year), year, 0,
                           QDate(2010, 3, 15))
        .value();
}

YearCacheKey TstYearCache::key(int port, int year, const QString &suffix) const
{
    return {"127.0.0.1", QString::number(port), "/new", "demo",
            QString::number(year) + suffix + ".dat.zip"};
}

YearFetch::Limits TstYearCache::limits() const
{
    YearFetch::Limits l;
    l.stepTimeout = 5;
    l.stallLimit = 5;
    return l;
}

YearFetch::Outcome TstYearCache::fetch(const FetchPlan &plan, QList<YearFetch::Step> *steps,
                                       qint64 cancelAtBytes)
{
    YearFetch fetch;
    QSignalSpy finished(&fetch, &YearFetch::finished);
    QSignalSpy ended(&fetch, &YearFetch::threadEnded);
    if (steps)
        connect(&fetch, &YearFetch::stepChanged, this,
                [steps](YearFetch::Step step) { steps->append(step); });
    fetch.setCache(cacheRoot_, cacheCap_);
    fetch.start(plan, limits());
    if (cancelAtBytes > 0) {
        [&] { QTRY_VERIFY_WITH_TIMEOUT(fetch.byteCount() >= cancelAtBytes, 20000); }();
        fetch.cancel();
        [&] { QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000); }();
        YearFetch::Outcome cancelled;
        cancelled.stage = YearFetch::Stage::Download;
        return cancelled;
    }
    [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000); }();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000); }();
    if (finished.isEmpty()) {
        YearFetch::Outcome none;
        none.stage = YearFetch::Stage::Load;
        return none;
    }
    return finished.first().first().value<YearFetch::Outcome>();
}

// The second Open of a year the server still describes by the same size and time loads the
// cached archive: the server sees SIZE and MDTM but no RETR, the records are the year's, and
// nothing stays in the working folder.
void TstYearCache::unchangedYearFromCache()
{
    QVERIFY(writeYear(2009, "net", SmallRecords, 1));
    LoggedServer server;
    QVERIFY(server.start(root_, outer_.filePath("ftp.log")));

    const YearFetch::Outcome first = fetch(plan(server.port, 2009));
    QVERIFY2(first.ok(), qPrintable(first.cause));
    QCOMPARE(first.source, YearFetch::Source::Server);
    QCOMPARE(starting(server.take(false), "RETR"), QStringList{"RETR 2009net.dat.zip"});
    QCOMPARE(workFiles(), QStringList());
    // The cache folder is the owner's only.
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(cacheRoot_).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);

    QList<YearFetch::Step> steps;
    const YearFetch::Outcome second = fetch(plan(server.port, 2009), &steps);
    QVERIFY2(second.ok(), qPrintable(second.cause));
    QCOMPARE(second.source, YearFetch::Source::CacheUnchanged);
    QVERIFY(second.records);
    QCOMPARE(second.records->size(), SmallRecords);
    QCOMPARE(second.records->size(), first.records->size());
    QVERIFY(steps.contains(YearFetch::Step::Cached));
    QVERIFY(!steps.contains(YearFetch::Step::Download));
    QCOMPARE(YearFetch::stepText(YearFetch::Step::Cached, {}, {}),
             QStringLiteral("Данните не са променени — заредени от кеша"));
    const QStringList seen = server.take(false);
    QVERIFY2(seen.contains("SIZE 2009net.dat.zip") && seen.contains("MDTM 2009net.dat.zip"),
             qPrintable(seen.join('|')));
    QCOMPARE(starting(seen, "RETR"), QStringList());
    QCOMPARE(workFiles(), QStringList());
}

void TstYearCache::changedYearDownloaded_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("same size, newer time") << "time";
    QTest::newRow("other size") << "size";
}

// A year whose size or time changed on the server is downloaded again and replaces the cached
// copy: the Open after that is served from the cache with the new data.
void TstYearCache::changedYearDownloaded()
{
    QFETCH(QString, change);
    QVERIFY(writeYear(2009, "net", SmallRecords, 1));
    LoggedServer server;
    QVERIFY(server.start(root_, outer_.filePath("ftp.log")));
    QVERIFY(fetch(plan(server.port, 2009)).ok());
    server.take(false);

    const QString file = serverFile(2009);
    const qint64 oldSize = QFileInfo(file).size();
    // "time": the same bytes, touched; "size": another year's content.
    if (change == "size") {
        QVERIFY(writeYear(2009, "net", SmallRecords + 50, 2));
        QVERIFY(QFileInfo(file).size() != oldSize);
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(3600),
                          QFileDevice::FileModificationTime));
    f.close();

    const YearFetch::Outcome second = fetch(plan(server.port, 2009));
    const int expected = change == "time" ? SmallRecords : SmallRecords + 50;
    QVERIFY2(second.ok(), qPrintable(second.cause));
    QCOMPARE(second.records->size(), expected);
    QCOMPARE(second.source, YearFetch::Source::Server);
    QCOMPARE(starting(server.take(false), "RETR"), QStringList{"RETR 2009net.dat.zip"});

    const YearFetch::Outcome third = fetch(plan(server.port, 2009));
    QVERIFY2(third.ok(), qPrintable(third.cause));
    QCOMPARE(third.source, YearFetch::Source::CacheUnchanged);
    QCOMPARE(third.records->size(), expected);
    QCOMPARE(starting(server.take(false), "RETR"), QStringList());
}

void TstYearCache::serverNotUsable_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("cached");
    QTest::addColumn<YearFetch::Stage>("stage");
    QTest::addColumn<bool>("standsIn"); // the cached copy may stand in for the server's
    using S = YearFetch::Stage;
    for (const bool cached : {true, false}) {
        const char *tag = cached ? "with a cached copy" : "without a cached copy";
        QTest::addRow("server down, %s", tag) << "down" << cached << S::Connect << true;
        QTest::addRow("login refused, %s", tag) << "login" << cached << S::Connect << false;
        QTest::addRow("file gone, %s", tag) << "gone" << cached << S::Size << false;
        QTest::addRow("directory gone, %s", tag) << "nodir" << cached << S::Directory << false;
    }
}

// A server that cannot be reached: the cached year is handed on with the failure that explains
// why the server was not used. A server that answered (no such file or folder, a refused login)
// has the last word: only the failure, as without a cached copy.
void TstYearCache::serverNotUsable()
{
    QFETCH(QString, failure);
    QFETCH(bool, cached);
    QFETCH(YearFetch::Stage, stage);
    QFETCH(bool, standsIn);
    QVERIFY(writeYear(2009, "net", SmallRecords, 1));
    auto server = std::make_unique<LoggedServer>();
    QVERIFY(server->start(root_, outer_.filePath("ftp.log")));
    const int port = server->port;
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    if (cached)
        QVERIFY(fetch(plan(port, 2009)).ok());
    // A year of this connection fetched meanwhile is no stand-in for the one asked for.
    QVERIFY(writeYear(2010, "net", 40, 1));
    QVERIFY(fetch(plan(port, 2010)).ok());
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    QString password = "secret";
    if (failure == "down")
        server.reset();
    else if (failure == "login")
        password = "wrong";
    else if (failure == "gone")
        QVERIFY(QFile::remove(serverFile(2009)));
    else
        QVERIFY(QDir(root_ + "/new").removeRecursively());

    const YearFetch::Outcome result = fetch(plan(port, 2009, "net", password));
    QCOMPARE(result.stage, stage);
    QVERIFY(!result.cause.isEmpty());
    QVERIFY(!YearFetch::failureMessage(result, "2009").isEmpty());
    if (cached && standsIn) {
        QCOMPARE(result.source, YearFetch::Source::CacheOffline);
        QVERIFY(result.records);
        QCOMPARE(result.records->size(), SmallRecords);
        QVERIFY2(result.cachedAt >= before && result.cachedAt <= after,
                 qPrintable(result.cachedAt.toString()));
        QCOMPARE(YearFetch::cacheNote(QDateTime(QDate(2026, 12, 15), QTime(10, 32, 5))),
                 QStringLiteral("от кеша, изтеглени на 15.12.2026 10:32"));
        QCOMPARE(YearFetch::cacheShownText(QDateTime(QDate(2026, 12, 15), QTime(10, 32, 5))),
                 QStringLiteral("Показани са данните от кеша, изтеглени на 15.12.2026 10:32."));
    } else {
        QCOMPARE(result.source, YearFetch::Source::Server);
        QVERIFY(!result.records);
    }
    QCOMPARE(workFiles(), QStringList());
}

void TstYearCache::resumeAfterBreak_data()
{
    QTest::addColumn<QString>("breakOff"); // "drop": the server closes; "cancel": the user cancels
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<QString>("between"); // what changes on the server before the second Open
    QTest::addColumn<bool>("resumed");
    QTest::newRow("connection dropped") << "drop" << QStringList() << "" << true;
    QTest::newRow("cancelled") << "cancel" << QStringList{"--throttle", "500000"} << "" << true;
    QTest::newRow("server refuses REST") << "drop" << QStringList{"--no-rest"} << "" << false;
    QTest::newRow("file changed meanwhile") << "drop" << QStringList() << "time" << false;
}

// A download broken off after some data resumes on the next Open with REST at the byte count
// kept, when the server still describes the same file; otherwise, or when REST is refused, the
// whole file comes again. Either way the year loads whole.
void TstYearCache::resumeAfterBreak()
{
    QFETCH(QString, breakOff);
    QFETCH(QStringList, serverOptions);
    QFETCH(QString, between);
    QFETCH(bool, resumed);
    QVERIFY(writeYear(2009, "net", LargeRecords, 1, true));
    const qint64 size = QFileInfo(serverFile(2009)).size();
    QVERIFY(size > 2000000);
    const qint64 half = size / 2;
    LoggedServer server;
    QStringList options = serverOptions;
    if (breakOff == "drop")
        options << "--drop-after" << QString::number(half);
    QVERIFY(server.start(root_, outer_.filePath("ftp.log"), options));

    const YearFetch::Outcome first =
        fetch(plan(server.port, 2009), nullptr, breakOff == "cancel" ? half : 0);
    if (breakOff == "drop")
        QCOMPARE(first.stage, YearFetch::Stage::Download);
    // The server logs the data connection's close when it notices it.
    QTRY_VERIFY_WITH_TIMEOUT(server.logged("SENT "), 10000);
    const qint64 sentFirst = bytesSent(server.take(false));
    // A cancel may leave the rest in the sockets' buffers, already sent as the server sees it.
    QVERIFY(sentFirst > 0);
    if (breakOff == "drop")
        QCOMPARE(sentFirst, half);
    // The broken-off part waits in the cache; the working folder keeps a dropped download's
    // part as without a cache, a cancel removes it.
    QCOMPARE(workFiles(), breakOff == "drop" ? QStringList{"2009net.dat.zip"} : QStringList());
    const std::optional<YearCache::Partial> partial =
        YearCache(cacheRoot_).findPartial(key(server.port, 2009));
    QVERIFY(partial);
    if (breakOff == "drop")
        QCOMPARE(partial->bytes, half);

    if (between == "time") {
        QFile f(serverFile(2009));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(3600),
                              QFileDevice::FileModificationTime));
    }

    const YearFetch::Outcome second = fetch(plan(server.port, 2009));
    QVERIFY2(second.ok(), qPrintable(second.cause));
    QCOMPARE(second.records->size(), LargeRecords);
    QTRY_VERIFY_WITH_TIMEOUT(server.logged("SENT "), 10000);
    const QStringList seen = server.take(false);
    const QStringList rest = starting(seen, "REST ");
    // The last bytes of the kept part come again, to be compared before anything is added.
    const qint64 restAt = partial->bytes - FtpClient::ResumeCheckBytes;
    if (resumed) {
        QCOMPARE(rest, QStringList{"REST " + QString::number(restAt)});
        QCOMPARE(bytesSent(seen), size - restAt);
    } else {
        if (serverOptions.contains("--no-rest"))
            QCOMPARE(rest, QStringList{"REST " + QString::number(restAt)});
        else
            QCOMPARE(rest, QStringList());
        QCOMPARE(starting(seen, "SENT ").last(), "SENT " + QString::number(size));
    }
    QCOMPARE(workFiles(), QStringList());
    QVERIFY(!YearCache(cacheRoot_).findPartial(key(server.port, 2009)));
    QVERIFY(YearCache(cacheRoot_).find(key(server.port, 2009)));
}

// The cache keeps to its cap by dropping the years fetched longest ago.
void TstYearCache::cacheCap()
{
    LoggedServer server;
    QVERIFY(server.start(root_, outer_.filePath("ftp.log")));
    qint64 largest = 0;
    for (int year : {2009, 2010, 2011}) {
        QVERIFY(writeYear(year, "net", SmallRecords, quint64(year)));
        largest = qMax(largest, QFileInfo(serverFile(year)).size());
    }
    // Room for two entries (archive, unpacked year, metadata), not three.
    QVERIFY(fetch(plan(server.port, 2009)).ok());
    const qint64 entryBytes = YearCache(cacheRoot_).totalBytes();
    QVERIFY(entryBytes > largest);
    QVERIFY(YearCache(cacheRoot_).clear());
    cacheCap_ = entryBytes * 5 / 2;
    for (int year : {2009, 2010, 2011}) {
        QVERIFY(fetch(plan(server.port, year)).ok());
        QTest::qWait(20);
    }
    YearCache cache(cacheRoot_, cacheCap_);
    QVERIFY(!cache.find(key(server.port, 2009)));
    QVERIFY(cache.find(key(server.port, 2010)));
    QVERIFY(cache.find(key(server.port, 2011)));
    QVERIFY(cache.totalBytes() <= cacheCap_);

    // A cap with room for the archive but not for the year unpacked beside it: the year still
    // loads, the entry goes.
    cacheCap_ = largest + 1024;
    QVERIFY(YearCache(cacheRoot_).clear());
    const YearFetch::Outcome tight = fetch(plan(server.port, 2009));
    QVERIFY2(tight.ok(), qPrintable(tight.cause));
    QCOMPARE(tight.records->size(), SmallRecords);
    QVERIFY(!YearCache(cacheRoot_).find(key(server.port, 2009)));
    QVERIFY(YearCache(cacheRoot_).totalBytes() <= cacheCap_);

    // A cap below one archive keeps nothing.
    cacheCap_ = largest / 2;
    server.take(false);
    QVERIFY(fetch(plan(server.port, 2009)).ok());
    QVERIFY(!YearCache(cacheRoot_).find(key(server.port, 2009)));
    QVERIFY(YearCache(cacheRoot_).totalBytes() <= cacheCap_);

    // The settings button's work: everything goes.
    cacheCap_ = 0;
    QVERIFY(fetch(plan(server.port, 2009)).ok());
    QVERIFY(YearCache(cacheRoot_).totalBytes() > 0);
    QVERIFY(YearCache(cacheRoot_).clear());
    QCOMPARE(YearCache(cacheRoot_).totalBytes(), qint64(0));
    QVERIFY(fetch(plan(server.port, 2009)).ok());
    QCOMPARE(starting(server.take(false), "RETR").size(), 3);
}

void TstYearCache::damagedEntryNotTrusted_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("downloaded"); // false: the intact archive is unpacked again
    QTest::newRow("archive truncated") << "truncate" << true;
    QTest::newRow("archive bytes changed, same size, no unpacked file") << "flip" << true;
    QTest::newRow("metadata of another connection") << "foreign" << true;
    QTest::newRow("metadata not readable") << "garbage" << true;
    QTest::newRow("archive replaced by a link") << "link" << true;
    QTest::newRow("unpacked file changed, same size") << "data" << false;
    QTest::newRow("unpacked file changed, same size and time") << "datatime" << false;
    QTest::newRow("unpacked file replaced by a link") << "datalink" << false;
}

// A cached entry that does not match what its metadata says, or metadata that is not this
// key's, is ignored: the year is downloaded (the server sees RETR) and loads whole; with the
// server down, a damaged entry shows nothing rather than wrong data. An unpacked year file that
// is not the one recorded is unpacked again from the cached archive.
void TstYearCache::damagedEntryNotTrusted()
{
    QFETCH(QString, damage);
    QFETCH(bool, downloaded);
    QVERIFY(writeYear(2009, "net", SmallRecords, 1));
    auto server = std::make_unique<LoggedServer>();
    QVERIFY(server->start(root_, outer_.filePath("ftp.log")));
    const int port = server->port;
    const YearFetch::Outcome first = fetch(plan(port, 2009));
    QVERIFY(first.ok());
    const QByteArray expectedFirst = first.records->at(0).toByteArray();
    server->take(false);

    const auto entry = YearCache(cacheRoot_).find(key(port, 2009));
    QVERIFY(entry);
    const QString archive = entry->archive;
    const QString meta = QFileInfo(archive).dir().filePath("entry.meta");
    const QString data = QFileInfo(archive).dir().filePath("2009net.dat");
    QVERIFY(QFile::exists(data));
    QCOMPARE(entry->dataFile, data);
    const auto damageEntry = [&] {
        if (damage == "truncate") {
            QVERIFY(QFile::resize(archive, QFileInfo(archive).size() - 100));
        } else if (damage == "flip") {
            QFile f(archive);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray bytes = f.readAll();
            for (int i = 60; i < 400; ++i)
                bytes[i] = char(bytes[i] ^ 0x5A);
            // Written afresh: the cached archive may share its data with another file.
            f.close();
            QVERIFY(QFile::remove(archive));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            QFile::remove(data);
        } else if (damage == "data" || damage == "datalink" || damage == "datatime") {
            // Other records of the very same size: the first record's line turned around.
            struct stat before {};
            QCOMPARE(::stat(QFile::encodeName(data).constData(), &before), 0);
            QFile f(data);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray bytes = f.readAll();
            f.close();
            const qsizetype end = bytes.indexOf('\n');
            std::reverse(bytes.begin(), bytes.begin() + end);
            QVERIFY(QFile::remove(data));
            const QString target = damage == "datalink" ? outer_.filePath("elsewhere.dat") : data;
            QFile out(target);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
            out.close();
            if (damage == "datalink")
                QVERIFY(QFile::link(target, data));
            // Its time put back to the nanosecond: size and time tell nothing.
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            if (damage == "datatime")
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(data).constData(), times, 0), 0);
        } else if (damage == "foreign") {
            QFile f(meta);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray text = f.readAll();
            f.close();
            text.replace("/new", "/other");
            QVERIFY(QFile::remove(meta));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        } else if (damage == "garbage") {
            QVERIFY(QFile::remove(meta));
            QFile f(meta);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(100, '\xff'));
        } else {
            const QString elsewhere = outer_.filePath("elsewhere.zip");
            QFile::remove(elsewhere);
            QVERIFY(QFile::rename(archive, elsewhere));
            QVERIFY(QFile::link(elsewhere, archive));
        }
    };
    damageEntry();

    const YearFetch::Outcome result = fetch(plan(port, 2009));
    QVERIFY2(result.ok(), qPrintable(result.cause));
    QCOMPARE(result.source,
             downloaded ? YearFetch::Source::Server : YearFetch::Source::CacheUnchanged);
    QCOMPARE(result.records->size(), SmallRecords);
    // The very records of the year, not the altered ones.
    QCOMPARE(result.records->at(0).toByteArray(), expectedFirst);
    QCOMPARE(starting(server->take(false), "RETR"),
             downloaded ? QStringList{"RETR 2009net.dat.zip"} : QStringList());
    // The download made a sound entry again.
    const auto renewed = YearCache(cacheRoot_).find(key(port, 2009));
    QVERIFY(renewed);
    QVERIFY(!QFileInfo(renewed->archive).isSymLink());

    // Damaged again, with the server gone: nothing rather than wrong data.
    damageEntry();
    server.reset();
    const YearFetch::Outcome offline = fetch(plan(port, 2009));
    QCOMPARE(offline.stage, YearFetch::Stage::Connect);
    if (downloaded) {
        QVERIFY(!offline.records);
    } else {
        QVERIFY(offline.records);
        QCOMPARE(offline.records->at(0).toByteArray(), expectedFirst);
    }
    QCOMPARE(workFiles(), QStringList());
}

namespace {

// The misbehaving server serving one file, with its command log ("<mode> <command>").
struct BadServer {
    ServerProcess process;
    QMap<QString, int> ports;
    QString log;
    bool start(const QString &file, const QString &logFile)
    {
        log = logFile;
        QFile::remove(log);
        const QStringList out =
            process.start(ServerProcess::python(),
                          {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/badftp.py"),
                           "--file", file, "--log", log},
                          QStringLiteral("READY"));
        for (const QString &line : out) {
            const QStringList parts = line.split(' ');
            if (parts.size() == 2)
                ports[parts[0]] = parts[1].toInt();
        }
        return out.contains("READY");
    }
    QStringList commands(const QString &mode) const
    {
        QFile file(log);
        QStringList found;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (line.startsWith(mode.toUtf8() + ' '))
                    found.append(QString::fromUtf8(line.mid(mode.size() + 1)));
        return found;
    }
};

} // namespace

void TstYearCache::hostileResume_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("350 to REST, then the file from byte 0") << "rest_from_zero";
    QTest::newRow("350 to REST, then other bytes") << "rest_garbage";
    QTest::newRow("350 to REST, the resumed part damaged further on") << "rest_corrupt";
}

// A server that accepts REST and then does not send what follows the kept part: the resume is
// not kept, and the year is downloaded whole once more in the same Open, without a message.
void TstYearCache::hostileResume()
{
    QFETCH(QString, mode);
    QVERIFY(writeYear(2009, "net", LargeRecords, 1, true));
    const QString file = serverFile(2009);
    const qint64 size = QFileInfo(file).size();
    BadServer server;
    QVERIFY(server.start(file, outer_.filePath("bad.log")));
    const int port = server.ports.value(mode);
    QVERIFY(port > 0);

    // A part broken off earlier, of the version the server describes.
    QFile whole(file);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QString part = outer_.filePath("part");
    QFile partFile(part);
    QVERIFY(partFile.open(QIODevice::WriteOnly));
    partFile.write(whole.read(size / 2));
    partFile.close();
    const ServerStamp stamp{size, "20090101120000"};
    QVERIFY(YearCache(cacheRoot_).keepPartial(key(port, 2009), part, stamp));

    const YearFetch::Outcome result = fetch(plan(port, 2009));
    QVERIFY2(result.ok(), qPrintable(result.cause));
    QVERIFY(result.cause.isEmpty());
    QCOMPARE(result.records->size(), LargeRecords);
    const QStringList seen = server.commands(mode);
    QCOMPARE(starting(seen, "REST "),
             QStringList{"REST " + QString::number(size / 2 - FtpClient::ResumeCheckBytes)});
    // The second RETR is the whole file: no REST before it.
    QCOMPARE(starting(seen, "RETR ").size(), 2);
    QVERIFY2(seen.lastIndexOf(QRegularExpression("REST .*")) <
                 seen.indexOf(QRegularExpression("RETR .*")),
             qPrintable(seen.join('|')));
    QCOMPARE(workFiles(), QStringList());
    QVERIFY(!YearCache(cacheRoot_).findPartial(key(port, 2009)));
    QVERIFY(YearCache(cacheRoot_).find(key(port, 2009)));
}

// MDTM that gets no answer is the connection's failure, not a missing year; the server said
// nothing, so the cached year stands in.
void TstYearCache::mdtmNeverAnswered()
{
    QVERIFY(writeYear(2009, "net", SmallRecords, 1));
    const QString file = serverFile(2009);
    BadServer server;
    QVERIFY(server.start(file, outer_.filePath("bad.log")));
    const int port = server.ports.value("mdtm_silent");
    QVERIFY(
        YearCache(cacheRoot_)
            .store(key(port, 2009), file, ServerStamp{QFileInfo(file).size(), "20090101120000"}));

    const YearFetch::Outcome result = fetch(plan(port, 2009));
    QCOMPARE(result.stage, YearFetch::Stage::Connect);
    QCOMPARE(result.cause, QStringLiteral("Няма отговор от сървъра в рамките на 5 s."));
    QCOMPARE(YearFetch::failureMessage(result, "2009"),
             QStringLiteral("Грешка при връзката.\nНяма отговор от сървъра в рамките на 5 s."));
    QCOMPARE(result.source, YearFetch::Source::CacheOffline);
    QVERIFY(result.records);
    QCOMPARE(result.records->size(), SmallRecords);
}

// A year fetched in clear text never serves a connection that requires TLS: not offline (the
// plain server refuses TLS, so the fetch falls back on the cache) and not through the cache's
// lookup, whose key holds the transport.
void TstYearCache::plainEntryNeverServesTls()
{
    QVERIFY(writeYear(2009, "net", SmallRecords, 1));
    LoggedServer server;
    QVERIFY(server.start(root_, outer_.filePath("ftp.log")));
    QVERIFY(fetch(plan(server.port, 2009)).ok());
    YearCacheKey tlsKey = key(server.port, 2009);
    QVERIFY(YearCache(cacheRoot_).find(tlsKey));
    tlsKey.tls = true;
    QVERIFY(!YearCache(cacheRoot_).find(tlsKey));

    const YearFetch::Outcome overTls = fetch(plan(server.port, 2009, "net", "secret", true));
    QCOMPARE(overTls.stage, YearFetch::Stage::Connect);
    QCOMPARE(overTls.source, YearFetch::Source::Server);
    QVERIFY(!overTls.records);
    // The plain entry is still there for the plain connection.
    const YearFetch::Outcome plainAgain = fetch(plan(server.port, 2009));
    QVERIFY2(plainAgain.ok(), qPrintable(plainAgain.cause));
    QCOMPARE(plainAgain.source, YearFetch::Source::CacheUnchanged);
    QCOMPARE(workFiles(), QStringList());
}

void TstYearCache::untrustedCacheIgnored_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("downloaded"); // false: the cached archive is unpacked again
    QTest::newRow("root is a link") << "rootlink" << true;
    QTest::newRow("root writable by others") << "root0777" << true;
    QTest::newRow("entry folder is a link") << "entrylink" << true;
    QTest::newRow("entry folder of another user") << "entryuid" << true;
    QTest::newRow("entry folder writable by group") << "entry0770" << true;
    QTest::newRow("archive of another user") << "archiveuid" << true;
    QTest::newRow("archive writable by others") << "archive0666" << true;
    QTest::newRow("metadata of another user") << "metauid" << true;
    QTest::newRow("unpacked year of another user") << "datauid" << false;
}

// Only what the user alone controls is used: a cache root or entry that is a link, or that
// another user owns or can write, is ignored (the year is downloaded, or unpacked again from a
// sound archive), and nothing is ever deleted or written where a link points. Tests run as root:
// uid 65534 stands for the other local user.
void TstYearCache::untrustedCacheIgnored()
{
    QFETCH(QString, change);
    QFETCH(bool, downloaded);
    QVERIFY(writeYear(2009, "net", SmallRecords, 1));
    LoggedServer server;
    QVERIFY(server.start(root_, outer_.filePath("ftp.log")));
    const YearFetch::Outcome first = fetch(plan(server.port, 2009));
    QVERIFY(first.ok());
    const QByteArray expectedFirst = first.records->at(0).toByteArray();
    server.take(false);

    const auto entry = YearCache(cacheRoot_).find(key(server.port, 2009));
    QVERIFY(entry);
    const QString dir = QFileInfo(entry->archive).path();
    const QString meta = dir + "/entry.meta";
    const QString data = dir + "/2009net.dat";
    QCOMPARE(entry->dataFile, data);
    // The files of the entry are the owner's only.
    for (const QString &path : {dir, entry->archive, meta, data}) {
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), path == dir ? 0700 : 0600);
    }
    // A folder of the user's documents that a link may point to, with a file in a subfolder.
    const QString documents = outer_.filePath("Documents");
    QDir(documents).removeRecursively();
    const QString moved = documents + "/moved";
    const QString letter = documents + "/Letters/letter.odt";
    QVERIFY(QDir().mkpath(documents + "/Letters"));
    QFile file(letter);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("Dear") == 4);
    file.close();
    const auto chownTo = [](const QString &path, uid_t uid) {
        return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
    };
    const auto chmodTo = [](const QString &path, mode_t mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    if (change == "rootlink" || change == "entrylink") {
        // The real folder moved into the documents, a link in its place.
        const QString linked = change == "rootlink" ? cacheRoot_ : dir;
        QVERIFY(QFile::rename(linked, moved));
        QVERIFY(QFile::link(moved, linked));
    } else if (change == "root0777") {
        QVERIFY(chmodTo(cacheRoot_, 0777));
    } else if (change == "entryuid") {
        QVERIFY(chownTo(dir, 65534));
    } else if (change == "entry0770") {
        QVERIFY(chmodTo(dir, 0770));
    } else if (change == "archiveuid") {
        QVERIFY(chownTo(entry->archive, 65534));
    } else if (change == "archive0666") {
        QVERIFY(chmodTo(entry->archive, 0666));
    } else if (change == "metauid") {
        QVERIFY(chownTo(meta, 65534));
    } else if (change == "datauid") {
        QVERIFY(chownTo(data, 65534));
    }
    QVERIFY(!YearCache(cacheRoot_).find(key(server.port, 2009)) || !downloaded);

    const YearFetch::Outcome result = fetch(plan(server.port, 2009));
    QVERIFY2(result.ok(), qPrintable(result.cause));
    QCOMPARE(result.source,
             downloaded ? YearFetch::Source::Server : YearFetch::Source::CacheUnchanged);
    QCOMPARE(result.records->size(), SmallRecords);
    QCOMPARE(result.records->at(0).toByteArray(), expectedFirst);
    QCOMPARE(starting(server.take(false), "RETR"),
             downloaded ? QStringList{"RETR 2009net.dat.zip"} : QStringList());
    QCOMPARE(workFiles(), QStringList());
    // Nothing where a link pointed was deleted or written: the moved folder is as it was.
    QVERIFY(QFile::exists(letter));
    if (change == "rootlink") {
        // A root that is a link is not used at all: not read, not written, not cleared.
        QVERIFY(QFileInfo(cacheRoot_).isSymLink());
        QVERIFY(!YearCache(cacheRoot_).clear());
        QCOMPARE(YearCache(cacheRoot_).totalBytes(), qint64(0));
        QVERIFY(!QDir(moved).isEmpty());
    } else if (change == "entrylink") {
        // The link itself was replaced by a sound entry; what it pointed to is untouched.
        QVERIFY(!QFileInfo(dir).isSymLink());
        QVERIFY(QFile::exists(moved + "/2009net.dat.zip"));
        QVERIFY(QFile::exists(moved + "/2009net.dat"));
        QVERIFY(YearCache(cacheRoot_).clear());
        QVERIFY(QFile::exists(moved + "/2009net.dat.zip"));
    }
    QVERIFY(QFile::exists(letter));
}

void TstYearCache::fullCacheDoesNotBlock_data()
{
    QTest::addColumn<QString>("room"); // what the cache's file system has room for
    QTest::newRow("room for the archive, not the unpacked year") << "archive";
    QTest::newRow("no room for the archive") << "none";
}

// A cache on a file system that cannot take the year costs only the entry: the year is unpacked
// into the working folder and loads as without a cache, with no message.
void TstYearCache::fullCacheDoesNotBlock()
{
    QFETCH(QString, room);
    QVERIFY(writeYear(2009, "net", LargeRecords, 1, true));
    const qint64 archiveSize = QFileInfo(serverFile(2009)).size();
    const QString mountPoint = outer_.filePath("cache");
    QVERIFY(QDir().mkpath(mountPoint));
    const qint64 bytes = room == "archive" ? archiveSize + 256 * 1024 : 64 * 1024;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0,
                options.constData()) != 0)
        QSKIP("a small tmpfs cannot be mounted here (the test needs root)");
    const auto unmount = qScopeGuard(
        [mountPoint] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });
    LoggedServer server;
    QVERIFY(server.start(root_, outer_.filePath("ftp.log")));

    QList<YearFetch::Step> steps;
    const YearFetch::Outcome result = fetch(plan(server.port, 2009), &steps);
    QVERIFY2(result.ok(), qPrintable(result.cause));
    QCOMPARE(result.source, YearFetch::Source::Server);
    QCOMPARE(result.records->size(), LargeRecords);
    QCOMPARE(workFiles(), QStringList());
    QVERIFY(!YearCache(cacheRoot_).find(key(server.port, 2009)));
}

void TstYearCache::cancelWhileUnpackingOrLoading_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<YearFetch::Step>("cancelAt");
    // 1.5 GiB of zeros in an archive of 1.5 MB: seconds of inflation without a cancel check.
    QTest::newRow("unpacking an archive bomb") << "bomb" << YearFetch::Step::Unpack;
    // 40 million short lines: seconds of indexing without a cancel check.
    QTest::newRow("loading a long year") << "lines" << YearFetch::Step::Load;
}

// A cancel while unpacking or loading ends the fetch's thread at once; nothing is left in the
// working folder and the cache keeps no half-unpacked year.
void TstYearCache::cancelWhileUnpackingOrLoading()
{
    QFETCH(QString, what);
    QFETCH(YearFetch::Step, cancelAt);
    const QString archive = serverFile(2009);
    // Written by Python's zipfile in blocks, so that the test never holds the whole member, to an
    // output it cannot seek in (a data descriptor follows the member), so that the year is
    // unpacked and loaded after the download (a cancel during the inflation on the fly:
    // tst_streamopen).
    const QString open = "import sys,zipfile\n"
                         "class Out:\n"
                         " def __init__(self,f): self.f=f\n"
                         " def write(self,b): return self.f.write(b)\n"
                         " def flush(self): self.f.flush()\n"
                         "with open(sys.argv[1],'wb') as raw, "
                         "zipfile.ZipFile(Out(raw),'w',zipfile.ZIP_DEFLATED) as z:\n";
    const QString script = what == "bomb"
                               ? open + " with z.open('2009net.dat','w',force_zip64=True) as f:\n"
                                        "  b=bytes(1<<20)\n"
                                        "  for i in range(1536): f.write(b)\n"
                               : open + " with z.open('2009net.dat','w') as f:\n"
                                        "  b=b'a\\n'*(1<<20)\n"
                                        "  for i in range(40): f.write(b)\n";
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedChannels);
    python.start(ServerProcess::python(), {"-c", script, archive});
    QVERIFY(python.waitForFinished(120000));
    QCOMPARE(python.exitCode(), 0);
    LoggedServer server;
    QVERIFY(server.start(root_, outer_.filePath("ftp.log")));

    YearFetch fetch;
    QSignalSpy finished(&fetch, &YearFetch::finished);
    QSignalSpy ended(&fetch, &YearFetch::threadEnded);
    bool reached = false;
    connect(&fetch, &YearFetch::stepChanged, this,
            [&reached, cancelAt](YearFetch::Step step) { reached = reached || step == cancelAt; });
    // The unpacking runs into the cache; the long year loads as without one (the Load step is
    // reported there).
    if (what == "bomb")
        fetch.setCache(cacheRoot_, qint64(4) << 30);
    YearFetch::Limits l = limits();
    l.inflateCap = qint64(2) << 30;
    fetch.start(plan(server.port, 2009), l);
    QTRY_VERIFY_WITH_TIMEOUT(reached, 60000);
    QVERIFY(ended.isEmpty());
    QElapsedTimer clock;
    clock.start();
    fetch.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    const qint64 latency = clock.elapsed();
    // Without a cancel check the work runs on for seconds (4.6 s for the bomb when idle). The
    // bound is generous so that a loaded machine does not fail it; bench_close_unpacking
    // measures the time itself.
    QVERIFY2(latency <= 2000, qPrintable(QString::number(latency) + " ms"));
    QVERIFY(finished.isEmpty());
    QCOMPARE(workFiles(), QStringList());
    const auto entry = YearCache(cacheRoot_).find(key(server.port, 2009));
    QVERIFY(!entry || entry->dataFile.isEmpty());
}

void TstYearCache::seenVersionKept_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("kept"); // whether findSeen still gives what was stored
    QTest::newRow("as stored") << "" << true;
    QTest::newRow("a new download of the year") << "store" << true;
    QTest::newRow("entries dropped over the cap") << "prune" << true;
    QTest::newRow("cache cleared") << "clear" << false;
    QTest::newRow("seen folder is a link") << "folderlink" << false;
    QTest::newRow("seen folder writable by others") << "folder0777" << false;
    QTest::newRow("seen file is a link") << "filelink" << false;
    QTest::newRow("seen file of another user") << "fileuid" << false;
    QTest::newRow("seen file writable by group") << "file0660" << false;
}

// What the user last saw of a year is kept apart from the entries: a new download and the cap
// leave it, clearing the cache removes it, and it is trusted only as the entries are (tests
// run as root: uid 65534 stands for another local user). A link is never read or written
// through: storing again replaces the link itself.
void TstYearCache::seenVersionKept()
{
    QFETCH(QString, change);
    QFETCH(bool, kept);
    const YearCacheKey year = key(2121, 2009);
    const QByteArray seen = "seen version of 2009";
    YearCache cache(cacheRoot_, 64);
    QVERIFY(cache.storeSeen(year, seen));
    QCOMPARE(cache.findSeen(year), seen);
    const QString folder = cacheRoot_ + "/seen";
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString file = folder + "/" + files.first();
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
    QCOMPARE(::lstat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);

    // Where a link may point: a file of the user's that must stay as it is.
    const QString elsewhere = outer_.filePath("elsewhere");
    QDir(elsewhere).removeRecursively();
    QVERIFY(QDir().mkpath(elsewhere));
    const QString target = elsewhere + "/" + files.first();
    QFile own(target);
    QVERIFY(own.open(QIODevice::WriteOnly) && own.write("own") == 3);
    own.close();
    const QString archive = work_ + "/2009net.dat.zip";
    QFile zip(archive);
    QVERIFY(zip.open(QIODevice::WriteOnly) && zip.write(QByteArray(100, 'z')) == 100);
    zip.close();
    const auto path = [](const QString &p) { return QFile::encodeName(p); };
    if (change == "store") {
        YearCache roomy(cacheRoot_);
        QVERIFY(roomy.store(year, archive, ServerStamp{100, "20090101000000"}));
        QVERIFY(roomy.find(year));
    } else if (change == "prune") {
        // An entry larger than the cap of 64 bytes is dropped as soon as it is stored.
        QVERIFY(!cache.store(year, archive, ServerStamp{100, "20090101000000"}));
        QVERIFY(!cache.find(year));
    } else if (change == "clear") {
        QVERIFY(cache.clear());
    } else if (change == "folderlink") {
        QVERIFY(QFile::remove(file) && QDir().rmdir(folder));
        QVERIFY(QFile::link(elsewhere, folder));
    } else if (change == "folder0777") {
        QCOMPARE(::chmod(path(folder).constData(), 0777), 0);
    } else if (change == "filelink") {
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::link(target, file));
    } else if (change == "fileuid") {
        QCOMPARE(::lchown(path(file).constData(), 65534, 65534), 0);
    } else if (change == "file0660") {
        QCOMPARE(::chmod(path(file).constData(), 0660), 0);
    }
    QCOMPARE(cache.findSeen(year), kept ? seen : QByteArray());

    // Storing again never writes through a link.
    const bool stored = cache.storeSeen(year, "next");
    QCOMPARE(stored, change != "folderlink" && change != "folder0777");
    QVERIFY(own.open(QIODevice::ReadOnly));
    QCOMPARE(own.readAll(), QByteArray("own"));
    own.close();
    if (change == "filelink")
        QCOMPARE(cache.findSeen(year), QByteArray("next"));
}

QTEST_GUILESS_MAIN(TstYearCache)
#include "tst_yearcache.moc"
