#include "app/UiSeams.h"

#include "app/MyUtils.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <memory>

void DesktopSeams::ShowMessage(QWidget *parent, MessageKind kind, const QString &text)
{
    QMessageBox::Icon icon = QMessageBox::Information;
    if (kind == MessageKind::Warning)
        icon = QMessageBox::Warning;
    else if (kind == MessageKind::Error)
        icon = QMessageBox::Critical;
    // The program's title, as the window's own message boxes carry it.
    const QString title = parent ? parent->window()->windowTitle() : QString();
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

bool DesktopSeams::askYesNo(QWidget *parent, const QString &text)
{
    const QString title = parent ? parent->window()->windowTitle() : QString();
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString DesktopSeams::getSaveFileName(QWidget *parent, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, QString(), QString(), filter);
}

void DesktopSeams::openWithDesktop(QObject *context, const QString &path, std::function<void(bool opened)> done)
{
    // The outcome always arrives through context's event queue, and only once.
    const QPointer<QObject> guard(context);
    auto reported = std::make_shared<bool>(false);
    auto report = [guard, reported, done = std::move(done)](bool opened) {
        if (*reported || !guard)
            return;
        *reported = true;
        QMetaObject::invokeMethod(guard.data(), [done, opened] { done(opened); }, Qt::QueuedConnection);
    };
    const QFileInfo file(path);
    if (!file.isFile()) {
        report(false);
        return;
    }
    // Not a child of context: closing the window must not end the opener (with some desktops
    // xdg-open waits for the spreadsheet program).
    auto *process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(process, &QProcess::finished, process, [process, report](int code, QProcess::ExitStatus status) {
        report(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash is reported by finished
        report(false);
        process->deleteLater();
    });
    process->start(QStringLiteral("xdg-open"), {file.absoluteFilePath()});
}

bool DesktopSeams::promptText(const QString &caption, const QString &prompt, bool masked,
                              QString &value)
{
    return PromptText(caption, prompt, masked, value);
}

QDate DesktopSeams::today()
{
    return QDate::currentDate();
}

int DesktopSeams::screenHeight()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 768;
}
