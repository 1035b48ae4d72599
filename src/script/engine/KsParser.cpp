// Script tokenizer: scanning rules, keyword table, literal pre-reading and cursor operations.
#include "script/engine/KsParser.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Scans script text once into a flat token list, then serves that list through a cursor. Tokenize
// skips blanks and comments, reads each literal's value and each identifier's hash on the way, and
// closes the list with an end token. On failure it empties the list and keeps the reason and
// position. The cursor is an index into the list, with -1 for no current token, and text positions
// are mapped to indices by bisection. The keyword table serves both ways, from word to kind and
// from kind to name.
struct KeywordEntry {
    const char* word;
    TKsTokenKind kind;
};

// Sorted by word, searched by bisection.
constexpr KeywordEntry kKeywords[] = {
    { "AND", tkAnd },
    { "ARRAY", tkArray },
    { "AS", tkAs },
    { "BEGIN", tkBegin },
    { "BREAK", tkBreak },
    { "CASE", tkCase },
    { "CLASS", tkClass },
    { "CONST", tkConst },
    { "CONSTRUCTOR", tkConstructor },
    { "CONTINUE", tkContinue },
    { "DESTRUCTOR", tkDestructor },
    { "DIV", tkDiv },
    { "DO", tkDo },
    { "DOWNTO", tkDownto },
    { "ELSE", tkElse },
    { "END", tkEnd },
    { "EXCEPT", tkExcept },
    { "EXIT", tkExit },
    { "EXTERNAL", tkExternal },
    { "FINALLY", tkFinally },
    { "FOR", tkFor },
    { "FORWARD", tkForward },
    { "FUNCTION", tkFunction },
    { "IF", tkIf },
    { "IN", tkIn },
    { "INHERITED", tkInherited },
    { "IS", tkIs },
    { "MOD", tkMod },
    { "NOT", tkNot },
    { "OF", tkOf },
    { "OR", tkOr },
    { "OVERRIDE", tkOverride },
    { "PRIVATE", tkPrivate },
    { "PROCEDURE", tkProcedure },
    { "PROGRAM", tkProgram },
    { "PROPERTY", tkProperty },
    { "PROTECTED", tkProtected },
    { "PUBLIC", tkPublic },
    { "PUBLISHED", tkPublished },
    { "RECORD", tkRecord },
    { "REPEAT", tkRepeat },
    { "SET", tkSet },
    { "SHL", tkShl },
    { "SHR", tkShr },
    { "THEN", tkThen },
    { "TO", tkTo },
    { "TRY", tkTry },
    { "TYPE", tkType },
    { "UNIT", tkUnit },
    { "UNTIL", tkUntil },
    { "USES", tkUses },
    { "VAR", tkVar },
    { "VIRTUAL", tkVirtual },
    { "WHILE", tkWhile },
    { "WITH", tkWith },
    { "XOR", tkXor },
};

// Indexed directly by kind for the kinds below tkAnd, so the order here must follow the enum.
const char* const kKindNames[] = { "tkComment", "tkBlank", "tkEndOfText", "tkIdentifier", "tkSemicolon",
    "tkComma", "tkPeriod", "tkColon", "tkOpenRound", "tkCloseRound", "tkOpenBlock", "tkCloseBlock",
    "tkAssign", "tkEqual", "tkNotEqual", "tkGreater", "tkGreaterEqual", "tkLess", "tkLessEqual", "tkPlus",
    "tkMinus", "tkDivide", "tkMultiply", "tkInteger", "tkReal", "tkString", "tkChar", "tkHexInt",
    "tkAddressOf", "tkDereference" };

TKsTokenKind keywordKind(std::string_view upper)
{
    // lower_bound gives the first word not less than the one sought, which need not be equal: ANT
    // lands on ARRAY, and the comparison below turns it into an identifier.
    auto it = std::lower_bound(std::begin(kKeywords), std::end(kKeywords), upper,
        [](const KeywordEntry& e, std::string_view w) { return std::string_view(e.word) < w; });
    if (it != std::end(kKeywords) && upper == it->word)
        return it->kind;
    return tkIdentifier;
}

