// Decoding of the receive box's byte lines for display.
#include "rx/RxTextCodec.h"

namespace rx {

TRxGlyph decodeGlyph(const unsigned char* p, std::size_t n, TTextEncoding enc)
{
    using K = TRxGlyph::Kind;
    const unsigned b0 = p[0];
    if (b0 < 0x20 || b0 == 0x7F)
        return { K::Control, 1, char32_t(b0) };
    if (b0 < 0x80 || enc == TTextEncoding::Latin1)
        return { K::Text, 1, char32_t(b0) };
    int need;
    char32_t cp;
    // The lead byte gives the number of continuation bytes and the top bits of cp. C0 and C1 could
    // begin only overlong forms, and F5 and above only values past U+10FFFF, so they fall to
    // Invalid like a stray continuation byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
    } else {
        return { K::Invalid, 1, char32_t(b0) };
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
    for (int k = 1; k <= need; ++k) {
        if (std::size_t(k) >= n)
            return { K::Pending, std::uint8_t(n), 0 };
        const unsigned c = p[k];
        unsigned lo = 0x80, hi = 0xBF;
        if (k == 1) { // no overlong forms, no surrogates, nothing above U+10FFFF
            if (b0 == 0xE0)
                lo = 0xA0;
            else if (b0 == 0xED)
                hi = 0x9F;
            else if (b0 == 0xF0)
                lo = 0x90;
            else if (b0 == 0xF4)
                hi = 0x8F;
        }
        // Only the lead byte is given up, so the next call starts at the byte that did not fit: E2
        // 41 gives an invalid E2 and then the letter A.
        if (c < lo || c > hi)
            return { K::Invalid, 1, char32_t(b0) };
        cp = (cp << 6) | (c & 0x3F);
    }
    return { K::Text, std::uint8_t(need + 1), cp };
}

void appendGlyphText(QString& out, const TRxGlyph& g)
{
    switch (g.kind) {
    case TRxGlyph::Kind::Text:
        // A QChar holds one UTF-16 unit, so larger values go through fromUcs4(), which makes the
        // surrogate pair.
        if (g.cp > 0xFFFF) {
            const char32_t c[1] = { g.cp };
            out += QString::fromUcs4(c, 1);
        } else {
            out += QChar(char16_t(g.cp));
        }
        break;
    case TRxGlyph::Kind::Control:
        out += QChar(char16_t(g.cp == 0x7F ? 0x2421 : 0x2400 + g.cp));
        break;
    case TRxGlyph::Kind::Invalid:
        out += QChar(char16_t(0xDC00 + g.cp));
        break;
    case TRxGlyph::Kind::Pending:
        break;
    }
}

QString displayText(std::string_view line, TTextEncoding enc, bool open)
{
    QString out;
    out.reserve(qsizetype(line.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    std::size_t i = 0;
    while (i < line.size()) {
        TRxGlyph g = decodeGlyph(p + i, line.size() - i, enc);
        if (g.kind == TRxGlyph::Kind::Pending) {
            if (open)
                break;
            // One byte is taken and the loop decodes the rest again, so a closed line ending in E2
            // 82 shows two invalid glyphs.
            g = { TRxGlyph::Kind::Invalid, 1, char32_t(p[i]) };
        }
        appendGlyphText(out, g);
        i += g.length;
    }
    return out;
}

} // namespace rx
