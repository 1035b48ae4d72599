// Dialogs for window tests: file choosers answer from a queue, messages are recorded.
#pragma once

#include "common/Dialogs.h"

#include <QStringList>

namespace txtest {

class ScriptedDialogs final : public common::IDialogs {
public:
    QStringList fileAnswers; // next answers of openFileName / saveFileName / folderName ("" = cancelled)
    QStringList filters; // the filter each file chooser was shown with
    QStringList messages; // "title: text" of every message and error box
    QStringList errors;

    void showMessage(QWidget*, const QString& title, const QString& text) override
    {
        messages << title + ": " + text;
    }
    void showError(QWidget*, const QString& title, const QString& text) override
    {
        errors << title + ": " + text;
    }
    Answer ask(QWidget*, const QString&, const QString&, bool) override { return Answer::Yes; }
    bool inputText(QWidget*, const QString&, const QString&, QString&) override { return false; }
    QString openFileName(QWidget*, const QString&, const QString&, const QString& filter) override
    {
        filters << filter;
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString& filter) override
    {
        filters << filter;
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    }
    QString folderName(QWidget*, const QString&, const QString&) override
    {
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    }
    bool chooseFont(QWidget*, QFont&) override { return false; }
    void beep() override { }
};

} // namespace txtest
