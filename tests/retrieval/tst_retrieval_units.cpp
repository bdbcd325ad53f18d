// Fetch naming, quiet deletion, safe unpacking and the transfer monitor's arithmetic.
#include "core/LocalFileError.h"
#include "export/XlsxSheet.h"
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/FetchedFiles.h"
#include "retrieval/TransferMonitor.h"
#include "retrieval/Unzip.h"
#include "tests/retrieval/ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Runs with the given folder as the working folder and goes back afterwards.
struct InFolder {
    // Filled before the constructor body runs, so it holds the folder that was current before the
    // switch.
    QString previous = QDir::currentPath();
    explicit InFolder(const QString &path) { QDir::setCurrent(path); }
    // Also runs when a failed QVERIFY or QCOMPARE returns early. An InFolder declared after its
    // QTemporaryDir is destroyed first, so the process has left the folder before it is deleted.
    ~InFolder() { QDir::setCurrent(previous); }
};

// Gives an empty array both for an empty file and for one that can't be opened; a test that must
// tell them apart checks existence separately.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces existing content and doesn't create missing folders. True only if the file opened and
// the whole array was accepted.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Qt Test calls the private slots in the order declared. A slot with a matching "_data" slot runs
// once for each row, and QFETCH reads the row's columns by name. A failed check returns from the
// slot at once, so whatever must be undone has to hang on a destructor or come before the checks.
class TstRetrievalUnits : public QObject {
    Q_OBJECT

private slots:
    void hostAndPort_data();
    void hostAndPort();
    void names_data();
    void names();
    void settingsFromProfile();
    void localNameRefused_data();
    void localNameRefused();
    void fetchedFilesRemoved_data();
    void fetchedFilesRemoved();
    void fetchedFilesRemembered();
    void unzipHostile_data();
    void unzipHostile();
    void unzipKeepsOldFileOnFailure();
    void unzipCapFromSettings_data();
    void unzipCapFromSettings();
    void monitorTicks();
    void demoProfileFile();
    void localWriteFailureReadsTheSame_data();
    void localWriteFailureReadsTheSame();
};

void TstRetrievalUnits::hostAndPort_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::newRow("host only") << "ftp.example.org"
                               << "ftp.example.org"
                               << "";
    QTest::newRow("host and port") << "10.0.0.1:2121"
                                   << "10.0.0.1"
                                   << "2121";
    // An empty port is handed on as it is here; the default 21 is filled in later by
    // FetchPlan::make, as settingsFromProfile expects for "ftp.x:".
    QTest::newRow("trailing colon") << "10.0.0.1:"
                                    << "10.0.0.1"
                                    << "";
    // Only the text between the first and second colon is the port; "99" is dropped and doesn't
    // make the field invalid.
    QTest::newRow("two colons") << "a:21:99"
                                << "a"
                                << "21";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TstRetrievalUnits::hostAndPort()
{
    QFETCH(QString, field);
    QFETCH(QString, host);
    QFETCH(QString, port);
    const HostAndPort split = SplitHostPort(field);
    QCOMPARE(split.host, host);
    QCOMPARE(split.port, port);
}

// The month column counts from zero, so 2 is March. A new-style name is year, sixth field and
// ".dat.zip". An old-style one depends on whether year and month are both today's: then the sixth
// field is used whole, otherwise the two-digit year and month go before its extension and the
// folder gets "\archive".
void TstRetrievalUnits::names_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("old");
    QTest::addColumn<QString>("yearText");
    QTest::addColumn<int>("month");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");
    // Fields are separated by "^". Counted from one, the fifth is the host folder, the sixth the
    // base name and the seventh the kind; the empty fourth is the password.
    const QString newLine = "Н^h^u^^/data^net^Нова^1^0^^";
    const QString oldLine = "С^h^u^^/old^faults.xls^Стара^1^0^^";
    // Today is 15 March 2010 in every row.
    QTest::newRow("new") << newLine << false << "2009" << 2 << "/data"
                         << "2009net.dat.zip"
                         << "2009net.dat.zip";
    QTest::newRow("new, month ignored") << newLine << false << "2010" << 7 << "/data"
                                        << "2010net.dat.zip"
                                        << "2010net.dat.zip";
    // Year 2010 and month 2 match 15 March 2010, so the name carries no digits and the folder
    // stays "/old".
    QTest::newRow("old current month") << oldLine << true << "2010" << 2 << "/old"
                                       << "faults.xls.zip"
                                       << "faults.xls.zip";
    // Traced: "faults" + "09" + "03" + ".xls" + ".zip", the month being 2 + 1 padded to two
    // digits.
    QTest::newRow("old archive March 2009") << oldLine << true << "2009" << 2 << "/old\\archive"
                                            << "faults0903.xls.zip"
                                            << "faults0903.xls.zip";
    // March again, but of 2011: a matching month alone doesn't select the current file.
    QTest::newRow("old same month other year") << oldLine << true << "2011" << 2 << "/old\\archive"
                                               << "faults1103.xls.zip"
                                               << "faults1103.xls.zip";
    // Both ends of the padding: 2100 keeps its last two digits, "00", and month 0 becomes "01".
    QTest::newRow("old year 2100 January") << oldLine << true << "2100" << 0 << "/old\\archive"
                                           << "faults0001.xls.zip"
                                           << "faults0001.xls.zip";
    // With no dot there is neither a stem nor an extension to keep, so only the digits and ".zip"
    // remain.
    QTest::newRow("old base without dot")
        << "С^h^u^^/old^faults^Стара^1^0^^" << true << "2009" << 2 << "/old\\archive"
        << "0903.zip"
        << "0903.zip";
    // The stem ends at the first dot and the extension starts at the last one, so the middle part
    // "b" is lost.
    QTest::newRow("old base a.b.xls")
        << "С^h^u^^/old^a.b.xls^Стара^1^0^^" << true << "2009" << 2 << "/old\\archive"
        << "a0903.xls.zip"
        << "a0903.xls.zip";
    QTest::newRow("old December") << oldLine << true << "2009" << 11 << "/old\\archive"
                                  << "faults0912.xls.zip"
                                  << "faults0912.xls.zip";
}

