#pragma once

#include "export/ExcelAutomation.h"
#include "overview/OverviewStats.h"
#include "profiles/ProfileStore.h"
#include "records/FaultRecordList.h"
#include "records/RecordFilter.h"
#include "retrieval/YearFetch.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class ExportJob;
class Gauge;
class ListingSorter;
class MatchHighlightDelegate;
class OverviewBuilder;
class OverviewPanel;
class RecordFilter;
class RecordGridModel;
class RecordGridView;
class UiSeams;

// The main window: owns every control and the handlers named after control and event. Handlers
// are thin wiring: they read the controls, call a widget-free class of their subsystem and write
// the controls back. Each subsystem defines its handlers in a file of its own folder
// (records/FormRecords.cpp, records/FormBrowse.cpp, retrieval/FormRetrieval.cpp,
// export/FormExport.cpp, profiles/FormProfiles.cpp, app/FormShell.cpp).
class TForm1 : public QWidget {
    Q_OBJECT
public:
    struct Options {
        UiSeams *seams = nullptr;   // the desktop when null
        bool singleInstance = true; // look for a running instance first
    };

    // The title start-up gives the window; a later start finds this instance by it.
    static const QString RunTimeTitle;

    TForm1();
    explicit TForm1(const Options &options);
    ~TForm1() override;

    // False when start-up found a running instance and handed over to it: the window is then
    // not to be shown and the program ends.
    bool startedUp() const { return startedUp_; }
    UiSeams &seams() const { return *seams_; }

    // ---- Data -----------------------------------------------------------------------------
    // Fault records of the loaded year, in file order; never null.
    FaultRecordsPtr FaultRecords;
    // Profiles, one per connection, in file order.
    QList<Profile> Profiles;
    // How much of the profile file Profiles holds; "Запази" never replaces what it lacks.
    ProfileStore::FileState ProfilesFile;
    qint64 LastByteCount = 0;
    int DragStartX = 0;
    int DragStartY = 0;
    bool Dragging = false;
    // True while the selected connection is an old connection; true at start.
    bool OldLinkType = true;

    // ---- Main window controls -------------------------------------------------------------
    QTreeWidget *TVData = nullptr;
    QLabel *Label20 = nullptr;
    QComboBox *cb_mon = nullptr;
    QLabel *Label18 = nullptr;
    QSpinBox *SEyear = nullptr;
    QLabel *Label19 = nullptr;
    QComboBox *cb_link = nullptr;
    QPushButton *btn_open = nullptr;
    QPushButton *Bexport = nullptr;
    QToolButton *ImageSet = nullptr;
    QLabel *Label2 = nullptr;
    QGroupBox *GBsave = nullptr;
    Gauge *Gauge1 = nullptr;
    QLabel *Label1 = nullptr;
    RecordGridView *SGData = nullptr;
    RecordGridModel *SGDataModel = nullptr;
    QFrame *panel_Detaili = nullptr;
    QFrame *PanelSetings = nullptr;
    // The fetch under way or last run (retrieval/YearFetch.h); null before the first Open.
    YearFetch *FtpClient1 = nullptr;
    // "Отказ" in the progress strip: ends the fetch under way.
    QPushButton *btn_cancel = nullptr;
    QTimer *Timer1 = nullptr;
    // The transfer timer's tick counter (the timer's tag).
    int Timer1Tag = 0;
    // The tree's 50 ms change delay.
    QTimer *TVDataChangeDelay = nullptr;

    // ---- Detail panel controls (records/FormBrowse.cpp) ----------------------------------
    QGroupBox *gb_in = nullptr;
    QLineEdit *ed_inDate = nullptr;
    QLineEdit *ed_inHM = nullptr;
    QPlainTextEdit *memo_in = nullptr;
    QLineEdit *ed_atc = nullptr;
    QGroupBox *gb_out = nullptr;
    QLineEdit *ed_outDate = nullptr;
    QLineEdit *ed_outHM = nullptr;
    QPlainTextEdit *memo_out = nullptr;
    QPlainTextEdit *memo_note = nullptr;
    QPushButton *btn_close = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label10 = nullptr;
    QLabel *Label11 = nullptr;
    QLabel *Label12 = nullptr;
    QLabel *Label13 = nullptr;
    QLabel *Label14 = nullptr;
    QLabel *Label15 = nullptr;
    QLabel *Label16 = nullptr;
    // Record index of the record shown in the detail panel (the panel's tag).
    qint64 panel_DetailiTag = -1;

