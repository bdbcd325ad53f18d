#include "ui/browse/BrowsePanel.h"

#include "records/MonthNames.h"
#include "records/RecordGridModel.h"
#include "ui/browse/ElidedLabel.h"
#include "ui/browse/MatchHighlightDelegate.h"
#include "ui/browse/RecordGridView.h"
#include "ui/shell/UiSeams.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <array>

namespace {

// The grid gives up no more than this when the window is made small.
constexpr QSize MinGridSize(300, 120);

} // namespace

BrowsePanel::BrowsePanel(UiSeams &seams, QWidget *window)
    : QObject(window), seams_(seams), FaultRecords(std::make_shared<const FaultRecordList>())
{
    setObjectName(QStringLiteral("browsePanel"));
    createTree(window);
    createGrid(window);
    createFilter(window);
    createTitle(window);
    createChanges(window);
    connectSort();
}

void BrowsePanel::createTree(QWidget *window)
{
    TVData = new QTreeWidget(window);
    TVData->setObjectName(QStringLiteral("TVData"));
    TVData->setFixedSize(190, 185);
    TVData->setHeaderHidden(true);
    TVData->setIndentation(19);
    TVData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TVData->setSelectionMode(QAbstractItemView::SingleSelection);
    TVData->setAccessibleName(QStringLiteral("Година и месеци"));
    TVData->setToolTip(QStringLiteral("Ctrl+PgUp / Ctrl+PgDn: предишният / следващият месец."));

    TVDataChangeDelay = new QTimer(this);
    TVDataChangeDelay->setObjectName(QStringLiteral("treeChangeDelay"));
    TVDataChangeDelay->setSingleShot(true);
    TVDataChangeDelay->setInterval(50);
    // Each change of selection restarts the 50 ms delay, so only the last of a quick series
    // refills the grid.
    connect(TVData, &QTreeWidget::currentItemChanged, this, [this] { TVDataChangeDelay->start(); });
    connect(TVDataChangeDelay, &QTimer::timeout, this, [this] { TVDataChange(); });
}

void BrowsePanel::createGrid(QWidget *window)
{
    SGData = new RecordGridView(window);
    SGData->setObjectName(QStringLiteral("SGData"));
    SGData->setAccessibleName(QStringLiteral("Повреди"));
    SGDataModel = new RecordGridModel(this);
    SGData->setModel(SGDataModel);
    SGData->setMinimumSize(MinGridSize);
    const int widths[RecordGridModel::ColumnCount] = {35, 98, 240, 98, 240, 0};
    for (int c = 0; c < RecordGridModel::ColumnCount; ++c)
        SGData->setColumnWidth(c, widths[c]);
    // The record index column is the grid's own bookkeeping, never shown.
    SGData->setColumnHidden(GridColumn::RecordIndex, true);
    // The description and the cause take the width the window gives beyond the designed one.
    SGData->setStretchColumns(GridColumn::Description, GridColumn::Cause);
    // Row numbers of a year of millions of records fit.
    SGData->fitRowNumbers(7);
    SGDataModel->setHeadings({QStringLiteral("№"), QStringLiteral("Време Откриване"),
                              QStringLiteral("Описание на повредата"),
                              QStringLiteral("Време Закриване"),
                              QStringLiteral("Причина за повредата"), QStringLiteral("№ Б")});
}

