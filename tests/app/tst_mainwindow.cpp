/*
 * Drives the main window as a user would and checks its layouts, year tree, record grid, floating
 * panels, keyboard use and connection lists. Each test builds a MainWindow on RecordingSeams,
 * which supply today's date and the screen height and record messages and prompts. Tests of the
 * browsing part hand over a year with setFaultRecords(), call BaseOpen() to build the tree and
 * list a month, then select tree nodes. Such selections reach the grid only after a short delay,
 * so their results are awaited with QTRY_COMPARE, while results of BaseOpen() itself can be
 * compared at once.
 */
#include "profiles/ProfileStore.h"
#include "records/Cp1251.h"
#include "records/RecordGridModel.h"
#include "tests/support/Checked.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WindowControls.h"
#include "ui/browse/RecordGridView.h"
#include "ui/fetch/Gauge.h"
#include "ui/shell/MainWindow.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

namespace {

const QString Title = QStringLiteral("Програма за разглеждане на повредите на територията на ЗКТ");

void writeProfiles(const QStringList &lines)
{
    // A failed QVERIFY2 leaves only this helper, not the test that called it, which is why the
    // tests wrap the call in CHECKED.
    const QString error = ProfileStore::save(QLatin1String(ProfileStore::FileName), lines).why();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// A year with `perMonth[m-1]` records in month m, in month order.
FaultRecordsPtr makeYear(const QList<int> &perMonth, const QByteArray &extraLines = {})
{
    QByteArray bytes;
    for (int m = 1; m <= perMonth.size(); ++m) {
        for (int i = 0; i < perMonth[m - 1]; ++i) {
            // Day and minute wrap at 28 and 60, so every record has a real date, February
            // included. Month 3 with i = 39 gives "12.03.2010^10:39^описание
            // 03-39^12.03.2010^11:00" and the fixed texts after it.
            bytes +=
                QStringLiteral(
                    "%1.%2.2010^10:%3^описание %2-%4^%1.%2.2010^11:00^причина^страна^бележка^\r\n")
                    .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                    .arg(m, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(i)
                    .toUtf8();
        }
    }
    // Only the generated lines are encoded; extraLines is appended byte for byte, so a test can
    // add a malformed line. The encoded text must fit the code page, as the result is dereferenced
    // unchecked.
    const QByteArray cp = *Cp1251::encode(QString::fromUtf8(bytes));
    return std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(cp + extraLines));
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startWithoutProfileFile();
    void startWithProfiles();
    void geometryFollowsScreen_data();
    void geometryFollowsScreen();
    void layouts();
    void baseOpenListsCurrentMonth();
    void gridLogsFirstPaintOfEachListing();
    void yearNodeAndLabels();
    void quickSelectionsRefillOnce();
    void emptyYearClearsView();
    void hostileYearFiles();
    void panelDragging();
    void accessibleNames();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void connectionListScrolls_data();
    void connectionListScrolls();

private:
    std::unique_ptr<ScratchFolder> work_;
};

void TestMainWindow::init()
{
    // Runs before every test function and every data row, so profiles written by one test are not
    // left to the next.
    work_ = std::make_unique<ScratchFolder>();
    QVERIFY(work_->isValid());
}

void TestMainWindow::cleanup()
{
    work_.reset();
}

void TestMainWindow::startWithoutProfileFile()
{
    // The window holds a pointer to the seams, so they are declared first and destroyed last;
    // every test here keeps that order.
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    QVERIFY(form.startedUp());
    QCOMPARE(seams.messages.size(), 1);
    QCOMPARE(seams.messages[0].kind, MessageKind::Warning);
    QCOMPARE(seams.messages[0].text,
             QStringLiteral(
                 "Програмата не е настроена за работа.\r\nМоля извършете нужните настройки."));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Still one: showing the window does not repeat the warning given during construction.
    QCOMPARE(seams.messages.size(), 1);
    QCOMPARE(form.windowTitle(), Title);
    QCOMPARE(ui(form).cb_link()->count(), 0);
    QCOMPARE(ui(form).cb_link()->currentIndex(), -1);
    QVERIFY(form.settings()->profiles().isEmpty());
    QVERIFY(form.oldConnection());
    // The designed visibility and size stay.
    QVERIFY(ui(form).TVData()->isVisible());
    QVERIFY(!ui(form).cb_mon()->isVisible());
    QVERIFY(ui(form).Bexport()->isEnabled());
    // The height follows the screen: the seams' default of 768 less 30 gives 738.
    QCOMPARE(form.frameGeometry().width(), 772);
    QCOMPARE(form.frameGeometry().height(), 738);
    // Year and month start on today.
    QCOMPARE(ui(form).SEyear()->value(), 2010);
    QCOMPARE(ui(form).cb_mon()->currentIndex(), 2);
    QCOMPARE(ui(form).cb_mon()->count(), 12);
    QCOMPARE(ui(form).cb_mon()->itemText(0), QStringLiteral("Януари"));
    // The heading row and 30 empty rows. The grid does not go below 31 rows, while 40 records
    // later make it 41.
    QCOMPARE(ui(form).SGDataModel()->gridRowCount(), 31);
    QCOMPARE(
        ui(form).SGDataModel()->headings(),
        (QStringList{QStringLiteral("№"), QStringLiteral("Време Откриване"),
                     QStringLiteral("Описание на повредата"), QStringLiteral("Време Закриване"),
                     QStringLiteral("Причина за повредата"), QStringLiteral("№ Б")}));
    // The hidden column holds the record's position in the year, counted from 0; other tests read
    // it to tell which record a row shows.
    QVERIFY(ui(form).SGData()->isColumnHidden(5));
    QVERIFY(ui(form).progressStrip()->isHidden());
    QVERIFY(ui(form).panel_Detaili()->isHidden());
    QVERIFY(ui(form).PanelSetings()->isHidden());
    QVERIFY(ui(form).listingTitle()->text().isEmpty());
    QVERIFY(ui(form).TVData()->topLevelItemCount() == 0);
}

void TestMainWindow::startWithProfiles()
{
    // The two lines differ in the group field after the file name, "Стара" and "Нова", which
    // selects the old or the new layout.
    CHECKED(writeProfiles({QStringLiteral("Стара връзка^h^u^^/^faults.xls^Стара^1^0^^"),
                           QStringLiteral("Нова връзка^h^u^^/^net^Нова^1^0^^")}));
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    QVERIFY(seams.messages.isEmpty());
    QCOMPARE(form.settings()->profiles().size(), 2);
    QCOMPARE(ui(form).cb_link()->count(), 2);
    QCOMPARE(ui(form).cb_link()->itemText(1), QStringLiteral("Нова връзка"));
    QCOMPARE(ui(form).cb_link()->currentIndex(), 0);
    // The selection step runs when the window is shown, not before.
    QVERIFY(form.oldConnection());
    // isVisibleTo() tells whether the list would show with its window; isVisible() would be false
    // here in any case, as the window is not shown yet.
    QVERIFY(!ui(form).cb_mon()->isVisibleTo(&form));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The flag is true before the window is shown as well, so it proves little here; the month
    // list and the smaller size below show that the selection step ran.
    QVERIFY(form.oldConnection());
    QVERIFY(ui(form).cb_mon()->isVisible());
    QCOMPARE(form.frameGeometry().width(), 700);
    QCOMPARE(form.height(), 195);
}

void TestMainWindow::geometryFollowsScreen_data()
{
    QTest::addColumn<int>("screen");
    QTest::newRow("768") << 768;
    QTest::newRow("1080") << 1080;
}

void TestMainWindow::geometryFollowsScreen()
{
    QFETCH(int, screen);
    RecordingSeams seams;
    // Given before the window is constructed, so that its first geometry already uses this height.
    seams.screen = screen;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.frameGeometry().height(), screen - 30);
    // The grid takes what the parts above and below it leave: 490 for a screen of 768 and 802 for
    // one of 1080.
    QCOMPARE(ui(form).SGData()->height(), screen - 30 - 248);
    QCOMPARE(ui(form).SGData()->geometry().top(), 207);
    QCOMPARE(ui(form).SGData()->geometry().left(), 7);
    QCOMPARE(ui(form).SGData()->width(), 738);
    QCOMPARE(ui(form).TVData()->geometry(), QRect(12, 8, 190, 185));
    QCOMPARE(ui(form).progressStrip()->geometry(), QRect(210, 70, 542, 44));
    QCOMPARE(ui(form).PanelSetings()->geometry(), QRect(192, 200, 449, 195));
    QCOMPARE(ui(form).panel_Detaili()->geometry(), QRect(128, 56, 489, 377));
    QCOMPARE(form.pos(), QPoint(4, 1));
}

void TestMainWindow::layouts()
{
    // Only the exact "Стара" of index 1 makes an old connection. The lower-case spelling, the
    // empty group and the empty line do not, and index 2 shows that the file name f.xls does not
    // decide it.
    CHECKED(writeProfiles({QStringLiteral("new^h^u^^/^net^Нова^1^0^^"),
                           QStringLiteral("old^h^u^^/^f.xls^Стара^1^0^^"),
                           QStringLiteral("lower^h^u^^/^f.xls^стара^1^0^^"),
                           QStringLiteral("none^h^u^^/^net^^1^0^^"), QString()}));
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.oldConnection());

