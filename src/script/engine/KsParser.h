// Script tokenizer: the flat token list every part of the engine walks with a cursor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/engine/KsNameText.h"
#include "script/engine/KsTokenKind.h"

struct TKsToken {
    int32_t Pos = 0; // byte offset of the first character in the script text
    TKsTokenKind Kind = tkEndOfText;
    std::string Text; // identifiers (upper case) and literals as written; empty otherwise
    // Filled once while scanning so that running code never re-reads a text:
    uint32_t Hash = 0; // KsNameHash(Text) for identifiers
    int32_t IntValue = -1; // integer, hexadecimal and character literals (-1 when unreadable)
    long double RealValue = -1.0L; // real literals (-1 when unreadable); wide integers exactly
    // Decimal integers above 2147483647: 1 when the value fits 32 bits unsigned (IntValue holds
    // its bit pattern, as a hexadecimal text would), 2 when it does not fit 32 bits at all.
    uint8_t Wide = 0;
};

// Why Tokenize failed; the engine turns these into error codes 42, 11, 43 and 10.
enum class TKsTokenizeFailure : uint8_t {
    None,
    UnterminatedComment,
    UnterminatedString,
    BadCharLiteral,
    UnknownChar
};

struct TKsTokenizeError {
    TKsTokenizeFailure Failure = TKsTokenizeFailure::None;
    int32_t Pos = 0; // where the failing token starts
};

class TKsParser {
public:
    // Clears the list and scans the whole text. True with the cursor on the first token; false
    // with an empty list and LastError() telling the failure and its position.
    bool Tokenize(std::string_view text);
    void ClearTokens();

    void Next()
    {
        if (m_index >= 0 && ++m_index >= static_cast<int32_t>(m_tokens.size()))
            m_index = -1;
    }
    TKsTokenKind Kind() const { return m_index >= 0 ? m_tokens[m_index].Kind : tkEndOfText; }
    const std::string& Text() const;
    // Offset of the current token; with no current token the last token's offset (0 when empty).
    int32_t Position() const;
    // Makes current the last token whose offset is not greater than pos (-1 when none).
    void SeekPosition(int32_t pos);

    // Cursor by token index: positions and indices map one to one, and the engine remembers
    // indices for loops so that a jump back costs nothing.
    int32_t Index() const { return m_index; }
    void SeekIndex(int32_t index) { m_index = index; }
    const TKsToken* Current() const { return m_index >= 0 ? &m_tokens[m_index] : nullptr; }
    const TKsToken& TokenAt(int32_t index) const { return m_tokens[index]; }
    int32_t Count() const { return static_cast<int32_t>(m_tokens.size()); }
    int32_t IndexOfPosition(int32_t pos) const;

    const TKsTokenizeError& LastError() const { return m_error; }

private:
    std::vector<TKsToken> m_tokens;
    int32_t m_index = -1;
    TKsTokenizeError m_error;
};