void TstRetrievalUnits::names()
{
    QFETCH(QString, line);
    QFETCH(bool, old);
    QFETCH(QString, yearText);
    QFETCH(int, month);
    QFETCH(QString, dir);
    QFETCH(QString, remote);
    QFETCH(QString, local);
    // Today's date is passed in, which keeps the rows independent of the clock. The year goes in
    // twice, as text and as a number.
    const Result<FetchPlan> made = FetchPlan::make(Profile::fromLine(line), old, yearText,
                                                   yearText.toInt(), month, QDate(2010, 3, 15));
    // Has to come before value(), which is meaningful only for a plan that was made.
    QVERIFY(made.ok());
    const FetchPlan &plan = made.value();
    QCOMPARE(plan.hostDirName, dir);
    QCOMPARE(plan.hostFileName, remote);
    QCOMPARE(plan.localFileName, local);
    // ".zip" is four characters: "faults0903.xls.zip" must come back as "faults0903.xls", the name
    // the unpacked file has.
    QCOMPARE(FetchPlan::withoutZip(plan.hostFileName), remote.chopped(4));
}

void TstRetrievalUnits::settingsFromProfile()
{
    // The password contains the field separator on purpose. If its scrambled form let a "^"
    // through, the later fields would shift and the host folder, flags and proxy would be read
    // from the wrong places.
    const QString scrambled = ScramblePassword("p^ss");
    // tls has a default, so rows that stop after the passive flag expect plain FTP.
    struct Row {
        QString line;
        QString host, port, user, socksServer, socksPort;
        bool socks5, passive;
        bool tls = false;
    };
    // An absent or empty FTP port becomes 21, while an absent proxy port stays empty. Flags count
    // as set only for exactly "1": "yes" and "11" are both off. The proxy is split into server and
    // port even when SOCKS5 is off, and text after the eleventh field is ignored.
    const Row rows[] = {
        {"a^ftp.x:2121^user^" + scrambled + "^/d^s^Нова^1^0^^", "ftp.x", "2121", "user", "", "",
         false, true},
        {"a^ftp.x^user^" + scrambled + "^/d^s^Нова^0^0^^", "ftp.x", "21", "user", "", "", false,
         false},
        {"a^ftp.x:^user^" + scrambled + "^/d^s^Нова^1^1^proxy:1080^", "ftp.x", "21", "user",
         "proxy", "1080", true, true},
        // Passive flag "0" with SOCKS5: the plan keeps the flag, the client forces passive.
        {"a^ftp.x^user^" + scrambled + "^/d^s^Нова^0^1^:1080^", "ftp.x", "21", "user", "", "1080",
         true, false},
        {"a^ftp.x^user^" + scrambled + "^/d^s^Нова^yes^11^proxy^", "ftp.x", "21", "user", "proxy",
         "", false, false},
        // Field 11: "1" asks for TLS; "0", other text or no field is plain FTP.
        {"a^ftp.x^user^" + scrambled + "^/d^s^Нова^1^0^^1^", "ftp.x", "21", "user", "", "", false,
         true, true},
        {"a^ftp.x^user^" + scrambled + "^/d^s^Нова^1^1^p:1^1^x^", "ftp.x", "21", "user", "p", "1",
         true, true, true},
        {"a^ftp.x^user^" + scrambled + "^/d^s^Нова^1^0^^0^", "ftp.x", "21", "user", "", "", false,
         true, false},
        {"a^ftp.x^user^" + scrambled + "^/d^s^Нова^1^0^^yes^", "ftp.x", "21", "user", "", "", false,
         true, false},
    };
    for (const Row &row : rows) {
        const Result<FetchPlan> made = FetchPlan::make(Profile::fromLine(row.line), false, "2009",
                                                       2009, 0, QDate(2010, 3, 15));
        QVERIFY(made.ok());
        const FetchPlan &plan = made.value();
        QCOMPARE(plan.hostName, row.host);
        QCOMPARE(plan.port, row.port);
        QCOMPARE(plan.userName, row.user);
        // Compared unscrambled: the plan holds the password in clear, ready for logging in.
        QCOMPARE(plan.passWord, QString("p^ss"));
        QCOMPARE(plan.socks5, row.socks5);
        QCOMPARE(plan.socksServer, row.socksServer);
        QCOMPARE(plan.socksPort, row.socksPort);
        QCOMPARE(plan.passive, row.passive);
        QCOMPARE(plan.tls, row.tls);
    }
}

