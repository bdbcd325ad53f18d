// The command line as the administrator meets it: the kelmora executable started without a
// display, against real FTP servers (plain, TLS, a hostile one), its workbook read back with
// openpyxl and compared with the window's export of the same listing.
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "profiles/SettingsPassword.h"
#include "records/RecordFilter.h"
#include "records/RecordGridModel.h"
#include "retrieval/YearCache.h"
#include "tests/export/WorkbookReader.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/retrieval/ZipMaker.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WaitForExport.h"
#include "tests/support/WindowControls.h"
#include "tools/gendata/YearDataGenerator.h"
#include "ui/shell/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The build passes the folder in as a string literal macro, which the compiler joins with
// "/kelmora" before QStringLiteral sees it.
const QString Binary = QStringLiteral(KELMORA_BINARY_DIR "/kelmora");
// Requested from the generator and expected back in a whole-year workbook: the last row is then 4
// + 3000 = 3004.
constexpr int YearRecords = 3000;
// Passwords no output may hold, in any form.
const QString FtpPassword = QStringLiteral("Zx9-tajna-parola");
// Stored through SettingsPassword in initTestCase, so that noPasswordInAnyOutput has a settings
// password to look for.
const QString SettingsSecret = QStringLiteral("Nastrojki-77-parola");
// Goes scrambled into the profiles "wrong-password" and "refused", whose logins the server turns
// down.
const QString WrongPassword = QStringLiteral("Greshna-parola-31");

// One finished kelmora process. The code stays -1 when the process timed out or crashed, so it
// equals none of the exit codes the tests expect.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// A file that cannot be opened gives an empty array, the same as an empty file, so compare the
// result with content that is not empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where two JSON values first differ ("cells.B7.value: a | b"); empty when they are equal.
QString firstDifference(const QJsonValue &a, const QJsonValue &b, const QString &path = QString())
{
    // Objects are walked over the union of their keys, so a key present on one side alone is found
    // too: value() gives Undefined for the missing one, which equals no present value. The path
    // grows on the way down, "cells", then "cells.B7", then "cells.B7.value".
    if (a.isObject() && b.isObject()) {
        const QJsonObject x = a.toObject(), y = b.toObject();
        QStringList keys = x.keys() + y.keys();
        keys.removeDuplicates();
        for (const QString &key : std::as_const(keys)) {
            const QString d = firstDifference(x.value(key), y.value(key),
                                              path.isEmpty() ? key : path + u'.' + key);
            if (!d.isEmpty())
                return d;
        }
        return {};
    }
    // Arrays land here as well and are compared whole, so a difference inside one is reported at
    // the path of the array, without an index.
    if (a == b)
        return {};
    // QJsonDocument takes an object or an array at the top, so a bare value is wrapped: the number
    // 5 prints as "[5]".
    const auto text = [](const QJsonValue &v) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
    };
    // Each side is cut to 200 characters to keep the failure message readable when a large array
    // differs.
    return path + QStringLiteral(": ") + text(a).left(200) + QStringLiteral(" | ") +
           text(b).left(200);
}

// The JSON of a workbook without what only the overview sheet adds.
QJsonObject firstSheetOnly(QJsonObject book)
{
    // The book is a copy, so the caller's object stays whole. Removing a key that is absent does
    // nothing, which lets one call serve books with and without the overview.
    for (const char *key : {"sheets", "files", "sheet_names", "overview"})
        book.remove(QLatin1String(key));
    return book;
}

} // namespace

// Runs the kelmora executable as a child process and checks its exit code, both output streams and
// the workbook it leaves. QtTest calls the slots in the order declared here, and they share the
// servers, the profile file and the year cache, so the order matters: the TLS test needs a
// connection that has cached nothing yet, and the password test comes last because it searches
// what the earlier runs printed. The files in work_ are cleared before each test, but the cache is
// not.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    // QtTest calls a slot ending in _data first and then runs its namesake once per row.
    void helpAndVersionWithoutDisplay_data();
    void helpAndVersionWithoutDisplay();
    void usageErrors_data();
    void usageErrors();
    void listConnections();
    void exportMatchesWindow_data();
    void exportMatchesWindow();
    void failingSteps_data();
    void failingSteps();
    void existingOutputNeedsForce();
    void exportOverTls();
    void cachedYearOnlyWhenServerDoesNotAnswer();
    void besideRunningWindow();
    void noPasswordInAnyOutput();

