// The overview on the real main window (offscreen): the button, the chart series built from the
// numbers, a bar click narrowing the listing, and the workbook's "Обзор" sheet read back with
// openpyxl.
#include "records/Cp1251.h"
#include "records/RecordGridModel.h"
#include "retrieval/YearCache.h"
#include "tests/export/WorkbookReader.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/WaitForExport.h"
#include "tests/support/WindowControls.h"
#include "ui/overview/OverviewPanel.h"
#include "ui/shell/MainWindow.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

QByteArray line(const QStringList &fields)
{
    QByteArray out;
    for (const QString &field : fields)
        out += *Cp1251::encode(field) + '^';
    return out;
}

// March 2010: six records, two open, one cleared in 2 h and two in 4 h, one reversed; April: one
// cleared in 1 h.
QList<QByteArray> yearLines()
{
    return {
        line({"01.03.2010", "08:00", "Няма връзка", "01.03.2010", "10:00", "Кабел", "Варна", ""}),
        line({"02.03.2010", "08:00", "Няма връзка", "02.03.2010", "12:00", "кабел ", "Варна", ""}),
        line({"03.03.2010", "08:00", "Шум", "", "", "", "Русе", ""}),
        line({"04.03.2010", "08:00", "Шум", "  ", "", "", "Русе", ""}),
        line({"05.03.2010", "08:00", "Шум", "05.03.2010", "12:00", "Ток", "Русе", ""}),
        line({"06.03.2010", "08:00", "Шум", "05.03.2010", "12:00", "Ток", "Русе", ""}),
        line({"07.04.2010", "08:00", "Искри", "07.04.2010", "09:00", "Ток", "Шумен", ""}),
    };
}

class Window {
public:
    Window() : form(MainWindow::Options{&seams, false})
    {
        form.show();
        form.activateWindow();
    }
    bool open()
    {
        form.browse()->setFaultRecords(std::make_shared<const FaultRecordList>(
            FaultRecordList::fromBytes(yearLines().join("\r\n") + "\r\n")));
        form.browse()->BaseOpen();
        return QTest::qWaitFor(
            [this] { return ui(form).SGDataModel()->records() == form.records(); });
    }
    void selectYear()
    {
        ui(form).TVData()->setCurrentItem(ui(form).TVData()->topLevelItem(0));
        form.browse()->TVDataChange();
    }
    void selectMonth(int month)
    {
        ui(form).TVData()->setCurrentItem(ui(form).TVData()->topLevelItem(0)->child(month - 1));
        form.browse()->TVDataChange();
    }
    // True once the overview shows numbers rather than "Изчисляване…".
    bool overviewComputed() const
    {
        return QTest::qWaitFor([this] {
            return ui(form).overviewPanel()->findChild<QLabel *>("Label_overviewTotals")->text() !=
                   QStringLiteral("Изчисляване…");
        });
    }
    // Opens the overview and waits for its numbers.
    bool showOverview()
    {
        ui(form).Boverview()->click();
        return ui(form).overviewPanel()->isVisible() && overviewComputed();
    }
    QString overviewTitle() const
    {
        // The panel's title is its first label.
        return ui(form).overviewPanel()->findChildren<QLabel *>().first()->text();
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

template <typename T> T *onlySeries(QChart *chart)
{
    const QList<QAbstractSeries *> series = chart->series();
    return series.size() == 1 ? qobject_cast<T *>(series.first()) : nullptr;
}

QBarSet *barSet(QChart *chart, const QString &name)
{
    for (QAbstractSeries *s : chart->series()) {
        if (auto *bars = qobject_cast<QAbstractBarSeries *>(s)) {
            for (QBarSet *set : bars->barSets()) {
                if (set->objectName() == name)
                    return set;
            }
        }
    }
    return nullptr;
}

QList<double> values(const QBarSet *set)
{
    QList<double> out;
    for (int i = 0; set && i < set->count(); ++i)
        out.append(set->at(i));
    return out;
}

QList<QPointF> points(QChart *chart, const QString &name)
{
    for (QAbstractSeries *s : chart->series()) {
        if (s->objectName() == name)
            return static_cast<QLineSeries *>(s)->points();
    }
    return {};
}

QList<double> monthValues(std::initializer_list<std::pair<int, double>> set)
{
    QList<double> out(12, 0.0);
    for (const auto &[month, value] : set)
        out[month - 1] = value;
    return out;
}

} // namespace

class TestOverviewWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The versions seen are kept in a scratch cache folder.
        QVERIFY(cache_.isValid());
        qputenv("XDG_CACHE_HOME", cache_.path().toUtf8());
    }
    void buttonInTopRow();
    void chartSeries();
    void newYearReplacesTheNumbers();
    void axesTickWholeNumbersOnce_data();
    void axesTickWholeNumbersOnce();
    void barClick_data();
    void barClick();
    void exportedSheet_data();
    void exportedSheet();
    void coversTheYearOfTheTree();
    void followsTheListing();
    void textBarListsWhatItCounted();
    void topLabelsWholeAtStartUpSize_data();
    void topLabelsWholeAtStartUpSize();
    void longTopLabelCutWithTheWholeInItsTooltip();
    void topListsSideBySideEquallyWide_data();
    void topListsSideBySideEquallyWide();
    void onlyChangesCountsNewAndCleared_data();
    void onlyChangesCountsNewAndCleared();

