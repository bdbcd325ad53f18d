// The export's save dialog: where it starts (the last export's folder, else Documents) and the
// name it suggests from the listing's title; the offer to open the written workbook.
#include "export/ExportTarget.h"
#include "records/Cp1251.h"
#include "records/RecordGridModel.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WaitForExport.h"
#include "tests/support/WindowControls.h"
#include "ui/shell/MainWindow.h"

#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Checks the rules of ExportTarget by direct calls, then drives a whole MainWindow through exports
// whose dialogs, questions and file opening go through a RecordingSeams object. The window cases
// load two March 2009 records, wait until both are listed, preset the dialog's answers, export,
// and compare what the seams recorded. The remembered folder is state that outlives a window, so
// init() resets it before each case, and later steps within a case build on the folder left by
// earlier ones.
const QString Success = QStringLiteral("Данните експортирани успешно.");
const QString OpenOffer = QStringLiteral("Да се отвори ли таблицата?");

// Both lines are dated March 2009, so the month's listing holds exactly two rows, the count the
// window cases wait for. Each line must be encodable in Cp1251, because the result is dereferenced
// directly.
FaultRecordsPtr marchRecords()
{
    QByteArray bytes;
    for (const QString &line :
         {QStringLiteral("05.03.2009^08:15^Няма връзка^05.03.2009^10:40^Кабел^Варна^^"),
          QStringLiteral("20.03.2009^23:59^007^^^^Петров^^")})
        bytes += *Cp1251::encode(line) + "\r\n";
    return std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes));
}

QString documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace

class TestExportDialog : public QObject {
    Q_OBJECT
private slots:
    void init();

    void suggestedName_data();
    void suggestedName();
    void startFolder();
    void dialogAndOpenOffer();
    void openFails();
};

// QtTest calls this before each test function and again before each data row. The temporary
// QSettings writes its cleared state out when it is destroyed at the end of the statement.
void TestExportDialog::init()
{
    // Each case starts without a remembered folder and without a Documents folder.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kelmora"),
              QStringLiteral("kelmora"))
        .clear();
    QDir(documents()).removeRecursively();
}

// QtTest pairs this with suggestedName() through the _data suffix and runs that function once per
// row. The filler words of the title are dropped: "Повреди за месец Март 2026 г." keeps "Повреди
// Март 2026".
void TestExportDialog::suggestedName_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("month") << QStringLiteral("Повреди за месец Март 2026 г.")
                           << QStringLiteral("Повреди Март 2026.xlsx");
    QTest::newRow("year") << QStringLiteral("Повреди за 2026 г.")
                          << QStringLiteral("Повреди 2026.xlsx");
    QTest::newRow("nothing listed") << QString() << QStringLiteral("Повреди.xlsx");
    // Slash, backslash and control character each become one underscore, so A/B\C plus \x01 gives
    // A_B_C_. The space after \x01 also ends the hex escape; a hex digit there would be read as
    // part of it.
    QTest::newRow("separators and controls")
        << QStringLiteral("Повреди за месец A/B\\C\x01 2026 г.")
        << QStringLiteral("Повреди A_B_C_ 2026.xlsx");
    // A title of dots alone gives the same fallback name as an empty title.
    QTest::newRow("dots") << QStringLiteral("..") << QStringLiteral("Повреди.xlsx");
}

void TestExportDialog::suggestedName()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(ExportTarget::suggestedName(title), name);
}

// The steps go from the last fallback to the first choice, so their order matters: home must be
// checked before Documents is created.
void TestExportDialog::startFolder()
{
    // Nothing remembered, no Documents folder: home.
    QCOMPARE(ExportTarget::startFolder(), QDir::homePath());
    QVERIFY(QDir().mkpath(documents()));
    QCOMPARE(ExportTarget::startFolder(), documents());

    QTemporaryDir last;
    // Takes the path of a file and keeps its folder; a.xlsx itself is never created.
    ExportTarget::rememberFolder(last.filePath(QStringLiteral("a.xlsx")));
    QCOMPARE(ExportTarget::startFolder(), last.path());
    QCOMPARE(ExportTarget::suggestedPath(QStringLiteral("Повреди за 2009 г.")),
             last.filePath(QStringLiteral("Повреди 2009.xlsx")));
    // A remembered folder that is gone no longer counts.
    QVERIFY(last.remove());
    QCOMPARE(ExportTarget::startFolder(), documents());
}

