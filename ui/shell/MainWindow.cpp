#include "ui/shell/MainWindow.h"

#include "desktop/DesktopNotifier.h"
#include "desktop/NewFaultsNotice.h"
#include "records/MonthNames.h"
#include "ui/browse/BrowsePanel.h"
#include "ui/browse/DetailPanel.h"
#include "ui/export/ExportController.h"
#include "ui/fetch/FetchBar.h"
#include "ui/fetch/ProgressStrip.h"
#include "ui/fetch/YearFollow.h"
#include "ui/overview/OverviewController.h"
#include "ui/overview/OverviewPanel.h"
#include "ui/settings/SettingsPanel.h"
#include "ui/shell/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const QString DesignedTitle = QStringLiteral("859640");

// Set while quitNow() closes the window.
constexpr char QuittingNow[] = "kelmoraQuittingNow";

// The overview covers the window below the top row; the top row stays usable.
constexpr int OverviewTop = 56;
constexpr int OverviewMargin = 7;
// The rows beside the tree: the top row, the strip, the filter row and the title line, with the
// gaps between them. The short layout of old connections has the first three only.
constexpr int TopRowHeights[] = {44, 18, 44, 18, 38, 8, 20};
constexpr int ShortLayoutRows = 3;

} // namespace

const QString MainWindow::RunTimeTitle =
    QStringLiteral("Програма за разглеждане на повредите на територията на ЗКТ");

