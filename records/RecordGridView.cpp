/*
 * Sets up a read-only table with fixed row heights and turns mouse releases, double clicks and
 * Enter into signals. The heading and the cells are separate widgets, so an event filter watches
 * both and reports releases in one coordinate system that starts at the heading.
 */
#include "records/RecordGridView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

RecordGridView::RecordGridView(QWidget *parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(RowHeight);
    verticalHeader()->setDefaultSectionSize(RowHeight);
    QHeaderView *header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionsMovable(false);
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setFixedHeight(RowHeight + 2);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Mouse events arrive at the viewports rather than at the header or table itself, so the
    // filter has to sit there.
    header->viewport()->installEventFilter(this);
    viewport()->installEventFilter(this);
}

int RecordGridView::headingHeight() const
{
    return horizontalHeader()->height();
}

QRect RecordGridView::headingCellRect(int column) const
{
    const QHeaderView *header = horizontalHeader();
    // The left edge follows horizontal scrolling and can be negative.
    return QRect(header->sectionViewportPosition(column), 0, header->sectionSize(column),
                 header->height());
}

bool RecordGridView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *source = static_cast<QWidget *>(watched);
        // Grid client coordinates: origin at the top left of the heading row.
        const QPoint origin(viewport()->geometry().left(), horizontalHeader()->geometry().top());
        // A release 3 pixels down in the heading gives y = 3; the same spot in the cells gives 3
        // plus the cell area's offset below the heading's top.
        const QPoint p = source->mapTo(this, mouse->position().toPoint()) - origin;
        emit mouseUp(mouse->button(), mouse->modifiers(), p.x(), p.y());
    } else if (event->type() == QEvent::MouseButtonDblClick && watched == horizontalHeader()->viewport()) {
        // Limited to the heading, since mouseDoubleClickEvent already reports the cells; otherwise
        // one double click there would signal twice.
        emit doubleClicked();
    }
    return QTableView::eventFilter(watched, event);
}

void RecordGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base class goes first, so receivers run after its own handling of the click.
    QTableView::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

void RecordGridView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit enterPressed();
        // Accepted and not passed on, so neither the base class nor a parent widget also acts on
        // Enter.
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}
