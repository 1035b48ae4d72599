// How the receive box shows its byte lines as characters: UTF-8 or Latin-1, control bytes as
// visible symbols, a byte that is no part of valid UTF-8 as a glyph of its own.
#pragma once

#include "common/TextEncoding.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rx {

using common::TTextEncoding;

// One shown character and the bytes it stands for.
struct TRxGlyph {
    enum class Kind : std::uint8_t {
        Text, // cp is the character
        Control, // cp is the byte 0..31 or 127 (its text is the control picture)
        Invalid, // cp is the byte, which is no part of a valid UTF-8 sequence
        Pending, // the bytes so far begin a valid sequence that is not complete yet
    };
    Kind kind = Kind::Text;
    std::uint8_t length = 1; // bytes taken (Pending: all bytes given)
    char32_t cp = 0;
};

// The glyph at the start of p[0, n), n >= 1. Each byte that does not begin or continue a valid
// sequence is one Invalid glyph, so nothing is dropped and no two bytes are merged. Pending is
// returned only when the bytes run out inside a sequence that is valid so far.
TRxGlyph decodeGlyph(const unsigned char* p, std::size_t n, TTextEncoding enc);

// UTF-16 units the glyph takes in text (2 for characters above U+FFFF).
inline int unitsOf(const TRxGlyph& g)
{
    return g.kind == TRxGlyph::Kind::Text && g.cp > 0xFFFF ? 2 : 1;
}

// The glyph's text: the character, a control picture (U+2400 + byte, U+2421 for 127), or for
// an invalid byte b the unpaired surrogate U+DC00 + b, which stands for that one byte.
void appendGlyphText(QString& out, const TRxGlyph& g);

// A line's text. open: the line is still being received, so a sequence cut off at its end is
// left out until the rest arrives; otherwise each of those bytes is invalid.
QString displayText(std::string_view line, TTextEncoding enc, bool open);

} // namespace rx
