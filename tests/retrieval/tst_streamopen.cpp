// The year inflated and indexed while it downloads, against a real FTP server (pyftpdlib): the
// archives archivers write are taken on the fly or unpacked after the download as before, every
// damaged one fails with exactly the message the usual unpacking gives (nothing handed over), an
// archive bomb never inflates past its stated size or the cap in memory, a cancel during the
// inflation ends the fetch at once, and the cache gets the year after the hand-over and serves the
// next Open.
#include "core/Log.h"
#include "profiles/PasswordScramble.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/Unzip.h"
#include "retrieval/YearCache.h"
#include "retrieval/YearFetch.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/retrieval/ZipMaker.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <sys/mount.h>
#include <sys/stat.h>

Q_DECLARE_METATYPE(YearFetch::Stage)

namespace {

constexpr int Records = 4000;
constexpr qint64 MiB = 1 << 20;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList workFiles()
{
    QStringList files = QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot);
    files.sort();
    return files;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The process's peak resident memory (VmHWM) in bytes; resetPeak() starts it afresh.
qint64 peakResident()
{
    for (const QByteArray &line : readAll("/proc/self/status").split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}
bool resetPeak()
{
    QFile f("/proc/self/clear_refs");
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// Support log lines of the fetch, as the worker wrote them.
QMutex logLock;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;
void recordLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker locker(&logLock);
        logLines.append(text);
    }
    if (type != QtInfoMsg && previousHandler)
        previousHandler(type, context, text);
}

} // namespace

class TstStreamOpen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void archives_data();
    void archives();
    void cancelDuringInflation();
    void cacheWrittenBehind();
    void failedCacheWriteStillShows();

private:
    FetchPlan plan(int year) const;
    YearFetch::Outcome fetch(int year, const YearFetch::Limits &limits, bool cache);
    QString serverArchive(int year) const
    {
        return root_ + "/new/" + QString::number(year) + "net.dat.zip";
    }
    // Makes the server's archive of year in the given form, from the generated year's bytes.
    bool makeArchive(const QString &form, int year, const QByteArray &data);

    QTemporaryDir outer_;
    QString root_, work_, cacheRoot_, previousDir_, serverLog_;
    ServerProcess ftp_;
    int port_ = 0;
    QByteArray year_;
    QStringList filesAtHandOver_; // the working folder when the result arrived
};

void TstStreamOpen::initTestCase()
{
    qRegisterMetaType<YearFetch::Outcome>();
    QVERIFY(outer_.isValid());
    root_ = outer_.filePath("server");
    work_ = outer_.filePath("work");
    cacheRoot_ = outer_.filePath("cache/kelmora");
    serverLog_ = outer_.filePath("ftp.log");
    QVERIFY(QDir().mkpath(root_ + "/new"));
    QVERIFY(QDir().mkpath(work_));
    YearDataOptions options;
    options.year = 2009;
    options.records = Records;
    options.seed = 7;
    year_ = YearDataGenerator::generate(options);
    const QStringList out =
        ftp_.start(ServerProcess::python(),
                   {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/serve.py"), "--root",
                    root_, "--user", "demo:secret", "--log", serverLog_},
                   QString());
    QVERIFY2(!out.isEmpty() && out.first().startsWith("PORT "), qPrintable(out.join('|')));
    port_ = out.first().mid(5).toInt();
    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work_));
    QLoggingCategory::setFilterRules(QStringLiteral("kelmora.*.info=true"));
    previousHandler = qInstallMessageHandler(recordLog);
}

void TstStreamOpen::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
    QDir::setCurrent(previousDir_);
    ftp_.stop();
}

void TstStreamOpen::init()
{
    for (const QString &name : workFiles())
        QFile::remove(name);
    QDir(outer_.filePath("cache")).removeRecursively();
    QFile::remove(serverLog_);
    QMutexLocker locker(&logLock);
    logLines.clear();
}

FetchPlan TstStreamOpen::plan(int year) const
{
    const QString line = QStringList{"x",    "127.0.0.1:" + QString::number(port_),
                                     "demo", ScramblePassword("secret"),
                                     "/new", "net",
                                     "Нова", "1",
                                     "0",    ""}
                             .join('^') +
                         '^';
    return FetchPlan::make(Profile::fromLine(line), false, QString::number(year), year, 0,
                           QDate(2010, 3, 15))
        .value();
}