MainWindow::MainWindow(const Options &options)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      singleInstance_(options.singleInstance)
{
    if (options.seams) {
        seams_ = options.seams;
    } else {
        ownSeams_ = std::make_unique<DesktopSeams>();
        seams_ = ownSeams_.get();
    }
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(DesignedTitle);
    // A sans-serif with the narrow metrics the designed sizes assume (dates and times fit their
    // 98-pixel columns); the desktop's sans-serif where none is installed.
    QFont windowFont;
    windowFont.setFamilies(
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Sans Serif")});
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPixelSize(11);
    setFont(windowFont);

    createPanels();
    createLayout();
    connectPanels();
    setupKeyboard();
    FormCreate();
}

MainWindow::MainWindow() : MainWindow(Options()) {}

MainWindow::~MainWindow()
{
    // An export still running is stopped, and its worker waited for, while the panels that
    // receive its signals are whole.
    delete exporter_;
}

void MainWindow::createPanels()
{
    strip_ = new ProgressStrip(this);
    fetchBar_ = new FetchBar(*seams_, strip_, this);
    browse_ = new BrowsePanel(*seams_, this);
    overview_ = new OverviewController(this);
    exporter_ = new ExportController(
        *seams_, strip_, this,
        {[this] { return browse_->listing(); },
         [this](const FaultRecordsPtr &records, const std::vector<quint32> &rows) {
             return overview_->statsFor(records, rows);
         }});
    settings_ = new SettingsPanel(*seams_, this);
    detail_ = new DetailPanel(this);
}

// The designed places at the start-up size: the tree at the top left, beside it the top row, the
// progress strip, the line of changes since the last look, the filter row and the title line; the
// grid below across the window. Growing the window grows the grid; its text columns take the width.
void MainWindow::createLayout()
{
    auto *commands = new QHBoxLayout;
    commands->setContentsMargins(5, 2, 0, 0);
    commands->setSpacing(0);
    commands->addWidget(fetchBar_->choicePart(), 0, Qt::AlignTop);
    commands->addSpacing(6);
    const auto lowered = [](QWidget *widget, int top) {
        auto *column = new QVBoxLayout;
        column->setContentsMargins(0, top, 0, 0);
        column->addWidget(widget);
        column->addStretch(1);
        return column;
    };
    commands->addLayout(lowered(exporter_->button(), 15));
    commands->addSpacing(9);
    commands->addLayout(lowered(settings_->openButton(), 10));
    commands->addSpacing(8);
    commands->addLayout(lowered(overview_->button(), 15));
    commands->addStretch(1);

    auto *month = new QVBoxLayout;
    month->setContentsMargins(0, 2, 0, 0);
    month->addWidget(fetchBar_->monthPart());
    month->addStretch(1);

    // The strip keeps its place while hidden; it lies beside the tree, or further left where
    // the old connections' layout has no tree.
    strip_->setFixedWidth(542);
    QSizePolicy keep = strip_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    strip_->setSizePolicy(keep);
    stripRow_ = new QHBoxLayout;
    stripRow_->setSpacing(0);
    stripRow_->addSpacing(198);
    stripRow_->addWidget(strip_);
    stripRow_->addStretch(1);

    const auto indented = [this](QWidget *widget) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(5, 0, 7, 0);
        row->addWidget(widget);
        gridAlignedRows_.append(row);
        return row;
    };
    auto *top = topLayout_ = new QGridLayout;
    top->setContentsMargins(12, 8, 12, 0);
    top->setHorizontalSpacing(8);
    top->setVerticalSpacing(0);
    top->addWidget(browse_->treePart(), 0, 0, 7, 1, Qt::AlignTop | Qt::AlignLeft);
    top->addLayout(month, 0, 0);
    top->addLayout(commands, 0, 1);
    top->addLayout(stripRow_, 2, 0, 1, 2);
    // The status line ("Следи") has the strip's place while no fetch or export shows it.
    top->addWidget(fetchBar_->follow()->statusLine(), 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
    top->addLayout(indented(browse_->changesPart()), 3, 1);
    top->addLayout(indented(browse_->filterPart()), 4, 1);
    top->addLayout(indented(browse_->titlePart()), 6, 1);
    for (int row = 0; row < int(std::size(TopRowHeights)); ++row)
        top->setRowMinimumHeight(row, TopRowHeights[row]);
    top->setColumnMinimumWidth(0, 190);
    top->setColumnStretch(1, 1);

    auto *grid = gridRow_ = new QHBoxLayout;
    grid->setContentsMargins(7, 0, 19, 0);
    grid->addWidget(browse_->gridPart());

    windowLayout_ = new QVBoxLayout(this);
    windowLayout_->setContentsMargins(0, 0, 0, 0);
    windowLayout_->setSpacing(0);
    windowLayout_->addLayout(top);
    windowLayout_->addSpacing(9);
    windowLayout_->addLayout(grid, 1);
    windowLayout_->addStretch(0);
}

void MainWindow::connectPanels()
{
    connect(fetchBar_, &FetchBar::connectionActivated, this, [this] { cb_linkSelect(); });
    // The browse panel compares a fetched year with what the user last saw of it.
    connect(fetchBar_, &FetchBar::yearLoaded, this,
            [this](FaultRecordsPtr records, const QString &note,
                   const std::optional<YearCacheKey> &key) {
                browse_->setNextYearKey(key);
                showYear(records, note);
            });
    connect(fetchBar_, &FetchBar::yearChosen, browse_, &BrowsePanel::setYearText);
    // While a fetch runs, nothing may export the year it is about to replace, and the cache it
    // writes into is not cleared.
    connect(fetchBar_, &FetchBar::runningChanged, this, [this](bool running) {
        settings_->setFetchRunning(running);
        updateExportButton();
    });
    connect(browse_, &BrowsePanel::yearShown, fetchBar_, &FetchBar::setShownYear);
    // A newer version of the year on show, fetched in the background by "Следи".
    connect(fetchBar_->follow(), &YearFollow::refreshed, this,
            [this](FaultRecordsPtr records, const std::optional<YearCacheKey> &key,
                   const QString &connection, qsizetype newCount, const QStringList &descriptions) {
                browse_->replaceYear(std::move(records), key);
                if (newCount > 0)
                    announceNewRecords(newCount, connection, descriptions);
            });
    // The session bus is asked for its notification service once something is followed, so
    // that its answer is in by the time new records arrive.
    connect(fetchBar_->follow(), &YearFollow::watchStarted, this, [this] {
        if (!notifier_)
            setNotifier(new DesktopNotifier(this));
    });
    // No checks while an export runs; a background fetch gives way to it.
    connect(exporter_, &ExportController::runningChanged, this, [this](bool running) {
        if (running) {
            fetchBar_->follow()->cancelRefresh();
            fetchBar_->follow()->pause();
        } else {
            fetchBar_->follow()->resume();
        }
    });
    connect(browse_, &BrowsePanel::listingChanged, this, [this] {
        overview_->OverviewFollowListing(browse_->listing(), browse_->selectedMonth());
    });
    connect(browse_, &BrowsePanel::recordChosen, detail_, &DetailPanel::showRecord);
    connect(detail_, &DetailPanel::closedWithFocus, browse_, &BrowsePanel::focusGrid);
    // The export reads a snapshot; the listing's later changes wait for its end.
    connect(exporter_, &ExportController::runningChanged, browse_, &BrowsePanel::setExporting);
    connect(overview_->button(), &QPushButton::clicked, this,
            [this] { overview_->BoverviewClick(browse_->listing(), browse_->selectedMonth()); });
    connect(overview_, &OverviewController::closed, browse_, &BrowsePanel::focusGrid);
    connect(overview_, &OverviewController::monthChosen, browse_, &BrowsePanel::showMonth);
    connect(overview_, &OverviewController::fieldChosen, browse_, &BrowsePanel::showFieldEquals);
    connect(settings_, &SettingsPanel::profilesChanged, fetchBar_, &FetchBar::setProfiles);
    connect(settings_, &SettingsPanel::linkListChanged, this, [this](const LinkList &link) {
        fetchBar_->writeLinkList(link);
        if (link.changed)
            cb_linkSelect();
    });
}

void MainWindow::FormCreate()
{
    if (singleInstance_ && handOverToRunningInstance()) {
        startedUp_ = false;
        return;
    }
    startedUp_ = true;

    const int windowHeight = seams_->screenHeight() - 30;
    move(4, 1);
    setOuterSize(772, windowHeight);
    settings_->move(192, 200);
    detail_->move(128, 56);

    fetchBar_->setYear(seams_->today().year());
    setWindowTitle(RunTimeTitle);
    const bool offerAccepted = settings_->loadAtStart();
    QStringList names;
    for (const Profile &profile : settings_->profiles())
        names.append(profile.name());
    fetchBar_->setConnections(names);
    fetchBar_->setMonth(seams_->today().month());
    if (offerAccepted)
        settings_->ImageSetClick();
}

void MainWindow::setVisible(bool visible)
{
    // The layout of the selected connection is set before the window is handed to the window
    // manager: resizing it between then and its placement would move the frame above the screen.
    const bool first = visible && !shownOnce_;
    if (first) {
        shownOnce_ = true;
        cb_linkSelect();
        restoreWindowSize();
    }
    QWidget::setVisible(visible);
    // The window manager's frame becomes known when the window is exposed.
    if (first && windowHandle())
        windowHandle()->installEventFilter(this);
}

void MainWindow::cb_linkSelect()
{
    const Profile *profile = fetchBar_->selectedProfile();
    if (!profile)
        return;
    const bool kindChanged = oldConnection_ != profile->isOldConnection();
    oldConnection_ = profile->isOldConnection();

    // The parts of the other layout go before the window takes this one's size.
    fetchBar_->setOldConnection(oldConnection_);
    browse_->setShown(!oldConnection_);
    fetchBar_->follow()->checkBox()->setVisible(!oldConnection_);
    overview_->setShown(!oldConnection_);
    // A maximised window stays so, unless the layout switches between the connection kinds.
    const bool keepSize = !kindChanged && !oldConnection_ &&
                          (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    if (oldConnection_ && !keepSize) {
        setOuterSize(700, 195, true);
        settings_->move(settings_->x(), 0);
    } else {
        if (!keepSize)
            setOuterSize(772, seams_->screenHeight() - 30);
        settings_->move(settings_->x(), 200);
    }
    // The strip lies beside the tree, or at the left where the short layout has none.
    stripRow_->itemAt(0)->spacerItem()->changeSize(oldConnection_ ? 62 : 198, 0);
    for (int row = ShortLayoutRows; row < int(std::size(TopRowHeights)); ++row)
        topLayout_->setRowMinimumHeight(row, oldConnection_ ? 0 : TopRowHeights[row]);
    updateExportButton();
    // Laid out now, not when the event loop gets round to it: the window is sized for it.
    windowLayout_->activate();
}

const FaultRecordsPtr &MainWindow::records() const
{
    return browse_->records();
}

void MainWindow::showYear(FaultRecordsPtr records, const QString &sourceNote)
{
    browse_->setSourceNote(sourceNote);
    browse_->setFaultRecords(std::move(records));
    browse_->BaseOpen();
    // The export belongs to the browsing layout: a year that arrives while the old connections'
    // layout is on show (the connection was switched during the fetch) leaves it disabled.
    updateExportButton();
}

void MainWindow::updateExportButton()
{
    exporter_->button()->setEnabled(!oldConnection_ && !fetchBar_->fetchRunning());
}

void MainWindow::setNotifier(DesktopNotifier *notifier)
{
    delete notifier_;
    notifier_ = notifier;
    connect(notifier_, &DesktopNotifier::activated, this, [this] { showFromNotification(); });
}

void MainWindow::showFromNotification()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    QWidget *target = QApplication::activeModalWidget();
    if (!target || !target->isVisible())
        target = this;
    target->raise();
    target->activateWindow();
}

void MainWindow::announceNewRecords(qsizetype count, const QString &connection,
                                    const QStringList &descriptions)
{
    if (isActiveWindow())
        return;
    if (notifier_ && notifier_->available())
        notifier_->notify(QStringLiteral("Kelmora"),
                          NewFaultsNotice(count, connection, descriptions));
    else
        QApplication::alert(this);
}

bool MainWindow::fetchRunning() const
{
    return fetchBar_->fetchRunning();
}

bool MainWindow::exportRunning() const
{
    return exporter_->exportRunning();
}

void MainWindow::cancelFetch()
{
    fetchBar_->cancelFetch();
}

bool MainWindow::FormClose()
{
    return fetchBar_->fetchAllowsClose() && exporter_->exportAllowsClose();
}

void MainWindow::quitNow()
{
    // Cancelled first, so that closing asks nothing; the worker removes the partial file before
    // its thread ends, which the fetch's destructor waits for. A close of this kind writes no
    // settings: nothing outside the working folder changes when the session ends.
    fetchBar_->cancelFetch();
    // Stopped likewise: its temporary file is removed at once, and no workbook is put in place.
    exporter_->stopExport();
    setProperty(QuittingNow, true);
    close();
    // Ends the main loop and any dialog's loop open at this moment.
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (FormClose()) {
        if (!property(QuittingNow).toBool())
            saveWindowSize();
        // A heading sort still running is of no use to a closed window.
        browse_->dropSort();
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    overview_->place(QRect(OverviewMargin, OverviewTop, std::max(0, width() - 2 * OverviewMargin),
                           std::max(0, height() - OverviewTop - OverviewMargin)));
}
