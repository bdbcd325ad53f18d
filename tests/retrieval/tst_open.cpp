// Open and the transfer monitor on the real window, against a real FTP server (pyftpdlib), a
// real SOCKS5 proxy (microsocks) and a misbehaving FTP server for faults a real one will not make.
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "records/RecordGridModel.h"
#include "retrieval/FetchedFiles.h"
#include "retrieval/FtpClient.h"
#include "retrieval/Unzip.h"
#include "retrieval/YearCache.h"
#include "retrieval/YearFetch.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/retrieval/ZipMaker.h"
#include "tests/support/Checked.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WindowControls.h"
#include "tools/gendata/YearDataGenerator.h"
#include "ui/fetch/Gauge.h"
#include "ui/shell/MainWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

const QString ConnectError = QStringLiteral("Грешка при връзката.");
const QString TypeError = QStringLiteral("Грешка при установяване на режим.");
const QString DirError = QStringLiteral("Грешка при смяна на директорията.");
const QString NoMonth = QStringLiteral("Няма данни за този месец.");
const QString UnzipErrorText = QStringLiteral("Грешка при разархивирането на данните.");
const QString CannotOpen = QStringLiteral("Файлът не може да бъде отворен.\r\nПроверете дали имате "
                                          "програма, която да отваря .XLS файлове");
const QString CloseWorkbooks = QStringLiteral("Моля, затворете отворените от EXCEL файлове.");
const QString ReceiveError = QStringLiteral("Грешка при приемането на данните - ");

constexpr int SmallYearRecords = 300;

QByteArray yearData(int year, qint64 records)
{
    YearDataOptions options;
    options.year = year;
    options.records = records;
    options.seed = quint64(year);
    return YearDataGenerator::generate(options);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList workFiles()
{
    QStringList files = QDir::current().entryList(QDir::Files | QDir::Hidden | QDir::System |
                                                  QDir::Dirs | QDir::NoDotAndDotDot);
    files.removeAll(QString::fromLatin1(ProfileStore::FileName));
    files.sort();
    return files;
}

void clearWork()
{
    for (const QString &name : workFiles()) {
        if (!QFile::remove(name))
            QDir(name).removeRecursively();
    }
}

QString missingMember(const QString &name)
{
    return UnzipErrorText + QStringLiteral("\nАрхивът няма файл „") + name + QStringLiteral("“.");
}

void setUnzipLimit(const QVariant &bytes)
{
    QSettings settings(QSettings::UserScope, QStringLiteral("kelmora"), QStringLiteral("kelmora"));
    if (bytes.isValid())
        settings.setValue(QStringLiteral("Kelmora/UnzipLimit"), bytes);
    else
        settings.remove(QStringLiteral("Kelmora/UnzipLimit"));
}

// Puts a stand-in for the desktop's opener first on PATH (or no opener at all) and restores PATH
// when it goes. The stand-in writes its arguments to log and ends with exitCode.
struct FakeOpener {
    QByteArray previousPath = qgetenv("PATH");
    FakeOpener(const QString &dir, int exitCode, const QString &log, const QByteArray &delay = "0")
    {
        QDir().mkpath(dir);
        if (exitCode >= 0) {
            QFile script(QDir(dir).filePath(QStringLiteral("xdg-open")));
            if (script.open(QIODevice::WriteOnly))
                script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(log) +
                             "'\nsleep " + delay + "\nexit " + QByteArray::number(exitCode) + "\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv("PATH", QFile::encodeName(dir) + ':' + previousPath);
        } else {
            qputenv("PATH", QFile::encodeName(dir));
        }
    }
    ~FakeOpener() { qputenv("PATH", previousPath); }
};

// The recorder, but with the real desktop opener; records each outcome it reports.
class RealOpenerSeams : public RecordingSeams {
public:
    QList<bool> outcomes;
    void openWithDesktop(QObject *context, const QString &path,
                         std::function<void(bool)> done) override
    {
        openedFiles.append(path);
        desktop_.openWithDesktop(context, path, [this, done](bool opened) {
            outcomes.append(opened);
            done(opened);
        });
    }

    void setOpenerGraceMs(int ms) { desktop_.openerGraceMs = ms; }

private:
    DesktopSeams desktop_;
};

} // namespace

class TstOpen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void fetch_data();
    void fetch();
    void noConnectionSelected();
    void failureWithoutDataKeepsYear();
    void localNameOutsideFolderRefused();
    void oldFetchDeletesOnlyItsOwnWorkbooks();
    void workbookCannotBeOpened();
    void desktopOpener_data();
    void desktopOpener();
    void desktopOpenerReportsLater();
    void progressOfALargeFile();
    void socks5Negotiation();
    void commandsSent_data();
    void commandsSent();
    void yearFromCache();
    void speedAfterResume();
    void cancelFetch_data();
    void cancelFetch();
    void openWaitsForEveryEarlierWorker();
    void closeDuringConnect();
    void exportFollowsTheLayoutOnShow();
    void closeQuestionDuringDownload();

private:
    // Selects the connection, year and month, presses Open and waits until the window is idle.
    void runFetch(MainWindow &form, const QString &profile, int year, int month);
    int profileIndex(const QString &name) const;
    void startFetch(MainWindow &form, const QString &profile, const QString &label);
    void checkCancelled(MainWindow &form, const RecordingSeams &seams,
                        const FaultRecordsPtr &before);

    QTemporaryDir outer_;
    QString root_;
    QString work_;
    QString previousDir_;
    QStringList profileNames_;
    ServerProcess ftp_, bad_, socks_;
    QMap<QString, int> badPorts_;
    int ftpPort_ = 0;
    int socksPort_ = 0;
    int closedPort_ = 0; // nobody listens there
    qint64 bigSize_ = 0;
    QByteArray profileBytes_;
};