YearFetch::Outcome TstStreamOpen::fetch(int year, const YearFetch::Limits &limits, bool cache)
{
    YearFetch fetch;
    QSignalSpy finished(&fetch, &YearFetch::finished);
    QSignalSpy ended(&fetch, &YearFetch::threadEnded);
    if (cache)
        fetch.setCache(cacheRoot_, qint64(4) << 30);
    connect(&fetch, &YearFetch::finished, this, [this] { filesAtHandOver_ = workFiles(); });
    fetch.start(plan(year), limits);
    [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000); }();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000); }();
    if (finished.isEmpty()) {
        YearFetch::Outcome none;
        none.stage = YearFetch::Stage::Connect;
        none.cause = "no result";
        return none;
    }
    return finished.first().first().value<YearFetch::Outcome>();
}

bool TstStreamOpen::makeArchive(const QString &form, int year, const QByteArray &data)
{
    const QString archive = serverArchive(year);
    const QString member = QString::number(year) + "net.dat";
    QFile::remove(archive);
    if (form == "generator")
        return writeZip(archive, {{member.toLatin1(), data}});
    if (form == "other-name")
        return writeZip(archive, {{"2010net.dat", data}});
    if (form.startsWith("bomb")) {
        // zipbomb.py: zeros, deflated, with true sizes. "bomb-lying:<MiB>:<stated>" states a
        // smaller inflated size in both headers (the CRC is left: it never gets that far).
        const QStringList parts = form.split(':');
        if (!run(ServerProcess::python(),
                 {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/zipbomb.py"), archive,
                  member, parts.value(1)}))
            return false;
        if (parts.size() < 3)
            return true;
        QByteArray bytes = readAll(archive);
        const qsizetype central = bytes.lastIndexOf("PK\x01\x02");
        const quint32 stated = parts[2].toUInt();
        qToLittleEndian(stated, bytes.data() + 22);
        qToLittleEndian(stated, bytes.data() + central + 24);
        return writeAll(archive, bytes);
    }
    const QString scratch = outer_.filePath(member);
    return writeAll(scratch, data) &&
           run(ServerProcess::python(),
               {QStringLiteral(KELMORA_SOURCE_DIR "/tests/retrieval/make_archive.py"), form,
                scratch, archive}) &&
           QFile::remove(scratch);
}

void TstStreamOpen::archives_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<bool>("streamed");

    const qint64 normal = DefaultUnzipCap, small = 64 * MiB;
    // Sound archives: the single-member forms with sizes in the local header are taken on the
    // fly; a data descriptor (an archiver writing to a pipe) is unpacked after the download.
    QTest::newRow("generator (libzip)") << "generator"
                                        << "" << normal << true;
    QTest::newRow("Info-ZIP zip") << "zip"
                                  << "" << normal << true;
    QTest::newRow("Python zipfile") << "zipfile"
                                    << "" << normal << true;
    // The usual unpacking refuses Info-ZIP's streamed form (its local header announces zip64
    // sizes the central directory does not repeat): the fetch gives that very message.
    QTest::newRow("Info-ZIP zip to a pipe (data descriptor)") << "zip-stream"
                                                              << "" << normal << false;
    QTest::newRow("Python zipfile to a pipe (data descriptor)") << "zipfile-stream"
                                                                << "" << normal << false;
    // Damaged on the server (its SIZE is the damaged file's): the archive's end does not confirm
    // the member, so the usual unpacking runs and gives its message.
    QTest::newRow("cut in the local header") << "generator"
                                             << "cut:20" << normal << false;
    QTest::newRow("cut in the member") << "generator"
                                       << "cut:50%" << normal << false;
    QTest::newRow("cut before the central directory") << "zipfile"
                                                      << "cut:central" << normal << false;
    QTest::newRow("cut in the end record") << "zip"
                                           << "cut:-5" << normal << false;
    QTest::newRow("cut in a data descriptor archive") << "zipfile-stream"
                                                      << "cut:50%" << normal << false;
    QTest::newRow("byte flipped in the last KiB (CRC fails)") << "generator"
                                                              << "flip" << normal << false;
    QTest::newRow("CRC flipped in both headers") << "zipfile"
                                                 << "crc" << normal << false;
    QTest::newRow("member with another name") << "other-name"
                                              << "" << normal << false;
    // Archive bombs: stated beyond the cap (left to the usual unpacking at once), and stated
    // small but inflating to far more (stopped at the stated size, mid-stream).
    QTest::newRow("bomb stated beyond the cap") << "bomb:512"
                                                << "" << small << false;
    QTest::newRow("bomb stating 1 MiB, inflating to 512 MiB") << "bomb:512:1048576"
                                                              << "" << small << false;
}