// The sixth field becomes part of a local file name, so it may neither lead out of the working
// folder nor land on a file the program keeps for itself.
void TstRetrievalUnits::localNameRefused_data()
{
    QTest::addColumn<QString>("field6");
    QTest::addColumn<bool>("old");
    QTest::addColumn<bool>("refused");
    QTest::newRow("plain suffix") << "net" << false << false;
    // Put together with the year this would be "2010/../../tmp/x.dat.zip", a path instead of a
    // bare name.
    QTest::newRow("suffix with slash") << "/../../tmp/x" << false << true;
    // Refused although Linux allows a backslash inside a file name.
    QTest::newRow("suffix with backslash") << "a\\b" << false << true;
    QTest::newRow("old file with slash") << "../faults.xls" << true << true;
    QTest::newRow("old file dot dot, fallback name") << "." << true << true;
    QTest::newRow("old plain file") << "faults.xls" << true << false;
    // Upper case throughout: the profile file's name is reserved whatever its letter case, unlike
    // the exact matching used when fetched files are deleted.
    QTest::newRow("old file named like the profile file") << "KELMORA.INI" << true << true;
    QTest::newRow("old file named like the fetched list") << ".kelmora-fetched" << true << true;
}

void TstRetrievalUnits::localNameRefused()
{
    QFETCH(QString, field6);
    QFETCH(bool, old);
    QFETCH(bool, refused);
    // The tested text takes the sixth place. With month 2 and a date in March 2010, an old-style
    // connection uses it whole, without year and month digits.
    const QString line = "a^h^u^^/d^" + field6 + "^x^1^0^^";
    const Result<FetchPlan> plan =
        FetchPlan::make(Profile::fromLine(line), old, "2010", 2010, 2, QDate(2010, 3, 15));
    QCOMPARE(!plan.ok(), refused);
    // A refusal must also explain itself; the check looks for the part of the message that says
    // the name is not permitted.
    if (refused)
        QVERIFY(plan.why().contains(QStringLiteral("не е допустимо")));
}