private:
    // Runs kelmora to its end and keeps its output. An empty folder means work_, where the profile
    // file is; extraEnv is applied last and so overrides the defaults set in run().
    Outcome run(const QStringList &arguments, const QString &folder = QString(),
                const QStringList &extraEnv = {});
    QString profileLine(const QStringList &fields) const;

    // Holds the server's files, the working folder and the certificates. It is declared before the
    // servers, so it is destroyed after them and its files outlast the processes that read them.
    QTemporaryDir outer_;
    QString work_, root_, certs_, previousDir_;
    ServerProcess ftp_, tls_, bad_;
    // "address:port" strings, used both in the profiles and in the texts expected from the
    // program.
    QString host_, tlsHost_, dropHost_;
    int downPort_ = 0; // nobody listens there; the test puts its 2009 in the cache
    // Content and time of the profile file as initTestCase saved it, compared again in
    // cleanupTestCase.
    QByteArray profilesBefore_;
    QDateTime profilesTime_;
    // Everything the processes printed, for the password check.
    QString allOutput_;
};

QString TestCli::profileLine(const QStringList &fields) const
{
    // Every field, the last one included, is closed by "^": {"a", "b"} gives "a^b^", and an empty
    // last field as in {"0", ""} gives "0^^".
    return fields.join(u'^') + u'^';
}

Outcome TestCli::run(const QStringList &arguments, const QString &folder,
                     const QStringList &extraEnv)
{
    QProcess process;
    // Starts from the test's own environment, so PATH, HOME and the like reach the child
    // unchanged.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display of any kind: the command line must not need one.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // Makes OpenSSL trust the test's own authority. It is set before the loop over extraEnv so
    // that a test can take it away again with "SSL_CERT_FILE=".
    env.insert(QStringLiteral("SSL_CERT_FILE"), certs_ + QStringLiteral("/ca.pem"));
    // "NAME=" removes NAME.
    for (const QString &pair : extraEnv) {
        // The first "=" splits name from value and later ones stay in the value:
        // "QT_LOGGING_RULES=kelmora.*=true" sets QT_LOGGING_RULES to "kelmora.*=true". A value
        // that itself ends in "=" cannot be passed, since the ending means removal.
        if (pair.endsWith(u'='))
            env.remove(pair.chopped(1));
        else
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder.isEmpty() ? work_ : folder);
    process.start(Binary, arguments);
    Outcome o;
    // Also false when the executable could not be started, so that case ends here as a failure
    // too.
    if (!process.waitForFinished(120000)) {
        // The second wait collects the killed process, so QProcess is not destroyed while its
        // child still runs.
        process.kill();
        process.waitForFinished();
        // QFAIL would return without a value, which a function returning Outcome cannot do, so
        // qFail is called directly. It records the failure but does not stop the caller, which
        // goes on with code -1.
        QTest::qFail(
            qPrintable("kelmora did not end: " + QString::fromUtf8(process.readAllStandardError())),
            __FILE__, __LINE__);
        return o;
    }
    // After a crash exitCode() means nothing, so a crash is turned into -1.
    o.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    o.out = QString::fromUtf8(process.readAllStandardOutput());
    o.err = QString::fromUtf8(process.readAllStandardError());
    // noPasswordInAnyOutput searches this text, so a test that starts kelmora without run() leaves
    // that process out of the search.
    allOutput_ += o.out + o.err;
    return o;
}

