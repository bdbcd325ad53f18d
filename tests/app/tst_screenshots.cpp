// Renders the main window on the offscreen platform and checks that its controls fit. With
// KELMORA_SCREENSHOT_DIR set, the pictures are written there (the README's pictures come from
// here).
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "records/Cp1251.h"
#include "records/RecordGridModel.h"
#include "records/YearChanges.h"
#include "retrieval/YearCache.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitForExport.h"
#include "tests/support/WindowControls.h"
#include "tools/gendata/YearDataGenerator.h"
#include "ui/overview/OverviewPanel.h"
#include "ui/shell/MainWindow.h"

#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// A generated year of 3,000 records of 2026, shown as Open shows a fetched year.
void showGeneratedYear(MainWindow &form)
{
    YearDataOptions options;
    options.year = 2026;
    options.records = 3000;
    options.seed = 7;
    ui(form).SEyear()->setValue(2026);
    form.browse()->setFaultRecords(std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(YearDataGenerator::generate(options))));
    form.browse()->BaseOpen();
}

// The generated year's next version, as a shift later finds it: in March, the month under way,
// every 4th open fault cleared, every 9th record with another cause and a new fault after every
// 5th record.
QByteArray shiftLater(const QByteArray &year)
{
    QList<QByteArray> next;
    const QList<QByteArray> lines = year.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].chopped(lines[i].endsWith('\r') ? 1 : 0);
        QList<QByteArray> fields = line.split('^');
        if (fields.size() < 8 || fields[0].mid(3, 2) != "03") {
            if (!line.isEmpty())
                next.append(line);
            continue;
        }
        if (i % 4 == 0 && fields[3].trimmed().isEmpty()) {
            fields[3] = "20.03.2026";
            fields[4] = "07:40";
        } else if (i % 9 == 1) {
            fields[5] = *Cp1251::encode(QStringLiteral("Подмяна на платка"));
        }
        next.append(fields.join('^'));
        if (i % 5 == 4) {
            fields[1] = "06:55";
            fields[2] = *Cp1251::encode(QStringLiteral("Няма сигнал в района"));
            fields[3] = fields[4] = fields[5] = QByteArray();
            next.append(fields.join('^'));
        }
    }
    return next.join("\r\n") + "\r\n";
}

// The new connection the pictures show chosen, as a user's window does.
QString newConnection()
{
    return QStringLiteral("Централа София^ftp.example.bg:2121^dispatch^%1^/faults^net^Нова^1^0^^")
        .arg(ScramblePassword(QStringLiteral("secret")));
}

// Where a picture goes: KELMORA_SCREENSHOT_DIR, else the build folder.
QString picturePath(const QString &name)
{
    const QString dir =
        qEnvironmentVariable("KELMORA_SCREENSHOT_DIR", QStringLiteral(KELMORA_BINARY_DIR));
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

} // namespace

class TestScreenshots : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void mainWindowWithYear();
    void settingsPanel();
    void detailPanelAndExport();
    void oldConnectionLayout();
    void overviewOfYear();
    void shiftChanges();

private:
    // Each case works in a scratch folder, the program's working folder.
    std::unique_ptr<ScratchFolder> work_;
};

// The window after the second Open of a year that changed since the last look, at the start-up
// size: the changes line, the rows' bands and the tree's new records per month.
void TestScreenshots::shiftChanges()
{
    // The versions seen are kept in the scratch folder.
    const QByteArray formerCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", work_->filePath(QStringLiteral("cache")).toUtf8());
    const auto restore = qScopeGuard([&formerCache] {
        if (formerCache.isEmpty())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", formerCache);
    });
    YearDataOptions options;
    options.year = 2026;
    options.records = 3000;
    options.seed = 7;
    const QByteArray year = YearDataGenerator::generate(options);
    // The morning's look.
    const YearCacheKey key{QStringLiteral("ftp.example"), QStringLiteral("21"),
                           QStringLiteral("/log"),        QStringLiteral("op"),
                           QStringLiteral("y2026.zip"),   false};
    SeenYear seen = SeenYear::of(FaultRecordList::fromBytes(year));
    seen.seenAt = QDateTime(QDate(2026, 3, 20), QTime(8, 5)).toUTC();
    QVERIFY(YearCache(QString()).storeSeen(key, seen.toBytes()));

    RecordingSeams seams;
    seams.todayDate = QDate(2026, 3, 20);
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QSize startUp = form.size();
    ui(form).SEyear()->setValue(2026);
    form.browse()->setNextYearKey(key);
    form.showYear(
        std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(shiftLater(year))));
    auto *changesLine = ui(form).find<QLabel>("Label_changes");
    QTRY_VERIFY(changesLine->text().startsWith(
        QStringLiteral("От последния преглед (20.03.2026 08:05): ")));
    QVERIFY2(QRegularExpression(QStringLiteral("\\d+ нови, \\d+ отстранени, \\d+ променени$"))
                 .match(changesLine->text())
                 .hasMatch(),
             qPrintable(changesLine->text()));
    QTRY_VERIFY(ui(form).SGDataModel()->listedCount() > 28);
    const QTreeWidgetItem *march = ui(form).TVData()->topLevelItem(0)->child(2);
    QVERIFY2(QRegularExpression(QStringLiteral("^Март \\(\\d+, \\d+ нови\\)$"))
                 .match(march->text(0))
                 .hasMatch(),
             qPrintable(march->text(0)));
    // Marked rows among the first listed.
    int marked = 0;
    for (int row = 1; row <= 20; ++row) {
        const QModelIndex index = ui(form).SGDataModel()->index(RecordGridModel::modelRow(row), 0);
        marked += index.data(RecordGridModel::ChangeRole).toInt() != 0;
    }
    QVERIFY2(marked >= 3, qPrintable(QString::number(marked)));
    QCOMPARE(form.size(), startUp);
    QVERIFY(changesLine->isVisibleTo(&form));
    QVERIFY(form.grab().toImage().save(picturePath(QStringLiteral("shift-changes.png"))));
}