// A file is deleted only if it is both listed and a name the connection can produce: "faults.xls"
// itself or the same with a two-digit year and month 01 to 12. So faults1012.xls goes, while
// faults1313.xls and faults0900.xls stay, there being no month 13 or 0. List lines may end in LF
// or CRLF. Entries that are passed over are forgotten too, which leaves the list empty after a run
// that wasn't stopped.
void TstRetrievalUnits::fetchedFilesRemoved_data()
{
    QTest::addColumn<QByteArray>("list");        // the remembered names as the list file holds them
    QTest::addColumn<QStringList>("files");      // files of the working folder before
    QTest::addColumn<QString>("warning");        // what stops the fetch; empty: it goes on
    QTest::addColumn<QStringList>("kept");       // files of the working folder after
    QTest::addColumn<QStringList>("remembered"); // names listed after

    // The warning has two parts: this fixed request to close the workbooks, then the name of the
    // one found open.
    const QString close = QStringLiteral("Моля, затворете отворените от EXCEL файлове.\r\n");
    const QStringList user = {"Kelmora.ini", "budget.xls", "мой-отчет.xls"};
    // faults0904.xls has a producible name but isn't listed, so it stays.
    QTest::newRow("only listed workbooks go")
        << QByteArray("faults.xls\nfaults0903.xls\n")
        << (user + QStringList{"faults.xls", "faults0903.xls", "faults0904.xls"}) << QString()
        << (user + QStringList{"faults0904.xls"}) << QStringList{};
    // Linux names are case-sensitive: the user's FAULTS.XLS is not the fetched faults.xls.
    QTest::newRow("names match exactly")
        << QByteArray("faults.xls\r\nFAULTS.XLS\r\nfaults0903.xls\r\n")
        << (user + QStringList{"FAULTS.XLS", "Faults0903.Xls", "faults.xls"}) << QString()
        << (user + QStringList{"FAULTS.XLS", "Faults0903.Xls"}) << QStringList{};
    // Only the connection's own name and its months' names can have been fetched.
    QTest::newRow("names the connection cannot produce stay")
        << QByteArray("important.docx\nfaults1313.xls\nfaults0900.xls\nfaults09031.xls\n"
                      "faultsab03.xls\nfaults.xls.zip\nfaults1012.xls\n")
        << (user + QStringList{"important.docx", "faults1313.xls", "faults0900.xls",
                               "faults09031.xls", "faultsab03.xls", "faults.xls.zip",
                               "faults1012.xls"})
        << QString()
        << (user + QStringList{"important.docx", "faults1313.xls", "faults0900.xls",
                               "faults09031.xls", "faultsab03.xls", "faults.xls.zip"})
        << QStringList{};
    // An empty list column means that no list file is created at all, as before the first fetch.
    QTest::newRow("nothing remembered: nothing deleted")
        << QByteArray() << (user + QStringList{"faults.xls"}) << QString()
        << (user + QStringList{"faults.xls"}) << QStringList{};
    // All or nothing: faults0903.xls isn't locked, yet it stays because its neighbour is. The lock
    // check must therefore finish before the first deletion. The list keeps both names, so that a
    // later attempt can still remove them.
    QTest::newRow("one of ours open: nothing deleted")
        << QByteArray("faults.xls\nfaults0903.xls\n")
        << QStringList{"faults.xls", ".~lock.faults.xls#", "faults0903.xls"}
        << close + QStringLiteral("Файлът „faults.xls“ е отворен.")
        << QStringList{"faults.xls", ".~lock.faults.xls#", "faults0903.xls"}
        << QStringList{"faults.xls", "faults0903.xls"};
    // Lock files are matched with exact letter case as well, so this one belongs to a different
    // workbook.
    QTest::newRow("another name's lock file: ours still go")
        << QByteArray("faults.xls\n") << QStringList{"faults.xls", ".~lock.FAULTS.XLS#"}
        << QString() << QStringList{".~lock.FAULTS.XLS#"} << QStringList{};
    QTest::newRow("the user's workbook open: ours still go")
        << QByteArray("faults.xls\n")
        << QStringList{"faults.xls", "budget.xls", ".~lock.budget.xls#"} << QString()
        << QStringList{"budget.xls", ".~lock.budget.xls#"} << QStringList{};
    // The x.xls in the working folder shows that "sub/x.xls" isn't cut down to its last part and
    // then deleted here instead.
    QTest::newRow("paths and the program's own files never")
        << QByteArray("../outside.xls\nsub/"
                      "x.xls\n..\\outside.xls\n..\n.\n\nKelmora.ini\n.kelmora-fetched\n")
        << (user + QStringList{"x.xls"}) << QString() << (user + QStringList{"x.xls"})
        << QStringList{};
    // The trailing slash tells the test to create a folder. It survives, but its name is dropped
    // from the list.
    QTest::newRow("a folder of a listed name stays")
        << QByteArray("faults.xls\n") << QStringList{"faults.xls/"} << QString()
        << QStringList{"faults.xls"} << QStringList{};
    // "@" names a link to the file beside the working folder: never read, never written through.
    QTest::newRow("a link in the list's place is not read")
        << QByteArray("@") << QStringList{"faults.xls"} << QString() << QStringList{"faults.xls"}
        << QStringList{};
}

void TstRetrievalUnits::fetchedFilesRemoved()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, files);
    QFETCH(QString, warning);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, remembered);
    // The working folder lies one level down, which leaves room beside it for files that a stray
    // ".." would reach.
    QTemporaryDir outer;
    QVERIFY(outer.isValid());
    const QString work = outer.filePath("work");
    QVERIFY(QDir().mkpath(work + "/sub"));
    QVERIFY(writeFile(outer.filePath("outside.xls"), "beside the working folder"));
    QVERIFY(writeFile(work + "/sub/x.xls", "in a folder below"));
    // Each file's content is its own name, so the later check notices a kept file that was
    // overwritten or swapped.
    for (const QString &name : files) {
        if (name.endsWith('/'))
            QVERIFY(QDir(work).mkdir(name.chopped(1)));
        else
            QVERIFY(writeFile(QDir(work).filePath(name), name.toUtf8()));
    }
    const QString listed = outer.filePath("listed-elsewhere");
    if (list == "@") {
        QVERIFY(writeFile(listed, "faults.xls\n"));
        QVERIFY(QFile::link(listed, QDir(work).filePath(FetchedFiles::ListName)));
    } else if (!list.isEmpty()) {
        QVERIFY(writeFile(QDir(work).filePath(FetchedFiles::ListName), list));
    }

    // FetchedFiles without a folder works in the current one, and the relative names read below
    // depend on it too.
    InFolder in(work);
    QCOMPARE(FetchedFiles().removeAll("faults.xls").why(), warning);
    // Hidden entries are needed for the lock files and folders for the row that keeps one. "sub"
    // and the list file are taken out because they are checked separately below.
    QStringList after = QDir(work).entryList(QDir::Files | QDir::Hidden | QDir::System |
                                             QDir::Dirs | QDir::NoDotAndDotDot);
    after.removeAll("sub");
    after.removeAll(FetchedFiles::ListName);
    // Both sides are sorted the same way, since entryList has its own ordering for upper and lower
    // case.
    after.sort();
    kept.sort();
    QCOMPARE(after, kept);
    for (const QString &name : kept) {
        // Skips the row where the kept entry is a folder, which has no content to compare.
        if (QFileInfo(name).isFile())
            QCOMPARE(readAll(name), name.toUtf8());
    }
    QVERIFY(QFile::exists(outer.filePath("outside.xls")));
    QVERIFY(QFile::exists(work + "/sub/x.xls"));
    // A new object reads the names, so they come from the disk and not from the object that did
    // the deleting. In the link row the result is empty although the target lists faults.xls.
    QCOMPARE(FetchedFiles().names(), remembered);
    if (list == "@") {
        // Written afresh in the link's place; the link's target keeps its text.
        QVERIFY(FetchedFiles().add("faults0903.xls"));
        QCOMPARE(readAll(listed), QByteArray("faults.xls\n"));
        QVERIFY(!QFileInfo(QDir(work).filePath(FetchedFiles::ListName)).isSymLink());
        QCOMPARE(FetchedFiles().names(), QStringList{"faults0903.xls"});
    }
}

