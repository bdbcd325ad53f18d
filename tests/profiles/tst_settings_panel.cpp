// The settings panel: its controls, its flows on the main window, its refusals, and the settings
// password.
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileEditor.h"
#include "profiles/ProfileStore.h"
#include "profiles/SettingsPassword.h"
#include "records/Cp1251.h"
#include "tests/support/Checked.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WindowControls.h"
#include "ui/shell/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The default settings password. It holds while there is no password file, which is why init() and
// cleanup() remove that file.
const QString Password = QStringLiteral("kqv4817");
// A relative name, resolved against the current folder. The tests count on this being the scratch
// folder from init(): once saveThatCannotBeWritten() removes that folder, saving fails.
const QString Ini = QString::fromLatin1(ProfileStore::FileName);

// The fields in order are name, host, user, scrambled password, directory, suffix or file name,
// link type, passive mode, proxy on, and proxy; TLS may follow as the eleventh. The first is a new
// connection with a password, the second an old one through a proxy, and the third has its link
// type in lower case.
const QStringList ThreeProfiles = {
    QStringLiteral("Първа^ftp.one:21^u1^78B6F8^/one^_a^Нова^1^0^^"),
    QStringLiteral("Втора^ftp.two^u2^^/two^book.xls^Стара^0^1^proxy:1080^"),
    QStringLiteral("Трета^ftp.three^u3^^/three^_c^нова^1^0^^"),
};

// A failing QVERIFY2 returns from this helper only, not from the test that called it. Callers such
// as openNeedsThePassword() therefore wrap the call in CHECKED.
void writeProfiles(const QStringList &lines)
{
    const QString error = ProfileStore::save(Ini, Profile::fromLines(lines)).why();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Reads the file through load(), so it compares lines and not line ends. A failed load gives an
// empty list, which a test expecting lines notices; where the exact bytes matter, use fileBytes().
QStringList fileLines()
{
    const Result<ProfileStore::Loaded> loaded = ProfileStore::load(Ini);
    return loaded ? Profile::toLines(loaded.value().profiles) : QStringList();
}

// The marker text keeps a file that cannot be opened from looking like an empty one in a
// comparison.
QByteArray fileBytes()
{
    QFile file(Ini);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Text outside the code page gives a marker instead of dereferencing an empty optional, so a wrong
// literal in a test shows up as differing bytes.
QByteArray cp1251(const QString &text)
{
    return Cp1251::encode(text).value_or(QByteArray("<unencodable>"));
}

// The line edit of the panel that a test names.
QLineEdit *panelEdit(MainWindow &form, const QString &field)
{
    // A name without a case of its own ends at the password edit, which is how the rows named
    // password find it.
    return field == "host"     ? ui(form).EftpHost()
           : field == "user"   ? ui(form).EftpUser()
           : field == "dir"    ? ui(form).EftpDir()
           : field == "suffix" ? ui(form).EfileSuffix()
           : field == "socks"  ? ui(form).edt_Socks5()
                               : ui(form).EftpPass();
}

// Lists the entries in box order. The order matters to the tests, since the index of an entry is
// also the index of its profile.
QStringList entries(const QComboBox *box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list.append(box->itemText(i));
    return list;
}

} // namespace

// Drives the settings panel on a real main window by calling the steps behind its buttons. A test
// writes the profile file, builds the window, queues the answers the prompts and questions will
// get, and runs the steps. It then compares four things: the controls, the profile list in memory,
// the file, and the messages recorded in seams_. Memory and file are checked apart because "Ok"
// changes only the list and "Запази" writes it.
class TestSettingsPanel : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() and cleanup() around every test function and every data row, so rows do
    // not see each other's files or answers.
    void init();
    void cleanup();

    void controls();
    void tabOrder();
    void openNeedsThePassword_data();
    void openNeedsThePassword();
    void firstUseWithoutFile();
    void replaceInPlace();
    void deleteFirstEntry();
    void deleteLaterEntrySelectsThePreviousOne();
    void deleteThenClose();
    void noLinkTypeIsANewConnection();
    void passwordShownMaskedStoredScrambled();
    void lineFormat_data();
    void lineFormat();
    void tlsBox_data();
    void tlsBox();
    void refusals_data();
    void refusals();
    void okWithoutSelectionAddsNoLine();
    void leavingANewConnectionGivesItUp_data();
    void leavingANewConnectionGivesItUp();
    void saveThatCannotBeWritten();
    void closeWithoutFile();
    void closeEmptyPanelWithoutFile();
    void lineEndsAndNulRefused_data();
    void lineEndsAndNulRefused();
    void byte98RoundTrips_data();
    void byte98RoundTrips();
    void saveOffersUnstoredEdits_data();
    void saveOffersUnstoredEdits();
    void fileCutByNul_data();
    void fileCutByNul();
    void fileNotReadIsNotReplaced_data();
    void fileNotReadIsNotReplaced();
    void damagedPasswordFileLocks_data();
    void damagedPasswordFileLocks();
    void settingsPasswordChange_data();
    void settingsPasswordChange();
    void defaultPasswordNotInTheProgram();
    void clearCacheAsksFirst_data();
    void clearCacheAsksFirst();

private:
    // These two are not slots, so Qt Test does not run them as tests.
    std::unique_ptr<MainWindow> makeForm();
    void openPanel(MainWindow &form);

    // Stands in for the dialogs: prompts and questions take their answers from queues, and calls
    // and messages are recorded. With no answer queued a prompt counts as cancelled. The windows
    // hold a pointer to it, so it has to outlive each of them.
    RecordingSeams seams_;
    // Held by pointer so that init() can make a new folder for each run and cleanup() can drop it.
    std::unique_ptr<ScratchFolder> work_;
};

void TestSettingsPanel::init()
{
    // Assigning a fresh object clears queued answers and recorded messages while the address that
    // windows are given stays the same.
    seams_ = RecordingSeams();
    work_ = std::make_unique<ScratchFolder>();
    QVERIFY(work_->isValid());
    // A password file left by an earlier run would make the default password fail in openPanel(),
    // so it is removed before the test and not just after it.
    QFile::remove(SettingsPassword::defaultPath());
}

void TestSettingsPanel::cleanup()
{
    work_.reset();
    QFile::remove(SettingsPassword::defaultPath());
}

// The window reads the profile file while it is being built and reports problems then. Files a
// test wants loaded at start must therefore exist before this call, and start-up messages are
// already in seams_ when it returns.
std::unique_ptr<MainWindow> TestSettingsPanel::makeForm()
{
    return std::make_unique<MainWindow>(MainWindow::Options{&seams_, false});
}

// Opens the panel with the default password, so it works only while no other password is set. As
// in writeProfiles(), a failed check returns from the helper alone, hence CHECKED around it.
void TestSettingsPanel::openPanel(MainWindow &form)
{
    // The answer has to be queued first, because the click asks for the password and handles the
    // reply before it returns.
    seams_.promptAnswers.append({true, Password});
    form.settings()->ImageSetClick();
    // isHidden() looks at the panel's own state. isVisible() would also require the window around
    // it to be on screen, which makeForm() does not ask for.
    QVERIFY(!ui(form).PanelSetings()->isHidden());
}

