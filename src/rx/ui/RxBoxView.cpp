// The receive box view.
#include "rx/ui/RxBoxView.h"

#include "common/HexDigits.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

namespace rx {

namespace {

// Characters drawn in runs: a fixed-pitch font gives them one cell each. Wider scripts,
// combining marks and everything the font may lack are drawn one by one in their own cell.
bool onTheGrid(const TRxGlyph& g)
{
    // Combining diacritical marks are U+0300 to U+036F. The upper bound also guards gridGlyph(),
    // which uses cp as a table index, so it must not exceed the kGridChars entries set up in
    // updateMetrics().
    return g.kind == TRxGlyph::Kind::Text && g.cp < 0x1100 && !(g.cp >= 0x0300 && g.cp < 0x0370);
}

// Returns 0 for blanks, 1 for word characters and 2 for the rest, control and invalid bytes
// included. selectWordAt() only compares the values for equality. Characters above U+FFFF count as
// word characters because a single QChar cannot be asked about them.
int wordClass(const TRxGlyph& g)
{
    if (g.kind != TRxGlyph::Kind::Text)
        return 2;
    if (g.cp == ' ' || g.cp == 0xA0)
        return 0;
    if (g.cp == '_' || (g.cp <= 0xFFFF && QChar(char16_t(g.cp)).isLetterOrNumber()) || g.cp > 0xFFFF)
        return 1;
    return 2;
}

// A scroll bar that repaints only when it looks different. While data streams the box changes
// the bar's range and value with every frame, and once the text is a few pages long the slider
// stays where it is (at its shortest, at the end) for most of them. Changes made while the bar
// is held are judged together when it is released.
class TSteadyScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // Holds are counted, so they may nest; the last release() makes the one decision about
    // repainting.
    void hold() { ++m_held; }
    void release()
    {
        if (--m_held == 0 && m_changed) {
            m_changed = false;
            repaintIfDifferent(SliderValueChange);
        }
    }

protected:
    void sliderChange(SliderChange change) override
    {
        // The bar's range and value are already set at this point, so only the repaint waits. A
        // change of orientation is passed on even while held.
        if (m_held > 0 && change != SliderOrientationChange) {
            m_changed = true;
            return;
        }
        repaintIfDifferent(change);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        // Forgets what was drawn, so that the next change is not skipped by comparing it with a
        // slider from before the resize.
        m_shownSlider = {};
        QScrollBar::resizeEvent(event);
    }
    void changeEvent(QEvent* event) override
    {
        m_shownSlider = {};
        QScrollBar::changeEvent(event);
    }

private:
    // Passing the change to QScrollBar is what schedules the repaint, so returning early leaves
    // the bar's picture as it is while its value stays correct.
    void repaintIfDifferent(SliderChange change)
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QRect slider
            = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
        // the arrows show whether the bar is at an end
        const int ends = (value() <= minimum() ? 1 : 0) | (value() >= maximum() ? 2 : 0);
        if (change != SliderOrientationChange && slider == m_shownSlider && ends == m_shownEnds)
            return;
        // Recorded only when a repaint follows, so the two fields describe what was last drawn and
        // not the last value.
        m_shownSlider = slider;
        m_shownEnds = ends;
        QScrollBar::sliderChange(change);
    }

    QRect m_shownSlider;
    // No combination of the end bits gives -1, so the first change is passed on.
    int m_shownEnds = -1;
    int m_held = 0;
    bool m_changed = false;
};

// Holds the view's scroll bar while a change sets its range and value.
class BarHold {
public:
    // A bar of another type gives a null pointer, and the hold then does nothing.
    explicit BarHold(QScrollBar* bar)
        : m_bar(dynamic_cast<TSteadyScrollBar*>(bar))
    {
        if (m_bar)
            m_bar->hold();
    }
    ~BarHold()
    {
        if (m_bar)
            m_bar->release();
    }
    // A copy would call release() a second time for one hold().
    BarHold(const BarHold&) = delete;
    BarHold& operator=(const BarHold&) = delete;

private:
    TSteadyScrollBar* m_bar;
};

} // namespace

// Decodes the glyph at the current byte without moving; the caller moves on. Returns false at the
// line's end, and in an open line also at a sequence that is not complete yet.
bool TRxBoxView::Walker::next(TRxGlyph& g)
{
    if (byte >= n)
        return false;
    g = decodeGlyph(p + byte, n - byte, enc);
    if (g.kind == TRxGlyph::Kind::Pending) {
        if (open)
            return false;
        // One byte at a time becomes an invalid glyph, which agrees with displayText() and with
        // the layout counting each pending byte as one glyph and one unit.
        g = { TRxGlyph::Kind::Invalid, 1, char32_t(p[byte]) };
    }
    return true;
}

TRxBoxView::TRxBoxView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBar(new TSteadyScrollBar(Qt::Vertical, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // always on: a bar that came and went would change the width and so the wrapping
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // While m_adjusting is set the value moves because of a layout change and not because the user
    // scrolled, so the remembered top must survive it.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_adjusting)
            rememberTop();
        viewport()->update();
    });
    // The metrics come first because rebuildRows() divides by m_columns. Without lines it leaves a
    // single 0 in each table, which the row queries read as "no rows".
    updateMetrics();
    rebuildRows();
}

TRxBoxView::~TRxBoxView() = default;