    // setCurrentIndex() does not emit activated(), the signal of a user's choice, so the selection
    // step is called by hand.
    const auto pick = [&form](int index) {
        ui(form).cb_link()->setCurrentIndex(index);
        form.cb_linkSelect();
    };

    // A settings panel dragged elsewhere keeps its left edge; its top follows the layout.
    ui(form).PanelSetings()->move(50, 300);
    pick(1);
    QVERIFY(form.oldConnection());
    QCOMPARE(form.frameGeometry().width(), 700);
    QCOMPARE(form.height(), 195);
    QCOMPARE(ui(form).PanelSetings()->pos(), QPoint(50, 0));
    QCOMPARE(ui(form).progressStrip()->pos(), QPoint(74, 70));
    QVERIFY(!ui(form).TVData()->isVisible());
    QVERIFY(!ui(form).listingTitle()->isVisible());
    QVERIFY(ui(form).cb_mon()->isVisible());
    QVERIFY(ui(form).Label20()->isVisible());
    QVERIFY(!ui(form).Bexport()->isEnabled());
    // The grid keeps its 490 pixels although the old layout's window is only 195 high.
    QCOMPARE(ui(form).SGData()->height(), 768 - 30 - 248);

    for (int index : {0, 2, 3, 4}) {
        // Each turn goes back to the old layout first. Without this the window would already have
        // the new layout from the previous turn, and the checks would pass with no switch made.
        pick(1);
        pick(index);
        QVERIFY2(!form.oldConnection(), qPrintable(ui(form).cb_link()->itemText(index)));
        QCOMPARE(form.frameGeometry().width(), 772);
        QCOMPARE(form.frameGeometry().height(), 738);
        QCOMPARE(ui(form).PanelSetings()->pos(), QPoint(50, 200));
        QCOMPARE(ui(form).progressStrip()->pos(), QPoint(210, 70));
        QVERIFY(ui(form).TVData()->isVisible());
        QVERIFY(ui(form).listingTitle()->isVisible());
        QVERIFY(!ui(form).cb_mon()->isVisible());
        QVERIFY(!ui(form).Label20()->isVisible());
        QVERIFY(ui(form).Bexport()->isEnabled());
    }
}