    // ---- Settings panel controls (profiles/FormProfiles.cpp) ------------------------------
    QGroupBox *GBftp = nullptr;
    QComboBox *cb_connName = nullptr;
    QPushButton *BsetAdd = nullptr;
    QPushButton *BsetDel = nullptr;
    QComboBox *cb_linkType = nullptr;
    QLineEdit *EfileSuffix = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *EftpHost = nullptr;
    QLineEdit *EftpUser = nullptr;
    QLineEdit *EftpPass = nullptr;
    QLineEdit *EftpDir = nullptr;
    QCheckBox *ChBftpPassMode = nullptr;
    QCheckBox *ChBsocks5 = nullptr;
    QCheckBox *ChBtls = nullptr;
    QLineEdit *edt_Socks5 = nullptr;
    QPushButton *BsetAdd2 = nullptr;
    QPushButton *BsetSave = nullptr;
    QPushButton *BsetCancel = nullptr;

    // ---- Start-up, layout, closing, panel dragging (app/Unit1.cpp) -------------------------
    void FormCreate();
    void FormShow();
    void cb_linkSelect();
    // Asked when the window is to close; false refuses.
    bool FormClose();
    // A close that asks nothing (the session ends, the process is told to stop): the fetch under
    // way is cancelled, the window closed and the program ended with status 0.
    void quitNow();
    void ControlMouseDown(QWidget *panel, QPoint pos);
    void ControlMouseMove(QWidget *panel, QPoint pos);
    void ControlMouseUp(QWidget *panel, QPoint pos);

    // ---- Records: tree and grid listing (records/FormRecords.cpp) ---------------------------
    void BaseOpen();
    void ButtonsEn();
    void TVDataRefresh();
    void SGDataLoad(const QString &nodeText, int rowChoice);
    void SGRefresh(int rowChoice);
    void TVDataChange();
    // Replaces FaultRecords by a newly loaded year.
    void setFaultRecords(FaultRecordsPtr records);
    // The grid's cursor row (grid rows, heading = 0), and placing it.
    int gridCursorRow() const;
    void setGridCursorRow(int gridRow);
    // ---- Browsing: sorting and the detail panel (records/FormBrowse.cpp) -------------------
    void SGDataDblClick();
    void SGDataMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    // Sorts the grid's listing by a column on a worker; the rows are written back in one step
    // when it is done. A later request, or a new listing, supersedes it.
    void SortStringGrid(RecordGridView *Grid, int Column, Qt::SortOrder order = Qt::AscendingOrder);
    void btn_closeClick();

    // ---- Filter above the grid (records/FormFilter.cpp) ---------------------------------------
    // "Филтър": words and quoted phrases every listed record must hold.
    QLineEdit *ed_filter = nullptr;
    // "Само незакрити": only records without a closing date.
    QCheckBox *cb_onlyOpen = nullptr;
    // "Показани n от m записа" beside the grid's title.
    QLabel *Label_shown = nullptr;
    // Searches the selected period off the UI thread.
    RecordFilter *Filter = nullptr;
    // The filter's text or box changed: list the selected node anew.
    void FilterChange();
    // The exported sheet's title: the listed period's, naming the filter when one is applied.
    QString ExportTitle() const;
    // The period a tree node stands for: the year or the month name, without the record count.
    static QString nodeName(const QTreeWidgetItem *node);

    // ---- Retrieval (retrieval/FormRetrieval.cpp) --------------------------------------------
    void btn_openClick();
    void Timer1Timer();
    // True while a fetch is under way (from Open until its result has been handled).
    bool fetchRunning() const;
    // Ends the fetch under way at once: connections closed, partial file removed, no message,
    // the year on show kept, Open enabled again.
    void cancelFetch();
    // Limits of the next fetch (step time-out, stall limit, inflation cap).
    YearFetch::Limits FetchLimits;
    // Appended to the title line while the year on show came from the cache because the server
    // could not be used ("от кеша, изтеглени на …"); empty otherwise.
    QString FetchSourceNote;