void TestCli::initTestCase()
{
    // A failed check in this function makes QtTest skip the tests, so a missing executable is
    // reported once and not by every test.
    QVERIFY(QFileInfo(Binary).isExecutable());
    QVERIFY(outer_.isValid());
    root_ = outer_.filePath("server");
    work_ = outer_.filePath("work");
    certs_ = outer_.filePath("certs");
    QVERIFY(QDir().mkpath(root_ + "/new"));
    QVERIFY(QDir().mkpath(root_ + "/old"));
    QVERIFY(QDir().mkpath(work_));

    YearDataOptions options;
    options.year = 2009;
    options.records = YearRecords;
    options.seed = 2009;
    // The same generated year fills three archives: the good one, the one damaged below, and the
    // payload of the hostile server.
    const QByteArray year = YearDataGenerator::generate(options);
    QVERIFY(writeZip(root_ + "/new/2009net.dat.zip", {{"2009net.dat", year}}));
    // The name is built like the good one, year, then the profile's file field, then ".dat.zip",
    // so the profile "corrupt" asked for 2007 finds this file.
    QVERIFY(writeZip(root_ + "/new/2007corrupt.dat.zip", {{"2007corrupt.dat", year}}));
    {
        QFile f(root_ + "/new/2007corrupt.dat.zip");
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // XOR with a value other than zero changes each of the 60 bytes and keeps the length. A
        // zip entry starts with a 30-byte header and its name, here 15 characters, so without
        // extra fields the data begins at byte 45 and the damage falls inside it. The directory at
        // the end of the archive stays intact, so the archive still opens.
        for (int i = 60; i < 120; ++i)
            bytes[i] = char(bytes[i] ^ 0x5A);
        // readAll() left the position at the end; without going back the damaged bytes would be
        // appended behind the good ones.
        f.seek(0);
        f.write(bytes);
    }
    {
        // The file the profile "old" names does exist, so the refusal of that connection is not
        // for want of a file.
        QFile f(root_ + "/old/faults.xls");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'x'));
    }

    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedChannels);
    make.start(QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/make-certs.sh"), {certs_});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);

    const QString serve = QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/serve.py");
    const QString user = "demo:" + FtpPassword;
    QStringList out =
        ftp_.start(ServerProcess::python(), {serve, "--root", root_, "--user", user}, QString());
    QVERIFY2(!out.isEmpty() && out.first().startsWith("PORT "), qPrintable(out.join('|')));
    host_ = "127.0.0.1:" + out.first().mid(5);
    out = tls_.start(ServerProcess::python(),
                     {serve, "--root", root_, "--user", user, "--tls-cert", certs_ + "/server.pem"},
                     QString());
    QVERIFY2(!out.isEmpty() && out.first().startsWith("PORT "), qPrintable(out.join('|')));
    // The certificate names "localhost".
    tlsHost_ = "localhost:" + out.first().mid(5);
    const QString payload = outer_.filePath("payload.zip");
    QVERIFY(writeZip(payload, {{"2009net.dat", year}}));
    out = bad_.start(
        ServerProcess::python(),
        {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/badftp.py"), "--file", payload},
        QStringLiteral("READY"));
    for (const QString &line : std::as_const(out)) {
        if (line.startsWith(QLatin1String("drop_half ")))
            dropHost_ = "127.0.0.1:" + line.section(u' ', 1);
    }
    QVERIFY2(!dropHost_.isEmpty(), qPrintable(out.join('|')));

    // Profiles hold passwords in scrambled form, and the password test searches for that form as
    // well as the plain one.
    const QString secret = ScramblePassword(FtpPassword);
    const QString closed = "127.0.0.1:" + QString::number(ServerProcess::freePort());
    // A second port, apart from the one of "closed": the cache key holds the port, so "down" can
    // be given a cached year while "closed" has none.
    downPort_ = ServerProcess::freePort();
    const QStringList profiles = {
        profileLine({"new", host_, "demo", secret, "/new", "net", "Нова", "1", "0", ""}),
        profileLine({"tls", tlsHost_, "demo", secret, "/new", "net", "Нова", "1", "0", "", "1"}),
        profileLine({"wrong-password", host_, "stranger", ScramblePassword(WrongPassword), "/new",
                     "net", "Нова", "1", "0", ""}),
        profileLine({"closed", closed, "demo", secret, "/new", "net", "Нова", "1", "0", ""}),
        profileLine({"no-dir", host_, "demo", secret, "/missing", "net", "Нова", "1", "0", ""}),
        profileLine({"corrupt", host_, "demo", secret, "/new", "corrupt", "Нова", "1", "0", ""}),
        profileLine({"drop", dropHost_, "demo", secret, "/new", "net", "Нова", "1", "0", ""}),
        profileLine({"old", host_, "demo", secret, "/old", "faults.xls", "Стара", "1", "0", ""}),
        // The cache key of "new" (same server, user and file) with a password the server refuses.
        profileLine({"refused", host_, "demo", ScramblePassword(WrongPassword), "/new", "net",
                     "Нова", "1", "0", ""}),
        profileLine({"down", "127.0.0.1:" + QString::number(downPort_), "demo", secret, "/new",
                     "net", "Нова", "1", "0", ""}),
    };
    // why() is empty on success, so comparing it with an empty string prints the reason when the
    // save fails.
    QCOMPARE(ProfileStore::save(work_ + "/" + ProfileStore::FileName, profiles).why(), QString());
    // Taken after the save and before kelmora first runs, so a later change must come from a test
    // or a process it started.
    profilesBefore_ = fileBytes(work_ + "/" + ProfileStore::FileName);
    profilesTime_ = QFileInfo(work_ + "/" + ProfileStore::FileName).lastModified();
    QCOMPARE(SettingsPassword().change(SettingsSecret).why(), QString());
    // Remembered before the change of folder, so that cleanupTestCase can leave work_ before
    // outer_ deletes it.
    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work_));
}

void TestCli::cleanupTestCase()
{
    QDir::setCurrent(previousDir_);
    for (ServerProcess *s : {&ftp_, &tls_, &bad_})
        s->stop();
    // The command line never writes the profile file.
    QCOMPARE(fileBytes(work_ + "/" + ProfileStore::FileName), profilesBefore_);
    // The time shows a rewrite with the very same bytes, which the comparison of contents would
    // let pass.
    QCOMPARE(QFileInfo(work_ + "/" + ProfileStore::FileName).lastModified(), profilesTime_);
}