void TestScreenshots::init()
{
    work_ = std::make_unique<ScratchFolder>();
    QVERIFY(work_->isValid());
    QVERIFY(ProfileStore::save(QLatin1String(ProfileStore::FileName), {newConnection()})
                .why()
                .isEmpty());
}

void TestScreenshots::cleanup()
{
    work_.reset();
}

void TestScreenshots::mainWindowWithYear()
{
    RecordingSeams seams;
    seams.todayDate = QDate(2026, 3, 20);
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    showGeneratedYear(form);
    QTRY_VERIFY(ui(form).SGDataModel()->listedCount() > 28);
    // The picture shows a filtered listing with its matches highlighted.
    const int monthCount = ui(form).SGDataModel()->listedCount();
    ui(form).ed_filter()->setText(QStringLiteral("кабел"));
    QTRY_VERIFY(ui(form).SGDataModel()->listedCount() > 28 &&
                ui(form).SGDataModel()->listedCount() < monthCount);
    QVERIFY(
        ui(form).Label_shown()->text().endsWith(QStringLiteral(" от %1 записа").arg(monthCount)));

    // Every label shows its whole text once the window is laid out anew for the new texts; the
    // top row fits the narrower old-connection window and its controls do not overlap.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QLabel *label : form.findChildren<QLabel *>()) {
        if (!label->isVisibleTo(&form) || label->wordWrap())
            continue;
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
    const QList<QWidget *> topRow = {ui(form).Label18(), ui(form).SEyear(),   ui(form).Label19(),
                                     ui(form).cb_link(), ui(form).btn_open(), ui(form).Bexport(),
                                     ui(form).ImageSet()};
    for (QWidget *w : topRow)
        QVERIFY2(inWindow(w).right() < 700 - 8, qPrintable(w->objectName()));
    for (qsizetype i = 0; i < topRow.size(); ++i)
        for (qsizetype j = i + 1; j < topRow.size(); ++j)
            QVERIFY(!inWindow(topRow[i]).intersects(inWindow(topRow[j])));
    for (QPushButton *button : {ui(form).btn_open(), ui(form).Bexport()})
        QVERIFY(button->width() >= button->sizeHint().width() - 8);

    const QImage shot = form.grab().toImage();
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(picturePath(QStringLiteral("main-window.png"))));
}