void TestSettingsPanel::controls()
{
    auto form = makeForm();
    QCOMPARE(ui(*form).PanelSetings()->size(), QSize(449, 195));
    QCOMPARE(ui(*form).GBftp()->title(), QStringLiteral("FTP Setings"));
    QCOMPARE(ui(*form).fileNameLabel()->text(), QStringLiteral("Име на файл"));
    // The order is part of the contract: index 0 is a new connection and 1 an old one, and other
    // tests set the type by index.
    QCOMPARE(entries(ui(*form).cb_linkType()), (QStringList{"Нова", "Стара"}));
    QCOMPARE(ui(*form).cb_linkType()->currentIndex(), -1);
    QCOMPARE(ui(*form).BsetAdd()->text(), QStringLiteral("+"));
    QCOMPARE(ui(*form).BsetDel()->text(), QStringLiteral("-"));
    QVERIFY(ui(*form).BsetAdd()->font().bold());
    QVERIFY(ui(*form).BsetDel()->font().bold());
    QCOMPARE(ui(*form).BsetOk()->text(), QStringLiteral("Ok"));
    QCOMPARE(ui(*form).BsetSave()->text(), QStringLiteral("Запази"));
    QCOMPARE(ui(*form).BsetClose()->text(), QStringLiteral("Затвори"));
    QCOMPARE(ui(*form).EftpPass()->echoMode(), QLineEdit::Password);
    QCOMPARE(ui(*form).ChBftpPassMode()->text(), QStringLiteral("Passive Mode"));
    QCOMPARE(ui(*form).ChBsocks5()->text(), QStringLiteral("Socks5 proxy"));
    // These controls belong to the FTP group box, so their positions are relative to it and not to
    // the panel. The check below that controls lie inside the panel therefore looks at direct
    // children only.
    for (QWidget *w :
         {static_cast<QWidget *>(ui(*form).EftpHost()),
          static_cast<QWidget *>(ui(*form).EftpUser()),
          static_cast<QWidget *>(ui(*form).EftpPass()), static_cast<QWidget *>(ui(*form).EftpDir()),
          static_cast<QWidget *>(ui(*form).ChBftpPassMode()),
          static_cast<QWidget *>(ui(*form).ChBsocks5()),
          static_cast<QWidget *>(ui(*form).edt_Socks5())})
        QCOMPARE(w->parentWidget(), ui(*form).GBftp());
    // Every control lies inside the panel.
    const QRect panelRect(QPoint(0, 0), ui(*form).PanelSetings()->size());
    for (QWidget *w : ui(*form).PanelSetings()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        QVERIFY2(panelRect.contains(w->geometry()), qPrintable(w->objectName()));
    // The English labels beside the FTP fields.
    QStringList labels;
    // The texts are compared as an ordered list, so the order in which the labels are created
    // counts as well as their wording.
    for (const QLabel *label : ui(*form).GBftp()->findChildren<QLabel *>())
        labels.append(label->text());
    QCOMPARE(labels,
             (QStringList{"Host[:port]", "Username", "Password", "Directory", "Server:port"}));

    // The settings icon is drawn: 32 x 32 and not blank.
    const QImage icon = ui(*form).ImageSet()->icon().pixmap(32, 32).toImage();
    QCOMPARE(icon.size(), QSize(32, 32));
    // Counts the pixels that are not fully transparent. Of 1024 more than 200 must be painted,
    // which an empty pixmap or a few stray dots would not reach.
    int painted = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            painted += qAlpha(icon.pixel(x, y)) > 0;
    QVERIFY(painted > 200);
}

void TestSettingsPanel::tabOrder()
{
    auto form = makeForm();
    const QList<QWidget *> order = {
        ui(*form).EftpHost(),    ui(*form).EftpUser(),       ui(*form).EftpPass(),
        ui(*form).EftpDir(),     ui(*form).ChBftpPassMode(), ui(*form).ChBtls(),
        ui(*form).ChBsocks5(),   ui(*form).edt_Socks5(),     ui(*form).EfileSuffix(),
        ui(*form).BsetOk(),      ui(*form).BsetSave(),       ui(*form).BsetClose(),
        ui(*form).cb_connName(), ui(*form).BsetAdd(),        ui(*form).BsetDel(),
        ui(*form).cb_linkType()};
    // Each control is checked against the one before it, 15 steps for 16 controls, so a failure
    // shows where the order breaks.
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget *next = order[i - 1]->nextInFocusChain();
        // The focus chain also holds widgets that the Tab key passes over, such as labels. They
        // are skipped, so that only the stops a user meets are compared.
        while (next && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        QCOMPARE(next, order[i]);
    }
}

void TestSettingsPanel::openNeedsThePassword_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("shown");
    // Whether the first connection was put into the fields. It differs from shown: a wrong
    // password that was confirmed fills the fields although the panel stays hidden.
    QTest::addColumn<bool>("filled");
    QTest::newRow("right") << true << Password << true << true;
    // Letter case counts, and in the next row the right password with one more character is
    // refused too, so a matching beginning is not enough.
    QTest::newRow("wrong letter case") << true << QStringLiteral("KQV4817") << false << true;
    QTest::newRow("longer") << true << Password + QStringLiteral("1") << false << true;
    QTest::newRow("empty") << true << QString() << false << true;
    QTest::newRow("cancelled") << false << Password << false << false;
}

void TestSettingsPanel::openNeedsThePassword()
{
    QFETCH(bool, confirmed);
    QFETCH(QString, answer);
    QFETCH(bool, shown);
    QFETCH(bool, filled);
    CHECKED(writeProfiles(ThreeProfiles));
    auto form = makeForm();
    seams_.promptAnswers.append({confirmed, answer});
    form->settings()->ImageSetClick();
    QCOMPARE(seams_.promptCalls.size(), 1);
    QCOMPARE(seams_.promptCalls[0].caption, QStringLiteral("Парола за настройките"));
    QCOMPARE(seams_.promptCalls[0].prompt, QStringLiteral("Въведи парола:"));
    QVERIFY(seams_.promptCalls[0].masked);
    QCOMPARE(seams_.promptCalls[0].initial, QString());
    // A wrong password leaves the panel hidden without a message; the check after this one makes
    // sure that nothing is reported.
    QCOMPARE(!ui(*form).PanelSetings()->isHidden(), shown);
    QVERIFY(seams_.messages.isEmpty());
    // Confirmed with any text, the first connection is filled in, out of sight or not.
    if (filled)
        QCOMPARE(ui(*form).cb_connName()->currentIndex(), 0);
    QCOMPARE(ui(*form).EftpHost()->text(), filled ? QStringLiteral("ftp.one:21") : QString());
    // The label follows the link type of the shown connection: a new one has a suffix, an old one
    // a file name. The first profile is new; with nothing filled in, the label keeps its start
    // text.
    QCOMPARE(ui(*form).fileNameLabel()->text(),
             filled ? QStringLiteral("Суфикс на файл") : QStringLiteral("Име на файл"));
}

void TestSettingsPanel::firstUseWithoutFile()
{
    auto form = makeForm();
    QCOMPARE(seams_.messages.size(), 1); // the start-up warning
    CHECKED(openPanel(*form));

    seams_.promptAnswers.append({true, QStringLiteral("Първа")});
    // "+" asks for a name and lists it, but adds no profile yet. Until "Ok" the box therefore has
    // one entry more than the list of profiles.
    form->settings()->BsetAddClick();
    QCOMPARE(seams_.promptCalls.last().caption, QStringLiteral("Добавяне на връзка"));
    QCOMPARE(seams_.promptCalls.last().prompt,
             QStringLiteral("Напишете името на връзката в полето"));
    QVERIFY(!seams_.promptCalls.last().masked);
    QCOMPARE(entries(ui(*form).cb_connName()), QStringList{"Първа"});
    QCOMPARE(ui(*form).cb_connName()->currentIndex(), 0);
    QCOMPARE(ui(*form).EftpDir()->text(), QStringLiteral("/"));
    // While the new entry waits for "Ok", saving, closing, adding and deleting are locked, because
    // box and profile list do not match during that time.
    for (QPushButton *b :
         {ui(*form).BsetSave(), ui(*form).BsetClose(), ui(*form).BsetAdd(), ui(*form).BsetDel()})
        QVERIFY(!b->isEnabled());
    QVERIFY(ui(*form).BsetOk()->isEnabled());
    QVERIFY(form->settings()->profiles().isEmpty());

    ui(*form).EftpHost()->setText(QStringLiteral("ftp.example.org:2121"));
    ui(*form).EftpUser()->setText(QStringLiteral("оператор"));
    ui(*form).EftpPass()->setText(QStringLiteral("kqv"));
    ui(*form).EftpDir()->setText(QStringLiteral("/data"));
    ui(*form).EfileSuffix()->setText(QStringLiteral("_s"));
    ui(*form).cb_linkType()->setCurrentIndex(0);
    ui(*form).ChBftpPassMode()->setChecked(true);
    form->settings()->BsetOkClick();
    // The typed values in field order: the password appears scrambled, index 0 is written as Нова,
    // passive mode as 1, and the unused proxy as 0 with an empty field after it. There is no
    // eleventh field, since the TLS box was not touched.
    const QString line =
        QStringLiteral("Първа^ftp.example.org:2121^оператор^78B6F8^/data^_s^Нова^1^0^^");
    QCOMPARE(Profile::toLines(form->settings()->profiles()), QStringList{line});
    for (QPushButton *b :
         {ui(*form).BsetSave(), ui(*form).BsetClose(), ui(*form).BsetAdd(), ui(*form).BsetDel()})
        QVERIFY(b->isEnabled());
    QVERIFY(!QFile::exists(Ini)); // nothing written before "Запази"

    form->settings()->BsetSaveClick();
    // The one message is still the start-up warning, so saving reported nothing.
    QCOMPARE(seams_.messages.size(), 1);
    QFile file(Ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), *Cp1251::encode(line) + "\r\n");
    // Saving also refreshes the connection list on the main window, selects the entry there and
    // hides the panel.
    QCOMPARE(entries(ui(*form).cb_link()), QStringList{"Първа"});
    QCOMPARE(ui(*form).cb_link()->currentIndex(), 0);
    QVERIFY(ui(*form).PanelSetings()->isHidden());
    // The connection selection step ran: a new connection.
    QVERIFY(!form->oldConnection());
}