    // ---- Export (export/FormExport.cpp) ---------------------------------------------------
    void BexportClick();
    // The export button follows whether the export is offered and no fetch runs; called as a
    // fetch starts and ends.
    void updateExportButton();
    // Offers the export or not (ButtonsEn, the connection kind); while a fetch runs the button
    // stays disabled and takes this state when the fetch ends.
    void setExportEnabled(bool enabled);
    // The server the export starts; the program's own xlsx writer when empty.
    ExcelAutomation::ServerFactory ExportServer;
    // True from a confirmed save dialog until the export's outcome has been shown (or the
    // export was stopped); the export itself runs on a worker meanwhile.
    bool exportRunning() const;

    // ---- Overview (overview/FormOverview.cpp) ----------------------------------------------
    // "Обзор": the overview of the listing, in a panel over the browsing area.
    QPushButton *Boverview = nullptr;
    OverviewPanel *overviewPanel = nullptr;
    void BoverviewClick();
    // While the overview is shown, computes it anew for the listing as it now stands (a new
    // year, a changed filter or "Само незакрити"); closes it when no year is loaded.
    void OverviewFollowListing();
    // A bar of the overview: the listing narrowed to its month or its text, the grid shown.
    void OverviewMonthClick(int month, bool openOnly);
    void OverviewTextClick(const OverviewStats::Entry &entry);
    // Back to the grid.
    void OverviewClose();

    // ---- Settings panel (profiles/FormProfiles.cpp) ---------------------------------------
    void ImageSetClick();
    void cb_connNameSelect();
    void cb_linkTypeChange();
    void BsetAddClick();
    void BsetAdd2Click();
    void BsetDelClick();
    void BsetSaveClick();
    void BsetCancelClick();

    // ---- Shell (app/FormShell.cpp) --------------------------------------------------------
    // Every character typed in the window or one of its controls.
    void FormKeyPress(QChar key);
    // Restores the program's minimised windows and raises and activates the most recently
    // active one (an open modal dialog first). A later start asks for this; so does Escape.
    void bringForward();

protected:
    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createMainControls();
    void createTopRow();
    void createGridAndProgress(const QFont &windowFont);
    void createPanelsAndTimers();
    // Per-subsystem construction of controls and connections, each in its subsystem's file.
    void setupRecords();
    void setupBrowse();
    void setupRetrieval();
    void setupExport();
    void setupOverview();
    void setupProfiles();
    void setupShell();
    // The window's keyboard commands (Ctrl+O, Ctrl+E, F5, Ctrl+PgUp / Ctrl+PgDn) and the
    // buttons' tooltips naming them.
    void setupKeyboard();
    // Returns true when a running instance took over (app/FormShell.cpp).
    bool handOverToRunningInstance();
    // Sets the whole window's width and its whole height (frame included) or, with clientHeight,
    // the client area's height; kept as the window manager's frame becomes known or changes.
    void setOuterSize(int width, int height, bool clientHeight = false);
    // The browsing layout's whole size remembered from the last run, in place of the designed one.
    void setRememberedOuterSize(QSize whole);
    void applyOuterSize();
    // The browsing layout's whole size and maximised state, kept across runs in the user's
    // settings: read before the first show, written on close.
    void restoreWindowSize();
    void saveWindowSize();

public:
    // Ends the application of the designed size: the window keeps the size it has (or is given
    // next), and the browsing layout may be resized. A remembered size takes over this way.
    void releaseDesignedSize();
    // The grid's size for a client area of the browsing layout: the designed grid grown or
    // shrunk with the window; invalid before the layout has been sized.
    QSize gridSizeFor(QSize client) const;

private:
    std::unique_ptr<UiSeams> ownSeams_;
    UiSeams *seams_ = nullptr;
    bool startedUp_ = false;
    bool shownOnce_ = false;
    bool singleInstance_ = true;
    // The window's intended size: whole width, and whole or (clientHeight_) client height.
    QSize outerSize_;
    // The layout's designed whole size, which the grid's designed size follows.
    QSize designedOuter_;
    bool clientHeight_ = false;
    // The designed size is applied until the window manager has framed the window.
    bool sizePending_ = false;
    QSize designedClient_;         // the browsing layout's client size as designed
    QSize designedGrid_;           // the grid's size at that client size
    QElapsedTimer resizableSince_; // since the browsing layout became resizable
    QTimer *sizeCheck_ = nullptr;  // checks the size again while the frame settles

