/*
 * Shows the record listing as a table whose headings act as row 0 of one grid, and turns mouse and
 * keyboard input into signals. eventFilter() watches the headings and the cells, converts
 * positions to one coordinate system and reports releases, heading menus and heading double
 * clicks; the sorting itself is left to the receiver. The press and resize flags and a held
 * release keep column resizing apart from sorting. The model reports its order through
 * sortChanged, from which the heading's indicator is set. Copying turns the selected listed rows
 * into tab-separated text.
 */
#include "ui/browse/RecordGridView.h"

#include "core/Log.h"
#include "records/RecordGridModel.h"
#include "ui/browse/MatchHighlightDelegate.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QTimer>
#include <utility>

Q_LOGGING_CATEGORY(lcGrid, "kelmora.grid", kelmoralog::DefaultThreshold)

namespace {

// The row-number column is the grid's fixed column: drawn in the headings' colour and left out of
// the row highlight, so the numbers read like a second heading.
// Its texts are laid out by the grid's cell painter, which keeps them for the next repaint.
class FixedColumnDelegate : public MatchHighlightDelegate {
public:
    using MatchHighlightDelegate::MatchHighlightDelegate;

protected:
    // The inherited paint() calls this virtual method, so the changes made here reach both the
    // background and the text colour. Without the selected state the style draws no highlight and
    // the text keeps its normal colour.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        MatchHighlightDelegate::initStyleOption(option, index);
        option->backgroundBrush = option->palette.button();
        option->state &= ~QStyle::State_Selected;
    }

    // A record new, cleared or changed since the last look has a band at the row's left edge.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The cell is painted first; its background would otherwise cover the band.
        MatchHighlightDelegate::paint(painter, option, index);
        const QColor band = ChangeBandColour(index.data(RecordGridModel::ChangeRole).toInt());
        if (band.isValid())
            painter->fillRect(QRect(option.rect.left(), option.rect.top(), 5, option.rect.height()),
                              band);
    }
};

} // namespace

// Returns an invalid colour for an unchanged record or an unknown state; the caller takes that as
// no band.
QColor ChangeBandColour(int state)
{
    switch (RecordChange(state)) {
    case RecordChange::New:
        return QColor(0x2e, 0xa0, 0x43); // green
    case RecordChange::Cleared:
        return QColor(0x1f, 0x6f, 0xeb); // blue
    case RecordChange::Changed:
        return QColor(0xe0, 0x8a, 0x00); // amber
    case RecordChange::Unchanged:
        break;
    }
    return {};
}

RecordGridView::RecordGridView(QWidget *parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // QTableView must not sort by itself: a heading release goes out as mouseUp, and the indicator
    // follows the model.
    setSortingEnabled(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    // The vertical scroll value therefore counts rows while the horizontal one counts pixels; a
    // saved position is only meaningful in the same modes.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(RowHeight);
    verticalHeader()->setDefaultSectionSize(RowHeight);
    QHeaderView *header = horizontalHeader();
    // Columns are widened by dragging their border in the heading row.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(20);
    header->setSectionsMovable(false);
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setFixedHeight(RowHeight + 2);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->viewport()->installEventFilter(this);
    heldRelease_ = new QTimer(this);
    // Single shot: one held release leads to at most one mouseUp.
    heldRelease_->setSingleShot(true);
    connect(heldRelease_, &QTimer::timeout, this, [this] {
        // The held release is emptied before it is called, so it cannot run twice.
        if (const auto mouseUp = std::exchange(heldMouseUp_, nullptr))
            mouseUp();
    });
    viewport()->installEventFilter(this);
    // The view does not take ownership of an item delegate; the parent passed here does.
    setItemDelegateForColumn(0, new FixedColumnDelegate(this));
    // setColumnWidth() raises this signal too, so only a resize while a heading is pressed counts
    // as a border drag.
    connect(header, &QHeaderView::sectionResized, this, [this] {
        if (headingPressed_)
            resizedDuringPress_ = true;
    });
}

// Widens the number column to hold that many digits and takes the width from columns 2 and 4, so
// the total stays the same unless one of them reaches its floor of 40. It never narrows the
// column. With 55 needed and 40 present, extra is 15: column 2 gives 7 and column 4 gives 8.
void RecordGridView::fitRowNumbers(int digits)
{
    const int needed = fontMetrics().horizontalAdvance(QString(digits, u'9')) + 10;
    const int extra = needed - columnWidth(0);
    if (extra <= 0)
        return;
    setColumnWidth(0, needed);
    setColumnWidth(2, std::max(40, columnWidth(2) - extra / 2));
    setColumnWidth(4, std::max(40, columnWidth(4) - (extra - extra / 2)));
}

void RecordGridView::setModel(QAbstractItemModel *model)
{
    // The old model is disconnected before the base call, while model() still returns it;
    // otherwise its signals would go on changing this view.
    if (auto *old = qobject_cast<RecordGridModel *>(this->model())) {
        disconnect(old, &RecordGridModel::sortChanged, this, nullptr);
        disconnect(old, &RecordGridModel::modelReset, this, nullptr);
    }
    QTableView::setModel(model);
    if (auto *grid = qobject_cast<RecordGridModel *>(model)) {
        connect(grid, &RecordGridModel::sortChanged, this, &RecordGridView::showModelSort);
        connect(grid, &RecordGridModel::modelReset, this, [this] { listingUnpainted_ = true; });
    }
    // The new model may already be sorted, or may be no RecordGridModel at all, so the indicator
    // is brought in line at once.
    showModelSort();
}

void RecordGridView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    const auto *grid = qobject_cast<const RecordGridModel *>(model());
    // Logs once per model reset, at the first paint that has rows. An empty listing leaves the
    // flag set for a later paint.
    if (listingUnpainted_ && grid && grid->listedCount() > 0) {
        listingUnpainted_ = false;
        qCInfo(lcGrid) << "grid painted, listing" << grid->listedCount() << "rows";
    }
}

