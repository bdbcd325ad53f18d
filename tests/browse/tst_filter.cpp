// The filter above the record grid, on the real main window (offscreen): the listing it makes,
// the counts beside it, and sorting, the detail panel, copying and the export on that listing.
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "records/Cp1251.h"
#include "records/RecordFilter.h"
#include "records/RecordGridModel.h"
#include "tests/export/WorkbookReader.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/retrieval/ZipMaker.h"
#include "tests/support/RecordBuilders.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitForExport.h"
#include "tests/support/WindowControls.h"
#include "tools/gendata/YearDataGenerator.h"
#include "ui/browse/MatchHighlightDelegate.h"
#include "ui/browse/RecordGridView.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <numeric>

namespace {

const QString LongDescription =
    QStringLiteral("Дълго описание на повредата, което не се побира в колоната: ").repeated(4);

// March 2010 (records 0..3 and the fillers), one April record (4), one long description (5).
QList<QByteArray> yearLines()
{
    QList<QByteArray> lines = {
        recordLine({"01.03.2010", "08:00", "Прекъснат кабел към АТЦ Варна", "01.03.2010", "12:00",
                    "Багер", "Иванов", ""}),
        recordLine({"02.03.2010", "09:00", "Няма връзка", "", "", "", "АТЦ Шумен", ""}),
        recordLine({"03.03.2010", "10:00", QStringLiteral("Кабел\x0c\tповреда Шумен"), "  ", "", "",
                    "", "бележка"}),
        recordLine(
            {"04.03.2010", "11:00", "Авария захранване", "04.03.2010", "15:00", "Ток", "", ""}),
        recordLine({"05.04.2010", "12:00", "кабел април", "", "", "", "", ""}),
        recordLine({"06.03.2010", "13:00", LongDescription, "06.03.2010", "14:00", "", "", ""}),
    };
    // 35 closed fillers of March in reverse date order, so that a sort moves them.
    for (int i = 0; i < 35; ++i) {
        const QString day = QStringLiteral("%1.03.2010").arg(28 - i % 28, 2, 10, QLatin1Char('0'));
        lines.append(
            recordLine({day, QStringLiteral("07:%1").arg(i, 2, 10, QLatin1Char('0')),
                        QStringLiteral("Пълнеж %1").arg(99 - i), day, "08:00", "", "", ""}));
    }
    return lines;
}
constexpr int MarchCount = 40;
constexpr int YearCount = 41;

FaultRecordsPtr makeYear(const QList<QByteArray> &lines)
{
    return sharedYearOf(lines);
}

class Window {
public:
    Window() : form(MainWindow::Options{&seams, false})
    {
        form.show();
        form.activateWindow();
    }

    // As a fetch ends: the records replaced, then BaseOpen, and the tree's delay lists March.
    bool open(const QList<QByteArray> &lines)
    {
        form.browse()->setFaultRecords(makeYear(lines));
        form.browse()->BaseOpen();
        return QTest::qWaitFor(
            [this] { return ui(form).SGDataModel()->records() == form.records(); });
    }
    void select(int depthFirstIndex)
    {
        QTreeWidgetItem *root = ui(form).TVData()->topLevelItem(0);
        ui(form).TVData()->setCurrentItem(depthFirstIndex == 0 ? root
                                                               : root->child(depthFirstIndex - 1));
        form.browse()->TVDataChange();
    }
    QList<qint64> listing() const
    {
        QList<qint64> out;
        for (int row = 1; row <= ui(form).SGDataModel()->listedCount(); ++row)
            out.append(ui(form).SGDataModel()->recordIndexAt(row));
        return out;
    }

    RecordingSeams seams;
    MainWindow form;
};

// Types text into a widget key by key (QTest's own typing takes Latin-1 only).
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 i = from; i <= to; ++i)
        out.append(i);
    return out;
}

// The row-number column as Qt's own delegate paints it in the heading's colours.
class PlainRowNumbers : public QStyledItemDelegate {
protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->backgroundBrush = option->palette.button();
        option->state &= ~QStyle::State_Selected;
    }
};

} // namespace