void TstOpen::initTestCase()
{
    QVERIFY(outer_.isValid());
    root_ = outer_.filePath("server");
    work_ = outer_.filePath("work");
    QVERIFY(QDir().mkpath(root_ + "/new"));
    QVERIFY(QDir().mkpath(root_ + "/old"));
    // The old connections' archive directory is "<dir>\archive"; the server maps that name as it
    // stands, a directory whose name holds the backslash.
    QVERIFY(QDir().mkpath(root_ + "/old\\archive"));
    QVERIFY(QDir().mkpath(work_));

    const QByteArray y2009 = yearData(2009, SmallYearRecords);
    QVERIFY(writeZip(root_ + "/new/2009net.dat.zip", {{"2009net.dat", y2009}}));
    QVERIFY(writeZip(root_ + "/new/2010net.dat.zip", {{"2010net.dat", yearData(2010, 120)}}));
    const QByteArray big = yearData(2008, 15000);
    QVERIFY(writeZip(root_ + "/new/2008big.dat.zip", {{"2008big.dat", big, false, true}}));
    bigSize_ = QFileInfo(root_ + "/new/2008big.dat.zip").size();
    QVERIFY(bigSize_ > 2500000);

    // Hostile and broken archives.
    QVERIFY(writeZip(root_ + "/new/2007corrupt.dat.zip", {{"2007corrupt.dat", y2009}}));
    {
        QFile f(root_ + "/new/2007corrupt.dat.zip");
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        for (int i = 60; i < 120; ++i)
            bytes[i] = char(bytes[i] ^ 0x5A);
        f.seek(0);
        f.write(bytes);
    }
    QVERIFY(writeZip(root_ + "/new/2006trunc.dat.zip", {{"2006trunc.dat", y2009}}));
    QVERIFY(QFile::resize(root_ + "/new/2006trunc.dat.zip",
                          QFileInfo(root_ + "/new/2006trunc.dat.zip").size() / 2));
    QVERIFY(writeZip(root_ + "/new/2005evil.dat.zip",
                     {{"../../outside.dat", "x"}, {"/tmp/kelmora-retrieval-absolute.dat", "y"}}));
    QVERIFY(writeZip(root_ + "/new/2004link.dat.zip", {{"2004link.dat", "/etc/passwd", true}}));
    QVERIFY(
        writeZip(root_ + "/new/2003bomb.dat.zip", {{"2003bomb.dat", QByteArray(8 << 20, '\0')}}));
    QVERIFY(writeFile(root_ + "/new/2002empty.dat.zip", QByteArray()));
    // 350,000 empty lines around the records (about 550 KB inflated): lines that hold no record.
    QVERIFY(writeZip(root_ + "/new/1999blank.dat.zip",
                     {{"1999blank.dat", QByteArray("\r\n\n\r").repeated(100000) +
                                            yearData(1999, SmallYearRecords) +
                                            QByteArray("\r\n").repeated(50000)}}));
    const QByteArray hostileProfile = "hostile^10.0.0.1^x^^/^x^Нова^1^0^^\r\n";
    QVERIFY(
        writeZip(root_ + "/new/2001ini.dat.zip", {{"Kelmora.ini", hostileProfile},
                                                  {"2001ini.dat", yearData(2001, SmallYearRecords)},
                                                  {"budget.xls", "x"}}));
    QVERIFY(writeZip(root_ + "/new/2000other.dat.zip",
                     {{"Kelmora.ini", hostileProfile}, {"2000net.dat", y2009}}));

    // Old connection: the current month (today is 15 March 2010) and the archive.
    QVERIFY(writeZip(root_ + "/old/faults.xls.zip", {{"faults.xls", "workbook of March 2010"}}));
    QVERIFY(writeZip(root_ + "/old\\archive/faults0903.xls.zip",
                     {{"faults0903.xls", "workbook of March 2009"}}));
    QVERIFY(writeFile(root_ + "/old\\archive/faults0904.xls", "plain workbook of April 2009"));
    QVERIFY(writeFile(root_ + "/old\\archive/faults0905.xls", QByteArray()));
    QVERIFY(writeZip(root_ + "/old\\archive/faults0907.xls.zip",
                     {{"Kelmora.ini", hostileProfile},
                      {"budget.xls", "x"},
                      {"faults0907.xls", "workbook of July 2009"}}));
    QVERIFY(writeZip(root_ + "/old\\archive/faults0908.xls.zip", {{"budget.xls", "x"}}));

    const QString fixtures = QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/");
    const QStringList ftpOut = ftp_.start(
        ServerProcess::python(),
        {fixtures + "serve.py", "--root", root_, "--user", "demo:secret", "--throttle", "1000000"},
        QString());
    QVERIFY2(!ftpOut.isEmpty() && ftpOut.first().startsWith("PORT "), qPrintable(ftpOut.join('|')));
    ftpPort_ = ftpOut.first().mid(5).toInt();

    const QStringList badOut =
        bad_.start(ServerProcess::python(),
                   {fixtures + "badftp.py", "--file", root_ + "/new/2009net.dat.zip", "--log",
                    outer_.filePath("commands.log")},
                   QStringLiteral("READY"));
    QVERIFY2(badOut.contains("READY"), qPrintable(badOut.join('|')));
    for (const QString &line : badOut) {
        const QStringList parts = line.split(' ');
        if (parts.size() == 2)
            badPorts_[parts[0]] = parts[1].toInt();
    }

    socksPort_ = ServerProcess::freePort();
    QVERIFY(socks_.startListening(
        "microsocks", {"-i", "127.0.0.1", "-p", QString::number(socksPort_)}, quint16(socksPort_)));

    // The profile file: name^host[:port]^user^password^dir^suffix or file^type^passive^socks^proxy^
    const QString secret = ScramblePassword("secret");
    const QString host = "127.0.0.1:" + QString::number(ftpPort_);
    const QString socks = "127.0.0.1:" + QString::number(socksPort_);
    closedPort_ = ServerProcess::freePort();
    const QString closedPort = "127.0.0.1:" + QString::number(closedPort_);
    QList<QStringList> profiles = {
        {"new-pasv", host, "demo", secret, "/new", "net", "Нова", "1", "0", ""},
        {"new-active", host, "demo", secret, "/new", "net", "Нова", "0", "0", ""},
        {"new-socks", host, "demo", secret, "/new", "net", "Нова", "0", "1", socks},
        {"new-socks-direct", host, "demo", secret, "/new", "net", "Нова", "0", "1", ":1080"},
        {"new-socks-bad", host, "demo", secret, "/new", "net", "Нова", "1", "1", closedPort},
        {"new-badpass", host, "demo", ScramblePassword("wrong"), "/new", "net", "Нова", "1", "0",
         ""},
        {"new-nodir", host, "demo", secret, "/missing", "net", "Нова", "1", "0", ""},
        {"new-down", closedPort, "demo", secret, "/new", "net", "Нова", "1", "0", ""},
        {"new-emptydir", host, "demo", secret, "", "net", "Нова", "1", "0", ""},
        {"old", host, "demo", secret, "/old", "faults.xls", "Стара", "1", "0", ""},
        {"slow-unpack", host, "demo", secret, "/slow", "net", "Нова", "1", "0", ""},
        {"outside", host, "demo", secret, "/new", "/../x", "Нова", "1", "0", ""},
    };
    for (const char *suffix :
         {"big", "corrupt", "trunc", "evil", "link", "bomb", "empty", "ini", "other", "blank"})
        profiles.append(
            {QString("new-") + suffix, host, "demo", secret, "/new", suffix, "Нова", "1", "0", ""});
    for (auto it = badPorts_.cbegin(); it != badPorts_.cend(); ++it)
        profiles.append({"bad-" + it.key(), "127.0.0.1:" + QString::number(it.value()), "demo",
                         secret, "/new", "net", "Нова", "1", "0", ""});
    QStringList lines;
    for (const QStringList &fields : profiles) {
        profileNames_.append(fields.first());
        lines.append(fields.join('^') + '^');
    }
    QCOMPARE(ProfileStore::save(work_ + "/" + ProfileStore::FileName, lines).why(), QString());
    QFile profileFile(work_ + "/" + ProfileStore::FileName);
    QVERIFY(profileFile.open(QIODevice::ReadOnly));
    profileBytes_ = profileFile.readAll();

    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work_));
}

void TstOpen::cleanupTestCase()
{
    QDir::setCurrent(previousDir_);
    ftp_.stop();
    bad_.stop();
    socks_.stop();
}