private:
    QTemporaryDir cache_;
};

void TestOverviewWindow::buttonInTopRow()
{
    Window w;
    QCOMPARE(ui(w.form).Boverview()->text(), QStringLiteral("О&бзор"));
    QCOMPARE(ui(w.form).Boverview()->accessibleName(), QStringLiteral("Обзор"));
    QVERIFY(ui(w.form).Boverview()->isVisible());
    QCOMPARE(inWindow(ui(w.form).Boverview()).y(), inWindow(ui(w.form).btn_open()).y());
    // Right of the settings icon, inside the window.
    QVERIFY(inWindow(ui(w.form).Boverview()).x() >= inWindow(ui(w.form).ImageSet()).right());
    QVERIFY(ui(w.form).Boverview()->geometry().right() < w.form.width());
}

void TestOverviewWindow::chartSeries()
{
    Window w;
    QVERIFY(w.open());
    w.selectYear();
    QTRY_COMPARE(ui(w.form).SGDataModel()->listedCount(), 7);
    QVERIFY(w.showOverview());
    OverviewPanel *panel = ui(w.form).overviewPanel();

    // Closed and open stacked per month.
    QVERIFY(onlySeries<QStackedBarSeries>(panel->monthsChart()));
    QCOMPARE(values(barSet(panel->monthsChart(), "closed")), monthValues({{3, 4}, {4, 1}}));
    QCOMPARE(values(barSet(panel->monthsChart(), "open")), monthValues({{3, 2}}));
    // Each month's number under its name, and in the tooltip over its bar with the open ones.
    auto *monthsAxis =
        qobject_cast<QBarCategoryAxis *>(panel->monthsChart()->axes(Qt::Horizontal).first());
    QCOMPARE(monthsAxis->categories().mid(2, 3), (QStringList{"Мар<br>6", "Апр<br>1", "Май<br>0"}));
    auto *monthBars = onlySeries<QStackedBarSeries>(panel->monthsChart());
    emit monthBars->hovered(true, 2, barSet(panel->monthsChart(), "open"));
    QCOMPARE(panel->findChild<QChartView *>("chart_months")->toolTip(),
             QStringLiteral("Март: 6 повреди, 2 незакрити"));

    // March's hours 2, 4, 4 (the reversed record left out): median 4, p90 4; April's 1.
    QCOMPARE(points(panel->hoursChart(), "median"), (QList<QPointF>{{2, 4.0}, {3, 1.0}}));
    QCOMPARE(points(panel->hoursChart(), "p90"), (QList<QPointF>{{2, 4.0}, {3, 1.0}}));
    QCOMPARE(ui(w.form).overviewPanel()->findChild<QLabel *>("Label_overviewInvalid")->text(),
             QStringLiteral("1 запис с невалидни дати"));

    // Top lists: the most frequent at the top, which the axis lists last.
    QCOMPARE(values(barSet(panel->causesChart(), "counts")), (QList<double>{2, 3}));
    QCOMPARE(OverviewPanel::topLabels(panel->stats().causes), (QStringList{"2. Кабел", "1. Ток"}));
    QCOMPARE(values(barSet(panel->otherSidesChart(), "counts")), (QList<double>{1, 2, 4}));
    QCOMPARE(values(barSet(panel->descriptionsChart(), "counts")), (QList<double>{1, 2, 4}));
}

// A newly loaded year (as a fetch hands it over) closes the overview of the former one; opened
// again, it counts the new year.
void TestOverviewWindow::newYearReplacesTheNumbers()
{
    Window w;
    QVERIFY(w.open());
    w.selectYear();
    QTRY_COMPARE(ui(w.form).SGDataModel()->listedCount(), 7);
    QVERIFY(w.showOverview());
    QCOMPARE(ui(w.form).overviewPanel()->stats().records, 7);

    QList<QByteArray> lines = yearLines();
    lines.removeLast();
    lines.removeLast();
    w.form.browse()->setFaultRecords(std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(lines.join("\r\n") + "\r\n")));
    w.form.browse()->BaseOpen();
    // Never the former year's numbers: computed anew at once.
    QVERIFY(ui(w.form).overviewPanel()->isVisible());
    QVERIFY(w.overviewComputed());
    QCOMPARE(ui(w.form).overviewPanel()->stats().records, 5);
}

void TestOverviewWindow::axesTickWholeNumbersOnce_data()
{
    QTest::addColumn<double>("highest"); // the highest value the chart shows
    for (const double highest : {0.4, 1.0, 2.0, 2.5, 3.0, 4.5, 7.0, 12.0, 37.5, 1234.0})
        QTest::addRow("%g", highest) << highest;
}