void TestCli::init()
{
    // Runs before each test function and each data row, so a workbook left by one row cannot
    // satisfy or block the next. The profile file must survive, as the next run reads it.
    for (const QString &name : QDir(work_).entryList(QDir::Files | QDir::Hidden)) {
        if (name != QLatin1String(ProfileStore::FileName))
            QFile::remove(work_ + "/" + name);
    }
}

void TestCli::helpAndVersionWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected"); // a regular expression for standard output
    // Matched with the dot covering newlines, so ".*" spans lines. The pattern fixes the first
    // heading, the export line and the list of exit codes up to 16, in that order.
    const QString help =
        QStringLiteral("^Употреба:\n.*kelmora export --connection ИМЕ --year ГГГГ.*"
                       "Изходни кодове:.*16 записване на таблицата");
    // Nothing may stand before the name or after the line's newline, so any extra output fails the
    // row.
    const QString version = QStringLiteral("^kelmora " KELMORA_VERSION "\n$");
    QTest::newRow("--help") << QStringList{"--help"} << help;
    QTest::newRow("-h") << QStringList{"-h"} << help;
    QTest::newRow("export --help") << QStringList{"export", "--help"} << help;
    QTest::newRow("--version") << QStringList{"--version"} << version;
    QTest::newRow("-v") << QStringList{"-v"} << version;
}

void TestCli::helpAndVersionWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    // An empty working folder and runtime folder: neither is touched.
    QTemporaryDir folder, runtime;
    QVERIFY(folder.isValid() && runtime.isValid());
    // The folder has no profile file, which makes "list" end with 3; help and version must work
    // without one.
    const Outcome o = run(arguments, folder.path(), {"XDG_RUNTIME_DIR=" + runtime.path()});
    QCOMPARE(o.code, 0);
    QCOMPARE(o.err, QString());
    QVERIFY2(QRegularExpression(expected, QRegularExpression::DotMatchesEverythingOption)
                 .match(o.out)
                 .hasMatch(),
             qPrintable(o.out));
    // Hidden entries are included, so a dot file, a lock or a settings folder would show up too.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QCOMPARE(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Complete but for --year, so each row adds one thing and fails for one reason. The relative
    // output name resolves in work_, where usageErrors looks for it.
    const QStringList base = {"export", "--connection", "new", "--output", "a.xlsx"};
    QTest::newRow("unknown command") << QStringList{"exprot"} << "непозната команда „exprot“";
    QTest::newRow("unknown option")
        << base + QStringList{"--year", "2009", "--bogus"} << "непознат параметър „bogus“";
    QTest::newRow("no year") << base << "липсва --year";
    QTest::newRow("no connection")
        << QStringList{"export", "--year", "2009", "--output", "a.xlsx"} << "липсва --connection";
    QTest::newRow("no output") << QStringList{"export", "--connection", "new", "--year", "2009"}
                               << "липсва --output";
    QTest::newRow("year not a number")
        << base + QStringList{"--year", "20x9"} << "годината трябва да е между 1990 и 2100";
    // 1989 lies one below the lowest year accepted, as month 13 lies one above the highest month.
    QTest::newRow("year out of range")
        << base + QStringList{"--year", "1989"} << "годината трябва да е между 1990 и 2100";
    QTest::newRow("month 13") << base + QStringList{"--year", "2009", "--month", "13"}
                              << "месецът трябва да е между 1 и 12";
    // --year comes last on the line, so no word is left to be its value.
    QTest::newRow("value missing")
        << base + QStringList{"--year"} << "на параметър липсва стойност";
    QTest::newRow("extra argument")
        << base + QStringList{"--year", "2009", "more"} << "излишен аргумент „more“";
    QTest::newRow("list: unknown option")
        << QStringList{"list", "--year", "2009"} << "непознат параметър „year“";
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Outcome o = run(arguments);
    // Code 2 is kept for a wrong command line; the message and the pointer to the help go to
    // standard error, which leaves standard output empty for a script.
    QCOMPARE(o.code, 2);
    QVERIFY2(o.err.contains(message), qPrintable(o.err));
    QVERIFY(o.err.contains("kelmora --help"));
    QCOMPARE(o.out, QString());
    QVERIFY(!QFile::exists(work_ + "/a.xlsx"));
}

