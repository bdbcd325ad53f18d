// The profile file and the scrambling of stored passwords.
#include "core/LocalFileError.h"
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "records/Cp1251.h"
#include "records/RecordFormat.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The character with a Windows-1251 code (U+0098 for the one undefined byte).
QChar charOfCode(int code)
{
    // decode() gives U+FFFD for the byte 0x98, and CanScramble() refuses that character, so this
    // code is mapped to U+0098 here. Without the branch roundTripEveryCodeAndLength() would stop
    // at the first password that holds code 0x98.
    if (code == 0x98)
        return QChar(0x0098);
    const char byte = char(code);
    return Cp1251::decode(QByteArrayView(&byte, 1)).at(0);
}

// A file that cannot be opened gives a marker text instead of an empty array, so a comparison with
// the expected content fails even where that content is empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// WriteOnly truncates, so the bytes replace whatever the file held. The file is closed when f is
// destroyed on return, before a test loads or reads it.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// Tests the profile file from its bytes up: the scrambling of a password, the splitting into
// lines, the fields of a line, and saving. The file tests put known bytes into a fresh temporary
// folder with writeAll(), run load() or save(), and compare the outcome with readAll() or
// Profile::toLines(). They share no members, so each can run alone.
class TestProfileStore : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the slot ending in _data first and then runs the slot of the same name once
    // per row. Both must agree on column names and types, since QFETCH looks a column up by name
    // at run time.
    void scrambleKnownAnswers_data();
    void scrambleKnownAnswers();
    void unscrambleShortAndOdd_data();
    void unscrambleShortAndOdd();
    void roundTripEveryCodeAndLength();
    void hexDigitValue_data();
    void hexDigitValue();
    void lowerCaseDigits();
    void byte98FromFileCountsAsItsCode();

    void loadLineEndings_data();
    void loadLineEndings();
    void saveWritesCrLfAfterEveryLineOwnerOnly();
    void saveRefusesTextOutsideCodePage();
    void everyByteSurvivesLoadAndSave();
    void saveFailureLeavesOldFile();
    void loadTellsWhetherItReadTheWholeFile_data();
    void loadTellsWhetherItReadTheWholeFile();
    void saveRefusesWhatCannotStandInALine_data();
    void saveRefusesWhatCannotStandInALine();
    void saveIntoMissingFolderFails();
    void missingFieldsReadEmpty();
    void profileFieldsAsGetFieldsCutsThem_data();
    void profileFieldsAsGetFieldsCutsThem();
    void profileSetField_data();
    void profileSetField();
    void profileFlags_data();
    void profileFlags();
    void tlsFieldSurvivesLoadAndSave();
};

void TestProfileStore::scrambleKnownAnswers_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("scrambled");
    // Stored files depend on these: a change of the key table makes them unreadable.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("three") << QStringLiteral("kqv") << QStringLiteral("78B6F8");
    // 11th character: entry 11; 12th: entry 0; 13th: entry 1 again, like the 1st.
    QTest::newRow("thirteen") << QStringLiteral("AAAAAAAAAAAAA")
                              << QStringLiteral("5286CF60B52A78E34C35A91B52");
    // The caret separates the fields of a profile line. Scrambled it becomes the digits 4D, so a
    // password may contain it without cutting the line.
    QTest::newRow("caret") << QStringLiteral("^") << QStringLiteral("4D");
    QTest::newRow("cyrillic") << QStringLiteral("Я") << QStringLiteral("CC");
}

void TestProfileStore::scrambleKnownAnswers()
{
    QFETCH(QString, password);
    QFETCH(QString, scrambled);
    // One row checks both directions. A round trip alone would still pass if both functions
    // changed together, and passwords stored earlier would then no longer read.
    QCOMPARE(ScramblePassword(password), scrambled);
    QCOMPARE(UnscramblePassword(scrambled), password);
}

void TestProfileStore::unscrambleShortAndOdd_data()
{
    QTest::addColumn<QString>("scrambled");
    QTest::addColumn<QString>("password");
    QTest::newRow("empty") << QString() << QString();
    // Digits are taken in pairs and an unpaired last one is dropped: 78B gives only the character
    // of 78, and a single 7 gives an empty password.
    QTest::newRow("one character") << QStringLiteral("7") << QString();
    QTest::newRow("three digits") << QStringLiteral("78B") << QStringLiteral("k");
    QTest::newRow("five digits") << QStringLiteral("78B6F") << QStringLiteral("kq");
}