// The time-to-clear and the count axes tick at whole numbers, each label once, and reach the
// highest value.
void TestOverviewWindow::axesTickWholeNumbersOnce()
{
    QFETCH(double, highest);
    OverviewStats stats;
    stats.months[2].records = qint64(std::ceil(highest));
    stats.months[2].cleared = 1;
    stats.months[2].medianHours = highest / 2;
    stats.months[2].p90Hours = highest;
    stats.records = stats.cleared = stats.months[2].records;
    OverviewPanel panel;
    panel.setStats(stats);
    // The hours: the 90th percentile on the left, the median on a scale of its own at the
    // right, each reaching its highest value without being flattened by the other.
    const auto scaleOf = [&panel](const char *line) {
        for (QAbstractSeries *s : panel.hoursChart()->series()) {
            if (s->objectName() == QLatin1String(line))
                return qobject_cast<QValueAxis *>(s->attachedAxes().last());
        }
        return static_cast<QValueAxis *>(nullptr);
    };
    QVERIFY(scaleOf("p90") && scaleOf("median") && scaleOf("p90") != scaleOf("median"));
    QVERIFY(scaleOf("p90")->max() >= highest && scaleOf("median")->max() >= highest / 2);
    QVERIFY(scaleOf("median")->max() < std::max(2.0, 1.5 * highest));
    QCOMPARE(panel.hoursChart()->axes(Qt::Vertical).size(), 2);
    QList<QAbstractAxis *> axes = panel.hoursChart()->axes(Qt::Vertical);
    axes += panel.monthsChart()->axes(Qt::Vertical);
    for (QAbstractAxis *vertical : axes) {
        const auto *axis = qobject_cast<const QValueAxis *>(vertical);
        QVERIFY(axis);
        QVERIFY(axis->tickCount() >= 2);
        QStringList labels;
        for (int i = 0; i < axis->tickCount(); ++i) {
            const double value =
                axis->min() + i * (axis->max() - axis->min()) / (axis->tickCount() - 1);
            QVERIFY2(std::abs(value - std::round(value)) < 1e-9,
                     qPrintable(QStringLiteral("tick at %1").arg(value)));
            labels << QString::asprintf("%.0f", value);
        }
        QCOMPARE(labels.removeDuplicates(), 0);
    }
}

void TestOverviewWindow::barClick_data()
{
    QTest::addColumn<QString>("chart");
    QTest::addColumn<QString>("set");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("narrowing");
    QTest::addColumn<bool>("onlyOpen");
    QTest::addColumn<QList<qint64>>("listing");
    QTest::newRow("April's bar") << "months"
                                 << "closed" << 3 << "Април"
                                 << "" << false << QList<qint64>{6};
    QTest::newRow("March's open part") << "months"
                                       << "open" << 2 << "Март"
                                       << "" << true << QList<qint64>{2, 3};
    QTest::newRow("a cause") << "causes"
                             << "counts" << 1 << "2010"
                             << "Причина = „Ток“" << false << QList<qint64>{4, 5, 6};
    QTest::newRow("an other side") << "otherSides"
                                   << "counts" << 1 << "2010"
                                   << "Отсрещна страна = „Варна“" << false << QList<qint64>{0, 1};
}

void TestOverviewWindow::barClick()
{
    QFETCH(QString, chart);
    QFETCH(QString, set);
    QFETCH(int, index);
    QFETCH(QString, node);
    QFETCH(QString, narrowing);
    QFETCH(bool, onlyOpen);
    QFETCH(QList<qint64>, listing);

    Window w;
    QVERIFY(w.open());
    w.selectYear();
    QTRY_COMPARE(ui(w.form).SGDataModel()->listedCount(), 7);
    QVERIFY(w.showOverview());
    OverviewPanel *panel = ui(w.form).overviewPanel();
    QChart *target = chart == "months"   ? panel->monthsChart()
                     : chart == "causes" ? panel->causesChart()
                                         : panel->otherSidesChart();
    QBarSet *bars = barSet(target, set);
    QVERIFY(bars);
    emit bars->clicked(index);

    // Back to the grid, narrowed.
    QVERIFY(!panel->isVisible());
    QVERIFY(ui(w.form).ed_filter()->text().isEmpty());
    auto *chip = w.form.findChild<QToolButton *>("btn_fieldEquals");
    QCOMPARE(chip->isVisible(), !narrowing.isEmpty());
    if (!narrowing.isEmpty())
        QCOMPARE(chip->accessibleName(), narrowing);
    QCOMPARE(ui(w.form).cb_onlyOpen()->isChecked(), onlyOpen);
    QCOMPARE(BrowsePanel::nodeName(ui(w.form).TVData()->currentItem()), node);
    QTRY_COMPARE(w.listing(), listing);
}

void TestOverviewWindow::exportedSheet_data()
{
    QTest::addColumn<bool>("overviewShown");
    QTest::addColumn<QString>("counting");
    // The overview's numbers of the very rows exported are taken as they are; without them the
    // export counts on its worker. The sheet is the same.
    QTest::newRow("overview not shown") << false << "the overview counted anew";
    QTest::newRow("overview shown for the listing") << true << "the overview's numbers reused";
}

