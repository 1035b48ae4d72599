// The script editor: line numbers, colouring by the engine's tokenizer, the error line.
#include "script/host/ScriptEditor.h"

#include "common/Latin1.h"
#include "script/engine/KsParser.h"

#include <QPainter>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <optional>

namespace host {

namespace {

// How far the tokenizer's Text of a token reaches: literals as written; key words and names
// are read from the text itself.
int tokenLength(const TKsToken& token, const std::string& text)
{
    // Literals are measured by walking the source from token.Pos, so 'it''s'#13 counts all its 10
    // characters: 7 for the quoted piece with its doubled quote and 3 for #13.
    if (token.Kind == tkString || token.Kind == tkChar) {
        // Quoted pieces ('' is a quote inside) and #n or #$n characters, run together.
        size_t p = size_t(token.Pos);
        while (p < text.size()) {
            if (text[p] == '\'') {
                for (++p; p < text.size(); ++p) {
                    if (text[p] != '\'')
                        continue;
                    // Two quotes in a row stand for one inside the literal: this step and the
                    // loop's own pass over both, so the piece does not end here.
                    if (p + 1 < text.size() && text[p + 1] == '\'') {
                        ++p;
                        continue;
                    }
                    // Past the closing quote, the outer loop goes on only if another quote or #
                    // follows directly.
                    ++p;
                    break;
                }
            } else if (text[p] == '#') {
                ++p;
                if (p < text.size() && text[p] == '$')
                    ++p;
                while (p < text.size() && std::isxdigit(static_cast<unsigned char>(text[p])))
                    ++p;
            } else {
                break;
            }
        }
        // Never 0, so that spansOf moves past the token and does not take its first character for
        // a comment.
        return std::max(1, int(p - size_t(token.Pos)));
    }
    // Relies on the order of the token kinds: whatever stands at or after tkAnd counts as a key
    // word, here and in spansOf, so a kind added there is measured and coloured as one.
    if (token.Kind >= tkAnd || token.Kind == tkIdentifier || token.Text.empty()) {
        size_t end = size_t(token.Pos);
        while (end < text.size()
            && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
            ++end;
        return std::max(1, int(end - size_t(token.Pos)));
    }
    return int(token.Text.size());
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Any non-blank text between two tokens is a comment (the tokenizer keeps none).
void addComments(std::vector<TScriptHighlighter::Span>& spans, const std::string& text, int from, int to)
{
    // Finds the first non-blank character of the gap and then trims the blanks at its end. In "a {
    // x } b" the gap runs from 1 to 8, start becomes 2, end drops from 8 to 7, and the span is 5
    // characters long. Two comments in one gap become a single span.
    int start = -1;
    for (int i = from; i <= to; ++i) {
        // The end position counts as blank, so that a gap of blanks leaves start at -1 and nothing
        // at the next token is taken for a comment.
        const bool blank = i == to || isBlank(text[size_t(i)]);
        if (!blank && start < 0)
            start = i;
        // A comment runs on over blanks to the next token; trailing blanks are left out.
    }
    if (start < 0)
        return;
    int end = to;
    while (end > start && isBlank(text[size_t(end - 1)]))
        --end;
    spans.push_back({ start, end - start, TScriptSpan::Comment });
}

} // namespace

TScriptHighlighter::TScriptHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document)
{
    connect(document, &QTextDocument::contentsChanged, this, [this] {
        // Only marks the spans as old; the next highlightBlock scans once, and the blocks after it
        // share the result.
        m_stale = true;
        // A change may open or close a comment for every later line: colour them all again,
        // once, when the editing is done.
        if (m_rehighlightQueued)
            return;
        m_rehighlightQueued = true;
        // The timer has this object as its context, so it does not fire once the highlighter is
        // gone. The flag is cleared before the work, so a later change can queue the next pass.
        QTimer::singleShot(0, this, [this] {
            m_rehighlightQueued = false;
            rehighlight();
        });
    });
}

QTextCharFormat TScriptHighlighter::format(TScriptSpan span)
{
    QTextCharFormat f;
    switch (span) {
    case TScriptSpan::Keyword:
        f.setForeground(QColor(0x00, 0x00, 0x8b));
        f.setFontWeight(QFont::Bold);
        break;
    case TScriptSpan::String:
        f.setForeground(QColor(0xa3, 0x15, 0x15));
        break;
    case TScriptSpan::Comment:
        f.setForeground(QColor(0x00, 0x80, 0x00));
        f.setFontItalic(true);
        break;
    case TScriptSpan::Number:
        f.setForeground(QColor(0x09, 0x86, 0x58));
        break;
    }
    return f;
}

std::vector<TScriptHighlighter::Span> TScriptHighlighter::spansOf(const QString& text)
{
    // Token positions are offsets into these bytes but are used as character positions in the
    // document, which needs textToBytes to give exactly one byte per character.
    const std::string bytes = common::textToBytes(text);
    std::vector<Span> spans;
    TKsParser parser;
    int scanned = int(bytes.size());
    TKsTokenizeFailure failure = TKsTokenizeFailure::None;
    // A failed scan is repeated on the text before the failure, so that the parser holds the
    // tokens up to there. Failure and position are read first because the second Tokenize may
    // replace LastError.
    if (!parser.Tokenize(bytes)) {
        // Colour what comes before the failing token; an open comment or string runs to the end.
        failure = parser.LastError().Failure;
        scanned = parser.LastError().Pos;
        parser.Tokenize(bytes.substr(0, size_t(scanned)));
    }
    // The first position not yet dealt with. What lies between it and the next token goes to
    // addComments, so each token has to move it to its own end.
    int at = 0;
    for (int32_t i = 0; i < parser.Count(); ++i) {
        const TKsToken& token = parser.TokenAt(i);
        if (token.Kind == tkEndOfText)
            break;
        if (token.Pos < at)
            continue; // inside a literal already spanned (a quote written twice)
        addComments(spans, bytes, at, token.Pos);
        const int length = tokenLength(token, bytes);
        // Stays empty for names and operators, which get no span and keep the editor's normal text
        // colour.
        std::optional<TScriptSpan> kind;
        if (token.Kind >= tkAnd)
            kind = TScriptSpan::Keyword;
        else if (token.Kind == tkString || token.Kind == tkChar)
            kind = TScriptSpan::String;
        else if (token.Kind == tkInteger || token.Kind == tkReal || token.Kind == tkHexInt)
            kind = TScriptSpan::Number;
        if (kind)
            spans.push_back({ token.Pos, length, *kind });
        at = token.Pos + length;
    }
    // The text after the last token has no token to close the gap. In "end. // done" at is 4 and
    // scanned is 12, which gives a comment span at 5 of length 7.
    addComments(spans, bytes, at, scanned);
    // After any other failure the rest of the text stays uncoloured.
    if (failure == TKsTokenizeFailure::UnterminatedComment || failure == TKsTokenizeFailure::UnterminatedString)
        spans.push_back({ scanned, int(bytes.size()) - scanned,
            failure == TKsTokenizeFailure::UnterminatedComment ? TScriptSpan::Comment : TScriptSpan::String });
    return spans;
}

void TScriptHighlighter::rescan()
{
    // toPlainText puts one '\n' between blocks, the same count that block positions use, so spans
    // and blocks can be compared directly.
    m_spans = spansOf(document()->toPlainText());
    m_stale = false;
}

void TScriptHighlighter::highlightBlock(const QString& text)
{
    if (m_stale)
        rescan();
    const int blockStart = currentBlock().position();
    const int blockEnd = blockStart + int(text.size());
    // The spans are in order: find the first that ends inside or after this block.
    auto it = std::lower_bound(m_spans.begin(), m_spans.end(), blockStart,
        [](const Span& s, int pos) { return s.start + s.length <= pos; });
    // Spans count from the start of the document, setFormat from the start of the block, so each
    // span is cut to the block and shifted. With a block at 20 to 30 and a comment at 15 to 27,
    // characters 0 to 7 of the block are coloured. The search above needs the spans sorted and
    // free of overlaps.
    for (; it != m_spans.end() && it->start < blockEnd; ++it) {
        const int from = std::max(it->start, blockStart);
        const int to = std::min(it->start + it->length, blockEnd);
        if (to > from)
            setFormat(from - blockStart, to - from, format(it->kind));
    }
}

// The left margin with the line numbers.
class TLineNumberArea : public QWidget {
public:
    explicit TLineNumberArea(TScriptEditor* editor)
        : QWidget(editor)
        , m_editor(editor)
    {
        setObjectName(QStringLiteral("scriptMemo_lineNumbers"));
    }
    QSize sizeHint() const override { return { m_editor->lineNumberAreaWidth(), 0 }; }

protected:
    void paintEvent(QPaintEvent* event) override { m_editor->paintLineNumbers(event); }

private:
    TScriptEditor* m_editor;
};

TScriptEditor::TScriptEditor(QWidget* parent)
    : QPlainTextEdit(parent)
    , m_numbers(new TLineNumberArea(this))
    , m_highlighter(new TScriptHighlighter(document()))
{
    connect(this, &QPlainTextEdit::blockCountChanged, this, &TScriptEditor::updateMargin);
    connect(this, &QPlainTextEdit::updateRequest, this, &TScriptEditor::updateNumbers);
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        // Without a mark there is nothing to clear, so ordinary typing does not reset the
        // selections each time.
        if (m_errorLine < 0)
            return;
        m_errorLine = -1;
        setExtraSelections({});
    });
    // The first margin is set by hand, as no change of the block count has been signalled yet.
    updateMargin();
}