void TestMainWindow::baseOpenListsCurrentMonth()
{
    RecordingSeams seams;
    // Today is in March of another year than the records: the month to open comes from today, and
    // 2026 must not appear in the tree or the title.
    seams.todayDate = QDate(2026, 3, 20);
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ui(form).SEyear()->setValue(2010);
    // The records are set before BaseOpen(), which builds the tree from them.
    form.browse()->setFaultRecords(makeYear({5, 3, 40, 2}));
    form.browse()->BaseOpen();

    QCOMPARE(ui(form).TVData()->topLevelItemCount(), 1);
    QTreeWidgetItem *root = ui(form).TVData()->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("2010"));
    QCOMPARE(root->childCount(), 12);
    // Month nodes show their record count after the name.
    QCOMPARE(root->child(11)->text(0), QStringLiteral("Декември (0)"));
    // nodeName() gives the month without the count, for code that needs the bare name.
    QCOMPARE(BrowsePanel::nodeName(root->child(11)), QStringLiteral("Декември"));
    QCOMPARE(root->child(2)->text(0), QStringLiteral("Март (40)"));
    QCOMPARE(root->child(3)->text(0), QStringLiteral("Април (2)"));
    QVERIFY(root->isExpanded());
    QCOMPARE(ui(form).TVData()->currentItem(), root->child(2));
    // The opened year's month is listed at once: the tree's 50 ms delay is for the user's
    // selections, and none is pending.
    QCOMPARE(ui(form).SGDataModel()->listedCount(), 40);
    QVERIFY(!ui(form).treeChangeDelay()->isActive());
    QCOMPARE(ui(form).listingTitle()->text(), QStringLiteral("Повреди за месец Март 2010 г."));
    // The heading row and 40 records. The cursor stands on the last of them, and the first has
    // position 8 because the 5 records of January and the 3 of February come before it.
    QCOMPARE(ui(form).SGDataModel()->gridRowCount(), 41);
    QCOMPARE(form.browse()->gridCursorRow(), 40);
    QCOMPARE(ui(form).SGDataModel()->cell(1, 5), QStringLiteral("8"));
    QCOMPARE(ui(form).SGDataModel()->cell(40, 0), QStringLiteral("40"));
    // The cursor row is scrolled into view.
    const QRect cursorRect = ui(form).SGData()->visualRect(ui(form).SGData()->currentIndex());
    // The centre is tested rather than the whole rectangle, so a row cut slightly at the edge
    // still counts as in view.
    QVERIFY(ui(form).SGData()->viewport()->rect().contains(cursorRect.center()));
}

