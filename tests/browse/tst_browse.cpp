// Sorting by a column heading and the record detail panel, on the real main window (offscreen).
#include "records/Cp1251.h"
#include "records/ListingSorter.h"
#include "records/RecordGridModel.h"
#include "tests/support/Checked.h"
#include "tests/support/RecordBuilders.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WindowControls.h"
#include "tools/gendata/YearDataGenerator.h"
#include "ui/browse/RecordGridView.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Five records; each of the columns 1 to 4 puts a different one first, none of them the first.
const QList<QByteArray> FiveRecords = {
    recordLine(
        {"05.01.2010", "10:00", "Дефект", "06.01.2010", "10:00", "Дъжд", "АТЦ Варна", "първа"}),
    recordLine({"01.01.2010", "10:00", "Гръм", "09.01.2010", "10:00", "Гръмотевица", "", ""}),
    recordLine({"03.01.2010", "10:00", "авария", "08.01.2010", "10:00", "Вятър", "", ""}),
    recordLine({"04.01.2010", "10:00", "Блокаж", "02.01.2010", "10:00", "Блокирал порт", "", ""}),
    recordLine(
        {"02.01.2010", "10:00", "Висока температура", "07.01.2010", "10:00", "авария", "", ""}),
};
// The record that sorting by column c (1..4) puts in row 1; without a sort, record 0.
const int FirstAfterSort[5] = {0, 1, 2, 3, 4};

class Window {
public:
    Window() : form(MainWindow::Options{&seams, false})
    {
        form.show();
        form.activateWindow();
    }
    bool ready() { return QTest::qWaitForWindowActive(&form); }

    void load(const QList<QByteArray> &lines)
    {
        form.browse()->setFaultRecords(sharedYearOf(lines));
        form.browse()->SGDataLoad(ui(form).SEyear()->text(), CursorPlacement());
    }

    RecordGridView *grid() const { return ui(form).SGData(); }
    RecordGridModel *model() const { return ui(form).SGDataModel(); }
    QHeaderView *header() const { return ui(form).SGData()->horizontalHeader(); }

    // The widget under a point in grid client coordinates, and the point in its coordinates.
    std::pair<QWidget *, QPoint> at(int x, int y) const
    {
        const QPoint origin(grid()->viewport()->geometry().left(), header()->geometry().top());
        QWidget *target =
            y < ui(form).SGData()->headingHeight() ? header()->viewport() : grid()->viewport();
        return {target, target->mapFrom(grid(), QPoint(x, y) + origin)};
    }
    void click(int x, int y, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = {})
    {
        const auto [target, pos] = at(x, y);
        QTest::mouseClick(target, button, modifiers, pos);
    }
    // A user's double click: press, release, press, double click, release (QTest's double click
    // alone leaves out the first release).
    void doubleClickHeading(int x, int y)
    {
        const auto [target, pos] = at(x, y);
        QTest::mouseClick(target, Qt::LeftButton, {}, pos);
        QTest::mouseDClick(target, Qt::LeftButton, {}, pos);
    }
    void doubleClickRow(int gridRow)
    {
        const QRect cell =
            grid()->visualRect(model()->index(RecordGridModel::modelRow(gridRow), 2));
        QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Past the double-click interval, which a release on a column border waits for.
    static void settle() { QTest::qWait(QApplication::doubleClickInterval() + 100); }
    QList<qint64> order() const
    {
        QList<qint64> out;
        for (int row = 1; row <= model()->listedCount(); ++row)
            out.append(model()->recordIndexAt(row));
        return out;
    }

    // The window's heading sort, made to run on its worker thread whatever the listing's size.
    ListingSorter *sorterOnWorker() const
    {
        auto *sorter = form.findChild<ListingSorter *>(QStringLiteral("listingSorter"));
        if (sorter)
            sorter->setSynchronousLimit(0);
        return sorter;
    }
    // The heading's sort indicator: the column it stands on (-1: none) and its direction.
    std::pair<int, Qt::SortOrder> indicator() const
    {
        if (!header()->isSortIndicatorShown())
            return {-1, Qt::AscendingOrder};
        return {header()->sortIndicatorSection(), header()->sortIndicatorOrder()};
    }
    // Asks for the heading's context menu at a point of the heading row, as the right button
    // does; the menu shown, if any.
    QMenu *headingMenu(int x, int y)
    {
        const auto [target, pos] = at(x, y);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
        QApplication::sendEvent(target, &event);
        auto *menu = form.findChild<QMenu *>(QStringLiteral("headingMenu"));
        return menu && menu->isVisible() ? menu : nullptr;
    }
    static QAction *action(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions()) {
            if (a->text() == text)
                return a;
        }
        return nullptr;
    }

    RecordingSeams seams;
    MainWindow form;
};

// Five more records, of another year.
const QList<QByteArray> OtherYear = {
    recordLine({"05.02.2011", "10:00", "а"}), recordLine({"04.02.2011", "10:00", "б"}),
    recordLine({"03.02.2011", "10:00", "в"}), recordLine({"02.02.2011", "10:00", "г"}),
    recordLine({"01.02.2011", "10:00", "д"})};

} // namespace

