#pragma once

#include "ui/shell/UiSeams.h"

#include <QDate>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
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

    QStringList questions;                           // every Yes/No question asked
    QList<bool> questionAnswers;                     // consumed in order; none left = No
    std::function<void(const QString &)> onQuestion; // called while a question would be shown

    QString saveFileName; // returned by the save dialog; empty = cancelled
    QStringList saveDialogFilters;
    QStringList saveDialogPaths;    // the path each save dialog started with
    QStringList saveDialogSuffixes; // the default suffix of each save dialog
    bool openResult = true;         // outcome of opening a file with the desktop, reported queued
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
    bool askYesNo(QWidget *, const QString &text) override
    {
        questions.append(text);
        if (onQuestion)
            onQuestion(text);
        return !questionAnswers.isEmpty() && questionAnswers.takeFirst();
    }
    // The box's text is recorded in messages, the question in questions.
    bool askYesNo(QWidget *parent, MessageKind kind, const QString &text,
                  const QString &question) override
    {
        questions.append(question);
        ShowMessage(parent, kind, text);
        if (onQuestion)
            onQuestion(question);
        return !questionAnswers.isEmpty() && questionAnswers.takeFirst();
    }
    QString getSaveFileName(QWidget *, const QString &filter, const QString &initialPath,
                            const QString &defaultSuffix) override
    {
        saveDialogFilters.append(filter);
        saveDialogPaths.append(initialPath);
        saveDialogSuffixes.append(defaultSuffix);
        return saveFileName;
    }
    void openWithDesktop(QObject *context, const QString &path,
                         std::function<void(bool)> done) override
    {
        openedFiles.append(path);
        QMetaObject::invokeMethod(
            context, [done, opened = openResult] { done(opened); }, Qt::QueuedConnection);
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