void TstRetrievalUnits::fetchedFilesRemembered()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The object is const although add() is called on it: the names live in the list file, not in
    // the object.
    const FetchedFiles fetched(dir.path());
    QCOMPARE(fetched.names(), QStringList());
    QVERIFY(fetched.add("faults.xls"));
    // Adding a known name succeeds but writes no second line, as the exact file content below
    // shows.
    QVERIFY(fetched.add("faults.xls")); // already there
    QVERIFY(fetched.add("отчет0903.xls"));
    // Refused names return false and leave the list untouched. The second macro argument prints
    // which name got through.
    for (const char *bad : {"../x.xls", "a/b.xls", "a\\b.xls", "..", ".", ""})
        QVERIFY2(!fetched.add(QString::fromUtf8(bad)), bad);
    QCOMPARE(fetched.names(), (QStringList{"faults.xls", "отчет0903.xls"}));
    // One bare name a line, and nothing else in the folder (the list is replaced atomically).
    QCOMPARE(readAll(dir.filePath(FetchedFiles::ListName)),
             QString("faults.xls\nотчет0903.xls\n").toUtf8());
    // Hidden entries are included, so a temporary file left over from replacing the list would
    // show up here.
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{FetchedFiles::ListName});
}

// The wanted member is named like the archive without ".zip". Folders before a "/" or "\" are
// dropped and the rest must match in exact letter case: "win\path\2009net.dat" fits, "2009NET.DAT"
// doesn't. Symbolic links are passed over and the first regular file that fits is taken, so a
// second one never replaces it. Other members are neither written nor held against the size limit.
void TstRetrievalUnits::unzipHostile_data()
{
    QTest::addColumn<QList<ZipMember>>("members");
    QTest::addColumn<int>(
        "damage"); // 0 none, 1 truncate, 2 corrupt data bytes, 3 empty file, 4 empty archive
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QByteArray>(
        "extracted"); // what 2009net.dat holds afterwards; empty: not there
    // 2000 lines of 28 bytes make 56000 bytes, well under the 1 MiB limit the test passes.
    const QByteArray text = QByteArray("01.01.2009  10:00^a^^^^^^^\r\n").repeated(2000);
    // 8 MiB of zeros, eight times the limit, yet tiny once compressed.
    const QByteArray bomb(8 << 20, '\0');
    const QString missing = QStringLiteral("Архивът няма файл „2009net.dat“.");
    // newRow returns a reference to an object that can't be copied, and a lambda with a deduced
    // return type would try to copy it. Hence the pointer, dereferenced in each row.
    const auto row = [](const char *name) { return &QTest::newRow(name); };
    *row("plain") << QList<ZipMember>{{"2009net.dat", text}} << 0 << 0 << "" << text;
    *row("directory parts dropped")
        << QList<ZipMember>{{"sub/dir/2009net.dat", text}, {"win\\path\\b.dat", "b"}} << 0 << 0
        << "" << text;
    *row("backslash path of the expected file")
        << QList<ZipMember>{{"win\\path\\2009net.dat", text}} << 0 << 0 << "" << text;
    *row("other members skipped") << QList<ZipMember>{{"Kelmora.ini", "evil^"},
                                                      {".kelmora-fetched", "Kelmora.ini\n"},
                                                      {"2009net.dat", text},
                                                      {"budget.xls", "x"}}
                                  << 0 << 0 << "" << text;
    *row("expected file missing") << QList<ZipMember>{{"Kelmora.ini", "evil^"},
                                                      {"2009net.dat.old", text}}
                                  << 0 << 5 << missing << QByteArray();
    *row("letter case differs") << QList<ZipMember>{{"2009NET.DAT", text}} << 0 << 5 << missing
                                << QByteArray();
    *row("no members") << QList<ZipMember>{} << 4 << 5 << missing << QByteArray();
    *row("dot-dot and absolute names") << QList<ZipMember>{{"../escape.dat", "x"},
                                                           {"/tmp/kelmora-absolute.dat", "y"},
                                                           {"..", "z"},
                                                           {"dir/", ""},
                                                           {"../2009net.dat", text}}
                                       << 0 << 0 << "" << text;
    *row("symbolic link of the expected name")
        << QList<ZipMember>{{"2009net.dat", "/etc/passwd", true}} << 0 << 5 << missing
        << QByteArray();
    *row("symbolic link, then the file")
        << QList<ZipMember>{{"2009net.dat", "/etc/passwd", true}, {"sub/2009net.dat", text}} << 0
        << 0 << "" << text;
    *row("first of two files taken")
        << QList<ZipMember>{{"2009net.dat", text}, {"a/2009net.dat", "second"}} << 0 << 0 << ""
        << text;
    *row("truncated") << QList<ZipMember>{{"2009net.dat", text}} << 1 << 1
                      << QStringLiteral("Архивът „2009net.dat.zip“ не е zip архив или е повреден.")
                      << QByteArray();
    *row("corrupt data") << QList<ZipMember>{{"2009net.dat", text}} << 2 << 2
                         << QStringLiteral("Файлът „2009net.dat“ в архива е повреден.")
                         << QByteArray();
    *row("0-byte file") << QList<ZipMember>{} << 3 << 1
                        << QStringLiteral(
                               "Архивът „2009net.dat.zip“ не е zip архив или е повреден.")
                        << QByteArray();
    *row("bomb over the cap") << QList<ZipMember>{{"2009net.dat", bomb}} << 0 << 4
                              << QStringLiteral("Разархивираният файл надхвърля 1 MiB.")
                              << QByteArray();
    *row("bomb in a skipped member")
        << QList<ZipMember>{{"other.dat", bomb}, {"2009net.dat", text}} << 0 << 0 << "" << text;
}

