#pragma once

#include <QDate>
#include <QString>
#include <functional>
#include <memory>

class QFileDialog;
class QObject;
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
    // A modal question with Yes and No (No by default and on Escape); true for Yes.
    virtual bool askYesNo(QWidget *parent, const QString &text) = 0;
    // A box of the given kind with a question below its text and the buttons Yes and No (No the
    // default); true when the user answers Yes.
    virtual bool askYesNo(QWidget *parent, MessageKind kind, const QString &text,
                          const QString &question) = 0;
    // The save dialog, starting at initialPath (its folder and suggested file name); an empty
    // text means the user cancelled. The name returned ends with ".defaultSuffix" (any letter
    // case): the dialog adds it before it asks whether to replace an existing file, so that
    // question is about the file that will be written.
    virtual QString getSaveFileName(QWidget *parent, const QString &filter,
                                    const QString &initialPath, const QString &defaultSuffix) = 0;
    // Opens a file with the desktop's associated program without waiting for it. done(opened) is
    // called once, later, from the event loop of context's thread, unless context has been
    // destroyed by then; opened is false when the file is missing or the desktop's opener cannot
    // be started or reports failure.
    virtual void openWithDesktop(QObject *context, const QString &path,
                                 std::function<void(bool opened)> done) = 0;
    // The one-line prompt; true with value set when confirmed.
    virtual bool promptText(const QString &caption, const QString &prompt, bool masked,
                            QString &value) = 0;
    // Today's date on the local clock.
    virtual QDate today() = 0;
    // Height of the screen's work area (the screen less the desktop's panels), in
    // device-independent pixels.
    virtual int screenHeight() = 0;
};

// The real desktop.
class DesktopSeams : public UiSeams {
public:
    void ShowMessage(QWidget *parent, MessageKind kind, const QString &text) override;
    bool askYesNo(QWidget *parent, const QString &text) override;
    bool askYesNo(QWidget *parent, MessageKind kind, const QString &text,
                  const QString &question) override;
    QString getSaveFileName(QWidget *parent, const QString &filter, const QString &initialPath,
                            const QString &defaultSuffix) override;
    // Runs "xdg-open path" and judges by its exit status (0: opened) within openerGraceMs. With
    // some desktops xdg-open ends only when the spreadsheet program does: an opener still running
    // after that long has opened the file, and its later exit is ignored.
    void openWithDesktop(QObject *context, const QString &path,
                         std::function<void(bool opened)> done) override;
    int openerGraceMs = 10000;
    bool promptText(const QString &caption, const QString &prompt, bool masked,
                    QString &value) override;
    QDate today() override;
    int screenHeight() override;
};

// The desktop's save dialog (Qt's own, not the platform's, so that the rule below holds): on
// accept, a chosen name that does not end with ".defaultSuffix" gets it (withFileSuffix) before
// the dialog's own question about replacing an existing file.
// initialPath gives the folder to start in and the suggested name.
std::unique_ptr<QFileDialog> createSaveFileDialog(QWidget *parent, const QString &filter,
                                                  const QString &defaultSuffix,
                                                  const QString &initialPath = QString());
