// The main window's keyboard (commands, key preview) and the single-instance hand-over.
#include "ui/browse/BrowsePanel.h"
#include "ui/export/ExportController.h"
#include "ui/fetch/FetchBar.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SingleInstance.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

namespace {

// Shows the main window every key press typed in it or in any of its controls before the control
// itself sees it. The press goes on to the control, except Enter on a button, which presses it.
class KeyPreview : public QObject {
public:
    explicit KeyPreview(MainWindow *form) : QObject(form), form_(form) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->window() != form_)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // A press nobody accepted travels on to the parents; preview it only at its first stop.
        if (key == lastEvent_ && key->timestamp() == lastTimestamp_ && lastReceiver_ &&
            widget != lastReceiver_ && widget->isAncestorOf(lastReceiver_))
            return false;
        lastEvent_ = key;
        lastTimestamp_ = key->timestamp();
        lastReceiver_ = widget;

        QString text = key->text();
        if (text.isEmpty() && key->key() == Qt::Key_Escape)
            text = QString(QChar(27));
        for (const QChar c : std::as_const(text))
            form_->FormKeyPress(c);
        return pressFocusedButton(widget, key);
    }

private:
    // Enter on a focused button presses it, as Space does. Qt leaves Enter to buttons in dialogs
    // only; the window's buttons would ignore it.
    static bool pressFocusedButton(QWidget *widget, const QKeyEvent *key)
    {
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
            return false;
        auto *button = qobject_cast<QAbstractButton *>(widget);
        if (!button ||
            !(qobject_cast<QPushButton *>(button) || qobject_cast<QToolButton *>(button)))
            return false;
        if (!button->isEnabled() || !button->isVisible())
            return false;
        button->click();
        return true;
    }

    MainWindow *form_;
    const QKeyEvent *lastEvent_ = nullptr;
    quint64 lastTimestamp_ = 0;
    QPointer<QWidget> lastReceiver_;
};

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

void MainWindow::setupKeyboard()
{
    qApp->installEventFilter(new KeyPreview(this));
    const auto bind = [this](const char *name, const QKeySequence &keys, auto action) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setObjectName(QLatin1String(name));
        connect(shortcut, &QShortcut::activated, this, action);
        return keys;
    };
    // Each command acts only while its button could be clicked.
    const QKeySequence exportKeys =
        bind("shortcutExport", QKeySequence(Qt::CTRL | Qt::Key_E), [this] {
            QPushButton *button = exporter_->button();
            if (button->isEnabled() && button->isVisible())
                button->click();
        });
    bind("shortcutOpen", QKeySequence(Qt::CTRL | Qt::Key_O),
         [this] { fetchBar_->openByKeyboard(); });
    // The year the tree shows, fetched again (the year field may name another one by now).
    bind("shortcutReopen", QKeySequence(Qt::Key_F5), [this] {
        if (browse_->isShown())
            fetchBar_->reopen();
    });
    // The tree's previous / next node, or the month box's where the short layout has no tree.
    const auto stepMonth = [this](int step) {
        if (browse_->isShown())
            browse_->stepMonth(step);
        else
            fetchBar_->stepMonth(step);
    };
    bind("shortcutPreviousMonth", QKeySequence(Qt::CTRL | Qt::Key_PageUp),
         [stepMonth] { stepMonth(-1); });
    bind("shortcutNextMonth", QKeySequence(Qt::CTRL | Qt::Key_PageDown),
         [stepMonth] { stepMonth(1); });
    new WindowKeysFirst(this, {exportKeys});
}

bool MainWindow::handOverToRunningInstance()
{
    instanceServer_ = new SingleInstance(this);
    connect(instanceServer_, &SingleInstance::raiseRequested, this, [this] { bringForward(); });
    return instanceServer_->handOver(QStringLiteral("TForm1"), MainWindow::RunTimeTitle);
}

void MainWindow::FormKeyPress(QChar key)
{
    if (key.unicode() == 27)
        bringForward();
}

void MainWindow::bringForward()
{
    // Restore the program's minimised windows to their former state.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (w->isVisible() && w->isMinimized())
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    }
    // Then the most recently active window (an open modal dialog first) comes to the front.
    QWidget *target = QApplication::activeModalWidget();
    if (!target || !target->isVisible())
        target = QApplication::activeWindow();
    if (!target)
        target = this;
    if (target->isVisible() && target->isEnabled()) {
        target->raise();
        target->activateWindow();
    }
}