void TstOpen::init()
{
    clearWork();
    // Each case starts without cached years, so that a failure is not covered by an earlier fetch.
    YearCache().clear();
    setUnzipLimit(QVariant());
}

int TstOpen::profileIndex(const QString &name) const
{
    return int(profileNames_.indexOf(name));
}

void TstOpen::runFetch(MainWindow &form, const QString &profile, int year, int month)
{
    const int index = profileIndex(profile);
    QVERIFY2(index >= 0, qPrintable(profile));
    ui(form).cb_link()->setCurrentIndex(index);
    form.cb_linkSelect();
    ui(form).SEyear()->setValue(year);
    ui(form).cb_mon()->setCurrentIndex(month);
    form.fetchBar()->btn_openClick();
    QTRY_VERIFY_WITH_TIMEOUT(!form.fetchRunning() && ui(form).btn_open()->isEnabled(), 20000);
    QVERIFY(!ui(form).transferTimer()->isActive());
    QVERIFY(ui(form).progressStrip()->isHidden());
    QCOMPARE(ui(form).progressText()->text(), QString());
    QCOMPARE(ui(form).progressGauge()->progress(), 0);
}

void TstOpen::fetch_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("records");    // records listed afterwards; -1: the preloaded year kept
    QTest::addColumn<QString>("opened"); // workbook handed to the desktop
    QTest::addColumn<QStringList>("files"); // left in the working folder
    QTest::addColumn<int>("stepTimeout");
    QTest::addColumn<int>("stallLimit");

    const QStringList none;
    const auto row = [](const char *name) { return &QTest::newRow(name); };
    *row("new, passive") << "new-pasv" << 2009 << 0 << none << SmallYearRecords << "" << none << 15
                         << 60;
    *row("new, active") << "new-active" << 2009 << 0 << none << SmallYearRecords << "" << none << 15
                        << 60;
    *row("SOCKS5 with passive flag 0")
        << "new-socks" << 2009 << 0 << none << SmallYearRecords << "" << none << 15 << 60;
    *row("SOCKS5 without server: direct")
        << "new-socks-direct" << 2009 << 0 << none << SmallYearRecords << "" << none << 15 << 60;
    *row("SOCKS5 proxy not there")
        << "new-socks-bad" << 2009 << 0 << QStringList{ConnectError + "\nПроксито 127.0.0.1:*"}
        << -1 << "" << none << 15 << 60;
    const QString list = QString::fromLatin1(FetchedFiles::ListName);
    *row("old, current month") << "old" << 2010 << 2 << none << -1 << "faults.xls"
                               << QStringList{list, "faults.xls"} << 15 << 60;
    *row("old, archive month") << "old" << 2009 << 2 << none << -1 << "faults0903.xls"
                               << QStringList{list, "faults0903.xls"} << 15 << 60;
    *row("old, plain-file fallback") << "old" << 2009 << 3 << none << -1 << "faults0904.xls"
                                     << QStringList{list, "faults0904.xls"} << 15 << 60;
    *row("old, 0-byte workbook") << "old" << 2009 << 4 << none << -1 << "faults0905.xls"
                                 << QStringList{list, "faults0905.xls"} << 15 << 60;
    *row("old, archive with other members") << "old" << 2009 << 6 << none << -1 << "faults0907.xls"
                                            << QStringList{list, "faults0907.xls"} << 15 << 60;
    *row("old, month missing") << "old" << 2009 << 5
                               << QStringList{NoMonth +
                                              "\nСървърът няма файла „faults0906.xls“ (550)."}
                               << -1 << "" << none << 15 << 60;
    *row("new, year missing")
        << "new-pasv" << 2011 << 0
        << QStringList{"Няма данни за 2011 година.\nСървърът няма файла „2011net.dat.zip“ (550)."}
        << -1 << "" << none << 15 << 60;
    *row("wrong password")
        << "new-badpass" << 2009 << 0
        << QStringList{ConnectError +
                       "\nСървърът отказа входа (530): проверете потребителя и паролата."}
        << -1 << "" << none << 15 << 60;
    *row("missing directory") << "new-nodir" << 2009 << 0
                              << QStringList{DirError +
                                             "\nСървърът няма директория „/missing“ (550)."}
                              << -1 << "" << none << 15 << 60;
    *row("empty directory field") << "new-emptydir" << 2009 << 0
                                  << QStringList{DirError +
                                                 "\nВ настройките на връзката няма директория."}
                                  << -1 << "" << none << 15 << 60;
    *row("greeting never comes") << "bad-silent" << 2009 << 0
                                 << QStringList{ConnectError +
                                                "\nНяма отговор от сървъра в рамките на 1 s."}
                                 << -1 << "" << none << 1 << 60;
    *row("TYPE refused") << "bad-type_refused" << 2009 << 0
                         << QStringList{TypeError + "\nСървърът не поддържа командата TYPE (504)."}
                         << -1 << "" << none << 15 << 60;
    *row("SIZE refused")
        << "bad-size_refused" << 2009 << 0
        << QStringList{"Няма данни за 2009 година.\nСървърът не поддържа командата "
                       "SIZE (502)."}
        << -1 << "" << none << 15 << 60;
    *row("RETR refused") << "bad-retr_refused" << 2009 << 0
                         << QStringList{ReceiveError +
                                        "550\nСървърът няма файла „2009net.dat.zip“ (550)."}
                         << -1 << "" << QStringList{"2009net.dat.zip"} << 15 << 60;
    *row("data connection dropped halfway")
        << "bad-drop_half" << 2009 << 0
        << QStringList{ReceiveError + "426\nВръзката прекъсна след *"} << -1 << ""
        << QStringList{"2009net.dat.zip"} << 15 << 60;
    *row("fewer bytes than announced, then 226")
        << "bad-short_226" << 2009 << 0
        << QStringList{ReceiveError + "426\nВръзката прекъсна след *"} << -1 << ""
        << QStringList{"2009net.dat.zip"} << 15 << 60;
    *row("stall in mid-transfer") << "bad-stall" << 2009 << 0
                                  << QStringList{ReceiveError +
                                                 "426\nПреносът спря: под 1 KiB за 1 s."}
                                  << -1 << "" << QStringList{"2009net.dat.zip"} << 15 << 1;
    *row("final reply withheld") << "bad-no_final" << 2009 << 0 << none << SmallYearRecords << ""
                                 << none << 3 << 60;
    *row("multi-line replies") << "bad-multiline" << 2009 << 0 << none << SmallYearRecords << ""
                               << none << 15 << 60;
    *row("PASV names another address")
        << "bad-pasv_other" << 2009 << 0 << none << SmallYearRecords << "" << none << 15 << 60;
    // Hostile and broken archives: only the expected member is ever written.
    *row("corrupt archive") << "new-corrupt" << 2007 << 0
                            << QStringList{UnzipErrorText +
                                           "\nФайлът „2007corrupt.dat“ в архива е повреден."}
                            << -1 << "" << QStringList{"2007corrupt.dat.zip"} << 15 << 60;
    *row("truncated archive")
        << "new-trunc" << 2006 << 0
        << QStringList{UnzipErrorText +
                       "\nАрхивът „2006trunc.dat.zip“ не е zip архив или е повреден."}
        << -1 << "" << QStringList{"2006trunc.dat.zip"} << 15 << 60;
    *row("0-byte archive")
        << "new-empty" << 2002 << 0
        << QStringList{UnzipErrorText +
                       "\nАрхивът „2002empty.dat.zip“ не е zip архив или е повреден."}
        << -1 << "" << QStringList{"2002empty.dat.zip"} << 15 << 60;
    *row("../ and absolute member names")
        << "new-evil" << 2005 << 0 << QStringList{missingMember("2005evil.dat")} << -1 << ""
        << QStringList{"2005evil.dat.zip"} << 15 << 60;
    *row("symbolic link member") << "new-link" << 2004 << 0
                                 << QStringList{missingMember("2004link.dat")} << -1 << ""
                                 << QStringList{"2004link.dat.zip"} << 15 << 60;
    *row("archive bomb") << "new-bomb" << 2003 << 0
                         << QStringList{UnzipErrorText + "\nРазархивираният файл надхвърля 1 MiB."}
                         << -1 << "" << QStringList{"2003bomb.dat.zip"} << 15 << 60;
    *row("empty lines around the records")
        << "new-blank" << 1999 << 0 << none << SmallYearRecords << "" << none << 15 << 60;
    *row("member named Kelmora.ini beside the year")
        << "new-ini" << 2001 << 0 << none << SmallYearRecords << "" << none << 15 << 60;
    *row("expected member missing")
        << "new-other" << 2000 << 0 << QStringList{missingMember("2000other.dat")} << -1 << ""
        << QStringList{"2000other.dat.zip"} << 15 << 60;
    *row("old, expected workbook missing")
        << "old" << 2009 << 7 << QStringList{missingMember("faults0908.xls")} << -1 << "" << none
        << 15 << 60;
}

