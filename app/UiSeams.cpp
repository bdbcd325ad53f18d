/*
 * Answers the main window's requests to the desktop with Qt's dialogs and services. Both message
 * boxes take icon and title from the same helpers and block in a nested event loop until closed;
 * the text prompt is passed to PromptText. Nothing is stored between calls, so their order is
 * free.
 */
#include "app/UiSeams.h"

#include "app/MyUtils.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>
#include <QWidget>

namespace {

QMessageBox::Icon boxIcon(MessageKind kind)
{
    if (kind == MessageKind::Warning)
        return QMessageBox::Warning;
    if (kind == MessageKind::Error)
        return QMessageBox::Critical;
    return QMessageBox::Information;
}

// The program's title, as the window's own message boxes carry it.
QString boxTitle(QWidget *parent)
{
    // parent may be any control: the title comes from the top-level window around it.
    return parent ? parent->window()->windowTitle() : QString();
}

} // namespace

void DesktopSeams::ShowMessage(QWidget *parent, MessageKind kind, const QString &text)
{
    QMessageBox box(boxIcon(kind), boxTitle(parent), text, QMessageBox::Ok, parent);
    box.exec();
}

bool DesktopSeams::askYesNo(QWidget *parent, MessageKind kind, const QString &text,
                            const QString &question)
{
    QMessageBox box(boxIcon(kind), boxTitle(parent), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setInformativeText(question);
    box.setDefaultButton(QMessageBox::No);
    // Escape or closing the box counts as No, its only button with a rejecting role.
    return box.exec() == QMessageBox::Yes;
}

QString DesktopSeams::getSaveFileName(QWidget *parent, const QString &filter,
                                      const QString &initialPath)
{
    // Qt takes the path before the filter; both are strings, so swapping them would still compile.
    return QFileDialog::getSaveFileName(parent, QString(), initialPath, filter);
}

bool DesktopSeams::openWithDesktop(const QString &path)
{
    // fromLocalFile keeps characters such as # in a file name from being read as URL syntax.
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
    // With no screen, FormCreate still gets a usable height: 768 - 30 = 738.
    return screen ? screen->geometry().height() : 768;
}
