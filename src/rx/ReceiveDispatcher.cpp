// The receive handler: the order of the consumers of every received byte and completed line.
#include "rx/ReceiveDispatcher.h"

#include "common/HexDigits.h"

#include <algorithm>
#include <cstring>

namespace rx {

namespace {

// A block that finds more lines in the receive box empties it first. The check is made once per
// block, so the box may hold more lines until the next block starts.
constexpr std::size_t kBoxLineLimit = 2000;

void increment(std::int32_t& counter)
{
    counter = std::int32_t(std::uint32_t(counter) + 1u);
}

} // namespace

QString lineErrorText(const TRxLineErrors& errors)
{
    if (errors.frameError)
        return QStringLiteral("FRAME ERROR");
    if (errors.overrun)
        return QStringLiteral("OVERRUN ERROR");
    return QStringLiteral("Rx OK");
}

TReceiveDispatcher::TReceiveDispatcher(
    TRxSettings& settings, TRxSlots& rxSlots, TRxDisplayModel& display, TLogWriter& log, IRxClock& clock)
    : m_settings(settings)
    , m_slots(rxSlots)
    , m_display(display)
    , m_log(log)
    , m_clock(clock)
{
}

void TReceiveDispatcher::receiveBlock(const char* data, int size)
{
    if (size <= 0)
        return;
    if (m_inBlock) {
        m_pending.emplace_back(data, std::size_t(size));
        return;
    }
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard { m_inBlock };
    m_inBlock = true;
    handleBlock(data, std::size_t(size));
    while (!m_pending.empty()) {
        const std::string next = std::move(m_pending.front());
        m_pending.pop_front();
        handleBlock(next.data(), next.size());
    }
}

void TReceiveDispatcher::takeTimeSample()
{
    const QDateTime when = m_clock.now();
    m_sample = sampleOf(when);
    m_utcOffset = when.offsetFromUtc();
    m_sampleNs = m_clock.elapsedNs();
    const TStampFormat f = m_settings.stampFormat;
    m_stamps = f == TStampFormat::Locale ? stampsOf(m_sample)
                                         : stampsOf(f, m_sample, m_utcOffset, m_sampleNs - m_connectNs);
    m_lineStamped = false;
    m_haveSample = true;
}

const TBlockStamps& TReceiveDispatcher::lineStamps()
{
    blockStamps();
    if (m_settings.stampFormat == TStampFormat::SincePrevious && !m_lineStamped) {
        const qint64 since = m_previousLineNs < 0 ? 0 : m_sampleNs - m_previousLineNs;
        m_previousLineNs = m_sampleNs;
        m_stamps = stampsOf(TStampFormat::SincePrevious, m_sample, m_utcOffset, since);
        m_lineStamped = true;
    }
    return m_stamps;
}

void TReceiveDispatcher::handleBlock(const char* data, std::size_t size)
{
    if (m_lineStatus)
        m_lineStatus->showLineStatus(lineErrorText(m_lineStatus->readLineErrors()));
    if (pumpEvents)
        pumpEvents();

    // One sample for every stamp of the block. When TCBox is checked only later in the block
    // (during an event run by a consumer), the sample is taken when the first stamp is needed.
    m_haveSample = false;
    if (m_settings.timeStamps)
        takeTimeSample();

    if (m_display.lineCount() > kBoxLineLimit || m_display.charCount() > TRxDisplayModel::kCharLimit)
        m_display.clearBox();

    if (m_settings.hexIdleGapMs > 0) {
        const qint64 now = m_clock.elapsedNs();
        m_hexGapDue = m_lastBlockNs < 0 || now - m_lastBlockNs >= qint64(m_settings.hexIdleGapMs) * 1000000;
        m_lastBlockNs = now;
    } else {
        m_hexGapDue = false;
    }

    m_lineErased = false;
    if (!m_display.isEmpty() && !m_settings.hexMode && !m_display.lastLineIsHex())
        RxLineBuffer = m_display.lastLine();
    else
        RxLineBuffer.clear();

    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    bool logOk = true;
    for (std::size_t i = 0; i < size && logOk;) {
        const std::size_t run = plainRunLength(bytes + i, size - i);
        if (run > 1) {
            logOk = m_settings.hexMode ? handleHexRun(bytes + i, run) : handlePlainRun(bytes + i, run);
            i += run;
        } else {
            logOk = handleByte(bytes[i]);
            ++i;
        }
    }

    // The bytes handled so far keep their unfinished line even when a log write stopped the block.
    // A line that backspaces erased to nothing is written too: left on the box, its old text
    // would come back as the start of the next block's line.
    if (!RxLineBuffer.empty() || (m_lineErased && !m_display.isEmpty()))
        m_display.setLastLine(RxLineBuffer, m_settings.AutoScrollOn);

    if (logOk && m_log.isOpen())
        logOk = m_log.flush();
    if (!logOk && logFailed)
        logFailed(m_log.lastError());
}

std::size_t TReceiveDispatcher::plainRunLength(const unsigned char* bytes, std::size_t n) const
{
    const TRxSettings& s = m_settings;
    if (s.GraphEnabled && !s.CsvGraphEnabled && m_graph)
        return 0;
    const unsigned counted = unsigned(s.chCount0);
    if (s.hexMode) {
        // a headed log formats each value on its own; only the counted byte counts otherwise
        if (m_log.isOpen() && !m_log.StreamLogActive())
            return 0;
        if (m_log.StreamLogActive())
            n = std::min(n, m_log.bufferRoom());
        const auto* hit = static_cast<const unsigned char*>(std::memchr(bytes, int(counted & 0xFF), n));
        return counted <= 0xFF && hit ? std::size_t(hit - bytes) : n;
    }
    const unsigned clearChr = s.rxClearChr > 0 ? unsigned(s.rxClearChr & 0xFF) : 0x100u;
    // The byte whose record makes the log write to its file goes the single way, so a failing
    // write stops the block exactly after it.
    if (m_log.StreamLogActive())
        n = std::min(n, m_log.bufferRoom());
    std::size_t i = 0;
    for (; i < n; ++i) {
        const unsigned c = bytes[i];
        if (c == counted || c == clearChr || (c <= 13 && (c == 0 || c == 8 || c == 10 || c == 13)))
            break;
    }
    return i;
}

void TReceiveDispatcher::countRun(const unsigned char* bytes, std::size_t n)
{
    const TRxSettings& s = m_settings;
    m_slots.LastRxChar = bytes[n - 1];
    m_slots.RxByteCount = std::int32_t(std::uint32_t(m_slots.RxByteCount) + std::uint32_t(n));
    if (s.decColumn)
        m_display.decColumn().pushRun(bytes, n);
    if (s.hexColumn)
        m_display.hexColumn().pushRun(bytes, n);
    if (s.binColumn)
        m_display.binColumn().pushRun(bytes, n);
}

bool TReceiveDispatcher::handleHexRun(const unsigned char* bytes, std::size_t n)
{
    if (m_hexGapDue)
        startHexLine();
    countRun(bytes, n);
    m_hexOut.resize(3 * n);
    char* out = m_hexOut.data();
    for (std::size_t i = 0; i < n; ++i, out += 3) {
        out[0] = common::hexHigh(bytes[i]);
        out[1] = common::hexLow(bytes[i]);
        out[2] = ' ';
    }
    m_display.appendText(m_hexOut);
    if (m_log.StreamLogActive() && !m_log.writeStreamBytes(reinterpret_cast<const char*>(bytes), n))
        return false;
    return true;
}

bool TReceiveDispatcher::handlePlainRun(const unsigned char* bytes, std::size_t n)
{
    if (m_display.lastLineIsHex())
        startTextLine();
    countRun(bytes, n);
    // a headed log in ASCII mode writes at CR only
    if (m_log.StreamLogActive() && !m_log.writeStreamBytes(reinterpret_cast<const char*>(bytes), n))
        return false;
    RxLineBuffer.append(reinterpret_cast<const char*>(bytes), n);
    return true;
}

bool TReceiveDispatcher::handleByte(unsigned char b)
{
    const TRxSettings& s = m_settings;

    m_slots.LastRxChar = b;

    if (s.GraphEnabled && !s.CsvGraphEnabled && m_graph)
        m_graph->plotByte(b);

    increment(m_slots.RxByteCount);
    if (int(b) == s.chCount0)
        increment(m_slots.CountedCharCount);

    if (s.decColumn)
        m_display.decColumn().push(b);
    if (s.hexColumn)
        m_display.hexColumn().push(b);
    if (s.binColumn)
        m_display.binColumn().push(b);

    if (s.hexMode) {
        if (m_hexGapDue)
            startHexLine();
        const char hex[3] = { common::hexHigh(b), common::hexLow(b), ' ' };
        m_display.appendText(std::string_view(hex, 3));
    }

    if (m_log.isOpen()) {
        bool ok = true;
        if (m_log.StreamLogActive()) {
            ok = m_log.writeStreamByte(b);
        } else if (s.hexMode) {
            ok = m_log.writeHexByte(b);
        } else if (b == 13) {
            std::string_view stamp;
            if (s.timeStamps)
                stamp = s.dateStamps ? lineStamps().logDated : lineStamps().log;
            ok = m_log.writeTextLine(stamp, RxLineBuffer);
        }
        if (!ok)
            return false;
    }

    if (s.hexMode)
        return true;
    if (m_display.lastLineIsHex())
        startTextLine();

    if (s.rxClearChr > 0 && (s.rxClearChr & 0xFF) == b)
        m_display.clearBox(); // RxLineBuffer keeps its text

    switch (b) {
    case 0:
        RxLineBuffer.append("<0>");
        break;
    case 8:
        if (!RxLineBuffer.empty()) {
            RxLineBuffer.pop_back();
            m_lineErased = RxLineBuffer.empty();
        }
        break;
    case 10:
        // LF bytes are dropped in text mode unless CR=LF is on; an LF-ended line goes to the box only.
        if (s.crlf)
            endLine(true);
        break;
    case 13:
        if (s.GraphEnabled && s.CsvGraphEnabled && m_graph)
            m_graph->plotCsvLine(RxLineBuffer);
        if (s.ReqRespEnabled && m_matcher)
            m_matcher->matchLine(RxLineBuffer);
        if (m_remote) {
            m_lineOut.assign(RxLineBuffer).append("\r\n");
            m_remote->sendToAll(m_lineOut);
        }
        m_slots.LastRxLine = RxLineBuffer;
        m_slots.queueLine(RxLineBuffer);
        endLine(false);
        break;
    default:
        RxLineBuffer.push_back(char(b));
        break;
    }
    return true;
}

void TReceiveDispatcher::startTextLine()
{
    // The mode changed to ASCII in this block or before it: the hex text stays on its own line.
    m_display.addLine({}, m_settings.AutoScrollOn);
    RxLineBuffer.clear();
    m_lineErased = false;
}

void TReceiveDispatcher::endLine(bool byLf)
{
    const bool follow = m_settings.AutoScrollOn;
    if (m_settings.timeStamps) {
        const TBlockStamps& st = lineStamps();
        m_lineOut.assign(byLf && m_display.isEmpty() ? st.boxEmpty : st.box).append(RxLineBuffer);
        m_display.setLastLine(m_lineOut, follow);
    } else {
        m_display.setLastLine(RxLineBuffer, follow);
    }
    m_display.addLine({}, follow);
    RxLineBuffer.clear();
    m_lineErased = false;
    m_lineStamped = false;
}

void TReceiveDispatcher::startHexLine()
{
    // After a pause the values go on a line of their own, so each frame of a binary protocol
    // gets its row (and its stamp while TCBox is checked).
    m_hexGapDue = false;
    const std::string_view stamp
        = m_settings.timeStamps ? std::string_view(lineStamps().box) : std::string_view();
    if (!m_display.isEmpty() && m_display.lastLine().empty())
        m_display.setLastLine(stamp, false);
    else if (!m_display.isEmpty() || !stamp.empty())
        m_display.addLine(stamp, false);
    m_lineStamped = false;
}

} // namespace rx