void TRxBoxView::setModel(TRxDisplayModel* model)
{
    m_model = model;
    m_layout.clear();
    m_anchor = m_caret = {};
    m_topLine = 0;
    m_topRowInLine = 0;
    // Makes the sync() below receive a reset and so load all lines, whatever another view has
    // already taken from this model.
    if (m_model)
        m_model->invalidateViews();
    // With a null model sync() returns at once, so the tables and the bar are emptied here.
    rebuildRows();
    updateScrollBar();
    sync();
    viewport()->update();
}

void TRxBoxView::setEncoding(TTextEncoding enc)
{
    if (enc == m_encoding)
        return;
    m_encoding = enc;
    relayoutAll();
}

// Decodes every line again from its first byte. The glyph and unit counts depend on the encoding,
// so the marks, both start tables and the bar's range must all follow before the old top can be
// restored.
void TRxBoxView::relayoutAll()
{
    for (std::size_t i = 0; i < m_layout.size(); ++i) {
        m_layout[i] = {};
        scan(i);
    }
    m_anchor = clampPos(m_anchor);
    m_caret = clampPos(m_caret);
    rebuildRows();
    updateScrollBar();
    restoreTop();
    viewport()->update();
}

// ---- layout --------------------------------------------------------------------------------

std::size_t TRxBoxView::shownGlyphs(std::size_t line) const
{
    const LineLayout& l = m_layout[line];
    return l.glyphs + (isOpen(line) ? 0 : l.pending);
}

std::size_t TRxBoxView::shownUnits(std::size_t line) const
{
    const LineLayout& l = m_layout[line];
    return l.units + (isOpen(line) ? 0 : l.pending);
}

std::size_t TRxBoxView::shownBytes(std::size_t line) const
{
    const LineLayout& l = m_layout[line];
    return l.scanned + (isOpen(line) ? 0 : l.pending);
}

int TRxBoxView::rowsOf(std::size_t line) const
{
    const std::size_t g = shownGlyphs(line);
    // Rounds up, and an empty line still takes a row: with 80 columns, 80 glyphs take 1 row and 81
    // take 2.
    return g == 0 ? 1 : int((g + std::size_t(m_columns) - 1) / std::size_t(m_columns));
}

// Continues at l.scanned, so a growing line costs only its new bytes. Every kMarkStep glyphs it
// stores a mark with the byte and unit reached, from which the walkers start instead of from the
// line's beginning.
void TRxBoxView::scan(std::size_t line)
{
    LineLayout& l = m_layout[line];
    const std::string& s = bytesOf(line);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = l.scanned;
    while (i < n) {
        // Mark k must belong to glyph k * kMarkStep. The size check prevents a second mark when a
        // scan stopped at an incomplete sequence just after laying one and comes back with the
        // same glyph count.
        if (l.glyphs % kMarkStep == 0 && l.marks.size() == l.glyphs / kMarkStep)
            l.marks.push_back({ std::uint32_t(i), std::uint32_t(l.units) });
        const unsigned b = p[i];
        if (b >= 0x20 && b < 0x7F) { // the common case, and all of a HEX-mode line
            ++i;
            ++l.glyphs;
            ++l.units;
            continue;
        }
        const TRxGlyph g = decodeGlyph(p + i, n - i, m_encoding);
        // l.scanned then stays at the sequence's first byte, so the next scan decodes it whole
        // together with the bytes that have arrived.
        if (g.kind == TRxGlyph::Kind::Pending)
            break;
        i += g.length;
        ++l.glyphs;
        l.units += std::size_t(unitsOf(g));
    }
    l.scanned = i;
    l.pending = n - i;
}

// Builds running sums with one extra entry that holds the totals. With 80 columns and lines of
// 100, 0 and 5 glyphs of one unit each, the row starts are 0, 2, 3, 4 and the unit starts 0, 101,
// 102, 108; the extra unit per line is its line break.
void TRxBoxView::rebuildRows()
{
    const std::size_t n = m_layout.size();
    m_rowStart.resize(n + 1);
    m_unitStart.resize(n + 1);
    int row = 0;
    int unit = 0;
    for (std::size_t i = 0; i < n; ++i) {
        m_rowStart[i] = row;
        m_unitStart[i] = unit;
        row += rowsOf(i);
        unit += int(shownUnits(i)) + 1;
    }
    m_rowStart[n] = row;
    m_unitStart[n] = unit;
}