void TstOpen::fetch()
{
    QFETCH(QString, profile);
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(QStringList, messages);
    QFETCH(int, records);
    QFETCH(QString, opened);
    QFETCH(QStringList, files);
    QFETCH(int, stepTimeout);
    QFETCH(int, stallLimit);
    setUnzipLimit(1 << 20);
    FakeOpener opener(outer_.filePath("bin-fetch"), 0, outer_.filePath("opener.log"));

    RealOpenerSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // A year on show first, so that a failure must keep it.
    CHECKED(runFetch(form, "new-pasv", 2010, 2));
    QVERIFY2(seams.messages.isEmpty(), qPrintable(seams.messageTexts().join('|')));
    const FaultRecordsPtr before = form.records();
    QCOMPARE(before->size(), 120);
    QCOMPARE(ui(form).TVData()->topLevelItem(0)->text(0), QString("2010"));
    QCOMPARE(workFiles(), QStringList());

    form.fetchBar()->limits().stepTimeout = stepTimeout;
    form.fetchBar()->limits().stallLimit = stallLimit;
    CHECKED(runFetch(form, profile, year, month));
    // The desktop opener reports from the event loop.
    QTRY_COMPARE(seams.outcomes.size(), opened.isEmpty() ? 0 : 1);

    const QStringList shown = seams.messageTexts();
    QCOMPARE(shown.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        // The step's own line, then the cause ("*" stands for the rest of a line).
        const QString pattern = QRegularExpression::escape(messages[i])
                                    .replace(QStringLiteral("\\*"), QStringLiteral(".*"));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern))
                     .match(shown[i])
                     .hasMatch(),
                 qPrintable(shown[i]));
        QCOMPARE(seams.messages[i].kind, MessageKind::Error);
    }
    if (records >= 0) {
        QCOMPARE(form.records()->size(), records);
        QCOMPARE(ui(form).TVData()->topLevelItem(0)->text(0), QString::number(year));
        QTRY_VERIFY(ui(form).SGDataModel()->listedCount() > 0);
    } else {
        // Failures and old connections leave the loaded year, its tree and the year box alone.
        QCOMPARE(form.records(), before);
        QCOMPARE(ui(form).TVData()->topLevelItem(0)->text(0), QString("2010"));
        // The failure reset of the request steps puts the tree's year back into the year box.
        if (messages.size() == 1 && !messages.first().startsWith(ReceiveError) &&
            !messages.first().startsWith(UnzipErrorText))
            QCOMPARE(ui(form).SEyear()->value(), 2010);
    }
    QCOMPARE(seams.openedFiles,
             opened.isEmpty() ? QStringList() : QStringList{QDir(work_).filePath(opened)});
    if (opened == "faults0904.xls")
        QCOMPARE(QFile(opened).size(), qint64(QByteArray("plain workbook of April 2009").size()));
    QCOMPARE(workFiles(), files);
    for (const QString &name : files)
        QVERIFY(!QFileInfo(name).isSymLink());
    // The workbook handed to the desktop is remembered for deletion, and the profile file is as
    // it was whatever the archive held.
    QCOMPARE(FetchedFiles().names(),
             files.contains(FetchedFiles::ListName) ? QStringList{opened} : (QStringList()));
    QFile profileFile(ProfileStore::FileName);
    QVERIFY(profileFile.open(QIODevice::ReadOnly));
    QCOMPARE(profileFile.readAll(), profileBytes_);
    QVERIFY(!QFile::exists("/tmp/kelmora-retrieval-absolute.dat"));
    QStringList outside = QDir(outer_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    outside.sort();
    outside.removeAll("commands.log");
    outside.removeAll("opener.log");
    outside.removeIf(
        [](const QString &name) { return name.startsWith("bin"); }); // the stand-in openers
    QCOMPARE(outside, (QStringList{"server", "work"}));

    // The window is usable afterwards: another fetch works.
    seams.messages.clear();
    form.fetchBar()->limits() = YearFetch::Limits();
    CHECKED(runFetch(form, "new-pasv", 2009, 0));
    QCOMPARE(seams.messageTexts(), QStringList());
    QCOMPARE(form.records()->size(), SmallYearRecords);
}

void TstOpen::noConnectionSelected()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    ui(form).cb_link()->setCurrentIndex(-1);
    form.fetchBar()->btn_openClick();
    QCOMPARE(seams.messageTexts(), QStringList{"Моля, изберете връзка."});
    QCOMPARE(seams.messages.first().kind, MessageKind::Warning);
    QVERIFY(ui(form).btn_open()->isEnabled());
    QVERIFY(!ui(form).yearFetch());
}

void TstOpen::failureWithoutDataKeepsYear()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    CHECKED(runFetch(form, "new-pasv", 2011, 0));
    QCOMPARE(seams.messageTexts().size(), 1);
    QVERIFY(seams.messageTexts().first().startsWith("Няма данни за 2011 година.\n"));
    QCOMPARE(ui(form).TVData()->topLevelItemCount(), 0);
    QCOMPARE(ui(form).SEyear()->value(), 2011);
}

