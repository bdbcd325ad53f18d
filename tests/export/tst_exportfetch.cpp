// Export and Open exclude each other: against a real FTP server whose throttled download takes a
// few seconds, the export is unavailable from the fetch's first step until it has ended, and Open
// cannot start while an export runs.
#include "WorkbookReader.h"
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "records/RecordGridModel.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/retrieval/ZipMaker.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WaitForExport.h"
#include "tests/support/WindowControls.h"
#include "tools/gendata/YearDataGenerator.h"
#include "ui/fetch/Gauge.h"
#include "ui/shell/MainWindow.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

constexpr int YearRecords = 3000;
const QString Success = QStringLiteral("Данните експортирани успешно.");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestExportFetch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void exportUnavailableWhileFetching_data();
    void exportUnavailableWhileFetching();
    void openUnavailableWhileExporting();

private:
    QTemporaryDir outer_;
    QString work_;
    QString previousDir_;
    ServerProcess ftp_;
};

void TestExportFetch::initTestCase()
{
    QVERIFY(outer_.isValid());
    const QString root = outer_.filePath("server");
    work_ = outer_.filePath("work");
    QVERIFY(QDir().mkpath(root + "/new"));
    QVERIFY(QDir().mkpath(root + "/old"));
    QVERIFY(QDir().mkpath(work_));

    YearDataOptions options;
    options.year = 2009;
    options.records = YearRecords;
    options.seed = 2009;
    // Stored, not compressed: about 500 KB, which the throttled server sends in about 2 s.
    QVERIFY(writeZip(root + "/new/2009net.dat.zip",
                     {{"2009net.dat", YearDataGenerator::generate(options), false, true}}));
    QVERIFY(QFileInfo(root + "/new/2009net.dat.zip").size() > 400000);
    QVERIFY(writeFile(root + "/old/faults.xls", QByteArray(300000, 'x')));

    const QStringList out =
        ftp_.start(ServerProcess::python(),
                   {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/serve.py"), "--root",
                    root, "--user", "demo:secret", "--throttle", "250000"},
                   QString());
    QVERIFY2(!out.isEmpty() && out.first().startsWith("PORT "), qPrintable(out.join('|')));
    const QString host = "127.0.0.1:" + out.first().mid(5);
    const QString secret = ScramblePassword("secret");
    const QStringList profiles = {
        QStringList{"new", host, "demo", secret, "/new", "net", "Нова", "1", "0", ""}.join('^') +
            '^',
        QStringList{"new-missing-year", host, "demo", secret, "/new", "none", "Нова", "1", "0", ""}
                .join('^') +
            '^',
        QStringList{"old", host, "demo", secret, "/old", "faults.xls", "Стара", "1", "0", ""}.join(
            '^') +
            '^',
    };
    QCOMPARE(ProfileStore::save(work_ + "/" + ProfileStore::FileName, profiles).why(), QString());
    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work_));
}

void TestExportFetch::cleanupTestCase()
{
    QDir::setCurrent(previousDir_);
    ftp_.stop();
}

void TestExportFetch::init()
{
    for (const QString &name : QDir(work_).entryList(QDir::Files | QDir::Hidden)) {
        if (name != QLatin1String(ProfileStore::FileName))
            QFile::remove(work_ + "/" + name);
    }
}

void TestExportFetch::exportUnavailableWhileFetching_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<bool>("exportAfter"); // the export is available once the fetch has ended
    QTest::addColumn<int>("records");      // records loaded by the fetch
    QTest::newRow("download of a year") << 0 << true << YearRecords;
    QTest::newRow("year missing on the server") << 1 << true << 0;
    // An old connection never offers the export, before, during or after its fetch.
    QTest::newRow("old connection") << 2 << false << 0;
}

