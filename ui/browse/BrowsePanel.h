#pragma once

#include "records/RecordFilter.h"
#include "records/RecordFormat.h"
#include "records/YearChanges.h"
#include "retrieval/YearCache.h"
#include "ui/browse/Listing.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <array>
#include <memory>
#include <optional>

class ListingSorter;
class MatchHighlightDelegate;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class RecordGridModel;
class RecordGridView;
class SeenTracker;
class UiSeams;

// Where a new listing puts the grid's cursor: on its last row (and the view at its end), on its
// first row, or on a given row.
struct CursorPlacement {
    enum Kind { LastRow, FirstRow, AtRow } kind = LastRow;
    int row = 1; // AtRow: the grid row (heading = 0)
    static CursorPlacement at(int row) { return {AtRow, row}; }
};

// Browsing a loaded year: the year/month tree, the filter, "Само незакрити", the narrowing to a
// bar of the overview, the title and count lines and the grid with its heading sort. Owns the
// listing (a Listing value); asks for the detail panel by recordChosen().
class BrowsePanel : public QObject {
    Q_OBJECT
public:
    BrowsePanel(UiSeams &seams, QWidget *window);

    // The parts the window lays out: the tree; the filter row; the title and count line; the grid.
    QWidget *treePart() const;
    QWidget *filterPart() const { return filterPart_; }
    QWidget *titlePart() const { return titlePart_; }
    // The line of what changed since the last look.
    QWidget *changesPart() const { return changesPart_; }
    QWidget *gridPart() const;
    // The layout of old connections shows none of the parts.
    void setShown(bool shown);
    bool isShown() const;

    // ---- The year -------------------------------------------------------------------------
    const FaultRecordsPtr &records() const { return FaultRecords; }
    // Replaces the loaded year; sourceNote is appended to the count line ("от кеша, …").
    void setFaultRecords(FaultRecordsPtr records);
    void setSourceNote(const QString &note) { sourceNote_ = note; }
    // The connection's year the next setFaultRecords() shows: it is then compared with what the
    // user last saw of it (none: nothing is compared or marked).
    void setNextYearKey(const std::optional<YearCacheKey> &key) { nextYearKey_ = key; }
    // Builds the tree for the loaded year and selects the current month.
    void BaseOpen();
    // A new version of the year on show (BrowseRefresh.cpp): compared with what the user last saw
    // of key's year as Open does, and listed keeping the period, the filter, "Само незакрити",
    // "Само промените", the narrowing, the sort, the scroll position and the selected record (the
    // same fault in the new version; else the same row, or the last one).
    void replaceYear(FaultRecordsPtr records, const std::optional<YearCacheKey> &key);
    void TVDataRefresh();
    // The year the tree shows; 0 for none.
    int shownYear() const;
    // The year field's value when the tree is built (the year just fetched).
    void setYearText(const QString &year) { yearText_ = year; }

    // ---- The listing ------------------------------------------------------------------------
    void SGDataLoad(const QString &nodeText, CursorPlacement placement);
    void SGRefresh(CursorPlacement placement);
    void TVDataChange();
    Listing listing() const;
    QString ExportTitle() const { return listing().exportTitle(); }
    // The month selected in the tree (0: the year or nothing).
    int selectedMonth() const;
    // The tree's previous / next node (Ctrl+PgUp / Ctrl+PgDn).
    void stepMonth(int step);
    // A month's bar of the overview: that month listed (only open ones, when openOnly).
    void showMonth(int month, bool openOnly);
    // A text's bar of the overview: the year narrowed to the records whose field holds it.
    void showFieldEquals(const FilterQuery::FieldEquals &equals);
    // While an export reads a snapshot, results of the filter and the sort wait for its end.
    void setExporting(bool exporting) { exporting_ = exporting; }
    void focusGrid();
    // The grid's cursor row (grid rows, heading = 0), and placing it.
    int gridCursorRow() const;
    void setGridCursorRow(int gridRow);

    // ---- Sorting ------------------------------------------------------------------------------
    // Sorts the listing by a heading on a worker; the rows are written back in one step when
    // it is done. A later request, or a new listing, supersedes it.
    void SortStringGrid(int column, Qt::SortOrder order = Qt::AscendingOrder);
    void SGDataMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    // The record on the cursor's row is asked for in the detail panel.
    void SGDataDblClick();
    // Cancels the sort under way, and the opening of the detail panel waiting for it.
    void dropSort();

    static QString nodeName(const QTreeWidgetItem *node);