// Plain ASCII ranges keep the result independent of the locale; bytes from 128 up are not letters.
inline bool isLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
inline bool isHexDigit(unsigned char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A decimal or $-hexadecimal text read as a signed 32-bit value; -1 when unreadable or too large.
int32_t readInteger(std::string_view t)
{
    if (t.empty())
        return -1;
    if (t[0] == '$') {
        t.remove_prefix(1);
        if (t.empty())
            return -1;
        uint64_t v = 0;
        for (char c : t) {
            if (!isHexDigit(static_cast<unsigned char>(c)))
                return -1;
            // Setting bit 0x20 folds A..F onto a..f, so F gives 5 + 10 = 15. Checking the limit
            // after each digit keeps v far from overflowing 64 bits.
            v = v * 16 + static_cast<uint64_t>(isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            if (v > 0xFFFFFFFFu)
                return -1;
        }
        // Hexadecimal text may use all 32 bits: $80000000 becomes -2147483648. The decimal branch
        // below stops at 2147483647 instead.
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    int64_t v = 0;
    for (char c : t) {
        if (!isDigit(static_cast<unsigned char>(c)))
            return -1;
        v = v * 10 + (c - '0');
        if (v > INT32_MAX)
            return -1;
    }
    return static_cast<int32_t>(v);
}

// A decimal integer text: values up to 4294967295 keep their 32-bit pattern, so that -2147483648
// and CARDINAL values can be written; anything larger is marked for the evaluator.
void readDecimal(std::string_view t, TKsToken& tok)
{
    uint64_t v = 0;
    for (char c : t) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Tested after every digit, so v cannot overflow however long the text is. 4294967296 ends
        // here with Wide 2, and its value is then read from the whole text, not from the digits
        // seen so far.
        if (v > 0xFFFFFFFFu) {
            tok.Wide = 2;
            tok.IntValue = -1;
            std::from_chars(t.data(), t.data() + t.size(), tok.RealValue, std::chars_format::general);
            return;
        }
    }
    tok.IntValue = static_cast<int32_t>(static_cast<uint32_t>(v));
    // 2147483648 arrives here as IntValue -2147483648 with Wide 1, and RealValue keeps the
    // positive value.
    if (v > INT32_MAX) {
        tok.Wide = 1;
        tok.RealValue = static_cast<long double>(v);
    }
}

long double readReal(std::string_view t)
{
    long double v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // The whole text must be consumed: for 1E the reader stops before the E, so the result is -1.
    // The scanner passes no sign, so -1 cannot be a literal's own value.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size())
        return -1.0L;
    return v;
}

} // namespace

const char* KsTokenKindName(TKsTokenKind kind)
{
    if (kind < tkAnd)
        return kKindNames[kind];
    // Keyword names are built on first request and kept, so the returned pointers stay valid after
    // the call.
    static std::string names[tkKindCount];
    std::string& n = names[kind];
    if (n.empty() && kind < tkKindCount) {
        // The table row is found by subtraction, so kKeywords must keep the enum's order from
        // tkAnd on as well as being sorted.
        std::string w = kKeywords[kind - tkAnd].word;
        // The first letter stays upper case and the others are lowered by 32: DOWNTO becomes
        // tkDownto.
        n = "tk" + w.substr(0, 1);
        for (size_t i = 1; i < w.size(); ++i)
            n += static_cast<char>(w[i] + 32);
    }
    return n.c_str();
}

void TKsParser::ClearTokens()
{
    m_tokens.clear();
    m_index = -1;
}

const std::string& TKsParser::Text() const
{
    // A static empty string lets the function return a reference even when there is no current
    // token.
    static const std::string kEmpty;
    return m_index >= 0 ? m_tokens[m_index].Text : kEmpty;
}

int32_t TKsParser::Position() const
{
    if (m_index >= 0)
        return m_tokens[m_index].Pos;
    return m_tokens.empty() ? 0 : m_tokens.back().Pos;
}

int32_t TKsParser::IndexOfPosition(int32_t pos) const
{
    // Finds the first token beyond pos and steps back one, which relies on offsets rising through
    // the list. With tokens at 0, 4 and 7, position 5 gives 2 - 1 = 1; a position before the first
    // token gives -1.
    auto it = std::upper_bound(
        m_tokens.begin(), m_tokens.end(), pos, [](int32_t p, const TKsToken& t) { return p < t.Pos; });
    return static_cast<int32_t>(it - m_tokens.begin()) - 1;
}

void TKsParser::SeekPosition(int32_t pos)
{
    m_index = IndexOfPosition(pos);
}

bool TKsParser::Tokenize(std::string_view text)
{
    ClearTokens();
    m_error = {};
    // Scanning ends at the first NUL byte, as if the text stopped there.
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    const size_t n = text.size();
    // Reading past the end yields 0, so lookahead needs no bounds checks. As the text was cut at
    // its first NUL, 0 can only mean the end.
    auto at = [&](size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(text[i]) : 0; };
    // Drops the tokens gathered so far, so a caller sees either a complete list or an empty one.
    auto fail = [&](TKsTokenizeFailure f, size_t pos) {
        m_tokens.clear();
        m_index = -1;
        m_error = { f, static_cast<int32_t>(pos) };
        return false;
    };

    size_t i = 0;
    for (;;) {
        const unsigned char c = at(i);
        const size_t start = i;
        TKsToken tok;
        tok.Pos = static_cast<int32_t>(start);
        // The end token is added even for empty text, which is why setting the cursor to 0 after
        // the loop is valid.
        if (c == 0) {
            tok.Kind = tkEndOfText;
            m_tokens.push_back(std::move(tok));
            break;
        }
        if (isBlank(c)) {
            while (isBlank(at(i)))
                ++i;
            continue;
        }
        if (c == '{') {
            // Brace comments do not nest: the first closing brace ends the comment.
            size_t close = text.find('}', i + 1);
            if (close == std::string_view::npos)
                return fail(TKsTokenizeFailure::UnterminatedComment, start);
            i = close + 1;
            continue;
        }
        // This and the // test must come before the symbol switch, which would otherwise take the
        // first character as a bracket or a division.
        if (c == '(' && at(i + 1) == '*') {
            // The search for "*)" starts at the opener's star, so "(*)" is a whole comment.
            size_t close = text.find("*)", i + 1);
            if (close == std::string_view::npos)
                return fail(TKsTokenizeFailure::UnterminatedComment, start);
            i = close + 2;
            continue;
        }
        if (c == '/' && at(i + 1) == '/') {
            size_t j = i + 2;
            while (j < n && text[j] != '\r' && text[j] != '\n')
                ++j;
            // A line comment has to be closed by a line break; reaching the end of the text first
            // counts as unterminated.
            if (j >= n)
                return fail(TKsTokenizeFailure::UnterminatedComment, start);
            ++j;
            // Takes the second half of a CR LF pair.
            if (at(j) == '\r' || at(j) == '\n')
                ++j;
            i = j;
            continue;
        }
        if (c == '\'') {
            size_t j = i + 1;
            // A string cannot span lines, so a line break before the closing quote is a failure.
            while (j < n && text[j] != '\'' && text[j] != '\r' && text[j] != '\n')
                ++j;
            if (j >= n || text[j] != '\'')
                return fail(TKsTokenizeFailure::UnterminatedString, start);
            tok.Kind = tkString;
            // The quotes stay in the text. A doubled quote is not joined here: 'it''s' gives two
            // adjacent string tokens, 'it' and 's'.
            tok.Text.assign(text.substr(start, j + 1 - start));
            i = j + 1;
        } else if (c == '#') {
            size_t j = i + 1;
            if (at(j) == '$') {
                ++j;
                // Takes every letter and digit, not just hexadecimal ones, so #$4G stays one token
                // and its value becomes -1.
                while (isLetter(at(j)) || isDigit(at(j)))
                    ++j;
                // Only the # is dropped; the $ stays and makes readInteger choose hexadecimal, so
                // #$41 gives 65.
                tok.IntValue = readInteger(text.substr(start + 1, j - start - 1));
            } else {
                while (isDigit(at(j)))
                    ++j;
                // A letter straight after the decimal digits, as in #65a, is an error, unlike the
                // hexadecimal form above.
                if (isLetter(at(j)))
                    return fail(TKsTokenizeFailure::BadCharLiteral, start);
                tok.IntValue = readInteger(text.substr(start + 1, j - start - 1));
            }
            tok.Kind = tkChar;
            tok.Text.assign(text.substr(start, j - start));
            i = j;
        } else if (c == '$') {
            size_t j = i + 1;
            // Stops at the first character that is not a hexadecimal digit: $1G gives $1 and then
            // the identifier G. A lone $ is still a token, with value -1.
            while (isHexDigit(at(j)))
                ++j;
            tok.Kind = tkHexInt;
            tok.Text.assign(text.substr(start, j - start));
            tok.IntValue = readInteger(tok.Text);
            i = j;
        } else if (isDigit(c)) {
            size_t j = i;
            bool real = false;
            bool point = false;
            // Only one point is accepted, so 12.5.3 gives 12.5, a period and 3. No digit has to
            // follow the point: 12. is a real.
            while (isDigit(at(j)) || (at(j) == '.' && !point && isDigit(at(j - 1)))) {
                if (at(j) == '.') {
                    point = true;
                    real = true;
                }
                ++j;
            }
            if (at(j) == 'E' || at(j) == 'e') {
                // An exponent makes the number real even without a point, as in 2E3.
                real = true;
                ++j;
                while (isDigit(at(j)))
                    ++j;
            }
            tok.Text.assign(text.substr(start, j - start));
            if (real) {
                tok.Kind = tkReal;
                tok.RealValue = readReal(tok.Text);
            } else {
                tok.Kind = tkInteger;
                readDecimal(tok.Text, tok);
            }
            i = j;
        } else if (isLetter(c)) {
            size_t j = i;
            while (isLetter(at(j)) || isDigit(at(j)))
                ++j;
            // Upper-casing before the keyword search makes keywords and identifiers independent of
            // case.
            tok.Text = KsUpperCase(text.substr(start, j - start));
            tok.Kind = keywordKind(tok.Text);
            // Only identifiers keep their text and hash; for a keyword the kind already says
            // everything.
            if (tok.Kind == tkIdentifier)
                tok.Hash = KsNameHash(tok.Text);
            else
                tok.Text.clear();
            i = j;
        } else {
            const unsigned char d = at(i + 1);
            // Steps over one symbol character; the two-character symbols add one more through
            // their comparison, so := advances by 2. A blank between the two, as in ": =", leaves
            // two separate tokens.
            i += 1;
            switch (c) {
            case '(':
                tok.Kind = tkOpenRound;
                break;
            case ')':
                tok.Kind = tkCloseRound;
                break;
            case '/':
                tok.Kind = tkDivide;
                break;
            case ':':
                tok.Kind = d == '=' ? tkAssign : tkColon;
                i += d == '=';
                break;
            case '<':
                tok.Kind = d == '=' ? tkLessEqual : d == '>' ? tkNotEqual : tkLess;
                i += d == '=' || d == '>';
                break;
            case '>':
                tok.Kind = d == '=' ? tkGreaterEqual : tkGreater;
                i += d == '=';
                break;
            case '*':
                tok.Kind = tkMultiply;
                break;
            case '+':
                tok.Kind = tkPlus;
                break;
            case ',':
                tok.Kind = tkComma;
                break;
            case '-':
                tok.Kind = tkMinus;
                break;
            case '.':
                tok.Kind = tkPeriod;
                break;
            case ';':
                tok.Kind = tkSemicolon;
                break;
            case '=':
                tok.Kind = tkEqual;
                break;
            case '@':
                tok.Kind = tkAddressOf;
                break;
            case '[':
                tok.Kind = tkOpenBlock;
                break;
            case ']':
                tok.Kind = tkCloseBlock;
                break;
            case '^':
                tok.Kind = tkDereference;
                break;
            default:
                // Reached, for example, by a closing brace outside a comment or a byte above 127
                // outside strings and comments.
                return fail(TKsTokenizeFailure::UnknownChar, start);
            }
        }
        // Blanks and comments continue the loop earlier and so never enter the list.
        m_tokens.push_back(std::move(tok));
    }
    m_index = 0;
    return true;
}