void TestSettingsPanel::replaceInPlace()
{
    CHECKED(writeProfiles(ThreeProfiles));
    auto form = makeForm();
    CHECKED(openPanel(*form));
    // cb_connNameSelect() fills the fields from the entry at the current index, so the index has
    // to be set before it is called.
    ui(*form).cb_connName()->setCurrentIndex(1);
    form->settings()->cb_connNameSelect();
    QCOMPARE(ui(*form).EftpHost()->text(), QStringLiteral("ftp.two"));
    QCOMPARE(ui(*form).fileNameLabel()->text(), QStringLiteral("Име на файл"));
    QVERIFY(ui(*form).ChBsocks5()->isChecked());
    QCOMPARE(ui(*form).edt_Socks5()->text(), QStringLiteral("proxy:1080"));
    ui(*form).EftpHost()->setText(QStringLiteral("ftp.new"));
    // "Ok" writes the fields back to the profile at the selected index. The neighbours must keep
    // their lines exactly, and the number of profiles must stay at three.
    form->settings()->BsetOkClick();
    QCOMPARE(form->settings()->profiles().size(), 3);
    QCOMPARE(form->settings()->profiles()[0].toLine(), ThreeProfiles[0]);
    QCOMPARE(form->settings()->profiles()[1].toLine(),
             QStringLiteral("Втора^ftp.new^u2^^/two^book.xls^Стара^0^1^proxy:1080^"));
    QCOMPARE(form->settings()->profiles()[2].toLine(), ThreeProfiles[2]);
    QCOMPARE(entries(ui(*form).cb_connName()), (QStringList{"Първа", "Втора", "Трета"}));
    // The link type matches ignoring letter case and is written back as listed.
    ui(*form).cb_connName()->setCurrentIndex(2);
    form->settings()->cb_connNameSelect();
    QCOMPARE(ui(*form).cb_linkType()->currentIndex(), 0);
    // The third profile came from the file with нова. Storing it takes the text of the list entry,
    // so the line now holds Нова although the user changed nothing.
    form->settings()->BsetOkClick();
    QCOMPARE(form->settings()->profiles()[2].linkType(), QStringLiteral("Нова"));
    QCOMPARE(fileLines(), ThreeProfiles); // not saved yet
}

void TestSettingsPanel::deleteFirstEntry()
{
    CHECKED(writeProfiles(ThreeProfiles));
    auto form = makeForm();
    CHECKED(openPanel(*form));
    // The first profile has no proxy. Setting one without storing it gives the proxy fields
    // content that deleting could clear, which is checked at the end.
    ui(*form).ChBsocks5()->setChecked(true);
    ui(*form).edt_Socks5()->setText(QStringLiteral("keep:1"));
    // Opening the panel selected the first connection, so this deletes entry 0. Box and list lose
    // it together, while the file keeps its three lines until "Запази".
    form->settings()->BsetDelClick();
    QCOMPARE(entries(ui(*form).cb_connName()), (QStringList{"Втора", "Трета"}));
    QCOMPARE(Profile::toLines(form->settings()->profiles()), ThreeProfiles.mid(1));
    // With no entry before the deleted one nothing is selected, although two connections remain,
    // and the fields return to their blank state with / as directory.
    QCOMPARE(ui(*form).cb_connName()->currentIndex(), -1);
    QCOMPARE(ui(*form).EftpHost()->text(), QString());
    QCOMPARE(ui(*form).EftpUser()->text(), QString());
    QCOMPARE(ui(*form).EftpPass()->text(), QString());
    QCOMPARE(ui(*form).EftpDir()->text(), QStringLiteral("/"));
    QCOMPARE(ui(*form).EfileSuffix()->text(), QString());
    QCOMPARE(ui(*form).cb_linkType()->currentIndex(), -1);
    QVERIFY(!ui(*form).ChBftpPassMode()->isChecked());
    // The proxy fields keep what they held.
    QVERIFY(ui(*form).ChBsocks5()->isChecked());
    QCOMPARE(ui(*form).edt_Socks5()->text(), QStringLiteral("keep:1"));
    QCOMPARE(fileLines(), ThreeProfiles);
}

void TestSettingsPanel::deleteLaterEntrySelectsThePreviousOne()
{
    CHECKED(writeProfiles(ThreeProfiles));
    auto form = makeForm();
    CHECKED(openPanel(*form));
    ui(*form).cb_connName()->setCurrentIndex(2);
    form->settings()->cb_connNameSelect();
    form->settings()->BsetDelClick();
    // Deleting entry 2 selects entry 1 and fills the fields from it. Only the first entry has no
    // predecessor to fall back to.
    QCOMPARE(ui(*form).cb_connName()->currentIndex(), 1);
    QCOMPARE(ui(*form).EftpHost()->text(), QStringLiteral("ftp.two"));
    QCOMPARE(Profile::toLines(form->settings()->profiles()), ThreeProfiles.mid(0, 2));
}

void TestSettingsPanel::deleteThenClose()
{
    CHECKED(writeProfiles(ThreeProfiles));
    auto form = makeForm();
    CHECKED(openPanel(*form));
    form->settings()->BsetDelClick();
    form->settings()->BsetDelClick(); // nothing selected: nothing happens
    QCOMPARE(form->settings()->profiles().size(), 2);
    // "Затвори" drops the unsaved deletion by reading the file again, so the three profiles return
    // without a question or message. The panel's box then has no selection, while the box on the
    // main window selects its first entry.
    form->settings()->BsetCloseClick();
    QVERIFY(seams_.messages.isEmpty());
    QCOMPARE(Profile::toLines(form->settings()->profiles()), ThreeProfiles);
    QCOMPARE(entries(ui(*form).cb_connName()), (QStringList{"Първа", "Втора", "Трета"}));
    QCOMPARE(ui(*form).cb_connName()->currentIndex(), -1);
    QCOMPARE(entries(ui(*form).cb_link()), (QStringList{"Първа", "Втора", "Трета"}));
    QCOMPARE(ui(*form).cb_link()->currentIndex(), 0);
    QVERIFY(ui(*form).PanelSetings()->isHidden());
}

void TestSettingsPanel::noLinkTypeIsANewConnection()
{
    CHECKED(writeProfiles({QStringLiteral("Стара връзка^h^^^/^f.xls^Стара^0^0^^")}));
    auto form = makeForm();
    // Runs the selection step on the main window, so the test starts from an old connection and
    // can see the later change to a new one.
    form->cb_linkSelect();
    QVERIFY(form->oldConnection());
    CHECKED(openPanel(*form));
    // Removes the single profile, so the connection added next becomes entry 0.
    form->settings()->BsetDelClick();
    seams_.promptAnswers.append({true, QStringLiteral("Без тип")});
    form->settings()->BsetAddClick();
    QCOMPARE(ui(*form).cb_linkType()->currentIndex(), -1);
    // With no link type chosen the field is stored empty. That is allowed, and an empty type is
    // not Стара, so it counts as a new connection.
    form->settings()->BsetOkClick();
    QCOMPARE(form->settings()->profiles()[0].linkType(), QString());
    // Saving selects the connection on the main window again and takes over its type; without that
    // step oldConnection() would still tell of the deleted one.
    form->settings()->BsetSaveClick();
    QCOMPARE(fileLines(), Profile::toLines(form->settings()->profiles()));
    QCOMPARE(ui(*form).cb_link()->currentText(), QStringLiteral("Без тип"));
    QVERIFY(!form->oldConnection());
}

void TestSettingsPanel::passwordShownMaskedStoredScrambled()
{
    CHECKED(writeProfiles(ThreeProfiles));
    auto form = makeForm();
    CHECKED(openPanel(*form));
    // text() holds the real password and displayText() what the screen shows, so the pair proves
    // both the unscrambling and the masking.
    QCOMPARE(ui(*form).EftpPass()->text(), QStringLiteral("kqv"));
    QCOMPARE(ui(*form).EftpPass()->displayText(), QStringLiteral("***"));
    // A caret is allowed here, unlike in the other fields, because the password is stored as hex
    // digits. The check of the directory at the end shows that field 5 did not shift.
    ui(*form).EftpPass()->setText(QStringLiteral("a^b"));
    form->settings()->BsetOkClick();
    form->settings()->BsetSaveClick();
    const QString stored = Profile::fromLine(fileLines()[0]).scrambledPassword();
    QCOMPARE(stored, ScramblePassword(QStringLiteral("a^b")));
    QVERIFY(!fileLines()[0].contains(QStringLiteral("a^b")));
    QCOMPARE(Profile::fromLine(fileLines()[0]).directory(), QStringLiteral("/one"));
}