void TestOverviewWindow::exportedSheet()
{
    QFETCH(bool, overviewShown);
    QFETCH(QString, counting);
    Window w;
    QVERIFY(w.open());
    w.selectYear();
    QTRY_COMPARE(ui(w.form).SGDataModel()->listedCount(), 7);
    if (overviewShown)
        QVERIFY(w.showOverview());
    QLoggingCategory::setFilterRules(QStringLiteral("kelmora.export.info=true"));
    const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QRegularExpression::escape(counting)));
    QTemporaryDir dir;
    w.seams.saveFileName = dir.filePath(QStringLiteral("обзор.xlsx"));
    w.form.exporter()->BexportClick();
    QVERIFY(waitForExport(w.form));
    QVERIFY(QFileInfo::exists(w.seams.saveFileName));

    const QJsonObject book = readWorkbook(w.seams.saveFileName);
    QCOMPARE(book["sheet_names"].toArray().last().toString(), QStringLiteral("Обзор"));
    const QJsonObject overview = book["overview"].toObject();
    const QJsonObject v = overview["values"].toObject();
    QCOMPARE(v["A1"].toString(), QStringLiteral("Обзор: Повреди за 2010 г."));
    QCOMPARE(
        v["A2"].toString(),
        QStringLiteral("Записи: 7 · незакрити: 2 · медиана на времето за отстраняване: 3,0 ч"));
    QCOMPARE(v["A3"].toString(), QStringLiteral("1 запис с невалидни дати"));
    // The month table: March (row 8) and April (row 9).
    QCOMPARE(v["A8"].toString(), QStringLiteral("Март"));
    QCOMPARE(v["B8"].toDouble(), 6.0);
    QCOMPARE(v["C8"].toDouble(), 2.0);
    QCOMPARE(v["D8"].toDouble(), 4.0);
    QCOMPARE(v["E8"].toDouble(), 4.0);
    QCOMPARE(v["E9"].toDouble(), 1.0);
    QVERIFY(!v.contains("E10")); // May: no cleared record, no value
    QCOMPARE(v["A18"].toString(), QStringLiteral("Общо"));
    QCOMPARE(v["B18"].toDouble(), 7.0);
    // The causes' table under it.
    QCOMPARE(v["A20"].toString(), QStringLiteral("Причина"));
    QCOMPARE(v["A21"].toString(), QStringLiteral("Ток"));
    QCOMPARE(v["B21"].toDouble(), 3.0);
    QCOMPARE(v["A22"].toString(), QStringLiteral("Кабел"));

    // Native charts drawn from those tables.
    const QJsonArray charts = overview["charts"].toArray();
    QCOMPARE(charts.size(), 5);
    QCOMPARE(charts[0]["type"].toString(), QStringLiteral("barChart"));
    QCOMPARE(charts[0]["grouping"].toString(), QStringLiteral("stacked"));
    QCOMPARE(charts[0]["series"].toArray().size(), 2);
    QCOMPARE(charts[0]["series"][1]["values"].toString(), QStringLiteral("'Обзор'!$C$6:$C$17"));
    QCOMPARE(charts[1]["type"].toString(), QStringLiteral("lineChart"));
    QCOMPARE(charts[2]["bar_dir"].toString(), QStringLiteral("bar"));
    QCOMPARE(charts[2]["series"][0]["categories"].toString(),
             QStringLiteral("'Обзор'!$A$21:$A$22"));

    // On paper: landscape A4, one page wide, rows of a fixed height.
    const QJsonObject page = overview["page"].toObject();
    QCOMPARE(page["paper_size"].toInt(), 9);
    QCOMPARE(page["orientation"].toString(), QStringLiteral("landscape"));
    QVERIFY(page["fit_to_page"].toBool());
    QCOMPARE(page["fit_to_width"].toInt(), 1);
    QCOMPARE(page["fit_to_height"].toInt(), 0);
    QCOMPARE(overview["row_heights"].toArray(), QJsonArray{15.75});
    // A page holds 33 rows of 15.75 pt between margins of 0.5 in: each chart (216 pt, 13.7
    // rows) starts and ends on one page, below every table, in the first column.
    const int pageRows =
        int((8.27 - page["margins"][0].toDouble() - page["margins"][1].toDouble()) * 72 / 15.75);
    QCOMPARE(pageRows, 33);
    int lastTableRow = 0;
    for (auto it = v.begin(); it != v.end(); ++it)
        lastTableRow = std::max(lastTableRow, it.key().mid(1).toInt() - 1);
    for (const QJsonValue &chart : charts) {
        const int top = chart["anchor_row"].toInt();
        QVERIFY2(top > lastTableRow, qPrintable(QString::number(top)));
        QCOMPARE(top / pageRows, int(std::ceil(top + 216 / 15.75)) / pageRows);
        QCOMPARE(chart["anchor_col"].toInt(), 0);
    }
    // Every month labelled; the top lists read from the first down, values left to right.
    for (int c : {0, 1})
        QCOMPARE(charts[c]["category_label_skip"].toInt(), 1);
    for (int c : {2, 3, 4}) {
        QCOMPARE(charts[c]["category_orientation"].toString(), QStringLiteral("maxMin"));
        QCOMPARE(charts[c]["value_orientation"].toString(), QStringLiteral("minMax"));
    }
}

void TestOverviewWindow::coversTheYearOfTheTree()
{
    Window w;
    QVERIFY(w.open());
    w.selectMonth(4);
    QTRY_COMPARE(ui(w.form).SGDataModel()->listedCount(), 1);
    QVERIFY(w.showOverview());
    OverviewPanel *panel = ui(w.form).overviewPanel();
    // The whole year, though April alone is listed; April marked.
    QCOMPARE(panel->stats().records, 7);
    QCOMPARE(values(barSet(panel->monthsChart(), "closed")), monthValues({{3, 4}, {4, 1}}));
    QCOMPARE(w.overviewTitle(), QStringLiteral("Обзор на 2010 г."));
    for (const char *set : {"closed", "open"})
        QCOMPARE(barSet(panel->monthsChart(), set)->selectedBars(), QList<int>{3});
}

