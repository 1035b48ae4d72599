// A table of byte-string cells for the request/response grid: the data behind TFileStringGrid.
#pragma once

#include <QAbstractTableModel>
#include <string>
#include <vector>

namespace automation {

// The longest cell. A request is one received line and a response a macro of at most 128
// characters; 4096 bytes leave room for any line a device sends, while a cell of megabytes
// (a damaged table file) would stall the grid's text layout and the matching of every line.
inline constexpr size_t kMaxCellBytes = 4096;

// ColCount x RowCount cells, each a byte string of at most kMaxCellBytes (shown as Latin-1
// text; a longer text is cut when it is set).
// The first fixedRows rows are headings: they hold text like the others but the grid
// does not let the user edit them.
class TStringTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TStringTableModel(int colCount, int rowCount, int fixedRows = 0, QObject* parent = nullptr);

    int ColCount() const { return m_cols; }
    int RowCount() const { return m_rows; }
    int fixedRows() const { return m_fixedRows; }

    // Cell access; out-of-range reads give an empty string, out-of-range writes do nothing.
    const std::string& cell(int col, int row) const;
    void setCell(int col, int row, const std::string& text);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // An edit replaces line breaks by blanks: a cell is one line of the table file.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    int m_cols;
    int m_rows;
    int m_fixedRows;
    std::vector<std::string> m_cells; // row by row
};

} // namespace automation