// The support log tells when a new listing was first painted with its rows (what the Open's
// benchmark times): once a listing, however often it is painted after.
namespace {
// At namespace level because a Qt message handler is a plain function and cannot carry a test's
// variables.
QStringList gridLines;
// Keeps the texts of the kelmora.grid category only. Messages of other categories are dropped
// while this handler is installed, as it does not pass them on.
void keepGridLines(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    if (qstrcmp(context.category, "kelmora.grid") == 0)
        gridLines.append(text);
}
} // namespace

void TestMainWindow::gridLogsFirstPaintOfEachListing()
{
    gridLines.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("kelmora.grid.info=true"));
    const QtMessageHandler previous = qInstallMessageHandler(keepGridLines);
    // Restores the handler and the filter rules also when a failed check returns early. The window
    // is declared later and so destroyed earlier, which means its last messages still reach this
    // handler.
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    });
    RecordingSeams seams; // today: 15 March 2010
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The empty grid has been painted by now, and that must not be logged as a listing.
    QCOMPARE(gridLines, QStringList());
    form.browse()->setFaultRecords(makeYear({5, 3, 40, 2}));
    form.browse()->BaseOpen();
    // Painting happens later, from the event loop, so the line is awaited; 40 rows are the records
    // of March.
    QTRY_COMPARE(gridLines, QStringList(QStringLiteral("grid painted, listing 40 rows")));
    // repaint() paints before it returns, so a second line for the same listing would already be
    // there when the size is compared.
    ui(form).SGData()->viewport()->repaint();
    QCOMPARE(gridLines.size(), 1);
    // January has 5 records. The selection passes through the tree's delay and then a paint, so
    // both are awaited.
    ui(form).TVData()->setCurrentItem(ui(form).TVData()->topLevelItem(0)->child(0));
    QTRY_COMPARE(gridLines.size(), 2);
    QCOMPARE(gridLines.last(), QStringLiteral("grid painted, listing 5 rows"));
}

