// The quick help tool window: the macro language, the hot keys and every script routine.
#pragma once

#include "infowin/QuickHelp.h"

#include <QWidget>
#include <vector>

class QLineEdit;
class QTextBrowser;

// "Quick Help": a reference to keep open beside the terminal. The text comes from the
// program's own tables (infowin/QuickHelp.h), built once when the window is created; the
// filter line shows only the entries that contain what is typed.
class Thelpfrm : public QWidget {
    Q_OBJECT
public:
    explicit Thelpfrm(QWidget* parent = nullptr);

    QLineEdit* FilterEdit;
    QTextBrowser* HelpText;

private:
    void FilterEditChange(const QString& text);
    void showFiltered(const QString& filter);

    std::vector<infowin::THelpRoutineGroup> m_groups; // read once from the script libraries
    QString m_fullText; // the unfiltered help, kept so that clearing the filter costs nothing
};
