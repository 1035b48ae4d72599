// TFileStringGrid: an editable grid of byte-string cells that saves to and loads from its file.
#pragma once

#include "automation/StringTable.h"
#include "automation/TableFile.h"

#include <QString>
#include <QTableView>

// The grid shows a TStringTableModel; heading rows are shown but not editable. Every keystroke
// in a cell editor reaches the model at once, so what is being typed already takes part in
// matching and is what a save writes.
// FileName carries no folder: it is resolved against the process's current directory at the
// moment of each load or save.
class TFileStringGrid : public QTableView {
    Q_OBJECT
public:
    TFileStringGrid(int colCount, int rowCount, int fixedRows, QWidget* parent = nullptr);

    QString FileName;

    automation::TStringTableModel& table() { return m_table; }
    const automation::TStringTableModel& table() const { return m_table; }

    // The file's path now: FileName against the current directory.
    QString filePath() const;
    automation::TableFileResult SaveTableFile();
    automation::TableFileResult LoadTableFile();

private:
    automation::TStringTableModel m_table;
};
