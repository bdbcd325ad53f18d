// Closing the window while an export runs, under a real window manager: Alt+F4 asks whether to
// stop the export; Yes stops it, closes the window and leaves no file, No lets it finish. The
// signal of a session's end stops it without a question and leaves no file either.
#include "export/ExportJob.h"
#include "export/XlsxAutomation.h"
#include "records/Cp1251.h"
#include "records/RecordGridModel.h"
#include "tests/support/Checked.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitForExport.h"
#include "tests/support/WindowControls.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QuitSignals.h"

#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>

namespace {

const QString StopQuestion = QStringLiteral("Експортът не е завършил. Да бъде ли прекъснат?");
const QString Success = QStringLiteral("Данните експортирани успешно.");

FaultRecordsPtr marchRecords()
{
    QByteArray bytes;
    for (int i = 0; i < 40; ++i)
        bytes += *Cp1251::encode(QStringLiteral("%1.03.2009^08:15^Няма връзка %2^^^^Варна^^")
                                     .arg(i % 28 + 1)
                                     .arg(i)) +
                 "\r\n";
    return std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes));
}

bool xdotool(const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("xdotool"), arguments);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A window whose export waits, on its worker, until the test lets it go on: the worker is held
// where it starts the server, so that the close surely comes while the export runs.
struct Window {
    Window()
    {
        seams.todayDate = QDate(2009, 3, 15);
        form.exporter()->setServer([this](const QString &) {
            held = true;
            gate.tryAcquire(1, 60000);
            return createXlsxApplication();
        });
        form.show();
        [&] { QVERIFY(QTest::qWaitForWindowExposed(&form)); }();
        ui(form).SEyear()->setValue(2009);
        form.browse()->setFaultRecords(marchRecords());
        form.browse()->BaseOpen();
        [&] { QTRY_COMPARE(ui(form).SGDataModel()->listedCount(), 40); }();
        seams.messages.clear();
        seams.questions.clear();
    }
    ~Window()
    {
        gate.release();
        // The worker ends before the form goes.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!job()->running(), 60000); }();
    }
    ExportJob *job() { return form.findChild<ExportJob *>(); }
    QStringList files() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Starts the export into the scratch folder and waits for its worker to be held.
    void startExport()
    {
        seams.saveFileName = dir.filePath(QStringLiteral("март.xlsx"));
        form.exporter()->BexportClick();
        [&] { QTRY_VERIFY(held.load()); }();
        QVERIFY(form.exportRunning());
        QVERIFY(!form.isEnabled());
    }
    // Alt+F4 through the keyboard: the window manager asks the window to close.
    void closeByWindowManager()
    {
        const QString id = QString::number(form.winId());
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id,
                         QStringLiteral("key"), QStringLiteral("alt+F4")}));
    }

    QTemporaryDir dir;
    RecordingSeams seams;
    MainWindow form{MainWindow::Options{&seams, false}};
    QSemaphore gate;
    std::atomic<bool> held{false};
};

} // namespace

class TestExportCloseWm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void closeDuringExport_data();
    void closeDuringExport();
    void quitSignalStopsWithoutQuestion();

private:
    std::unique_ptr<ScratchFolder> work_;
};

void TestExportCloseWm::init()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    work_ = std::make_unique<ScratchFolder>();
    QVERIFY(work_->isValid());
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kelmora"),
              QStringLiteral("kelmora"))
        .clear();
}

void TestExportCloseWm::cleanup()
{
    work_.reset();
}

void TestExportCloseWm::closeDuringExport_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("Yes stops the export and closes") << true;
    QTest::newRow("No lets the export finish") << false;
}

void TestExportCloseWm::closeDuringExport()
{
    QFETCH(bool, stop);
    Window w;
    STOP_IF_FAILED();
    w.startExport();
    STOP_IF_FAILED();
    w.seams.questionAnswers = {stop};
    w.closeByWindowManager();
    STOP_IF_FAILED();
    QTRY_COMPARE(w.seams.questions, QStringList{StopQuestion});

    if (stop) {
        QTRY_VERIFY(!w.form.isVisible());
        QVERIFY(!w.form.exportRunning());
        QCOMPARE(w.files(), QStringList());
        // The worker goes on to its end: still no file, and nothing said.
        w.gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(!w.job()->running(), 60000);
        QCOMPARE(w.files(), QStringList());
        QCOMPARE(w.seams.messageTexts(), QStringList());
    } else {
        // The window stays, still exporting, and the export finishes as usual.
        QVERIFY(w.form.isVisible());
        QVERIFY(w.form.exportRunning());
        QVERIFY(!w.form.isEnabled());
        w.gate.release();
        QVERIFY(waitForExport(w.form));
        QCOMPARE(w.seams.messageTexts(), QStringList{Success});
        QVERIFY(w.form.isVisible());
        QVERIFY(w.form.isEnabled());
        QCOMPARE(w.files(), QStringList{"март.xlsx"});
        // The stop question, then the usual offer to open the workbook.
        QCOMPARE(w.seams.questions,
                 (QStringList{StopQuestion, QStringLiteral("Да се отвори ли таблицата?")}));
    }
}

void TestExportCloseWm::quitSignalStopsWithoutQuestion()
{
    Window w;
    STOP_IF_FAILED();
    QuitSignals signals_;
    connect(&signals_, &QuitSignals::received, &w.form, [&w] { w.form.quitNow(); });
    w.startExport();
    STOP_IF_FAILED();
    QCOMPARE(::raise(SIGTERM), 0);
    QTRY_VERIFY(!w.form.isVisible());
    QCOMPARE(w.seams.questions, QStringList());
    QVERIFY(!w.form.exportRunning());
    w.gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(!w.job()->running(), 60000);
    QCOMPARE(w.files(), QStringList());
    QCOMPARE(w.seams.messageTexts(), QStringList());
}

QTEST_MAIN(TestExportCloseWm)
#include "tst_exportclose_wm.moc"