void RecordGridView::showModelSort()
{
    const auto *grid = qobject_cast<const RecordGridModel *>(model());
    // A negative column, also used when there is no grid model, hides the indicator.
    const int column = grid ? grid->sortColumn() : -1;
    QHeaderView *header = horizontalHeader();
    header->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header->setSortIndicator(column, grid->sortOrder());
}

// Heading and cell positions end up in one system: y runs from 0 to headingHeight() - 1 over the
// headings and goes on below them over the rows.
QPoint RecordGridView::toGridClient(const QWidget *source, QPoint pos) const
{
    // Grid client coordinates: origin at the top left of the heading row.
    const QPoint origin(viewport()->geometry().left(), horizontalHeader()->geometry().top());
    return source->mapTo(this, pos) - origin;
}

int RecordGridView::headingHeight() const
{
    return horizontalHeader()->height();
}

// The x position follows horizontal scrolling and can be negative for a column scrolled out to the
// left. It can be compared with the x that mouseUp and headingMenuRequested carry.
QRect RecordGridView::headingCellRect(int column) const
{
    const QHeaderView *header = horizontalHeader();
    return QRect(header->sectionViewportPosition(column), 0, header->sectionSize(column),
                 header->height());
}

// Runs before the watched viewport handles the event, so mouseUp is emitted before the view or the
// header has processed the release. Except for the heading menu, events are passed on and not
// consumed.
bool RecordGridView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && watched == horizontalHeader()->viewport()) {
        headingPressed_ = true;
        // Each new press starts clean, so an earlier drag cannot swallow this press's release.
        resizedDuringPress_ = false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (watched == horizontalHeader()->viewport())
            headingPressed_ = false;
        // The end of a border drag is no release over a heading: it must not sort.
        if (watched == horizontalHeader()->viewport() && resizedDuringPress_) {
            resizedDuringPress_ = false;
            // The header still gets the release, which it needs to end its drag.
            return QTableView::eventFilter(watched, event);
        }
        const QPoint p = toGridClient(static_cast<QWidget *>(watched), mouse->position().toPoint());
        const Qt::MouseButton button = mouse->button();
        const Qt::KeyboardModifiers modifiers = mouse->modifiers();
        if (watched == horizontalHeader()->viewport() && button == Qt::LeftButton &&
            onColumnBorder(mouse->position().toPoint())) {
            // A click on a border may be the first half of a double click that fits the column, so
            // its release waits. The position is captured by value, as the mouse may have moved by
            // the time the timer fires.
            heldMouseUp_ = [this, button, modifiers, p] {
                emit mouseUp(button, modifiers, p.x(), p.y());
            };
            // If no double click on a border stops the timer within this interval, the release is
            // reported as an ordinary one, only later.
            heldRelease_->start(QApplication::doubleClickInterval());
        } else {
            emit mouseUp(button, modifiers, p.x(), p.y());
        }
    } else if (event->type() == QEvent::ContextMenu && watched == horizontalHeader()->viewport()) {
        auto *menu = static_cast<QContextMenuEvent *>(event);
        const QPoint p = toGridClient(horizontalHeader()->viewport(), menu->pos());
        emit headingMenuRequested(p.x(), p.y(), menu->globalPos());
        // Consumed, so the header does not handle the menu request as well.
        return true;
    } else if (event->type() == QEvent::MouseButtonDblClick &&
               watched == horizontalHeader()->viewport()) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && onColumnBorder(mouse->position().toPoint())) {
            // The header fits the column; the first click's release and this one's are dropped.
            heldRelease_->stop();
            heldMouseUp_ = nullptr;
            // The second press arrives as a double click event and not as a press, so
            // headingPressed_ is false and the fitting resize does not set this flag. Setting it
            // here makes the coming release take the same early return as a border drag.
            resizedDuringPress_ = true;
        } else {
            emit headingDoubleClicked();
        }
    }
    return QTableView::eventFilter(watched, event);
}