class TestFilter : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void emptyFilterListsAsBefore();
    void filterNarrowsTheListing_data();
    void filterNarrowsTheListing();
    void sortPanelAndCopyOnFilteredListing();
    void filterChangeKeepsTheHeadingSort();
    void exportNamesTheFilterAndWritesFilteredRows();
    void newYearKeepsTheFilter();
    void fetchFromAServerKeepsTheFilter();
    void ctrlFAndEscape();
    void wholeYearSearchedOffTheUiThread();
    void highlightAndTooltip();
    void unhighlightedCellsPaintAsTheStyle();
    void hiddenWithTheTree();
    void gridGrowsWithTheWindowAndSizeIsRemembered();

private:
    std::unique_ptr<ScratchFolder> work_;
};

void TestFilter::init()
{
    // Each case starts at the designed size: a size remembered by an earlier case would change
    // the window.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kelmora"),
              QStringLiteral("kelmora"))
        .remove(QStringLiteral("window"));
    work_ = std::make_unique<ScratchFolder>();
    QVERIFY(work_->isValid());
}

void TestFilter::cleanup()
{
    work_.reset();
}

void TestFilter::emptyFilterListsAsBefore()
{
    Window w;
    QVERIFY(w.open(yearLines()));
    QTreeWidgetItem *root = ui(w.form).TVData()->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("2010"));
    QCOMPARE(root->child(2)->text(0), QStringLiteral("Март (%1)").arg(MarchCount));
    QCOMPARE(root->child(3)->text(0), QStringLiteral("Април (1)"));
    QCOMPARE(root->child(0)->text(0), QStringLiteral("Януари (0)"));
    QCOMPARE(BrowsePanel::nodeName(root->child(2)), QStringLiteral("Март"));
    QCOMPARE(ui(w.form).TVData()->currentItem(), root->child(2));

    // March in file order, the cursor on its last record, the label naming the month only.
    QList<qint64> march = range(0, 3);
    march += range(5, YearCount - 1);
    QCOMPARE(w.listing(), march);
    QCOMPARE(ui(w.form).SGDataModel()->gridRowCount(), MarchCount + 1);
    QCOMPARE(w.form.browse()->gridCursorRow(), MarchCount);
    QCOMPARE(ui(w.form).listingTitle()->text(), QStringLiteral("Повреди за месец Март 2010 г."));
    QCOMPARE(ui(w.form).Label_shown()->text(),
             QStringLiteral("Показани %1 от %1 записа").arg(MarchCount));
    QCOMPARE(w.form.browse()->ExportTitle(), ui(w.form).listingTitle()->text());

    // The year node lists the whole year; SGRefresh reads the node's name, not its count.
    w.select(0);
    QCOMPARE(w.listing(), range(0, YearCount - 1));
    ui(w.form).TVData()->setCurrentItem(root->child(3));
    w.form.browse()->SGRefresh(CursorPlacement{CursorPlacement::FirstRow});
    QCOMPARE(w.listing(), QList<qint64>{4});
    QCOMPARE(ui(w.form).listingTitle()->text(), QStringLiteral("Повреди за месец Април 2010 г."));
}

void TestFilter::filterNarrowsTheListing_data()
{
    QTest::addColumn<int>("node"); // depth-first index: 0 the year, 3 March
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("onlyOpen");
    QTest::addColumn<QList<qint64>>("expected");
    QTest::addColumn<int>("scope");
    QTest::newRow("word") << 3 << "кабел" << false << QList<qint64>{0, 2} << MarchCount;
    QTest::newRow("upper case, two fields")
        << 3 << "КАБЕЛ шумен" << false << QList<qint64>{2} << MarchCount;
    QTest::newRow("phrase") << 3 << "\"към атц\"" << false << QList<qint64>{0} << MarchCount;
    QTest::newRow("whole year") << 0 << "кабел" << false << QList<qint64>{0, 2, 4} << YearCount;
    QTest::newRow("only open") << 3 << "" << true << QList<qint64>{1, 2} << MarchCount;
    QTest::newRow("only open, whole year")
        << 0 << "" << true << QList<qint64>{1, 2, 4} << YearCount;
    QTest::newRow("word and only open")
        << 3 << "шумен" << true << QList<qint64>{1, 2} << MarchCount;
    QTest::newRow("nothing") << 3 << "пясък" << false << QList<qint64>{} << MarchCount;
    QTest::newRow("28 and more") << 3 << "пълнеж" << false << range(6, YearCount - 1) << MarchCount;
}