// Takes the model's changes, decodes only the lines from the first changed one on, rebuilds the
// start tables and then moves the caret and the bar. The order matters: positions need the new
// layout, and the bar needs the new row count.
void TRxBoxView::sync()
{
    if (!m_model)
        return;
    const TRxBoxChanges c = m_model->takeBoxChanges();
    // A call without news ends here, so it neither moves the view nor repaints.
    if (!c.changed && c.scroll == TRxBoxChanges::Scroll::None)
        return;
    const std::size_t n = m_model->lineCount();
    std::size_t first;
    if (c.reset) {
        m_layout.clear();
        m_anchor = m_caret = {};
        first = 0;
    } else {
        first = std::min(c.keepLines, m_layout.size());
        if (first < m_layout.size() && first == c.keepLines && c.keepChars > 0) {
            // the line still starts with what was shown: decode only what came after
            LineLayout& l = m_layout[first];
            // The scan went past the part known to be unchanged, so it goes back to the last mark
            // at or before keepChars. With marks at bytes 0, 100 and 200 and keepChars 150, it
            // resumes at byte 100 as glyph kMarkStep.
            if (l.scanned > c.keepChars) {
                std::size_t k = l.marks.size();
                while (k > 0 && l.marks[k - 1].byte > c.keepChars)
                    --k;
                k = k > 0 ? k - 1 : 0;
                l.glyphs = k * kMarkStep;
                l.units = k < l.marks.size() ? l.marks[k].unit : 0;
                l.scanned = k < l.marks.size() ? l.marks[k].byte : 0;
                // The mark resumed from is dropped as well, because scan() lays it again at once.
                l.marks.resize(k);
            }
            l.pending = 0;
            m_layout.resize(first + 1);
        } else {
            m_layout.resize(first);
        }
    }
    if (m_layout.size() > n)
        m_layout.resize(n);
    // A line kept above goes on from its l.scanned, while a line added here starts at byte 0.
    for (std::size_t i = std::min(first, m_layout.size()); i < n; ++i) {
        if (i == m_layout.size())
            m_layout.emplace_back();
        scan(i);
    }
    rebuildRows();
    // places in lines that changed stay on a glyph's start inside the text
    for (Pos* p : { &m_anchor, &m_caret })
        *p = p->line >= first ? posOfGlyph(std::min(p->line, n ? n - 1 : 0), glyphOf(clampPos(*p)))
                              : clampPos(*p);

    // Range and value change separately below; the hold makes the bar judge them as one change
    // when the function ends.
    const BarHold hold(verticalScrollBar());
    m_adjusting = true;
    // The range has to be set before any value, since setValue() limits the value to the current
    // range.
    updateScrollBar();
    switch (c.scroll) {
    case TRxBoxChanges::Scroll::ToEnd:
        m_anchor = m_caret = endPos();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        break;
    case TRxBoxChanges::Scroll::ToLine:
        if (n > 0) {
            const std::size_t line = std::min(c.scrollLine, n - 1);
            m_anchor = m_caret = Pos { line, shownBytes(line) };
            // For the last line the bar goes right to its end; for an earlier line it moves only
            // as far as the caret needs.
            if (line + 1 >= n)
                verticalScrollBar()->setValue(verticalScrollBar()->maximum());
            else
                ensureCursorVisible();
        }
        break;
    case TRxBoxChanges::Scroll::None:
        // Nobody asked to scroll, so the same line stays at the top even though the range has
        // changed.
        restoreTop();
        break;
    }
    m_adjusting = false;
    // The value handler stayed silent during the update, so the final top is recorded here.
    rememberTop();
    viewport()->update();
}

// ---- positions ------------------------------------------------------------------------------

TRxBoxView::Walker TRxBoxView::walkerAtGlyph(std::size_t line, std::size_t glyph) const
{
    const LineLayout& l = m_layout[line];
    const std::string& s = bytesOf(line);
    Walker w { reinterpret_cast<const unsigned char*>(s.data()), s.size(), 0, 0, 0, isOpen(line),
        m_encoding };
    if (!l.marks.empty()) {
        // The limit matters for a glyph number beyond the last mark's stretch, such as one past
        // the line's end.
        const std::size_t k = std::min(glyph / kMarkStep, l.marks.size() - 1);
        w.byte = l.marks[k].byte;
        w.unit = l.marks[k].unit;
        w.glyph = k * kMarkStep;
    }
    TRxGlyph g;
    while (w.glyph < glyph && w.next(g))
        w.advance(g);
    return w;
}

// Finds the last mark not beyond the target byte or unit and walks on from it. A target inside a
// glyph ends after that glyph: byte 1 of a three-byte character gives byte 3.
TRxBoxView::Walker TRxBoxView::walkerAt(std::size_t line, std::size_t target, bool byUnit) const
{
    const LineLayout& l = m_layout[line];
    auto key = [byUnit](const Mark& m) { return std::size_t(byUnit ? m.unit : m.byte); };
    const auto it = std::upper_bound(
        l.marks.begin(), l.marks.end(), target, [&key](std::size_t t, const Mark& m) { return t < key(m); });
    const std::size_t k = it == l.marks.begin() ? 0 : std::size_t(it - l.marks.begin()) - 1;
    Walker w = walkerAtGlyph(line, k * kMarkStep);
    TRxGlyph g;
    while ((byUnit ? w.unit : w.byte) < target && w.next(g))
        w.advance(g);
    return w;
}

TRxBoxView::Walker TRxBoxView::walkerAtByte(std::size_t line, std::size_t byte) const
{
    return walkerAt(line, byte, false);
}

TRxBoxView::Walker TRxBoxView::walkerAtUnit(std::size_t line, std::size_t unit) const
{
    return walkerAt(line, unit, true);
}

std::size_t TRxBoxView::glyphOf(const Pos& p) const
{
    return m_layout.empty() ? 0 : walkerAtByte(p.line, p.byte).glyph;
}

std::size_t TRxBoxView::unitOf(const Pos& p) const
{
    return m_layout.empty() ? 0 : walkerAtByte(p.line, p.byte).unit;
}

// The offset counts UTF-16 units over all lines with one unit for each line break, the same
// counting as in toPlainText().
int TRxBoxView::textOffset(const Pos& p) const
{
    if (m_layout.empty())
        return 0;
    return m_unitStart[p.line] + int(unitOf(p));
}

