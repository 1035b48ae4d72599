// The script window's editor: line numbers in a left margin, the script language coloured as
// the engine's own tokenizer reads it (key words, strings, comments, numbers), and the line of
// the last error marked until the text changes.
#pragma once

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <vector>

namespace host {

// What a span of script text is, for colouring.
enum class TScriptSpan { Keyword, String, Comment, Number };

// Colours a script document. The whole text is scanned with the engine's tokenizer on every
// change (scripts are small), so a comment or string that spans lines, or one that the change
// opened or closed, is coloured as the engine will read it.
class TScriptHighlighter : public QSyntaxHighlighter {
public:
    explicit TScriptHighlighter(QTextDocument* document);

    // The format a span of this kind gets (tests compare against it).
    static QTextCharFormat format(TScriptSpan span);

    struct Span {
        int start;
        int length;
        TScriptSpan kind;
    };
    // The coloured spans of text, in order (positions count characters, '\n' between lines).
    static std::vector<Span> spansOf(const QString& text);

protected:
    void highlightBlock(const QString& text) override;

private:
    void rescan();

    std::vector<Span> m_spans;
    bool m_stale = true;
    bool m_rehighlightQueued = false;
};

class TScriptEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TScriptEditor(QWidget* parent = nullptr);

    // Marks the line holding character position (the editor's own counting) as the error line,
    // puts the caret there, scrolls it into view and takes the keyboard focus. The mark goes at
    // the next change of the text.
    void showError(int position);
    // The line marked by showError, -1 when none is.
    int errorLine() const { return m_errorLine; }

    int lineNumberAreaWidth() const;
    QWidget* lineNumberArea() const { return m_numbers; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TLineNumberArea;
    void paintLineNumbers(QPaintEvent* event);
    void updateMargin();
    void updateNumbers(const QRect& rect, int dy);
    void showErrorMark();

    QWidget* m_numbers;
    TScriptHighlighter* m_highlighter;
    int m_errorLine = -1;
};

} // namespace host