void BrowsePanel::createTitle(QWidget *window)
{
    titlePart_ = new QWidget(window);
    // The title takes the room the count line leaves it and is cut at its end when too long; the
    // count line is cut only where even 360 px would not hold it with the cache's note.
    auto *title = new ElidedLabel(Qt::ElideRight, titlePart_);
    title->setMinimumWidthHint(120);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    listingTitleLabel_ = title;
    listingTitleLabel_->setObjectName(QStringLiteral("listingTitle"));
    QFont titleFont = window->font();
    titleFont.setPixelSize(15);
    titleFont.setBold(true);
    listingTitleLabel_->setFont(titleFont);
    auto *shown = new ElidedLabel(Qt::ElideRight, titlePart_);
    shown->setMinimumWidthHint(360);
    Label_shown = shown;
    Label_shown->setObjectName(QStringLiteral("Label_shown"));
    Label_shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label_shown->setFixedHeight(16);
    auto *row = new QHBoxLayout(titlePart_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(listingTitleLabel_, 1, Qt::AlignTop);
    row->addWidget(Label_shown, 0, Qt::AlignBottom);
}

QWidget *BrowsePanel::treePart() const
{
    return TVData;
}

QWidget *BrowsePanel::gridPart() const
{
    return SGData;
}

void BrowsePanel::setShown(bool shown)
{
    for (QWidget *part : {static_cast<QWidget *>(TVData), filterPart_, changesPart_, titlePart_,
                          static_cast<QWidget *>(SGData)})
        part->setVisible(shown);
}

bool BrowsePanel::isShown() const
{
    return !TVData->isHidden();
}

void BrowsePanel::setFaultRecords(FaultRecordsPtr records)
{
    FaultRecords = records ? std::move(records) : std::make_shared<const FaultRecordList>();
    compareWithSeen();
    // A sort of the former year's listing is of no use any more.
    dropSort();
    // The overview counted the former year: it leaves it at once (computed anew, or closed).
    emit listingChanged();
}

void BrowsePanel::BaseOpen()
{
    TVDataRefresh();
    // A shown overview leaves the previous year at once.
    emit listingChanged();
    TVData->setFocus();
    if (TVData->topLevelItemCount() == 0)
        return;
    TVData->expandAll();
    const int month = seams_.today().month();
    if (QTreeWidgetItem *node = TVData->topLevelItem(0)->child(month - 1)) {
        TVData->setCurrentItem(node);
        // The tree's delay lets a quick series of the user's selections refill the grid once;
        // the selection of a freshly opened year is no such series, so its month is listed at
        // once rather than 50 ms later.
        TVDataChangeDelay->stop();
        TVDataChange();
    }
}

void BrowsePanel::TVDataRefresh()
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
        listedMonth_ = 0;
        listingTitleLabel_->clear();
        Label_shown->clear();
        Label_changes->clear();
        emit yearShown(0);
        return;
    }
    {
        const QSignalBlocker blocker(TVData);
        TVData->setUpdatesEnabled(false);
        TVData->clear();
        auto *root = new QTreeWidgetItem(TVData, QStringList(yearText_));
        root->setData(0, Qt::UserRole, yearText_);
        // Month nodes show their record count (and the new ones); the month's name stays the
        // node's name.
        monthCounts_.fill(0);
        for (qsizetype i = 0; i < FaultRecords->size(); ++i) {
            const quint16 month = FaultRecords->month(i);
            if (month >= 1 && month <= 12)
                ++monthCounts_[month];
        }
        for (int m = 1; m <= 12; ++m) {
            auto *node = new QTreeWidgetItem(root, QStringList(monthNodeText(m)));
            node->setData(0, Qt::UserRole, MonthNames().at(m - 1));
        }
        TVData->setUpdatesEnabled(true);
    }
    // Adding or removing nodes cancels a pending change report.
    TVDataChangeDelay->stop();
    TVData->update();
    emit yearShown(shownYear());
}

int BrowsePanel::shownYear() const
{
    const QTreeWidgetItem *root = TVData->topLevelItem(0);
    return root ? root->text(0).toInt() : 0;
}

void BrowsePanel::SGDataLoad(const QString &nodeText, CursorPlacement placement)
{
    // The listed rows are those of the year the tree was built for; the year field may already
    // name another one (a year being fetched), so the title takes the tree's root.
    const QTreeWidgetItem *root = TVData->topLevelItem(0);
    const ListingChoice choice = ChooseListing(nodeText, root ? root->text(0) : yearText_);
    listingTitle_ = choice.title;
    listingTitleLabel_->setText(listingTitle_);

    listedMonth_ = choice.wholeYear ? 0 : choice.month;
    listPeriod(listedMonth_, ListRecords(*FaultRecords, choice.wholeYear, listedMonth_), placement);
}

