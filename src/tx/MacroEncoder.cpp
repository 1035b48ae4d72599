// The macro encoder's encoding pass.
#include "tx/MacroEncoder.h"

#include "common/HexDigits.h"
#include "common/Latin1.h"
#include "tx/Crc.h"

#include <cstring>

namespace tx {

namespace {

// Reads a macro string with every position at or past the end reading as NUL.
class TCursorText {
public:
    explicit TCursorText(const std::string& s)
        : m_s(s)
    {
    }
    size_t size() const { return m_s.size(); }
    // Because reads past the end give NUL, the parser can look ahead, as in at(cur + 4), without a
    // length test. A keyword cut off by the end of the string does not match, since NUL equals
    // none of its letters.
    char at(size_t i) const { return i < m_s.size() ? m_s[i] : '\0'; }
    bool startsWith(size_t i, const char* word) const
    {
        for (size_t k = 0; word[k] != '\0'; ++k) {
            if (at(i + k) != word[k])
                return false;
        }
        return true;
    }
    // A character that is no digit counts as 0 and is no error. "%M1" at the end of a string
    // therefore reads as 10 * 1 + 0 = macro 10, so numbers need their leading zeros.
    int dec(size_t i) const
    {
        const char c = at(i);
        return c >= '0' && c <= '9' ? c - '0' : 0;
    }
    int hex(size_t i) const
    {
        const char c = at(i);
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return 0;
    }
    // count decimal digit positions from i, read as one number
    int decimal(size_t i, int count) const
    {
        // The width is fixed, so a short number is filled up on the right: "%DLY25" at the end of
        // the string reads 2, 5, 0, 0 and gives 2500, while "%DLY0025" gives 25.
        int n = 0;
        for (int k = 0; k < count; ++k)
            n = n * 10 + dec(i + size_t(k));
        return n;
    }
    // The quoted argument whose opening character is at `opener`: text up to the next double
    // quote (or the end); `cursor` is left after that quote (or at the end).
    QString quoted(size_t opener, size_t& cursor) const
    {
        // The opening character is skipped without being compared with a quote.
        const size_t from = opener + 1;
        // The opener may itself lie at or past the end. Without this test substr would throw once
        // `from` is greater than the size.
        if (from >= m_s.size()) {
            cursor = m_s.size();
            return {};
        }
        const size_t quote = m_s.find('"', from);
        const size_t to = quote == std::string::npos ? m_s.size() : quote;
        cursor = quote == std::string::npos ? m_s.size() : quote + 1;
        return common::bytesToText(m_s.substr(from, to - from));
    }

private:
    // A reference, not a copy: the string must outlive this object, as the local text in encode
    // does.
    const std::string& m_s;
};

// Sum or XOR of the entries from index `from` on, kept to 8 bits; delays play no part. For 31 32
// (hex) the sum is 63 and the XOR 03. An index past the list gives 0.
std::uint8_t checksum(const std::vector<TMacroEntry>& list, int from, bool isXor)
{
    std::uint8_t acc = 0;
    for (size_t i = size_t(from); i < list.size(); ++i)
        acc = isXor ? std::uint8_t(acc ^ list[i].byte) : std::uint8_t(acc + list[i].byte);
    return acc;
}

// The CRC and LRC elements: "%CRC" and its kind letter, or "%LRC" (kind 'L'). Each gives its
// check value over the entries from index `from` on, in the byte order its protocol sends.
// An index past the list covers no byte: the check value of an empty message.
struct TCheckBytes {
    std::uint8_t bytes[4] = {};
    int count = 0;
};

// These letters must match the cases in crcBytes. With any other letter "%CRC" is no element, and
// its characters go out as plain bytes.
bool isCrcKind(char kind)
{
    return kind == 'M' || kind == 'X' || kind == 'K' || kind == 'F' || kind == '8' || kind == '3';
}

TCheckBytes crcBytes(const std::vector<TMacroEntry>& list, int from, char kind)
{
    // The entries are copied because the check functions take plain contiguous bytes, without the
    // delays. The loop stops at the buffer size, whatever the length of the list.
    std::uint8_t data[kMaxMacroLength];
    std::size_t n = 0;
    for (size_t i = size_t(from); i < list.size() && n < sizeof data; ++i)
        data[n++] = list[i].byte;
    TCheckBytes out;
    // Low byte first: 0x1234 goes out as 34 12. high16 below gives 12 34.
    auto low16 = [&out](std::uint16_t v) {
        out.bytes[0] = std::uint8_t(v);
        out.bytes[1] = std::uint8_t(v >> 8);
        out.count = 2;
    };
    auto high16 = [&out](std::uint16_t v) {
        out.bytes[0] = std::uint8_t(v >> 8);
        out.bytes[1] = std::uint8_t(v);
        out.count = 2;
    };
    switch (kind) {
    case 'M':
        low16(crc16Modbus(data, n));
        break;
    case 'X':
        high16(crc16Xmodem(data, n));
        break;
    case 'K':
        low16(crc16Kermit(data, n));
        break;
    case 'F':
        high16(crc16CcittFalse(data, n));
        break;
    case '8':
        out.bytes[0] = crc8(data, n);
        out.count = 1;
        break;
    case '3': {
        const std::uint32_t v = crc32(data, n);
        // Low byte first here too: 0x12345678 becomes 78 56 34 12.
        for (int k = 0; k < 4; ++k)
            out.bytes[k] = std::uint8_t(v >> (8 * k));
        out.count = 4;
        break;
    }
    default: // 'L'
        out.bytes[0] = lrc(data, n);
        out.count = 1;
        break;
    }
    return out;
}

} // namespace

// On false, `rate` is left as it was, so a caller may use it only after a true result.
bool TMacroEncoder::listedRate(int bps, serial::TBaudRate& rate)
{
    using serial::TBaudRate;
    struct Row {
        int bps;
        TBaudRate rate;
    };
    static constexpr Row kRates[] = {
        { 600, TBaudRate::br600 },
        { 1200, TBaudRate::br1200 },
        { 2400, TBaudRate::br2400 },
        { 4800, TBaudRate::br4800 },
        { 9600, TBaudRate::br9600 },
        { 14400, TBaudRate::br14400 },
        { 19200, TBaudRate::br19200 },
        { 28800, TBaudRate::br28800 },
        { 38400, TBaudRate::br38400 },
        { 56000, TBaudRate::br56000 },
        { 57600, TBaudRate::br57600 },
    };
    for (const Row& r : kRates) {
        if (r.bps == bps) {
            rate = r.rate;
            return true;
        }
    }
    return false;
}

TMacroEncoding TMacroEncoder::encode(const std::string& rawText, IMacroCommands& commands)
{
    TMacroEncoding result;
    // The string ends at its first NUL.
    const std::string text = rawText.substr(0, std::min(rawText.size(), std::strlen(rawText.c_str())));
    // Measured after the cut at the first NUL and before any command runs, so a string that is too
    // long has no effect at all.
    if (text.size() > size_t(kMaxMacroLength)) {
        result.status = TMacroEncoding::Status::TooLong;
        return result;
    }
    const TCursorText s(text);
    std::vector<TMacroEntry>& list = result.entries;
    // An element never gives more entries than the characters it takes up, so the text length is
    // enough room for the whole list.
    list.reserve(text.size());
    size_t cur = 0;

    // The tests below are separate ifs, not an else chain, so their order matters. "%LOGS%M01"
    // runs both commands in one step. In "%M01%LOGS" the log test has already gone by when the
    // cursor reaches "%LOGS", so those five characters are encoded as plain bytes.
    while (cur < s.size()) {
        // Reset in each step: a delay applies only to the element produced in the same step.
        std::int32_t delay = 0;

        if (s.startsWith(cur, "%SCR")) {
            const char kind = s.at(cur + 4);
            if (kind == 'S') {
                size_t next = cur;
                const QString file = s.quoted(cur + 5, next);
                cur = next;
                // The list is emptied so that bytes encoded before the failed load cannot be sent.
                // Commands that ran earlier in the string are not undone.
                if (!commands.scriptStart(file)) {
                    result.status = TMacroEncoding::Status::Aborted;
                    list.clear();
                    return result;
                }
            } else {
                if (kind == 'E')
                    commands.scriptStop();
                // Any other letter is skipped with the keyword and does nothing. The cursor may
                // land past the end here; later reads then give NUL and the loop ends.
                cur += 5;
            }
        }
        if (s.startsWith(cur, "%LOG")) {
            const char kind = s.at(cur + 4);
            if (kind == 'S')
                commands.logStart();
            else if (kind == 'E')
                commands.logStop();
            cur += 5;
        }
        if (s.startsWith(cur, "%URL")) {
            size_t next = cur;
            const QString address = s.quoted(cur + 4, next);
            cur = next;
            commands.openDocument(address);
        }
        if (s.startsWith(cur, "%M")) {
            // "%M07" gives 7. For a number outside 1..12, such as 13, the four characters are
            // still consumed and encoding goes on after the message.
            const int n = 10 * s.dec(cur + 2) + s.dec(cur + 3);
            cur += 4;
            if (n >= 1 && n <= 12)
                commands.sendMacroNumber(n);
            else
                commands.showMessage(QString::fromLatin1(kMacroRangeText));
        }
        if (s.startsWith(cur, "%RUN")) {
            size_t next = cur;
            const QString command = s.quoted(cur + 4, next);
            cur = next;
            commands.runCommandLine(command);
        }
        if (s.startsWith(cur, "%CBR")) {
            // Five digits are needed: "%CBR09600" gives 9600. The notice is shown before the rate
            // is looked up, so it also appears for a rate that is not listed and changes nothing.
            const int bps = s.decimal(cur + 4, 5);
            cur += 9;
            commands.showMessage(QStringLiteral("CBR  = %1").arg(bps));
            serial::TBaudRate rate;
            if (listedRate(bps, rate))
                commands.setBaudRate(rate);
        }
        if (s.startsWith(cur, "%BRK")) {
            const int ms = s.decimal(cur + 4, 4);
            cur += 8;
            commands.timedBreak(ms);
        }
        if (s.startsWith(cur, "%DLY")) {
            delay = s.decimal(cur + 4, 4);
            cur += 8;
        }
        // Commands may have used up the rest of the string. Without this exit the NUL read at the
        // end would be added as a zero byte. A delay with no element after it is dropped.
        if (cur >= s.size())
            break;

        if ((s.startsWith(cur, "%CRC") && isCrcKind(s.at(cur + 4))) || s.startsWith(cur, "%LRC")) {
            // A check value of several bytes: the step's delay goes before the first of them.
            const bool isLrc = s.at(cur + 1) == 'L';
            const size_t digits = cur + (isLrc ? 4 : 5);
            // The two digits index the entries made so far, not the characters of the string: in
            // "#002AB%CRCM01" index 0 is the byte 2, so the check covers A and B.
            const int from = 10 * s.dec(digits) + s.dec(digits + 1);
            const TCheckBytes check = crcBytes(list, from, isLrc ? 'L' : s.at(cur + 4));
            for (int k = 0; k < check.count; ++k)
                list.push_back({ check.bytes[k], k == 0 ? delay : 0 });
            cur = digits + 2;
            continue;
        }
        std::uint8_t byte;
        if (s.startsWith(cur, "%XOR") || s.startsWith(cur, "%SUM")) {
            const bool isXor = s.at(cur + 1) == 'X';
            const int from = 10 * s.dec(cur + 4) + s.dec(cur + 5);
            byte = checksum(list, from, isXor);
            cur += 6;
        } else if (s.at(cur) == '#') {
            if (s.at(cur + 1) == '#') {
                byte = '#';
                cur += 2;
            } else {
                // Three decimal digits, wrapped to a byte: "#065" gives 65 and "#300" gives 300 -
                // 256 = 44.
                byte = std::uint8_t(s.decimal(cur + 1, 3) % 256);
                cur += 4;
            }
        } else if (s.at(cur) == '$') {
            if (s.at(cur + 1) == '$') {
                byte = '$';
                cur += 2;
            } else {
                // Two hex digits in either case; a character that is none counts as 0, so "$4G"
                // gives 0x40.
                byte = std::uint8_t(16 * s.hex(cur + 1) + s.hex(cur + 2));
                cur += 3;
            }
        } else {
            byte = std::uint8_t(s.at(cur));
            cur += 1;
        }
        list.push_back({ byte, delay });
    }
    return result;
}

// For example, the entries 0x41 without a delay and 0x0D after 250 ms give "41 0D+250".
std::string formatEntries(const std::vector<TMacroEntry>& entries)
{
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += common::hexHigh(entries[i].byte);
        out += common::hexLow(entries[i].byte);
        if (entries[i].delayMs > 0)
            out += '+' + std::to_string(entries[i].delayMs);
    }
    return out;
}

} // namespace tx