TRxBoxView::Pos TRxBoxView::posOfText(int offset) const
{
    if (m_layout.empty())
        return {};
    offset = std::clamp(offset, 0, textLength());
    const auto it = std::upper_bound(m_unitStart.begin(), m_unitStart.end() - 1, offset);
    const std::size_t line = std::size_t(it - m_unitStart.begin()) - 1;
    const std::size_t u = std::min(std::size_t(offset - m_unitStart[line]), shownUnits(line));
    return { line, walkerAtUnit(line, u).byte };
}

TRxBoxView::Pos TRxBoxView::posOfGlyph(std::size_t line, std::size_t glyph) const
{
    if (m_layout.empty())
        return {};
    // A glyph number past the line's end becomes the line's end. Vertical moves and mouse hits
    // rely on this when they aim at a column that a shorter line does not have.
    return { line, walkerAtGlyph(line, std::min(glyph, shownGlyphs(line))).byte };
}

TRxBoxView::Pos TRxBoxView::endPos() const
{
    if (m_layout.empty())
        return {};
    const std::size_t last = m_layout.size() - 1;
    return { last, shownBytes(last) };
}

TRxBoxView::Pos TRxBoxView::clampPos(Pos p) const
{
    if (m_layout.empty())
        return {};
    // A line that no longer exists maps to the end of the text, not to the start of some other
    // line.
    if (p.line >= m_layout.size())
        return endPos();
    p.byte = std::min(p.byte, shownBytes(p.line));
    return p;
}

std::size_t TRxBoxView::lineOfRow(int row) const
{
    if (m_layout.empty())
        return 0;
    const auto it = std::upper_bound(m_rowStart.begin(), m_rowStart.end() - 1, row);
    return it == m_rowStart.begin() ? 0 : std::size_t(it - m_rowStart.begin()) - 1;
}

int TRxBoxView::rowOf(const Pos& p) const
{
    if (m_layout.empty())
        return 0;
    const std::size_t g = glyphOf(p);
    std::size_t r = g / std::size_t(m_columns);
    // With 80 columns, the end of a 160-glyph line stays in its second row, as a third row does
    // not exist. Glyph 80 of that line is not at its end and begins the second row.
    if (g > 0 && g % std::size_t(m_columns) == 0 && g == shownGlyphs(p.line))
        --r; // after the last glyph of a full row: the caret stays at that row's end
    return m_rowStart[p.line] + int(r);
}

TRxBoxView::Pos TRxBoxView::posAt(const QPoint& point) const
{
    if (m_layout.empty())
        return {};
    // A point above the viewport counts as its first row. A point below it may reach rows not yet
    // visible, up to the last one.
    const int row = std::clamp(firstVisibleRow() + std::max(0, point.y()) / m_lineHeight, 0, rowCount() - 1);
    const std::size_t line = lineOfRow(row);
    const int r = row - m_rowStart[line];
    // Adding half a cell picks the nearer gap between glyphs: with cells 8 wide, 3 pixels into a
    // cell goes before its glyph and 5 pixels after it.
    const int col = std::clamp((point.x() - kMargin + m_cellWidth / 2) / m_cellWidth, 0, m_columns);
    return posOfGlyph(line, std::size_t(r) * std::size_t(m_columns) + std::size_t(col));
}

// ---- queries --------------------------------------------------------------------------------

std::size_t TRxBoxView::lineCount() const
{
    return m_model ? m_model->lineCount() : 0;
}

QString TRxBoxView::lineText(std::size_t i) const
{
    if (i >= lineCount())
        return {};
    // Read from the model and not from the layout, so the text is current even before the next
    // sync(). The last line counts as still being received.
    return displayText(m_model->line(i), m_encoding, i + 1 == lineCount());
}

QString TRxBoxView::toPlainText() const
{
    QString out;
    for (std::size_t i = 0; i < lineCount(); ++i) {
        if (i)
            out += QLatin1Char('\n');
        out += lineText(i);
    }
    return out;
}

int TRxBoxView::textLength() const
{
    // The total includes a break after the last line, which the text does not have. An empty
    // layout has a total of 0 and would give -1.
    return m_layout.empty() ? 0 : m_unitStart.back() - 1;
}

int TRxBoxView::rowCount() const
{
    return m_rowStart.empty() ? 0 : m_rowStart.back();
}

int TRxBoxView::firstVisibleRow() const
{
    return verticalScrollBar()->value();
}

int TRxBoxView::visibleRowCount() const
{
    // Counts whole rows only; paintEvent() adds one for a row cut off at the bottom. At least 1
    // keeps the paging keys and the page step working in a very low view.
    return std::max(1, viewport()->height() / m_lineHeight);
}

// Calls f with the line, the glyph's byte offset, its column and the glyph. For an empty line f is
// not called at all, which paintEvent() has to allow for.
template <typename F> void TRxBoxView::forEachGlyphOfRow(int row, F&& f) const
{
    if (m_layout.empty() || row < 0 || row >= rowCount())
        return;
    const std::size_t line = lineOfRow(row);
    const std::size_t g0 = std::size_t(row - m_rowStart[line]) * std::size_t(m_columns);
    const std::size_t g1 = std::min(g0 + std::size_t(m_columns), shownGlyphs(line));
    Walker w = walkerAtGlyph(line, g0);
    TRxGlyph g;
    for (int col = 0; w.glyph < g1 && w.next(g); ++col) {
        f(line, w.byte, col, g);
        w.advance(g);
    }
}