void TestMainWindow::yearNodeAndLabels()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Two records in January, one in February and one malformed line, which the year node must
    // count as a fourth record.
    form.browse()->setFaultRecords(makeYear({2, 1}, "bad^^^^^^^^\r\n"));
    form.browse()->BaseOpen();
    QTreeWidgetItem *root = ui(form).TVData()->topLevelItem(0);

    ui(form).TVData()->setCurrentItem(root);
    QTRY_COMPARE(ui(form).SGDataModel()->listedCount(), 4);
    QCOMPARE(ui(form).listingTitle()->text(), QStringLiteral("Повреди за 2010 г."));
    // Four records fit into the 30 empty rows, so the grid keeps its smallest size.
    QCOMPARE(ui(form).SGDataModel()->gridRowCount(), 31);
    // Every record in file order, the malformed one included, cursor on the last.
    for (int row = 1; row <= 4; ++row)
        QCOMPARE(ui(form).SGDataModel()->cell(row, 5), QString::number(row - 1));
    // The cursor goes to the last record, not to the last row of the grid.
    QCOMPARE(form.browse()->gridCursorRow(), 4);

    // A month without records: an empty listing, the cursor on row 1.
    ui(form).TVData()->setCurrentItem(root->child(6));
    // The title is awaited first, because it shows that the delayed selection has been carried
    // out; the count and the cursor then belong to July.
    QTRY_COMPARE(ui(form).listingTitle()->text(), QStringLiteral("Повреди за месец Юли 2010 г."));
    QCOMPARE(ui(form).SGDataModel()->listedCount(), 0);
    QCOMPARE(form.browse()->gridCursorRow(), 1);

    // Labels written later name the year of the listed rows, the tree's, not the year field's.
    ui(form).SEyear()->setValue(2011);
    ui(form).TVData()->setCurrentItem(root->child(1));
    QTRY_COMPARE(ui(form).listingTitle()->text(),
                 QStringLiteral("Повреди за месец Февруари 2010 г."));
    QCOMPARE(ui(form).SGDataModel()->listedCount(), 1);
    // The year node still lists its whole year, under its own year.
    ui(form).TVData()->setCurrentItem(root);
    QTRY_COMPARE(ui(form).SGDataModel()->listedCount(), 4);
    QCOMPARE(ui(form).listingTitle()->text(), QStringLiteral("Повреди за 2010 г."));

    // SGRefresh lists the selected node with the given row choice.
    form.browse()->SGRefresh(CursorPlacement::at(2));
    // SGRefresh() fills the grid before it returns, without the delay of a tree selection, so the
    // cursor can be compared at once.
    QCOMPARE(form.browse()->gridCursorRow(), 2);
    form.browse()->SGRefresh(CursorPlacement{CursorPlacement::FirstRow});
    QCOMPARE(form.browse()->gridCursorRow(), 1);
}

void TestMainWindow::quickSelectionsRefillOnce()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.browse()->setFaultRecords(makeYear({1, 2, 3}));
    form.browse()->BaseOpen();
    // BaseOpen() has listed March by now, so the counter set up below does not include that reset.
    QTRY_COMPARE(ui(form).SGDataModel()->listedCount(), 3);

    int resets = 0;
    connect(ui(form).SGDataModel(), &QAbstractItemModel::modelReset, &form,
            [&resets] { ++resets; });
    QTreeWidgetItem *root = ui(form).TVData()->topLevelItem(0);
    // January is replaced by February before the event loop runs again, so the delay ends once,
    // with the later choice: one reset and February's 2 records.
    ui(form).TVData()->setCurrentItem(root->child(0));
    ui(form).TVData()->setCurrentItem(root->child(1));
    QTRY_COMPARE(resets, 1);
    // 120 ms is more than twice the tree's delay of 50 ms, so a second refill, had one been
    // queued, would have come by now.
    QTest::qWait(120);
    QCOMPARE(resets, 1);
    QCOMPARE(ui(form).listingTitle()->text(), QStringLiteral("Повреди за месец Февруари 2010 г."));
    QCOMPARE(ui(form).SGDataModel()->listedCount(), 2);

    // Rebuilding the tree cancels a pending report.
    ui(form).TVData()->setCurrentItem(root->child(0));
    // January's selection is still waiting here. The reset count staying at 1 shows both that it
    // was dropped and that rebuilding the tree does not refill the grid itself.
    form.browse()->TVDataRefresh();
    QTest::qWait(120);
    QCOMPARE(resets, 1);
}

