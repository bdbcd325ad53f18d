#include "app/Unit1.h"

#include "app/Gauge.h"
#include "app/UiSeams.h"
#include "export/ExportJob.h"
#include "profiles/ProfileStore.h"
#include "records/MonthNames.h"
#include "records/RecordGridModel.h"
#include "records/RecordGridView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>

namespace {

const QString DesignedTitle = QStringLiteral("859640");

// Set while quitNow() closes the window.
constexpr char QuittingNow[] = "kelmoraQuittingNow";

// Designed window: client area 764 x 493; the whole window is 772 wide in the new layout.
constexpr int DesignedClientWidth = 764;
constexpr int DesignedClientHeight = 493;
constexpr int NewLayoutWidth = 772;
constexpr int OldLayoutWidth = 700;
constexpr int GridTop = 207;
constexpr int GridLeft = 7;
constexpr int GridWidth = 738;
constexpr int GridHeightMargin = 248;
constexpr int SettingsPanelHeight = 195;
// The browsing layout can be made no smaller than this.
constexpr QSize MinimumClientSize(480, 360);
// How long the frame of a window that became resizable may take to settle.
constexpr int FrameSettleMs = 400;

QLabel *makeLabel(QWidget *parent, const QString &text, int x, int y)
{
    auto *label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

// Drop-down lists with 16-pixel rows that open as a list of at most visibleRows rows with a
// scroll bar. Styles that open the list over the box (Fusion) ignore the row count unless the
// style sheet asks for a plain list.
QComboBox *makeComboBox(QWidget *parent, int x, int y, int width, int visibleRows)
{
    auto *box = new QComboBox(parent);
    box->setEditable(false);
    box->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    box->setMaxVisibleItems(visibleRows);
    box->setGeometry(x, y, width, 22);
    return box;
}

} // namespace

const QString TForm1::RunTimeTitle =
    QStringLiteral("Програма за разглеждане на повредите на територията на ЗКТ");

TForm1::TForm1(const Options &options)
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
    FaultRecords = std::make_shared<const FaultRecordList>();

    createMainControls();
    setupRecords();
    setupBrowse();
    setupRetrieval();
    setupExport();
    setupOverview();
    setupProfiles();
    setupShell();
    setupKeyboard();

    FormCreate();
}

TForm1::TForm1() : TForm1(Options()) {}

TForm1::~TForm1()
{
    // An export still running is stopped, and its worker waited for, while the window that
    // receives its signals is whole.
    delete exportJob_;
}