void TestProfileStore::unscrambleShortAndOdd()
{
    QFETCH(QString, scrambled);
    QFETCH(QString, password);
    QCOMPARE(UnscramblePassword(scrambled), password);
}

void TestProfileStore::roundTripEveryCodeAndLength()
{
    static const QRegularExpression hexOnly(QStringLiteral("^[0-9A-F]*$"));
    // 37 is odd, so over all starts every code lands on every position of the key table.
    for (const int length : {1, 2, 11, 12, 13, 127, 128, 300}) {
        // The step is taken modulo 256: with start 250 the codes run 250, 31, 68 and so on. The
        // lengths lie on both sides of 12, after which the key entries repeat, and go far beyond
        // it.
        for (int start = 0; start < 256; ++start) {
            QString password;
            for (int i = 0; i < length; ++i)
                password += charOfCode((start + 37 * i) % 256);
            // The condition for a faithful round trip. All 256 codes meet it, even NUL, CR and LF,
            // which a profile line cannot hold as they are but can hold as hex digits.
            QVERIFY(CanScramble(password));
            const QString scrambled = ScramblePassword(password);
            QCOMPARE(scrambled.size(), 2 * length);
            QVERIFY2(hexOnly.match(scrambled).hasMatch(), qPrintable(scrambled));
            if (UnscramblePassword(scrambled) != password)
                QFAIL(qPrintable(QStringLiteral("length %1 start %2").arg(length).arg(start)));
        }
    }
}

void TestProfileStore::hexDigitValue_data()
{
    QTest::addColumn<QChar>("digit");
    QTest::addColumn<int>("value");
    // The digits 0 to 9 give their own value; the other characters here give their Windows-1251
    // code less 55, kept to 8 bits. A is 65 and gives 10, a is 97 and gives 42, and ! is 33, where
    // 33 - 55 = -22 wraps to 234.
    QTest::newRow("0") << QChar(u'0') << 0;
    QTest::newRow("9") << QChar(u'9') << 9;
    QTest::newRow("A") << QChar(u'A') << 10;
    QTest::newRow("F") << QChar(u'F') << 15;
    QTest::newRow("G") << QChar(u'G') << 16;
    QTest::newRow("a") << QChar(u'a') << 42;
    QTest::newRow("f") << QChar(u'f') << 47;
    QTest::newRow("below 55 wraps") << QChar(u'!') << 234;
    QTest::newRow("NUL wraps") << QChar(u'\0') << 201;
    // By its Windows-1251 code 0xC0, not by its Unicode code point.
    QTest::newRow("cyrillic A") << QChar(u'А') << 0xC0 - 55;
}

void TestProfileStore::hexDigitValue()
{
    QFETCH(QChar, digit);
    QFETCH(int, value);
    QCOMPARE(int(HexDigitValue(digit)), value);
}

void TestProfileStore::lowerCaseDigits()
{
    // A lower-case first digit reads like the upper-case one (16 x 32 vanishes mod 256).
    QCOMPARE(UnscramblePassword(QStringLiteral("78b6f8")), QStringLiteral("kqv"));
    // A lower-case second digit makes the pair's value 32 higher.
    const QString upper = UnscramblePassword(QStringLiteral("7A"));
    // Before the key is applied, the pair 7a is worth 7 x 16 + 42 = 154, against 7 x 16 + 10 = 122
    // for 7A.
    const QString lower = UnscramblePassword(QStringLiteral("7a"));
    QCOMPARE(upper, QString(charOfCode(0x7A ^ ScrambleKey[1])));
    QCOMPARE(lower, QString(charOfCode(((0x7A + 32) & 0xFF) ^ ScrambleKey[1])));
}

void TestProfileStore::byte98FromFileCountsAsItsCode()
{
    // Reading the byte 0x98 from the file gives U+FFFD; as a digit it still counts as 0x98.
    QCOMPARE(int(HexDigitValue(QChar(0xFFFD))), (0x98 - 55) & 0xFF);
    // Scrambling and back gives U+0098 for code 0x98, not U+FFFD. A password holding U+FFFD would
    // thus come back changed, which is why CanScramble() refuses it below.
    const QString password(QChar(0x0098));
    QCOMPARE(UnscramblePassword(ScramblePassword(password)), password);
    // A character outside the code page cannot be scrambled faithfully.
    QVERIFY(!CanScramble(QStringLiteral("日")));
    QVERIFY(!CanScramble(QString(QChar(0xFFFD))));
}