void TstRetrievalUnits::unzipHostile()
{
    QFETCH(QList<ZipMember>, members);
    QFETCH(int, damage);
    QFETCH(int, error);
    QFETCH(QString, cause);
    QFETCH(QByteArray, extracted);
    QTemporaryDir outer;
    QVERIFY(outer.isValid());
    const QString work = outer.filePath("work");
    QVERIFY(QDir().mkpath(work));
    // An existing profile file for the rows whose archive carries a member of the same name; its
    // content must be unchanged afterwards.
    QVERIFY(writeFile(work + "/Kelmora.ini", "profiles^"));
    const QString archive = outer.filePath("2009net.dat.zip");
    QVERIFY(writeZip(archive, members));
    QByteArray bytes = readAll(archive);
    if (damage == 1)
        bytes.truncate(bytes.size() / 2);
    // XOR with a non-zero value changes each byte it touches. The expected code is 2 and not 1:
    // the archive is still recognised, and the damage shows only when the member is unpacked.
    if (damage == 2)
        for (int i = 60; i < 90 && i < bytes.size(); ++i)
            bytes[i] = char(bytes[i] ^ 0x5A);
    if (damage == 3)
        bytes.clear();
    // Four signature bytes and 18 zeros form the shortest possible zip, 22 bytes with no members.
    // It opens normally, so the error is the missing file (5), not a broken archive (1).
    if (damage == 4)
        bytes = QByteArray("PK\x05\x06") + QByteArray(18, '\0'); // the end record alone
    QVERIFY(writeFile(archive, bytes));
    // Clears what an earlier run may have left, so that the last check speaks only for this one.
    QFile::remove("/tmp/kelmora-absolute.dat");

    const Result<> result = Unzip(archive, work, qint64(1) << 20);
    QCOMPARE(result.failure().code, error);
    // Code 0 and ok() must agree, so a failure can't come without a code.
    QCOMPARE(result.ok(), error == 0);
    QCOMPARE(result.why(), cause);
    QStringList found = QDir(work).entryList(QDir::Files | QDir::Hidden | QDir::System |
                                             QDir::Dirs | QDir::NoDotAndDotDot);
    found.sort();
    // An empty "extracted" stands for no file at all: after a failure not even a partly written or
    // temporary one may remain.
    QCOMPARE(found, extracted.isEmpty() ? QStringList{"Kelmora.ini"}
                                        : (QStringList{"2009net.dat", "Kelmora.ini"}));
    QCOMPARE(readAll(work + "/Kelmora.ini"), QByteArray("profiles^"));
    if (!extracted.isEmpty()) {
        // Checked before reading, because reading would follow a link and could still find
        // matching text.
        QVERIFY(!QFileInfo(work + "/2009net.dat").isSymLink());
        QCOMPARE(readAll(work + "/2009net.dat"), extracted);
    }
    // Nothing beside the working folder.
    QStringList outside =
        QDir(outer.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    outside.sort();
    // Would reveal "../escape.dat", which would land beside the working folder.
    QCOMPARE(outside, (QStringList{"2009net.dat.zip", "work"}));
    QVERIFY(!QFile::exists("/tmp/kelmora-absolute.dat"));
}

void TstRetrievalUnits::unzipKeepsOldFileOnFailure()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath("x.dat.zip");
    QVERIFY(writeZip(archive, {{"x.dat", QByteArray(4 << 20, 'a')}}));
    QVERIFY(writeFile(dir.filePath("x.dat"), "old"));
    // 4 MiB against a limit of 1 MiB fails partway, and the old file must survive that. The target
    // may therefore be replaced only once the whole member has been unpacked.
    QCOMPARE(Unzip(archive, dir.path(), 1 << 20).failure().code, int(UnzipError::TooLarge));
    QCOMPARE(readAll(dir.filePath("x.dat")), QByteArray("old"));
    // The same archive without an explicit limit fits, and now the old three bytes do give way.
    QVERIFY(Unzip(archive, dir.path()).ok());
    QCOMPARE(readAll(dir.filePath("x.dat")).size(), 4 << 20);
}