class TestBrowse : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void headingHitTest_data();
    void headingHitTest();
    void releaseCountsNotPress();
    void hitTestFollowsHorizontalScroll();
    void borderDragWidensWithoutSorting();
    void sortRenumbersAndKeepsEmptyRows();
    void sortOfLongListing();
    void sortRunsOffTheUiThread();
    void whileSorting_data();
    void whileSorting();
    void windowGoneWhileSorting();
    void headingDoubleClickWaitsForTheSort();
    void headingMenuSorts_data();
    void headingMenuSorts();

    void panelShowsRecord_data();
    void panelShowsRecord();
    void panelAfterSort();
    void headingDoubleClickShowsRowOneAfterSort();
    void borderDoubleClickOnlyFits_data();
    void borderDoubleClickOnlyFits();
    void nothingForEmptyRowOrStaleIndex();
    void enterOpensAndCloseHides();
    void panelKeepsDraggedPlace();
    void panelTabOrderAndLabels();
    void copySelectedRows();
    void panelShowsStartOfLongField_data();
    void panelShowsStartOfLongField();
    void panelFieldsAreReadOnly_data();
    void panelFieldsAreReadOnly();
    void escapeClosesPanel_data();
    void escapeClosesPanel();
    void titleNamesTheTreesYear_data();
    void titleNamesTheTreesYear();

private:
    std::unique_ptr<ScratchFolder> work_;
};

void TestBrowse::init()
{
    // Start-up looks for the profile file in the working folder.
    work_ = std::make_unique<ScratchFolder>();
    QVERIFY(work_->isValid());
}

void TestBrowse::cleanup()
{
    work_.reset();
}

void TestBrowse::headingHitTest_data()
{
    QTest::addColumn<int>("column"); // heading cell the x is taken from
    QTest::addColumn<int>("edge");   // 0: left edge, 1: right edge (the grid line)
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("y"); // -1: last pixel row of the heading, -2: first data pixel
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("sorted"); // column sorted by, 0 for none

    QTest::newRow("column 1, first pixel") << 1 << 0 << 0 << 5 << int(Qt::LeftButton) << 0;
    QTest::newRow("column 1, second pixel") << 1 << 0 << 1 << 5 << int(Qt::LeftButton) << 1;
    QTest::newRow("column 1, grid line") << 1 << 1 << 0 << 5 << int(Qt::LeftButton) << 1;
    QTest::newRow("column 2, first pixel") << 2 << 0 << 0 << 5 << int(Qt::LeftButton) << 2;
    QTest::newRow("column 2, grid line") << 2 << 1 << 0 << 5 << int(Qt::LeftButton) << 2;
    QTest::newRow("column 3, first pixel") << 3 << 0 << 0 << 5 << int(Qt::LeftButton) << 3;
    QTest::newRow("column 3, grid line") << 3 << 1 << 0 << 5 << int(Qt::LeftButton) << 3;
    QTest::newRow("column 4, first pixel") << 4 << 0 << 0 << 5 << int(Qt::LeftButton) << 4;
    QTest::newRow("column 4, before the line") << 4 << 1 << -1 << 5 << int(Qt::LeftButton) << 4;
    QTest::newRow("column 4, grid line") << 4 << 1 << 0 << 5 << int(Qt::LeftButton) << 0;
    QTest::newRow("beyond column 4") << 4 << 1 << 3 << 5 << int(Qt::LeftButton) << 0;
    QTest::newRow("column 0") << 0 << 0 << 10 << 5 << int(Qt::LeftButton) << 0;
    QTest::newRow("top pixel row") << 2 << 0 << 50 << 0 << int(Qt::LeftButton) << 2;
    QTest::newRow("heading's bottom line") << 2 << 0 << 50 << -1 << int(Qt::LeftButton) << 2;
    QTest::newRow("first data row") << 2 << 0 << 50 << -2 << int(Qt::LeftButton) << 0;
    QTest::newRow("right button") << 3 << 0 << 20 << 5 << int(Qt::RightButton) << 3;
    QTest::newRow("middle button") << 4 << 0 << 20 << 5 << int(Qt::MiddleButton) << 4;
}

void TestBrowse::headingHitTest()
{
    QFETCH(int, column);
    QFETCH(int, edge);
    QFETCH(int, dx);
    QFETCH(int, y);
    QFETCH(int, button);
    QFETCH(int, sorted);
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    QCOMPARE(w.model()->recordIndexAt(1), 0);

    const QRect cell = w.grid()->headingCellRect(column);
    const int x = (edge ? cell.right() : cell.left()) + dx;
    const int height = w.grid()->headingHeight();
    const int gridY = y == -1 ? height - 1 : y == -2 ? height : y;
    w.click(x, gridY, Qt::MouseButton(button));
    // A release on a column border sorts once the double-click interval has passed.
    w.settle();
    QCOMPARE(w.model()->recordIndexAt(1), FirstAfterSort[sorted]);
    if (sorted) {
        QCOMPARE(w.form.browse()->gridCursorRow(), 1);
        QCOMPARE(w.indicator(), std::make_pair(sorted, Qt::AscendingOrder));
        // Every release sorts ascending again.
        w.click(x, gridY, Qt::MouseButton(button));
        w.settle();
        QCOMPARE(w.model()->recordIndexAt(1), FirstAfterSort[sorted]);
        QCOMPARE(w.indicator(), std::make_pair(sorted, Qt::AscendingOrder));
    } else {
        QCOMPARE(w.indicator().first, -1);
    }
}

void TestBrowse::releaseCountsNotPress()
{
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    const QRect heading = w.grid()->headingCellRect(2);
    const QRect row3 = w.grid()->visualRect(w.model()->index(2, 2));
    const QPoint overHeading =
        w.grid()->viewport()->mapFromGlobal(w.header()->viewport()->mapToGlobal(heading.center()));

    // Pressed on a data row, released over the heading of column 2: sorts.
    QTest::mousePress(w.grid()->viewport(), Qt::LeftButton, {}, row3.center());
    QTest::mouseRelease(w.grid()->viewport(), Qt::LeftButton, {}, overHeading);
    QCOMPARE(w.model()->recordIndexAt(1), FirstAfterSort[2]);

    // Pressed on the heading of column 4, released on a data row: nothing.
    w.load(FiveRecords);
    const QPoint overRow =
        w.header()->viewport()->mapFromGlobal(w.grid()->viewport()->mapToGlobal(row3.center()));
    const QPoint onHeading4 = w.grid()->headingCellRect(4).center();
    QTest::mousePress(w.header()->viewport(), Qt::LeftButton, {}, onHeading4);
    QTest::mouseRelease(w.header()->viewport(), Qt::LeftButton, {}, overRow);
    QCOMPARE(w.model()->recordIndexAt(1), 0);
}