void TestProfileStore::loadLineEndings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("CR LF") << QByteArray("a^\r\nb^\r\n") << QStringList{"a^", "b^"};
    QTest::newRow("LF") << QByteArray("a^\nb^\n") << QStringList{"a^", "b^"};
    QTest::newRow("CR") << QByteArray("a^\rb^\r") << QStringList{"a^", "b^"};
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("empty line") << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
    // LF ends the line a and the CR after it ends an empty line, because only the order CR LF
    // forms a pair. In the next row the first CR ends a, and the CR LF after it ends the empty
    // line.
    QTest::newRow("LF then CR") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("CR then CR LF") << QByteArray("a\r\r\nb") << QStringList{"a", "", "b"};
    QTest::newRow("no final terminator") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    // A terminator ends a line and does not begin another: CR LF alone is one empty line, not two,
    // while a file of no bytes has no line at all.
    QTest::newRow("only a terminator") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    // The length is passed because a QByteArray built from a bare literal stops at the first NUL.
    // The text before the NUL still counts as a line, here b, and what follows is not read.
    QTest::newRow("NUL ends the text")
        << QByteArray("a^\r\nb\0c^\r\nd^\r\n", 13) << QStringList{"a^", "b"};
    QTest::newRow("NUL first") << QByteArray("\0a\r\n", 4) << QStringList{};
    QTest::newRow("Windows-1251") << QByteArray("\xc8\xec\xe5^\r\n") << QStringList{"Име^"};
}

void TestProfileStore::loadLineEndings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kelmora.ini"));
    QVERIFY(writeAll(path, bytes));
    const Result<ProfileStore::Loaded> loaded = ProfileStore::load(path);
    QVERIFY(loaded.ok());
    // Turning the profiles back into lines checks two things at once: that the bytes were split in
    // the right places and that parsing a line loses nothing of it.
    QCOMPARE(Profile::toLines(loaded.value().profiles), lines);
}

void TestProfileStore::saveWritesCrLfAfterEveryLineOwnerOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kelmora.ini"));
    // An existing file with loose permissions gets owner-only ones with the new content.
    QVERIFY(writeAll(path, "old\r\n"));
    // This is mode 0644. Starting from looser rights shows that save() sets 0600 and does not
    // carry the old mode over.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadOther | QFileDevice::ReadGroup));
    // The empty middle entry must keep a line of its own, or the profile after it would move up
    // one place on loading. In the expected bytes it accounts for the second CR LF in a row.
    const QStringList lines = {QStringLiteral("Първа^h^u^78^/^s^Нова^1^0^^"), QString(),
                               QStringLiteral("b^^^^/^^^0^1^p:1080^")};
    QCOMPARE(ProfileStore::save(path, Profile::fromLines(lines)).why(), QString());
    QCOMPARE(readAll(path), *Cp1251::encode(lines[0]) + "\r\n\r\n" + lines[2].toLatin1() + "\r\n");
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits for the
    // comparison.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    const Result<ProfileStore::Loaded> loaded = ProfileStore::load(path);
    QVERIFY(loaded.ok());
    QCOMPARE(Profile::toLines(loaded.value().profiles), lines);
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Kelmora.ini"});
}

void TestProfileStore::saveRefusesTextOutsideCodePage()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kelmora.ini"));
    QVERIFY(writeAll(path, "old^\r\n"));
    // The first line could be written and the second could not. The refusal covers the whole list,
    // so the old content stays and the good line is not written alone.
    QVERIFY(!ProfileStore::save(
                 path, Profile::fromLines({QStringLiteral("ok^"), QStringLiteral("日本^")}))
                 .why()
                 .isEmpty());
    QCOMPARE(readAll(path), QByteArray("old^\r\n"));
}

void TestProfileStore::everyByteSurvivesLoadAndSave()
{
    // Every byte but the line ends and NUL, 0x98 (no character in the code page) included.
    QByteArray line;
    // The loop starts at 1 because a NUL would end the text, and it skips CR and LF because they
    // would split the line. That leaves 253 bytes, the caret among them, so the line is cut into
    // fields as well.
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            line += char(b);
    }
    // The first line ends with a caret and the second does not, so both forms of the last field
    // have to come back unchanged.
    const QByteArray bytes = line + "^\r\n" + line + "\r\n";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kelmora.ini"));
    QVERIFY(writeAll(path, bytes));
    const Result<ProfileStore::Loaded> loaded = ProfileStore::load(path);
    QVERIFY(loaded.ok());
    QCOMPARE(loaded.value().profiles.size(), 2);
    QCOMPARE(ProfileStore::save(path, loaded.value().profiles).why(), QString());
    QCOMPARE(readAll(path), bytes);
}

