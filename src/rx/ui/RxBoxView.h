// The receive box (RxMemo): shows the display model's lines straight from the model, wrapped at
// the view's width in a fixed-pitch grid, and lays out and paints only the rows in view. A line
// that scrolls past unseen costs a count of its characters, never a text layout. Selection by
// mouse and keyboard, a caret, copy and the searches' selections are the view's own. A control
// byte or a byte that is no part of valid UTF-8 shows as its two hexadecimal digits, one above
// the other, in a blue or red marked cell.
#pragma once

#include "rx/RxDisplayModel.h"
#include "rx/RxTextCodec.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextCursor>
#include <cstdint>
#include <string>
#include <vector>

namespace rx {

// A read-only picture of the view's caret and selection, with the calls a text cursor offers.
// Positions count UTF-16 units of the view's text (toPlainText()), one for each line end.
class TRxBoxCursor {
public:
    int position() const { return m_position; }
    int anchor() const { return m_anchor; }
    int selectionStart() const { return std::min(m_anchor, m_position); }
    int selectionEnd() const { return std::max(m_anchor, m_position); }
    bool hasSelection() const { return m_anchor != m_position; }
    // The selected text, lines separated by U+2029 as a text cursor separates them.
    QString selectedText() const { return m_selected; }

private:
    friend class TRxBoxView;
    int m_anchor = 0;
    int m_position = 0;
    QString m_selected;
};

class TRxBoxView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TRxBoxView(QWidget* parent = nullptr);
    ~TRxBoxView() override;

    // The model whose lines are shown (nullptr: none). Attaching shows every line anew; the model
    // must outlive the view or be detached first.
    void setModel(TRxDisplayModel* model);
    TRxDisplayModel* model() const { return m_model; }
    void setEncoding(TTextEncoding enc);
    TTextEncoding encoding() const { return m_encoding; }

    // Takes the model's changes since the previous call, keeps the view where the user left it
    // or follows as the changes ask, and schedules one repaint.
    void sync();

    // --- what the view shows ---
    std::size_t lineCount() const;
    // Line i's text as shown (see displayText: control pictures, U+DC00 + b for invalid bytes).
    QString lineText(std::size_t i) const;
    // All lines joined by "\n".
    QString toPlainText() const;
    // toPlainText().size(), without building it.
    int textLength() const;
    // Rows after wrapping, and the characters in one row.
    int rowCount() const;
    int columns() const { return m_columns; }
    // Rows the viewport shows (at least 1).
    int visibleRowCount() const;
    int firstVisibleRow() const;
    // A row's text as painted, and the rows in view from the top.
    QString rowText(int row) const;
    QStringList visibleRows() const;

    // --- caret and selection ---
    TRxBoxCursor textCursor() const;
    // Selects from anchor to position (caret), both in text units, clamped to the text.
    void setSelection(int anchor, int position);
    void selectAll();
    // Start, End, Left, Right, Up, Down, StartOfLine, EndOfLine (of the row), StartOfBlock,
    // EndOfBlock (of the line), PreviousRow/NextRow as Up/Down, by a page for PageUp/PageDown.
    void moveCursor(QTextCursor::MoveOperation op, QTextCursor::MoveMode mode = QTextCursor::MoveAnchor);
    QRect cursorRect() const;
    void ensureCursorVisible();
    // The bytes the selection stands for, lines joined by "\n".
    std::string selectedBytes() const;
    // Puts the selection on the clipboard: its real bytes, as text in the view's encoding. The
    // view takes the model's latest changes first, so the bytes are those the box holds now.
    void copy();

signals:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    QSize sizeHint() const override;

private:
    // A place in the text: a line and a byte offset in it (always at a glyph's start).
    struct Pos {
        std::size_t line = 0;
        std::size_t byte = 0;
        friend bool operator==(const Pos&, const Pos&) = default;
        friend bool operator<(const Pos& a, const Pos& b)
        {
            return a.line != b.line ? a.line < b.line : a.byte < b.byte;
        }
    };
    // Every kMarkStep-th glyph's byte and unit offset, so a row or a position is found in a long
    // line without decoding it from its start.
    static constexpr std::size_t kMarkStep = 64;
    struct Mark {
        std::uint32_t byte;
        std::uint32_t unit;
    };
    struct LineLayout {
        std::size_t scanned = 0; // bytes decoded into complete glyphs
        std::size_t glyphs = 0;
        std::size_t units = 0;
        std::size_t pending = 0; // bytes after `scanned`: the start of a sequence, not complete yet
        std::vector<Mark> marks; // marks[k]: glyph k * kMarkStep
    };
    // Walks a line's glyphs from a place; the open line's cut-off sequence ends the walk,
    // a closed line's shows as invalid bytes.
    struct Walker {
        const unsigned char* p;
        std::size_t n;
        std::size_t byte;
        std::size_t unit;
        std::size_t glyph;
        bool open;
        TTextEncoding enc;
        // The glyph at the current place (false at the end); advance() steps past it.
        bool next(TRxGlyph& g);
        void advance(const TRxGlyph& g)
        {
            byte += g.length;
            unit += std::size_t(unitsOf(g));
            ++glyph;
        }
    };

