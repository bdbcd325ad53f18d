// First start without a profile file: the warning offers to open the settings panel, which still
// asks for the settings password; with a profile file nothing is offered.
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WindowControls.h"
#include "ui/shell/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QtTest>

namespace {

const QString Warning =
    QStringLiteral("Програмата не е настроена за работа.\r\nМоля извършете нужните настройки.");
const QString Offer = QStringLiteral("Да се отвори ли панелът за настройки?");
const QString DefaultPassword = QStringLiteral("kqv4817");

} // namespace

class TestFirstStart : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void offer_data();
    void offer();
    void noOfferWithProfileFile();

private:
    std::unique_ptr<ScratchFolder> work_;
};

void TestFirstStart::init()
{
    // Qt Test calls init() before each data row as well, so every row of offer() gets a new
    // ScratchFolder.
    work_ = std::make_unique<ScratchFolder>();
    QVERIFY(work_->isValid());
}

void TestFirstStart::cleanup()
{
    work_.reset();
}

void TestFirstStart::offer_data()
{
    QTest::addColumn<bool>("accept");
    // The password prompt's answer: confirmed with a text, or cancelled.
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<bool>("panelShown");

    // The declined row carries the right password on purpose: the panel stays hidden because
    // nobody asked, not because the answer was wrong.
    QTest::newRow("declined") << false << true << DefaultPassword << 0 << false;
    QTest::newRow("accepted, right password") << true << true << DefaultPassword << 1 << true;
    QTest::newRow("accepted, wrong password") << true << true << QStringLiteral("x") << 1 << false;
    QTest::newRow("accepted, password cancelled") << true << false << QString() << 1 << false;
}

void TestFirstStart::offer()
{
    QFETCH(bool, accept);
    QFETCH(bool, confirmed);
    QFETCH(QString, password);
    QFETCH(int, prompts);
    QFETCH(bool, panelShown);

    RecordingSeams seams;
    seams.questionAnswers = {accept};
    // The answer is supplied in the declined row too, so the prompt count of 0 there shows that no
    // prompt was made.
    seams.promptAnswers = {{confirmed, password}};
    MainWindow form(MainWindow::Options{&seams, false});
    QVERIFY(form.startedUp());
    // The warning stays as it was; the offer is its question.
    QCOMPARE(seams.messages.size(), 1);
    QCOMPARE(seams.messages[0].kind, MessageKind::Warning);
    QCOMPARE(seams.messages[0].text, Warning);
    QCOMPARE(seams.questions, QStringList{Offer});

    QCOMPARE(seams.promptCalls.size(), prompts);
    // The declined row has no prompt call, so element 0 may be read only when one is expected.
    if (prompts)
        QVERIFY(seams.promptCalls[0].masked);
    // A child widget is not visible until its window is, so the panel can be checked only after
    // the window is shown.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(ui(form).PanelSetings()->isVisible(), panelShown);
    // Nothing is written by the offer alone.
    QVERIFY(!QFile::exists(QStringLiteral("Kelmora.ini")));
}

void TestFirstStart::noOfferWithProfileFile()
{
    QFile file(QStringLiteral("Kelmora.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One line makes the one profile counted at the end. The file is opened without Text mode, so
    // the bytes and the line end are written as they stand.
    file.write("Demo^127.0.0.1:2121^user^^/^net^\xcd\xee\xe2\xe0^1^0^^\r\n");
    // Closing flushes the line to disk before the window is constructed and looks for the file.
    file.close();

    RecordingSeams seams;
    // A yes is ready, so a question asked by mistake would be recorded and would go on towards the
    // password prompt; the empty lists below rule out both.
    seams.questionAnswers = {true};
    MainWindow form(MainWindow::Options{&seams, false});
    QVERIFY(seams.messages.isEmpty());
    QVERIFY(seams.questions.isEmpty());
    QVERIFY(seams.promptCalls.isEmpty());
    QCOMPARE(form.settings()->profiles().size(), 1);
}

QTEST_MAIN(TestFirstStart)
#include "tst_firststart.moc"
