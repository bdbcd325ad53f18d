// TForm1 handlers of the year/month tree and the record grid listing.
#include "app/UiSeams.h"
#include "app/Unit1.h"
#include "overview/OverviewPanel.h"
#include "records/ListingSorter.h"
#include "records/MonthNames.h"
#include "records/RecordGridModel.h"
#include "records/RecordGridView.h"

#include <QEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <array>

namespace {

// The grid of new connections grows and shrinks with the window from its designed size, keeping
// its distances to the window's right and bottom edges.
constexpr int MinGridWidth = 300;
constexpr int MinGridHeight = 120;

// Sizes the grid (and the count beside its title) with the window.
class GridFollowsWindow : public QObject {
public:
    explicit GridFollowsWindow(TForm1 *form) : QObject(form), form_(form)
    {
        form->installEventFilter(this);
    }

    void fit()
    {
        // A window too short to show the grid (the layout of old connections) leaves it as it is.
        if (form_->height() <= form_->SGData->y())
            return;
        const QSize grid = form_->gridSizeFor(form_->size());
        if (!grid.isValid())
            return;
        form_->SGData->resize(std::max(MinGridWidth, grid.width()),
                              std::max(MinGridHeight, grid.height()));
        if (form_->Label_shown) {
            const QRect grid = form_->SGData->geometry();
            form_->Label_shown->move(grid.right() + 1 - form_->Label_shown->width(),
                                     form_->Label_shown->y());
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == form_ && event->type() == QEvent::Resize)
            fit();
        return false;
    }

private:
    TForm1 *form_;
};

} // namespace

void TForm1::setupRecords()
{
    new GridFollowsWindow(this);
    // Each change of selection restarts the 50 ms delay, so only the last of a quick series
    // refills the grid.
    connect(TVData, &QTreeWidget::currentItemChanged, this, [this] { TVDataChangeDelay->start(); });
    connect(TVDataChangeDelay, &QTimer::timeout, this, [this] { TVDataChange(); });
    // Row numbers of a year of millions of records fit.
    SGData->fitRowNumbers(7);
    setupFilter();
}

void TForm1::setFaultRecords(FaultRecordsPtr records)
{
    FaultRecords = records ? std::move(records) : std::make_shared<const FaultRecordList>();
    // A sort of the former year's listing is of no use any more.
    if (sorter_)
        dropSort();
    // The overview counted the former year: it leaves it at once (computed anew, or closed).
    if (overviewPanel)
        OverviewFollowListing();
}

void TForm1::ButtonsEn()
{
    btn_open->setEnabled(true);
    // The export belongs to the browsing layout: a year that arrives while the old connections'
    // layout is on show (the connection was switched during the fetch) leaves it disabled.
    setExportEnabled(!OldLinkType);
}

void TForm1::BaseOpen()
{
    ButtonsEn();
    TVDataRefresh();
    // A shown overview leaves the previous year at once.
    OverviewFollowListing();
    TVData->setFocus();
    if (TVData->topLevelItemCount() == 0)
        return;
    TVData->expandAll();
    const int month = seams().today().month();
    QTreeWidgetItem *node = TVData->topLevelItem(0)->child(month - 1);
    if (node)
        TVData->setCurrentItem(node);
}

void TForm1::TVDataRefresh()
{
    if (FaultRecords->isEmpty()) {
        // A year without records: show an empty view rather than the previous year's rows,
        // whose record indexes no longer name records.
        {
            const QSignalBlocker blocker(TVData);
            TVData->clear();
        }
        TVDataChangeDelay->stop();
        SGDataModel->clearListing();
        listingTitle_.clear();
        Label2->clear();
        Label_shown->clear();
        return;
    }
    {
        const QSignalBlocker blocker(TVData);
        TVData->setUpdatesEnabled(false);
        TVData->clear();
        auto *root = new QTreeWidgetItem(TVData, QStringList(SEyear->text()));
        root->setData(0, Qt::UserRole, SEyear->text());
        // Month nodes show their record count; the month's name stays the node's name.
        std::array<int, 13> counts{};
        for (qsizetype i = 0; i < FaultRecords->size(); ++i) {
            const quint16 month = FaultRecords->month(i);
            if (month >= 1 && month <= 12)
                ++counts[month];
        }
        for (int m = 1; m <= 12; ++m) {
            const QString &name = MonthNames().at(m - 1);
            const QString text =
                name + QStringLiteral(" (") + QString::number(counts[size_t(m)]) + u')';
            auto *node = new QTreeWidgetItem(root, QStringList(text));
            node->setData(0, Qt::UserRole, name);
        }
        TVData->setUpdatesEnabled(true);
    }
    // Adding or removing nodes cancels a pending change report.
    TVDataChangeDelay->stop();
    TVData->update();
}

void TForm1::SGDataLoad(const QString &nodeText, int rowChoice)
{
    // The listed rows are those of the year the tree was built for; the year field may already
    // name another one (a year being fetched), so the title takes the tree's root.
    const QTreeWidgetItem *root = TVData->topLevelItem(0);
    const ListingChoice listing = ChooseListing(nodeText, root ? root->text(0) : SEyear->text());
    listingTitle_ = listing.title;
    Label2->setText(listingTitle_);
    Label2->adjustSize();

    const int month = listing.wholeYear ? 0 : listing.month;
    listPeriod(month, ListRecords(*FaultRecords, listing.wholeYear, month), rowChoice);
}

void TForm1::placeGridCursor(int rowChoice)
{
    const int listed = SGDataModel->listedCount();
    if (rowChoice == -2) {
        setGridCursorRow(1);
        setGridCursorRow(listed > 0 ? listed : 1);
    } else if (rowChoice == 0) {
        setGridCursorRow(1);
    } else {
        setGridCursorRow(rowChoice);
    }
}

void TForm1::SGRefresh(int rowChoice)
{
    if (QTreeWidgetItem *node = TVData->currentItem())
        SGDataLoad(nodeName(node), rowChoice);
}

void TForm1::TVDataChange()
{
    QTreeWidgetItem *node = TVData->currentItem();
    if (!node)
        return;
    SGDataLoad(nodeName(node), -2);
}

int TForm1::gridCursorRow() const
{
    const QModelIndex current = SGData->currentIndex();
    return current.isValid() ? RecordGridModel::gridRow(current.row()) : 1;
}

void TForm1::setGridCursorRow(int gridRow)
{
    const int row = RecordGridModel::modelRow(gridRow);
    if (row < 0 || row >= SGDataModel->rowCount())
        return;
    const QModelIndex index = SGDataModel->index(row, 1);
    SGData->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    SGData->scrollTo(index);
}