void BrowsePanel::placeGridCursor(CursorPlacement placement)
{
    const int listed = SGDataModel->listedCount();
    switch (placement.kind) {
    case CursorPlacement::LastRow:
        setGridCursorRow(1);
        setGridCursorRow(listed > 0 ? listed : 1);
        break;
    case CursorPlacement::FirstRow:
        setGridCursorRow(1);
        break;
    case CursorPlacement::AtRow:
        setGridCursorRow(placement.row);
        break;
    }
}

void BrowsePanel::SGRefresh(CursorPlacement placement)
{
    if (QTreeWidgetItem *node = TVData->currentItem())
        SGDataLoad(nodeName(node), placement);
}

void BrowsePanel::TVDataChange()
{
    // The user's choice of a period: nothing of a refresh is put back any more.
    kept_.reset();
    if (QTreeWidgetItem *node = TVData->currentItem())
        SGDataLoad(nodeName(node), CursorPlacement());
}

QString BrowsePanel::nodeName(const QTreeWidgetItem *node)
{
    const QVariant name = node->data(0, Qt::UserRole);
    return name.isValid() ? name.toString() : node->text(0);
}

Listing BrowsePanel::listing() const
{
    Listing listing;
    listing.records = FaultRecords;
    listing.year = shownYear();
    listing.month = listedMonth_;
    listing.query = highlight_->query();
    listing.sortColumn = std::max(0, SGDataModel->sortColumn());
    listing.sortOrder = SGDataModel->sortOrder();
    listing.rows = SGDataModel->listedRecordIndexes();
    listing.title = listingTitle_;
    listing.gridRowCount = SGDataModel->gridRowCount();
    listing.onlyChanges = cb_onlyChanges->isChecked();
    listing.changes = changes_;
    return listing;
}

int BrowsePanel::selectedMonth() const
{
    QTreeWidgetItem *node = TVData->currentItem();
    return node && node->parent() ? node->parent()->indexOfChild(node) + 1 : 0;
}

void BrowsePanel::stepMonth(int step)
{
    if (TVData->isHidden() || !TVData->isEnabled() || TVData->topLevelItemCount() == 0)
        return;
    // The tree's nodes in order: the year, then January to December.
    QTreeWidgetItem *root = TVData->topLevelItem(0);
    QTreeWidgetItem *current = TVData->currentItem();
    const int at = !current || current == root ? 0 : root->indexOfChild(current) + 1;
    const int to = std::clamp(at + step, 0, root->childCount());
    if (to != at)
        TVData->setCurrentItem(to == 0 ? root : root->child(to - 1));
}

void BrowsePanel::showMonth(int month, bool openOnly)
{
    QTreeWidgetItem *root = TVData->topLevelItem(0);
    QTreeWidgetItem *node = root ? root->child(month - 1) : nullptr;
    if (!node)
        return;
    if (openOnly)
        cb_onlyOpen->setChecked(true);
    TVData->setCurrentItem(node);
}

void BrowsePanel::showFieldEquals(const FilterQuery::FieldEquals &equals)
{
    if (QTreeWidgetItem *year = TVData->topLevelItem(0))
        TVData->setCurrentItem(year);
    setFieldEquals(equals);
}

void BrowsePanel::focusGrid()
{
    SGData->setFocus();
}

int BrowsePanel::gridCursorRow() const
{
    const QModelIndex current = SGData->currentIndex();
    return current.isValid() ? RecordGridModel::gridRow(current.row()) : 1;
}

void BrowsePanel::setGridCursorRow(int gridRow)
{
    const int row = RecordGridModel::modelRow(gridRow);
    if (row < 0 || row >= SGDataModel->rowCount())
        return;
    const QModelIndex index = SGDataModel->index(row, 1);
    SGData->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    SGData->scrollTo(index);
}