QString TRxBoxView::rowText(int row) const
{
    QString text;
    forEachGlyphOfRow(
        row, [&](std::size_t, std::size_t, int, const TRxGlyph& g) { appendGlyphText(text, g); });
    return text;
}

QStringList TRxBoxView::visibleRows() const
{
    QStringList rows;
    const int top = firstVisibleRow();
    const int end = std::min(rowCount(), top + visibleRowCount());
    for (int row = top; row < end; ++row)
        rows << rowText(row);
    return rows;
}

// The range excludes `to`, and lineBreak stands only between lines, so a selection inside one line
// contains none.
QString TRxBoxView::textBetween(Pos from, Pos to, QChar lineBreak) const
{
    QString out;
    if (m_layout.empty() || !(from < to))
        return out;
    for (std::size_t line = from.line; line <= to.line; ++line) {
        const std::size_t end = line == to.line ? to.byte : shownBytes(line);
        Walker w = walkerAtByte(line, line == from.line ? from.byte : 0);
        TRxGlyph g;
        while (w.byte < end && w.next(g)) {
            appendGlyphText(out, g);
            // Only the byte is moved on, since this loop does not use the walker's unit and glyph
            // counts.
            w.byte += g.length;
        }
        if (line < to.line)
            out += lineBreak;
    }
    return out;
}

TRxBoxCursor TRxBoxView::textCursor() const
{
    TRxBoxCursor c;
    c.m_anchor = textOffset(m_anchor);
    c.m_position = textOffset(m_caret);
    // U+2029 separates the lines as in QTextCursor::selectedText(), so callers used to a text
    // widget find the same separator. The anchor may lie after the position; only the text is
    // taken in order.
    c.m_selected = textBetween(std::min(m_anchor, m_caret), std::max(m_anchor, m_caret), QChar(0x2029));
    return c;
}

// Returns the received bytes themselves, invalid and control bytes unchanged, with a line feed
// between lines.
std::string TRxBoxView::selectedBytes() const
{
    std::string out;
    const Pos from = std::min(m_anchor, m_caret);
    const Pos to = std::max(m_anchor, m_caret);
    if (m_layout.empty() || !(from < to))
        return out;
    for (std::size_t line = from.line; line <= to.line; ++line) {
        // bounded by the line as it is now: the model may have changed since the last sync
        const std::string& bytes = bytesOf(line);
        const std::size_t a = std::min(line == from.line ? from.byte : 0, bytes.size());
        // The lower limit a keeps b - a from wrapping when the line has become shorter than the
        // selection.
        const std::size_t b = std::clamp(line == to.line ? to.byte : shownBytes(line), a, bytes.size());
        out.append(bytes, a, b - a);
        if (line < to.line)
            out.push_back('\n');
    }
    return out;
}

void TRxBoxView::copy()
{
    // Brings the selection in line with the model's current lines before the bytes are read.
    sync();
    const std::string bytes = selectedBytes();
    // An empty selection leaves the clipboard's contents untouched.
    if (bytes.empty())
        return;
    const QByteArray raw(bytes.data(), qsizetype(bytes.size()));
    auto* mime = new QMimeData;
    if (m_encoding == TTextEncoding::Utf8)
        mime->setData(QStringLiteral("text/plain"), raw); // the bytes are the text
    else
        mime->setText(QString::fromLatin1(raw));
    // Gives programs that read binary data the exact bytes, whichever encoding the box shows.
    mime->setData(QStringLiteral("application/octet-stream"), raw);
    // The clipboard takes ownership of mime, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
}

// ---- caret and selection ------------------------------------------------------------------------

void TRxBoxView::setCaret(Pos p, bool keepAnchor)
{
    m_caret = clampPos(p);
    if (!keepAnchor)
        m_anchor = m_caret;
    viewport()->update();
    emit selectionChanged();
}

void TRxBoxView::setSelection(int anchor, int position)
{
    // The anchor is set before setCaret(), so that receivers of its signal see both ends of the
    // new selection.
    m_anchor = posOfText(anchor);
    setCaret(posOfText(position), true);
    ensureCursorVisible();
}

void TRxBoxView::selectAll()
{
    m_anchor = {};
    setCaret(endPos(), true);
}

