// The one stand-in for the dialogs in every window test and benchmark: answers come from
// queues the test lines up, every call is recorded, and nothing ever blocks on a modal window.
#pragma once

#include "common/Dialogs.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <deque>
#include <optional>

namespace testsupport {

class ScriptedDialogs final : public common::IDialogs {
public:
    // --- what the test lines up ---
    std::deque<Answer> answers; // ask(), in order
    Answer unanswered = Answer::Cancel; // ask() once answers is used up
    QStringList inputAnswers; // inputText(), in order; a null QString (or none left) cancels
    QStringList fileAnswers; // the open, save and folder choosers, in the order asked; "" cancels
    QString saveAnswer; // the save choosers once fileAnswers is used up (a benchmark's log file)
    std::optional<QFont> fontChoice; // chooseFont(); nullopt cancels
    bool echo = false; // also print every message and error (benchmarks)

    // --- what the code under test did ---
    QStringList messages; // "title: text"
    QStringList errors; // "title: text"
    QStringList questions; // the text of every question
    QStringList prompts; // "title|label|prefill" of every input box
    QStringList fileCalls; // "caption|dir|filter" of every file chooser
    QStringList filters; // the filter of every file chooser
    QStringList selectedFilters; // per save chooser: the entry chosen at opening, "" for none
    int beeps = 0;
    int fontRequests = 0;

    void showMessage(QWidget*, const QString& title, const QString& text) override
    {
        messages << title + QStringLiteral(": ") + text;
        if (echo)
            std::printf("message: %s\n", qPrintable(text));
    }
    void showError(QWidget*, const QString& title, const QString& text) override
    {
        errors << title + QStringLiteral(": ") + text;
        if (echo)
            std::printf("error: %s\n", qPrintable(text));
    }
    Answer ask(QWidget*, const QString&, const QString& text, bool) override
    {
        questions << text;
        if (answers.empty())
            return unanswered;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    bool inputText(QWidget*, const QString& title, const QString& label, QString& text) override
    {
        prompts << title + QLatin1Char('|') + label + QLatin1Char('|') + text;
        if (inputAnswers.isEmpty())
            return false;
        const QString answer = inputAnswers.takeFirst();
        if (answer.isNull())
            return false;
        text = answer;
        return true;
    }
    QString openFileName(QWidget*, const QString& caption, const QString& dir, const QString& filter) override
    {
        fileCalls << caption + QLatin1Char('|') + dir + QLatin1Char('|') + filter;
        filters << filter;
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    }
    QString saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override
    {
        return saveFileNameWithFilter(parent, caption, dir, filter, QString());
    }
    QString saveFileNameWithFilter(QWidget*, const QString& caption, const QString& dir, const QString& filter,
        const QString& selectedFilter) override
    {
        fileCalls << caption + QLatin1Char('|') + dir + QLatin1Char('|') + filter;
        filters << filter;
        selectedFilters << selectedFilter;
        return fileAnswers.isEmpty() ? saveAnswer : fileAnswers.takeFirst();
    }
    QString folderName(QWidget*, const QString& caption, const QString& dir) override
    {
        fileCalls << caption + QLatin1Char('|') + dir;
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    }
    bool chooseFont(QWidget*, QFont& font) override
    {
        ++fontRequests;
        if (!fontChoice)
            return false;
        font = *fontChoice;
        return true;
    }
    void beep() override { ++beeps; }
};

} // namespace testsupport