void TestMainWindow::emptyYearClearsView()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.browse()->setFaultRecords(makeYear({0, 0, 5}));
    form.browse()->BaseOpen();
    QTRY_COMPARE(ui(form).SGDataModel()->listedCount(), 5);

    // A list without records stands for an empty year; a list object is still passed, not a null
    // pointer.
    form.browse()->setFaultRecords(std::make_shared<const FaultRecordList>());
    form.browse()->BaseOpen();
    QCOMPARE(ui(form).TVData()->topLevelItemCount(), 0);
    QCOMPARE(ui(form).SGDataModel()->listedCount(), 0);
    QCOMPARE(ui(form).SGDataModel()->gridRowCount(), 31);
    // The old listing's cells must be gone too, not just its row count.
    QCOMPARE(ui(form).SGDataModel()->cell(1, 5), QString());
    QVERIFY(ui(form).listingTitle()->text().isEmpty());
    // Longer than the tree's 50 ms delay, so that a late report from the removed nodes would show
    // up as a filled grid.
    QTest::qWait(80);
    QCOMPARE(ui(form).SGDataModel()->listedCount(), 0);
}

void TestMainWindow::hostileYearFiles()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QByteArray random(256 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator rng(7);
    for (char &c : random)
        c = char(rng.bounded(256));
    // A single well-dated record with one field of 10 MiB and another of 1 MiB, to load both the
    // parser and the painting of a cell.
    QByteArray longLine = "01.03.2010^10:00^" + QByteArray(10 << 20, '\xE0') + "^^^" +
                          QByteArray(1 << 20, '\x0c') + "^^^\r\n";
    for (const QByteArray &bytes : {random, longLine, QByteArray(), QByteArray(5000, '^')}) {
        form.browse()->setFaultRecords(
            std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes)));
        form.browse()->BaseOpen();
        // A year without records leaves no year node, so the tree may be empty here and the
        // selections are then skipped.
        if (QTreeWidgetItem *root = ui(form).TVData()->topLevelItem(0)) {
            ui(form).TVData()->setCurrentItem(root);
            // The year node must list every record the parser made, however broken its line was.
            QTRY_COMPARE(ui(form).SGDataModel()->listedCount(), int(form.records()->size()));
            // grab() renders the whole window, so the cells holding these records are really
            // painted and not just stored in the model.
            QVERIFY(!form.grab().isNull());
            ui(form).TVData()->setCurrentItem(root->child(2));
            QTRY_COMPARE(ui(form).listingTitle()->text(),
                         QStringLiteral("Повреди за месец Март 2010 г."));
            // The second picture is taken with March listed, where only the records counted to
            // that month are drawn.
            QVERIFY(!form.grab().isNull());
        }
    }
    // Each BaseOpen() replaces the tree instead of adding to it. The last input, a single line of
    // separators without a line end, still makes a record and so a year node.
    QCOMPARE(ui(form).TVData()->topLevelItemCount(), 1);
}