void TRxBoxView::moveCursor(QTextCursor::MoveOperation op, QTextCursor::MoveMode mode)
{
    if (m_layout.empty())
        return;
    Pos p = m_caret;
    const std::size_t cols = std::size_t(m_columns);
    // Keeps the column by glyph count: with 80 columns, glyph 90 of a line is row 1, column 10,
    // and one row up is glyph 10. The column comes from the current place at each step, so
    // crossing a shorter line loses the old one.
    auto verticalBy = [&](int rows) {
        const int row = rowOf(p);
        const std::size_t col = glyphOf(p) - std::size_t(row - m_rowStart[p.line]) * cols;
        const int to = std::clamp(row + rows, 0, rowCount() - 1);
        const std::size_t line = lineOfRow(to);
        p = posOfGlyph(line, std::size_t(to - m_rowStart[line]) * cols + col);
    };
    switch (op) {
    case QTextCursor::Start:
        p = {};
        break;
    case QTextCursor::End:
        p = endPos();
        break;
    case QTextCursor::Left:
    case QTextCursor::PreviousCharacter: {
        // At a line's start the step goes to the end of the line before, so a line break counts as
        // one character.
        const std::size_t g = glyphOf(p);
        if (g > 0)
            p = posOfGlyph(p.line, g - 1);
        else if (p.line > 0)
            p = { p.line - 1, shownBytes(p.line - 1) };
        break;
    }
    case QTextCursor::Right:
    case QTextCursor::NextCharacter: {
        const std::size_t g = glyphOf(p);
        if (g < shownGlyphs(p.line))
            p = posOfGlyph(p.line, g + 1);
        else if (p.line + 1 < m_layout.size())
            p = { p.line + 1, 0 };
        break;
    }
    case QTextCursor::Up:
    case QTextCursor::PreviousRow:
        verticalBy(-1);
        break;
    case QTextCursor::Down:
    case QTextCursor::NextRow:
        verticalBy(1);
        break;
    case QTextCursor::StartOfLine: {
        const int row = rowOf(p);
        p = posOfGlyph(p.line, std::size_t(row - m_rowStart[p.line]) * cols);
        break;
    }
    case QTextCursor::EndOfLine: {
        const int row = rowOf(p);
        p = posOfGlyph(p.line, std::size_t(row - m_rowStart[p.line] + 1) * cols);
        break;
    }
    case QTextCursor::StartOfBlock:
        // A block is the whole received line with all its wrapped rows, whereas StartOfLine stops
        // at the start of the row.
        p.byte = 0;
        break;
    case QTextCursor::EndOfBlock:
        p.byte = shownBytes(p.line);
        break;
    default:
        // Other operations leave the caret alone and send no signal.
        return;
    }
    setCaret(p, mode == QTextCursor::KeepAnchor);
    ensureCursorVisible();
}

// Measured from the first visible row, so the rectangle lies outside the viewport when the caret
// is scrolled away.
QRect TRxBoxView::cursorRect() const
{
    const int row = rowOf(m_caret);
    const std::size_t col = m_layout.empty()
        ? 0
        : glyphOf(m_caret) - std::size_t(row - m_rowStart[m_caret.line]) * std::size_t(m_columns);
    return { kMargin + int(col) * m_cellWidth, (row - firstVisibleRow()) * m_lineHeight, 1, m_lineHeight };
}

// Scrolls no further than needed: with top 10 and 20 visible rows, a caret in row 30 moves the top
// to 11.
void TRxBoxView::ensureCursorVisible()
{
    const int row = rowOf(m_caret);
    const int top = firstVisibleRow();
    const int rows = visibleRowCount();
    if (row < top)
        scrollToRow(row);
    else if (row >= top + rows)
        scrollToRow(row - rows + 1);
}

void TRxBoxView::selectWordAt(const Pos& at)
{
    if (m_layout.empty())
        return;
    // the glyph under the point and its neighbours of the same kind
    const std::size_t target = glyphOf(at);
    // Walks from the line's start and begins a new run at each change of class, until the run
    // holding the target ends. In "ab cd" with target 3 the run starts at byte 3 and ends at byte
    // 5.
    Walker w = walkerAtGlyph(at.line, 0);
    TRxGlyph g;
    std::size_t start = 0, startByte = 0;
    // No class has the value -1, so the first glyph always starts a run.
    int cls = -1;
    bool found = false;
    while (w.next(g)) {
        const int c = wordClass(g);
        if (c != cls) {
            if (found)
                break;
            cls = c;
            start = w.glyph;
            startByte = w.byte;
        }
        if (w.glyph == target)
            found = true;
        w.byte += g.length;
        ++w.glyph;
    }
    (void)start;
    // A point behind the last glyph has no target, and the selection stays as it was.
    if (!found)
        return;
    m_anchor = { at.line, startByte };
    setCaret({ at.line, w.byte }, true);
}

// ---- scrolling ------------------------------------------------------------------------------

void TRxBoxView::updateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    // The old flag is restored and not simply cleared, because sync() calls this with the flag
    // already set and still needs it afterwards.
    const bool adjusting = m_adjusting;
    m_adjusting = true;
    const int rows = visibleRowCount();
    bar->setRange(0, std::max(0, rowCount() - rows));
    bar->setPageStep(rows);
    bar->setSingleStep(1);
    m_adjusting = adjusting;
}

void TRxBoxView::scrollToRow(int row)
{
    verticalScrollBar()->setValue(row);
    // Needed although the value handler does the same: that handler is silent while m_adjusting is
    // set, and does not run when the value stays the same.
    rememberTop();
}

// Stores the top as a line and a row within it, not as a row number, so it still means the same
// text after lines above wrap differently.
void TRxBoxView::rememberTop()
{
    const int row = firstVisibleRow();
    m_topLine = lineOfRow(row);
    m_topRowInLine = m_layout.empty() ? 0 : row - m_rowStart[m_topLine];
}

void TRxBoxView::restoreTop()
{
    QScrollBar* bar = verticalScrollBar();
    const bool adjusting = m_adjusting;
    m_adjusting = true;
    // The line may now have fewer rows than before: a remembered row 3 in a line of 2 rows becomes
    // row 1. If the line itself is gone, the view goes to the end.
    if (m_topLine < m_layout.size())
        bar->setValue(m_rowStart[m_topLine] + std::min(m_topRowInLine, rowsOf(m_topLine) - 1));
    else
        bar->setValue(bar->maximum());
    m_adjusting = adjusting;
}