// Each archive as the server serves it: a sound one gives the year (taken on the fly where its
// form allows), a damaged one fails at the unpacking with the very message the usual unpacking
// gives for that file, with nothing handed over and the archive left in the working folder; with
// and without a cache the same. Memory never holds more than the cap of a bomb.
void TstStreamOpen::archives()
{
    QFETCH(QString, form);
    QFETCH(QString, damage);
    QFETCH(qint64, cap);
    QFETCH(bool, streamed);

    QVERIFY(makeArchive(form, 2009, year_));
    const QString archive = serverArchive(2009);
    if (!damage.isEmpty()) {
        QByteArray bytes = readAll(archive);
        const qsizetype central = bytes.lastIndexOf("PK\x01\x02");
        QVERIFY(central > 0);
        if (damage == "cut:20")
            bytes.truncate(20);
        else if (damage == "cut:50%")
            bytes.truncate(bytes.size() / 2);
        else if (damage == "cut:central")
            bytes.truncate(central);
        else if (damage == "cut:-5")
            bytes.chop(5);
        else if (damage == "flip")
            bytes[central - 300] = char(bytes[central - 300] ^ 0x20);
        else if (damage == "crc")
            bytes[14] = char(bytes[14] ^ 0x01), bytes[central + 16] = char(bytes[central + 16] ^ 1);
        QVERIFY(writeAll(archive, bytes));
    }
    // What the usual unpacking says of this very file.
    const QString copy = outer_.filePath("copy/2009net.dat.zip");
    QDir(outer_.filePath("copy")).removeRecursively();
    QVERIFY(QDir().mkpath(outer_.filePath("copy")));
    QVERIFY(QFile::copy(archive, copy));
    const Result<> usual = Unzip(copy, outer_.filePath("copy"), cap);
    QDir(outer_.filePath("copy")).removeRecursively();
    const bool sound = form != "other-name" && form != "zip-stream" && !form.startsWith("bomb") &&
                       damage.isEmpty();
    QVERIFY2(usual.ok() == sound, qPrintable(usual.ok() ? QString("unpacks") : usual.why()));

    YearFetch::Limits limits;
    limits.stepTimeout = 20;
    limits.inflateCap = cap;
    for (const bool cache : {false, true}) {
        const QString where = cache ? "with a cache: " : "without a cache: ";
        init();
        QVERIFY(resetPeak());
        const qint64 before = peakResident();
        const YearFetch::Outcome result = fetch(2009, limits, cache);
        const qint64 grown = peakResident() - before;
        QVERIFY2(result.streamed == streamed, qPrintable(where + result.cause));
        if (sound) {
            QVERIFY2(result.ok(), qPrintable(where + result.cause));
            QVERIFY(result.records);
            QCOMPARE(result.records->size(), Records);
            QVERIFY(result.records->bytes() == QByteArrayView(year_));
            // The working folder is as after an unpacking already when the year arrives.
            QCOMPARE(filesAtHandOver_, QStringList());
            QCOMPARE(workFiles(), QStringList());
        } else {
            QVERIFY2(result.stage == YearFetch::Stage::Unpack,
                     qPrintable(where + QString::number(int(result.stage)) + " " + result.cause));
            QCOMPARE(result.cause, usual.why());
            QVERIFY(!result.records);
            QCOMPARE(workFiles(), QStringList{"2009net.dat.zip"});
        }
        if (form.startsWith("bomb")) {
            // The bomb's 512 MiB never come into memory: at most its stated size, the cap and
            // the buffers.
            QVERIFY2(grown < 48 * MiB, qPrintable(where + QString::number(grown >> 20) + " MiB"));
        }
        if (cache)
            QCOMPARE(bool(YearCache(cacheRoot_)
                              .find({"127.0.0.1", QString::number(port_), "/new", "demo",
                                     "2009net.dat.zip"})),
                     sound);
    }
}

// A cancel while the downloaded archive is being inflated ends the fetch's thread at once (the
// figure itself: bench_download_open); nothing is left in the working folder.
void TstStreamOpen::cancelDuringInflation()
{
    // 256 KiB of archive, 256 MiB of zeros to inflate on the fly: seconds of work here, all of
    // it within the first pieces of the download.
    QVERIFY(makeArchive("bomb:256", 2009, {}));
    YearFetch fetch;
    QSignalSpy finished(&fetch, &YearFetch::finished);
    QSignalSpy ended(&fetch, &YearFetch::threadEnded);
    fetch.start(plan(2009), YearFetch::Limits{});
    QTRY_VERIFY_WITH_TIMEOUT(fetch.byteCount() > 0, 20000);
    // The first piece is in: its inflation is under way.
    QTest::qWait(300);
    QVERIFY2(finished.isEmpty() && ended.isEmpty(), "the inflation ended before the cancel");
    QElapsedTimer clock;
    clock.start();
    fetch.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    const qint64 latency = clock.elapsed();
    // Without a look at the cancel between slices the inflation runs on to the end of the
    // download's piece (the whole bomb here). The bound is generous for a loaded machine and the
    // sanitizers' cost of freeing the year's memory.
    QVERIFY2(latency <= 1000, qPrintable(QString::number(latency) + " ms"));
    QVERIFY(finished.isEmpty());
    QCOMPARE(workFiles(), QStringList());
}

