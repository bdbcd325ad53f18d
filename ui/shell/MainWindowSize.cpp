// The main window's size: the designed start-up size of each layout, kept while the window
// manager frames the window, and the browsing layout's size remembered across runs.
#include "ui/shell/MainWindow.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QSettings>
#include <QTimer>
#include <QWindow>

namespace {

// The designed grid is as high as the whole window less this; it starts this far down.
constexpr int GridHeightMargin = 248;
constexpr int GridTop = 207;
// The designed grid is as wide as the whole window less this.
constexpr int GridWidthMargin = 34;
constexpr int GridLeft = 7;
// The rows beside the tree end this far from the client area's right edge.
constexpr int TopRightMargin = 12;
// The browsing layout can be made no smaller than this; below its designed size its controls
// may be cut.
constexpr QSize MinimumClientSize(480, 360);
// How long the frame of a window that became resizable may take to settle.
constexpr int FrameSettleMs = 400;

QSettings windowSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kelmora"),
                     QStringLiteral("kelmora"));
}

} // namespace

void MainWindow::setOuterSize(int width, int height, bool clientHeight)
{
    outerSize_ = QSize(width, height);
    clientHeight_ = clientHeight;
    sizePending_ = true;
    if (!sizeCheck_) {
        sizeCheck_ = new QTimer(this);
        sizeCheck_->setSingleShot(true);
        sizeCheck_->setInterval(50);
        connect(sizeCheck_, &QTimer::timeout, this, [this] { applyOuterSize(); });
        installEventFilter(this);
    }
    applyOuterSize();
}

void MainWindow::setRememberedOuterSize(QSize whole)
{
    if (clientHeight_ || !whole.isValid())
        return;
    outerSize_ = whole.expandedTo(MinimumClientSize);
    sizePending_ = true;
    applyOuterSize();
}

void MainWindow::applyOuterSize()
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
        if (client != size() || client != minimumSize() || client != maximumSize())
            setFixedSize(client);
        resizable_ = false;
        return;
    }
    // The browsing layout's size is only the default: the user may resize and maximise it, down
    // to what its layout needs. It is resizable from the start, as window managers frame
    // resizable windows differently.
    if (!resizable_) {
        resizable_ = true;
        setMinimumSize(MinimumClientSize);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // The window manager redraws the frame of a window that became resizable (a resize
        // handle, other borders) when it gets round to it, with no event to the window: the size
        // is checked again for a short while.
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            resizableSince_.start();
    }
    if (resizableSince_.isValid() && resizableSince_.elapsed() < FrameSettleMs)
        sizeCheck_->start();
    // The designed grid's size follows the whole window's, frame included; so do the rows that
    // end where the grid ends.
    const int bottom = std::max(0, GridHeightMargin - GridTop - frame.height());
    if (windowLayout_->contentsMargins().bottom() != bottom)
        windowLayout_->setContentsMargins(0, 0, 0, bottom);
    const int right = std::max(0, GridWidthMargin - GridLeft - frame.width());
    if (gridRow_->contentsMargins().right() != right) {
        gridRow_->setContentsMargins(GridLeft, 0, right, 0);
        for (QBoxLayout *row : std::as_const(gridAlignedRows_))
            row->setContentsMargins(5, 0, std::max(0, right - TopRightMargin), 0);
    }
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

void MainWindow::releaseDesignedSize()
{
    if (!clientHeight_)
        sizePending_ = false;
}

void MainWindow::restoreWindowSize()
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

void MainWindow::saveWindowSize()
{
    if (clientHeight_)
        return;
    QSettings settings = windowSettings();
    settings.setValue(QStringLiteral("window/maximized"), isMaximized());
    // The whole window's size, frame included, as start-up applies it.
    if (!isMaximized() && !isFullScreen())
        settings.setValue(QStringLiteral("window/outerSize"), frameGeometry().size());
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this || watched == windowHandle()) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Expose)
            applyOuterSize();
    }
    return QWidget::eventFilter(watched, event);
}
