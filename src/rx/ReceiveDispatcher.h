// The receive handler's logic: every received block walked byte by byte through the counters,
// side columns, receive box, log, graph, request/response matcher, remote clients and the slots
// scripts read, in one fixed order.
#pragma once

#include "rx/LogWriter.h"
#include "rx/RxClock.h"
#include "rx/RxDisplayModel.h"
#include "rx/RxSettings.h"

#include <QString>
#include <deque>
#include <functional>
#include <string>

namespace rx {

// The line errors the receive handler shows; the port's other errors are not shown.
struct TRxLineErrors {
    bool frameError = false;
    bool overrun = false;
};

// "FRAME ERROR", else "OVERRUN ERROR", else "Rx OK".
QString lineErrorText(const TRxLineErrors& errors);

// The graph window's receive steps.
class IRxGraphSink {
public:
    virtual ~IRxGraphSink() = default;
    virtual void plotByte(unsigned char b) = 0; // GraphEnabled, CsvGraphEnabled clear
    virtual void plotCsvLine(const std::string& line) = 0; // both set, each line completed by CR
};

// The request/response matcher: gets each line completed by CR while ReqRespEnabled is set.
class IRxLineMatcher {
public:
    virtual ~IRxLineMatcher() = default;
    virtual void matchLine(const std::string& line) = 0;
};

// The remote server: gets each line completed by CR, followed by CR LF.
class IRxRemoteSink {
public:
    virtual ~IRxRemoteSink() = default;
    virtual void sendToAll(const std::string& text) = 0;
};

// The port's line status: its errors since the last reading, and status panel 3 that shows them
// once per block.
class IRxLineStatus {
public:
    virtual ~IRxLineStatus() = default;
    virtual TRxLineErrors readLineErrors() = 0;
    virtual void showLineStatus(const QString& text) = 0;
};

class TReceiveDispatcher {
public:
    TReceiveDispatcher(
        TRxSettings& settings, TRxSlots& rxSlots, TRxDisplayModel& display, TLogWriter& log, IRxClock& clock);

    // Consumers filled in by other windows; nullptr (the default) skips that step.
    void setGraph(IRxGraphSink* graph) { m_graph = graph; }
    void setMatcher(IRxLineMatcher* matcher) { m_matcher = matcher; }
    void setRemote(IRxRemoteSink* remote) { m_remote = remote; }
    void setLineStatus(IRxLineStatus* status) { m_lineStatus = status; }

    // Host hooks, each optional.
    std::function<void()> pumpEvents; // lets pending events run once per block
    std::function<void(const QString&)> logFailed; // a log write failed; the log is closed

    // Handles one received block (1..8192 bytes). A block that arrives while one is handled
    // (from an event handler run by the pump or by a consumer) is queued and handled right
    // after it, so blocks never nest and keep their order.
    void receiveBlock(const char* data, int size);
    bool inBlock() const { return m_inBlock; }
    // The port was opened: "since connect" stamps count from now.
    void portOpened() { m_connectNs = m_clock.elapsedNs(); }

    // Stamps of the block being handled (or of the last one).
    const TBlockStamps& stamps() const { return m_stamps; }

private:
    void handleBlock(const char* data, std::size_t size);
    bool handleByte(unsigned char b); // false: a log write failed, the block ends
    // A run of bytes that the ASCII rules just add to the line, with no consumer to call per
    // byte: the same result as handleByte() for each, in one go.
    bool handlePlainRun(const unsigned char* bytes, std::size_t n);
    // The same in HEX mode: the run's values in one go.
    bool handleHexRun(const unsigned char* bytes, std::size_t n);
    // What every byte of a run counts for, whatever the mode: the counters and the side columns.
    void countRun(const unsigned char* bytes, std::size_t n);
    std::size_t plainRunLength(const unsigned char* bytes, std::size_t n) const;
    void takeTimeSample();
    const TBlockStamps& blockStamps()
    {
        if (!m_haveSample)
            takeTimeSample();
        return m_stamps;
    }
    void endLine(bool byLf);
    void startTextLine();
    void startHexLine();
    // The stamps of the line being completed: the block's, except that "since the previous
    // line" counts from the line before, once per line.
    const TBlockStamps& lineStamps();

    TRxSettings& m_settings;
    TRxSlots& m_slots;
    TRxDisplayModel& m_display;
    TLogWriter& m_log;
    IRxClock& m_clock;
    IRxGraphSink* m_graph = nullptr;
    IRxLineMatcher* m_matcher = nullptr;
    IRxRemoteSink* m_remote = nullptr;
    IRxLineStatus* m_lineStatus = nullptr;

    bool m_inBlock = false;
    std::deque<std::string> m_pending;

    std::string RxLineBuffer; // the line being assembled in ASCII mode
    std::string m_lineOut; // scratch: a stamped line, a line with CR LF
    std::string m_hexOut; // scratch: a run's values as HEX text
    bool m_lineErased = false; // a backspace emptied the unfinished line in this block
    bool m_haveSample = false;
    TBlockStamps m_stamps;
    TTimeSample m_sample;
    int m_utcOffset = 0;
    qint64 m_sampleNs = 0;
    qint64 m_connectNs = m_clock.elapsedNs();
    qint64 m_previousLineNs = -1; // -1: no line yet
    bool m_lineStamped = false; // lineStamps() made this line's "since previous" stamp
    qint64 m_lastBlockNs = -1; // HEX idle gap: when the previous block came
    bool m_hexGapDue = false;
};

} // namespace rx