// Only a positive whole number counts as a limit; zero, negative and unreadable values fall back
// to the default and never mean "no limit". The text column expects the largest unit that divides
// evenly, otherwise plain bytes: 1048576 is "1 MiB", 1500 stays "1500 байта".
void TstRetrievalUnits::unzipCapFromSettings_data()
{
    QTest::addColumn<QVariant>("value"); // invalid: the key is absent
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QString>("text");
    QTest::newRow("absent") << QVariant() << DefaultUnzipCap << "2 GiB";
    QTest::newRow("one MiB") << QVariant("1048576") << (qint64(1) << 20) << "1 MiB";
    // 5 GiB is 5368709120, more than 32 bits hold. Stored as a number here, while the other rows
    // store text.
    QTest::newRow("number") << QVariant(qint64(5) << 30) << (qint64(5) << 30) << "5 GiB";
    QTest::newRow("odd size") << QVariant("1500") << qint64(1500) << "1500 байта";
    QTest::newRow("zero") << QVariant("0") << DefaultUnzipCap << "2 GiB";
    QTest::newRow("negative") << QVariant("-5") << DefaultUnzipCap << "2 GiB";
    QTest::newRow("not a number") << QVariant("много") << DefaultUnzipCap << "2 GiB";
}

void TstRetrievalUnits::unzipCapFromSettings()
{
    QFETCH(QVariant, value);
    QFETCH(qint64, cap);
    QFETCH(QString, text);
    {
        // The test's own scratch configuration folder.
        QSettings settings(QSettings::UserScope, "kelmora", "kelmora");
        // Stands before any change, so that with XDG_CONFIG_HOME set, a settings file outside that
        // folder ends the test untouched. The block closes before the setting is read because the
        // QSettings destructor writes pending changes out.
        QVERIFY(settings.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
        // The absent row removes the key explicitly, since a value may be left from an earlier
        // run.
        if (value.isValid())
            settings.setValue("Kelmora/UnzipLimit", value);
        else
            settings.remove("Kelmora/UnzipLimit");
    }
    QCOMPARE(UnzipCapSetting(), cap);
    QCOMPARE(CapText(UnzipCapSetting()), text);
    // Cleared again so that later tests see the default limit.
    QSettings(QSettings::UserScope, "kelmora", "kelmora").remove("Kelmora/UnzipLimit");
}

void TstRetrievalUnits::monitorTicks()
{
    // tick() changes both variables: counter tells when the next label is due, last holds the byte
    // count at the previous label. They must be kept between calls.
    int counter = 1;
    qint64 last = 0;
    const qint64 bytes[] = {0, 500, 1023, 1024, 4096, 4096, 4096, 4096, 4096, 4096, 10000};
    QStringList labels;
    for (qint64 b : bytes) {
        const TransferMonitor::Tick t = TransferMonitor::tick(counter, last, b, true);
        // Progress follows the byte count on each tick, label or no label.
        QCOMPARE(t.progress, b);
        QVERIFY(!t.transferOver);
        // A tick without a label is recorded as an empty string, which keeps the list aligned with
        // the byte counts.
        labels.append(t.label.value_or(QString()));
    }
    // Ticks 1-4 raise the counter; the 5th shows the text and samples.
    QCOMPARE(labels, (QStringList{"", "", "", "", "Приети - 4 kB Скорост - 8192 Bps", "", "", "",
                                  "", "Приети - 4 kB Скорост - 0 Bps", ""}));
    // The last argument says whether the transfer is still running; false is what makes the tick
    // report the end.
    QVERIFY(TransferMonitor::tick(counter, last, 10000, false).transferOver);
    // Kilobytes are rounded down, 1023 / 1024 = 0, but the speed comes from the bytes: (1023 - 0)
    // * 2 = 2046, two half-second samples to the second.
    QCOMPARE(TransferMonitor::speedText(1023, 0), QString("Приети - 0 kB Скорост - 2046 Bps"));

    // Beyond 2 GiB the sample keeps its 64 bits: 1 MiB in the last half second is 2 MiB/s.
    counter = 5;
    last = 0;
    // 3221225472 bytes exceed a signed 32-bit number, and the doubled speed, 6442450944, exceeds
    // an unsigned one.
    const qint64 gib3 = qint64(3) << 30;
    QCOMPARE(*TransferMonitor::tick(counter, last, gib3, true).label,
             QString("Приети - %1 kB Скорост - %2 Bps").arg(gib3 / 1024).arg(gib3 * 2));
    // Only the counter is set again. last still holds the 3 GiB from the previous label, so the
    // difference is 1048576 and the speed twice that, 2097152.
    counter = 5;
    QCOMPARE(*TransferMonitor::tick(counter, last, gib3 + (1 << 20), true).label,
             QString("Приети - %1 kB Скорост - 2097152 Bps").arg((gib3 + (1 << 20)) / 1024));
}

// The demo writes its profile file with a script of its own; the program must read back the
// passwords it scrambled.
void TstRetrievalUnits::demoProfileFile()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("Kelmora.ini");
    // A plain password, one with the field separator, quotes and spaces, one outside ASCII, and an
    // empty one.
    const QStringList passwords = {"demo", "p^ss \"w\" ord", "парола№1", ""};
    QStringList arguments = {QStringLiteral(KELMORA_SOURCE_DIR "/tools/demo-profiles.py"), "--out",
                             out};
    // The fourth field is left empty and the password passed beside it, so the scrambling is the
    // script's own work. Arguments go to the process without a shell, so quotes and spaces arrive
    // unchanged.
    for (const QString &password : passwords)
        arguments << "--profile"
                  << "Връзка^127.0.0.1:21^user^^/new^net^Нова^1^0^^"
                  << "--password" << password;
    QProcess script;
    script.start(qEnvironmentVariable("KELMORA_PYTHON", "/usr/bin/python3"), arguments);
    // Also false if the interpreter can't be started, so the exit code below belongs to a run that
    // really ended.
    QVERIFY(script.waitForFinished(20000));
    QCOMPARE(script.exitCode(), 0);
    const Result<ProfileStore::Loaded> loaded = ProfileStore::load(out);
    QVERIFY2(loaded.ok(), qPrintable(loaded.why()));
    // Has to precede the loop, which indexes the profiles by password number.
    QCOMPARE(loaded.value().profiles.size(), passwords.size());
    for (int i = 0; i < passwords.size(); ++i) {
        QCOMPARE(loaded.value().profiles[i].name(), QString("Връзка"));
        // Two separate checks: the script scrambles exactly as the program does, and the program
        // gets the original back.
        QCOMPARE(loaded.value().profiles[i].scrambledPassword(), ScramblePassword(passwords[i]));
        QCOMPARE(UnscramblePassword(loaded.value().profiles[i].scrambledPassword()), passwords[i]);
    }
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Read as raw bytes without text conversion, because the loaded profiles don't show how the
    // last line ended.
    QVERIFY(file.readAll().endsWith("^\r\n"));
}

