#pragma once

#include <QColor>
#include <QTableView>
#include <functional>

class QTimer;

// The record grid's view: a string grid with a fixed heading row, fixed 18-pixel rows, whole-row
// selection, no editing, no column resizing or moving. Grid client coordinates have their origin
// at the top left of the heading row, inside the frame.
class RecordGridView : public QTableView {
    Q_OBJECT
public:
    static constexpr int RowHeight = 18;

    explicit RecordGridView(QWidget *parent = nullptr);

    // The heading of the column the model's listing is sorted by shows the sort indicator
    // (RecordGridModel::sortColumn); no heading shows it while the listing is in its own order.
    void setModel(QAbstractItemModel *model) override;

    // Rectangle of the heading cell of a column in grid client coordinates, as scrolled now.
    QRect headingCellRect(int column) const;
    // Height of the heading row.
    int headingHeight() const;
    // The selected listed rows as tab-separated text, headed by the headings of the visible
    // columns; stored line breaks become LF (a CR LF pair one LF), and a cell holding a line
    // break or a quote is quoted as spreadsheets expect. Empty when nothing is selected.
    QString selectionAsText() const;
    // Widens the row-number column so that numbers of the given digits fit, taking the width
    // from the two text columns (2 and 4) so that the columns still fill the same width.
    void fitRowNumbers(int digits);
    // The two text columns (description and cause) take the width the view gains or gives up
    // as it is resized, half each; the other columns keep theirs.
    void setStretchColumns(int first, int second);

signals:
    // A mouse button was released over the grid or its heading row, in grid client coordinates.
    void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
    // A double click on the grid's rows; headingDoubleClicked: one on the heading row, except on
    // a column border (that one fits the column to its contents and does nothing else).
    void doubleClicked();
    void headingDoubleClicked();
    // Enter or Return on a row.
    void enterPressed();
    // A context menu was asked for over the heading row, at x, y in grid client coordinates;
    // global is where to show it.
    void headingMenuRequested(int x, int y, QPoint global);

public slots:
    // Puts selectionAsText() on the clipboard (Ctrl+C).
    void copySelection();

protected:
    // True while the heading row's current press has resized a column: its release is a drag's
    // end, not a click on a heading.
    bool resizedDuringPress_ = false;
    bool headingPressed_ = false;
    // A release on a column border in the heading row is held for the double-click interval: the
    // second click of a double click there fits the column, and the release then does not count.
    QTimer *heldRelease_ = nullptr;
    std::function<void()> heldMouseUp_;
    int stretchFirst_ = -1;
    int stretchSecond_ = -1;
    // Whether a point of the heading row's viewport lies on a border the mouse resizes a column
    // by (the header's own grip area).
    bool onColumnBorder(QPoint pos) const;
    // A point of a child widget in grid client coordinates.
    QPoint toGridClient(const QWidget *source, QPoint pos) const;
    void showModelSort();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // A listing was set and has not been painted yet: its first paint with rows is logged (the
    // support log's mark of a year shown after a fetch).
    bool listingUnpainted_ = false;
};

// The colour of the band that marks a row's record as new, cleared or changed since the last
// look (a RecordChange as int); invalid for an unchanged one.
QColor ChangeBandColour(int state);