    const std::string& bytesOf(std::size_t line) const { return m_model->line(line); }
    bool isOpen(std::size_t line) const { return line + 1 == m_layout.size(); }
    std::size_t shownGlyphs(std::size_t line) const;
    std::size_t shownUnits(std::size_t line) const;
    std::size_t shownBytes(std::size_t line) const;
    int rowsOf(std::size_t line) const;
    void scan(std::size_t line);
    void relayoutAll();
    void rebuildRows();
    Walker walkerAtGlyph(std::size_t line, std::size_t glyph) const;
    Walker walkerAtByte(std::size_t line, std::size_t byte) const;
    Walker walkerAtUnit(std::size_t line, std::size_t unit) const;
    Walker walkerAt(std::size_t line, std::size_t target, bool byUnit) const;
    std::size_t glyphOf(const Pos& p) const;
    std::size_t unitOf(const Pos& p) const; // within its line
    int textOffset(const Pos& p) const;
    Pos posOfText(int offset) const;
    Pos posOfGlyph(std::size_t line, std::size_t glyph) const;
    Pos endPos() const;
    Pos clampPos(Pos p) const;
    std::size_t lineOfRow(int row) const;
    int rowOf(const Pos& p) const; // row the caret is drawn on
    Pos posAt(const QPoint& point) const;
    QString textBetween(Pos from, Pos to, QChar lineBreak) const;
    void setCaret(Pos p, bool keepAnchor);
    void updateMetrics();
    void updateScrollBar();
    void scrollToRow(int row);
    void rememberTop();
    void restoreTop();
    void selectWordAt(const Pos& p);
    template <typename F> void forEachGlyphOfRow(int row, F&& f) const;

    TRxDisplayModel* m_model = nullptr;
    TTextEncoding m_encoding = TTextEncoding::Utf8;
    std::vector<LineLayout> m_layout;
    std::vector<int> m_rowStart; // m_rowStart[i]: the first row of line i; back(): all rows
    std::vector<int> m_unitStart; // m_unitStart[i]: text offset of line i
    int m_columns = 80;
    int m_cellWidth = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    bool m_fixedPitch = true;
    static constexpr int kMargin = 4;

    Pos m_anchor;
    Pos m_caret;
    // The view's top, kept by line so it stays on its text while lines are added below
    std::size_t m_topLine = 0;
    int m_topRowInLine = 0;
    bool m_adjusting = false; // the view moves the scroll bar itself
    bool m_dragging = false;
    QPoint m_dragPoint;
    QBasicTimer m_dragScroll;
    // Characters below U+1100 are drawn as glyphs of the view's font placed on the grid, with no
    // text layout at all: their glyph indexes are looked up once (0: the font lacks it, so the
    // character is drawn by itself and the font's fallbacks find it).
    static constexpr char32_t kGridChars = 0x1100;
    quint32 gridGlyph(char32_t cp) const;
    QRawFont m_rawFont;
    mutable std::vector<quint32> m_glyphOf; // kUnknownGlyph until looked up
    // a paint's glyphs and their places, kept so a frame allocates nothing
    QList<quint32> m_paintGlyphs;
    QList<QPointF> m_paintPositions;
    static constexpr quint32 kUnknownGlyph = 0xFFFFFFFFu;
};

} // namespace rx