void TestProfileStore::saveFailureLeavesOldFile()
{
    // Writes beyond a file size limit fail even for root: the new content cannot be written.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kelmora.ini"));
    QVERIFY(writeAll(path, "old^\r\n"));
    // 200 lines of 100 characters, each with CR LF, make 20400 bytes, far over the 4096 allowed
    // below.
    const QStringList big(200, QString(100, QChar(u'x')));

    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. Ignored, it
    // lets the write fail with an error that save() can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    limited.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept for later: limit and handler are put back before it is checked, because a
    // failing QVERIFY returns at once and would leave the following tests under the limit.
    const QString error = ProfileStore::save(path, big).why();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!error.isEmpty());
    QCOMPARE(readAll(path), QByteArray("old^\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Kelmora.ini"});
}

void TestProfileStore::loadTellsWhetherItReadTheWholeFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind");
    // Lines count from 1; a file that was read whole has 0 here.
    QTest::addColumn<int>("nulLine");
    const int whole = ProfileStore::FileState::Whole;
    const int cut = ProfileStore::FileState::CutAtNul;
    QTest::newRow("no NUL") << QByteArray("a^\r\nb^\r\n") << whole << 0;
    QTest::newRow("empty") << QByteArray() << whole << 0;
    QTest::newRow("NUL first") << QByteArray("\0a\r\n", 4) << cut << 1;
    QTest::newRow("inside line 2") << QByteArray("a^\r\nb\0c^\r\nd^\r\n", 13) << cut << 2;
    QTest::newRow("start of line 3, CR LF") << QByteArray("a\r\nb\r\n\0c", 8) << cut << 3;
    QTest::newRow("start of line 3, LF") << QByteArray("a\nb\n\0c", 6) << cut << 3;
    QTest::newRow("after a lone CR") << QByteArray("a\rb\r\0", 5) << cut << 3;
    QTest::newRow("after an empty line") << QByteArray("a\r\n\r\n\0", 7) << cut << 3;
    QTest::newRow("last byte") << QByteArray("a^\r\nb^\0", 7) << cut << 2;
}

void TestProfileStore::loadTellsWhetherItReadTheWholeFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    QFETCH(int, nulLine);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kelmora.ini"));
    QVERIFY(writeAll(path, bytes));
    const Result<ProfileStore::Loaded> loaded = ProfileStore::load(path);
    QVERIFY(loaded.ok());
    QCOMPARE(int(loaded.value().state.kind), kind);
    QCOMPARE(loaded.value().state.nulLine, nulLine);
    // The warning names the file and the line; a file read whole gives none.
    const QString warning = ProfileStore::cutWarning(loaded.value().state);
    QCOMPARE(warning.isEmpty(), kind == ProfileStore::FileState::Whole);
    if (!warning.isEmpty())
        QVERIFY2(warning.contains(QStringLiteral("Kelmora.ini")) &&
                     warning.contains(QStringLiteral("ред %1").arg(nulLine)),
                 qPrintable(warning));

    // A file that cannot be read at all (here: a folder by that name) is no list.
    QVERIFY(QFile::remove(path));
    // Reading a folder as a file fails for root too, which a file without read permission would
    // not.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Kelmora.ini")));
    const Result<ProfileStore::Loaded> failed = ProfileStore::load(path);
    QVERIFY(!failed.ok());
    QCOMPARE(ProfileStore::stateAfter(failed).kind, ProfileStore::FileState::Unreadable);
    QVERIFY(!ProfileStore::stateAfter(failed).error.isEmpty());
    QCOMPARE(failed.why(), LocalFileCause(EISDIR, false));
}

void TestProfileStore::saveRefusesWhatCannotStandInALine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("storable");
    // A line may be stored only if it comes back as the same single line. A CR or LF in it would
    // make two lines on loading, and a NUL would hide the rest of the file.
    QTest::newRow("CR LF at the end") << QStringLiteral("a^\r\n") << false;
    QTest::newRow("LF inside") << QStringLiteral("a^\nb^") << false;
    QTest::newRow("lone CR") << QStringLiteral("a\rb") << false;
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b^") << false;
    QTest::newRow("outside the code page") << QStringLiteral("日本^") << false;
    // The opposite of CanScramble(), which takes U+0098 and refuses U+FFFD. The byte 0x98 reads as
    // U+FFFD, so U+0098 written as that byte would come back as another character.
    QTest::newRow("U+0098 has no byte of its own") << QString(QChar(0x0098)) << false;
    // U+FFFD is how the byte 0x98 reads: it is written back as that byte.
    QTest::newRow("byte 0x98") << QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("^") << true;
    QTest::newRow("tab and other controls") << QStringLiteral("a\tb\x01^") << true;
}