void TestBrowse::hitTestFollowsHorizontalScroll()
{
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    // Widen a column so that the grid scrolls sideways, then scroll by 100 pixels.
    w.grid()->setColumnWidth(2, 700);
    QScrollBar *bar = w.grid()->horizontalScrollBar();
    QTRY_VERIFY(bar->maximum() >= 100);
    bar->setValue(100);
    const int numberWidth = w.grid()->columnWidth(0);
    QCOMPARE(w.grid()->headingCellRect(2).left(), numberWidth + 98 - 100);
    // Unscrolled, x = 60 is column 1; scrolled, it is column 2.
    w.click(60, 5);
    QCOMPARE(w.model()->recordIndexAt(1), FirstAfterSort[2]);
    // The first pixel of the scrolled column 1 lies left of the grid; its second visible pixel
    // (x = 0 is now inside column 1) sorts by column 1.
    w.load(FiveRecords);
    w.grid()->setColumnWidth(2, 700);
    QTRY_VERIFY(bar->maximum() >= 100);
    bar->setValue(numberWidth - 5);
    QCOMPARE(w.grid()->headingCellRect(1).left(), 5);
    w.click(5, 5);
    w.settle();
    QCOMPARE(w.model()->recordIndexAt(1), 0);
    w.click(6, 5);
    w.settle();
    QCOMPARE(w.model()->recordIndexAt(1), FirstAfterSort[1]);
}