void TRxBoxView::updateMetrics()
{
    const QFontMetrics fm(font());
    m_fixedPitch = QFontInfo(font()).fixedPitch();
    // A proportional font gets cells as wide as its W, so that broad letters find room in the
    // grid.
    m_cellWidth = std::max(
        1, m_fixedPitch ? fm.horizontalAdvance(QLatin1Char('0')) : fm.horizontalAdvance(QLatin1Char('W')));
    m_lineHeight = std::max(1, fm.height());
    m_ascent = fm.ascent();
    // At least one column, however narrow the view, because the row arithmetic divides by it.
    m_columns = std::max(1, (viewport()->width() - 2 * kMargin) / m_cellWidth);
    m_rawFont = QRawFont::fromFont(font());
    // Glyph indexes belong to one font, so the lookup table starts empty for the new one.
    m_glyphOf.assign(kGridChars, kUnknownGlyph);
}

void TRxBoxView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const QScrollBar* bar = verticalScrollBar();
    // Has to be read before updateScrollBar() changes the range. A box whose text fits has maximum
    // 0 and does not count as being at the end.
    const bool atEnd = bar->value() >= bar->maximum() && bar->maximum() > 0;
    const int columns = m_columns;
    updateMetrics();
    // The tables depend on the width only through the column count, so a change of height alone
    // skips this work.
    if (columns != m_columns)
        rebuildRows();
    updateScrollBar();
    if (atEnd) {
        m_adjusting = true;
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        m_adjusting = false;
        rememberTop();
    } else {
        restoreTop();
    }
}

void TRxBoxView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // A new font changes the cell size and with it the wrapping, so everything built on the column
    // count is redone, in the order of tables, range and top.
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        rebuildRows();
        updateScrollBar();
        restoreTop();
        viewport()->update();
    }
}

// ---- painting -------------------------------------------------------------------------------

void TRxBoxView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    if (m_layout.empty())
        return;
    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::Text);
    const QColor selText = pal.color(QPalette::HighlightedText);
    // a byte shown by its hexadecimal digits: red for no part of valid text, blue for a control
    const QColor invalidBack(0xF4, 0xC8, 0xC8);
    const QColor invalidText(0x80, 0x10, 0x10);
    const QColor controlBack(0xD0, 0xDC, 0xF0);
    const QColor controlText(0x10, 0x30, 0x70);
    QFont small = font();
    small.setPixelSize(std::max(6, m_lineHeight / 2));

    const Pos selFrom = std::min(m_anchor, m_caret);
    const Pos selTo = std::max(m_anchor, m_caret);
    // The selection excludes its end, so anchor and caret at the same place select nothing.
    const bool hasSel = selFrom < selTo;
    auto selected = [&](std::size_t line, std::size_t byte) {
        const Pos at { line, byte };
        return hasSel && !(at < selFrom) && at < selTo;
    };

    const int top = firstVisibleRow();
    const int end = std::min(rowCount(), top + visibleRowCount() + 1);
    // The grid's glyphs go out in as few runs as the colours allow: one run may span rows.
    QList<quint32>& glyphs = m_paintGlyphs;
    QList<QPointF>& positions = m_paintPositions;
    glyphs.clear();
    positions.clear();
    QGlyphRun run;
    run.setRawFont(m_rawFont);
    bool runSelected = false;
    // Draws the collected glyphs in one call. Cell backgrounds are filled at once while the glyphs
    // wait, so the text lands on top of them. A run has a single pen, hence the flush wherever the
    // selection state changes.
    auto flush = [&] {
        if (glyphs.isEmpty())
            return;
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        p.setPen(runSelected ? selText : text);
        // The margin and the ascent are added here once, so the stored positions are only the
        // cells' top left corners.
        p.drawGlyphRun(QPointF(kMargin, m_ascent), run);
        glyphs.clear();
        positions.clear();
    };
    for (int row = top; row < end; ++row) {
        const int y = (row - top) * m_lineHeight;
        std::size_t rowLine = 0;
        int lastCol = -1;
        forEachGlyphOfRow(row, [&](std::size_t line, std::size_t byte, int col, const TRxGlyph& g) {
            rowLine = line;
            lastCol = col;
            const bool sel = selected(line, byte);
            const QRect cell(kMargin + col * m_cellWidth, y, m_cellWidth, m_lineHeight);
            if (sel)
                p.fillRect(cell, pal.highlight());
            // 0 means that the font has no such glyph; the character is then drawn alone with
            // drawText(), which can fall back to another font.
            const quint32 glyph = onTheGrid(g) ? gridGlyph(g.cp) : 0;
            if (glyph != 0) {
                if (sel != runSelected)
                    flush();
                runSelected = sel;
                // A blank needs no glyph, as its background is already filled.
                if (g.cp != ' ') {
                    glyphs.append(glyph);
                    positions.append(QPointF(col * m_cellWidth, y));
                }
                return;
            }
            flush();
            if (g.kind == TRxGlyph::Kind::Invalid || g.kind == TRxGlyph::Kind::Control) {
                // the byte's two hexadecimal digits, one above the other, in a marked cell
                const bool invalid = g.kind == TRxGlyph::Kind::Invalid;
                p.fillRect(cell.adjusted(0, 1, 0, -1),
                    sel           ? pal.color(QPalette::Highlight).darker(130)
                        : invalid ? invalidBack
                                  : controlBack);
                p.setPen(sel ? selText : invalid ? invalidText : controlText);
                p.setFont(small);
                const int half = m_lineHeight / 2;
                p.drawText(QRect(cell.x(), y, m_cellWidth, half), Qt::AlignCenter,
                    QString(QLatin1Char(common::hexHigh((unsigned char)g.cp))));
                p.drawText(QRect(cell.x(), y + half, m_cellWidth, m_lineHeight - half), Qt::AlignCenter,
                    QString(QLatin1Char(common::hexLow((unsigned char)g.cp))));
                // The small font must not stay set, or the next character drawn with drawText()
                // would use it.
                p.setFont(font());
                return;
            }
            QString one;
            appendGlyphText(one, g);
            p.setPen(sel ? selText : text);
            p.drawText(cell.x(), y + m_ascent, one);
        });
        // a selected line end shows as one selected cell after the line's last row
        if (hasSel && lastCol + 1 < m_columns) {
            // For an empty line the callback has not run, so rowLine must be looked up.
            if (lastCol < 0)
                rowLine = lineOfRow(row);
            // Only a line's last row can show the line end, and the last line has no break to
            // select. The index rowLine + 1 is valid for the last line too, thanks to the extra
            // entry in m_rowStart.
            if (row + 1 == m_rowStart[rowLine + 1] && selected(rowLine, shownBytes(rowLine))
                && rowLine + 1 < m_layout.size())
                p.fillRect(QRect(kMargin + (lastCol + 1) * m_cellWidth, y, m_cellWidth, m_lineHeight),
                    pal.highlight());
        }
    }
    // The last run has no change of colour after it and would otherwise not be drawn.
    flush();
    if (hasFocus()) {
        const QRect caret = cursorRect();
        if (caret.bottom() >= 0 && caret.top() < viewport()->height())
            p.fillRect(caret, text);
    }
}