void TestOverviewWindow::followsTheListing()
{
    Window w;
    QVERIFY(w.open());
    w.selectMonth(4);
    QVERIFY(w.showOverview());
    OverviewPanel *panel = ui(w.form).overviewPanel();
    QCOMPARE(panel->stats().records, 7);

    // The filter narrows the year, not only the listed month.
    ui(w.form).ed_filter()->setText(QStringLiteral("Шум"));
    QTRY_COMPARE(w.overviewTitle(), QStringLiteral("Обзор на 2010 г. — филтър: „Шум“"));
    QVERIFY(w.overviewComputed());
    QCOMPARE(panel->stats().records, 5); // four descriptions and "Шумен"
    ui(w.form).cb_onlyOpen()->setChecked(true);
    QTRY_COMPARE(w.overviewTitle(),
                 QStringLiteral("Обзор на 2010 г. — филтър: „Шум“, само незакрити"));
    QVERIFY(w.overviewComputed());
    QCOMPARE(panel->stats().records, 2);
    ui(w.form).ed_filter()->clear();
    ui(w.form).cb_onlyOpen()->setChecked(false);

    // A new year replaces the numbers at once; an empty one closes the overview.
    w.form.browse()->setFaultRecords(
        std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(
            line({"09.05.2010", "08:00", "Искри", "", "", "", "Шумен", ""}) + "\r\n")));
    w.form.browse()->BaseOpen();
    QVERIFY(w.overviewComputed());
    QTRY_COMPARE(panel->stats().records, 1);
    QCOMPARE(panel->stats().open, 1);
    w.form.browse()->setFaultRecords(std::make_shared<const FaultRecordList>());
    w.form.browse()->BaseOpen();
    QVERIFY(!panel->isVisible());
}

void TestOverviewWindow::textBarListsWhatItCounted()
{
    // "Ток" three times (in other letter case and with spaces around it), and texts holding it.
    const auto record = [](const QString &day, const QString &cause) {
        return line({day, "08:00", "Шум", day, "10:00", cause, "Русе", ""});
    };
    Window w;
    w.form.browse()->setFaultRecords(
        std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(
            QList<QByteArray>{record("01.05.2011", "Ток"), record("02.05.2011", "  ток "),
                              record("03.05.2011", "Токов удар"), record("04.05.2011", "ТОК"),
                              record("05.06.2011", "Без ток"), record("06.06.2011", "Кабел")}
                .join("\r\n"))));
    w.form.browse()->BaseOpen();
    w.selectMonth(5);
    QVERIFY(w.showOverview());
    OverviewPanel *panel = ui(w.form).overviewPanel();
    QCOMPARE(panel->stats().causes.front().text, QStringLiteral("Ток"));
    QCOMPARE(panel->stats().causes.front().count, 3);
    QBarSet *bars = barSet(panel->causesChart(), "counts");
    // The axis lists the most frequent last.
    emit bars->clicked(bars->count() - 1);
    QTRY_COMPARE(w.form.findChild<QLabel *>("Label_shown")->text(),
                 QStringLiteral("Показани 3 от 6 записа"));
    QCOMPARE(w.listing(), (QList<qint64>{0, 1, 3}));
    // The export's title names the narrowing; a click on it lists the year again.
    QVERIFY(w.form.browse()->ExportTitle().endsWith(QStringLiteral(" — Причина = „Ток“")));
    w.form.findChild<QToolButton *>("btn_fieldEquals")->click();
    QTRY_COMPARE(ui(w.form).SGDataModel()->listedCount(), 6);
    QVERIFY(!w.form.findChild<QToolButton *>("btn_fieldEquals")->isVisible());
}

// The category labels a chart shows, as painted ("1. …" texts; the bars' own numbers and the title
// aside), top to bottom.
QStringList shownTopLabels(QChartView *view)
{
    QList<std::pair<qreal, QString>> labels;
    for (QGraphicsItem *item : view->scene()->items()) {
        QString text;
        if (auto *rich = dynamic_cast<QGraphicsTextItem *>(item))
            text = rich->toPlainText();
        else if (auto *plain = dynamic_cast<QGraphicsSimpleTextItem *>(item))
            text = plain->text();
        if (item->isVisible() && text.contains(QStringLiteral(". "))) {
            // Wrapped labels read as one line.
            labels.append({item->sceneBoundingRect().top(), text.simplified()});
        }
    }
    std::sort(labels.begin(), labels.end());
    QStringList out;
    for (const auto &label : labels)
        out << label.second;
    return out;
}

void TestOverviewWindow::topLabelsWholeAtStartUpSize_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<int>("width"); // 0: the start-up size
    // Ten texts of 29 characters each: the stem and a letter of its own.
    const QString sentence = QStringLiteral("Повреда при отсрещната стран");
    const QString capitals = QStringLiteral("ШУМ ПО ЛИНИЯТА КЪМ ЦЕНТРАЛАТА");
    QTest::newRow("sentence") << sentence << 0;
    QTest::newRow("capitals") << capitals << 0;
    // One of the widest letters throughout.
    QTest::newRow("one word") << QStringLiteral("Ж").repeated(28) << 0;
    // The three lists side by side.
    QTest::newRow("sentence, 1280 px") << sentence << 1280;
    QTest::newRow("capitals, 1280 px") << capitals << 1280;
    QTest::newRow("sentence, 1366 px") << sentence << 1366;
    QTest::newRow("capitals, 1366 px") << capitals << 1366;
}