void TestSettingsPanel::tlsBox_data()
{
    QTest::addColumn<QString>("stored");   // the line in the file
    QTest::addColumn<bool>("shown");       // the box as the panel shows it
    QTest::addColumn<bool>("checked");     // the box as the user leaves it
    QTest::addColumn<QString>("expected"); // the line after "Ok" and "Запази"
    // Ten fields, ending with the caret of an empty proxy. Adding 1^ gives the eleventh field, so
    // the rows differ only in what follows this text.
    const QString ten = QStringLiteral("Първа^h:21^u1^78B6F8^/one^_a^Нова^1^0^^");
    QTest::newRow("ten fields, unchanged") << ten << false << false << ten;
    QTest::newRow("ten fields, switched on") << ten << false << true << ten + "1^";
    QTest::newRow("on, unchanged") << ten + "1^" << true << true << ten + "1^";
    // Switching off writes 0 and does not remove the field, because removing it would move any
    // unknown fields behind it up one place.
    QTest::newRow("on, switched off") << ten + "1^" << true << false << ten + "0^";
    QTest::newRow("0, unchanged") << ten + "0^" << false << false << ten + "0^";
    QTest::newRow("0, switched on") << ten + "0^" << false << true << ten + "1^";
    // A value other than 1 shows as off. As long as the box is left alone, "Ok" must not turn ja
    // into 0.
    QTest::newRow("unknown value, unchanged") << ten + "ja^" << false << false << ten + "ja^";
    QTest::newRow("later unknown fields kept")
        << ten + "1^после^x^" << true << false << ten + "0^после^x^";
    QTest::newRow("old connection through the proxy")
        << "Втора^h^u2^^/two^b.xls^Стара^0^1^p:1080^1^" << true << true
        << "Втора^h^u2^^/two^b.xls^Стара^0^1^p:1080^1^";
}

// The box follows field 11; "Ok" writes the field only when the box was changed, so lines of
// older programs (ten fields) keep their form, and unknown fields after it survive.
void TestSettingsPanel::tlsBox()
{
    QFETCH(QString, stored);
    QFETCH(bool, shown);
    QFETCH(bool, checked);
    QFETCH(QString, expected);
    writeProfiles({stored});
    const QByteArray before = fileBytes();
    auto form = makeForm();
    openPanel(*form);
    QCOMPARE(ui(*form).ChBtls()->text(), QStringLiteral("TLS (FTPS)"));
    QCOMPARE(ui(*form).ChBtls()->isChecked(), shown);
    ui(*form).ChBtls()->setChecked(checked);
    // "Ok" takes over the box before "Запази", so there is nothing left to ask about; the empty
    // list of questions below confirms it.
    form->settings()->BsetOkClick();
    form->settings()->BsetSaveClick();
    QVERIFY(seams_.questions.isEmpty());
    QVERIFY(seams_.messages.isEmpty());
    QCOMPARE(fileLines(), QStringList{expected});
    if (expected == stored)
        QCOMPARE(fileBytes(), before);
    QCOMPARE(form->settings()->profiles()[0].tls(), checked);
}

void TestSettingsPanel::lineFormat_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("socks");
    QTest::addColumn<QString>("ending");
    QTest::newRow("passive, no proxy") << true << false << QStringLiteral("^1^0^^");
    QTest::newRow("active, no proxy") << false << false << QStringLiteral("^0^0^^");
    QTest::newRow("passive, proxy") << true << true << QStringLiteral("^1^1^socks:1080^");
}

void TestSettingsPanel::lineFormat()
{
    QFETCH(bool, passive);
    QFETCH(bool, socks);
    QFETCH(QString, ending);
    // Works on a ProfileEditor without a window. The list starts empty and entry 0 is selected, so
    // store() adds the first profile, as it does for a connection just named with "+".
    QList<Profile> profiles;
    ProfilePanel panel;
    panel.connNames = {QStringLiteral("x")};
    panel.connIndex = 0;
    panel.passiveMode = passive;
    panel.socks5 = socks;
    panel.socks5Server = QStringLiteral("socks:1080"); // written only with the proxy on
    panel.dir = QStringLiteral("/");
    panel.linkType = 1;
    ProfileEditor editor(profiles, panel);
    // store() gives back a refusal when a field cannot be stored; a result that tests false means
    // that the profile was stored.
    QVERIFY(!editor.store());
    QCOMPARE(Profile::toLines(profiles), QStringList{QStringLiteral("x^^^^/^^Стара") + ending});
    // One caret after each of the ten fields. With the proxy off its text is left out but its
    // caret stays, so the fields keep their numbers.
    QCOMPARE(profiles[0].toLine().count(QChar(u'^')), 10);
}

void TestSettingsPanel::refusals_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    // The message has to name the field as the panel labels it, so that the user finds what to
    // correct.
    QTest::addColumn<QString>("mentions");
    // The caret is the field separator, so in a plain field it would push the following fields one
    // number up.
    QTest::newRow("caret in host") << "host"
                                   << "a^b"
                                   << "Host[:port]";
    QTest::newRow("caret in user") << "user"
                                   << "^"
                                   << "Username";
    QTest::newRow("caret in directory") << "dir"
                                        << "/a^"
                                        << "Directory";
    QTest::newRow("caret in suffix") << "suffix"
                                     << "^x"
                                     << "Суфикс на файл";
    QTest::newRow("caret in proxy") << "socks"
                                    << "p^:1"
                                    << "Server:port";
    QTest::newRow("outside code page, host") << "host"
                                             << "ftp.例え.jp"
                                             << "Host[:port]";
    QTest::newRow("outside code page, user") << "user"
                                             << "€😀"
                                             << "Username";
    // Only the code page limits a password here; a caret in it is fine, so there is no row for
    // that.
    QTest::newRow("outside code page, password") << "password"
                                                 << "日本"
                                                 << "Password";
}

void TestSettingsPanel::refusals()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, mentions);
    CHECKED(writeProfiles(ThreeProfiles));
    auto form = makeForm();
    CHECKED(openPanel(*form));
    // The proxy text is stored only with the proxy on. Without this the row for the proxy would be
    // accepted, because its caret would never reach the line.
    ui(*form).ChBsocks5()->setChecked(true);
    QLineEdit *edit = field == "host"     ? ui(*form).EftpHost()
                      : field == "user"   ? ui(*form).EftpUser()
                      : field == "dir"    ? ui(*form).EftpDir()
                      : field == "suffix" ? ui(*form).EfileSuffix()
                      : field == "socks"  ? ui(*form).edt_Socks5()
                                          : ui(*form).EftpPass();
    edit->setText(value);
    form->settings()->BsetOkClick();
    QCOMPARE(seams_.messages.size(), 1);
    QCOMPARE(seams_.messages[0].kind, MessageKind::Warning);
    QVERIFY2(seams_.messages[0].text.contains(mentions), qPrintable(seams_.messages[0].text));
    // A refusal leaves the whole list as it was, including the fields of that connection that were
    // in order.
    QCOMPARE(Profile::toLines(form->settings()->profiles()), ThreeProfiles);
    QCOMPARE(edit->text(), value); // the user's text stays for correcting
}

void TestSettingsPanel::okWithoutSelectionAddsNoLine()
{
    CHECKED(writeProfiles(ThreeProfiles));
    auto form = makeForm();
    CHECKED(openPanel(*form));
    form->settings()->BsetDelClick(); // no entry selected afterwards
    ui(*form).EftpHost()->setText(QStringLiteral("orphan"));
    // With no entry selected there is no profile the fields could go to, so "Ok" warns. Adding one
    // would give the list a profile without an entry in the box, which the count check below rules
    // out.
    form->settings()->BsetOkClick();
    QCOMPARE(seams_.messages.size(), 1);
    QCOMPARE(seams_.messages[0].kind, MessageKind::Warning);
    QCOMPARE(Profile::toLines(form->settings()->profiles()), ThreeProfiles.mid(1));
    QCOMPARE(ui(*form).cb_connName()->count(), form->settings()->profiles().size());

    // A duplicate or unstorable name on "+" is refused before it is listed.
    for (const QString &name :
         {QStringLiteral("Втора"), QStringLiteral("a^b"), QStringLiteral("名前")}) {
        // Each pass starts without messages, so the count of one belongs to this name alone.
        seams_.messages.clear();
        seams_.promptAnswers.append({true, name});
        form->settings()->BsetAddClick();
        QCOMPARE(seams_.messages.size(), 1);
        QCOMPARE(seams_.messages[0].kind, MessageKind::Warning);
        QCOMPARE(entries(ui(*form).cb_connName()), (QStringList{"Втора", "Трета"}));
        // "+" is still enabled, so the refused name did not put the panel into the state of
        // waiting for "Ok".
        QVERIFY(ui(*form).BsetAdd()->isEnabled());
    }
    // An empty name or a cancelled prompt: nothing at all.
    seams_.messages.clear();
    seams_.promptAnswers.append({true, QString()});
    form->settings()->BsetAddClick();
    form->settings()->BsetAddClick(); // no answer left: cancelled
    QVERIFY(seams_.messages.isEmpty());
    QCOMPARE(ui(*form).cb_connName()->count(), 2);
}