// Near its left edge a section's handle belongs to the nearest visible section before it, near its
// right edge to itself. For a section at 100, 80 wide, with a grip of 4, x below 104 gives the
// previous column and x above 176 this one. The left edge of the first visible column has no
// handle.
bool RecordGridView::onColumnBorder(QPoint pos) const
{
    // As the header finds its resize handle: within the grip margin of a section's edge.
    const QHeaderView *header = horizontalHeader();
    const int visual = header->visualIndexAt(pos.x());
    if (visual < 0)
        return false;
    const int logical = header->logicalIndex(visual);
    const int left = header->sectionViewportPosition(logical);
    const int grip = header->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, header);
    int handle = -1;
    if (pos.x() < left + grip) {
        for (int v = visual - 1; v >= 0 && handle < 0; --v) {
            if (!header->isSectionHidden(header->logicalIndex(v)))
                handle = header->logicalIndex(v);
        }
    } else if (pos.x() > left + header->sectionSize(logical) - grip) {
        handle = logical;
    }
    // Only a column the user can resize counts as having a border here.
    return handle >= 0 && header->sectionResizeMode(handle) == QHeaderView::Interactive;
}

void RecordGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    // The signal carries no index: the receiver reads the grid's cursor row, which the first press
    // has already moved.
    emit doubleClicked();
}

namespace {

QString spreadsheetCell(QString text)
{
    // Stored line breaks as a spreadsheet cell holds them.
    text = DecodeCellText(text);
    if (text.contains(u'\n') || text.contains(u'"') || text.contains(u'\r')) {
        // Inner quotes are doubled before the outer pair is added; the other way round would
        // double the outer ones too. The text 5" pipe becomes "5"" pipe".
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = u'"' + text + u'"';
    }
    return text;
}

} // namespace

// Gives one line per selected listed row, in grid order, with the visible columns separated by
// tabs and the headings as first line. The result is empty when no listed row is selected.
QString RecordGridView::selectionAsText() const
{
    const auto *grid = qobject_cast<const RecordGridModel *>(model());
    if (!grid || !selectionModel())
        return {};
    std::vector<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows.push_back(RecordGridModel::gridRow(index.row()));
    // selectedRows() promises no order, so the rows are sorted to match the screen.
    std::sort(rows.begin(), rows.end());
    std::vector<int> columns;
    for (int c = 0; c < grid->columnCount(); ++c) {
        if (!isColumnHidden(c))
            columns.push_back(c);
    }
    QString out;
    const auto appendRow = [&](int gridRow) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += u'\t';
            out += spreadsheetCell(grid->cell(gridRow, columns[i]));
        }
        out += u'\n';
    };
    bool any = false;
    for (const int row : rows) {
        // Only listed rows; the empty rows below a short listing hold nothing to copy.
        if (grid->recordIndexAt(row) < 0)
            continue;
        // The headings, grid row 0, are written only once a listed row is found, so a selection of
        // empty rows gives no text at all.
        if (!any)
            appendRow(0);
        any = true;
        appendRow(row);
    }
    return out;
}

void RecordGridView::copySelection()
{
    // An empty result leaves the clipboard as it was.
    const QString text = selectionAsText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void RecordGridView::keyPressEvent(QKeyEvent *event)
{
    // Caught before the base class, whose own copy takes just the current cell.
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit enterPressed();
        // Accepted, so the key does not travel on to the parent widget.
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// Names the two columns that share later width changes; a negative first column turns the sharing
// off.
void RecordGridView::setStretchColumns(int first, int second)
{
    stretchFirst_ = first;
    stretchSecond_ = second;
}

void RecordGridView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // Negative when the view gets narrower.
    const int gained = event->size().width() - event->oldSize().width();
    // The old width is negative on the first resize, when there is no earlier width to compare
    // with.
    if (stretchFirst_ < 0 || event->oldSize().width() < 0 || gained == 0)
        return;
    // The second column takes the remainder, so no pixel is lost: a gain of 15 splits into 7 and
    // 8, a loss of 15 into -7 and -8. The floor of 40 can make the columns lose less than the view
    // did.
    setColumnWidth(stretchFirst_, std::max(40, columnWidth(stretchFirst_) + gained / 2));
    setColumnWidth(stretchSecond_,
                   std::max(40, columnWidth(stretchSecond_) + (gained - gained / 2)));
}
