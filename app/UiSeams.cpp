#include "app/UiSeams.h"

#include "app/MyUtils.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>
#include <QWidget>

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

QString DesktopSeams::getSaveFileName(QWidget *parent, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, QString(), QString(), filter);
}

bool DesktopSeams::openWithDesktop(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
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
    // The work area: the screen less the desktop's panels.
    return screen ? screen->availableGeometry().height() : 768;
}