void TestSettingsPanel::leavingANewConnectionGivesItUp_data()
{
    QTest::addColumn<QString>("how");
    // Three ways to leave a connection that was named with "+" but not yet stored with "Ok". In
    // each the waiting entry must disappear and the buttons must work again.
    QTest::newRow("password prompt confirmed") << "prompt";
    QTest::newRow("wrong password confirmed") << "wrong";
    QTest::newRow("another entry picked") << "pick";
}

void TestSettingsPanel::leavingANewConnectionGivesItUp()
{
    QFETCH(QString, how);
    CHECKED(writeProfiles(ThreeProfiles));
    auto form = makeForm();
    CHECKED(openPanel(*form));
    seams_.promptAnswers.append({true, QStringLiteral("Нова връзка")});
    form->settings()->BsetAddClick();
    QCOMPARE(ui(*form).cb_connName()->count(), 4);

    // The disabled buttons' steps, called anyway, change nothing.
    form->settings()->BsetAddClick();
    form->settings()->BsetDelClick();
    form->settings()->BsetSaveClick();
    form->settings()->BsetCloseClick();
    QCOMPARE(ui(*form).cb_connName()->count(), 4);
    QCOMPARE(Profile::toLines(form->settings()->profiles()), ThreeProfiles);
    QVERIFY(!ui(*form).PanelSetings()->isHidden());
    // Picking the new entry itself keeps it.
    ui(*form).cb_connName()->setCurrentIndex(3);
    form->settings()->cb_connNameSelect();
    QCOMPARE(ui(*form).cb_connName()->count(), 4);
    QVERIFY(!ui(*form).BsetSave()->isEnabled());

    if (how == "pick") {
        ui(*form).cb_connName()->setCurrentIndex(1);
        form->settings()->cb_connNameSelect();
        QCOMPARE(ui(*form).EftpHost()->text(), QStringLiteral("ftp.two"));
    } else {
        // Confirming the prompt gives up the waiting entry even if the password is wrong, and
        // selects the first connection. The panel was open already, so a wrong password does not
        // hide it.
        seams_.promptAnswers.append({true, how == "prompt" ? Password : QStringLiteral("nope")});
        form->settings()->ImageSetClick();
        QCOMPARE(ui(*form).cb_connName()->currentIndex(), 0);
        QCOMPARE(ui(*form).EftpHost()->text(), QStringLiteral("ftp.one:21"));
    }
    QCOMPARE(entries(ui(*form).cb_connName()), (QStringList{"Първа", "Втора", "Трета"}));
    QCOMPARE(Profile::toLines(form->settings()->profiles()), ThreeProfiles);
    for (QPushButton *b :
         {ui(*form).BsetSave(), ui(*form).BsetClose(), ui(*form).BsetAdd(), ui(*form).BsetDel()})
        QVERIFY(b->isEnabled());
    QVERIFY(!ui(*form).PanelSetings()->isHidden());
    // "Ok" now stores the selected existing connection in place.
    form->settings()->BsetOkClick();
    QCOMPARE(form->settings()->profiles().size(), 3);
}

void TestSettingsPanel::saveThatCannotBeWritten()
{
    CHECKED(writeProfiles(ThreeProfiles));
    auto form = makeForm();
    // Kept for later: a failed save must not change the connection list on the main window.
    const QStringList linkBefore = entries(ui(*form).cb_link());
    CHECKED(openPanel(*form));
    // An unsaved change that has to survive the failed saves below, in the list as well as in the
    // box.
    form->settings()->BsetDelClick();
    // The profile file's name is taken by a folder: it cannot be replaced.
    QVERIFY(QFile::remove(Ini));
    QVERIFY(QDir().mkdir(Ini));
    form->settings()->BsetSaveClick();
    QCOMPARE(seams_.messages.size(), 1);
    QCOMPARE(seams_.messages[0].kind, MessageKind::Error);
    QVERIFY2(seams_.messages[0].text.contains(Ini), qPrintable(seams_.messages[0].text));
    QVERIFY(!ui(*form).PanelSetings()->isHidden());
    // The deletion is still there after the error, so the user can remove the cause and press
    // "Запази" again without repeating the work.
    QCOMPARE(Profile::toLines(form->settings()->profiles()), ThreeProfiles.mid(1));
    QCOMPARE(entries(ui(*form).cb_connName()), (QStringList{"Втора", "Трета"}));
    QCOMPARE(entries(ui(*form).cb_link()), linkBefore);
    QVERIFY(QFileInfo(Ini).isDir());

    // The working folder itself gone: the same.
    QVERIFY(QDir(Ini).removeRecursively());
    // From here on there is no folder to write to, a different cause from the folder in the way of
    // the file above. It must also end in one error and an open panel.
    QVERIFY(work_->remove());
    seams_.messages.clear();
    form->settings()->BsetSaveClick();
    QCOMPARE(seams_.messages.size(), 1);
    QCOMPARE(seams_.messages[0].kind, MessageKind::Error);
    QVERIFY(!ui(*form).PanelSetings()->isHidden());
}

void TestSettingsPanel::closeWithoutFile()
{
    auto form = makeForm();
    // Drops the start-up warning about the absent file, so the count below covers only what the
    // test does.
    seams_.messages.clear();
    CHECKED(openPanel(*form));
    seams_.promptAnswers.append({true, QStringLiteral("a")});
    form->settings()->BsetAddClick();
    form->settings()->BsetOkClick();
    // There is a profile in memory and no file to read back. Closing would lose it for good, so
    // the step reports an error and leaves panel and list alone. With an empty list the same step
    // closes quietly, as closeEmptyPanelWithoutFile() shows.
    form->settings()->BsetCloseClick();
    QCOMPARE(seams_.messages.size(), 1);
    QCOMPARE(seams_.messages[0].kind, MessageKind::Error);
    QVERIFY(seams_.messages[0].text.contains(Ini));
    QVERIFY(!ui(*form).PanelSetings()->isHidden());
    QCOMPARE(form->settings()->profiles().size(), 1);
    QCOMPARE(entries(ui(*form).cb_connName()), QStringList{"a"});
}

// A first start: no profile file and nothing added. "Затвори" closes the panel without a message
// and writes no file.
void TestSettingsPanel::closeEmptyPanelWithoutFile()
{
    auto form = makeForm();
    seams_.messages.clear();
    CHECKED(openPanel(*form));
    QVERIFY(!ui(*form).PanelSetings()->isHidden());
    form->settings()->BsetCloseClick();
    QVERIFY2(seams_.messages.isEmpty(), qPrintable(seams_.messageTexts().join('|')));
    QVERIFY(ui(*form).PanelSetings()->isHidden());
    QVERIFY(form->settings()->profiles().isEmpty());
    QCOMPARE(ui(*form).cb_link()->count(), 0);
    QVERIFY(!QFile::exists(Ini));
}

void TestSettingsPanel::settingsPasswordChange_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("prompts");
    // The kind of the expected message, where -1 stands for no message at all.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("changed");
    QTest::newRow("twice the same")
        << QStringList{"ново-1^", "ново-1^"} << 2 << int(MessageKind::Information) << true;
    QTest::newRow("mismatch") << QStringList{"ново-1", "ново-2"} << 2 << int(MessageKind::Warning)
                              << false;
    // An empty first entry is refused at once, so the second prompt does not appear. In the next
    // row no answer is queued, which counts as cancelled, and that ends without a message.
    QTest::newRow("empty") << QStringList{""} << 1 << int(MessageKind::Warning) << false;
    QTest::newRow("cancelled first") << QStringList{} << 1 << -1 << false;
    QTest::newRow("cancelled second") << QStringList{"ново-1"} << 2 << -1 << false;
}