// At the window's start-up size every top-ten label of fewer than 30 characters is shown whole
// (numbered), in each of the three lists, under its chart's whole title; at 1280 and 1366 px too,
// where the lists stand side by side.
void TestOverviewWindow::topLabelsWholeAtStartUpSize()
{
    QFETCH(QString, stem);
    QFETCH(int, width);
    stem = stem.left(28);
    const QString letters = QStringLiteral("абвгдежзий");
    QList<QByteArray> lines;
    QStringList texts;
    for (int i = 0; i < 10; ++i) {
        const QString text = stem + letters[i];
        QCOMPARE(text.size(), 29);
        texts << text;
        // The i-th text 20 - i times, so the ranks are fixed.
        for (int n = 0; n < 20 - i; ++n) {
            const QString day = QStringLiteral("%1.05.2010").arg(n + 1, 2, 10, QChar(u'0'));
            lines << line({day, "08:00", text, day, "10:00", text, text, ""});
        }
    }
    Window w;
    // The start-up size: 772 px wide with the frame.
    QVERIFY(w.form.frameGeometry().width() <= 772);
    QVERIFY(w.form.width() >= 760);
    if (width > 0) {
        w.form.releaseDesignedSize();
        w.form.resize(width, 740);
        QTRY_COMPARE(ui(w.form).overviewPanel()->width(), width - 14);
    }
    w.form.browse()->setFaultRecords(std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(lines.join("\r\n") + "\r\n")));
    w.form.browse()->BaseOpen();
    w.selectYear();
    QVERIFY(w.showOverview());
    QStringList expected;
    for (int i = 0; i < 10; ++i)
        expected << QStringLiteral("%1. %2").arg(i + 1).arg(texts[i]);

    auto *tabs = ui(w.form).overviewPanel()->findChild<QTabWidget *>("tabs_overviewTop");
    QList<QChartView *> views;
    for (const char *name : {"chart_causes", "chart_descriptions", "chart_otherSides"})
        views << ui(w.form).overviewPanel()->findChild<QChartView *>(name);
    const QStringList chartTitles = {QStringLiteral("Най-чести причини"),
                                     QStringLiteral("Най-чести описания"),
                                     QStringLiteral("Най-чести отсрещни страни")};
    for (qsizetype v = 0; v < views.size(); ++v) {
        QChartView *view = views[v];
        if (tabs->isVisible())
            tabs->setCurrentWidget(view);
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        QVERIFY(view->isVisible());
        QTRY_COMPARE(shownTopLabels(view), expected);
        // The chart's title whole, once.
        QStringList titles;
        for (QGraphicsItem *item : view->scene()->items()) {
            QString text;
            if (auto *rich = dynamic_cast<QGraphicsTextItem *>(item))
                text = rich->toPlainText();
            else if (auto *plain = dynamic_cast<QGraphicsSimpleTextItem *>(item))
                text = plain->text();
            if (item->isVisible() && text.startsWith(u'Н'))
                titles << text;
        }
        QCOMPARE(titles, QStringList{chartTitles[v]});
        // Inside the view, not cut at its left edge.
        for (QGraphicsItem *item : view->scene()->items()) {
            if (item->isVisible() && (dynamic_cast<QGraphicsTextItem *>(item) ||
                                      dynamic_cast<QGraphicsSimpleTextItem *>(item))) {
                const QRect shown = view->mapFromScene(item->sceneBoundingRect()).boundingRect();
                QVERIFY(shown.left() >= 0 && shown.right() <= view->width());
            }
        }
    }
}

// A text too long for the label column is cut at its end; its tooltip holds it whole.
void TestOverviewWindow::longTopLabelCutWithTheWholeInItsTooltip()
{
    const QString cause = QStringLiteral("Прекъснат кабел при изкопни работи на ") +
                          QStringLiteral("улица „Цар Симеон“ между номера 12 и 48, край училището");
    Window w;
    w.form.browse()->setFaultRecords(
        std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(
            line({"01.05.2010", "08:00", "Шум", "01.05.2010", "10:00", cause, "Русе", ""}) +
            "\r\n")));
    w.form.browse()->BaseOpen();
    w.selectYear();
    QVERIFY(w.showOverview());
    auto *view = ui(w.form).overviewPanel()->findChild<QChartView *>("chart_causes");
    QTRY_COMPARE(shownTopLabels(view).size(), 1);
    const QString shown = shownTopLabels(view).first();
    QVERIFY2(shown.endsWith(u'…') && shown.size() >= 33, qPrintable(shown));
    QVERIFY(cause.startsWith(shown.mid(3).chopped(1).trimmed()));
    QStringList tips;
    for (QGraphicsItem *item : view->scene()->items()) {
        if (!item->toolTip().isEmpty())
            tips << item->toolTip();
    }
    QCOMPARE(tips, QStringList{QStringLiteral("1. ") + cause});
}