void TestFilter::filterNarrowsTheListing()
{
    QFETCH(int, node);
    QFETCH(QString, text);
    QFETCH(bool, onlyOpen);
    QFETCH(QList<qint64>, expected);
    QFETCH(int, scope);
    Window w;
    QVERIFY(w.open(yearLines()));
    w.select(node);
    const QString title = ui(w.form).listingTitle()->text();
    typeText(ui(w.form).ed_filter(), text);
    ui(w.form).cb_onlyOpen()->setChecked(onlyOpen);

    QCOMPARE(w.listing(), expected);
    const int n = int(expected.size());
    // The grid's row invariant holds for the filtered listing.
    QCOMPARE(ui(w.form).SGDataModel()->gridRowCount(), n >= 28 ? n + 1 : 31);
    for (int row = n + 1; row < ui(w.form).SGDataModel()->gridRowCount(); ++row)
        QVERIFY(ui(w.form).SGDataModel()->cell(row, 5).isEmpty());
    QCOMPARE(w.form.browse()->gridCursorRow(), std::max(n, 1));
    QCOMPARE(ui(w.form).Label_shown()->text(),
             QStringLiteral("Показани %1 от %2 записа").arg(n).arg(scope));
    QCOMPARE(ui(w.form).listingTitle()->text(), title);

    // Clearing the field lists the period as before.
    ui(w.form).cb_onlyOpen()->setChecked(false);
    ui(w.form).ed_filter()->clear();
    QCOMPARE(ui(w.form).SGDataModel()->listedCount(), scope);
    QCOMPARE(ui(w.form).Label_shown()->text(),
             QStringLiteral("Показани %1 от %1 записа").arg(scope));
}

void TestFilter::sortPanelAndCopyOnFilteredListing()
{
    Window w;
    QVERIFY(w.open(yearLines()));
    ui(w.form).ed_filter()->setText(QStringLiteral("пълнеж"));
    QCOMPARE(w.listing(), range(6, YearCount - 1));

    // Sort by the description: "Пълнеж 65" .. "Пълнеж 99", the last record first.
    const QRect heading = ui(w.form).SGData()->headingCellRect(2);
    w.form.browse()->SGDataMouseUp(Qt::LeftButton, {}, heading.center().x(), heading.center().y());
    QList<qint64> reversed;
    for (qint64 i = YearCount - 1; i >= 6; --i)
        reversed.append(i);
    QCOMPARE(w.listing(), reversed);
    QCOMPARE(ui(w.form).SGDataModel()->cell(1, 0), QStringLiteral("1"));
    QCOMPARE(w.form.browse()->gridCursorRow(), 1);

    // The detail panel shows the record of the cursor row of the filtered, sorted listing.
    w.form.browse()->SGDataDblClick();
    QVERIFY(ui(w.form).panel_Detaili()->isVisible());
    QCOMPARE(w.form.detail()->shownRecord(), qint64(YearCount - 1));
    QCOMPARE(ui(w.form).ed_inDate()->text(), ui(w.form).SGDataModel()->cell(1, 1).left(10));

    // Ctrl+C copies the filtered rows only.
    w.form.detail()->btn_closeClick();
    ui(w.form).SGData()->setFocus();
    ui(w.form).SGData()->selectAll();
    QTest::keyClick(ui(w.form).SGData(), Qt::Key_C, Qt::ControlModifier);
    const QStringList copied =
        QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(copied.size(), 1 + 35);
    QVERIFY(copied[1].contains(QStringLiteral("Пълнеж 65")));
    for (const QString &row : copied.mid(1))
        QVERIFY2(row.contains(QStringLiteral("Пълнеж")), qPrintable(row));
}