void TstOpen::localNameOutsideFolderRefused()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    ui(form).cb_link()->setCurrentIndex(profileIndex("outside"));
    form.cb_linkSelect();
    form.fetchBar()->btn_openClick();
    QCOMPARE(seams.messages.size(), 1);
    QCOMPARE(seams.messages.first().kind, MessageKind::Warning);
    QVERIFY(seams.messages.first().text.contains("работната папка"));
    QVERIFY(ui(form).btn_open()->isEnabled());
    // Nothing was contacted: no fetch was made.
    QVERIFY(!ui(form).yearFetch());
    QCOMPARE(workFiles(), QStringList());
}

void TstOpen::oldFetchDeletesOnlyItsOwnWorkbooks()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    CHECKED(runFetch(form, "old", 2009, 2));
    QCOMPARE(seams.messageTexts(), QStringList());
    QCOMPARE(FetchedFiles().names(), QStringList{"faults0903.xls"});

    // The user's own workbooks, some named like ours but in another letter case (Linux names
    // are case-sensitive: they are not ours), and ours, one of them open.
    const QStringList user = {"budget.xls", "мой-отчет.xls", "other.XLS", "FAULTS.XLS",
                              "Faults0903.Xls"};
    for (const QString &name : user)
        QVERIFY(writeFile(name, name.toUtf8()));
    QVERIFY(writeFile("faults.xls", "fetched earlier"));
    QVERIFY(FetchedFiles().add("faults.xls"));
    QVERIFY(writeFile(".~lock.faults.xls#", "lock"));
    QVERIFY(form.oldConnection());
    ui(form).SEyear()->setValue(2010);
    form.fetchBar()->btn_openClick();
    QCOMPARE(seams.messageTexts(),
             QStringList{CloseWorkbooks + "\r\nФайлът „faults.xls“ е отворен."});
    QCOMPARE(seams.messages.first().kind, MessageKind::Warning);
    QVERIFY(ui(form).btn_open()->isEnabled());
    // The client still holds the earlier request: nothing was asked of the server.
    QVERIFY(!form.fetchRunning());
    QVERIFY(QFile::exists("faults.xls"));
    QVERIFY(QFile::exists("faults0903.xls"));

    // Once it is closed, ours go and the month is fetched; a user's workbook held open is no
    // obstacle, and the user's files stay as they were.
    QVERIFY(QFile::remove(".~lock.faults.xls#"));
    QVERIFY(writeFile(".~lock.budget.xls#", "lock"));
    seams.messages.clear();
    CHECKED(runFetch(form, "old", 2010, 2));
    QCOMPARE(seams.messageTexts(), QStringList());
    QStringList expected =
        user + QStringList{".kelmora-fetched", ".~lock.budget.xls#", "faults.xls"};
    expected.sort();
    QCOMPARE(workFiles(), expected);
    QVERIFY(!QFile::exists("faults0903.xls"));
    for (const QString &name : user) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), name.toUtf8());
    }
    QCOMPARE(FetchedFiles().names(), QStringList{"faults.xls"});
}

void TstOpen::workbookCannotBeOpened()
{
    RecordingSeams seams;
    seams.openResult = false;
    MainWindow form(MainWindow::Options{&seams, false});
    CHECKED(runFetch(form, "old", 2009, 2));
    QTRY_COMPARE(seams.messageTexts(), QStringList{CannotOpen});
    QCOMPARE(seams.messages.first().kind, MessageKind::Error);
    QVERIFY(ui(form).btn_open()->isEnabled());
}

void TstOpen::desktopOpener_data()
{
    QTest::addColumn<int>("exitCode"); // of the stand-in xdg-open; -1: none on PATH
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QByteArray>("delay"); // before the stand-in exits, in seconds
    QTest::addColumn<int>("graceMs");      // how long the opener's exit counts; 0: as shipped
    QTest::newRow("opened") << 0 << QStringList() << QByteArray("0") << 0;
    QTest::newRow("opener fails") << 3 << QStringList{CannotOpen} << QByteArray("0") << 0;
    QTest::newRow("opener fails within the grace period")
        << 3 << QStringList{CannotOpen} << QByteArray("0.3") << 1500;
    // With some desktops xdg-open ends with the spreadsheet program, which may crash much later.
    QTest::newRow("opener fails after the grace period")
        << 3 << QStringList() << QByteArray("2") << 400;
    QTest::newRow("opener not installed") << -1 << QStringList{CannotOpen} << QByteArray("0") << 0;
}

// Open over an old connection with the real opener: xdg-open's exit status decides.
void TstOpen::desktopOpener()
{
    QFETCH(int, exitCode);
    QFETCH(QStringList, messages);
    QFETCH(QByteArray, delay);
    QFETCH(int, graceMs);
    const QString log = outer_.filePath("opener.log");
    QFile::remove(log);
    FakeOpener opener(outer_.filePath(QStringLiteral("bin%1").arg(exitCode)), exitCode, log, delay);
    RealOpenerSeams seams;
    if (graceMs > 0)
        seams.setOpenerGraceMs(graceMs);
    MainWindow form(MainWindow::Options{&seams, false});
    CHECKED(runFetch(form, "old", 2009, 2));
    QTRY_COMPARE_WITH_TIMEOUT(seams.outcomes.size(), 1, 5000);
    QCOMPARE(seams.outcomes.first(), messages.isEmpty());
    // A later exit of the opener changes nothing.
    QTest::qWait(int(delay.toDouble() * 1000) + 300);
    QCOMPARE(seams.outcomes.size(), 1);
    QCOMPARE(seams.messageTexts(), messages);
    QCOMPARE(seams.openedFiles, QStringList{QDir(work_).filePath("faults0903.xls")});
    if (exitCode >= 0) {
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QFile::encodeName(QDir(work_).filePath("faults0903.xls")) + '\n');
    }
    QFile::remove(log);
}

// The outcome comes later through the event loop, never within the call, and not at all once
// the asking object is gone; a missing file fails without running the opener.
void TstOpen::desktopOpenerReportsLater()
{
    const QString log = outer_.filePath("opener.log");
    QFile::remove(log);
    FakeOpener opener(outer_.filePath("bin-slow"), 0, log, "0.3");
    QVERIFY(writeFile("faults.xls", "workbook"));
    DesktopSeams desktop;
    QObject context;
    QList<bool> outcomes;
    const auto record = [&outcomes](bool opened) { outcomes.append(opened); };

    desktop.openWithDesktop(&context, QDir::current().filePath("missing.xls"), record);
    QVERIFY(outcomes.isEmpty());
    QTRY_COMPARE(outcomes, QList<bool>{false});
    QVERIFY(!QFile::exists(log));

    desktop.openWithDesktop(&context, QDir::current().filePath("faults.xls"), record);
    QCOMPARE(outcomes.size(), 1);
    QTRY_COMPARE(outcomes, (QList<bool>{false, true}));
    QVERIFY(QFile::exists(log));

    QFile::remove(log);
    auto *gone = new QObject;
    desktop.openWithDesktop(gone, QDir::current().filePath("faults.xls"), record);
    delete gone;
    QTRY_VERIFY(QFile::exists(log));
    QTest::qWait(600); // the opener's time to finish, and more
    QCOMPARE(outcomes.size(), 2);
    QFile::remove(log);
}