void TForm1::createMainControls()
{
    // A sans-serif with the narrow metrics the designed geometry assumes (dates and times fit
    // their 98-pixel columns); the desktop's sans-serif where none is installed.
    QFont windowFont;
    windowFont.setFamilies(
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Sans Serif")});
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPixelSize(11);
    setFont(windowFont);
    // The designed size is the default; the user may resize and maximise the window.
    resize(DesignedClientWidth, DesignedClientHeight);

    TVData = new QTreeWidget(this);
    TVData->setObjectName(QStringLiteral("TVData"));
    TVData->setGeometry(12, 8, 190, 185);
    TVData->setHeaderHidden(true);
    TVData->setIndentation(19);
    TVData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TVData->setSelectionMode(QAbstractItemView::SingleSelection);
    TVData->setAccessibleName(QStringLiteral("Година и месеци"));

    createTopRow();
    createGridAndProgress(windowFont);
    createPanelsAndTimers();
}

void TForm1::createTopRow()
{
    // Top row: month (old connections only, where the tree is hidden), year, connection,
    // Open, Export, settings.
    Label20 = makeLabel(this, QStringLiteral("Месец"), 12, 10);
    cb_mon = makeComboBox(this, 12, 26, 120, 12);
    cb_mon->setObjectName(QStringLiteral("cb_mon"));
    Label20->setBuddy(cb_mon);
    cb_mon->setAccessibleName(Label20->text());
    Label20->hide();
    cb_mon->hide();

    Label18 = makeLabel(this, QStringLiteral("Година"), 215, 10);
    SEyear = new QSpinBox(this);
    SEyear->setObjectName(QStringLiteral("SEyear"));
    SEyear->setGeometry(215, 26, 64, 22);
    SEyear->setRange(1990, 2100);
    SEyear->setGroupSeparatorShown(false);
    SEyear->setKeyboardTracking(false);
    // Arrows only: the text cannot be typed.
    SEyear->findChild<QLineEdit *>()->setReadOnly(true);
    Label18->setBuddy(SEyear);
    SEyear->setAccessibleName(Label18->text());

    Label19 = makeLabel(this, QStringLiteral("Връзка"), 287, 10);
    cb_link = makeComboBox(this, 287, 26, 160, 20);
    cb_link->setObjectName(QStringLiteral("cb_link"));
    Label19->setBuddy(cb_link);
    cb_link->setAccessibleName(Label19->text());

    btn_open = new QPushButton(QStringLiteral("&Отвори"), this);
    btn_open->setObjectName(QStringLiteral("btn_open"));
    btn_open->setGeometry(455, 25, 75, 24);

    Bexport = new QPushButton(QStringLiteral("&Експорт"), this);
    Bexport->setObjectName(QStringLiteral("Bexport"));
    Bexport->setGeometry(536, 25, 75, 24);

    ImageSet = new QToolButton(this);
    ImageSet->setObjectName(QStringLiteral("ImageSet"));
    ImageSet->setGeometry(620, 20, 32, 32);
    ImageSet->setAutoRaise(true);
    ImageSet->setIconSize(QSize(32, 32));
    ImageSet->setToolTip(QStringLiteral("Настройки"));
    ImageSet->setAccessibleName(QStringLiteral("Настройки"));
    ImageSet->setFocusPolicy(Qt::StrongFocus);
}

// The title line, the grid with its designed column widths, and the progress strip.
void TForm1::createGridAndProgress(const QFont &windowFont)
{
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    QFont titleFont = windowFont;
    titleFont.setPixelSize(15);
    titleFont.setBold(true);
    Label2->setFont(titleFont);
    Label2->move(215, 178);

    SGData = new RecordGridView(this);
    SGData->setObjectName(QStringLiteral("SGData"));
    SGData->setAccessibleName(QStringLiteral("Повреди"));
    SGDataModel = new RecordGridModel(this);
    SGData->setModel(SGDataModel);
    SGData->setGeometry(GridLeft, GridTop, GridWidth, 300);
    const int widths[RecordGridModel::ColumnCount] = {35, 98, 240, 98, 240, 0};
    for (int c = 0; c < RecordGridModel::ColumnCount; ++c)
        SGData->setColumnWidth(c, widths[c]);
    SGData->setColumnHidden(5, true);

    GBsave = new QGroupBox(this);
    GBsave->setObjectName(QStringLiteral("GBsave"));
    GBsave->setGeometry(210, 70, 542, 44);
    Gauge1 = new Gauge(GBsave);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setGeometry(10, 15, 100, 15);
    Gauge1->setAccessibleName(QStringLiteral("Напредък"));
    Label1 = new QLabel(GBsave);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont statusFont = windowFont;
    statusFont.setPixelSize(13);
    statusFont.setBold(true);
    Label1->setFont(statusFont);
    Label1->setGeometry(120, 12, 415, 20);
    GBsave->hide();
}

// The two floating panels (filled when first opened), the timers and the top row's signals.
void TForm1::createPanelsAndTimers()
{
    const auto makePanel = [this](const char *name, int width, int height) {
        auto *panel = new QFrame(this);
        panel->setObjectName(QLatin1String(name));
        panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
        panel->setLineWidth(2);
        panel->setAutoFillBackground(true);
        panel->resize(width, height);
        panel->installEventFilter(this);
        panel->hide();
        return panel;
    };
    panel_Detaili = makePanel("panel_Detaili", 489, 377);
    PanelSetings = makePanel("PanelSetings", 449, SettingsPanelHeight);

    Timer1 = new QTimer(this);
    Timer1->setInterval(100);

    TVDataChangeDelay = new QTimer(this);
    TVDataChangeDelay->setSingleShot(true);
    TVDataChangeDelay->setInterval(50);

    connect(cb_link, &QComboBox::activated, this, [this] { cb_linkSelect(); });
    connect(btn_open, &QPushButton::clicked, this, [this] { btn_openClick(); });
    connect(Bexport, &QPushButton::clicked, this, [this] { BexportClick(); });
    connect(ImageSet, &QToolButton::clicked, this, [this] { ImageSetClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    sizeCheck_ = new QTimer(this);
    sizeCheck_->setSingleShot(true);
    sizeCheck_->setInterval(50);
    connect(sizeCheck_, &QTimer::timeout, this, [this] { applyOuterSize(); });
}

void TForm1::setOuterSize(int width, int height, bool clientHeight)
{
    designedOuter_ = outerSize_ = QSize(width, height);
    clientHeight_ = clientHeight;
    sizePending_ = true;
    applyOuterSize();
}

void TForm1::setRememberedOuterSize(QSize whole)
{
    if (clientHeight_ || !whole.isValid())
        return;
    outerSize_ = whole.expandedTo(MinimumClientSize);
    sizePending_ = true;
    applyOuterSize();
}

void TForm1::applyOuterSize()
{
    if (!sizePending_)
        return;
    // The frame is what the window manager draws around the client area: nothing before it has
    // framed the window, so this runs again whenever the window moves, resizes or is exposed
    // until the whole window has its size.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize client(outerSize_.width() - frame.width(),
                       clientHeight_ ? outerSize_.height() : outerSize_.height() - frame.height());
    if (clientHeight_) {
        // The old connections' layout is a fixed size: a maximised window gives that up.
        if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
            setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        // The old connections' short layout keeps its size.
        if (client != size() || client != minimumSize() || client != maximumSize())
            setFixedSize(client);
        return;
    }
    // The browsing layout's size is only the default: the user may resize and maximise it. It is
    // resizable from the start, as window managers frame resizable windows differently.
    if (minimumSize() != MinimumClientSize ||
        maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) {
        setMinimumSize(MinimumClientSize);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // The window manager redraws the frame of a window that became resizable (a resize
        // handle, other borders) when it gets round to it, with no event to the window: the size
        // is checked again for a short while.
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            resizableSince_.start();
    }
    if (sizeCheck_ && resizableSince_.isValid() && resizableSince_.elapsed() < FrameSettleMs)
        sizeCheck_->start();
    designedClient_ = designedOuter_ - frame;
    designedGrid_ = QSize(GridWidth, designedOuter_.height() - GridHeightMargin);
    // A maximised window keeps its size; the intended one is its size once restored.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    if (client != size())
        resize(client);
    const bool framed = isVisible() && (frame != QSize(0, 0) || QGuiApplication::platformName() ==
                                                                    QLatin1String("offscreen"));
    const bool settled = !resizableSince_.isValid() || resizableSince_.elapsed() >= FrameSettleMs;
    if (framed && settled && frameGeometry().size() == outerSize_)
        sizePending_ = false;
}

QSize TForm1::gridSizeFor(QSize client) const
{
    if (!designedClient_.isValid())
        return {};
    return designedGrid_ + (client - designedClient_);
}

void TForm1::releaseDesignedSize()
{
    if (!clientHeight_)
        sizePending_ = false;
}

void TForm1::FormCreate()
{
    if (singleInstance_ && handOverToRunningInstance()) {
        startedUp_ = false;
        return;
    }
    startedUp_ = true;
    Dragging = false;

    installEventFilter(this);
    const int windowHeight = seams_->screenHeight() - 30;
    move(4, 1);
    setOuterSize(NewLayoutWidth, windowHeight);
    SGData->resize(SGData->width(), windowHeight - GridHeightMargin);

    GBsave->move(210, 70);
    PanelSetings->move(192, 200);
    panel_Detaili->move(128, 56);

    FaultRecords = std::make_shared<const FaultRecordList>();
    SEyear->setValue(seams_->today().year());
    setWindowTitle(RunTimeTitle);
    SGDataModel->setHeadings({QStringLiteral("№"), QStringLiteral("Време Откриване"),
                              QStringLiteral("Описание на повредата"),
                              QStringLiteral("Време Закриване"),
                              QStringLiteral("Причина за повредата"), QStringLiteral("№ Б")});
    Label15->setText(QStringLiteral("Отсрещна страна.\r\nИме на техник,\r\nтелефон и т.н."));
    Label15->adjustSize();

    Profiles.clear();
    // Without a profile file the warning offers to open the settings panel (behind its password)
    // once start-up is done.
    bool offerAccepted = false;
    if (QFile::exists(QLatin1String(ProfileStore::FileName))) {
        const Result<ProfileStore::Loaded> loaded =
            ProfileStore::load(QLatin1String(ProfileStore::FileName));
        ProfilesFile = ProfileStore::stateAfter(loaded);
        if (loaded)
            Profiles = loaded.value().profiles;
        else
            seams_->ShowMessage(this, MessageKind::Error,
                                QStringLiteral("Файлът %1 не може да бъде прочетен: %2")
                                    .arg(QLatin1String(ProfileStore::FileName), loaded.why()));
        if (const QString warning = ProfileStore::cutWarning(ProfilesFile); !warning.isEmpty())
            seams_->ShowMessage(this, MessageKind::Warning, warning);
    } else {
        offerAccepted = seams_->askYesNo(
            this, MessageKind::Warning,
            QStringLiteral(
                "Програмата не е настроена за работа.\r\nМоля извършете нужните настройки."),
            QStringLiteral("Да се отвори ли панелът за настройки?"));
    }

    cb_connName->clear();
    for (const Profile &profile : std::as_const(Profiles))
        cb_connName->addItem(profile.name());
    cb_connName->setCurrentIndex(-1);
    // The first entry added to an empty list becomes its selection; with none, none is selected.
    cb_link->clear();
    for (int i = 0; i < cb_connName->count(); ++i)
        cb_link->addItem(cb_connName->itemText(i));

    cb_mon->clear();
    cb_mon->addItems(MonthNames());
    cb_mon->setCurrentIndex(seams_->today().month() - 1);

    if (offerAccepted)
        ImageSetClick();
}

void TForm1::setVisible(bool visible)
{
    // The layout of the selected connection is set before the window is handed to the window
    // manager: resizing it between then and its placement would move the frame above the screen.
    const bool first = visible && !shownOnce_;
    if (first) {
        shownOnce_ = true;
        FormShow();
        restoreWindowSize();
    }
    QWidget::setVisible(visible);
    // The window manager's frame becomes known when the window is exposed.
    if (first && windowHandle())
        windowHandle()->installEventFilter(this);
}

void TForm1::FormShow()
{
    cb_linkSelect();
}

namespace {

QSettings windowSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kelmora"),
                     QStringLiteral("kelmora"));
}

} // namespace