void TestFilter::filterChangeKeepsTheHeadingSort()
{
    Window w;
    QVERIFY(w.open(yearLines()));
    const auto sortBy = [&w](int column) {
        const QRect heading = ui(w.form).SGData()->headingCellRect(column);
        w.form.browse()->SGDataMouseUp(Qt::LeftButton, {}, heading.center().x(),
                                       heading.center().y());
    };
    QList<qint64> fillersSorted;
    for (qint64 i = YearCount - 1; i >= 6; --i)
        fillersSorted.append(i);
    // March by its description: Авария, Дълго, Кабел, Няма, Прекъснат, then Пълнеж 65 .. 99.
    sortBy(2);
    const QList<qint64> marchSorted = QList<qint64>{3, 5, 2, 1, 0} + fillersSorted;
    QCOMPARE(w.listing(), marchSorted);

    // Each new filtered listing is sorted by that heading again, narrower or wider.
    typeText(ui(w.form).ed_filter(), QStringLiteral("ка"));
    QCOMPARE(w.listing(), (QList<qint64>{2, 1, 0}));
    QCOMPARE(w.form.browse()->gridCursorRow(), 1);
    ui(w.form).ed_filter()->setText(QStringLiteral("пълнеж"));
    QCOMPARE(w.listing(), fillersSorted);
    ui(w.form).cb_onlyOpen()->setChecked(true);
    ui(w.form).ed_filter()->clear();
    QCOMPARE(w.listing(), (QList<qint64>{2, 1}));
    ui(w.form).cb_onlyOpen()->setChecked(false);
    QCOMPARE(w.listing(), marchSorted);

    // By the cause: the empty ones first, by opening date, then Багер and Ток.
    sortBy(4);
    typeText(ui(w.form).ed_filter(), QStringLiteral("а"));
    QCOMPARE(w.listing(), (QList<qint64>{1, 2, 5, 0, 3}));

    // Another month, or the same one chosen again, lists in file order.
    ui(w.form).ed_filter()->clear();
    w.select(4);
    w.select(3);
    QCOMPARE(w.listing(), QList<qint64>({0, 1, 2, 3}) + range(5, YearCount - 1));
    typeText(ui(w.form).ed_filter(), QStringLiteral("ка"));
    QCOMPARE(w.listing(), (QList<qint64>{0, 1, 2}));
}

void TestFilter::exportNamesTheFilterAndWritesFilteredRows()
{
    Window w;
    QVERIFY(w.open(yearLines()));
    typeText(ui(w.form).ed_filter(), QStringLiteral("кабел"));
    ui(w.form).cb_onlyOpen()->setChecked(true);
    QCOMPARE(w.listing(), QList<qint64>{2});
    w.seams.saveFileName = work_->filePath(QStringLiteral("filtered.xlsx"));
    const qsizetype before = w.seams.messages.size();
    w.form.exporter()->BexportClick();
    QVERIFY(waitForExport(w.form));
    QCOMPARE(w.seams.messages.size(), before + 1);
    QCOMPARE(w.seams.messages.last().kind, MessageKind::Information);

    const QJsonObject book = readWorkbook(w.seams.saveFileName);
    const QJsonObject cells = book["cells"].toObject();
    QCOMPARE(cells["A1"].toObject()["value"].toString(),
             QStringLiteral("Повреди за месец Март 2010 г. — „кабел“, само незакрити"));
    // One filtered record in row 4, then the empty formatted row.
    QCOMPARE(cells["A4"].toObject()["value"].toString(), QStringLiteral("03.03.2010"));
    QCOMPARE(cells["C4"].toObject()["value"].toString(), QStringLiteral("Кабел\nповреда Шумен"));
    QCOMPARE(book["max_row"].toInt(), 5);
    QVERIFY(cells["A5"].toObject()["value"].isNull() ||
            cells["A5"].toObject()["value"].toString().isEmpty());
}

