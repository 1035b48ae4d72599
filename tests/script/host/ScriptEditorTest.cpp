// The script editor: what its colouring takes for key words, strings, comments and numbers
// (as the engine's tokenizer reads them), the colours reaching the lines, the line numbers and
// the error line's mark.
#include "script/host/ScriptEditor.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

using host::TScriptHighlighter;
using host::TScriptSpan;

// One row of the colouring table: a script text, one piece of it and the kind that piece must get.
// The test looks the piece up by its first occurrence, so a piece must not also occur earlier in
// its script. In NameIsNoKeyword, "end" is first found at 21, after "beginning".
struct SpanRow {
    const char* name;
    const char* script;
    const char* piece; // the text of one span
    TScriptSpan kind;
};

// googletest finds this by argument-dependent lookup and prints the row's name in a failure
// message instead of the raw bytes of the struct.
void PrintTo(const SpanRow& row, std::ostream* os)
{
    *os << row.name;
}

class ScriptSpans : public ::testing::TestWithParam<SpanRow> { };

TEST_P(ScriptSpans, ThePieceIsOneSpanOfItsKind)
{
    const SpanRow& row = GetParam();
    const QString script = QString::fromLatin1(row.script);
    const int at = int(script.indexOf(QLatin1String(row.piece)));
    ASSERT_GE(at, 0);
    bool found = false;
    // Spans are matched by where they start, so a span that starts right but stops short fails on
    // its length. For 'it''s' the length must be 7: both outer quotes and the doubled inner one
    // belong to a single span.
    for (const TScriptHighlighter::Span& s : TScriptHighlighter::spansOf(script)) {
        if (s.start == at) {
            found = true;
            EXPECT_EQ(s.length, int(qstrlen(row.piece)));
            EXPECT_EQ(int(s.kind), int(row.kind));
        } else {
            // Nothing else overlaps the piece.
            EXPECT_TRUE(s.start + s.length <= at || s.start >= at + int(qstrlen(row.piece)))
                << s.start << "+" << s.length;
        }
    }
    // An empty list of spans would pass the loop without a single check, so the match itself has
    // to be required.
    EXPECT_TRUE(found);
}

// In the two open rows the span must cross the line break and reach the last character. The open
// comment is 23 characters long, and a keyword span for the begin or end inside it would fail the
// overlap check.
INSTANTIATE_TEST_SUITE_P(Rows, ScriptSpans,
    ::testing::Values(SpanRow { "KeywordAnyCase", "BeGin x := 1; end.", "BeGin", TScriptSpan::Keyword },
        SpanRow { "NameIsNoKeyword", "begin beginning := 1 end.", "end", TScriptSpan::Keyword },
        SpanRow { "String", "x := 'it''s';", "'it''s'", TScriptSpan::String },
        SpanRow { "CharLiteral", "x := #13;", "#13", TScriptSpan::String },
        SpanRow { "Integer", "x := 1234;", "1234", TScriptSpan::Number },
        SpanRow { "Hex", "x := $FF;", "$FF", TScriptSpan::Number },
        SpanRow { "Real", "x := 2.5;", "2.5", TScriptSpan::Number },
        SpanRow { "BraceComment", "x := 1; { note } y := 2;", "{ note }", TScriptSpan::Comment },
        SpanRow { "LineComment", "x := 1; // to the end\ny := 2;", "// to the end", TScriptSpan::Comment },
        SpanRow { "CommentOverLines", "x := 1; (* one\ntwo *) y := 2;", "(* one\ntwo *)", TScriptSpan::Comment },
        SpanRow { "KeywordInCommentIsComment", "{ begin } x", "{ begin }", TScriptSpan::Comment },
        SpanRow { "KeywordInStringIsString", "x := 'begin';", "'begin'", TScriptSpan::String },
        SpanRow { "OpenCommentRunsToTheEnd", "x := 1; { not closed\nbegin end.", "{ not closed\nbegin end.",
            TScriptSpan::Comment },
        SpanRow { "OpenStringRunsToTheEnd", "x := 'abc;\nend.", "'abc;\nend.", TScriptSpan::String }),
    [](const auto& info) { return std::string(info.param.name); });

// The format the layout of block holds at position pos of that block.
QTextCharFormat formatAt(const QTextBlock& block, int pos)
{
    // Format ranges count from the start of their own block and exclude their end: start 0 with
    // length 5 covers positions 0 to 4.
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (pos >= r.start && pos < r.start + r.length)
            return r.format;
    return {};
}