// Runs three exports in one window, so the seams' lists accumulate: the second dialog path is at
// index 1, and openedFiles still holds the first export's entry.
void TestExportDialog::dialogAndOpenOffer()
{
    QVERIFY(QDir().mkpath(documents()));
    QTemporaryDir chosen;
    // Declared before the window, which holds a pointer to it, so that it is destroyed after the
    // window.
    RecordingSeams seams;
    seams.todayDate = QDate(2009, 3, 15);
    MainWindow form(MainWindow::Options{&seams, false});
    ui(form).SEyear()->setValue(2009);
    form.browse()->setFaultRecords(marchRecords());
    form.browse()->BaseOpen();
    // Polls while events are processed, since the rows need not be listed as soon as BaseOpen()
    // returns.
    QTRY_COMPARE(ui(form).SGDataModel()->listedCount(), 2);
    QCOMPARE(ui(form).listingTitle()->text(), QStringLiteral("Повреди за месец Март 2009 г."));
    // Drops anything recorded while loading, so the exact comparisons below see the export's
    // entries alone.
    seams.messages.clear();
    seams.questions.clear();

    // First export: Documents with the title's name; "Yes" opens the written file (".xlsx" added).
    seams.saveFileName = chosen.filePath(QStringLiteral("първи"));
    seams.questionAnswers = {true};
    form.exporter()->BexportClick();
    QVERIFY(waitForExport(form));
    QCOMPARE(seams.saveDialogPaths,
             QStringList{QDir(documents()).filePath(QStringLiteral("Повреди Март 2009.xlsx"))});
    QCOMPARE(seams.messageTexts(), QStringList{Success});
    QCOMPARE(seams.messages[0].kind, MessageKind::Information);
    QCOMPARE(seams.questions, QStringList{OpenOffer});
    const QString first = chosen.filePath(QStringLiteral("първи.xlsx"));
    QVERIFY(QFileInfo(first).size() > 0);
    QCOMPARE(seams.openedFiles, QStringList{first});

    // Second export: the folder just used; "No" opens nothing.
    seams.saveFileName = chosen.filePath(QStringLiteral("втори.xlsx"));
    seams.questionAnswers = {false};
    form.exporter()->BexportClick();
    QVERIFY(waitForExport(form));
    QCOMPARE(seams.saveDialogPaths.size(), 2);
    QCOMPARE(seams.saveDialogPaths[1], chosen.filePath(QStringLiteral("Повреди Март 2009.xlsx")));
    QVERIFY(QFileInfo::exists(seams.saveFileName));
    // Unchanged since the first export, which shows that the declined offer opened nothing.
    QCOMPARE(seams.openedFiles, QStringList{first});

    // A cancelled dialog changes nothing remembered.
    seams.saveFileName.clear();
    // The empty file name stands for a cancelled dialog.
    form.exporter()->BexportClick();
    QVERIFY(waitForExport(form));
    QCOMPARE(ExportTarget::startFolder(), chosen.path());
}

// The export itself succeeds here and only the opening is refused, so the attempt is still
// recorded and the error arrives as a second message, after the export's own.
void TestExportDialog::openFails()
{
    QTemporaryDir chosen;
    RecordingSeams seams;
    seams.todayDate = QDate(2009, 3, 15);
    MainWindow form(MainWindow::Options{&seams, false});
    ui(form).SEyear()->setValue(2009);
    form.browse()->setFaultRecords(marchRecords());
    form.browse()->BaseOpen();
    QTRY_COMPARE(ui(form).SGDataModel()->listedCount(), 2);
    seams.messages.clear();

    seams.saveFileName = chosen.filePath(QStringLiteral("x.xlsx"));
    seams.questionAnswers = {true};
    seams.openResult = false;
    form.exporter()->BexportClick();
    QVERIFY(waitForExport(form));
    QCOMPARE(seams.openedFiles, QStringList{seams.saveFileName});
    // The opener reports its failure later, from the event loop.
    QTRY_COMPARE(seams.messages.size(), 2);
    QCOMPARE(seams.messages[1].kind, MessageKind::Error);
    // The error has to name the file, so the user can find the workbook that was written.
    QVERIFY(seams.messages[1].text.contains(seams.saveFileName));
}

// The window cases need the application object and event loop that this macro sets up.
QTEST_MAIN(TestExportDialog)
#include "tst_exportdialog.moc"