void TestFilter::newYearKeepsTheFilter()
{
    Window w;
    QVERIFY(w.open(yearLines()));
    ui(w.form).ed_filter()->setText(QStringLiteral("шумен"));
    QCOMPARE(w.listing(), (QList<qint64>{1, 2}));

    // Another year arrives: the field keeps its text and the new March is listed through it.
    QList<QByteArray> next = {
        recordLine({"10.03.2010", "08:00", "Друго", "", "", "", "", ""}),
        recordLine({"11.03.2010", "08:00", "Шумен отново", "", "", "", "", ""}),
        recordLine({"12.03.2010", "08:00", "Варна", "", "", "", "", ""}),
    };
    QVERIFY(w.open(next));
    QCOMPARE(ui(w.form).ed_filter()->text(), QStringLiteral("шумен"));
    QTRY_COMPARE(w.listing(), QList<qint64>{1});
    QCOMPARE(ui(w.form).Label_shown()->text(), QStringLiteral("Показани 1 от 3 записа"));
    QCOMPARE(ui(w.form).TVData()->topLevelItem(0)->child(2)->text(0), QStringLiteral("Март (3)"));
}

void TestFilter::fetchFromAServerKeepsTheFilter()
{
    // A year 2010 on a real FTP server, fetched by Open while a filter is typed.
    const QString root = work_->filePath(QStringLiteral("server"));
    QVERIFY(QDir().mkpath(root + "/new"));
    const QList<QByteArray> fetched = {
        recordLine({"10.03.2010", "08:00", "Друго", "", "", "", "", ""}),
        recordLine({"11.03.2010", "08:00", "Шумен отново", "10.03.2010", "", "", "", ""}),
        recordLine({"12.03.2010", "08:00", "Варна", "", "", "", "АТЦ ШУМЕН", ""}),
        recordLine({"13.04.2010", "08:00", "Шумен през април", "", "", "", "", ""}),
    };
    QVERIFY(writeZip(root + "/new/2010net.dat.zip", {{"2010net.dat", fetched.join("\r\n")}}));
    ServerProcess ftp;
    const QStringList out =
        ftp.start(ServerProcess::python(),
                  {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/serve.py"), "--root",
                   root, "--user", "demo:secret"},
                  QString());
    QVERIFY2(!out.isEmpty() && out.first().startsWith("PORT "), qPrintable(out.join('|')));
    const QString host = "127.0.0.1:" + out.first().mid(5);
    QCOMPARE(ProfileStore::save(QLatin1String(ProfileStore::FileName),
                                {QStringList{"new", host, "demo", ScramblePassword("secret"),
                                             "/new", "net", "Нова", "1", "0", ""}
                                     .join('^') +
                                 '^'})
                 .why(),
             QString());

    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    QVERIFY(w.open(yearLines()));
    typeText(ui(w.form).ed_filter(), QStringLiteral("шумен"));
    ui(w.form).cb_onlyOpen()->setChecked(true);
    QCOMPARE(w.listing(), (QList<qint64>{1, 2}));

    ui(w.form).cb_link()->setCurrentIndex(0);
    w.form.cb_linkSelect();
    ui(w.form).SEyear()->setValue(2010);
    w.form.fetchBar()->btn_openClick();
    QTRY_VERIFY_WITH_TIMEOUT(!w.form.fetchRunning() && ui(w.form).btn_open()->isEnabled(), 30000);
    QVERIFY2(w.seams.messages.isEmpty(), qPrintable(w.seams.messageTexts().join('|')));
    QCOMPARE(w.form.records()->size(), 4);
    // The fetched March is listed through the same filter; the tree counts the month's records.
    QCOMPARE(ui(w.form).ed_filter()->text(), QStringLiteral("шумен"));
    QVERIFY(ui(w.form).cb_onlyOpen()->isChecked());
    QTRY_COMPARE(ui(w.form).SGDataModel()->records(), w.form.records());
    QTRY_COMPARE(w.listing(), QList<qint64>{2});
    QCOMPARE(ui(w.form).Label_shown()->text(), QStringLiteral("Показани 1 от 3 записа"));
    QCOMPARE(ui(w.form).TVData()->topLevelItem(0)->child(2)->text(0), QStringLiteral("Март (3)"));
    QCOMPARE(ui(w.form).TVData()->topLevelItem(0)->child(3)->text(0), QStringLiteral("Април (1)"));
    // The whole fetched year through the filter.
    w.select(0);
    QTRY_COMPARE(w.listing(), (QList<qint64>{2, 3}));
    QCOMPARE(ui(w.form).Label_shown()->text(), QStringLiteral("Показани 2 от 4 записа"));
}

