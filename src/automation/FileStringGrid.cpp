// The file-backed string grid.
#include "automation/FileStringGrid.h"

#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>

namespace {

// A cell editor that hands every change to the model as it is typed.
class LiveEditDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(
        QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Other editor types pass through unchanged and commit in the usual way, when editing
        // ends.
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            auto* self = const_cast<LiveEditDelegate*>(this);
            // textEdited fires for typing but not for setText, so a text set by the program is not
            // committed back. Emitting commitData without closeEditor writes the cell and leaves
            // the editor open. The const_cast is needed because createEditor is const and the
            // signal is not.
            connect(line, &QLineEdit::textEdited, self, [self, line] { emit self->commitData(line); });
        }
        return editor;
    }

    // The model's echo of a live commit must not reset the text (and with it the cursor).
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // After a live commit both texts are equal and the editor is left alone; a cell
            // changed from elsewhere differs and is still taken over.
            if (line->text() == index.data(Qt::EditRole).toString())
                return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
};

} // namespace

TFileStringGrid::TFileStringGrid(int colCount, int rowCount, int fixedRows, QWidget* parent)
    : QTableView(parent)
    , m_table(colCount, rowCount, fixedRows)
{
    setModel(&m_table);
    // The view does not own its delegate; the parent given here deletes it.
    setItemDelegate(new LiveEditDelegate(this));
    horizontalHeader()->setVisible(false);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setEditTriggers(QAbstractItemView::AllEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

QString TFileStringGrid::filePath() const
{
    // An absolute FileName would be returned as it is, since QDir only prefixes relative ones.
    return QDir::current().filePath(FileName);
}

automation::TableFileResult TFileStringGrid::SaveTableFile()
{
    return automation::SaveTableFile(m_table, filePath());
}

automation::TableFileResult TFileStringGrid::LoadTableFile()
{
    return automation::LoadTableFile(m_table, filePath());
}
