// The support log: off by default, on per category with logging rules; it names what was read
// and written with counts and failures, and never holds a password.
#include "export/ExportSequence.h"
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "profiles/SettingsPassword.h"
#include "records/Cp1251.h"
#include "records/FaultRecordList.h"
#include "tests/support/Checked.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Each test function sets logging rules, runs the same exercise() scenario, then searches the
// messages that record() collected in the shared list. init() and cleanup() run around each test
// function, so a test sees just its own messages, and its rules do not carry over to the next one.
// The scenario contains both successes and failures, and the texts the tests look for follow from
// its counts and file names.
struct Logged {
    QString category;
    QtMsgType type;
    QString text;
};
QList<Logged> logged;

// While installed, this replaces Qt's own output and receives messages of every enabled category,
// not just the program's. The category is copied into a QString, so the entry does not depend on
// the context after the call.
void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    logged.append({QString::fromLatin1(context.category), type, text});
}

// Matches the category name exactly and returns an empty string when it logged nothing, which the
// isEmpty() checks rely on.
QString joined(const QString &category)
{
    QStringList texts;
    for (const Logged &l : std::as_const(logged))
        if (l.category == category)
            texts.append(l.text);
    return texts.join(u'\n');
}

const QString FtpPassword = QStringLiteral("Tajna-Parola-77");
const QString NewSettingsPassword = QStringLiteral("Nova-Parola-55");

} // namespace

class TestSupportLog : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        logged.clear();
        qInstallMessageHandler(record);
    }
    void cleanup()
    {
        // A null handler brings back Qt's default one. Filter rules are process-wide, so they are
        // emptied here too.
        qInstallMessageHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
    }

    void offByDefault();
    void profilesWithoutPasswords();
    void yearLoads();
    void exportSteps();

private:
    // Writes and reads a profile file, changes the settings password, loads a year and a missing
    // file, and exports a workbook: one of each thing the log tells.
    void exercise();
    // Lives as long as the test object, so later runs of exercise() work in a folder that already
    // holds the earlier run's files.
    QTemporaryDir dir_;
};

// A failed check in here returns from this function alone, so the tests call it through CHECKED.
void TestSupportLog::exercise()
{
    const QString scrambled = ScramblePassword(FtpPassword);
    const QString line =
        QStringLiteral("Централа^10.0.0.1^duty^%1^/log^net^Нова^1^0^^").arg(scrambled);
    const QString ini = dir_.filePath(QStringLiteral("Kelmora.ini"));
    // The same line is saved twice, which gives the "2 connections" expected for both writing and
    // reading.
    QCOMPARE(ProfileStore::save(ini, {line, line}).why(), QString());
    QVERIFY(ProfileStore::load(ini).ok());
    QVERIFY(!ProfileStore::load(dir_.filePath(QStringLiteral("missing.ini"))).ok());
    QCOMPARE(SettingsPassword(dir_.filePath(QStringLiteral("SettingsPassword")))
                 .change(NewSettingsPassword)
                 .why(),
             QString());

    const QString year = dir_.filePath(QStringLiteral("net2009"));
    QFile file(year);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Three identical rows make the "loaded 3 records" that yearLoads() expects.
    for (int i = 0; i < 3; ++i)
        file.write(*Cp1251::encode(QStringLiteral("05.03.2009^08:15^Повреда^^^^^^")) + "\r\n");
    // Closing flushes the buffered rows before LoadYearFile() opens the file by name.
    file.close();
    const Result<FaultRecordsPtr> loaded = LoadYearFile(year);
    QVERIFY(loaded.ok());
    QVERIFY(!LoadYearFile(dir_.filePath(QStringLiteral("net1999"))).ok());

    FaultRecordsPtr records = loaded.value();
    ExportInput input;
    input.title = QStringLiteral("Повреди за месец Март 2009 г.");
    // Three listed rows plus the heading row.
    input.gridRowCount = 4;
    input.rows = {0, 1, 2};
    input.records = records;
    input.fileName = dir_.filePath(QStringLiteral("out.xlsx"));
    QVERIFY(ExportSequence::run(input, {}).ok);
    // The folder does not exist, so this export gets as far as saving and fails there.
    input.fileName = dir_.filePath(QStringLiteral("no-such-folder/out.xlsx"));
    QVERIFY(!ExportSequence::run(input, {}).ok);
}

// The scenario's failures must stay silent too, so warnings are also off without a rule.
void TestSupportLog::offByDefault()
{
    CHECKED(exercise());
    // Messages of other categories, such as Qt's own, are allowed.
    for (const Logged &l : std::as_const(logged))
        QVERIFY2(!l.category.startsWith(QLatin1String("kelmora.")),
                 qPrintable(l.category + l.text));
}

void TestSupportLog::profilesWithoutPasswords()
{
    QLoggingCategory::setFilterRules(QStringLiteral("kelmora.profiles=true"));
    CHECKED(exercise());
    const QString log = joined(QStringLiteral("kelmora.profiles"));
    QVERIFY2(log.contains(QStringLiteral("wrote 2 connections")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("read 2 connections")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("Централа")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("missing.ini")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("settings password hash written")), qPrintable(log));
    // Only the categories turned on speak.
    QVERIFY(joined(QStringLiteral("kelmora.records")).isEmpty());
    // Neither the password nor its scrambled form, nor the new settings password.
    for (const Logged &l : std::as_const(logged)) {
        // Runs over all captured messages, whatever their category.
        QVERIFY2(!l.text.contains(FtpPassword), qPrintable(l.text));
        // Scrambles the password again, so the check has meaning only while equal input gives
        // equal output.
        QVERIFY2(!l.text.contains(ScramblePassword(FtpPassword)), qPrintable(l.text));
        QVERIFY2(!l.text.contains(NewSettingsPassword), qPrintable(l.text));
    }
}

void TestSupportLog::yearLoads()
{
    QLoggingCategory::setFilterRules(QStringLiteral("kelmora.records=true"));
    CHECKED(exercise());
    const QString log = joined(QStringLiteral("kelmora.records"));
    QVERIFY2(log.contains(QStringLiteral("loaded 3 records")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("net1999")), qPrintable(log));
    QVERIFY(joined(QStringLiteral("kelmora.export")).isEmpty());
}

void TestSupportLog::exportSteps()
{
    // The wildcard turns on all the program's categories; joined() then picks out the export one.
    QLoggingCategory::setFilterRules(QStringLiteral("kelmora.*=true"));
    CHECKED(exercise());
    const QString log = joined(QStringLiteral("kelmora.export"));
    QVERIFY2(log.contains(QStringLiteral("export of 3 rows")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("step save done")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("export saved 3 rows")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("export failed: save")), qPrintable(log));
    // One matching message is enough: the text and the warning level must occur in the same entry.
    bool failureIsWarning = false;
    for (const Logged &l : std::as_const(logged))
        failureIsWarning |=
            l.text.startsWith(QLatin1String("export failed")) && l.type == QtWarningMsg;
    QVERIFY(failureIsWarning);
}

QTEST_GUILESS_MAIN(TestSupportLog)
#include "tst_supportlog.moc"