void TestBrowse::borderDragWidensWithoutSorting()
{
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    // The row-number column holds seven digits.
    QVERIFY(w.grid()->columnWidth(0) >=
            w.grid()->fontMetrics().horizontalAdvance(QStringLiteral("9999999")));
    // Drag the border after column 2 by 60 pixels: the column widens, nothing is sorted.
    const int before = w.grid()->columnWidth(2);
    const QRect cell = w.grid()->headingCellRect(2);
    QWidget *heading = w.header()->viewport();
    const QPoint border(cell.right(), cell.center().y());
    QTest::mousePress(heading, Qt::LeftButton, {}, border);
    for (int dx = 10; dx <= 60; dx += 10) {
        QMouseEvent move(QEvent::MouseMove, border + QPoint(dx, 0),
                         heading->mapToGlobal(border + QPoint(dx, 0)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(heading, &move);
    }
    QTest::mouseRelease(heading, Qt::LeftButton, {}, border + QPoint(60, 0));
    QCOMPARE(w.grid()->columnWidth(2), before + 60);
    QCOMPARE(w.order(), (QList<qint64>{0, 1, 2, 3, 4}));
    // A click on a heading after the drag sorts as before.
    w.click(w.grid()->headingCellRect(2).center().x(), 5);
    QCOMPARE(w.model()->recordIndexAt(1), FirstAfterSort[2]);
}

void TestBrowse::sortRenumbersAndKeepsEmptyRows()
{
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    w.form.browse()->setGridCursorRow(4);
    w.click(w.grid()->headingCellRect(4).center().x(), 5);
    // Causes: авария, Блокирал порт, Вятър, Гръмотевица, Дъжд.
    QCOMPARE(w.order(), (QList<qint64>{4, 3, 2, 1, 0}));
    QCOMPARE(w.form.browse()->gridCursorRow(), 1);
    QCOMPARE(w.model()->gridRowCount(), 31);
    const QStringList causes{"авария", "Блокирал порт", "Вятър", "Гръмотевица", "Дъжд"};
    for (int row = 1; row <= 5; ++row) {
        QCOMPARE(w.model()->cell(row, 0), QString::number(row));
        QCOMPARE(w.model()->cell(row, 5), QString::number(4 - (row - 1)));
        QCOMPARE(w.model()->cell(row, 4), causes[row - 1]);
    }
    for (int row = 6; row < 31; ++row) {
        for (int c = 0; c < RecordGridModel::ColumnCount; ++c)
            QVERIFY(w.model()->cell(row, c).isEmpty());
    }
}

void TestBrowse::sortOfLongListing()
{
    // 40 records, one per day backwards: sorting by opening reverses them; the grid keeps n + 1
    // rows.
    QList<QByteArray> lines;
    for (int i = 0; i < 40; ++i) {
        const QDate day = QDate(2010, 3, 1).addDays(-i);
        lines.append(recordLine({day.toString(QStringLiteral("dd.MM.yyyy")), "08:00", "а"}));
    }
    Window w;
    QVERIFY(w.ready());
    w.load(lines);
    QCOMPARE(w.model()->gridRowCount(), 41);
    QCOMPARE(w.form.browse()->gridCursorRow(), 40);
    w.click(w.grid()->headingCellRect(1).center().x(), 5);
    QCOMPARE(w.model()->gridRowCount(), 41);
    QCOMPARE(w.form.browse()->gridCursorRow(), 1);
    for (int row = 1; row <= 40; ++row) {
        QCOMPARE(w.model()->cell(row, 0), QString::number(row));
        QCOMPARE(w.model()->recordIndexAt(row), 40 - row);
    }
}

void TestBrowse::sortRunsOffTheUiThread()
{
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    QVERIFY(w.sorterOnWorker());
    QSignalSpy writes(w.model(), &QAbstractItemModel::dataChanged);
    w.click(w.grid()->headingCellRect(2).center().x(), 5);
    // The release returns before the sort is done: the rows are as they were.
    QCOMPARE(w.order(), (QList<qint64>{0, 1, 2, 3, 4}));
    QCOMPARE(w.indicator().first, -1);
    // Then the rows, their numbers and the indicator change in one step.
    QTRY_COMPARE(w.order(), (QList<qint64>{2, 3, 4, 1, 0}));
    QCOMPARE(writes.count(), 1);
    QCOMPARE(w.indicator(), std::make_pair(2, Qt::AscendingOrder));
    QCOMPARE(w.form.browse()->gridCursorRow(), 1);
    for (int row = 1; row <= 5; ++row)
        QCOMPARE(w.model()->cell(row, 0), QString::number(row));
}

void TestBrowse::whileSorting_data()
{
    // What the user does while a sort by column 2 runs on the worker, and the listing that
    // results: record indexes in order, the column the indicator stands on (-1: none).
    QTest::addColumn<QString>("action");
    QTest::addColumn<QList<qint64>>("listing");
    QTest::addColumn<int>("indicator");
    // The newer request supersedes the running one, which is never written back.
    QTest::newRow("second heading") << "heading 4" << QList<qint64>{4, 3, 2, 1, 0} << 4;
    QTest::newRow("same heading again") << "heading 2" << QList<qint64>{2, 3, 4, 1, 0} << 2;
    // A refill replaces the listing: the sort of the former one is dropped. Selecting a month
    // lists it in file order (even when it holds the same records); a change of the filter keeps
    // the heading asked for and sorts its new listing by it.
    QTest::newRow("another period") << "month" << QList<qint64>{0, 1, 2, 3, 4} << -1;
    QTest::newRow("filter change") << "filter" << QList<qint64>{4, 1, 0} << 2;
    QTest::newRow("new year") << "year" << QList<qint64>{0, 1, 2, 3, 4} << -1;
    // A closed window is not written to.
    QTest::newRow("closing") << "close" << QList<qint64>{0, 1, 2, 3, 4} << -1;
}

void TestBrowse::whileSorting()
{
    QFETCH(QString, action);
    QFETCH(QList<qint64>, listing);
    QFETCH(int, indicator);
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    // The tree on the whole year, as the filter lists the tree's node.
    w.form.browse()->TVDataRefresh();
    ui(w.form).TVData()->setCurrentItem(ui(w.form).TVData()->topLevelItem(0));
    QTRY_VERIFY(!ui(w.form).treeChangeDelay()->isActive());
    ListingSorter *sorter = w.sorterOnWorker();
    QVERIFY(sorter);
    QSignalSpy writes(w.model(), &QAbstractItemModel::dataChanged);
    w.click(w.grid()->headingCellRect(2).center().x(), 5);
    QVERIFY(sorter->busy());
    // The action comes before the event loop could deliver the first sort's result.
    if (action.startsWith(QLatin1String("heading"))) {
        w.click(w.grid()->headingCellRect(action.back().digitValue()).center().x(), 5);
    } else if (action == QLatin1String("month")) {
        w.form.browse()->SGDataLoad(QStringLiteral("Януари"), CursorPlacement());
    } else if (action == QLatin1String("filter")) {
        // "е": Дефект (record 0), Гръмотевица (1), Висока температура (4).
        ui(w.form).ed_filter()->setText(QStringLiteral("е"));
    } else if (action == QLatin1String("year")) {
        w.form.browse()->setFaultRecords(sharedYearOf(OtherYear));
        w.form.browse()->SGDataLoad(ui(w.form).SEyear()->text(), CursorPlacement());
    } else if (action == QLatin1String("close")) {
        QVERIFY(w.form.close());
    }
    QTRY_VERIFY(!sorter->busy());
    // Every result still on its way has arrived and been dropped.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    QCOMPARE(w.order(), listing);
    QCOMPARE(w.indicator().first, indicator);
    // At most the one sort asked for last is written back.
    QCOMPARE(writes.count(), indicator >= 0 ? 1 : 0);
    if (action == QLatin1String("year"))
        QCOMPARE(w.model()->records()->size(), qsizetype(OtherYear.size()));
}

void TestBrowse::windowGoneWhileSorting()
{
    // The worker sorts its own snapshot: a window destroyed meanwhile is never touched.
    YearDataOptions options;
    options.records = 50000;
    options.seed = 3;
    for (const int column : {1, 2}) {
        RecordingSeams seams;
        auto form = std::make_unique<MainWindow>(MainWindow::Options{&seams, false});
        form->show();
        form->browse()->setFaultRecords(std::make_shared<const FaultRecordList>(
            FaultRecordList::fromBytes(YearDataGenerator::generate(options))));
        form->browse()->SGDataLoad(ui(*form).SEyear()->text(), CursorPlacement());
        auto *sorter = form->findChild<ListingSorter *>(QStringLiteral("listingSorter"));
        QVERIFY(sorter);
        sorter->setSynchronousLimit(0);
        form->browse()->SortStringGrid(column);
        QVERIFY(sorter->busy());
        form.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QCoreApplication::processEvents();
    }
}

void TestBrowse::headingDoubleClickWaitsForTheSort()
{
    // The first release of the double click starts the sort on the worker; the panel shows the
    // record the sort puts in row 1, not the one the cursor stood on before it. A listing large
    // enough for the sort to be still running when the double click arrives.
    YearDataOptions options;
    options.records = 100000;
    options.seed = 5;
    const FaultRecordsPtr year = std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(YearDataGenerator::generate(options)));
    Window w;
    QVERIFY(w.ready());
    w.form.browse()->setFaultRecords(year);
    w.form.browse()->SGDataLoad(ui(w.form).SEyear()->text(), CursorPlacement());
    QVERIFY(w.sorterOnWorker());
    const qint64 lastRow = w.model()->recordIndexAt(w.form.browse()->gridCursorRow());
    w.doubleClickHeading(w.grid()->headingCellRect(2).center().x(), 5);
    QTRY_VERIFY_WITH_TIMEOUT(ui(w.form).panel_Detaili()->isVisible(), 60000);
    QCOMPARE(w.indicator(), std::make_pair(2, Qt::AscendingOrder));
    QVERIFY(w.model()->recordIndexAt(1) != lastRow);
    QCOMPARE(w.form.detail()->shownRecord(), w.model()->recordIndexAt(1));

    // A sort dropped by a refill opens nothing later.
    w.form.detail()->btn_closeClick();
    w.doubleClickHeading(w.grid()->headingCellRect(3).center().x(), 5);
    w.form.browse()->SGDataLoad(ui(w.form).SEyear()->text(), CursorPlacement());
    w.click(w.grid()->headingCellRect(4).center().x(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(w.indicator(), std::make_pair(4, Qt::AscendingOrder), 60000);
    QVERIFY(!ui(w.form).panel_Detaili()->isVisible());
}

void TestBrowse::headingMenuSorts_data()
{
    QTest::addColumn<int>("column"); // heading the menu is asked for over; 0: the number column
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QList<qint64>>("listing");
    QTest::addColumn<int>("order"); // the indicator's direction
    QTest::newRow("description, descending")
        << 2 << "Сортирай низходящо" << QList<qint64>{0, 1, 4, 3, 2} << int(Qt::DescendingOrder);
    QTest::newRow("closing, descending")
        << 3 << "Сортирай низходящо" << QList<qint64>{1, 2, 4, 0, 3} << int(Qt::DescendingOrder);
    QTest::newRow("opening, descending")
        << 1 << "Сортирай низходящо" << QList<qint64>{0, 3, 2, 4, 1} << int(Qt::DescendingOrder);
    QTest::newRow("closing, ascending")
        << 3 << "Сортирай възходящо" << QList<qint64>{3, 0, 4, 2, 1} << int(Qt::AscendingOrder);
    QTest::newRow("number column: no menu")
        << 0 << QString() << QList<qint64>{0, 1, 2, 3, 4} << int(Qt::AscendingOrder);
}

void TestBrowse::headingMenuSorts()
{
    QFETCH(int, column);
    QFETCH(QString, choice);
    QFETCH(QList<qint64>, listing);
    QFETCH(int, order);
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    QMenu *menu = w.headingMenu(w.grid()->headingCellRect(column).center().x(), 5);
    if (choice.isEmpty()) {
        QVERIFY(!menu);
        QCOMPARE(w.order(), listing);
        QCOMPARE(w.indicator().first, -1);
        return;
    }
    QVERIFY(menu);
    QAction *chosen = Window::action(menu, choice);
    QVERIFY(chosen);
    menu->hide();
    chosen->trigger();
    QCOMPARE(w.order(), listing);
    QCOMPARE(w.indicator(), std::make_pair(column, Qt::SortOrder(order)));
    QCOMPARE(w.form.browse()->gridCursorRow(), 1);
    // A click on the heading sorts ascending again.
    w.click(w.grid()->headingCellRect(column).center().x(), 5);
    QCOMPARE(w.indicator(), std::make_pair(column, Qt::AscendingOrder));
    if (order == Qt::DescendingOrder) {
        QList<qint64> reversed(listing.rbegin(), listing.rend());
        QCOMPARE(w.order(), reversed);
    }
    // A refill lists in file order, without the indicator.
    w.load(FiveRecords);
    QCOMPARE(w.indicator().first, -1);
}

void TestBrowse::panelShowsRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("shown"); // ed_inDate, ed_inHM, memo_in, ed_outDate, ed_outHM,
                                            // memo_out, ed_atc, memo_note
    QTest::newRow("stored line breaks")
        << recordLine({"05.03.2010", "14:30", "Ред едно\x0C\x09Ред две", "06.03.2010", "08:15",
                       "Причина\x0C\x09втори ред", "АТЦ Варна, Иван Петров",
                       "Бележка\x0C\x09още\x09и още"})
        << QStringList{"05.03.2010",
                       "14:30",
                       "Ред едно\nРед две",
                       "06.03.2010",
                       "08:15",
                       "Причина\nвтори ред",
                       "АТЦ Варна, Иван Петров",
                       "Бележка\nоще\nи още"};
    QTest::newRow("missing trailing fields")
        << recordLine({"05.03.2010", "14:30", "Само описание"})
        << QStringList{"05.03.2010", "14:30", "Само описание", "", "", "", "", ""};
    QTest::newRow("unterminated note")
        << QByteArray(recordLine({"05.03.2010", "14:30", "а", "", "", "б", ""}) +
                      *Cp1251::encode(u"Бележка"))
        << QStringList{"05.03.2010", "14:30", "а", "", "", "б", "", "Бележк"};
}

void TestBrowse::panelShowsRecord()
{
    QFETCH(QByteArray, record);
    QFETCH(QStringList, shown);
    Window w;
    QVERIFY(w.ready());
    w.load({FiveRecords[0], record});
    const QPoint place = ui(w.form).panel_Detaili()->pos();
    w.doubleClickRow(2);
    QVERIFY(ui(w.form).panel_Detaili()->isVisible());
    QCOMPARE(ui(w.form).panel_Detaili()->pos(), place);
    QCOMPARE(w.form.detail()->shownRecord(), 1);
    QCOMPARE(QApplication::focusWidget(), ui(w.form).ed_inDate());
    const QStringList actual{
        ui(w.form).ed_inDate()->text(),      ui(w.form).ed_inHM()->text(),
        ui(w.form).memo_in()->toPlainText(), ui(w.form).ed_outDate()->text(),
        ui(w.form).ed_outHM()->text(),       ui(w.form).memo_out()->toPlainText(),
        ui(w.form).ed_atc()->text(),         ui(w.form).memo_note()->toPlainText()};
    QCOMPARE(actual, shown);
    // A restored line break is a line of the edit box, not a character in it.
    QCOMPARE(ui(w.form).memo_in()->document()->blockCount(), int(shown[2].count(u'\n')) + 1);
}

void TestBrowse::panelAfterSort()
{
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    w.click(w.grid()->headingCellRect(3).center().x(), 5);
    w.doubleClickRow(1);
    QVERIFY(ui(w.form).panel_Detaili()->isVisible());
    QCOMPARE(w.form.detail()->shownRecord(), FirstAfterSort[3]);
    QCOMPARE(ui(w.form).memo_in()->toPlainText(), QStringLiteral("Блокаж"));
    QCOMPARE(ui(w.form).ed_outDate()->text(), QStringLiteral("02.01.2010"));
}

void TestBrowse::headingDoubleClickShowsRowOneAfterSort()
{
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    QCOMPARE(w.form.browse()->gridCursorRow(), 5);
    // The first release of the double click sorts by column 2; the panel shows row 1's record.
    w.doubleClickHeading(w.grid()->headingCellRect(2).center().x(), 5);
    QVERIFY(ui(w.form).panel_Detaili()->isVisible());
    QCOMPARE(w.form.detail()->shownRecord(), FirstAfterSort[2]);
    QCOMPARE(ui(w.form).memo_in()->toPlainText(), QStringLiteral("авария"));

    // Over column 0 nothing sorts: the panel shows the cursor row's record.
    w.form.detail()->btn_closeClick();
    w.load(FiveRecords);
    w.doubleClickHeading(10, 5);
    QCOMPARE(w.form.detail()->shownRecord(), 4);
    QVERIFY(ui(w.form).panel_Detaili()->isVisible());
}

void TestBrowse::borderDoubleClickOnlyFits_data()
{
    QTest::addColumn<int>("column"); // the column whose right border is double-clicked
    QTest::addColumn<int>("dx");     // from the border line, inside the header's grip
    QTest::newRow("after column 2, on the line") << 2 << 0;
    QTest::newRow("after column 2, just left") << 2 << -2;
    QTest::newRow("after column 3, just right") << 3 << 2;
    QTest::newRow("after column 4, on the line") << 4 << 0;
}

// A double click on a column border fits the column to its contents: no sort, no detail panel.
void TestBrowse::borderDoubleClickOnlyFits()
{
    QFETCH(int, column);
    QFETCH(int, dx);
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    w.grid()->setColumnWidth(column, 25);
    const int cursor = w.form.browse()->gridCursorRow();
    const QRect cell = w.grid()->headingCellRect(column);
    w.doubleClickHeading(cell.right() + dx, 5);
    QTRY_VERIFY(w.grid()->columnWidth(column) > 25);
    w.settle();
    QCOMPARE(w.order(), (QList<qint64>{0, 1, 2, 3, 4}));
    QVERIFY(!ui(w.form).panel_Detaili()->isVisible());
    QCOMPARE(w.form.browse()->gridCursorRow(), cursor);
    // A single click on the heading afterwards sorts as before.
    w.click(w.grid()->headingCellRect(2).center().x(), 5);
    QCOMPARE(w.model()->recordIndexAt(1), FirstAfterSort[2]);
}

void TestBrowse::nothingForEmptyRowOrStaleIndex()
{
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    w.doubleClickRow(10);
    QCOMPARE(w.form.browse()->gridCursorRow(), 10);
    QVERIFY(!ui(w.form).panel_Detaili()->isVisible());
    QCOMPARE(w.form.detail()->shownRecord(), -1);

    // The listing still names records 0 to 4, but FaultRecords has been replaced by an empty year.
    w.form.browse()->setFaultRecords(std::make_shared<const FaultRecordList>());
    QVERIFY(!w.model()->cell(1, 5).isEmpty());
    w.doubleClickRow(1);
    QVERIFY(!ui(w.form).panel_Detaili()->isVisible());
    QCOMPARE(w.form.detail()->shownRecord(), -1);
    QVERIFY(ui(w.form).ed_inDate()->text().isEmpty());
}

void TestBrowse::enterOpensAndCloseHides()
{
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    w.form.browse()->setGridCursorRow(3);
    w.grid()->setFocus();
    QTest::keyClick(w.grid(), Qt::Key_Return);
    QVERIFY(ui(w.form).panel_Detaili()->isVisible());
    QCOMPARE(w.form.detail()->shownRecord(), 2);
    QTest::mouseClick(ui(w.form).btn_close(), Qt::LeftButton);
    QVERIFY(!ui(w.form).panel_Detaili()->isVisible());
    // The contents stay until the next opening.
    QCOMPARE(ui(w.form).memo_in()->toPlainText(), QStringLiteral("авария"));
    w.form.browse()->setGridCursorRow(1);
    QTest::keyClick(w.grid(), Qt::Key_Enter);
    QCOMPARE(w.form.detail()->shownRecord(), 0);
    QCOMPARE(ui(w.form).ed_atc()->text(), QStringLiteral("АТЦ Варна"));
}

void TestBrowse::panelKeepsDraggedPlace()
{
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    w.doubleClickRow(1);
    QFrame *panel = ui(w.form).panel_Detaili();
    QCOMPARE(panel->pos(), QPoint(128, 56));
    const QPoint grip(5, 5);
    QVERIFY(!panel->childAt(grip));
    QTest::mousePress(panel, Qt::LeftButton, {}, grip);
    QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(40, 25)),
                     panel->mapToGlobal(QPointF(grip + QPoint(40, 25))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &move);
    QTest::mouseRelease(panel, Qt::LeftButton, {}, grip + QPoint(40, 25));
    QCOMPARE(panel->pos(), QPoint(168, 81));
    QTest::mouseClick(ui(w.form).btn_close(), Qt::LeftButton);
    // Sorting and refilling leave the panel alone; the next opening shows it where it was left.
    w.click(w.grid()->headingCellRect(2).center().x(), 5);
    w.load(FiveRecords);
    w.doubleClickRow(3);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->pos(), QPoint(168, 81));
    QCOMPARE(w.form.detail()->shownRecord(), 2);
}