int TScriptEditor::lineNumberAreaWidth() const
{
    int digits = 1;
    // Counts decimal digits: 1234 is divided three times before it falls below 10, which gives 4.
    for (int n = std::max(1, blockCount()); n >= 10; n /= 10)
        ++digits;
    // Room for at least three digits, so the margin keeps its width until the text reaches 1000
    // lines.
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(3, digits);
}

void TScriptEditor::updateMargin()
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void TScriptEditor::updateNumbers(const QRect& rect, int dy)
{
    // A scroll moves the pixels already painted; without one, only the rows the editor repaints
    // are drawn again.
    if (dy != 0)
        m_numbers->scroll(0, dy);
    else
        m_numbers->update(0, rect.y(), m_numbers->width(), rect.height());
    if (rect.contains(viewport()->rect()))
        updateMargin();
}

void TScriptEditor::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    // Uses the same width as the viewport margin, so the numbers fill exactly the strip left free
    // for them.
    m_numbers->setGeometry(QRect(r.left(), r.top(), lineNumberAreaWidth(), r.height()));
}

void TScriptEditor::paintLineNumbers(QPaintEvent* event)
{
    QPainter painter(m_numbers);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.setFont(font());
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int lineHeight = fontMetrics().height();
    // Walks down from the first visible block and stops below the area to be painted, so the cost
    // depends on the visible lines, not on the length of the script.
    while (block.isValid() && top <= event->rect().bottom()) {
        const int bottom = top + qRound(blockBoundingRect(block).height());
        if (block.isVisible() && bottom >= event->rect().top()) {
            // Block numbers and m_errorLine count from 0; the number drawn is one higher.
            const bool error = block.blockNumber() == m_errorLine;
            painter.setPen(error ? QColor(0xc0, 0x39, 0x2b) : palette().color(QPalette::PlaceholderText));
            painter.drawText(0, top, m_numbers->width() - 4, lineHeight, Qt::AlignRight,
                QString::number(block.blockNumber() + 1));
        }
        block = block.next();
        top = bottom;
    }
}

void TScriptEditor::showError(int position)
{
    QTextCursor cursor = textCursor();
    // characterCount includes the final paragraph end, so the last valid caret position is one
    // less: "abc" counts 4 and allows 0 to 3. Setting a position outside would leave the caret
    // where it was.
    cursor.setPosition(std::clamp(position, 0, std::max(0, document()->characterCount() - 1)));
    setTextCursor(cursor);
    m_errorLine = cursor.blockNumber();
    // Must come after setTextCursor, because the mark is built from the editor's current caret.
    showErrorMark();
    ensureCursorVisible();
    // The window may be behind others: bring it up so that the caret can be seen.
    if (QWidget* w = window()) {
        w->raise();
        w->activateWindow();
    }
    setFocus(Qt::OtherFocusReason);
}

void TScriptEditor::showErrorMark()
{
    QTextEdit::ExtraSelection line;
    line.format.setBackground(QColor(0xff, 0xd6, 0xd6));
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    line.cursor = textCursor();
    // A full-width selection covers the line only when its cursor has no selected text.
    line.cursor.clearSelection();
    setExtraSelections({ line });
    // The number of the marked line changes its colour too, so the margin is repainted with it.
    m_numbers->update();
}

} // namespace host