// A write refused by the system (here: over the process's file size limit, EFBIG, which fails
// for root too, as a full disk would) reads the same in the unpacking, the export and the profile
// file as in the download (tst_yearfetch): the same cause after the file's name.
void TstRetrievalUnits::localWriteFailureReadsTheSame_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("unpacking") << "unpacking";
    QTest::newRow("export") << "export";
    QTest::newRow("profile file") << "profile file";
}

void TstRetrievalUnits::localWriteFailureReadsTheSame()
{
    QFETCH(QString, where);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Prepared before the limit is lowered: data that will not fit in 4 KiB.
    const QString archive = dir.filePath("2009net.dat.zip");
    // Unpacks to 64 KiB, sixteen times the limit set below.
    QVERIFY(writeZip(archive, {{"2009net.dat", QByteArray(64 << 10, 'a')}}));
    XlsxSheet sheet;
    QString noise;
    // Text that compresses badly: i * 7919 % 10007 gives 0, 7919, 5831 and so on, with no repeats
    // since 10007 is prime. Repetitive text could shrink the packed workbook below 4 KiB, and the
    // export would then succeed.
    for (int i = 0; i < 4000; ++i)
        noise += QString::number(i * 7919 % 10007);
    for (int row = 1; row <= 20; ++row)
        QVERIFY(sheet.setValue({row, 1, row, 1}, noise).ok());
    // 200 lines of 100 characters, 20000 in all.
    const QStringList lines(200, QString(100, QChar(u'x')));

    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which is
    // the error under test.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard one stays, so even an unprivileged process may
    // raise the soft limit back.
    limited.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // No check may stand between lowering and restoring the limit: its early return would leave
    // the 4 KiB limit on the remaining run. The results are therefore collected here and compared
    // afterwards.
    QString why, expected;
    if (where == "unpacking") {
        why = Unzip(archive, dir.path()).why();
        // How the file is named differs by case: unpacking gives the bare member name, the export
        // the full target path, and the profile file the cause alone.
        expected = LocalFileFailure("2009net.dat", EFBIG, true);
    } else if (where == "export") {
        const QString target = dir.filePath("out.xlsx");
        why = sheet.saveAs(target).why();
        expected = LocalFileFailure(target, EFBIG, true);
    } else {
        why = ProfileStore::save(dir.filePath("Kelmora.ini"), lines).why();
        expected = LocalFileCause(EFBIG, true);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(why, expected);
    // Makes sure the shared wording really speaks of the size limit; two equally empty or general
    // messages would pass the comparison above.
    QVERIFY(expected.contains(QStringLiteral("файлът надхвърля позволения размер")));
}

// Needs no display, as it creates only a core application. The include after it brings in the
// meta-object code, required because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TstRetrievalUnits)
#include "tst_retrieval_units.moc"