void TestFilter::ctrlFAndEscape()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    QVERIFY(w.open(yearLines()));
    ui(w.form).SGData()->setFocus();
    QTest::keyClick(ui(w.form).SGData(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(ui(w.form).ed_filter()->hasFocus());
    QCOMPARE(ui(w.form).ed_filter()->accessibleName(), QStringLiteral("Филтър"));
    typeText(ui(w.form).ed_filter(), QStringLiteral("авария"));
    QCOMPARE(w.listing(), QList<qint64>{3});
    QTest::keyClick(ui(w.form).ed_filter(), Qt::Key_Escape);
    QCOMPARE(ui(w.form).ed_filter()->text(), QString());
    QCOMPARE(ui(w.form).SGDataModel()->listedCount(), MarchCount);
}

void TestFilter::wholeYearSearchedOffTheUiThread()
{
    YearDataOptions options;
    options.records = 80000;
    options.year = 2010;
    const QByteArray bytes = YearDataGenerator::generate(options);
    Window w;
    QVERIFY(w.open(QList<QByteArray>{bytes.chopped(2)}));
    w.select(0);
    QCOMPARE(ui(w.form).SGDataModel()->listedCount(), 80000);

    // Two quick keystrokes: the first search is overtaken, the second one's result is listed.
    typeText(ui(w.form).ed_filter(), QStringLiteral("ка"));
    QVERIFY(ui(w.form).recordFilter()->busy());
    const FilterQuery query = FilterQuery::parse(u"ка", false);
    std::vector<quint32> all(80000);
    std::iota(all.begin(), all.end(), 0u);
    const auto expected = RecordFiltering::filter(*w.form.records(), all, query);
    QVERIFY(!expected->empty());
    QTRY_COMPARE(ui(w.form).SGDataModel()->listedRecordIndexes().size(), expected->size());
    QVERIFY(ui(w.form).SGDataModel()->listedRecordIndexes() == *expected);
    QCOMPARE(ui(w.form).Label_shown()->text(),
             QStringLiteral("Показани %1 от 80000 записа").arg(expected->size()));
}

void TestFilter::highlightAndTooltip()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    QVERIFY(w.open(yearLines()));
    ui(w.form).ed_filter()->setText(QStringLiteral("описание"));
    QCOMPARE(w.listing(), QList<qint64>{5});
    auto *delegate =
        qobject_cast<MatchHighlightDelegate *>(ui(w.form).SGData()->itemDelegateForColumn(2));
    QVERIFY(delegate);
    QCOMPARE(RecordFiltering::matchRanges(LongDescription, delegate->query()).size(), 4);
    // The painted grid shows the highlight colour where the match is.
    const QImage shot = ui(w.form).SGData()->viewport()->grab().toImage();
    const QRect cell = ui(w.form).SGData()->visualRect(ui(w.form).SGDataModel()->index(0, 2));
    bool highlighted = false;
    for (int x = cell.left(); x < cell.right() && !highlighted; ++x)
        highlighted = shot.pixelColor(x, cell.center().y()) == QColor(255, 230, 90);
    QVERIFY(highlighted);

    // A cell cut short by its column shows its whole text as a tooltip; a short one does not.
    QHelpEvent help(QEvent::ToolTip, cell.center(),
                    ui(w.form).SGData()->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(ui(w.form).SGData()->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), LongDescription);
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    const QRect shortCell = ui(w.form).SGData()->visualRect(ui(w.form).SGDataModel()->index(0, 1));
    QHelpEvent shortHelp(QEvent::ToolTip, shortCell.center(),
                         ui(w.form).SGData()->viewport()->mapToGlobal(shortCell.center()));
    QApplication::sendEvent(ui(w.form).SGData()->viewport(), &shortHelp);
    QTest::qWait(100);
    QVERIFY(!QToolTip::isVisible());
}

