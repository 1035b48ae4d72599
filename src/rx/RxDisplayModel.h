// What the receive box and the three side columns hold, with the changes a view has not shown yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rx {

// One side column: a line per received byte, the newest kCapacity lines kept. It stores the byte
// values; a view formats them (formatDec/formatHex/formatBin).
class TSideColumn {
public:
    static constexpr std::size_t kCapacity = 100000;

    explicit TSideColumn(std::size_t capacity = kCapacity);

    void push(unsigned char b)
    {
        m_data[m_head] = b;
        if (++m_head == m_data.size())
            m_head = 0;
        if (m_size < m_data.size())
            ++m_size;
        ++m_appended;
        ++m_total;
    }
    // The same as push() for each of n bytes.
    void pushRun(const unsigned char* bytes, std::size_t n);
    void clear();
    // The next takeChanges() reports a reset, so a new view shows every line.
    void invalidateView() { m_reset = true; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_data.size(); }
    // i = 0 is the oldest line kept.
    unsigned char at(std::size_t i) const;
    // Lines ever added; line i has the serial number total() - size() + i, which stays with it
    // while older lines fall off the top.
    std::uint64_t total() const { return m_total; }

    struct Changes {
        bool reset = false; // show all lines anew
        std::size_t appended = 0; // otherwise: the newest `appended` lines are new; older ones
                                  // beyond the capacity fell off the top
    };
    // The changes since the previous call; starts a new round.
    Changes takeChanges();

private:
    std::vector<unsigned char> m_data;
    std::size_t m_head = 0; // where the next byte goes
    std::size_t m_size = 0;
    std::size_t m_appended = 0;
    std::uint64_t m_total = 0;
    bool m_reset = false;
};

// A side column line of byte b, appended to out: what the column views show.
void appendDec(std::string& out, unsigned char b); // "0".."255"
void appendHex(std::string& out, unsigned char b); // "00".."FF"
void appendBin(std::string& out, unsigned char b); // "00000000".."11111111"
// The same as a string of its own.
std::string formatDec(unsigned char b);
std::string formatHex(unsigned char b);
std::string formatBin(unsigned char b);

// How a view must change to show the receive box again.
struct TRxBoxChanges {
    enum class Scroll { None, ToLine, ToEnd };
    bool reset = false; // rebuild from all lines
    std::size_t shownLines = 0; // lines the view showed before these changes (0 after a reset)
    std::size_t keepLines = 0; // otherwise: lines [0, keepLines) are shown as they are,
    std::size_t keepChars = 0; // and the first keepChars characters of line keepLines;
                               // everything after that is replaced by the model's text
    Scroll scroll = Scroll::None; // ToLine: show scrollLine (caret at its end); ToEnd: caret at
    std::size_t scrollLine = 0; // the end of the text, scrolled into view
    bool changed = false; // anything at all to show
};

// The receive box as a list of byte lines (ASCII mode: the last line is the one being received)
// and the side columns Memo1 (decimal), Memo2 (hexadecimal), Memo3 (binary).
class TRxDisplayModel {
public:
    // The receive handler empties the box at the start of a block that finds more characters
    // than this (2000 lines of 256), as it does for more than 2000 lines: HEX mode adds no line
    // breaks, so that alone would let the box grow for as long as data arrives.
    static constexpr std::size_t kCharLimit = 2000 * 256;

    TRxDisplayModel();

    std::size_t lineCount() const { return m_count; }
    // Characters in all lines, line ends not counted.
    std::size_t charCount() const { return m_chars; }
    bool isEmpty() const { return m_count == 0; }
    const std::string& line(std::size_t i) const { return m_lines[i]; }
    const std::string& lastLine() const { return m_lines[m_count - 1]; } // expects !isEmpty()
    // The last line ends in HEX-mode text: text that follows in ASCII mode starts a line of its own.
    bool lastLineIsHex() const { return m_lastHex; }

    // Empties the receive box only (auto clear, Delete, the line limit).
    void clearBox();
    // Replaces the last line, or adds the first line when the box is empty. follow: the view
    // shows the changed line (AutoScroll).
    void setLastLine(std::string_view text, bool follow);
    // Adds a line at the end.
    void addLine(std::string_view text, bool follow);
    // Appends text to the end of the box text without a line break (HEX mode); the view puts
    // the caret at the end.
    void appendText(std::string_view text);
    // CLEAR: the receive box, then Memo1, Memo2, Memo3.
    void clearAll();

    TSideColumn& decColumn() { return m_dec; }
    TSideColumn& hexColumn() { return m_hex; }
    TSideColumn& binColumn() { return m_bin; }
    const TSideColumn& decColumn() const { return m_dec; }
    const TSideColumn& hexColumn() const { return m_hex; }
    const TSideColumn& binColumn() const { return m_bin; }

    // The receive box changes since the previous call; starts a new round.
    TRxBoxChanges takeBoxChanges();
    // The next changes of the box and the columns say "show everything anew" (a view attached).
    void invalidateViews();

private:
    void touch(std::size_t index, bool follow);
    std::string& newLine();

    // m_lines[0, m_count) are the box's lines; entries beyond keep their buffers for reuse.
    std::vector<std::string> m_lines;
    std::size_t m_count = 0;
    std::size_t m_chars = 0;
    bool m_lastHex = false;

    // change tracking against what the view showed at the previous takeBoxChanges()
    bool m_reset = false;
    std::size_t m_shownCount = 0; // lines shown
    std::size_t m_shownLastLen = 0; // length of the last shown line
    bool m_lastIntact = true; // the last shown line still starts with what was shown
    std::size_t m_firstDirty; // first line changed since, npos when none
    TRxBoxChanges::Scroll m_scroll = TRxBoxChanges::Scroll::None;
    std::size_t m_scrollLine = 0;

    TSideColumn m_dec;
    TSideColumn m_hex;
    TSideColumn m_bin;
};

} // namespace rx
