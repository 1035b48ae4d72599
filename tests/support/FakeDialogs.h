// Dialogs that never block, for tests and benchmarks that drive windows offscreen: every
// message and error is recorded (and echoed to stdout when echo is on), questions are answered
// Ok, and a save dialog answers logFile.
#pragma once

#include "common/Dialogs.h"

#include <QString>
#include <QStringList>
#include <cstdio>

namespace testsupport {

class FakeDialogs final : public common::IDialogs {
public:
    QString logFile;
    QStringList messages;
    QStringList errors;
    bool echo = false;

    void showMessage(QWidget*, const QString&, const QString& t) override
    {
        messages << t;
        if (echo)
            std::printf("message: %s\n", qPrintable(t));
    }
    void showError(QWidget*, const QString&, const QString& t) override
    {
        errors << t;
        if (echo)
            std::printf("error: %s\n", qPrintable(t));
    }
    Answer ask(QWidget*, const QString&, const QString&, bool) override { return Answer::Ok; }
    bool inputText(QWidget*, const QString&, const QString&, QString&) override { return false; }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return logFile;
    }
    bool chooseFont(QWidget*, QFont&) override { return false; }
    void beep() override { }
};

} // namespace testsupport