void TForm1::restoreWindowSize()
{
    // The browsing layout only; the old connections' layout has its fixed size. Applied before
    // the window is handed to the window manager, which then places the whole window, frame
    // included, where start-up put it.
    if (clientHeight_)
        return;
    const QSettings settings = windowSettings();
    setRememberedOuterSize(settings.value(QStringLiteral("window/outerSize")).toSize());
    if (settings.value(QStringLiteral("window/maximized")).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TForm1::saveWindowSize()
{
    if (clientHeight_)
        return;
    QSettings settings = windowSettings();
    settings.setValue(QStringLiteral("window/maximized"), isMaximized());
    // The whole window's size, frame included, as start-up applies it.
    if (!isMaximized() && !isFullScreen())
        settings.setValue(QStringLiteral("window/outerSize"), frameGeometry().size());
}

void TForm1::cb_linkSelect()
{
    const int index = cb_link->currentIndex();
    if (index < 0 || index >= Profiles.size())
        return;
    const bool kindChanged = OldLinkType != Profiles.at(index).isOldConnection();
    OldLinkType = Profiles.at(index).isOldConnection();

    // A maximised window stays so, unless the layout switches between the connection kinds.
    const bool keepSize = !kindChanged && !OldLinkType &&
                          (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    if (keepSize) {
        PanelSetings->move(PanelSetings->x(), 200);
        GBsave->move(210, GBsave->y());
    } else if (OldLinkType) {
        setOuterSize(OldLayoutWidth, SettingsPanelHeight, true);
        PanelSetings->move(PanelSetings->x(), 0);
        GBsave->move(74, GBsave->y());
    } else {
        setOuterSize(NewLayoutWidth, seams_->screenHeight() - 30);
        PanelSetings->move(PanelSetings->x(), 200);
        GBsave->move(210, GBsave->y());
    }
    TVData->setVisible(!OldLinkType);
    Label2->setVisible(!OldLinkType);
    cb_mon->setVisible(OldLinkType);
    Label20->setVisible(OldLinkType);
    setExportEnabled(!OldLinkType);
}

bool TForm1::FormClose()
{
    if (!fetchAllowsClose() || !exportAllowsClose())
        return false;
    Profiles.clear();
    return true;
}

void TForm1::quitNow()
{
    // Cancelled first, so that closing asks nothing; the worker removes the partial file before
    // its thread ends, which the fetch's destructor waits for. A close of this kind writes no
    // settings: nothing outside the working folder changes when the session ends.
    cancelFetch();
    // Stopped likewise: its temporary file is removed at once, and no workbook is put in place.
    stopExport();
    setProperty(QuittingNow, true);
    close();
    // Ends the main loop and any dialog's loop open at this moment.
    QCoreApplication::exit(0);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (FormClose()) {
        if (!property(QuittingNow).toBool())
            saveWindowSize();
        // A heading sort still running is of no use to a closed window.
        dropSort();
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::ControlMouseDown(QWidget *panel, QPoint pos)
{
    Q_UNUSED(panel);
    DragStartX = pos.x();
    DragStartY = pos.y();
    Dragging = true;
}

void TForm1::ControlMouseMove(QWidget *panel, QPoint pos)
{
    if (!Dragging)
        return;
    panel->move(panel->x() + pos.x() - DragStartX, panel->y() + pos.y() - DragStartY);
}

void TForm1::ControlMouseUp(QWidget *panel, QPoint pos)
{
    Q_UNUSED(panel);
    Q_UNUSED(pos);
    Dragging = false;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this || watched == windowHandle()) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Expose)
            applyOuterSize();
        return QWidget::eventFilter(watched, event);
    }
    if (watched == panel_Detaili || watched == PanelSetings) {
        auto *panel = static_cast<QWidget *>(watched);
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            // Only a press on the panel's own surface starts a drag, not one on a child control.
            auto *mouse = static_cast<QMouseEvent *>(event);
            const QPoint pos = mouse->position().toPoint();
            if (!panel->childAt(pos)) {
                ControlMouseDown(panel, pos);
                return true;
            }
            break;
        }
        case QEvent::MouseMove:
            if (Dragging) {
                ControlMouseMove(panel, static_cast<QMouseEvent *>(event)->position().toPoint());
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (Dragging) {
                ControlMouseUp(panel, static_cast<QMouseEvent *>(event)->position().toPoint());
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Keyboard commands ------------------------------------------------------------------------

namespace {

// A text field claims Ctrl+E (the end of its line) before the window's shortcuts see the key; in
// this window's fields the key is the export's, as End still ends the line.
class WindowKeysFirst : public QObject {
public:
    WindowKeysFirst(QWidget *window, QList<QKeySequence> keys)
        : QObject(window), window_(window), keys_(std::move(keys))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ShortcutOverride || !qobject_cast<QLineEdit *>(watched))
            return false;
        if (static_cast<QWidget *>(watched)->window() != window_)
            return false;
        const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
        if (!keys_.contains(pressed))
            return false;
        event->ignore();
        return true;
    }

private:
    QWidget *window_;
    QList<QKeySequence> keys_;
};

} // namespace

void TForm1::setupKeyboard()
{
    // Each command acts only while its button could be clicked.
    const auto clickable = [](QAbstractButton *button) {
        return button->isEnabled() && button->isVisible();
    };
    const auto bind = [this](const char *name, const QKeySequence &keys, auto action) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setObjectName(QLatin1String(name));
        connect(shortcut, &QShortcut::activated, this, action);
        return keys;
    };
    const QKeySequence exportKeys =
        bind("shortcutExport", QKeySequence(Qt::CTRL | Qt::Key_E), [this, clickable] {
            if (clickable(Bexport))
                Bexport->click();
        });
    bind("shortcutOpen", QKeySequence(Qt::CTRL | Qt::Key_O), [this, clickable] {
        if (clickable(btn_open))
            btn_open->click();
    });
    // The year the tree shows, fetched again (the year field may name another one by now).
    bind("shortcutReopen", QKeySequence(Qt::Key_F5), [this, clickable] {
        if (!clickable(btn_open) || TVData->isHidden() || TVData->topLevelItemCount() == 0)
            return;
        SEyear->setValue(TVData->topLevelItem(0)->text(0).toInt());
        btn_open->click();
    });
    // The tree's nodes in order: the year, then January to December.
    const auto stepMonth = [this](int step) {
        if (TVData->isHidden() || !TVData->isEnabled() || TVData->topLevelItemCount() == 0)
            return;
        QTreeWidgetItem *root = TVData->topLevelItem(0);
        QTreeWidgetItem *current = TVData->currentItem();
        const int at = !current || current == root ? 0 : root->indexOfChild(current) + 1;
        const int to = std::clamp(at + step, 0, root->childCount());
        if (to != at)
            TVData->setCurrentItem(to == 0 ? root : root->child(to - 1));
    };
    bind("shortcutPreviousMonth", QKeySequence(Qt::CTRL | Qt::Key_PageUp),
         [stepMonth] { stepMonth(-1); });
    bind("shortcutNextMonth", QKeySequence(Qt::CTRL | Qt::Key_PageDown),
         [stepMonth] { stepMonth(1); });
    new WindowKeysFirst(this, {exportKeys});

    btn_open->setToolTip(QStringLiteral("Изтегля избраната година (Ctrl+O, Alt+О).\n"
                                        "F5 изтегля отново показаната година."));
    Bexport->setToolTip(
        QStringLiteral("Записва показаните повреди в работна книга на Excel (Ctrl+E, Alt+Е)."));
    Boverview->setToolTip(QStringLiteral("Обзор на показаните повреди (Alt+Б)."));
    TVData->setToolTip(QStringLiteral("Ctrl+PgUp / Ctrl+PgDn: предишният / следващият месец."));
}
