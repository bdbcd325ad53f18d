// TForm1 handlers of the single-instance hand-over, and the window's key preview.
#include "app/SingleInstance.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace {

// Shows the main window every key press typed in it or in any of its controls before the control
// itself sees it. The press goes on to the control, except Enter on a button, which presses it.
class KeyPreview : public QObject {
public:
    explicit KeyPreview(TForm1 *form) : QObject(form), form_(form) {}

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

    TForm1 *form_;
    const QKeyEvent *lastEvent_ = nullptr;
    quint64 lastTimestamp_ = 0;
    QPointer<QWidget> lastReceiver_;
};

} // namespace

void TForm1::setupShell()
{
    qApp->installEventFilter(new KeyPreview(this));
}

bool TForm1::handOverToRunningInstance()
{
    instanceServer_ = new SingleInstance(this);
    connect(instanceServer_, &SingleInstance::raiseRequested, this, [this] { bringForward(); });
    return instanceServer_->handOver(QStringLiteral("TForm1"), TForm1::RunTimeTitle);
}

void TForm1::FormKeyPress(QChar key)
{
    if (key.unicode() == 27)
        bringForward();
}

void TForm1::bringForward()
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