void TestBrowse::panelTabOrderAndLabels()
{
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    w.doubleClickRow(1);
    const QList<QWidget *> expected{
        ui(w.form).ed_inDate(), ui(w.form).ed_inHM(),    ui(w.form).memo_in(),
        ui(w.form).ed_atc(),    ui(w.form).ed_outDate(), ui(w.form).ed_outHM(),
        ui(w.form).memo_out(),  ui(w.form).memo_note(),  ui(w.form).btn_close()};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected[i]);
    }
    QCOMPARE(ui(w.form).Label15()->text(),
             QStringLiteral("Отсрещна страна.\r\nИме на техник,\r\nтелефон и т.н."));
    QCOMPARE(ui(w.form).btn_close()->text(), QStringLiteral("Затвори"));
    QCOMPARE(ui(w.form).Label13()->buddy(), ui(w.form).ed_inDate());
    QCOMPARE(ui(w.form).Label16()->buddy(), ui(w.form).memo_note());
}

void TestBrowse::copySelectedRows()
{
    Window w;
    QVERIFY(w.ready());
    w.load({recordLine({"05.03.2010", "14:30", "Ред едно\x0C\x09Ред \"две\"", "", "", "кабел"}),
            recordLine({"06.03.2010", "09:00", "Шум", "06.03.2010", "10:00", "влага\x09вода"}),
            recordLine({"07.03.2010", "09:00", "Друго"})});
    w.grid()->selectionModel()->clearSelection();
    w.grid()->selectRow(0);
    w.grid()->selectionModel()->select(w.model()->index(1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // An empty row in the selection is left out.
    w.grid()->selectionModel()->select(w.model()->index(9, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QApplication::clipboard()->clear();
    w.grid()->setFocus();
    QTest::keyClick(w.grid(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("№\tВреме Откриване\tОписание на повредата\tВреме Закриване\t"
                            "Причина за повредата\n"
                            "1\t05.03.2010  14:30\t\"Ред едно\nРед \"\"две\"\"\"\t  \tкабел\n"
                            "2\t06.03.2010  09:00\tШум\t06.03.2010  10:00\t\"влага\nвода\"\n"));
}

namespace {

// Text of a panel field, whichever kind of control shows it. A box of several lines is read raw:
// its plain text would turn the note's no-break spaces into spaces.
QString shownText(QWidget *field)
{
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        return edit->text();
    QString text = qobject_cast<QPlainTextEdit *>(field)->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

const QStringList PanelFields{"ed_inDate", "ed_inHM",  "memo_in", "ed_outDate",
                              "ed_outHM",  "memo_out", "ed_atc",  "memo_note"};

} // namespace

void TestBrowse::panelShowsStartOfLongField_data()
{
    QTest::addColumn<int>("field"); // 1..8
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<QString>("note"); // after the first 100,000 characters

    const QByteArray words = *Cp1251::encode(u"Повреда на кабела ");
    const QByteArray word = *Cp1251::encode(u"Ж");
    // 11 bytes: the 100,000th stored character is a CR whose LF follows.
    const QByteArray lines = *Cp1251::encode(u"линия 123") + "\x0c\x09";
    QTest::newRow("description of 99,999") << 3 << words << qsizetype(99'999) << QString();
    QTest::newRow("description of exactly 100,000")
        << 3 << words << qsizetype(100'000) << QString();
    QTest::newRow("description of 100,001")
        << 3 << words << qsizetype(100'001) << QStringLiteral("… (още 1 знак)");
    QTest::newRow("description of 100,002")
        << 3 << words << qsizetype(100'002) << QStringLiteral("… (още 2 знака)");
    QTest::newRow("description of 30 MB") << 3 << words << qsizetype(30'000'000)
                                          << QStringLiteral("… (още 29\u00A0900\u00A0000 знака)");
    QTest::newRow("one unbroken word of 30 MB")
        << 3 << word << qsizetype(30'000'000)
        << QStringLiteral("… (още 29\u00A0900\u00A0000 знака)");
    // The cut falls between a CR and its LF: the CR alone is a line break, the LF is left out.
    QTest::newRow("cause with line breaks, cut inside one")
        << 6 << lines << qsizetype(1'000'000) << QStringLiteral("… (още 900\u00A0000 знака)");
    QTest::newRow("note of 12 MB") << 8 << words << qsizetype(12'345'678)
                                   << QStringLiteral("… (още 12\u00A0245\u00A0678 знака)");
    QTest::newRow("other side of 200,000")
        << 7 << words << qsizetype(200'000) << QStringLiteral("… (още 100\u00A0000 знака)");
    QTest::newRow("opening date of exactly 100,000")
        << 1 << word << qsizetype(100'000) << QString();
    QTest::newRow("closing time of 1 MB")
        << 5 << word << qsizetype(1'000'000) << QStringLiteral("… (още 900\u00A0000 знака)");
}

void TestBrowse::panelShowsStartOfLongField()
{
    QFETCH(int, field);
    QFETCH(QByteArray, pattern);
    QFETCH(qsizetype, length);
    QFETCH(QString, note);
    QList<QByteArray> fields{"05.03.2010", "14:30", "а", "06.03.2010", "08:15", "б", "в", "г"};
    fields[field - 1] = pattern.repeated(length / pattern.size() + 1).left(length);
    QStringList expected;
    for (const QByteArray &stored : std::as_const(fields))
        expected.append(Cp1251::decode(stored));
    // The first 100,000 stored characters; in the boxes of several lines each stored CR LF, CR
    // or LF is one line break.
    QString start = Cp1251::decode(
        QByteArrayView(fields[field - 1]).first(std::min(length, qsizetype(100'000))));
    if (field == 3 || field == 6 || field == 8) {
        start.replace(QStringLiteral("\x0c\x09"), QStringLiteral("\n"));
        start.replace(u'\x0c', u'\n');
        start.replace(u'\x09', u'\n');
    }
    expected[field - 1] = start + note;

    Window w;
    QVERIFY(w.ready());
    w.load({FiveRecords[0], fields.join('^') + '^'});
    w.doubleClickRow(2);
    QVERIFY(ui(w.form).panel_Detaili()->isVisible());
    QCOMPARE(w.form.detail()->shownRecord(), 1);
    for (int i = 0; i < PanelFields.size(); ++i) {
        const QString text = shownText(w.form.findChild<QWidget *>(PanelFields[i]));
        // Compared whole, but reported briefly.
        QVERIFY2(text == expected[i], qPrintable(QStringLiteral("%1: %2 characters ending \"%3\"")
                                                     .arg(PanelFields[i])
                                                     .arg(text.size())
                                                     .arg(text.right(40))));
    }
}

void TestBrowse::panelFieldsAreReadOnly_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : PanelFields)
        QTest::newRow(qPrintable(name)) << name;
}

void TestBrowse::panelFieldsAreReadOnly()
{
    QFETCH(QString, name);
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    w.doubleClickRow(1);
    QWidget *field = w.form.findChild<QWidget *>(name);
    QVERIFY(field);
    const QString before = shownText(field);
    QVERIFY(!before.isEmpty());
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);

    // Typing, deleting, pasting and cutting change nothing.
    QApplication::clipboard()->setText(QStringLiteral("поставено"));
    QTest::keyClicks(field, QStringLiteral("x "));
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QStringLiteral("я"), Qt::NoModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QCOMPARE(shownText(field), before);

    // Selecting with the keyboard and copying still work.
    QApplication::clipboard()->clear();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), before);
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), before.left(1));
    // The panel is still open: none of these keys closed it.
    QVERIFY(ui(w.form).panel_Detaili()->isVisible());
}

void TestBrowse::escapeClosesPanel_data()
{
    QTest::addColumn<QString>("focus"); // object name of the focused control
    QTest::addColumn<bool>("closes");
    for (const QString &name : PanelFields)
        QTest::newRow(qPrintable(name)) << name << true;
    QTest::newRow("btn_close") << QStringLiteral("btn_close") << true;
    // Outside the panel Escape leaves it open.
    QTest::newRow("SGData") << QStringLiteral("SGData") << false;
    QTest::newRow("TVData") << QStringLiteral("TVData") << false;
}

void TestBrowse::escapeClosesPanel()
{
    QFETCH(QString, focus);
    QFETCH(bool, closes);
    Window w;
    QVERIFY(w.ready());
    w.load(FiveRecords);
    w.doubleClickRow(2);
    QVERIFY(ui(w.form).panel_Detaili()->isVisible());
    QWidget *target = w.form.findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key_Escape);
    QCOMPARE(ui(w.form).panel_Detaili()->isVisible(), !closes);
    if (closes) {
        // Back to the grid, on the row the panel was opened from.
        QCOMPARE(QApplication::focusWidget(), ui(w.form).SGData());
        QCOMPARE(w.form.browse()->gridCursorRow(), 2);
        // The panel opens again with Enter.
        QTest::keyClick(w.grid(), Qt::Key_Return);
        QVERIFY(ui(w.form).panel_Detaili()->isVisible());
    }
}

void TestBrowse::titleNamesTheTreesYear_data()
{
    QTest::addColumn<int>("node"); // month 1..12, 0 for the year node
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("listed");
    QTest::newRow("month") << 1 << QStringLiteral("Повреди за месец Януари 2010 г.") << 5;
    QTest::newRow("month without records")
        << 3 << QStringLiteral("Повреди за месец Март 2010 г.") << 0;
    QTest::newRow("year node") << 0 << QStringLiteral("Повреди за 2010 г.") << 5;
}

void TestBrowse::titleNamesTheTreesYear()
{
    QFETCH(int, node);
    QFETCH(QString, title);
    QFETCH(int, listed);
    Window w;
    QVERIFY(w.ready());
    ui(w.form).SEyear()->setValue(2010);
    w.form.browse()->setFaultRecords(sharedYearOf(FiveRecords));
    w.form.browse()->BaseOpen();
    QTreeWidgetItem *root = ui(w.form).TVData()->topLevelItem(0);
    QVERIFY(root);
    QCOMPARE(root->text(0), QStringLiteral("2010"));
    // Another year is being fetched: the year field already names it, the rows are 2010's.
    ui(w.form).SEyear()->setValue(2011);
    ui(w.form).TVData()->setCurrentItem(node == 0 ? root : root->child(node - 1));
    QTRY_COMPARE(ui(w.form).listingTitle()->text(), title);
    QCOMPARE(w.model()->listedCount(), listed);
}

QTEST_MAIN(TestBrowse)
#include "tst_browse.moc"