void TestExportFetch::exportUnavailableWhileFetching()
{
    QFETCH(int, profile);
    QFETCH(bool, exportAfter);
    QFETCH(int, records);
    RecordingSeams seams;
    seams.todayDate = QDate(2009, 3, 15);
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ui(form).cb_link()->setCurrentIndex(profile);
    form.cb_linkSelect();
    ui(form).SEyear()->setValue(2009);
    ui(form).cb_mon()->setCurrentIndex(2);
    QCOMPARE(ui(form).Bexport()->isEnabled(), exportAfter);
    QVERIFY(!form.fetchRunning());

    // Samples the window every 10 ms while the fetch runs, and tries to export once.
    int samples = 0, exportOffered = 0, maxProgress = 0;
    QTimer sampler;
    sampler.setInterval(10);
    connect(&sampler, &QTimer::timeout, this, [&] {
        if (!form.fetchRunning())
            return;
        ++samples;
        exportOffered += ui(form).Bexport()->isEnabled() ? 1 : 0;
        maxProgress = std::max(maxProgress, int(ui(form).progressGauge()->progress()));
        if (samples == 5) {
            seams.saveFileName = work_ + "/during.xlsx";
            form.exporter()->BexportClick();
        }
    });
    sampler.start();
    form.fetchBar()->btn_openClick();
    QTRY_VERIFY_WITH_TIMEOUT(!form.fetchRunning() && ui(form).btn_open()->isEnabled(), 30000);
    sampler.stop();

    QCOMPARE(exportOffered, 0);
    // No save dialog, no export while the fetch ran.
    QVERIFY(seams.saveDialogFilters.isEmpty());
    QVERIFY(!QFile::exists(work_ + "/during.xlsx"));
    if (records > 0) {
        QVERIFY2(seams.messages.isEmpty(), qPrintable(seams.messageTexts().join('|')));
        // The download really was under way while the samples were taken.
        QVERIFY2(samples >= 20, qPrintable(QString::number(samples)));
        QVERIFY(maxProgress > 0);
        QCOMPARE(form.records()->size(), qsizetype(records));
        // The tree shows the fetched year's March after its change delay.
        QTRY_VERIFY(ui(form).SGDataModel()->listedCount() > 0);
    }
    QCOMPARE(ui(form).Bexport()->isEnabled(), exportAfter);
    if (!exportAfter)
        return;

    // Once the fetch has ended, the export runs and writes what is listed.
    seams.messages.clear();
    seams.saveFileName = work_ + "/after.xlsx";
    ui(form).Bexport()->click();
    QVERIFY(waitForExport(form));
    QCOMPARE(seams.messageTexts(), QStringList{Success});
    const QJsonObject book = readWorkbook(work_ + "/after.xlsx");
    QCOMPARE(book["max_row"].toInt(), 4 + std::max(1, int(ui(form).SGDataModel()->listedCount())));
}

void TestExportFetch::openUnavailableWhileExporting()
{
    RecordingSeams seams;
    seams.todayDate = QDate(2009, 3, 15);
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ui(form).cb_link()->setCurrentIndex(0);
    form.cb_linkSelect();
    ui(form).SEyear()->setValue(2009);
    form.fetchBar()->btn_openClick();
    QTRY_VERIFY_WITH_TIMEOUT(!form.fetchRunning() && ui(form).btn_open()->isEnabled(), 30000);
    QTRY_VERIFY(ui(form).SGDataModel()->listedCount() > 0);

    // Open pressed in the middle of the export starts no fetch.
    bool pressed = false, fetchDuringExport = false;
    connect(ui(form).progressGauge(), &QProgressBar::valueChanged, this, [&] {
        if (pressed || ui(form).progressGauge()->progress() == 0)
            return;
        pressed = true;
        ui(form).btn_open()->click();
        fetchDuringExport = form.fetchRunning();
    });
    seams.saveFileName = work_ + "/march.xlsx";
    ui(form).Bexport()->click();
    QVERIFY(waitForExport(form));
    QVERIFY(pressed);
    QVERIFY(!fetchDuringExport);
    QVERIFY(!form.fetchRunning());
    QCOMPARE(seams.messageTexts(), QStringList{Success});
}

QTEST_MAIN(TestExportFetch)
#include "tst_exportfetch.moc"