void TstOpen::progressOfALargeFile()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    struct Sample {
        qint64 progress;
        qint64 max;
        QString label;
        bool stripShown;
    };
    QList<Sample> samples;
    // Runs after the window's own handler on every tick.
    bool pictured = false;
    connect(ui(form).transferTimer(), &QTimer::timeout, this, [&] {
        samples.append({ui(form).progressGauge()->progress(), ui(form).progressGauge()->maxValue(),
                        ui(form).progressText()->text(), ui(form).progressStrip()->isVisible()});
        // The README's picture of the progress strip (KELMORA_SCREENSHOT_DIR, else the build
        // folder).
        if (!pictured && ui(form).progressText()->text().startsWith(QStringLiteral("Приети"))) {
            pictured = true;
            const QString dir =
                qEnvironmentVariable("KELMORA_SCREENSHOT_DIR", QStringLiteral(KELMORA_BINARY_DIR));
            form.grab().save(QDir(dir).filePath(QStringLiteral("progress-strip.png")));
        }
    });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    CHECKED(runFetch(form, "new-big", 2008, 0));
    QCOMPARE(seams.messageTexts(), QStringList());
    QCOMPARE(form.records()->size(), 15000);

    // The throttled server needs about a second: several ticks see the transfer under way.
    QVERIFY2(samples.size() >= 6, qPrintable(QString::number(samples.size())));
    const QRegularExpression speed("^Приети - (\\d+) kB Скорост - (\\d+) Bps$");
    int speedTexts = 0;
    bool sawPartial = false;
    qint64 previous = 0;
    for (int i = 0; i < samples.size(); ++i) {
        const Sample &s = samples[i];
        QCOMPARE(s.max, bigSize_);
        QVERIFY(s.stripShown);
        QVERIFY(s.progress >= previous);
        previous = s.progress;
        sawPartial = sawPartial || (s.progress > 0 && s.progress < bigSize_);
        if (i < 4) {
            QCOMPARE(s.label, QString("Моля почакайте. Данните се приемат от сървъра."));
        } else if (s.label.startsWith("Приети")) {
            const QRegularExpressionMatch m = speed.match(s.label);
            QVERIFY2(m.hasMatch(), qPrintable(s.label));
            if ((i + 1) % 5 == 0) {
                ++speedTexts;
                QCOMPARE(m.captured(1).toLongLong(), s.progress / 1024);
            }
        }
    }
    QVERIFY(sawPartial);
    QVERIFY(speedTexts >= 1);
}

// The proxy is offered user name/password authentication with empty credentials and asked for
// the locally resolved address; a refusal by the proxy is the connect step's failure.
void TstOpen::socks5Negotiation()
{
    ServerProcess probe;
    const QStringList out = probe.start(
        ServerProcess::python(),
        {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/socks5_probe.py")}, QString());
    QVERIFY(!out.isEmpty() && out.first().startsWith("PORT "));
    FtpClient client;
    client.setConnectionType(FtpClient::ftpSocks5);
    client.setSocksServer("127.0.0.1");
    client.setSocksPort(out.first().mid(5));
    client.setHostName("localhost");
    client.setPort("2121");
    client.setUserName("demo");
    client.setPassWord("secret");
    client.setPassive(false);
    QVERIFY(client.Passive());
    QVERIFY(!client.Connect());
    QVERIFY(!client.Connected());
    QStringList lines;
    QProcess &process = probe.process();
    for (int i = 0; i < 50 && lines.size() < 3; ++i) {
        process.waitForReadyRead(100);
        while (process.canReadLine())
            lines.append(QString::fromUtf8(process.readLine()).trimmed());
    }
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith("METHODS") && lines[0].split(' ').contains("02"),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], QString("AUTH 0 0"));
    // "localhost" resolved here: the proxy is asked for the address, not the name.
    QCOMPARE(lines[2], QString("CONNECT 1 127.0.0.1 2121"));
}

void TstOpen::commandsSent_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

// What each step sends, as the server sees it.
void TstOpen::commandsSent()
{
    QFETCH(bool, passive);
    const QString log = outer_.filePath("commands.log");
    QFile::remove(log);
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    const int index = profileIndex("bad-good");
    QList<Profile> profiles = form.settings()->profiles();
    profiles[index].setField(Profile::Field::Passive, passive ? "1" : "0");
    form.fetchBar()->setProfiles(profiles);
    CHECKED(runFetch(form, "bad-good", 2009, 0));
    QCOMPARE(seams.messageTexts(), QStringList());
    QCOMPARE(form.records()->size(), SmallYearRecords);
    // The worker sends QUIT after it has handed the year over: the log is complete once the
    // worker has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!ui(form).yearFetch()->threadRunning(), 20000);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList commands;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("good "))
            commands.append(QString::fromUtf8(line.mid(5)));
    QVERIFY(!commands.isEmpty());
    // curl asks for the working directory after the login and sets the type once more before RETR.
    // MDTM asks for the time the cache compares; this server refuses it, so the year is downloaded.
    QStringList expected = {
        "USER demo",           "PASS ***", "PWD", "TYPE I", "CWD /new", "SIZE 2009net.dat.zip",
        "MDTM 2009net.dat.zip"};
    const QString dataCommand = passive ? "PASV" : "PORT";
    QCOMPARE(commands.mid(0, expected.size()), expected);
    const QStringList rest = commands.mid(expected.size());
    QVERIFY2(rest.size() >= 3, qPrintable(rest.join('|')));
    QVERIFY2(rest.first().startsWith(dataCommand), qPrintable(rest.join('|')));
    QVERIFY(rest.contains("RETR 2009net.dat.zip"));
    QCOMPARE(rest.last(), QString("QUIT"));
    for (const QString &c : rest)
        QVERIFY2(c.startsWith(dataCommand) || c == "TYPE I" || c == "RETR 2009net.dat.zip" ||
                     c == "QUIT",
                 qPrintable(c));
}

