// How the receive box's lines map onto the blocks of its text widget. A line longer than
// kViewChunk characters is shown as several blocks of kViewChunk characters: a text widget lays
// out a whole block again on every change, so one ever-growing block (HEX mode adds to a single
// line for as long as data arrives) would make each update slower than the last. The widget wraps
// every block at its width as before; only the line's own text (Save, Find, Copy) is used.
#pragma once

#include "rx/RxDisplayModel.h"

#include <cstddef>
#include <string>

namespace rx::boxview {

constexpr std::size_t kViewChunk = 3072; // 1024 HEX-mode values

// Blocks a line of len characters takes.
inline std::size_t blocksOf(std::size_t len)
{
    return len == 0 ? 1 : (len + kViewChunk - 1) / kViewChunk;
}

// Characters a line of len characters takes in the widget, with the block breaks.
inline std::size_t viewLength(std::size_t len)
{
    return len + blocksOf(len) - 1;
}

// Widget offset, inside the line's blocks, of the place before character c (after character c-1
// for c > 0, so a place at a block's end stays in that block).
inline std::size_t viewOffset(std::size_t c)
{
    return c == 0 ? 0 : c + (c - 1) / kViewChunk;
}

// The line's character offset of widget offset v inside the line's blocks.
inline std::size_t lineOffset(std::size_t v)
{
    return v - v / (kViewChunk + 1);
}

// The first block of line `line`.
inline std::size_t firstBlockOf(const TRxDisplayModel& model, std::size_t line)
{
    std::size_t block = 0;
    for (std::size_t i = 0; i < line && i < model.lineCount(); ++i)
        block += blocksOf(model.line(i).size());
    return block;
}

// Appends line's characters from `from` on, with a '\n' before every chunk after the first.
inline void appendLineView(std::string& out, const std::string& line, std::size_t from)
{
    std::size_t c = from;
    while (c < line.size()) {
        if (c > 0 && c % kViewChunk == 0)
            out.push_back('\n');
        const std::size_t end = std::min(line.size(), (c / kViewChunk + 1) * kViewChunk);
        out.append(line, c, end - c);
        c = end;
    }
}

} // namespace rx::boxview