void TestScreenshots::settingsPanel()
{
    QVERIFY(ProfileStore::save(
                QLatin1String(ProfileStore::FileName),
                {newConnection(),
                 QStringLiteral("Архив^10.0.0.5^old^^/xls^faults.xls^Стара^0^1^10.0.0.1:1080^")})
                .why()
                .isEmpty());
    RecordingSeams seams;
    seams.promptAnswers.append({true, QStringLiteral("kqv4817")});
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.settings()->ImageSetClick();
    QVERIFY(ui(form).PanelSetings()->isVisible());

    // Every label of the panel shows its whole text.
    for (QLabel *label : ui(form).PanelSetings()->findChildren<QLabel *>()) {
        if (label->isVisibleTo(&form) && !label->wordWrap())
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
    QVERIFY(form.grab().toImage().save(picturePath(QStringLiteral("settings-panel.png"))));
}

void TestScreenshots::detailPanelAndExport()
{
    RecordingSeams seams;
    seams.todayDate = QDate(2026, 3, 20);
    seams.saveFileName = picturePath(QStringLiteral("export-sample.xlsx"));
    QFile::remove(seams.saveFileName);
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    showGeneratedYear(form);
    QTRY_VERIFY(ui(form).SGDataModel()->listedCount() > 28);

    // A record with a multi-line description in the detail panel.
    int row = ui(form).SGDataModel()->listedCount();
    while (row > 1 && !ui(form).SGDataModel()->cell(row, 2).contains(QChar(9)))
        --row;
    form.browse()->setGridCursorRow(row);
    form.browse()->SGDataDblClick();
    QVERIFY(ui(form).panel_Detaili()->isVisible());
    for (QLabel *label : ui(form).panel_Detaili()->findChildren<QLabel *>()) {
        if (!label->wordWrap())
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
    QVERIFY(form.grab().toImage().save(picturePath(QStringLiteral("detail-panel.png"))));
    form.detail()->btn_closeClick();

    // The listed month exported to a workbook (rendered for the README by a documented command).
    form.exporter()->BexportClick();
    QVERIFY(waitForExport(form));
    QTRY_COMPARE(seams.messageTexts().last(), QStringLiteral("Данните експортирани успешно."));
    QVERIFY(QFileInfo(seams.saveFileName).size() > 0);
}

void TestScreenshots::oldConnectionLayout()
{
    QVERIFY(ProfileStore::save(QLatin1String(ProfileStore::FileName),
                               {QStringLiteral("Архив^10.0.0.5^old^^/xls^faults.xls^Стара^1^0^^")})
                .why()
                .isEmpty());
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.oldConnection());

    // Everything the old-connection layout offers lies inside its 195-pixel-high client area.
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui(form).Label20(), ui(form).cb_mon(), ui(form).Label18(), ui(form).SEyear(),
             ui(form).Label19(), ui(form).cb_link(), ui(form).btn_open(), ui(form).Bexport(),
             ui(form).ImageSet()}) {
        QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        QVERIFY2(form.rect().contains(inWindow(w)), qPrintable(w->objectName()));
    }
    ui(form).progressStrip()->show();
    QVERIFY(form.rect().contains(ui(form).progressStrip()->geometry()));
    ui(form).progressStrip()->hide();
    QVERIFY(form.grab().toImage().save(picturePath(QStringLiteral("old-connection.png"))));
}

void TestScreenshots::overviewOfYear()
{
    RecordingSeams seams;
    seams.todayDate = QDate(2026, 3, 20);
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    showGeneratedYear(form);
    ui(form).TVData()->setCurrentItem(ui(form).TVData()->topLevelItem(0));
    QTRY_COMPARE(ui(form).SGDataModel()->listedCount(), 3000);

    // At the default size and maximised: the panel fills the browsing area, each chart keeps a
    // readable size, and the texts above them show whole.
    for (const bool maximised : {false, true}) {
        if (maximised) {
            form.releaseDesignedSize();
            form.resize(1280, 900);
        }
        ui(form).Boverview()->click();
        // Computed anew (the panel keeps the last numbers until then), then the charts rebuilt.
        QTRY_VERIFY(ui(form).overviewPanel()->findChild<QLabel *>("Label_overviewTotals")->text() !=
                    QStringLiteral("Изчисляване…"));
        QTRY_COMPARE(ui(form).overviewPanel()->stats().records, 3000);
        QVERIFY(ui(form).overviewPanel()->isVisible());
        // The charts lay out their titles and axes on the next turns of the event loop.
        QTest::qWait(200);
        const QImage shot = form.grab().toImage();
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(picturePath(maximised ? QStringLiteral("overview-maximised.png")
                                                : QStringLiteral("overview.png"))));
        QVERIFY(form.rect().contains(ui(form).overviewPanel()->geometry()));
        // Months, hours, and the top lists side by side when maximised, one at a time as tabs
        // at the default size.
        int shown = 0;
        for (QChartView *view : ui(form).overviewPanel()->findChildren<QChartView *>()) {
            if (!view->isVisibleTo(&form))
                continue;
            ++shown;
            QVERIFY2(view->width() >= 300 && view->height() >= 200,
                     qPrintable(QStringLiteral("%1 %2x%3")
                                    .arg(view->objectName())
                                    .arg(view->width())
                                    .arg(view->height())));
            const QRect inPanel(view->mapTo(ui(form).overviewPanel(), QPoint(0, 0)), view->size());
            QVERIFY(ui(form).overviewPanel()->rect().contains(inPanel));
        }
        QCOMPARE(shown, maximised ? 5 : 3);
        for (QLabel *label : ui(form).overviewPanel()->findChildren<QLabel *>()) {
            if (label->isVisibleTo(&form) && !label->text().isEmpty())
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        }
        form.overview()->OverviewClose();
    }
}

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
