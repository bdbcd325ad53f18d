#pragma once

#include "records/RecordFilter.h"

#include <QCache>
#include <QFont>
#include <QStyledItemDelegate>
#include <QTextLayout>

// Draws the grid's text cells with the filter's matches highlighted, and shows the whole text of
// a cell its column cuts short as a tooltip.
class MatchHighlightDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MatchHighlightDelegate(QObject *parent = nullptr);

    // The query whose terms are highlighted; an empty one highlights nothing.
    void setQuery(const FilterQuery &query)
    {
        query_ = query;
        highlights_ = !query.isEmpty();
    }
    const FilterQuery &query() const { return query_; }

    // True when the text does not fit the width a cell of that width gives it.
    static bool isCutShort(const QStyleOptionViewItem &option, const QString &text);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    // A cell's text as drawn: elided to its width, laid out on one line.
    struct ShownText {
        QTextLayout layout;
        qsizetype kept = 0; // characters of the cell's text the shown text begins with
    };
    const ShownText *shownText(const QString &text, const QStyleOptionViewItem &option,
                               int width) const;

    FilterQuery query_;
    bool highlights_ = false;
    // Laid-out texts of recently painted cells by text and width, about 4 MB at most: a repaint,
    // and a listing that shows rows painted before, reuse them instead of shaping the text again.
    mutable QCache<std::pair<QString, int>, ShownText> shown_{4 * 1024 * 1024};
    mutable QFont shownFont_;
};