void TestSettingsPanel::settingsPasswordChange()
{
    QFETCH(QStringList, answers);
    QFETCH(int, prompts);
    QFETCH(int, kind);
    QFETCH(bool, changed);
    auto form = makeForm();
    seams_.messages.clear();
    CHECKED(openPanel(*form));
    // Forgets the prompt that opened the panel, so only those for the new password are counted.
    seams_.promptCalls.clear();
    for (const QString &a : answers)
        seams_.promptAnswers.append({true, a});
    // The button is found by its object name, and click() takes the same way as a user's click,
    // through the connected signal.
    ui(*form).PanelSetings()->findChild<QPushButton *>(QStringLiteral("BsetPassword"))->click();
    QCOMPARE(seams_.promptCalls.size(), prompts);
    for (const auto &call : seams_.promptCalls)
        QVERIFY(call.masked);
    if (kind < 0) {
        QVERIFY(seams_.messages.isEmpty());
    } else {
        QCOMPARE(seams_.messages.size(), 1);
        QCOMPARE(int(seams_.messages[0].kind), kind);
    }
    const SettingsPassword password;
    // The file appears only when the change goes through. After a mismatch, an empty entry or a
    // cancelled prompt nothing is written, and the default password still holds.
    QCOMPARE(QFile::exists(password.filePath()), changed);
    QCOMPARE(password.verify(Password), !changed);
    if (!changed)
        return;
    QVERIFY(password.verify(answers[0]));
    // Letter case counts for Cyrillic letters as well.
    QVERIFY(!password.verify(answers[0].toUpper()));
    QFile file(password.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // The file starts with the standard marker of an encoded Argon2id hash. The checks after it
    // make sure that the password text is not in the file and that only the owner can read it.
    QVERIFY(stored.startsWith("$argon2id$"));
    QVERIFY(!stored.contains(answers[0].toUtf8()));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(password.filePath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    // The new password opens the panel, the old one no longer does.
    ui(*form).PanelSetings()->hide();
    seams_.promptAnswers.append({true, Password});
    form->settings()->ImageSetClick();
    QVERIFY(ui(*form).PanelSetings()->isHidden());
    seams_.promptAnswers.append({true, answers[0]});
    form->settings()->ImageSetClick();
    QVERIFY(!ui(*form).PanelSetings()->isHidden());
}

void TestSettingsPanel::defaultPasswordNotInTheProgram()
{
    // Only the hash of the default is compiled in, never its text.
    QFile program(QStringLiteral(KELMORA_BINARY_DIR "/kelmora"));
    QVERIFY(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    // A size far from empty guards the searches below: in an empty or cut file the password would
    // be absent without that meaning anything.
    QVERIFY(bytes.size() > 100000);
    // The hash has to be found, which shows that the search looks at the program that carries the
    // default and not at some other file.
    QVERIFY(bytes.contains("$argon2id$v=19$"));
    QVERIFY(!bytes.contains(Password.toUtf8()));
    QVERIFY(!bytes.contains(Password.toUtf8().toUpper()));
}

void TestSettingsPanel::lineEndsAndNulRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("label");
    // A QString holding one NUL. Written inside a literal, the NUL would end the text on
    // conversion and the rows would test nothing but their beginning.
    const QString nul(QChar(0));
    // The name comes in through the prompt of "+", the other values through their edits on "Ok".
    // Pasted text is a plain way for a line end to get into either.
    QTest::newRow("name, pasted line end") << "name"
                                           << "Нова\r\n"
                                           << "Име на връзката";
    QTest::newRow("name, LF inside") << "name"
                                     << "a\nb"
                                     << "Име на връзката";
    QTest::newRow("name, NUL") << "name"
                               << "a" + nul + "b"
                               << "Име на връзката";
    QTest::newRow("host, CR LF") << "host"
                                 << "ftp.one\r\n"
                                 << "Host[:port]";
    QTest::newRow("user, LF") << "user"
                              << "u\nЧетвърта"
                              << "Username";
    QTest::newRow("user, lone CR") << "user"
                                   << "u\rx"
                                   << "Username";
    QTest::newRow("directory, NUL") << "dir"
                                    << "/one" + nul + "x"
                                    << "Directory";
    QTest::newRow("suffix, LF") << "suffix"
                                << "_a\n"
                                << "Суфикс на файл";
    QTest::newRow("proxy, CR") << "socks"
                               << "p:1\r"
                               << "Server:port";
    QTest::newRow("password, LF") << "password"
                                  << "kqv\n"
                                  << "Password";
    QTest::newRow("password, NUL") << "password" << nul << "Password";
}

void TestSettingsPanel::lineEndsAndNulRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, label);
    CHECKED(writeProfiles(ThreeProfiles));
    const QByteArray before = fileBytes();
    auto form = makeForm();
    CHECKED(openPanel(*form));
    if (field == "name") {
        seams_.promptAnswers.append({true, value});
        form->settings()->BsetAddClick();
        QCOMPARE(entries(ui(*form).cb_connName()), (QStringList{"Първа", "Втора", "Трета"}));
    } else {
        // As in refusals(), the proxy text is looked at only with the proxy on. It is set for the
        // other fields too, where it makes no difference to the refusal.
        ui(*form).ChBsocks5()->setChecked(true);
        panelEdit(*form, field)->setText(value);
        form->settings()->BsetOkClick();
        QCOMPARE(panelEdit(*form, field)->text(), value); // kept for correcting
    }
    // The same kind of refusal as for a caret, naming the field.
    QCOMPARE(seams_.messages.size(), 1);
    QCOMPARE(seams_.messages[0].kind, MessageKind::Warning);
    QVERIFY2(seams_.messages[0].text.contains(label), qPrintable(seams_.messages[0].text));
    QVERIFY2(seams_.messages[0].text.contains(QStringLiteral("нов ред")),
             qPrintable(seams_.messages[0].text));
    QCOMPARE(Profile::toLines(form->settings()->profiles()), ThreeProfiles);
    // Nothing with a line end reaches the file.
    if (field != "name") {
        // The refused text is still in the edit, so "Запази" asks whether to take it over. Yes
        // runs into the same refusal: a second message, the panel stays open and the file is not
        // written.
        seams_.questionAnswers.append(true); // accepting the edits on "Запази": refused again
        form->settings()->BsetSaveClick();
        QCOMPARE(seams_.messages.size(), 2);
        QVERIFY(!ui(*form).PanelSetings()->isHidden());
        QCOMPARE(fileBytes(), before);
        seams_.questionAnswers.append(false); // saved without them
    }
    // For an edit this is the second save, now answered with No, so the stored profiles are
    // written without it. For a name nothing was listed and nothing is asked. Either way the file
    // has the same bytes as at the start.
    form->settings()->BsetSaveClick();
    QVERIFY(ui(*form).PanelSetings()->isHidden());
    QCOMPARE(fileBytes(), before);
}

void TestSettingsPanel::byte98RoundTrips_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QByteArray>("value");
    // The byte has no character in Windows-1251; it shows as U+FFFD and must come back unchanged.
    QTest::newRow("name") << 1 << QByteArray("Link\x98");
    QTest::newRow("host") << 2 << QByteArray("ftp\x98.one");
    QTest::newRow("user") << 3 << QByteArray("\x98");
    QTest::newRow("directory") << 5 << QByteArray("/\x98/\x98\x98");
    QTest::newRow("suffix") << 6 << QByteArray("_\x98");
    QTest::newRow("proxy") << 10 << QByteArray("proxy\x98:1080");
    // A password of this code is stored as hex digits, so the byte 0x98 itself is not in the file.
    // What is tested is that it survives being shown in the edit and scrambled again.
    QTest::newRow("password of code 0x98")
        << 4 << ScramblePassword(QString(QChar(0x0098)) + QStringLiteral("ab")).toLatin1();
}

void TestSettingsPanel::byte98RoundTrips()
{
    QFETCH(int, field);
    QFETCH(QByteArray, value);
    // A complete line of ten fields, one of which each row replaces. The proxy is on, because with
    // it off "Ok" would leave the proxy text out and the bytes would differ.
    QList<QByteArray> fields = {"Link", "ftp.one",      "u1", "78B6F8", "/one",
                                "_a",   cp1251("Нова"), "1",  "1",      "proxy:1080"};
    // Field numbers start at 1 and the list at 0.
    fields[field - 1] = value;
    const QByteArray bytes = cp1251(ThreeProfiles[0]) + "\r\n" + fields.join('^') + "^\r\n";
    CHECKED(writeBytes(Ini, bytes));
    auto form = makeForm();
    CHECKED(openPanel(*form));
    ui(*form).cb_connName()->setCurrentIndex(1);
    form->settings()->cb_connNameSelect();
    // Confirms that the byte was read as U+FFFD before the round trip is judged. The password row
    // is left out, since its field holds only hex digits.
    if (field != 4)
        QVERIFY(form->settings()->profiles()[1].toLine().contains(QChar(0xFFFD)));
    // Rebuilds the line from the controls, so each field passes through a widget and back. Without
    // this "Запази" would just write the loaded line again.
    form->settings()->BsetOkClick(); // "Ok" on the unchanged connection
    QVERIFY2(seams_.messages.isEmpty(), qPrintable(seams_.messageTexts().join('\n')));
    form->settings()->BsetSaveClick();
    QVERIFY2(seams_.messages.isEmpty(), qPrintable(seams_.messageTexts().join('\n')));
    QVERIFY(seams_.questions.isEmpty());
    QCOMPARE(fileBytes(), bytes);
}