// The cache gets the archive and the year after the year is handed over, on the fetch's worker:
// the next Open of the unchanged year is served from it without a download and loads the same
// bytes.
void TstStreamOpen::cacheWrittenBehind()
{
    QVERIFY(makeArchive("zipfile", 2009, year_));
    YearFetch::Limits limits;
    const YearFetch::Outcome first = fetch(2009, limits, true);
    QVERIFY2(first.ok(), qPrintable(first.cause));
    QVERIFY(first.streamed);
    {
        // The hand-over comes first, the cache writing after it.
        QMutexLocker locker(&logLock);
        const qsizetype handed = logLines.indexOf("year handed over; writing the cache behind");
        qsizetype written = -1;
        for (qsizetype i = 0; i < logLines.size(); ++i)
            if (logLines[i].startsWith("cache: written behind"))
                written = i;
        QVERIFY2(handed >= 0 && written > handed, qPrintable(logLines.join('\n')));
    }
    QCOMPARE(workFiles(), QStringList());
    const auto entry =
        YearCache(cacheRoot_)
            .find({"127.0.0.1", QString::number(port_), "/new", "demo", "2009net.dat.zip"});
    QVERIFY(entry);
    QVERIFY(!entry->dataFile.isEmpty());
    QCOMPARE(readAll(entry->dataFile), year_);
    QCOMPARE(readAll(entry->archive), readAll(serverArchive(2009)));
    QCOMPARE(entry->dataDigest, YearCache::digest(year_));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(entry->dataFile).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);

    QFile::remove(serverLog_);
    const YearFetch::Outcome second = fetch(2009, limits, true);
    QVERIFY2(second.ok(), qPrintable(second.cause));
    QCOMPARE(second.source, YearFetch::Source::CacheUnchanged);
    QVERIFY(second.records->bytes() == QByteArrayView(year_));
    QVERIFY2(!readAll(serverLog_).contains("RETR"), readAll(serverLog_).constData());
}

// A cache that cannot take the year costs only the entry: the year is shown all the same and the
// working folder ends as without a cache. As root (who writes into any folder) the cache is a
// small file system with room for the archive but not the year; otherwise a read-only root.
void TstStreamOpen::failedCacheWriteStillShows()
{
    QVERIFY(makeArchive("generator", 2009, year_));
    const QString mountPoint = outer_.filePath("cache");
    QVERIFY(QDir().mkpath(mountPoint));
    const qint64 room = QFileInfo(serverArchive(2009)).size() + 64 * 1024;
    QVERIFY(room < year_.size());
    const QByteArray options = "size=" + QByteArray::number(room) + ",mode=0700";
    const bool mounted = ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0,
                                 options.constData()) == 0;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    });
    QVERIFY(QDir().mkpath(cacheRoot_));
    ::chmod(QFile::encodeName(cacheRoot_).constData(), mounted ? 0700 : 0500);
    const YearFetch::Outcome result = fetch(2009, YearFetch::Limits{}, true);
    ::chmod(QFile::encodeName(cacheRoot_).constData(), 0700);
    QVERIFY2(result.ok(), qPrintable(result.cause));
    QVERIFY(result.streamed);
    QCOMPARE(result.records->size(), Records);
    QCOMPARE(workFiles(), QStringList());
    const auto entry =
        YearCache(cacheRoot_)
            .find({"127.0.0.1", QString::number(port_), "/new", "demo", "2009net.dat.zip"});
    // The archive alone may be kept; the year never half-written.
    QVERIFY(!entry || entry->dataFile.isEmpty());
    for (const QString &folder : QDir(cacheRoot_).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString &file : QDir(cacheRoot_ + "/" + folder).entryList(QDir::Files))
            QVERIFY2(file == "2009net.dat.zip" || file == "entry.meta", qPrintable(file));
}

QTEST_GUILESS_MAIN(TstStreamOpen)
#include "tst_streamopen.moc"