void TestOverviewWindow::topListsSideBySideEquallyWide_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("1280 px") << 1280;
    QTest::newRow("1366 px") << 1366;
    QTest::newRow("1920 px") << 1920;
}

// Side by side, the three top lists take equal widths whatever the lengths of their texts (long
// causes, one-word descriptions, other sides of middling length) and whichever of them was the
// tab on show before the window was widened.
void TestOverviewWindow::topListsSideBySideEquallyWide()
{
    QFETCH(int, width);
    QList<QByteArray> lines;
    for (int i = 0; i < 10; ++i) {
        const QString day = QStringLiteral("%1.05.2010").arg(i + 1, 2, 10, QChar(u'0'));
        const QString n = QString::number(i);
        lines << line({day, "08:00", "Шум" + n, day, "10:00",
                       "Прекъсната оптична линия при изкопни работи край гарата " + n,
                       "АТЦ Варна, дежурен " + n, ""});
    }
    Window w;
    w.form.browse()->setFaultRecords(std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(lines.join("\r\n") + "\r\n")));
    w.form.browse()->BaseOpen();
    w.selectYear();
    // First at the start-up size, as tabs (the causes' tab shown), then widened.
    QVERIFY(w.showOverview());
    auto *tabs = ui(w.form).overviewPanel()->findChild<QTabWidget *>("tabs_overviewTop");
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    QTRY_VERIFY(tabs->isVisible());
    w.form.overview()->OverviewClose();
    w.form.releaseDesignedSize();
    w.form.resize(width, 740);
    QTRY_COMPARE(ui(w.form).overviewPanel()->width(), width - 14);
    QVERIFY(w.showOverview());
    QTRY_VERIFY(!tabs->isVisible());
    QList<QChartView *> views;
    for (const char *name : {"chart_causes", "chart_descriptions", "chart_otherSides"})
        views << ui(w.form).overviewPanel()->findChild<QChartView *>(name);
    const auto widths = [&views] {
        return QStringLiteral("%1, %2, %3 px")
            .arg(views[0]->width())
            .arg(views[1]->width())
            .arg(views[2]->width());
    };
    QTRY_VERIFY2(std::abs(views[0]->width() - views[1]->width()) <= 1 &&
                     std::abs(views[1]->width() - views[2]->width()) <= 1,
                 qPrintable(widths()));
    QVERIFY2(views[0]->width() * 3 >= ui(w.form).overviewPanel()->width() - 20,
             qPrintable(widths()));
}

void TestOverviewWindow::onlyChangesCountsNewAndCleared_data()
{
    QTest::addColumn<bool>("overviewShown");
    QTest::addColumn<QString>("counting");
    QTest::newRow("overview not shown") << false << "the overview counted anew";
    QTest::newRow("overview shown for the listing") << true << "the overview's numbers reused";
}