void TestCli::listConnections()
{
    Outcome o = run({"list"});
    QCOMPARE(o.code, 0);
    QStringList lines = o.out.split(u'\n', Qt::SkipEmptyParts);
    // The empty part after the last newline is skipped, so the count is one line per profile.
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines.at(0), "new\t" + host_ + "\t/new\tнова\tбез TLS");
    QCOMPARE(lines.at(1), "tls\t" + tlsHost_ + "\t/new\tнова\tTLS");
    QCOMPARE(lines.at(7), "old\t" + host_ + "\t/old\tстара\tбез TLS");

    o = run({"list", "--connection", "tls"});
    QCOMPARE(o.code, 0);
    QCOMPARE(o.out, "tls\t" + tlsHost_ + "\t/new\tнова\tTLS\n");

    // An unknown name is code 3 and not an empty list, so a script can tell the two apart.
    o = run({"list", "--connection", "nobody"});
    QCOMPARE(o.code, 3);
    QVERIFY2(o.err.contains("Няма връзка с име „nobody“"), qPrintable(o.err));

    // Another profile file, and none at all.
    const QString other = outer_.filePath("other.ini");
    // Eight fields, with no TLS field at all: such a line must still be read, as a connection
    // without TLS.
    QCOMPARE(ProfileStore::save(other, QStringList{profileLine(
                                           {"alone", "h:21", "u", "x", "/d", "s", "Нова", "1"})})
                 .why(),
             QString());
    o = run({"list", "--profiles", other});
    QCOMPARE(o.code, 0);
    QCOMPARE(o.out, "alone\th:21\t/d\tнова\tбез TLS\n");
    QTemporaryDir empty;
    o = run({"list"}, empty.path());
    QCOMPARE(o.code, 3);
    QVERIFY2(o.err.contains("Няма файл с връзки „Kelmora.ini“"), qPrintable(o.err));
}

void TestCli::exportMatchesWindow_data()
{
    QTest::addColumn<int>("month"); // 0: the whole year
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("onlyOpen");
    QTest::addColumn<bool>("overview");
    // The window's test knows titles for the whole year, March and May; a row with another month
    // needs its title added there.
    QTest::newRow("March") << 3 << "" << false << true;
    QTest::newRow("whole year") << 0 << "" << false << false;
    QTest::newRow("March, a word") << 3 << "кабел" << false << false;
    QTest::newRow("year, only open") << 0 << "" << true << true;
    QTest::newRow("year, phrase, only open") << 0 << "\"кабелната шахта\"" << true << false;
    QTest::newRow("nothing matches") << 5 << "няма-такава-дума" << false << false;
}

void TestCli::exportMatchesWindow()
{
    QFETCH(int, month);
    QFETCH(QString, filter);
    QFETCH(bool, onlyOpen);
    QFETCH(bool, overview);

    // The window's export of the listing.
    RecordingSeams seams;
    // A fixed date inside the tested year, so the window's result does not hang on the day the
    // test runs.
    seams.todayDate = QDate(2009, 3, 15);
    // The window keeps using the seams, so they are declared first and destroyed after it.
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // setCurrentIndex() does not emit activated() as a user's choice does, so the handler is
    // called directly on the next line.
    ui(form).cb_link()->setCurrentIndex(0);
    form.cb_linkSelect();
    ui(form).SEyear()->setValue(2009);
    form.fetchBar()->btn_openClick();
    QTRY_VERIFY_WITH_TIMEOUT(!form.fetchRunning() && ui(form).btn_open()->isEnabled(), 30000);
    QVERIFY2(seams.messages.isEmpty(), qPrintable(seams.messageTexts().join('|')));
    QTRY_VERIFY(ui(form).SGDataModel()->listedCount() > 0);
    QTreeWidgetItem *root = ui(form).TVData()->topLevelItem(0);
    // The top item is the whole year and its children are the months from 0, so March is child 2.
    ui(form).TVData()->setCurrentItem(month == 0 ? root : root->child(month - 1));
    const QString title = month == 0 ? QStringLiteral("Повреди за 2009 г.")
                                     : QStringLiteral("Повреди за месец Май 2009 г.");
    QTRY_COMPARE(ui(form).listingTitle()->text(),
                 month == 3 ? QStringLiteral("Повреди за месец Март 2009 г.") : title);
    ui(form).ed_filter()->setText(filter);
    ui(form).cb_onlyOpen()->setChecked(onlyOpen);
    // The filter finishes later than the two calls above; counting or exporting before it is done
    // would take the old listing.
    QTRY_VERIFY(!ui(form).recordFilter()->busy());
    const int listed = ui(form).SGDataModel()->listedCount();
    // Must be set before the click, since the export takes its file name from the seams instead of
    // a dialog.
    seams.saveFileName = work_ + "/window.xlsx";
    ui(form).Bexport()->click();
    QVERIFY(waitForExport(form));
    QCOMPARE(seams.messageTexts(), QStringList{"Данните експортирани успешно."});

    // The command line's export of the same listing.
    QStringList arguments = {"export",   "--connection",     "new", "--year", "2009",
                             "--output", work_ + "/cli.xlsx"};
    // Options at their neutral value are left out, so these rows also test the defaults: no
    // --month is the whole year.
    if (month > 0)
        arguments << "--month" << QString::number(month);
    if (!filter.isEmpty())
        arguments << "--filter" << filter;
    if (onlyOpen)
        arguments << "--only-open";
    if (overview)
        arguments << "--overview";
    const Outcome o = run(arguments);
    QCOMPARE(o.code, 0);
    QCOMPARE(o.out, QString());
    // One line per step, the window's texts; the year comes from the cache the window filled.
    QStringList steps = o.err.split(u'\n', Qt::SkipEmptyParts);
    // Four is the least that holds the connection line, the cache line and the two closing lines
    // checked below.
    QVERIFY2(steps.size() >= 4, qPrintable(o.err));
    QVERIFY2(steps.first().startsWith("Свързване с " + host_), qPrintable(o.err));
    QVERIFY2(steps.contains("Данните не са променени — заредени от кеша"), qPrintable(o.err));
    QCOMPARE(steps.mid(steps.size() - 2), (QStringList{"Моля почакайте. Данните се експортират.",
                                                       "Данните експортирани успешно."}));

    const QJsonObject window = readWorkbook(work_ + "/window.xlsx");
    const QJsonObject cli = readWorkbook(work_ + "/cli.xlsx");
    QVERIFY(!cli.isEmpty() && !window.isEmpty());
    // The records start below four rows, and an empty listing still takes one: 3000 records end at
    // row 3004, none at row 5.
    QCOMPARE(cli["max_row"].toInt(), 4 + std::max(1, listed));
    if (overview) {
        QCOMPARE(cli["sheet_names"].toArray().size(), 2);
        QCOMPARE(firstDifference(cli, window), QString());
    } else {
        // Checked before the comparison, because firstSheetOnly() drops the sheet count. The
        // window writes the overview each time, so without --overview only the common part can be
        // equal.
        QCOMPARE(cli["sheets"].toInt(), 1);
        QCOMPARE(firstDifference(firstSheetOnly(cli), firstSheetOnly(window)), QString());
    }
}

