// The byte-string table model behind the request/response grid.
#include "automation/StringTable.h"

#include "common/Latin1.h"

#include <QFont>

namespace automation {

namespace {
// Keeps a fixed number of byte-string cells in one flat vector and presents them to Qt views as
// text. A view reads through data and writes through setData, which turns the text into bytes and
// hands them to setCell; other code calls setCell directly. Both ways in therefore share one
// length limit and one change signal.
const std::string kEmpty;
}

// The vector is sized from m_cols and m_rows, so both must stay declared before m_cells. Negative
// counts become 0.
TStringTableModel::TStringTableModel(int colCount, int rowCount, int fixedRows, QObject* parent)
    : QAbstractTableModel(parent)
    , m_cols(colCount > 0 ? colCount : 0)
    , m_rows(rowCount > 0 ? rowCount : 0)
    , m_fixedRows(fixedRows)
    , m_cells(size_t(m_cols) * size_t(m_rows))
{
}

const std::string& TStringTableModel::cell(int col, int row) const
{
    if (col < 0 || row < 0 || col >= m_cols || row >= m_rows)
        return kEmpty;
    // Row by row: with 2 columns, column 1 of row 3 is element 3 * 2 + 1 = 7.
    return m_cells[size_t(row) * size_t(m_cols) + size_t(col)];
}

void TStringTableModel::setCell(int col, int row, const std::string& text)
{
    if (col < 0 || row < 0 || col >= m_cols || row >= m_rows)
        return;
    std::string& c = m_cells[size_t(row) * size_t(m_cols) + size_t(col)];
    const std::string_view limited = std::string_view(text).substr(0, kMaxCellBytes);
    // Compared after the cut, so an overlong text whose kept part is already in the cell emits no
    // signal.
    if (c == limited)
        return;
    c = limited;
    const QModelIndex i = index(row, col);
    emit dataChanged(i, i, { Qt::DisplayRole, Qt::EditRole });
}

int TStringTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TStringTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_cols;
}

QVariant TStringTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::FontRole && index.row() < m_fixedRows) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return common::bytesToText(cell(index.column(), index.row()));
}

bool TStringTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    std::string bytes = common::textToBytes(value.toString());
    // Each character is replaced on its own, so CR LF becomes two blanks. Text given straight to
    // setCell does not pass through here.
    for (char& c : bytes) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    setCell(index.column(), index.row(), bytes);
    return true;
}

Qt::ItemFlags TStringTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.row() >= m_fixedRows)
        f |= Qt::ItemIsEditable;
    return f;
}

} // namespace automation