void TestSettingsPanel::saveOffersUnstoredEdits_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("okFirst");
    QTest::addColumn<bool>("answer");
    // Whether "Запази" must ask about changes that were typed but not taken over with "Ok".
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("stored"); // the file holds the edit
    QTest::addColumn<bool>("saved");  // the file was written and the panel hidden
    QTest::newRow("edited, yes") << 1 << "host"
                                 << "ftp.new" << false << true << true << true << true;
    QTest::newRow("edited, no") << 1 << "host"
                                << "ftp.new" << false << false << true << false << true;
    QTest::newRow("password edited, yes") << 0 << "password"
                                          << "нова" << false << true << true << true << true;
    QTest::newRow("edited and stored with Ok")
        << 1 << "host"
        << "ftp.new" << true << false << false << true << true;
    // Yes makes the panel store the edit, which the caret prevents. The save stops there: a
    // warning, no file written, and the text kept in the edit.
    QTest::newRow("edit that cannot be stored, yes")
        << 1 << "dir"
        << "/a^b" << false << true << true << false << false;
    // Nothing "Ok" would store differently: the lower-case link type, a proxy with the proxy off.
    QTest::newRow("unchanged, lower-case link type")
        << 2 << "host"
        << "ftp.three" << false << true << false << false << true;
    QTest::newRow("proxy text with the proxy off")
        << 0 << "socks"
        << "p:1" << false << true << false << false << true;
}

void TestSettingsPanel::saveOffersUnstoredEdits()
{
    QFETCH(int, index);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, okFirst);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, stored);
    QFETCH(bool, saved);
    QStringList profiles = ThreeProfiles;
    // This line has only nine fields, while "Ok" writes a tenth. That difference in form must not
    // count as an edit, or the last row would be asked about something the user did not change.
    profiles[0] = QStringLiteral("Първа^ftp.one:21^u1^78B6F8^/one^_a^Нова^1^0^");
    CHECKED(writeProfiles(profiles));
    const QByteArray before = fileBytes();
    auto form = makeForm();
    CHECKED(openPanel(*form));
    ui(*form).cb_connName()->setCurrentIndex(index);
    form->settings()->cb_connNameSelect();
    panelEdit(*form, field)->setText(value);
    if (okFirst)
        form->settings()->BsetOkClick();
    // Queued in every row, also where no question is expected; the recorded questions tell whether
    // it was used.
    seams_.questionAnswers.append(answer);
    form->settings()->BsetSaveClick();

    const QString name = entries(ui(*form).cb_connName()).at(index);
    QCOMPARE(seams_.questions,
             asked ? QStringList{QStringLiteral("Промените по „") + name +
                                 QStringLiteral("“ не са приети с Ok. Да бъдат ли приети?")}
                   : QStringList{});
    QCOMPARE(ui(*form).PanelSetings()->isHidden(), saved);
    QCOMPARE(seams_.messages.size(), saved ? 0 : 1);
    // Only the edit that cannot be stored ends here. File, edit and panel must be as they were
    // before "Запази".
    if (!saved) {
        QCOMPARE(fileBytes(), before);
        QCOMPARE(seams_.messages[0].kind, MessageKind::Warning);
        QCOMPARE(panelEdit(*form, field)->text(), value);
        return;
    }
    QStringList expected = profiles;
    if (stored) {
        // The expected line is taken from the list in memory and so cannot prove the edit by
        // itself. The checks after it do: the line must differ from the old one, and its host or
        // unscrambled password must equal the typed value.
        expected[index] = form->settings()->profiles()[index].toLine();
        QVERIFY(expected[index] != profiles[index]);
        const QString edit =
            field == "password"
                ? UnscramblePassword(form->settings()->profiles()[index].scrambledPassword())
                : form->settings()->profiles()[index].host();
        QCOMPARE(edit, value);
    }
    // File and list must agree, and the connections that were not edited must keep their lines,
    // the nine-field one included.
    QCOMPARE(fileLines(), expected);
    QCOMPARE(Profile::toLines(form->settings()->profiles()), expected);
}

void TestSettingsPanel::fileCutByNul_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("answer");
    const QByteArray one = cp1251(ThreeProfiles[0]) + "\r\n";
    const QByteArray two = cp1251(ThreeProfiles[1]) + "\r\n";
    const QByteArray three = cp1251(ThreeProfiles[2]) + "\r\n";
    // The first 10 bytes of the second line are "Втора^ftp.", so the NUL cuts its host short. The
    // list then holds the whole first profile and this piece of the second.
    const QByteArray midTwo = one + two.left(10) + '\0' + two.mid(10) + three;
    const QByteArray startThree = one + two + '\0' + three;
    QTest::newRow("inside line 2, keep the file") << midTwo << 2 << false;
    QTest::newRow("inside line 2, write anyway") << midTwo << 2 << true;
    QTest::newRow("start of line 3, keep the file") << startThree << 3 << false;
    // Nothing comes before the NUL, so the list is empty although the file still holds a
    // connection.
    QTest::newRow("first byte, write anyway") << QByteArray(1, '\0') + one << 1 << true;
}

void TestSettingsPanel::fileCutByNul()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(bool, answer);
    CHECKED(writeBytes(Ini, bytes));
    auto form = makeForm();
    // Start-up says that the file was not read whole, and where it stopped.
    QCOMPARE(seams_.messages.size(), 1);
    QCOMPARE(seams_.messages[0].kind, MessageKind::Warning);
    QVERIFY2(seams_.messages[0].text.contains(Ini) &&
                 seams_.messages[0].text.contains(QStringLiteral("ред %1").arg(line)),
             qPrintable(seams_.messages[0].text));
    // What was read at start, kept because writing anyway must produce exactly these lines and
    // nothing from behind the NUL.
    const QStringList read = Profile::toLines(form->settings()->profiles());
    seams_.messages.clear();
    CHECKED(openPanel(*form));
    seams_.questionAnswers.append(answer);
    // Saving would drop everything after the NUL, so it asks first and names the line. No leaves
    // file and panel alone; Yes writes the part that was read and closes the panel.
    form->settings()->BsetSaveClick();
    QCOMPARE(seams_.questions.size(), 1);
    QVERIFY2(seams_.questions[0].contains(QStringLiteral("ред %1").arg(line)),
             qPrintable(seams_.questions[0]));
    QVERIFY(seams_.messages.isEmpty());
    QCOMPARE(ui(*form).PanelSetings()->isHidden(), answer);
    if (answer)
        QCOMPARE(fileLines(), read);
    else
        QCOMPARE(fileBytes(), bytes);

    // "Затвори" reads the file again and warns again while the NUL is there.
    if (!answer) {
        // The file was kept, so reading it again meets the same NUL. Without a second warning the
        // list would pass for complete.
        form->settings()->BsetCloseClick();
        QCOMPARE(seams_.messages.size(), 1);
        QCOMPARE(seams_.messages[0].kind, MessageKind::Warning);
        QVERIFY(seams_.messages[0].text.contains(QStringLiteral("ред %1").arg(line)));
    }
}

void TestSettingsPanel::fileNotReadIsNotReplaced_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("no read permission at start") << "unreadable";
    // There is no file when the window starts, and another program could write one before "Запази"
    // is pressed. The list in memory then knows nothing of its content.
    QTest::newRow("created after start") << "created";
}