    // ---- Since the last look (BrowseChanges.cpp) ----------------------------------------------
    // The line beside the count line: "От последния преглед (15.12.2026 08:05): 12 нови, …".
    static QString changesLine(const YearChanges &changes, const QDateTime &seenAt);
    // "Прегледано": the year on show becomes the version seen; the marks and the line go.
    void markSeen();

signals:
    // The listing changed: another year, period, filter or order.
    void listingChanged();
    // The tree shows another year (0: none).
    void yearShown(int year);
    // A record is to be shown in the detail panel: its index and fields, valid during the call.
    void recordChosen(qint64 index, const RecordFieldViews &fields);

private:
    void createTree(QWidget *window);
    void createGrid(QWidget *window);
    void createFilter(QWidget *window);
    void createTitle(QWidget *window);
    void createChanges(QWidget *window);
    // Starts the comparison of the year just set with what the user last saw of it.
    void compareWithSeen();
    void showChanges(std::shared_ptr<const YearChanges> changes, const QDateTime &seenAt);
    // A month node's text: "Декември (528)", or "Декември (528, 12 нови)".
    QString monthNodeText(int month) const;
    void updateMonthNodes();
    // The period's records narrowed to those new, cleared or changed.
    std::vector<quint32> onlyChanged(std::vector<quint32> scope) const;
    void connectSort();
    void FilterChange();
    void FilterDone();
    void setFieldEquals(std::optional<FilterQuery::FieldEquals> equals);
    void listPeriod(int scopeKey, std::vector<quint32> scope, CursorPlacement placement);
    void placeGridCursor(CursorPlacement placement);
    // After a replaceYear(): the selected record and the scroll put back once the listing (and
    // its sort) is written.
    void restoreKept();
    void applyKeptSort();
    void SortDone();
    int headingColumnAt(int X, int Y) const;
    void SGDataHeadingMenu(int X, int Y, QPoint global);

    UiSeams &seams_;
    FaultRecordsPtr FaultRecords;
    QString sourceNote_;
    QString yearText_;
    QString listingTitle_;
    int listedMonth_ = 0;
    bool exporting_ = false;

    QTreeWidget *TVData = nullptr;
    QTimer *TVDataChangeDelay = nullptr;
    RecordGridView *SGData = nullptr;
    RecordGridModel *SGDataModel = nullptr;
    QWidget *filterPart_ = nullptr;
    QWidget *titlePart_ = nullptr;
    QWidget *changesPart_ = nullptr;
    QLabel *listingTitleLabel_ = nullptr;
    QLabel *Label_shown = nullptr;
    QLineEdit *ed_filter = nullptr;
    QCheckBox *cb_onlyOpen = nullptr;
    QCheckBox *cb_onlyChanges = nullptr;
    QLabel *Label_changes = nullptr;
    QToolButton *btn_seen = nullptr;
    QHBoxLayout *filterTopLine_ = nullptr;

    // Since the last look: the key of the year on show, the comparison (null: nothing marked)
    // and the month counts of the tree.
    SeenTracker *seen_ = nullptr;
    std::optional<YearCacheKey> nextYearKey_;
    std::optional<YearCacheKey> yearKey_;
    std::shared_ptr<const YearChanges> changes_;
    std::array<int, 13> monthCounts_{};
    QToolButton *btn_fieldEquals = nullptr;

    // The filter: searches off the UI thread; the highlighting shows the listing's query.
    RecordFilter *Filter = nullptr;
    MatchHighlightDelegate *highlight_ = nullptr;
    QTimer *filterRetry_ = nullptr;
    CursorPlacement filterPlacement_;
    std::optional<FilterQuery::FieldEquals> fieldEquals_;
    // Set while a change of the filter refills the grid; keepSort_: the listing under way keeps
    // the heading sort.
    bool filterRefill_ = false;
    bool keepSort_ = false;
    int sortedColumn_ = 0;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;

    ListingSorter *sorter_ = nullptr;
    QMenu *headingMenu_ = nullptr;
    int headingMenuColumn_ = 0;
    // A double click on a heading arrived while its sort ran: the panel opens when it is done.
    bool panelAfterSort_ = false;

    // What a replaceYear() keeps until its listing is written.
    struct Kept {
        int gridRow = 1;
        // The selected record's fault: fields 1 to 3 as the line begins (empty for none), and
        // field 7; its index in the version replaced.
        QByteArray opening;
        QByteArray otherSide;
        qint64 recordIndex = -1;
        int scroll = 0;
        int hscroll = 0;
        // "Само промените" is on: the listing is made again once the comparison is in, and
        // that one puts the record back for good.
        bool untilCompared = false;
    };
    std::optional<Kept> kept_;
};