void TestFilter::unhighlightedCellsPaintAsTheStyle()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    QVERIFY(w.open(yearLines()));
    RecordGridView *grid = ui(w.form).SGData();
    // Short, cut-short (the long description, dates in a narrow column), stored line breaks,
    // a selected row and the current cell.
    grid->setColumnWidth(1, 60);
    grid->selectRow(3);
    grid->setCurrentIndex(ui(w.form).SGDataModel()->index(3, 2));
    // Qt's own delegate, in the row-number column with that column's colours.
    QStyledItemDelegate plain;
    PlainRowNumbers plainNumbers;
    QAbstractItemDelegate *program = grid->itemDelegateForColumn(2);
    QAbstractItemDelegate *programNumbers = grid->itemDelegateForColumn(0);
    QVERIFY(qobject_cast<MatchHighlightDelegate *>(program));
    QVERIFY(qobject_cast<MatchHighlightDelegate *>(programNumbers));
    const auto paintWith = [&](QAbstractItemDelegate *delegate) {
        grid->setItemDelegateForColumn(0, delegate == program ? programNumbers : &plainNumbers);
        for (int column = 1; column < RecordGridModel::ColumnCount; ++column)
            grid->setItemDelegateForColumn(column, delegate);
        return grid->viewport()->grab().toImage();
    };
    const QImage byStyle = paintWith(&plain);
    // The first painting lays the texts out, the second reuses them: both as the style paints.
    QCOMPARE(paintWith(program), byStyle);
    QCOMPARE(paintWith(program), byStyle);
    // A filter that matches none of the shown cells' texts, cleared again: still the same.
    ui(w.form).ed_filter()->setText(QStringLiteral("Пълнеж"));
    ui(w.form).ed_filter()->clear();
    grid->selectRow(3);
    grid->setCurrentIndex(ui(w.form).SGDataModel()->index(3, 2));
    QCOMPARE(paintWith(program), byStyle);
}

void TestFilter::hiddenWithTheTree()
{
    Window w;
    QVERIFY(ui(w.form).ed_filter()->isVisible());
    // The layout of old connections hides the tree, and the filter with it.
    w.form.browse()->setShown(false);
    QVERIFY(!ui(w.form).ed_filter()->isVisible());
    QVERIFY(!ui(w.form).cb_onlyOpen()->isVisible());
    QVERIFY(!ui(w.form).Label_shown()->isVisible());
    w.form.browse()->setShown(true);
    QVERIFY(ui(w.form).ed_filter()->isVisible());
    QVERIFY(ui(w.form).cb_onlyOpen()->isVisible());
}

void TestFilter::gridGrowsWithTheWindowAndSizeIsRemembered()
{
    QSize remembered;
    {
        Window w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        QVERIFY(w.open(yearLines()));
        const QSize designedGrid = ui(w.form).SGData()->size();
        const QSize designedWindow = w.form.size();
        QCOMPARE(designedGrid.width(), 738);
        // Larger: the grid keeps its distances to the right and bottom edges.
        w.form.resize(designedWindow + QSize(200, 100));
        QTRY_COMPARE(ui(w.form).SGData()->size(), designedGrid + QSize(200, 100));
        QCOMPARE(inWindow(ui(w.form).Label_shown()).right(), inWindow(ui(w.form).SGData()).right());
        // The listing and its row count do not change with the size.
        QCOMPARE(ui(w.form).SGDataModel()->listedCount(), MarchCount);
        remembered = w.form.size();
        QVERIFY(w.form.close());
    }
    // The next start opens at the remembered size.
    Window next;
    QVERIFY(QTest::qWaitForWindowExposed(&next.form));
    QTRY_COMPARE(next.form.size(), remembered);
}

QTEST_MAIN(TestFilter)
#include "tst_filter.moc"
