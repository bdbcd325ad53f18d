#pragma once

#include "records/RecordFilter.h"

#include <QStyledItemDelegate>

// Draws the grid's text cells with the filter's matches highlighted, and shows the whole text of
// a cell its column cuts short as a tooltip.
class MatchHighlightDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MatchHighlightDelegate(QObject *parent = nullptr);

    // The query whose terms are highlighted; an empty one highlights nothing.
    void setQuery(const FilterQuery &query) { query_ = query; }
    const FilterQuery &query() const { return query_; }

    // True when the text does not fit the width a cell of that width gives it.
    static bool isCutShort(const QStyleOptionViewItem &option, const QString &text);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    FilterQuery query_;
};
