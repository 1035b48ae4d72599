// A side column view (Memo1, Memo2, Memo3): shows the lines of a side column straight from the
// column's store, painting only the visible ones, so 100,000 lines and thousands of new lines per
// received block cost no more than a screenful.
#pragma once

#include "rx/RxDisplayModel.h"

#include <QAbstractScrollArea>
#include <QStaticText>
#include <array>
#include <cstdint>
#include <string>

class QPlainTextEdit;

namespace rx {

class TSideColumnView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Format = void (*)(std::string&, unsigned char);

    explicit TSideColumnView(QWidget* parent = nullptr);

    // Shows column's lines formatted by format; the column must outlive the view or be unset.
    void setColumn(const TSideColumn* column, Format format);
    // The column changed (after a block, a clear): repaint; follow puts the newest line in view.
    // A view left at its last line keeps following.
    void columnChanged(bool follow);

    std::size_t lineCount() const;
    QString lineText(std::size_t i) const;
    // All lines joined by "\n".
    QString text() const;
    // The selected lines joined by "\n" (empty without a selection).
    QString selectedText() const;
    void selectAll();
    void copy() const;
    bool atEnd() const;

    // Puts a view in place of a designed memo: same parent and layout (or splitter) place,
    // object name, tool tip, font, size limits and visibility. The memo is deleted later, so call
    // this before anything keeps a pointer to it. Returns the view.
    static TSideColumnView* replaceEditor(QPlainTextEdit* memo);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QSize sizeHint() const override;

private:
    int lineHeight() const;
    int visibleLines() const;
    void updateScrollBar();
    std::uint64_t serialAt(int y) const;
    std::uint64_t oldestSerial() const;

    const TSideColumn* m_column = nullptr;
    Format m_format = nullptr;
    bool m_hasSelection = false;
    std::uint64_t m_anchor = 0; // selection by line serial numbers, so it stays on its lines
    std::uint64_t m_current = 0;
    std::uint64_t m_shownOldest = 0; // serial of the oldest line at the previous update
    mutable std::string m_scratch;
    // each of the 256 lines laid out once (emptied when the font or format changes)
    std::array<QStaticText, 256> m_lines;
    std::array<bool, 256> m_laidOut {};
};

} // namespace rx