void TestSettingsPanel::fileNotReadIsNotReplaced()
{
    QFETCH(QString, how);
    const QByteArray bytes = cp1251(ThreeProfiles.join(QStringLiteral("\r\n")) + "\r\n");
    std::unique_ptr<MainWindow> form;
    if (how == "unreadable") {
        CHECKED(writeBytes(Ini, bytes));
        QVERIFY(QFile::setPermissions(Ini, QFileDevice::WriteOwner)); // mode 0200
        // Root reads any file: start up with the file access rights of an ordinary user.
        const bool root = ::geteuid() == 0;
        // The other user must be able to pass through the scratch folder, so ExeOther is added.
        // Without it the lookup of the file would fail at the folder and not at the file's own
        // mode.
        if (root) {
            QVERIFY(QFile::setPermissions(work_->path(),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ExeOther));
            ::setfsuid(65534);
        }
        // Only the window's construction runs with the lowered rights, for it is there that the
        // file is read. They are restored before the first check, since a failing check returns at
        // once and later tests would keep them.
        form = makeForm();
        if (root)
            ::setfsuid(0);
        QCOMPARE(seams_.messages.size(), 1);
        QCOMPARE(seams_.messages[0].kind, MessageKind::Error);
    } else {
        form = makeForm();
        QCOMPARE(seams_.messages.size(), 1); // not set up yet
        CHECKED(writeBytes(Ini, bytes));
    }
    // The list is empty in both rows while the file holds three connections. Saving one new
    // profile over it would lose all three, and that is what the rest of the test rules out.
    QVERIFY(form->settings()->profiles().isEmpty());
    seams_.messages.clear();
    CHECKED(openPanel(*form));
    seams_.promptAnswers.append({true, QStringLiteral("Само тази")});
    form->settings()->BsetAddClick();
    form->settings()->BsetOkClick();
    // The refusal is an error that names the file and points to "Затвори", the step that reads it.
    // The new profile stays in the open panel.
    form->settings()->BsetSaveClick();
    QCOMPARE(seams_.messages.size(), 1);
    QCOMPARE(seams_.messages[0].kind, MessageKind::Error);
    QVERIFY2(seams_.messages[0].text.contains(Ini) &&
                 seams_.messages[0].text.contains(QStringLiteral("„Затвори“")),
             qPrintable(seams_.messages[0].text));
    QVERIFY(!ui(*form).PanelSetings()->isHidden());
    // The first row left the file without read permission, and fileBytes() needs it for the
    // comparison.
    QVERIFY(QFile::setPermissions(Ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(fileBytes(), bytes);

    // Once readable, "Затвори" reads it and "Запази" may write it again.
    seams_.messages.clear();
    // A successful read lifts the block. It also replaces the list, so the profile added above is
    // gone and the three from the file are there.
    form->settings()->BsetCloseClick();
    QVERIFY(seams_.messages.isEmpty());
    QCOMPARE(Profile::toLines(form->settings()->profiles()), ThreeProfiles);
    CHECKED(openPanel(*form));
    // A change that can be seen in the file, so the save that follows is known to have written it.
    form->settings()->BsetDelClick();
    form->settings()->BsetSaveClick();
    QVERIFY2(seams_.messages.isEmpty(), qPrintable(seams_.messageTexts().join('\n')));
    QCOMPARE(fileLines(), ThreeProfiles.mid(1));
}

void TestSettingsPanel::damagedPasswordFileLocks_data()
{
    // The rows either replace the stored hash or put something in front of it, depending on
    // keepHash.
    QTest::addColumn<QByteArray>("content"); // put before the stored hash, or in its place
    QTest::addColumn<bool>("keepHash");
    QTest::addColumn<bool>("locked");
    QTest::newRow("empty") << QByteArray() << false << true;
    QTest::newRow("a line end") << QByteArray("\n") << false << true;
    QTest::newRow("garbage") << QByteArray("garbage\n") << false << true;
    // Starts like a real hash and then breaks off, so looking at the beginning alone would not
    // reveal the damage.
    QTest::newRow("a hash's prefix only")
        << QByteArray("$argon2id$v=19$m=65536,t=2,p=1$\n") << false << true;
    // Blanks before the hash are skipped, but not without limit: 128 are accepted and 2000 make
    // the file count as damaged.
    QTest::newRow("128 spaces before the hash") << QByteArray(128, ' ') << true << false;
    QTest::newRow("2000 spaces before the hash") << QByteArray(2000, ' ') << true << true;
    QTest::newRow("text before the hash") << QByteArray("x\n") << true << true;
}

void TestSettingsPanel::damagedPasswordFileLocks()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, keepHash);
    QFETCH(bool, locked);
    const QString changed = QStringLiteral("сменена-1");
    const SettingsPassword password;
    // Creates the password file with a valid hash, so the damage is done to a file as the program
    // writes it.
    QCOMPARE(password.change(changed).why(), QString());
    QFile file(password.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray hash = file.readAll();
    file.close();
    CHECKED(writeBytes(password.filePath(), keepHash ? content + hash : content));

    // Neither the default nor anything else works on a damaged file; a hash behind blanks counts.
    QVERIFY(!password.verify(Password));
    QCOMPARE(password.verify(changed), !locked);
    auto form = makeForm();
    seams_.messages.clear();
    seams_.promptAnswers.append({true, Password});
    form->settings()->ImageSetClick();
    QVERIFY(ui(*form).PanelSetings()->isHidden());
    // The hash behind the blanks is valid, so the default is just a wrong password here: the panel
    // stays hidden and no message appears.
    if (!locked) {
        QVERIFY(seams_.messages.isEmpty());
        return;
    }
    // The message says how to get back in: delete the file, named by its path.
    QCOMPARE(seams_.messages.size(), 1);
    QCOMPARE(seams_.messages[0].kind, MessageKind::Error);
    QVERIFY2(seams_.messages[0].text.contains(password.filePath()) &&
                 seams_.messages[0].text.contains(QStringLiteral("изтрийте")),
             qPrintable(seams_.messages[0].text));
    // With the file gone the default applies again, so the way out that the message describes does
    // work.
    QVERIFY(QFile::remove(password.filePath()));
    seams_.promptAnswers.append({true, Password});
    form->settings()->ImageSetClick();
    QVERIFY(!ui(*form).PanelSetings()->isHidden());
}

void TestSettingsPanel::clearCacheAsksFirst_data()
{
    QTest::addColumn<bool>("linked"); // the cache folder a link to the user's documents
    QTest::addColumn<bool>("answer");
    QTest::newRow("answered No: nothing removed") << false << false;
    QTest::newRow("answered Yes: the entries removed") << false << true;
    QTest::newRow("a link to Documents: never followed") << true << true;
}

// "Изчисти кеша" asks first, naming the size (measured off the window's thread), and never
// follows a cache folder that is a link: the documents it points to stay.
void TestSettingsPanel::clearCacheAsksFirst()
{
    QFETCH(bool, linked);
    QFETCH(bool, answer);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // An unset variable and an empty one both read as empty here, and for both the guard removes
    // the variable again.
    const QByteArray previous = qgetenv("XDG_CACHE_HOME");
    // A failing check returns from the function at once, so the restoring is tied to the scope.
    // Otherwise later tests would use a cache path in a folder already deleted.
    const auto restore = qScopeGuard([previous] {
        if (previous.isEmpty())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", previous);
    });
    // Set before the window is built, so that the cache folder lies inside the temporary home and
    // the real one is not touched.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    const QString root = home.filePath("cache/kelmora");
    const QString letter = home.filePath("Documents/Letters/letter.odt");
    QVERIFY(QDir().mkpath(home.filePath("Documents/Letters")));
    QVERIFY(QDir().mkpath(home.filePath("cache")));
    QFile file(letter);
    // 3 << 20 is 3145728 bytes, which the question below shows as 3 MB.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(3 << 20, 'x')) == 3 << 20);
    file.close();
    const QString entry = root + "/0123456789abcdef0123456789abcdef";
    if (linked) {
        // The cache folder itself becomes a link to Documents. Following it would measure the
        // letter and, after Yes, delete it.
        QVERIFY(QFile::link(home.filePath("Documents"), root));
    } else {
        // One cache entry holding a copy of the letter. The modes are set explicitly, 0700 for the
        // folders and 0600 for the copy, so the umask of the test run has no influence.
        QVERIFY(QDir().mkpath(entry));
        QVERIFY(
            QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(
            QFile::setPermissions(entry, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::copy(letter, entry + "/2010net.dat"));
        QVERIFY(
            QFile::setPermissions(entry + "/2010net.dat", QFile::ReadOwner | QFile::WriteOwner));
    }

    auto form = makeForm();
    auto *button = form->findChild<QPushButton *>("BclearCache");
    QVERIFY(button);
    // Without a profile file the window has offered the settings panel already.
    const qsizetype messagesBefore = seams_.messages.size();
    const qsizetype questionsBefore = seams_.questions.size();
    // Has to be queued before the click, as the question comes from the event loop later, once the
    // size is known.
    seams_.questionAnswers.append(answer);
    button->click();
    // The button is disabled as soon as the click returns, while the size is still being measured,
    // so a second click cannot start another run.
    QVERIFY(!button->isEnabled());
    // The size arrives from another thread, so the check is repeated with the event loop running
    // until the question has been asked.
    QTRY_COMPARE(seams_.questions.size(), questionsBefore + 1);
    // With the link the size is 0 MB although 3 MB lie behind it, which shows that measuring does
    // not follow it either.
    QCOMPARE(seams_.questions.last(), linked ? QStringLiteral("Да бъде ли изчистен кешът (0 MB)?")
                                             : QStringLiteral("Да бъде ли изчистен кешът (3 MB)?"));
    // The button comes back when the work is over. The messages and files below are looked at only
    // after that, or they could be checked too early.
    QTRY_VERIFY(button->isEnabled());
    if (answer) {
        QCOMPARE(seams_.messages.size(), messagesBefore + 1);
        QCOMPARE(seams_.messages.last().text,
                 linked ? QStringLiteral("Кешът не може да бъде изчистен изцяло.")
                        : QStringLiteral("Кешът е изчистен."));
    } else {
        QCOMPARE(seams_.messages.size(), messagesBefore);
    }
    // The letter must be whole in each row; in the linked one this shows that clearing did not
    // reach through the link.
    QCOMPARE(QFileInfo(letter).size(), qint64(3 << 20));
    // The entry is left only where it was created and the answer was No. In the linked row it was
    // not created, so it must be absent as well.
    QCOMPARE(QFileInfo::exists(entry), !linked && !answer);
    if (linked)
        QVERIFY(QFileInfo(root).isSymLink());
}

// The tests build widgets, so this main() creates a QApplication.
QTEST_MAIN(TestSettingsPanel)
#include "tst_settings_panel.moc"