// The window's side of the cache: an unchanged year says so in the strip. A refused login is the
// server's answer and stands alone. A year shown from the cache because the server cannot be
// reached says so once, in the error's box, and beside the count line, never in the title (which
// names the exported workbook); the next fetch from the server drops the note.
void TstOpen::yearFromCache()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    runFetch(form, "new-pasv", 2009, 0);
    QCOMPARE(seams.messageTexts(), QStringList());

    const int index = profileIndex("new-pasv");
    ui(form).cb_link()->setCurrentIndex(index);
    form.cb_linkSelect();
    ui(form).SEyear()->setValue(2009);
    form.fetchBar()->btn_openClick();
    QVERIFY(ui(form).yearFetch());
    QStringList strip;
    connect(ui(form).yearFetch(), &YearFetch::stepChanged, &form,
            [&] { strip.append(ui(form).progressText()->text()); });
    QTRY_VERIFY_WITH_TIMEOUT(!form.fetchRunning() && ui(form).btn_open()->isEnabled(), 20000);
    QVERIFY2(strip.contains(QStringLiteral("Данните не са променени — заредени от кеша")),
             qPrintable(strip.join('|')));
    QCOMPARE(seams.messageTexts(), QStringList());
    QCOMPARE(form.records()->size(), SmallYearRecords);

    runFetch(form, "new-pasv", 2010, 0);
    QCOMPARE(form.records()->size(), 120);
    // The wrong password belongs to the same connection key (the password is not part of it),
    // but the server answered: the cached 2009 is not shown.
    runFetch(form, "new-badpass", 2009, 0);
    QCOMPARE(seams.messageTexts(),
             QStringList{ConnectError +
                         "\nСървърът отказа входа (530): проверете потребителя и паролата."});
    QCOMPARE(form.records()->size(), 120);
    QCOMPARE(ui(form).TVData()->topLevelItem(0)->text(0), QString("2010"));

    // A server nobody answers for, with its 2009 in the cache.
    const QString archive = root_ + "/new/2009net.dat.zip";
    QVERIFY(YearCache().store(
        {"127.0.0.1", QString::number(closedPort_), "/new", "demo", "2009net.dat.zip"}, archive,
        ServerStamp{QFileInfo(archive).size(), "20090101120000"}));
    seams.messages.clear();
    runFetch(form, "new-down", 2009, 0);
    const QStringList shown = seams.messageTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    QRegularExpression::escape(
                                        ConnectError + "\nСървърът 127.0.0.1:" +
                                        QString::number(closedPort_) + " отказа връзката.\n") +
                                    QStringLiteral("Показани са данните от кеша, изтеглени на "
                                                   "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d\\.")))
                 .match(shown.first())
                 .hasMatch(),
             qPrintable(shown.first()));
    QCOMPARE(form.records()->size(), SmallYearRecords);
    QCOMPARE(ui(form).TVData()->topLevelItem(0)->text(0), QString("2009"));
    const QRegularExpression note(
        QStringLiteral("^Показани \\d+ от \\d+ записа \\(от кеша, изтеглени на "
                       "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d\\)$"));
    QTRY_VERIFY2(note.match(ui(form).Label_shown()->text()).hasMatch(),
                 qPrintable(ui(form).Label_shown()->text()));
    // The count line holds the note whole.
    QVERIFY(ui(form).Label_shown()->fontMetrics().horizontalAdvance(
                ui(form).Label_shown()->text()) <= ui(form).Label_shown()->width());
    QVERIFY2(!ui(form).listingTitle()->text().contains(QStringLiteral("кеша")),
             qPrintable(ui(form).listingTitle()->text()));
    QVERIFY(ui(form).btn_open()->isEnabled());

    seams.messages.clear();
    runFetch(form, "new-pasv", 2010, 0);
    QCOMPARE(seams.messageTexts(), QStringList());
    QTRY_VERIFY2(ui(form).listingTitle()->text().contains("2010"),
                 qPrintable(ui(form).listingTitle()->text()));
    QVERIFY2(!ui(form).Label_shown()->text().contains(QStringLiteral("кеша")),
             qPrintable(ui(form).Label_shown()->text()));
}

// The speed shown during a resumed download counts only the bytes of this transfer, not the part
// kept from the earlier one.
void TstOpen::speedAfterResume()
{
    const int port = badPorts_.value("slow");
    QVERIFY(port > 0);
    const QString archive = root_ + "/new/2009net.dat.zip";
    QFile whole(archive);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const qint64 size = whole.size();
    const qint64 kept = size - 2048;
    // At 1 KiB/s the rest takes seconds, well over the half second before the first speed
    // figure.
    QVERIFY2(kept - FtpClient::ResumeCheckBytes >= 2048, qPrintable(QString::number(size)));
    QVERIFY(writeFile(outer_.filePath("part"), whole.read(kept)));
    QVERIFY(YearCache().keepPartial(
        {"127.0.0.1", QString::number(port), "/new", "demo", "2009net.dat.zip"},
        outer_.filePath("part"), ServerStamp{size, "20090101120000"}));

    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QString speed;
    connect(ui(form).transferTimer(), &QTimer::timeout, this, [&] {
        if (speed.isEmpty() &&
            ui(form).progressText()->text().contains(QStringLiteral("Скорост - ")))
            speed = ui(form).progressText()->text();
    });
    runFetch(form, "bad-slow", 2009, 0);
    QCOMPARE(seams.messageTexts(), QStringList());
    QCOMPARE(form.records()->size(), SmallYearRecords);
    const QRegularExpressionMatch figure =
        QRegularExpression(QStringLiteral("Скорост - (\\d+) Bps$")).match(speed);
    QVERIFY2(figure.hasMatch(), qPrintable(speed));
    // Counting the kept part would give at least twice what the server had sent before the resume.
    QVERIFY2(figure.captured(1).toLongLong() < 2 * (kept - FtpClient::ResumeCheckBytes),
             qPrintable(speed));
}

// Starts a fetch from the bad server's mode with a year on show, and waits for the given text.
void TstOpen::startFetch(MainWindow &form, const QString &profile, const QString &label)
{
    CHECKED(runFetch(form, "new-pasv", 2010, 2));
    QCOMPARE(form.records()->size(), 120);
    ui(form).cb_link()->setCurrentIndex(profileIndex(profile));
    form.cb_linkSelect();
    ui(form).SEyear()->setValue(2009);
    form.fetchBar()->btn_openClick();
    // The strip shows at once, naming the first step.
    QVERIFY(ui(form).progressStrip()->isVisible());
    QVERIFY(ui(form).btn_cancel()->isVisible());
    QVERIFY(form.fetchRunning());
    QVERIFY(!ui(form).btn_open()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(ui(form).progressText()->text(), label, 10000);
}

// The window's state after a cancel: idle at once, the year on show kept, no message, no file.
void TstOpen::checkCancelled(MainWindow &form, const RecordingSeams &seams,
                             const FaultRecordsPtr &before)
{
    QVERIFY(!form.fetchRunning());
    QVERIFY(ui(form).btn_open()->isEnabled());
    QVERIFY(ui(form).progressStrip()->isHidden());
    QCOMPARE(ui(form).progressText()->text(), QString());
    QVERIFY(!ui(form).transferTimer()->isActive());
    QCOMPARE(form.records(), before);
    QCOMPARE(ui(form).TVData()->topLevelItem(0)->text(0), QString("2010"));
    QCOMPARE(ui(form).SEyear()->value(), 2010);
    QTRY_VERIFY_WITH_TIMEOUT(!ui(form).yearFetch()->threadRunning(), 2000);
    QCOMPARE(workFiles(), QStringList());
    QTest::qWait(200);
    QCOMPARE(seams.messageTexts(), QStringList());
}

void TstOpen::cancelFetch_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("escape"); // Escape typed first, which changes nothing
    const QString connecting =
        "Свързване с 127.0.0.1:" + QString::number(badPorts_.value("silent")) + "…";
    QTest::newRow("connect, button") << "bad-silent" << connecting << false;
    QTest::newRow("connect, Escape") << "bad-silent" << connecting << true;
    QTest::newRow("check, button") << "bad-mute_after_login"
                                   << "Проверка на файла…" << false;
    QTest::newRow("check, Escape") << "bad-mute_after_login"
                                   << "Проверка на файла…" << true;
    QTest::newRow("download, button") << "bad-drip"
                                      << "Приети - 0 kB Скорост - *" << false;
    QTest::newRow("download, Escape") << "bad-drip"
                                      << "Приети - 0 kB Скорост - *" << true;
}