TEST(ScriptEditor, ColoursReachEveryLineOfAComment)
{
    host::TScriptEditor editor;
    editor.setPlainText(QStringLiteral("begin\n{ first\nsecond }\nend."));
    QApplication::processEvents(); // the queued full colouring
    const QTextDocument* doc = editor.document();
    const QColor comment = TScriptHighlighter::format(TScriptSpan::Comment).foreground().color();
    const QColor keyword = TScriptHighlighter::format(TScriptSpan::Keyword).foreground().color();
    EXPECT_EQ(formatAt(doc->findBlockByNumber(0), 0).foreground().color(), keyword);
    // Block 2 holds "second }" with no opening brace of its own, so it gets the comment colour
    // only if the colouring knows that the comment began in block 1.
    EXPECT_EQ(formatAt(doc->findBlockByNumber(2), 0).foreground().color(), comment);
    EXPECT_EQ(formatAt(doc->findBlockByNumber(3), 0).foreground().color(), keyword);
    // Closing the comment earlier turns "second" into plain text (and an unknown name).
    QTextCursor c(editor.document()->findBlockByNumber(1));
    // The edit touches block 1 alone, which becomes "{ first }". Block 2 keeps its text and must
    // still lose the comment colour, so recolouring just the edited line would fail here.
    c.movePosition(QTextCursor::EndOfBlock);
    c.insertText(QStringLiteral(" }"));
    QApplication::processEvents();
    EXPECT_NE(formatAt(doc->findBlockByNumber(2), 0).foreground().color(), comment);
}

TEST(ScriptEditor, ColouringComesToRestOnceTheTextIsColoured)
{
    // Colouring changes formats, which the document reports as a change: that report must not
    // start another pass, or an idle editor keeps a core busy for ever.
    host::TScriptEditor editor;
    int changes = 0;
    QObject::connect(editor.document(), &QTextDocument::contentsChanged, [&] { ++changes; });
    editor.setPlainText(QStringLiteral("begin\n  x := 1; { note }\nend."));
    // These rounds let the colouring queued by setPlainText run and be counted. The twenty rounds
    // after them must add nothing, while a pass that queued another would keep raising the count.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const int settled = changes;
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    EXPECT_EQ(changes, settled);
}

TEST(ScriptEditor, ErrorLineIsMarkedUntilTheTextChanges)
{
    host::TScriptEditor editor;
    editor.setPlainText(QStringLiteral("line one\nline two\nline three"));
    editor.show();
    // The position is a character offset in the whole text: "two" starts at 14, which is in block
    // 1 because blocks count from 0.
    editor.showError(int(editor.toPlainText().indexOf(QLatin1String("two"))));
    EXPECT_EQ(editor.errorLine(), 1);
    EXPECT_EQ(editor.textCursor().blockNumber(), 1);
    ASSERT_EQ(editor.extraSelections().size(), 1);
    EXPECT_EQ(editor.extraSelections().front().cursor.blockNumber(), 1);
    // The window's own focus widget is asked because hasFocus() also depends on the window being
    // active, which a test run cannot count on.
    EXPECT_EQ(editor.window()->focusWidget(), &editor);
    // One typed character is enough to drop the mark: errorLine() goes back to -1, its value for
    // no error, and the highlighted selection goes with it.
    editor.insertPlainText(QStringLiteral("x"));
    EXPECT_EQ(editor.errorLine(), -1);
    EXPECT_TRUE(editor.extraSelections().isEmpty());
}

TEST(ScriptEditor, LineNumbersHaveRoomForTheLastLine)
{
    host::TScriptEditor editor;
    editor.setPlainText(QStringLiteral("x"));
    // The width for a single line already has room for three digits, so going to 12000 lines adds
    // two digit widths and not four.
    const int small = editor.lineNumberAreaWidth();
    QStringList lines;
    for (int i = 0; i < 12000; ++i)
        lines << QStringLiteral("x");
    editor.setPlainText(lines.join(QLatin1Char('\n')));
    const int digit = editor.fontMetrics().horizontalAdvance(QLatin1Char('9'));
    EXPECT_EQ(editor.lineNumberAreaWidth() - small, 2 * digit); // five digits instead of three
    // The viewport must begin to the right of the number area, or the numbers would cover the
    // text.
    EXPECT_GE(editor.viewport()->x(), editor.lineNumberAreaWidth());
}

} // namespace