void TestProfileStore::saveRefusesWhatCannotStandInALine()
{
    QFETCH(QString, line);
    QFETCH(bool, storable);
    QCOMPARE(ProfileStore::canStore(line), storable);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kelmora.ini"));
    QVERIFY(writeAll(path, "old^\r\n"));
    // The line under test follows a good one, so a refusal also shows that save() checks the list
    // before it replaces the file.
    const QString error = ProfileStore::save(path, {QStringLiteral("ok^"), line}).why();
    QCOMPARE(error.isEmpty(), storable);
    if (!storable) {
        QCOMPARE(readAll(path), QByteArray("old^\r\n"));
        return;
    }
    const Result<ProfileStore::Loaded> loaded = ProfileStore::load(path);
    QVERIFY(loaded.ok());
    QCOMPARE(Profile::toLines(loaded.value().profiles), (QStringList{QStringLiteral("ok^"), line}));
}

void TestProfileStore::saveIntoMissingFolderFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone/Kelmora.ini"));
    // save() does not create the folder, and loading from there is an error, not an empty list.
    QVERIFY(!ProfileStore::save(path, {QStringLiteral("a^")}).ok());
    QVERIFY(!QFile::exists(path));
    QVERIFY(!ProfileStore::load(path).ok());
}

void TestProfileStore::missingFieldsReadEmpty()
{
    // Fields are numbered from 1 and a caret ends each. This line has five: name, host, user, an
    // empty password and directory. Fields 6 to 11 are absent, read as empty text, and leave the
    // flags off.
    const Profile profile = Profile::fromLine(QStringLiteral("name^host:21^user^^/dir^"));
    QCOMPARE(profile.name(), QStringLiteral("name"));
    QCOMPARE(profile.host(), QStringLiteral("host:21"));
    QCOMPARE(profile.scrambledPassword(), QString());
    QCOMPARE(profile.directory(), QStringLiteral("/dir"));
    for (int n = 6; n <= 11; ++n)
        QCOMPARE(profile.field(Profile::Field(n)), QString());
    QVERIFY(!profile.passive() && !profile.socks5() && !profile.tls());
}

void TestProfileStore::profileFieldsAsGetFieldsCutsThem_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("ten fields") << "a^h:21^u^78^/d^_s^Нова^1^0^^";
    QTest::newRow("eleven fields") << "a^h^u^^/d^_s^Стара^0^1^p:1080^1^";
    QTest::newRow("unterminated last field") << "a^h^u^^/d^_s^Нова^1^0^proxy";
    // Thirteen fields, two more than have a meaning here, so the loop up to 13 compares unknown
    // fields as well.
    QTest::newRow("unknown trailing fields") << "a^h^u^^/d^_s^Нова^1^0^^0^x^yz^";
    QTest::newRow("one-character last field") << "a^h^u^^/d^_s^Нова^1^1";
    QTest::newRow("empty line") << "";
    QTest::newRow("only carets") << "^^^^^^^^^^^^";
    QTest::newRow("no caret") << "name";
    QTest::newRow("0x98 as U+FFFD") << QStringLiteral("a\uFFFD^h^\uFFFD^");
}

// Every field as GetFields gives it, and the line written back as it was read.
void TestProfileStore::profileFieldsAsGetFieldsCutsThem()
{
    QFETCH(QString, line);
    const Profile profile = Profile::fromLine(line);
    QCOMPARE(profile.toLine(), line);
    for (int n = 1; n <= 13; ++n)
        QCOMPARE(profile.field(Profile::Field(n)), GetFields(QStringView(line), n, 1, QChar(u'^')));
}

