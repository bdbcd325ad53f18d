#pragma once

#include "app/UiSeams.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// A stand-in for the desktop in tests: records every message box, answers the save dialog, the
// desktop "open" and the prompt from scripted values, and fixes today's date and the screen.
class RecordingSeams : public UiSeams {
public:
    struct Message {
        MessageKind kind;
        QString text;
    };

    QList<Message> messages;
    // Called while a message box would be shown (the box is modal for the user).
    std::function<void(const Message &)> onMessage;

    // Questions asked (each also recorded in messages with its box's text), and the answers
    // given in order; none left = No.
    QStringList questions;
    QList<bool> questionAnswers;

    QString saveFileName;        // returned by the save dialog; empty = cancelled
    QStringList saveDialogFilters;
    QStringList saveDialogPaths; // the path each save dialog started with
    bool openResult = true;      // result of opening a file with the desktop
    QStringList openedFiles;

    struct PromptAnswer {
        bool ok;
        QString text;
    };
    QList<PromptAnswer> promptAnswers; // consumed in order; none left = cancelled
    struct PromptCall {
        QString caption, prompt;
        bool masked;
        QString initial;
    };
    QList<PromptCall> promptCalls;

    QDate todayDate = QDate(2010, 3, 15);
    int screen = 768;

    void ShowMessage(QWidget *, MessageKind kind, const QString &text) override
    {
        messages.append({kind, text});
        if (onMessage)
            onMessage(messages.last());
    }
    bool askYesNo(QWidget *parent, MessageKind kind, const QString &text,
                  const QString &question) override
    {
        questions.append(question);
        ShowMessage(parent, kind, text);
        return !questionAnswers.isEmpty() && questionAnswers.takeFirst();
    }
    QString getSaveFileName(QWidget *, const QString &filter, const QString &initialPath) override
    {
        saveDialogFilters.append(filter);
        saveDialogPaths.append(initialPath);
        return saveFileName;
    }
    bool openWithDesktop(const QString &path) override
    {
        openedFiles.append(path);
        return openResult;
    }
    bool promptText(const QString &caption, const QString &prompt, bool masked,
                    QString &value) override
    {
        promptCalls.append({caption, prompt, masked, value});
        if (promptAnswers.isEmpty())
            return false;
        const PromptAnswer answer = promptAnswers.takeFirst();
        if (answer.ok)
            value = answer.text;
        return answer.ok;
    }
    QDate today() override { return todayDate; }
    int screenHeight() override { return screen; }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message &m : messages)
            texts.append(m.text);
        return texts;
    }
};
