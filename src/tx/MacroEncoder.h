// The macro encoder: turns a macro string into the byte entries to send, carrying out its
// immediate %-commands through IMacroCommands while it reads.
#pragma once

#include "serial/SerialTypes.h"

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace tx {

// Longest macro string accepted, in characters (and so the most entries a string can give).
inline constexpr int kMaxMacroLength = 128;

inline const char* const kMacroTooLongText = "Macro string is too long!";
inline const char* const kMacroRangeText = "Only macros from #1 to #12 are supported!";

// One byte to send and the wait before it (ms, 0 = none) that a %DLY gave it.
struct TMacroEntry {
    std::uint8_t byte = 0;
    std::int32_t delayMs = 0;
    bool operator==(const TMacroEntry&) const = default;
};

// What the immediate commands of a macro string do. The encoder calls these in string order,
// while it encodes, before any byte of the same string goes out.
class IMacroCommands {
public:
    virtual ~IMacroCommands() = default;
    // %SCRS: stop a running script, load the named file into the script editor and run it.
    // Returns false when the file could not be loaded (the error is already shown): the rest of
    // the string is dropped and nothing of it is sent.
    virtual bool scriptStart(const QString& file) = 0;
    virtual void scriptStop() = 0; // %SCRE
    virtual void logStart() = 0; // %LOGS
    virtual void logStop() = 0; // %LOGE
    virtual void openDocument(const QString& address) = 0; // %URL
    virtual void sendMacroNumber(int n) = 0; // %M01..%M12, n = 1..12
    virtual void runCommandLine(const QString& command) = 0; // %RUN
    virtual void setBaudRate(serial::TBaudRate rate) = 0; // %CBR with a listed rate
    virtual void timedBreak(int ms) = 0; // %BRK: BREAK on, wait ms, off
    // A modal message: the "CBR  = n" notice and the "%M" range message.
    virtual void showMessage(const QString& text) = 0;
};

// The commands of a pass that only encodes (the command line's --encode-macro): nothing acts.
class TNoMacroCommands final : public IMacroCommands {
public:
    bool scriptStart(const QString&) override { return true; }
    void scriptStop() override { }
    void logStart() override { }
    void logStop() override { }
    void openDocument(const QString&) override { }
    void sendMacroNumber(int) override { }
    void runCommandLine(const QString&) override { }
    void setBaudRate(serial::TBaudRate) override { }
    void timedBreak(int) override { }
    void showMessage(const QString&) override { }
};

struct TMacroEncoding {
    enum class Status {
        Ok, // entries hold the bytes to send
        TooLong, // more than kMaxMacroLength characters: nothing was carried out
        Aborted, // a %SCRS load failed: the commands before it acted, nothing is to be sent
    };
    Status status = Status::Ok;
    std::vector<TMacroEntry> entries;
};

// The encoding pass. Stateless: every call has its own cursor and list, so calls may nest
// (a command may send another macro while this one is being encoded).
class TMacroEncoder {
public:
    // Encodes text, which ends at its first NUL character. Each step runs the command tests
    // in their fixed order (script, log, url, macro, run, baud rate, break, delay), each once
    // and at the cursor the one before it left, then produces the bytes of at most one element
    // (a checksum of one to four bytes, an escape or a plain character). Positions past the end
    // read as NUL.
    static TMacroEncoding encode(const std::string& text, IMacroCommands& commands);

    // The listed rates that %CBR sets; false for any other value.
    static bool listedRate(int bps, serial::TBaudRate& rate);
};

// Entries as upper-case hex pairs separated by single spaces, "HH+MS" for an own delay.
std::string formatEntries(const std::vector<TMacroEntry>& entries);

} // namespace tx
