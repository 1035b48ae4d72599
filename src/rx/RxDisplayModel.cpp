// The receive box and side column contents, and the bookkeeping that lets a view catch up once
// per block.
#include "rx/RxDisplayModel.h"

#include "common/HexDigits.h"

#include <algorithm>
#include <cstring>

namespace rx {

namespace {
// The largest size_t marks "no line changed", so std::min() in touch() replaces it with the first
// real index it meets.
constexpr std::size_t npos = std::size_t(-1);
}

// A capacity of 0 becomes 1, because push() writes a slot without a check and the ring arithmetic
// divides by the buffer's size.
TSideColumn::TSideColumn(std::size_t capacity)
    : m_data(std::max<std::size_t>(capacity, 1))
{
}

// Copies in at most two pieces, up to the buffer's end and then from its start. With capacity 5,
// m_head 3 and n 4, two bytes go to slots 3 and 4, two to slots 0 and 1, and m_head becomes 2.
void TSideColumn::pushRun(const unsigned char* bytes, std::size_t n)
{
    const std::size_t cap = m_data.size();
    m_appended += n;
    m_total += n;
    // Only the newest cap bytes can stay. The counters above have already taken the full n, so
    // serial numbers stay right and takeChanges() sees the overflow.
    if (n >= cap) {
        bytes += n - cap;
        n = cap;
    }
    const std::size_t first = std::min(n, cap - m_head);
    std::memcpy(m_data.data() + m_head, bytes, first);
    std::memcpy(m_data.data(), bytes + first, n - first);
    m_head = (m_head + n) % cap;
    m_size = std::min(cap, m_size + n);
}

// m_total is left alone, so serial numbers go on rising after a clear and are not given out twice.
void TSideColumn::clear()
{
    m_head = 0;
    m_size = 0;
    m_appended = 0;
    m_reset = true;
}

unsigned char TSideColumn::at(std::size_t i) const
{
    const std::size_t cap = m_data.size();
    // cap is added before m_size is subtracted so that the unsigned value cannot drop below zero.
    const std::size_t oldest = (m_head + cap - m_size) % cap;
    return m_data[(oldest + i) % cap];
}

TSideColumn::Changes TSideColumn::takeChanges()
{
    Changes c;
    // When more lines came than are kept, none of the lines shown before is left, so the view
    // starts anew: 7 lines into a column of 5 report a reset.
    c.reset = m_reset || m_appended > m_size;
    c.appended = c.reset ? 0 : m_appended;
    m_reset = false;
    m_appended = 0;
    return c;
}

void appendDec(std::string& out, unsigned char b)
{
    if (b >= 100)
        out.push_back(char('0' + b / 100));
    if (b >= 10)
        out.push_back(char('0' + b / 10 % 10));
    out.push_back(char('0' + b % 10));
}

void appendHex(std::string& out, unsigned char b)
{
    out.push_back(common::hexHigh(b));
    out.push_back(common::hexLow(b));
}

void appendBin(std::string& out, unsigned char b)
{
    for (int i = 7; i >= 0; --i)
        out.push_back((b >> i) & 1 ? '1' : '0');
}

std::string formatDec(unsigned char b)
{
    std::string s;
    appendDec(s, b);
    return s;
}

std::string formatHex(unsigned char b)
{
    std::string s;
    appendHex(s, b);
    return s;
}

std::string formatBin(unsigned char b)
{
    std::string s;
    appendBin(s, b);
    return s;
}

TRxDisplayModel::TRxDisplayModel()
    : m_firstDirty(npos)
{
}

// The string may still hold text from before clearBox(), so callers must assign to it and not
// append.
std::string& TRxDisplayModel::newLine()
{
    if (m_count == m_lines.size())
        m_lines.emplace_back();
    return m_lines[m_count++];
}

void TRxDisplayModel::touch(std::size_t index, bool follow)
{
    // The mark only moves towards the top, so one round of changes covers everything from the
    // earliest changed line on.
    m_firstDirty = std::min(m_firstDirty, index);
    if (follow) {
        m_scroll = TRxBoxChanges::Scroll::ToLine;
        m_scrollLine = index;
    }
}

void TRxDisplayModel::clearBox()
{
    m_count = 0;
    m_chars = 0;
    m_lastHex = false;
    m_reset = true;
    m_shownCount = 0;
    m_shownLastLen = 0;
    m_lastIntact = true;
    m_firstDirty = npos;
    m_scroll = TRxBoxChanges::Scroll::None;
}

void TRxDisplayModel::setLastLine(std::string_view text, bool follow)
{
    if (m_count == 0) {
        newLine().assign(text);
        m_chars = text.size();
        touch(0, follow);
        return;
    }
    const std::size_t i = m_count - 1;
    std::string& line = m_lines[i];
    m_lastHex = false;
    m_chars = m_chars - line.size() + text.size();
    // This has to run before the assign below, while line still begins with the shown text. After
    // "abc" was shown, "abcd" keeps the line intact and "abX" does not; once lost, the flag stays
    // false until takeBoxChanges().
    if (m_lastIntact && i + 1 == m_shownCount)
        m_lastIntact
            = text.size() >= m_shownLastLen && std::memcmp(text.data(), line.data(), m_shownLastLen) == 0;
    line.assign(text);
    touch(i, follow);
}

void TRxDisplayModel::addLine(std::string_view text, bool follow)
{
    newLine().assign(text);
    m_chars += text.size();
    m_lastHex = false;
    touch(m_count - 1, follow);
}

void TRxDisplayModel::appendText(std::string_view text)
{
    if (m_count == 0)
        newLine().assign(text);
    else
        m_lines[m_count - 1].append(text);
    // m_lastIntact needs no check here, since appending cannot alter the characters already shown.
    m_chars += text.size();
    m_lastHex = true;
    touch(m_count - 1, false);
    m_scroll = TRxBoxChanges::Scroll::ToEnd;
}

void TRxDisplayModel::clearAll()
{
    clearBox();
    m_dec.clear();
    m_hex.clear();
    m_bin.clear();
}

void TRxDisplayModel::invalidateViews()
{
    m_reset = true;
    m_shownCount = 0;
    m_shownLastLen = 0;
    m_lastIntact = true;
    m_firstDirty = npos;
    m_dec.invalidateView();
    m_hex.invalidateView();
    m_bin.invalidateView();
}

TRxBoxChanges TRxDisplayModel::takeBoxChanges()
{
    TRxBoxChanges c;
    c.reset = m_reset;
    c.shownLines = m_shownCount;
    if (m_reset) {
        c.changed = true;
    } else if (m_firstDirty != npos) {
        c.changed = true;
        c.keepLines = m_firstDirty;
        c.keepChars = (m_firstDirty + 1 == m_shownCount && m_lastIntact) ? m_shownLastLen : 0;
    } else {
        c.keepLines = m_count;
    }
    c.scroll = m_scroll;
    c.scrollLine = m_scrollLine;

    m_reset = false;
    m_shownCount = m_count;
    m_shownLastLen = m_count ? m_lines[m_count - 1].size() : 0;
    m_lastIntact = true;
    m_firstDirty = npos;
    m_scroll = TRxBoxChanges::Scroll::None;
    return c;
}

} // namespace rx