void TstOpen::cancelFetch()
{
    QFETCH(QString, profile);
    QFETCH(QString, label);
    QFETCH(bool, escape);
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.fetchBar()->limits().stepTimeout = 60;
    if (label.endsWith('*')) {
        CHECKED(startFetch(form, profile, "Моля почакайте. Данните се приемат от сървъра."));
        QTRY_VERIFY_WITH_TIMEOUT(ui(form).progressText()->text().startsWith(label.chopped(1)),
                                 10000);
        QVERIFY(QFile::exists("2009net.dat.zip"));
    } else {
        CHECKED(startFetch(form, profile, label));
    }
    const FaultRecordsPtr before = form.records();
    if (escape) {
        // A stray Escape does not throw the fetch away: only "Отказ" cancels.
        QTest::keyClick(ui(form).TVData(), Qt::Key_Escape);
        QTest::keyClick(&form, Qt::Key_Escape);
        QTest::qWait(300);
        QVERIFY(form.fetchRunning());
        QVERIFY(ui(form).btn_cancel()->isVisible());
        QVERIFY(!ui(form).btn_open()->isEnabled());
    }
    QTest::mouseClick(ui(form).btn_cancel(), Qt::LeftButton);
    CHECKED(checkCancelled(form, seams, before));

    // Open works again.
    CHECKED(runFetch(form, "new-pasv", 2009, 0));
    QVERIFY2(seams.messages.isEmpty(), qPrintable(seams.messageTexts().join('|')));
    QCOMPARE(form.records()->size(), SmallYearRecords);
}

// Open, cancel while unpacking (which does not stop at once), Open, cancel, Open: the third fetch
// writes the same file names as the first, whose worker deletes its files as it ends. It starts
// only after that worker has ended, and "Изчисти кеша" is unavailable meanwhile.
void TstOpen::openWaitsForEveryEarlierWorker()
{
    // The same names as "new-pasv" 2009, in another directory: an archive that takes a while to
    // unpack.
    QVERIFY(QDir().mkpath(root_ + "/slow"));
    // One record repeated: small to download, 160 MiB to inflate. A second member keeps it off
    // the inflation during the download, so that it is unpacked after it.
    const QByteArray record = yearData(2009, 1);
    QVERIFY(writeZip(root_ + "/slow/2009net.dat.zip",
                     {{"2009net.dat", record.repeated((160 << 20) / record.size())},
                      {"readme.txt", "the year"}}));

    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.fetchBar()->limits().stepTimeout = 60;
    const QPushButton *clearCache = form.findChild<QPushButton *>("BclearCache");
    QVERIFY(clearCache);
    ui(form).cb_link()->setCurrentIndex(profileIndex("slow-unpack"));
    form.cb_linkSelect();
    ui(form).SEyear()->setValue(2009);
    QVERIFY(clearCache->isEnabled());
    form.fetchBar()->btn_openClick();
    QVERIFY(form.fetchRunning());
    QVERIFY(!clearCache->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(ui(form).progressText()->text() == "Разархивиране…", 20000);
    const QPointer<YearFetch> first = ui(form).yearFetch();
    QTest::mouseClick(ui(form).btn_cancel(), Qt::LeftButton);
    QVERIFY(first && first->threadRunning());

    const int index = profileIndex("new-pasv");
    ui(form).cb_link()->setCurrentIndex(index);
    form.cb_linkSelect();
    ui(form).SEyear()->setValue(2009);
    form.fetchBar()->btn_openClick();
    QTest::mouseClick(ui(form).btn_cancel(), Qt::LeftButton);
    form.fetchBar()->btn_openClick();
    // While the first worker still tidies up, the third fetch waits for it. (Unpacking now stops
    // within a block of the cancel, so under load the first worker may be gone already.)
    QVERIFY(form.fetchRunning());
    if (first && first->threadRunning())
        QVERIFY(!ui(form).yearFetch()->threadRunning());
    QVERIFY(!clearCache->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!form.fetchRunning() && ui(form).btn_open()->isEnabled(), 60000);
    QVERIFY2(seams.messages.isEmpty(), qPrintable(seams.messageTexts().join('|')));
    QCOMPARE(form.records()->size(), SmallYearRecords);
    QVERIFY(clearCache->isEnabled());
    QTRY_COMPARE(workFiles(), QStringList());
}

// A year that arrives after the connection was switched to an old one during the download is
// loaded, but "Експорт" stays disabled in the old connections' layout; back in the browsing
// layout it is offered again.
void TstOpen::exportFollowsTheLayoutOnShow()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ui(form).cb_link()->setCurrentIndex(profileIndex("new-big"));
    form.cb_linkSelect();
    ui(form).SEyear()->setValue(2008);
    form.fetchBar()->btn_openClick();
    QVERIFY(form.fetchRunning());
    ui(form).cb_link()->setCurrentIndex(profileIndex("old"));
    form.cb_linkSelect();
    QVERIFY(form.oldConnection());
    QTRY_VERIFY_WITH_TIMEOUT(!form.fetchRunning() && ui(form).btn_open()->isEnabled(), 30000);
    QVERIFY2(seams.messages.isEmpty(), qPrintable(seams.messageTexts().join('|')));
    QVERIFY(form.records()->size() > 0);
    QVERIFY(!ui(form).Bexport()->isEnabled());

    ui(form).cb_link()->setCurrentIndex(profileIndex("new-pasv"));
    form.cb_linkSelect();
    QVERIFY(ui(form).Bexport()->isEnabled());
}

// Closing while the server keeps the connect step waiting ends the fetch at once; no message box
// is left behind.
void TstOpen::closeDuringConnect()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.fetchBar()->limits().stepTimeout = 60;
    CHECKED(
        startFetch(form, "bad-silent",
                   "Свързване с 127.0.0.1:" + QString::number(badPorts_.value("silent")) + "…"));
    const FaultRecordsPtr before = form.records();
    QVERIFY(form.close());
    QVERIFY(seams.questions.isEmpty());
    CHECKED(checkCancelled(form, seams, before));
}

// Closing during a download asks; No keeps it going, Yes cancels and closes.
void TstOpen::closeQuestionDuringDownload()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    CHECKED(startFetch(form, "bad-drip", "Моля почакайте. Данните се приемат от сървъра."));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists("2009net.dat.zip"), 10000);
    const FaultRecordsPtr before = form.records();
    const QString question = "Изтеглянето не е завършило. Да бъде ли прекъснато?";

    seams.questionAnswers = {false};
    QVERIFY(!form.close());
    QCOMPARE(seams.questions, QStringList{question});
    QVERIFY(form.isVisible());
    QVERIFY(form.fetchRunning());
    const qint64 bytes = ui(form).yearFetch()->byteCount();
    QTRY_VERIFY_WITH_TIMEOUT(ui(form).yearFetch()->byteCount() > bytes, 5000);

    seams.questionAnswers = {true};
    QVERIFY(form.close());
    QCOMPARE(seams.questions, (QStringList{question, question}));
    CHECKED(checkCancelled(form, seams, before));
}

QTEST_MAIN(TstOpen)
#include "tst_open.moc"
