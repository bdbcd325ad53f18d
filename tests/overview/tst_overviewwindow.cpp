// The overview on the real main window (offscreen): the button, the chart series built from the
// numbers, a bar click narrowing the listing, and the workbook's "Обзор" sheet read back with
// openpyxl.
#include "app/Unit1.h"
#include "overview/OverviewPanel.h"
#include "records/Cp1251.h"
#include "records/RecordGridModel.h"
#include "tests/export/WorkbookReader.h"
#include "tests/support/RecordingSeams.h"

#include <QBarSet>
#include <QChart>
#include <QCheckBox>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QValueAxis>
#include <cmath>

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
    Window() : form(TForm1::Options{&seams, false})
    {
        form.show();
        form.activateWindow();
    }
    bool open()
    {
        form.setFaultRecords(std::make_shared<const FaultRecordList>(
            FaultRecordList::fromBytes(yearLines().join("\r\n") + "\r\n")));
        form.BaseOpen();
        return QTest::qWaitFor([this] { return form.SGDataModel->records() == form.FaultRecords; });
    }
    void selectYear()
    {
        form.TVData->setCurrentItem(form.TVData->topLevelItem(0));
        form.TVDataChange();
    }
    // Opens the overview of the listing and waits for its numbers.
    bool showOverview()
    {
        form.Boverview->click();
        return form.overviewPanel->isVisible() && QTest::qWaitFor([this] {
                   return form.overviewPanel->stats().records == form.SGDataModel->listedCount();
               });
    }
    QList<qint64> listing() const
    {
        QList<qint64> out;
        for (int row = 1; row <= form.SGDataModel->listedCount(); ++row)
            out.append(form.SGDataModel->recordIndexAt(row));
        return out;
    }
    RecordingSeams seams;
    TForm1 form;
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
    void buttonInTopRow();
    void chartSeries();
    void newYearClosesTheOverview();
    void axesTickWholeNumbersOnce_data();
    void axesTickWholeNumbersOnce();
    void barClick_data();
    void barClick();
    void exportedSheet();
};

void TestOverviewWindow::buttonInTopRow()
{
    Window w;
    QCOMPARE(w.form.Boverview->text(), QStringLiteral("Обзор"));
    QCOMPARE(w.form.Boverview->accessibleName(), QStringLiteral("Обзор"));
    QVERIFY(w.form.Boverview->isVisible());
    QCOMPARE(w.form.Boverview->y(), w.form.btn_open->y());
    // Right of the settings icon, inside the window.
    QVERIFY(w.form.Boverview->x() >= w.form.ImageSet->geometry().right());
    QVERIFY(w.form.Boverview->geometry().right() < w.form.width());
}

void TestOverviewWindow::chartSeries()
{
    Window w;
    QVERIFY(w.open());
    w.selectYear();
    QTRY_COMPARE(w.form.SGDataModel->listedCount(), 7);
    QVERIFY(w.showOverview());
    OverviewPanel *panel = w.form.overviewPanel;

    // Closed and open stacked per month.
    QVERIFY(onlySeries<QStackedBarSeries>(panel->monthsChart()));
    QCOMPARE(values(barSet(panel->monthsChart(), "closed")), monthValues({{3, 4}, {4, 1}}));
    QCOMPARE(values(barSet(panel->monthsChart(), "open")), monthValues({{3, 2}}));

    // March's hours 2, 4, 4 (the reversed record left out): median 4, p90 4; April's 1.
    QCOMPARE(points(panel->hoursChart(), "median"), (QList<QPointF>{{2, 4.0}, {3, 1.0}}));
    QCOMPARE(points(panel->hoursChart(), "p90"), (QList<QPointF>{{2, 4.0}, {3, 1.0}}));
    QCOMPARE(w.form.overviewPanel->findChild<QLabel *>("Label_overviewInvalid")->text(),
             QStringLiteral("1 запис с невалидни дати"));

    // Top lists: the most frequent at the top, which the axis lists last.
    QCOMPARE(values(barSet(panel->causesChart(), "counts")), (QList<double>{2, 3}));
    QCOMPARE(OverviewPanel::topLabels(panel->stats().causes), (QStringList{"2. Кабел", "1. Ток"}));
    QCOMPARE(values(barSet(panel->otherSidesChart(), "counts")), (QList<double>{1, 2, 4}));
    QCOMPARE(values(barSet(panel->descriptionsChart(), "counts")), (QList<double>{1, 2, 4}));
}

