#pragma once

#include <QDate>
#include <QString>

class QWidget;

enum class MessageKind { Warning, Error, Information };

// What the main window asks of the desktop: message boxes, the save dialog, opening a file with
// its associated program, the prompt dialog, today's date and the screen height. Tests put a
// recorder in its place.
class UiSeams {
public:
    virtual ~UiSeams() = default;

    // A modal box with one OK button; returns when the user has closed it.
    virtual void ShowMessage(QWidget *parent, MessageKind kind, const QString &text) = 0;
    // The same box with a question below the text and the buttons Yes and No (No the default);
    // true when the user answers Yes.
    virtual bool askYesNo(QWidget *parent, MessageKind kind, const QString &text,
                          const QString &question) = 0;
    // The save dialog, starting at initialPath (its folder and suggested file name); an empty
    // text means the user cancelled.
    virtual QString getSaveFileName(QWidget *parent, const QString &filter,
                                    const QString &initialPath) = 0;
    // Opens a file with the desktop's associated program; false when that is not possible.
    virtual bool openWithDesktop(const QString &path) = 0;
    // The one-line prompt; true with value set when confirmed.
    virtual bool promptText(const QString &caption, const QString &prompt, bool masked,
                            QString &value) = 0;
    // Today's date on the local clock.
    virtual QDate today() = 0;
    // Height of the screen the window is on, in device-independent pixels.
    virtual int screenHeight() = 0;
};

// The real desktop.
class DesktopSeams : public UiSeams {
public:
    void ShowMessage(QWidget *parent, MessageKind kind, const QString &text) override;
    bool askYesNo(QWidget *parent, MessageKind kind, const QString &text,
                  const QString &question) override;
    QString getSaveFileName(QWidget *parent, const QString &filter,
                            const QString &initialPath) override;
    bool openWithDesktop(const QString &path) override;
    bool promptText(const QString &caption, const QString &prompt, bool masked,
                    QString &value) override;
    QDate today() override;
    int screenHeight() override;
};
