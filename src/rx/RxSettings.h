// The options and mirror flags the receive handler reads, and the slots it fills.
#pragma once

#include "common/TextEncoding.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace rx {

// How time stamps read (in the box with "> " after them, in headed logs with ", "):
// Locale      9:05:07.042            the regional time of day, as it always was
// Clock24     09:05:07.042           24-hour, zero-padded
// Iso8601     2024-03-05T09:05:07.042+01:00
// SincePrevious +0.012345 s          since the previous line
// SinceConnect  12.345678 s          since the port was opened
enum class TStampFormat { Locale, Clock24, Iso8601, SincePrevious, SinceConnect };

// Read byte by byte, so a change made while a block is handled (a click during a macro's delay)
// takes effect from the next byte. The receive panel keeps the widget mirrors up to date; the
// graph, request/response and log windows set their own flags.
struct TRxSettings {
    bool hexMode = false; // RxMemoHex checked (RxMemoStr otherwise)
    bool timeStamps = false; // TCBox
    bool crlf = false; // CRLFCBox: an LF ends a line too
    bool dateStamps = false; // DCBox: the date goes into log stamps
    bool decColumn = false; // CBoxDec
    bool hexColumn = false; // CBoxHex
    bool binColumn = false; // CBoxBin
    int rxClearChr = -1; // RxClearChr: -1..255, auto clear only above 0
    int chCount0 = 13; // ChCount0: the byte value CountedCharCount counts
    common::TTextEncoding encoding = common::TTextEncoding::Utf8; // of shown text
    TStampFormat stampFormat = TStampFormat::Locale;
    int hexIdleGapMs = 0; // HEX mode: a pause this long starts a new (stamped) line; 0 = never

    bool AutoScrollOn = true; // mirror of autoscrollCB
    bool GraphEnabled = false;
    bool CsvGraphEnabled = false;
    bool ReqRespEnabled = false;
};

// State that lives for the whole run. The counters are 32-bit signed and wrap like the status
// bar's counters always did.
struct TRxSlots {
    std::int32_t RxByteCount = 0;
    std::int32_t CountedCharCount = 0;
    unsigned char LastRxChar = 0; // 0 means nothing new (a received 0 looks the same)
    std::string LastRxLine; // the latest line completed by CR in ASCII mode
    // The same lines, oldest first, for scripts that read every line (ComReadLnWait); at most
    // kLineQueueLimit, the oldest dropped first.
    std::deque<std::string> LineQueue;
    static constexpr std::size_t kLineQueueLimit = 1000;
    void queueLine(const std::string& line)
    {
        if (LineQueue.size() >= kLineQueueLimit)
            LineQueue.pop_front();
        LineQueue.push_back(line);
    }
};

} // namespace rx