// A newly loaded year (as a fetch hands it over) closes the overview of the former one; opened
// again, it counts the new year.
void TestOverviewWindow::newYearClosesTheOverview()
{
    Window w;
    QVERIFY(w.open());
    w.selectYear();
    QTRY_COMPARE(w.form.SGDataModel->listedCount(), 7);
    QVERIFY(w.showOverview());
    QCOMPARE(w.form.overviewPanel->stats().records, 7);

    QList<QByteArray> lines = yearLines();
    lines.removeLast();
    lines.removeLast();
    w.form.setFaultRecords(std::make_shared<const FaultRecordList>(
        FaultRecordList::fromBytes(lines.join("\r\n") + "\r\n")));
    w.form.BaseOpen();
    QVERIFY(!w.form.overviewPanel->isVisible());
    w.selectYear();
    QTRY_COMPARE(w.form.SGDataModel->listedCount(), 5);
    QVERIFY(w.showOverview());
    QCOMPARE(w.form.overviewPanel->stats().records, 5);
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
    for (QChart *chart : {panel.hoursChart(), panel.monthsChart()}) {
        const QList<QAbstractAxis *> axes = chart->axes(Qt::Vertical);
        QCOMPARE(axes.size(), 1);
        const auto *axis = qobject_cast<const QValueAxis *>(axes.first());
        QVERIFY(axis);
        QVERIFY(axis->tickCount() >= 2);
        QVERIFY(axis->max() >= highest);
        QStringList labels;
        for (int i = 0; i < axis->tickCount(); ++i) {
            const double value =
                axis->min() + i * (axis->max() - axis->min()) / (axis->tickCount() - 1);
            QVERIFY2(std::abs(value - std::round(value)) < 1e-9,
                     qPrintable(QStringLiteral("%1: tick at %2").arg(chart->title()).arg(value)));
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
    QTest::addColumn<QString>("filter");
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
                             << "\"Ток\"" << false << QList<qint64>{4, 5, 6};
    QTest::newRow("an other side") << "otherSides"
                                   << "counts" << 1 << "2010"
                                   << "\"Варна\"" << false << QList<qint64>{0, 1};
}

void TestOverviewWindow::barClick()
{
    QFETCH(QString, chart);
    QFETCH(QString, set);
    QFETCH(int, index);
    QFETCH(QString, node);
    QFETCH(QString, filter);
    QFETCH(bool, onlyOpen);
    QFETCH(QList<qint64>, listing);

    Window w;
    QVERIFY(w.open());
    w.selectYear();
    QTRY_COMPARE(w.form.SGDataModel->listedCount(), 7);
    QVERIFY(w.showOverview());
    OverviewPanel *panel = w.form.overviewPanel;
    QChart *target = chart == "months"   ? panel->monthsChart()
                     : chart == "causes" ? panel->causesChart()
                                         : panel->otherSidesChart();
    QBarSet *bars = barSet(target, set);
    QVERIFY(bars);
    emit bars->clicked(index);

    // Back to the grid, narrowed.
    QVERIFY(!panel->isVisible());
    QCOMPARE(w.form.ed_filter->text(), filter);
    QCOMPARE(w.form.cb_onlyOpen->isChecked(), onlyOpen);
    QCOMPARE(TForm1::nodeName(w.form.TVData->currentItem()), node);
    QTRY_COMPARE(w.listing(), listing);
}

void TestOverviewWindow::exportedSheet()
{
    Window w;
    QVERIFY(w.open());
    w.selectYear();
    QTRY_COMPARE(w.form.SGDataModel->listedCount(), 7);
    QTemporaryDir dir;
    w.seams.saveFileName = dir.filePath(QStringLiteral("обзор.xlsx"));
    w.form.BexportClick();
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
}

QTEST_MAIN(TestOverviewWindow)
#include "tst_overviewwindow.moc"