void TestCli::failingSteps_data()
{
    // The exit code names the step that failed: 3 for the profile, 10 connection, 11 directory, 12
    // file, 13 transfer, 14 unpacking, 16 workbook. Scripts depend on these numbers, so a change
    // here is a change for them.
    QTest::addColumn<QString>("connection");
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // the window's message: a regular expression
    const QString out = QStringLiteral("out.xlsx");
    QTest::newRow("no such connection")
        << "nobody" << 2009 << out << 3 << "^Няма връзка с име „nobody“ в „Kelmora\\.ini“\\.$";
    QTest::newRow("old connection")
        << "old" << 2009 << out << 3
        << "^Връзката „old“ е стара: от командния ред се експортират само нови връзки\\.$";
    QTest::newRow("nobody listens")
        << "closed" << 2009 << out << 10
        << "^Грешка при връзката\\.\nСървърът 127\\.0\\.0\\.1:\\d+ отказа връзката\\.$";
    QTest::newRow("wrong password") << "wrong-password" << 2009 << out << 10
                                    << "^Грешка при връзката\\.\nСървърът отказа входа \\(530\\)";
    QTest::newRow("missing directory")
        << "no-dir" << 2009 << out << 11 << "^Грешка при смяна на директорията\\.\n";
    QTest::newRow("no file for the year")
        << "new" << 2011 << out << 12 << "^Няма данни за 2011 година\\.\n";
    // The hostile server has its own port and so its own cache key; the 2009 cached for "new"
    // cannot stand in for the lost transfer.
    QTest::newRow("connection lost halfway")
        << "drop" << 2009 << out << 13
        << "^Грешка при приемането на данните - 426\nВръзката прекъсна след \\d+ kB\\.$";
    QTest::newRow("corrupt archive")
        << "corrupt" << 2007 << out << 14
        << "^Грешка при разархивирането на данните\\.\nФайлът „2007corrupt\\.dat“ в архива е "
           "повреден\\.$";
    // The fetch succeeds here and only the target folder is missing, so the run gets as far as the
    // last step.
    QTest::newRow("workbook cannot be written")
        << "new" << 2009 << outer_.filePath("no-such-folder/out.xlsx") << 16
        << "^Грешка при екпортирането на данните в Excel\\.$";
}

void TestCli::failingSteps()
{
    QFETCH(QString, connection);
    QFETCH(int, year);
    QFETCH(QString, output);
    QFETCH(int, code);
    QFETCH(QString, message);
    const Outcome o = run({"export", "--connection", connection, "--year", QString::number(year),
                           "--output", output});
    QCOMPARE(o.code, code);
    QCOMPARE(o.out, QString());
    // The failure is the last thing said; the progress lines come before it.
    const QString last = code >= 10 && code <= 15 ? o.err.section(QStringLiteral("\n"), -3, -2)
                                                  : o.err.section(QStringLiteral("\n"), -2, -2);
    // The output ends in a newline, so its section -1 is empty. For "a\nb\nc\n" section -2 is "c",
    // the one-line message, and sections -3 to -2 are "b\nc", the two-line messages of codes 10 to
    // 15.
    QVERIFY2(QRegularExpression(message).match(last).hasMatch(), qPrintable(o.err));
    QVERIFY(!QFile::exists(work_ + "/out.xlsx"));
    // The row with code 16 writes to another path than out.xlsx, so the path given is checked as
    // well.
    QVERIFY(!QFile::exists(output));
}