// Looks each character up once per font and keeps the answer, 0 for a missing glyph included.
// Callers must check onTheGrid() first, as cp is used as an index without a check.
quint32 TRxBoxView::gridGlyph(char32_t cp) const
{
    quint32& glyph = m_glyphOf[cp];
    if (glyph == kUnknownGlyph) {
        const QList<quint32> found = m_rawFont.glyphIndexesForString(QString(QChar(char16_t(cp))));
        glyph = found.isEmpty() ? 0 : found.front();
    }
    return glyph;
}

// ---- input ----------------------------------------------------------------------------------

void TRxBoxView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    // With Shift held the anchor stays, so a click extends the selection to the point.
    setCaret(posAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    m_dragging = true;
    m_dragPoint = event->position().toPoint();
}

void TRxBoxView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    // Kept for timerEvent(), which must go on selecting while the mouse rests outside the view and
    // sends no move events.
    m_dragPoint = event->position().toPoint();
    setCaret(posAt(m_dragPoint), true);
    // beyond the top or bottom edge the view scrolls on while the button is held
    if (m_dragPoint.y() < 0 || m_dragPoint.y() >= viewport()->height())
        m_dragScroll.start(50, this);
    else
        m_dragScroll.stop();
}

void TRxBoxView::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    m_dragScroll.stop();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void TRxBoxView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    selectWordAt(posAt(event->position().toPoint()));
}

void TRxBoxView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_dragScroll.timerId())
        return QAbstractScrollArea::timerEvent(event);
    // Ends a timer that is still running although the button was released.
    if (!m_dragging) {
        m_dragScroll.stop();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + (m_dragPoint.y() < 0 ? -1 : 1));
    // Scrolling has put other text under the resting point, so the caret is placed again.
    setCaret(posAt(m_dragPoint), true);
}

void TRxBoxView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const auto mode
        = event->modifiers() & Qt::ShiftModifier ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Left:
        moveCursor(QTextCursor::Left, mode);
        break;
    case Qt::Key_Right:
        moveCursor(QTextCursor::Right, mode);
        break;
    case Qt::Key_Up:
        moveCursor(QTextCursor::Up, mode);
        break;
    case Qt::Key_Down:
        moveCursor(QTextCursor::Down, mode);
        break;
    case Qt::Key_Home:
        moveCursor(ctrl ? QTextCursor::Start : QTextCursor::StartOfLine, mode);
        break;
    case Qt::Key_End:
        moveCursor(ctrl ? QTextCursor::End : QTextCursor::EndOfLine, mode);
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int rows = event->key() == Qt::Key_PageUp ? -visibleRowCount() : visibleRowCount();
        // A page is that many single row steps, so it stops at the first or last row and follows
        // the same column rule as the arrow keys.
        for (int i = 0, n = std::abs(rows); i < n; ++i)
            moveCursor(rows < 0 ? QTextCursor::Up : QTextCursor::Down, mode);
        break;
    }
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
}

void TRxBoxView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The caret is painted only while the view has the focus, so both focus events repaint.
    viewport()->update();
}

void TRxBoxView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

QSize TRxBoxView::sizeHint() const
{
    return { 320, 200 };
}

} // namespace rx