void TestMainWindow::panelDragging()
{
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (QFrame *panel : {ui(form).panel_Detaili(), ui(form).PanelSetings()}) {
        // Both panels start hidden and are shown directly, without the detail view or the password
        // prompt that normally lead to them.
        panel->show();
        panel->raise();
        const QPoint start = panel->pos();
        // A point of the panel's own surface, away from its controls.
        QPoint grip(3, 3);
        // A control under the point would receive the press in normal use, so the grip has to be
        // bare panel.
        QVERIFY(!panel->childAt(grip));
        QTest::mousePress(panel, Qt::RightButton, {}, grip);
        QVERIFY(static_cast<FloatingPanel *>(panel)->dragging());
        QCOMPARE(static_cast<FloatingPanel *>(panel)->dragStart(), grip);
        // Built by hand so that it states the right button as held: a move has no button of its
        // own, only the set of those pressed.
        QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(30, -20)),
                         panel->mapToGlobal(QPointF(grip + QPoint(30, -20))), Qt::NoButton,
                         Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &move);
        // The panel moves by the distance between the pointer and the grip: (33, -17) less (3, 3)
        // is (30, -20).
        QCOMPARE(panel->pos(), start + QPoint(30, -20));
        QTest::mouseRelease(panel, Qt::RightButton, {}, grip);
        QVERIFY(!static_cast<FloatingPanel *>(panel)->dragging());
        // No limit: the panel may leave the client area.
        static_cast<FloatingPanel *>(panel)->ControlMouseDown(QPoint(0, 0));
        static_cast<FloatingPanel *>(panel)->ControlMouseMove(QPoint(-2000, 0));
        static_cast<FloatingPanel *>(panel)->ControlMouseUp(QPoint(-2000, 0));
        // The settings panel starts at x 192, so it ends at 192 + 30 - 2000 = -1778, outside the
        // window.
        QCOMPARE(panel->x(), start.x() + 30 - 2000);
        panel->hide();
    }
}

void TestMainWindow::accessibleNames()
{
    CHECKED(writeProfiles({QStringLiteral("new^h^u^^/^net^Нова^1^0^^")}));
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The buddy is what ties a label to its field for keyboard and assistive use, so each of the
    // three labels must point to its own.
    QCOMPARE(ui(form).Label18()->buddy(), ui(form).SEyear());
    QCOMPARE(ui(form).Label19()->buddy(), ui(form).cb_link());
    QCOMPARE(ui(form).Label20()->buddy(), ui(form).cb_mon());
    QCOMPARE(QAccessible::queryAccessibleInterface(ui(form).ImageSet())->text(QAccessible::Name),
             QStringLiteral("Настройки"));
    QCOMPARE(QAccessible::queryAccessibleInterface(ui(form).SEyear())->text(QAccessible::Name),
             QStringLiteral("Година"));
    // On Linux a combo box is named by its current entry and labelled through a relation.
    const auto labelledBy = [](QWidget *w) {
        QStringList labels;
        for (const auto &relation :
             QAccessible::queryAccessibleInterface(w)->relations(QAccessible::Label))
            labels.append(relation.first->text(QAccessible::Name));
        return labels;
    };
    QVERIFY(labelledBy(ui(form).cb_link()).contains(QStringLiteral("Връзка")));
    QVERIFY(labelledBy(ui(form).cb_mon()).contains(QStringLiteral("Месец")));
    // Every control of the top row is reached by the keyboard.
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui(form).TVData(), ui(form).SEyear(), ui(form).cb_link(), ui(form).btn_open(),
             ui(form).Bexport(), ui(form).ImageSet(), ui(form).SGData()})
        QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(w->objectName()));
}

void TestMainWindow::enterPressesFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("pressed");
    QTest::newRow("Enter on the detail panel's close button")
        << "btn_close" << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter on the close button") << "btn_close" << int(Qt::Key_Enter) << true;
    QTest::newRow("Space on the close button") << "btn_close" << int(Qt::Key_Space) << true;
    // The counter-example: an ordinary key must leave the panel open, or the rows above would pass
    // for a button that reacts to anything.
    QTest::newRow("a letter on the close button") << "btn_close" << int(Qt::Key_A) << false;
    QTest::newRow("Enter on the settings icon") << "ImageSet" << int(Qt::Key_Return) << true;
}