void TestCli::existingOutputNeedsForce()
{
    const QString target = work_ + "/report.xlsx";
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // Without --force the file stays, and nothing is fetched.
    Outcome o = run({"export", "--connection", "new", "--year", "2009", "--output", target});
    QCOMPARE(o.code, 4);
    // The whole of standard error is compared: one line about connecting would already fail it,
    // which shows that the check comes before the server is contacted.
    QCOMPARE(o.err, "Файлът „" + target + "“ вече съществува и не е заменен.\n");
    QCOMPARE(fileBytes(target), QByteArray("keep me"));
    // The name the workbook gets counts: "report" is written as "report.xlsx".
    o = run({"export", "--connection", "new", "--year", "2009", "--output", work_ + "/report"});
    QCOMPARE(o.code, 4);
    QCOMPARE(fileBytes(target), QByteArray("keep me"));

    o = run({"export", "--connection", "new", "--year", "2009", "--output", target, "--force"});
    // Row 3004 can only come from a new workbook, so the old text was really replaced.
    QCOMPARE(o.code, 0);
    QCOMPARE(readWorkbook(target)["max_row"].toInt(), 4 + YearRecords);
}

void TestCli::exportOverTls()
{
    // Without the test's CA the server is not trusted, and nothing is written (the cache holds
    // no year of this connection yet).
    const Outcome refused = run(
        {"export", "--connection", "tls", "--year", "2009", "--output", work_ + "/untrusted.xlsx"},
        QString(), {"SSL_CERT_FILE="});
    QVERIFY2(refused.code == 10, qPrintable(refused.err));
    QVERIFY2(refused.err.contains("Грешка при връзката."), qPrintable(refused.err));
    QVERIFY(!QFile::exists(work_ + "/untrusted.xlsx"));

    const Outcome o = run({"export", "--connection", "tls", "--year", "2009", "--month", "3",
                           "--output", work_ + "/tls.xlsx"});
    QCOMPARE(o.code, 0);
    QVERIFY2(o.err.startsWith("Свързване с " + tlsHost_), qPrintable(o.err));
    const QJsonObject book = readWorkbook(work_ + "/tls.xlsx");
    // An empty listing ends at row 5, so more than 5 means at least two records came over TLS.
    QVERIFY(book["max_row"].toInt() > 5);
    QCOMPARE(book["cells"].toObject()["A1"].toObject()["value"].toString(),
             QStringLiteral("Повреди за месец Март 2009 г."));
}

void TestCli::cachedYearOnlyWhenServerDoesNotAnswer()
{
    // The year is in the cache (an export of "new" before); the server refuses the login. It
    // answered, so its answer stands: nothing is written from the cache.
    QCOMPARE(
        run({"export", "--connection", "new", "--year", "2009", "--output", work_ + "/fresh.xlsx"})
            .code,
        0);
    const Outcome refused = run({"export", "--connection", "refused", "--year", "2009", "--output",
                                 work_ + "/refused.xlsx"});
    // The login failed although a usable 2009 lay in the cache, so a fallback that ignored the
    // server's answer would show here as a workbook.
    QCOMPARE(refused.code, 10);
    QVERIFY2(refused.err.contains("Грешка при връзката.\nСървърът отказа входа (530)"),
             qPrintable(refused.err));
    QVERIFY(!QFileInfo::exists(work_ + "/refused.xlsx"));

    // A server nobody answers for, with its 2009 in the cache: written from the cache, said on
    // standard error as in the window's message, the title without a note, and still reported
    // as the failed step.
    const QString archive = root_ + "/new/2009net.dat.zip";
    // Stored by the test and read by the child process, so both must use the same cache folder.
    // The key must match the profile "down" in server, port, directory, user and file name, or the
    // export would find nothing.
    QVERIFY(YearCache().store(
        {"127.0.0.1", QString::number(downPort_), "/new", "demo", "2009net.dat.zip"}, archive,
        ServerStamp{QFileInfo(archive).size(), "20090101120000"}));
    const Outcome o = run(
        {"export", "--connection", "down", "--year", "2009", "--output", work_ + "/cached.xlsx"});
    // The code is 10 even though a workbook was written, so a caller must not take a failure code
    // as proof that there is no file.
    QCOMPARE(o.code, 10);
    QVERIFY2(o.err.contains(QRegularExpression(
                 "Грешка при връзката\\.\nСървърът 127\\.0\\.0\\.1:\\d+ отказа връзката\\.\n"
                 "Показани са данните от кеша, изтеглени на \\d\\d\\.\\d\\d\\.\\d{4} "
                 "\\d\\d:\\d\\d\\.")),
             qPrintable(o.err));
    QVERIFY2(o.err.contains("Данните експортирани успешно."), qPrintable(o.err));
    const QJsonObject book = readWorkbook(work_ + "/cached.xlsx");
    QCOMPARE(book["max_row"].toInt(), 4 + YearRecords);
    QCOMPARE(book["cells"].toObject()["A1"].toObject()["value"].toString(),
             QStringLiteral("Повреди за 2009 г."));
}

