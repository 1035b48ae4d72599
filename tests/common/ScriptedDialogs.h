// A scripted stand-in for the dialogs: answers come from queues, every call is recorded, and
// nothing ever blocks on a modal window.
#pragma once

#include "common/Dialogs.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

namespace testsupport {

class ScriptedDialogs final : public common::IDialogs {
public:
    // --- what the test lines up ---
    std::deque<Answer> answers; // for ask(); Cancel when empty
    std::deque<std::optional<QString>> inputs; // for inputText(); nullopt = cancelled
    std::deque<QString> openNames; // for openFileName(); empty = cancelled
    std::deque<QString> saveNames; // for saveFileName(); empty = cancelled
    std::optional<QFont> fontChoice; // for chooseFont(); nullopt = cancelled

    // --- what the code under test did ---
    QStringList messages; // "title: text"
    QStringList errors; // "title: text"
    QStringList questions;
    QStringList saveFilters; // the filter entry each save dialog opened with ("" = none chosen)
    int beeps = 0;
    int fontRequests = 0;

    void showMessage(QWidget*, const QString& title, const QString& text) override
    {
        messages << title + QStringLiteral(": ") + text;
    }
    void showError(QWidget*, const QString& title, const QString& text) override
    {
        errors << title + QStringLiteral(": ") + text;
    }
    Answer ask(QWidget*, const QString&, const QString& text, bool) override
    {
        questions << text;
        if (answers.empty())
            return Answer::Cancel;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    bool inputText(QWidget*, const QString&, const QString&, QString& text) override
    {
        if (inputs.empty() || !inputs.front()) {
            if (!inputs.empty())
                inputs.pop_front();
            return false;
        }
        text = *inputs.front();
        inputs.pop_front();
        return true;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return take(openNames);
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        saveFilters << QString();
        return take(saveNames);
    }
    QString saveFileNameWithFilter(
        QWidget*, const QString&, const QString&, const QString&, const QString& selectedFilter) override
    {
        saveFilters << selectedFilter;
        return take(saveNames);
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

private:
    static QString take(std::deque<QString>& q)
    {
        if (q.empty())
            return {};
        QString s = q.front();
        q.pop_front();
        return s;
    }
};

} // namespace testsupport