void TestMainWindow::enterPressesFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(bool, pressed);
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The close button can take the focus only while its panel is visible. The settings icon's row
    // opens the panel too, which does not affect it.
    ui(form).panel_Detaili()->show();
    auto *target = form.findChild<QAbstractButton *>(button);
    QVERIFY(target);
    target->setFocus();
    // Focus may arrive only after the window is activated, so the key is sent once the button
    // really has it.
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key));
    // The close button hides the panel; the settings icon asks for the settings password.
    if (button == "btn_close")
        QTRY_COMPARE(ui(form).panel_Detaili()->isHidden(), pressed);
    else
        QTRY_COMPARE(seams.promptCalls.size(), pressed ? 1 : 0);
    // When no reaction is expected, the comparison above succeeds at once. The wait gives a late
    // reaction time to appear, and also a second password prompt after a single Enter.
    QTest::qWait(50);
    if (button == "btn_close")
        QCOMPARE(ui(form).panel_Detaili()->isHidden(), pressed);
    else
        QCOMPARE(seams.promptCalls.size(), pressed ? 1 : 0);
}

void TestMainWindow::connectionListScrolls_data()
{
    QTest::addColumn<QString>("style");
    QTest::newRow("Fusion") << "Fusion";
    QTest::newRow("Windows") << "Windows";
}

void TestMainWindow::connectionListScrolls()
{
    QFETCH(QString, style);
    QStyle *oldStyle = QApplication::style();
    // The name is copied first because setStyle() deletes the style it replaces, after which
    // oldStyle must not be used.
    const QString oldName = oldStyle->name();
    QApplication::setStyle(QStyleFactory::create(style));
    // Runs on a failed check too, so the other tests do not inherit this row's style.
    const auto restore = qScopeGuard([&] { QApplication::setStyle(oldName); });

    // Thirty connections are 10 more than the 20 rows a list opens with, so it has to scroll.
    QStringList profiles;
    for (int i = 1; i <= 30; ++i)
        profiles.append(QStringLiteral("връзка %1^h^u^^/^net^Нова^1^0^^").arg(i));
    CHECKED(writeProfiles(profiles));
    RecordingSeams seams;
    MainWindow form(MainWindow::Options{&seams, false});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The lists of connections (main window and settings panel) open with 20 rows and scroll to
    // the rest; the months' list holds all 12.
    ui(form).PanelSetings()->show();
    // One entry for each list: the box, the rows it should open with, and whether the rest needs a
    // scroll bar.
    const struct {
        QComboBox *box;
        int rows;
        bool scrolls;
    } lists[] = {{ui(form).cb_link(), 20, true},
                 {ui(form).cb_mon(), 12, false},
                 {ui(form).cb_connName(), 20, true}};
    for (const auto &list : lists) {
        // The months' list is hidden for a new connection, and these are all new, so it is shown
        // here before its popup is opened.
        list.box->show();
        list.box->showPopup();
        QAbstractItemView *view = list.box->view();
        QTRY_VERIFY(view->isVisible());
        const int viewportHeight = view->viewport()->height();
        // The row under the lowest pixel of the view is the last one shown: 19 for the connections
        // and 11 for the months, counted from 0.
        const int lastShown = view->indexAt(QPoint(1, viewportHeight - 1)).row();
        QVERIFY2(view->indexAt(QPoint(1, 1)).row() == 0, qPrintable(list.box->objectName()));
        QCOMPARE(lastShown, list.rows - 1);
        // The last row shown is whole.
        QVERIFY(view->visualRect(view->model()->index(lastShown, 0)).bottom() < viewportHeight);
        QCOMPARE(view->verticalScrollBar()->isVisible(), list.scrolls);
        list.box->hidePopup();
        // The popup must be gone before the next box opens its own, as an open popup takes the
        // mouse and keyboard input.
        QTRY_VERIFY(!view->isVisible());
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