void TestCli::besideRunningWindow()
{
    // The window runs in the same folder with its single-instance socket up.
    QTemporaryDir runtime(QStringLiteral("/tmp/kc-XXXXXX"));
    QVERIFY(runtime.isValid());
    // A runtime folder must belong to its owner alone by the XDG rules. Its path under /tmp is
    // kept short because the path of a Unix socket is limited to about a hundred bytes.
    QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner));
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // The window gets a platform without a screen, so it can run where no display exists.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(env);
    window.setWorkingDirectory(work_);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Started directly and not through run(), which would wait for the window to end.
    window.start(Binary, {});
    QVERIFY(window.waitForStarted(10000));
    const auto runtimeEntries = [&runtime] {
        QStringList found;
        // QDir::System is needed, as Qt counts sockets among the system files and would leave them
        // out.
        QDirIterator it(runtime.path(),
                        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        // The iterator promises no order, and two of these lists are compared with each other
        // below.
        found.sort();
        return found;
    };
    // Up once its socket (beside the lock file) is there.
    QTRY_VERIFY_WITH_TIMEOUT(
        runtimeEntries().filter(QRegularExpression("/TForm1-[0-9a-f]+$")).size() == 1, 30000);
    // Taken once the socket is up; the lock file is in the list too, so a lock taken over by the
    // export would also be noticed if its name changed.
    const QStringList socketBefore = runtimeEntries();

    // Same working folder and same runtime folder as the window, so the export could find the
    // running instance if it looked for one.
    const Outcome o = run({"export", "--connection", "new", "--year", "2009", "--month", "3",
                           "--output", work_ + "/beside.xlsx"},
                          QString(), {"XDG_RUNTIME_DIR=" + runtime.path()});
    QCOMPARE(o.code, 0);
    QVERIFY(QFile::exists(work_ + "/beside.xlsx"));
    // No hand-over: the window goes on, its socket as it was.
    QTest::qWait(300);
    // Checked after a short wait, so a window that closes in answer to the export has time to do
    // so.
    QCOMPARE(window.state(), QProcess::Running);
    QCOMPARE(runtimeEntries(), socketBefore);
    window.terminate();
    // terminate() is a request the window may be slow to follow; after five seconds it is killed,
    // so no process outlives the test. If a check above fails first, the destructor of QProcess
    // kills it.
    if (!window.waitForFinished(5000)) {
        window.kill();
        window.waitForFinished(5000);
    }
}

void TestCli::noPasswordInAnyOutput()
{
    // The support log too.
    const QStringList log = {"QT_LOGGING_RULES=kelmora.*=true"};
    // Set aside so that the check for the support log sees the two runs below alone, and added
    // back before the search.
    const QString before = allOutput_;
    allOutput_.clear();
    QCOMPARE(run({"list"}, QString(), log).code, 0);
    QCOMPARE(run({"export", "--connection", "new", "--year", "2009", "--output",
                  work_ + "/log.xlsx", "--overview"},
                 QString(), log)
                 .code,
             0);
    // A refused login puts the wrong password through the login code with the log on, where a
    // careless log line would print it.
    QCOMPARE(run({"export", "--connection", "refused", "--year", "2009", "--output",
                  work_ + "/log2.xlsx"},
                 QString(), log)
                 .code,
             10);
    // The support log was on: the check reads what it wrote.
    QVERIFY2(allOutput_.contains("kelmora.ftp"), qPrintable(allOutput_));
    allOutput_ += before;
    // Both FTP passwords are searched plain and scrambled, since the scrambled form is what the
    // profile file holds and would reveal as much.
    for (const QString &secret : {FtpPassword, ScramblePassword(FtpPassword), WrongPassword,
                                  ScramblePassword(WrongPassword), SettingsSecret})
        QVERIFY2(!allOutput_.contains(secret), qPrintable(secret));
}

// Creates the QApplication that MainWindow needs, so the test program itself needs a Qt platform,
// unlike the processes started by run().
QTEST_MAIN(TestCli)
#include "tst_cli.moc"
