// Tokenizer tables: kinds, texts, positions and the four failures; cursor operations.
#include <gtest/gtest.h>

#include "script/engine/KsParser.h"

namespace {

// Tokens as "kind:TEXT@pos" (":TEXT" only when the text is not empty), space separated;
// or "fail:<failure>@pos".
std::string describe(std::string_view text)
{
    TKsParser p;
    if (!p.Tokenize(text)) {
        // Indexed by the number of the Failure value, so the order here has to follow that
        // enumeration; a failure inserted in the middle there needs its name at the same place
        // here.
        static const char* names[] = { "none", "comment", "string", "char", "unknown" };
        std::string r = "fail:";
        r += names[static_cast<int>(p.LastError().Failure)];
        r += '@';
        r += std::to_string(p.LastError().Pos);
        return r;
    }
    std::string r;
    // Index() turns -1 only after Next() has stepped off the end token, so tkEndOfText is
    // described like the others and its position is tested too.
    for (; p.Index() >= 0; p.Next()) {
        if (!r.empty())
            r += ' ';
        r += KsTokenKindName(p.Kind());
        if (!p.Text().empty()) {
            r += ':';
            r += p.Text();
        }
        r += '@';
        r += std::to_string(p.Position());
    }
    return r;
}

struct Row {
    const char* name;
    // A std::string rather than a char pointer, because the NulEndsText row needs a zero byte
    // inside its text.
    std::string text;
    const char* expected;
};

class KsTokenize : public ::testing::TestWithParam<Row> { };

TEST_P(KsTokenize, Tokens)
{
    // The whole list is compared as one string, so a missing, extra or shifted token fails the row
    // just as a wrong kind does.
    EXPECT_EQ(GetParam().expected, describe(GetParam().text));
}

// Positions are byte offsets from 0. A failure is placed where the unfinished item starts, not
// where the text ran out: in "x := 'abc" followed by a line break it is 5, the opening quote. The
// end token stands at the text's length (four blanks give 4), or at the NUL when there is one. A
// doubled quote gives two string tokens, the second starting at the second quote: 'It''s' splits
// at 0 and 4.
const Row kRows[] = {
    { "Empty", "", "tkEndOfText@0" },
    { "BlanksOnly", " \t\r\n", "tkEndOfText@4" },
    { "LineCommentAtEnd", "x:=1;// note", "fail:comment@5" },
    { "LineCommentWithCrLf", "x:=1;// note\r\n",
        "tkIdentifier:X@0 tkAssign@1 tkInteger:1@3 tkSemicolon@4 tkEndOfText@14" },
    { "LineCommentTakesOneMoreBreak", "a// c\n\nb", "tkIdentifier:A@0 tkIdentifier:B@7 tkEndOfText@8" },
    { "ParenStarParen", "(*)", "tkEndOfText@3" },
    { "ParenStarComment", "(* a *)b", "tkIdentifier:B@7 tkEndOfText@8" },
    { "BraceComment", "{ x }y", "tkIdentifier:Y@5 tkEndOfText@6" },
    { "UnterminatedBrace", "a { x", "fail:comment@2" },
    { "UnterminatedParenStar", "(* x *", "fail:comment@0" },
    { "StringAtLineEnd", "x := 'abc\r\n", "fail:string@5" },
    { "StringAtTextEnd", "'abc", "fail:string@0" },
    { "DoubledQuote", "'It''s'", "tkString:'It'@0 tkString:'s'@4 tkEndOfText@7" },
    { "CharLiteral", "#65", "tkChar:#65@0 tkEndOfText@3" },
    { "CharHex", "#$41", "tkChar:#$41@0 tkEndOfText@4" },
    { "CharWithoutDigits", "#;", "tkChar:#@0 tkSemicolon@1 tkEndOfText@2" },
    { "BadCharLiteral", "x #65x", "fail:char@2" },
    { "CaseFolding", "writeLN WriteLn Begin",
        "tkIdentifier:WRITELN@0 tkIdentifier:WRITELN@8 tkBegin@16 tkEndOfText@21" },
    { "ReservedWords", "in set exit true _a1",
        "tkIn@0 tkSet@3 tkExit@7 tkIdentifier:TRUE@12 tkIdentifier:_A1@17 tkEndOfText@20" },
    { "UnknownBrace", "a}", "fail:unknown@1" },
    { "UnknownHighByte", "a \x80", "fail:unknown@2" },
    { "UnknownDoubleQuote", "\"", "fail:unknown@0" },
    { "Numbers", "3.14 3.) 2e3 $1F 42",
        "tkReal:3.14@0 tkReal:3.@5 tkCloseRound@7 tkReal:2e3@9 tkHexInt:$1F@13 tkInteger:42@17 "
        "tkEndOfText@19" },
    { "RangeLooksLikeReal", "1..5", "tkReal:1.@0 tkPeriod@2 tkInteger:5@3 tkEndOfText@4" },
    { "ExponentTakesNoSign", "1E-5", "tkReal:1E@0 tkMinus@2 tkInteger:5@3 tkEndOfText@4" },
    { "Operators", ":=:<><=< >=> =+-*/,;.()[]@^",
        "tkAssign@0 tkColon@2 tkNotEqual@3 tkLessEqual@5 tkLess@7 tkGreaterEqual@9 tkGreater@11 tkEqual@13 "
        "tkPlus@14 tkMinus@15 tkMultiply@16 tkDivide@17 tkComma@18 tkSemicolon@19 tkPeriod@20 tkOpenRound@21 "
        "tkCloseRound@22 tkOpenBlock@23 tkCloseBlock@24 tkAddressOf@25 tkDereference@26 tkEndOfText@27" },
    { "NulEndsText", std::string("a\0b", 3), "tkIdentifier:A@0 tkEndOfText@1" },
};

// The row names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, KsTokenize, ::testing::ValuesIn(kRows),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

TEST(KsTokenizeDetail, KeywordTableIsExactlyTheKeywords)
{
    // The order matters: each word's index is added to tkAnd below, so ARRAY at index 1 must be
    // tkAnd + 1. A new keyword has to go into the same place here and in the token kinds, and both
    // counts of 56 change with it.
    const char* words[] = { "AND", "ARRAY", "AS", "BEGIN", "BREAK", "CASE", "CLASS", "CONST", "CONSTRUCTOR",
        "CONTINUE", "DESTRUCTOR", "DIV", "DO", "DOWNTO", "ELSE", "END", "EXCEPT", "EXIT", "EXTERNAL",
        "FINALLY", "FOR", "FORWARD", "FUNCTION", "IF", "IN", "INHERITED", "IS", "MOD", "NOT", "OF", "OR",
        "OVERRIDE", "PRIVATE", "PROCEDURE", "PROGRAM", "PROPERTY", "PROTECTED", "PUBLIC", "PUBLISHED",
        "RECORD", "REPEAT", "SET", "SHL", "SHR", "THEN", "TO", "TRY", "TYPE", "UNIT", "UNTIL", "USES", "VAR",
        "VIRTUAL", "WHILE", "WITH", "XOR" };
    ASSERT_EQ(56u, sizeof words / sizeof words[0]);
    TKsParser p;
    for (size_t i = 0; i < 56; ++i) {
        ASSERT_TRUE(p.Tokenize(words[i]));
        EXPECT_EQ(static_cast<int>(tkAnd + i), static_cast<int>(p.Kind())) << words[i];
    }
    // BEGINS and ANDX start with a keyword, so a lookup that matched only the beginning of a word
    // would fail here.
    for (const char* notKeyword : { "NIL", "TRUE", "OBJECT", "WRITE", "BEGINS", "ANDX" }) {
        ASSERT_TRUE(p.Tokenize(notKeyword));
        EXPECT_EQ(tkIdentifier, p.Kind()) << notKeyword;
    }
}

TEST(KsTokenizeDetail, LiteralValuesAreReadOnce)
{
    TKsParser p;
    // Ten integer or character tokens, then two reals. The loop below takes one step for each row
    // of its table, so the table must keep ten rows for the cursor to stand on 1.5 afterwards.
    ASSERT_TRUE(p.Tokenize("2147483647 2147483648 4294967295 4294967296 $7FFFFFFF $FFFFFFFF $100000000 "
                           "$000000010 #$41 # 1.5 1E"));
    // Decimals above 2147483647 keep their 32-bit pattern and are marked wide.
    const struct {
        int32_t value;
        // 4294967295 and 4294967296 both read as -1; only this mark tells them apart, 1 for a
        // value that still fits 32 unsigned bits and 2 for one beyond them. Hex literals stay at 0
        // even when too long, so $FFFFFFFF and $100000000 come out alike.
        uint8_t wide;
    } ints[] = { { 2147483647, 0 }, { INT32_MIN, 1 }, { -1, 1 }, { -1, 2 }, { 2147483647, 0 }, { -1, 0 },
        { -1, 0 }, { 16, 0 }, { 0x41, 0 }, { -1, 0 } };
    for (const auto& v : ints) {
        EXPECT_EQ(v.value, p.Current()->IntValue) << p.Text();
        EXPECT_EQ(v.wide, p.Current()->Wide) << p.Text();
        p.Next();
    }
    EXPECT_EQ(1.5L, p.Current()->RealValue);
    p.Next();
    // An exponent letter without digits still makes a real token, whose value reads as -1.
    EXPECT_EQ(-1.0L, p.Current()->RealValue);
}

TEST(KsTokenizeDetail, CursorPastTheEnd)
{
    TKsParser p;
    ASSERT_TRUE(p.Tokenize("a b"));
    p.Next();
    p.Next();
    EXPECT_EQ(tkEndOfText, p.Kind());
    // The list holds A, B and the end token, so this third step leaves it. The index becomes -1,
    // yet kind and position still answer as the end token does.
    p.Next();
    EXPECT_EQ(-1, p.Index());
    EXPECT_EQ(tkEndOfText, p.Kind());
    EXPECT_EQ(3, p.Position());
    EXPECT_EQ("", p.Text());
}

TEST(KsTokenizeDetail, SeekPositionFindsTheLastTokenNotAfter)
{
    TKsParser p;
    ASSERT_TRUE(p.Tokenize("alpha := beta;"));
    p.SeekPosition(0);
    EXPECT_EQ("ALPHA", p.Text());
    // The tokens start at 0, 6, 9 and 13, with the end at 14. Position 7 lies between 6 and 9, so
    // the token at 6 is chosen.
    p.SeekPosition(7); // inside ":="
    EXPECT_EQ(tkAssign, p.Kind());
    p.SeekPosition(12); // inside "beta"
    EXPECT_EQ("BETA", p.Text());
    p.SeekPosition(1000);
    EXPECT_EQ(tkEndOfText, p.Kind());
    // No token starts at or before -1, so the cursor ends up off the list, and the position again
    // answers with the end of the text.
    p.SeekPosition(-1);
    EXPECT_EQ(-1, p.Index());
    EXPECT_EQ(14, p.Position());
}

TEST(KsTokenizeDetail, FailureLeavesAnEmptyList)
{
    TKsParser p;
    // Fills the list first, so that the failing call has old tokens to drop, besides the "a" it
    // reads before the open quote.
    ASSERT_TRUE(p.Tokenize("a b c"));
    EXPECT_FALSE(p.Tokenize("a 'b"));
    EXPECT_EQ(0, p.Count());
    EXPECT_EQ(tkEndOfText, p.Kind());
    // With no end token to ask, the position is 0, unlike a cursor that ran off a filled list.
    EXPECT_EQ(0, p.Position());
}

} // namespace