// Under "Само промените" the overview counts the changes alone, each month's new, cleared and
// changed ones, in the window and in the exported sheet; off, it is the overview of the year.
void TestOverviewWindow::onlyChangesCountsNewAndCleared()
{
    QFETCH(bool, overviewShown);
    QFETCH(QString, counting);
    // The version seen: two open faults in March, two closed in January. The next: one March
    // fault cleared, one January cause changed, one January record gone, a new one in January and
    // one in March.
    const QList<QByteArray> seen = {
        line({"01.03.2010", "08:00", "Авария", "", "", "", "АТЦ Варна", ""}),
        line({"02.03.2010", "09:00", "Кабел", "", "", "", "АТЦ Варна", ""}),
        line({"05.01.2010", "10:00", "Гръм", "06.01.2010", "11:00", "Дъжд", "", ""}),
        line({"06.01.2010", "10:00", "Прекъсване", "07.01.2010", "11:00", "Вятър", "", ""}),
    };
    const QList<QByteArray> next = {
        line({"01.03.2010", "08:00", "Авария", "", "", "", "АТЦ Варна", ""}),
        line({"02.03.2010", "09:00", "Кабел", "03.03.2010", "12:00", "Влага", "АТЦ Варна", ""}),
        line({"05.01.2010", "10:00", "Гръм", "06.01.2010", "11:00", "Мълния", "", ""}),
        line({"10.01.2010", "07:00", "Нова в януари", "", "", "", "", ""}),
        line({"03.03.2010", "07:00", "Нова в март", "", "", "", "", ""}),
    };
    Window w;
    auto *changesLine = ui(w.form).find<QLabel>("Label_changes");
    const auto showVersion = [&](const QList<QByteArray> &lines) {
        changesLine->clear();
        w.form.browse()->setNextYearKey(YearCacheKey{
            QStringLiteral("ftp.example"), QStringLiteral("21"), QStringLiteral("/log"),
            QStringLiteral("op"), QStringLiteral("y2010.zip"), false});
        w.form.browse()->setFaultRecords(std::make_shared<const FaultRecordList>(
            FaultRecordList::fromBytes(lines.join("\r\n") + "\r\n")));
        w.form.browse()->BaseOpen();
        w.selectYear();
        return QTest::qWaitFor([&] { return !changesLine->text().isEmpty(); }) &&
               QTest::qWaitFor([&] {
                   return ui(w.form).SGDataModel()->records() == w.form.browse()->records();
               });
    };
    QVERIFY(showVersion(seen));
    QVERIFY(showVersion(next));
    QVERIFY2(changesLine->text().endsWith(QStringLiteral("2 нови, 1 отстранен, 1 променен, "
                                                         "1 премахнат")),
             qPrintable(changesLine->text()));
    auto *onlyChanges = ui(w.form).find<QCheckBox>("cb_onlyChanges");
    onlyChanges->setChecked(true);
    QTRY_COMPARE(ui(w.form).SGDataModel()->listedCount(), 4);

    OverviewPanel *panel = ui(w.form).overviewPanel();
    if (overviewShown) {
        QVERIFY(w.showOverview());
        QCOMPARE(w.overviewTitle(), QStringLiteral("Обзор на 2010 г. — само промените"));
        QCOMPARE(panel->stats().records, 4);
        // Each month's bar split by state; the height and the number under it are the month's.
        QVERIFY(onlySeries<QStackedBarSeries>(panel->monthsChart()));
        QCOMPARE(values(barSet(panel->monthsChart(), "added")), monthValues({{1, 1}, {3, 1}}));
        QCOMPARE(values(barSet(panel->monthsChart(), "nowCleared")), monthValues({{3, 1}}));
        QCOMPARE(values(barSet(panel->monthsChart(), "changed")), monthValues({{1, 1}}));
        QVERIFY(!barSet(panel->monthsChart(), "closed"));
        auto *monthsAxis =
            qobject_cast<QBarCategoryAxis *>(panel->monthsChart()->axes(Qt::Horizontal).first());
        QCOMPARE(monthsAxis->categories().first(), QStringLiteral("Яну<br>2"));
        emit onlySeries<QStackedBarSeries>(panel->monthsChart())
            ->hovered(true, 2, barSet(panel->monthsChart(), "added"));
        QCOMPARE(panel->findChild<QChartView *>("chart_months")->toolTip(),
                 QStringLiteral("Март: 2 повреди, 1 незакрити\nОт последния преглед: 1 нови, "
                                "1 отстранени, 0 променени"));
        QVERIFY(panel->findChild<QLabel *>("Label_overviewTotals")
                    ->text()
                    .endsWith(QStringLiteral(" · нови: 2 · отстранени: 1")));
    }

    QLoggingCategory::setFilterRules(QStringLiteral("kelmora.export.info=true"));
    const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QRegularExpression::escape(counting)));
    QTemporaryDir dir;
    w.seams.saveFileName = dir.filePath(QStringLiteral("промени.xlsx"));
    w.form.exporter()->BexportClick();
    QVERIFY(waitForExport(w.form));
    const QJsonObject book = readWorkbook(w.seams.saveFileName);
    const QJsonObject v = book["overview"].toObject()["values"].toObject();
    QCOMPARE(v["A1"].toString(), QStringLiteral("Обзор: Повреди за 2010 г. — само промените"));
    QVERIFY(v["A2"].toString().endsWith(QStringLiteral(" · нови: 2 · отстранени: 1")));
    // The months' table with the states after its other columns: January (row 6), March (row
    // 8), the totals (row 18).
    QCOMPARE(v["G5"].toString(), QStringLiteral("Нови"));
    QCOMPARE(v["H5"].toString(), QStringLiteral("Отстранени"));
    QCOMPARE(v["I5"].toString(), QStringLiteral("Променени"));
    const std::map<QString, double> cells = {{"B6", 2}, {"G6", 1},  {"H6", 0},  {"I6", 1},
                                             {"B8", 2}, {"G8", 1},  {"H8", 1},  {"I8", 0},
                                             {"G9", 0}, {"G18", 2}, {"H18", 1}, {"I18", 1}};
    for (const auto &[cell, value] : cells)
        QCOMPARE(v[cell].toDouble(-1), value);

    // Off: the overview of the whole year, as always.
    onlyChanges->setChecked(false);
    QTRY_COMPARE(ui(w.form).SGDataModel()->listedCount(), 5);
    if (overviewShown) {
        QTRY_COMPARE(w.overviewTitle(), QStringLiteral("Обзор на 2010 г."));
        QVERIFY(w.overviewComputed());
        QCOMPARE(panel->stats().records, 5);
        QVERIFY(!panel->stats().sinceSeen);
        QCOMPARE(values(barSet(panel->monthsChart(), "closed")), monthValues({{1, 1}, {3, 1}}));
        QVERIFY(!barSet(panel->monthsChart(), "added"));
        QVERIFY(!panel->findChild<QLabel *>("Label_overviewTotals")
                     ->text()
                     .contains(QStringLiteral("нови")));

        // On again: a month's bar, whichever part, lists that month's changes.
        onlyChanges->setChecked(true);
        QTRY_VERIFY(panel->stats().sinceSeen);
        emit barSet(panel->monthsChart(), "added")->clicked(2);
        QVERIFY(!panel->isVisible());
        QTRY_COMPARE(ui(w.form).SGDataModel()->listedCount(), 2);
        QCOMPARE(w.form.browse()->selectedMonth(), 3);
        QVERIFY(onlyChanges->isChecked() && !ui(w.form).cb_onlyOpen()->isChecked());
    }
}

QTEST_MAIN(TestOverviewWindow)
#include "tst_overviewwindow.moc"
