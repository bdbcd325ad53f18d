#pragma once

#include "records/FaultRecordList.h"

#include <QElapsedTimer>
#include <QSize>
#include <QWidget>
#include <memory>

class BrowsePanel;
class DesktopNotifier;
class DetailPanel;
class ExportController;
class FetchBar;
class OverviewController;
class ProgressStrip;
class QBoxLayout;
class QTimer;
class SettingsPanel;
class SingleInstance;
class UiSeams;

// The main window: composes the panels, lays them out, and holds the rules that span two of
// them (which layout a connection kind shows, what a loaded year or a running fetch or export
// enables, where a bar of the overview or a chosen record leads). It holds no feature state of
// its own: each panel owns its controls and state.
//
//   FetchBar          month, year, connection, Open, the fetch and its progress (ui/fetch)
//   BrowsePanel       tree, filter, title and count lines, grid, the Listing (ui/browse)
//   DetailPanel       one record over the window (ui/browse)
//   SettingsPanel     profiles behind the settings password, the cache (ui/settings)
//   OverviewController "Обзор" and its panel (ui/overview)
//   ExportController  "Експорт", the export on its worker (ui/export)
class MainWindow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        UiSeams *seams = nullptr;   // the desktop when null
        bool singleInstance = true; // look for a running instance first
    };

    // The title start-up gives the window; a later start finds this instance by it.
    static const QString RunTimeTitle;

    MainWindow();
    explicit MainWindow(const Options &options);
    ~MainWindow() override;

    // False when start-up found a running instance and handed over to it: the window is then
    // not to be shown and the program ends.
    bool startedUp() const { return startedUp_; }
    UiSeams &seams() const { return *seams_; }

    FetchBar *fetchBar() const { return fetchBar_; }
    BrowsePanel *browse() const { return browse_; }
    DetailPanel *detail() const { return detail_; }
    SettingsPanel *settings() const { return settings_; }
    OverviewController *overview() const { return overview_; }
    ExportController *exporter() const { return exporter_; }

    // The loaded year (never null), and showing a newly loaded one as Open does.
    const FaultRecordsPtr &records() const;
    void showYear(FaultRecordsPtr records, const QString &sourceNote = QString());
    // True while the selected connection is an old connection; true at start.
    bool oldConnection() const { return oldConnection_; }
    bool fetchRunning() const;
    bool exportRunning() const;
    void cancelFetch();

    // The selected connection decides the layout (and the kind of fetch).
    void cb_linkSelect();
    // Asked when the window is to close; false refuses.
    bool FormClose();
    // A close that asks nothing (the session ends, the process is told to stop): the fetch under
    // way is cancelled, the export stopped, the window closed and the program ended with status 0.
    void quitNow();
    // Restores the program's minimised windows and raises and activates the most recently
    // active one (an open modal dialog first). A later start asks for this; so does Escape.
    void bringForward();
    // Every character typed in the window or one of its controls.
    void FormKeyPress(QChar key);

    // Ends the application of the designed size: the window keeps the size it has (or is given
    // next). A remembered size takes over this way.
    void releaseDesignedSize();

    // Where new records found by "Следи" are announced while the window is not the active one;
    // the session bus's when not set before the first announcement (a test's private bus).
    void setNotifier(DesktopNotifier *notifier);

protected:
    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createPanels();
    void createLayout();
    void connectPanels();
    void FormCreate();
    void updateExportButton();
    // New records arrived by "Следи": a desktop notification (or the taskbar's attention) while
    // the window is not the active one.
    void announceNewRecords(qsizetype count, const QString &connection,
                            const QStringList &descriptions);
    // The notification's click: the main window restored, raised and activated (an open modal
    // dialog instead, which it waits for).
    void showFromNotification();
    // The window's keyboard commands (Ctrl+O, Ctrl+E, F5, Ctrl+PgUp / Ctrl+PgDn) and the key
    // preview (app-wide Escape, Enter on buttons).
    void setupKeyboard();
    // Returns true when a running instance took over.
    bool handOverToRunningInstance();

    // Sizes (MainWindowSize.cpp). Sets the whole window's width and its whole height (frame
    // included) or, with clientHeight, the client area's height; kept as the window manager's
    // frame becomes known or changes.
    void setOuterSize(int width, int height, bool clientHeight = false);
    void setRememberedOuterSize(QSize whole);
    void applyOuterSize();
    // The browsing layout's whole size and maximised state, kept across runs in the user's
    // settings: read before the first show, written on close.
    void restoreWindowSize();
    void saveWindowSize();

    std::unique_ptr<UiSeams> ownSeams_;
    UiSeams *seams_ = nullptr;
    bool startedUp_ = false;
    bool shownOnce_ = false;
    bool singleInstance_ = true;

    ProgressStrip *strip_ = nullptr;
    FetchBar *fetchBar_ = nullptr;
    BrowsePanel *browse_ = nullptr;
    DetailPanel *detail_ = nullptr;
    SettingsPanel *settings_ = nullptr;
    OverviewController *overview_ = nullptr;
    ExportController *exporter_ = nullptr;
    SingleInstance *instanceServer_ = nullptr;
    DesktopNotifier *notifier_ = nullptr;

    // The layout on show: old connections' short one, or the browsing one.
    bool oldConnection_ = true;
    QBoxLayout *stripRow_ = nullptr;
    QBoxLayout *windowLayout_ = nullptr;
    class QGridLayout *topLayout_ = nullptr;
    // The grid's row, and the filter and title rows that end where the grid ends.
    QBoxLayout *gridRow_ = nullptr;
    QList<QBoxLayout *> gridAlignedRows_;

    // The window's intended size: whole width, and whole or (clientHeight_) client height.
    QSize outerSize_;
    bool clientHeight_ = false;
    // The browsing layout's size may be changed by the user.
    bool resizable_ = false;
    // The designed size is applied until the window manager has framed the window.
    bool sizePending_ = false;
    QElapsedTimer resizableSince_; // since the browsing layout became resizable
    QTimer *sizeCheck_ = nullptr;  // checks the size again while the frame settles
};