void TestProfileStore::profileSetField_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The line has ten fields, so setting field 11 appends the text and its caret; the rest stays
    // as it was.
    QTest::newRow("TLS on a ten-field line") << "a^h^u^^/d^_s^Нова^1^0^^" << 11 << "1"
                                             << "a^h^u^^/d^_s^Нова^1^0^^1^";
    QTest::newRow("TLS off keeps later fields") << "a^h^u^^/d^_s^Нова^1^0^^1^x^" << 11 << "0"
                                                << "a^h^u^^/d^_s^Нова^1^0^^0^x^";
    // The old text has no closing caret. setField() replaces it and adds the caret, because an
    // unterminated field reads without its last character and p:1 would come back short.
    QTest::newRow("unterminated last field replaced")
        << "a^h^u^^/d^_s^Нова^1^0^proxy" << 10 << "p:1"
        << "a^h^u^^/d^_s^Нова^1^0^p:1^";
    // Field 4 of a one-field line needs the empty fields 2 and 3 before it, hence the three carets
    // in a row.
    QTest::newRow("short line padded") << "a^" << 4 << "78"
                                       << "a^^^78^";
    QTest::newRow("empty profile") << QString() << 1 << "n"
                                   << "n^";
}

void TestProfileStore::profileSetField()
{
    QFETCH(QString, line);
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // A null line stands for a default-built Profile, which the last row needs; fromLine() handles
    // the others.
    Profile profile = line.isNull() ? Profile() : Profile::fromLine(line);
    profile.setField(Profile::Field(field), text);
    QCOMPARE(profile.toLine(), expected);
    QCOMPARE(profile.field(Profile::Field(field)), text);
}

void TestProfileStore::profileFlags_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("old");
    QTest::addColumn<bool>("tls");
    // Only the exact text Стара makes an old connection; another letter case or an empty link type
    // means a new one. TLS is on only when field 11 reads as 1.
    QTest::newRow("Стара, no TLS field") << "a^h^u^^/d^f.xls^Стара^0^0^^" << true << false;
    QTest::newRow("стара is a new connection") << "a^h^u^^/d^f.xls^стара^0^0^^" << false << false;
    QTest::newRow("СТАРА is a new connection") << "a^h^u^^/d^f.xls^СТАРА^0^0^^" << false << false;
    QTest::newRow("Нова, TLS on") << "a^h^u^^/d^_s^Нова^1^0^^1^" << false << true;
    QTest::newRow("TLS 0") << "a^h^u^^/d^_s^Нова^1^0^^0^" << false << false;
    QTest::newRow("TLS other text") << "a^h^u^^/d^_s^Нова^1^0^^yes^" << false << false;
    QTest::newRow("TLS 1 without caret (reads 1 less its last char)")
        << "a^h^u^^/d^_s^Нова^1^0^^1" << false << false;
    QTest::newRow("no link type") << "a^h^u^^/d^_s^^1^0^^" << false << false;
}

void TestProfileStore::profileFlags()
{
    QFETCH(QString, line);
    QFETCH(bool, old);
    QFETCH(bool, tls);
    const Profile profile = Profile::fromLine(line);
    QCOMPARE(profile.isOldConnection(), old);
    QCOMPARE(profile.tls(), tls);
}

// Lines with ten and with eleven fields, and unknown fields after them, come back byte for byte.
void TestProfileStore::tlsFieldSurvivesLoadAndSave()
{
    // The text is encoded in one piece, line ends included, so the expected bytes do not depend on
    // how save() joins lines. Field 11 is in turn absent, 1, 0, and 1 with an unknown field after
    // it.
    const QByteArray bytes =
        *Cp1251::encode(QStringLiteral("Десет^h^u^78^/d^_s^Нова^1^0^^\r\n"
                                       "Единадесет^h^u^^/d^_s^Нова^1^0^^1^\r\n"
                                       "Нула^h^u^^/d^_s^Стара^0^1^p:1^0^\r\n"
                                       "Още^h^u^^/d^_s^Нова^1^0^^1^бъдеще^\r\n"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kelmora.ini"));
    QVERIFY(writeAll(path, bytes));
    const Result<ProfileStore::Loaded> loaded = ProfileStore::load(path);
    QVERIFY(loaded.ok());
    QCOMPARE(loaded.value().profiles.size(), 4);
    QCOMPARE(loaded.value().profiles[0].tls(), false);
    QCOMPARE(loaded.value().profiles[1].tls(), true);
    QCOMPARE(loaded.value().profiles[2].tls(), false);
    QCOMPARE(loaded.value().profiles[3].tls(), true);
    QCOMPARE(ProfileStore::save(path, loaded.value().profiles).why(), QString());
    QCOMPARE(readAll(path), bytes);
}

// No test here needs a window, so this main() creates a QCoreApplication and runs without a
// display. The .moc file is included because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestProfileStore)
#include "tst_profile_store.moc"