    // ---- Subsystem state; each subsystem adds its own members below its marker. ----------
    // records:
    void setupFilter();
    // Lists scope (the period's records) in the grid, through the filter when one is set.
    void listPeriod(int scopeKey, std::vector<quint32> scope, int rowChoice);
    // A filter search is done: its rows become the listing.
    void FilterDone();
    // Puts the grid's cursor by a row choice of SGDataLoad.
    void placeGridCursor(int rowChoice);
    // The listed period's title as the grid's heading shows it ("Повреди за месец Март 2009 г.");
    // empty while nothing is listed.
    QString listingTitle_;
    // The row choice of the listing the filter is searching for.
    int filterRowChoice_ = -2;
    // The filter of the current listing, and what the highlighting shows.
    MatchHighlightDelegate *highlight_ = nullptr;
    // The listing narrowed to the records whose field holds one text (a bar of the overview),
    // beside the filter's words; shown, and removed, by btn_fieldEquals.
    std::optional<FilterQuery::FieldEquals> fieldEquals_;
    QToolButton *btn_fieldEquals = nullptr;
    void setFieldEquals(std::optional<FilterQuery::FieldEquals> equals);
    // Retries a filter result that arrived while an export used the grid.
    QTimer *filterRetry_ = nullptr;
    // The heading the listing was last sorted by (0: file order), and the direction
    // (sortOrder_). A change of the filter sorts its new listing by it again; any other refill
    // lists in file order and forgets it.
    int sortedColumn_ = 0;
    // Set while a change of the filter refills the grid; keepSort_: the listing under way keeps
    // the heading sort.
    bool filterRefill_ = false;
    bool keepSort_ = false;
    // Sorts a listing just made by the kept heading, when it keeps the sort.
    void applyKeptSort();
    // browse:
    // The heading column (1..4) a point of the grid's client area stands on, 0 for none.
    int headingColumnAt(int X, int Y) const;
    // The heading's context menu: the sort by that column, ascending or descending.
    void SGDataHeadingMenu(int X, int Y, QPoint global);
    QMenu *headingMenu_ = nullptr;
    int headingMenuColumn_ = 0;
    // Sorts off the UI thread; SortDone writes its result back.
    ListingSorter *sorter_ = nullptr;
    QPointer<RecordGridView> sortGrid_;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    void SortDone();
    void placeSortCursor(RecordGridView *Grid);
    // Cancels the sort under way, and the opening of the detail panel waiting for it.
    void dropSort();
    // A double click on a heading arrived while its sort ran: the panel opens when it is done.
    bool panelAfterSort_ = false;
    // retrieval:
    // Asked by FormClose: true when the window may close as far as the fetch is concerned
    // (nothing under way, a connect/size step cancelled, or the user agreed to cancel a download).
    bool fetchAllowsClose();
    void fetchTransferStarted(qint64 size, qint64 firstByte);
    void fetchFinished(const YearFetch::Outcome &result);
    // Back to idle after a fetch: strip hidden, text cleared, bar at 0, Open enabled.
    void fetchReset(bool restoreYear);
    // export:
    // True while an export runs; a second one does not start meanwhile.
    bool exporting_ = false;
    // Builds and saves the workbook off the window's thread.
    ExportJob *exportJob_ = nullptr;
    // The file the running export writes, as the save dialog gave it.
    QString exportFileName_;
    // Set while the question whether to stop the export is open; an outcome arriving meanwhile
    // waits for the answer (exportDonePending_).
    bool exportQuestionOpen_ = false;
    bool exportDonePending_ = false;
    // The worker is done: the outcome's message, then the server ended and the window at rest.
    void exportFinished();
    // Stops the export under way, leaving no file, and puts the window at rest without a message.
    void stopExport();
    // Asked by FormClose: true when the window may close as far as the export is concerned
    // (none under way, or the user agreed to stop it, which is then done).
    bool exportAllowsClose();
    // Whether the export is offered once no fetch runs.
    bool exportOffered_ = true;
    // overview:
    OverviewBuilder *overviewBuilder_ = nullptr;
    void OverviewDone();
    // profiles:
    // Changes the settings password; beside "Запази" in the settings panel.
    QPushButton *BsetPassword = nullptr;
    void BsetPasswordClick();
    // "Изчисти кеша": empties the cache of fetched years off the window's thread.
    // Disabled while a fetch runs (the fetch writes into the cache) and while clearing.
    QPushButton *BclearCache = nullptr;
    bool clearingCache_ = false;
    void BclearCacheClick();
    // shell:
    // The local server of the single-instance hand-over (app/SingleInstance.h).
    class SingleInstance *instanceServer_ = nullptr;
};
