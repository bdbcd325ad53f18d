// TForm1 handlers of the year/month tree and the record grid listing.
#include "app/Unit1.h"

#include "app/UiSeams.h"
#include "records/MonthNames.h"
#include "records/RecordGridModel.h"
#include "records/RecordGridView.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

void TForm1::setupRecords()
{
    // Each change of selection restarts the 50 ms delay, so only the last of a quick series
    // refills the grid.
    connect(TVData, &QTreeWidget::currentItemChanged, this,
            [this] { TVDataChangeDelay->start(); });
    connect(TVDataChangeDelay, &QTimer::timeout, this, [this] { TVDataChange(); });
}

void TForm1::setFaultRecords(FaultRecordsPtr records)
{
    FaultRecords = records ? std::move(records) : std::make_shared<const FaultRecordList>();
}

void TForm1::ButtonsEn()
{
    btn_open->setEnabled(true);
    setExportEnabled(true);
}

void TForm1::BaseOpen()
{
    ButtonsEn();
    TVDataRefresh();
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
        Label2->clear();
        return;
    }
    {
        const QSignalBlocker blocker(TVData);
        TVData->setUpdatesEnabled(false);
        TVData->clear();
        auto *root = new QTreeWidgetItem(TVData, QStringList(SEyear->text()));
        for (const QString &name : MonthNames())
            new QTreeWidgetItem(root, QStringList(name));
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
    Label2->setText(listing.title);
    Label2->adjustSize();

    SGDataModel->setListing(FaultRecords,
                            ListRecords(*FaultRecords, listing.wholeYear, listing.month));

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
        SGDataLoad(node->text(0), rowChoice);
}

void TForm1::TVDataChange()
{
    QTreeWidgetItem *node = TVData->currentItem();
    if (!node)
        return;
    if (SortInProgress) {
        // A sort is writing its rows back; refill once it is done.
        TVDataChangeDelay->start();
        return;
    }
    SGDataLoad(node->text(0), -2);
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
    SGData->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    SGData->scrollTo(index);
}
