// The browse panel's heading sort, its heading menu, and the choice of a record for the detail
// panel.
#include "records/ListingSorter.h"
#include "records/RecordFormat.h"
#include "records/RecordGridModel.h"
#include "ui/browse/BrowsePanel.h"
#include "ui/browse/RecordGridView.h"

#include <QMenu>
#include <utility>

void BrowsePanel::connectSort()
{
    connect(SGData, &RecordGridView::doubleClicked, this, [this] { SGDataDblClick(); });
    // The first release of a double click on a heading has sorted the grid: the panel shows the
    // record that the sort puts in row 1, once the sort has written its rows back.
    connect(SGData, &RecordGridView::headingDoubleClicked, this, [this] {
        if (sorter_->busy())
            panelAfterSort_ = true;
        else
            SGDataDblClick();
    });
    // Enter on a row opens the panel as a double click does.
    connect(SGData, &RecordGridView::enterPressed, this, [this] { SGDataDblClick(); });
    connect(SGData, &RecordGridView::mouseUp, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y) {
                SGDataMouseUp(button, modifiers, x, y);
            });
    connect(SGData, &RecordGridView::headingMenuRequested, this,
            [this](int x, int y, QPoint global) { SGDataHeadingMenu(x, y, global); });

    sorter_ = new ListingSorter(this);
    sorter_->setObjectName(QStringLiteral("listingSorter"));
    connect(sorter_, &ListingSorter::finished, this, [this] { SortDone(); });
    // Whatever replaces the listing supersedes a sort of the listing it replaces.
    connect(SGDataModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] { dropSort(); });
}

void BrowsePanel::dropSort()
{
    sorter_->cancel();
    panelAfterSort_ = false;
}

void BrowsePanel::SGDataDblClick()
{
    const qint64 index = SGDataModel->recordIndexAt(gridCursorRow());
    // A row listed from a year that has since been replaced may name no record any more.
    if (index < 0 || !FaultRecords->isValidIndex(index))
        return;
    // Each field is decoded only as far as it is shown. The grid has usually found the fields of
    // a long record already, when it painted the row.
    emit recordChosen(index, SGDataModel->records() == FaultRecords
                                 ? SGDataModel->fieldsOf(quint32(index))
                                 : RecordFields(FaultRecords->at(index)));
}

int BrowsePanel::headingColumnAt(int X, int Y) const
{
    // The heading row, its bottom line included (the header's last pixel row draws it).
    if (Y < 0 || Y >= SGData->headingHeight())
        return 0;
    if (SGDataModel->gridRowCount() <= 2)
        return 0;
    // Strictly inside, so the first pixel of column 1 and the line after column 4 do not sort.
    constexpr int first = GridColumn::Opening, last = GridColumn::Cause;
    if (X <= SGData->headingCellRect(first).left() || X >= SGData->headingCellRect(last).right())
        return 0;
    int column = first;
    for (int c = first; c <= last; ++c) {
        if (SGData->headingCellRect(c).left() <= X)
            column = c;
    }
    return column;
}

void BrowsePanel::SGDataMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y)
{
    if (const int column = headingColumnAt(X, Y))
        SortStringGrid(column);
}

void BrowsePanel::SGDataHeadingMenu(int X, int Y, QPoint global)
{
    const int column = headingColumnAt(X, Y);
    if (!column)
        return;
    if (!headingMenu_) {
        headingMenu_ = new QMenu(SGData);
        headingMenu_->setObjectName(QStringLiteral("headingMenu"));
        QAction *ascending = headingMenu_->addAction(QStringLiteral("Сортирай възходящо"));
        QAction *descending = headingMenu_->addAction(QStringLiteral("Сортирай низходящо"));
        connect(ascending, &QAction::triggered, this,
                [this] { SortStringGrid(headingMenuColumn_, Qt::AscendingOrder); });
        connect(descending, &QAction::triggered, this,
                [this] { SortStringGrid(headingMenuColumn_, Qt::DescendingOrder); });
    }
    headingMenuColumn_ = column;
    // Shown without waiting: the choice arrives as the action's signal.
    headingMenu_->popup(global);
}

void BrowsePanel::SortStringGrid(int column, Qt::SortOrder order)
{
    const FaultRecordsPtr records = SGDataModel->records();
    if (!records || SGDataModel->listedCount() == 0) {
        dropSort();
        setGridCursorRow(1);
        return;
    }
    // The listing is to be sorted by this heading from now on: a change of the filter while the
    // sort runs sorts its new listing by it too.
    sortedColumn_ = column;
    sortOrder_ = order;
    // A sort still running is superseded: its result would be the order of a request the user
    // has since replaced.
    sorter_->start({records, SGDataModel->listedRecordIndexes(), column, order});
}

void BrowsePanel::SortDone()
{
    ListingSorter::Result done = sorter_->takeResult();
    const bool openPanel = std::exchange(panelAfterSort_, false);
    // The rows of an export under way stay as they were when it started; a listing replaced
    // meanwhile (a new year, another month, the filter) has superseded the sort already, and any
    // other change of the listing makes the result stale as well.
    if (exporting_ || SGDataModel->records() != done.request.records ||
        SGDataModel->listedRecordIndexes() != done.request.rows)
        return;
    // One step: the rows, their numbers and the heading's indicator.
    SGDataModel->setRowOrder(std::move(done.sorted), done.request.column, done.request.order);
    setGridCursorRow(1);
    restoreKept();
    emit listingChanged();
    if (openPanel)
        SGDataDblClick();
}
