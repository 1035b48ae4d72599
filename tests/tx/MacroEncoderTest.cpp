// The encoding pass: bytes, own delays and the commands a macro string carries out.
#include "tx/MacroEncoder.h"
#include "tx/EncodeMacroCli.h"

#include "RecordingCommands.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using tx::TMacroEncoder;
using tx::TMacroEncoding;
using tx::TMacroEntry;

using txtest::RecordingCommands;
using txtest::tag;

// Runs macro strings through the encoding pass and compares the formatted bytes, their delays and
// the ordered log of commands with expected values. One table feeds the encoder directly with a
// recorder in place of real commands; two tests cover the refusals, a text that is too long and a
// script that fails to load. A second table runs the command-line entry point on string streams
// and checks its exit status and both outputs.
struct EncodeRow {
    const char* name;
    std::string text;
    std::string expected; // formatEntries of the result
    std::vector<std::string> commands;
};

// googletest calls this to print a parameter, so a failure shows the row name instead of raw
// bytes.
void PrintTo(const EncodeRow& r, std::ostream* os)
{
    *os << r.name;
}

class EncodeTable : public ::testing::TestWithParam<EncodeRow> { };

TEST_P(EncodeTable, EntriesAndCommands)
{
    const EncodeRow& row = GetParam();
    RecordingCommands cmds;
    const TMacroEncoding enc = TMacroEncoder::encode(row.text, cmds);
    EXPECT_EQ(enc.status, TMacroEncoding::Status::Ok);
    EXPECT_EQ(tx::formatEntries(enc.entries), row.expected);
    // The log is compared as a whole, so both the order of the commands and any extra command
    // matter.
    EXPECT_EQ(cmds.log, row.commands);
}

// Logged in place of a macro start when the number lies outside 1 to 12, as for %M00, %M13 and a
// bare %M.
const std::string kRange = "MSG[Only macros from #1 to #12 are supported!]";
const int k9600 = serial::baudRateValue(serial::TBaudRate::br9600);
const int k57600 = serial::baudRateValue(serial::TBaudRate::br57600);

// Decimal escapes take three digits modulo 256, and a missing or wrong digit counts as 0: #65 is
// 650 - 512 = 138 = 8A, #999 is 999 - 768 = 231 = E7, #1A2 is 102 = 66. A checksum index counts
// from 0 over the bytes produced so far, so %SUM01 after 1, 2, 3 gives 2 + 3 = 5. A delay belongs
// to the next byte produced, shown as 44+123, and vanishes if none follows. Commands directly
// after one another are recognised only in a certain order: %M01 before %DLY works, but after a
// delay the "%" of %M01 is sent as a plain byte.
INSTANTIATE_TEST_SUITE_P(Macro, EncodeTable,
    ::testing::Values(
        EncodeRow { "PlainText", "abcdefgh123456", "61 62 63 64 65 66 67 68 31 32 33 34 35 36", {} },
        EncodeRow { "Empty", "", "", {} }, EncodeRow { "DecimalEscapes", "AT#013#010", "41 54 0D 0A", {} },
        EncodeRow { "HashSigns", "X1##Y2##Z3##$0D$0A", "58 31 23 59 32 23 5A 33 23 0D 0A", {} },
        EncodeRow { "DollarSign", "$$value=123$0D", "24 76 61 6C 75 65 3D 31 32 33 0D", {} },
        EncodeRow { "DecimalPastEndIsNul", "#65", "8A", {} }, EncodeRow { "DecimalModulo", "#999", "E7", {} },
        EncodeRow { "DecimalLetterCountsZero", "#1A2", "66", {} }, EncodeRow { "HexPastEnd", "$4", "40", {} },
        EncodeRow { "HexBadDigitCountsZero", "$G1", "01", {} },
        EncodeRow { "HexBothCases", "$ff$FF", "FF FF", {} }, EncodeRow { "LoneHashAtEnd", "#", "00", {} },
        EncodeRow { "XorFromZero", "$01$02$03$04$05%XOR00", "01 02 03 04 05 01", {} },
        EncodeRow { "SumFromZero", "$01$02$03%SUM00", "01 02 03 06", {} },
        EncodeRow { "SumFromOne", "$01$02$03%SUM01", "01 02 03 05", {} },
        EncodeRow { "XorIndexBeyondListIsZero", "$01%XOR05", "01 00", {} },
        EncodeRow { "SumModulo", "$FF$02%SUM00", "FF 02 01", {} },
        // The second checksum covers the first: 1^2 = 3, then 1+2+3 = 6.
        EncodeRow { "ChecksumCoversChecksum", "$01$02%XOR00%SUM00", "01 02 03 06", {} },
        EncodeRow { "ChecksumIndexPastEndReadsNul", "$07%XOR", "07 07", {} },
        // The check values of "123456789", each in the byte order its protocol sends.
        EncodeRow { "CrcModbus", "123456789%CRCM00", "31 32 33 34 35 36 37 38 39 37 4B", {} },
        EncodeRow { "CrcXmodem", "123456789%CRCX00", "31 32 33 34 35 36 37 38 39 31 C3", {} },
        EncodeRow { "CrcKermit", "123456789%CRCK00", "31 32 33 34 35 36 37 38 39 89 21", {} },
        EncodeRow { "CrcCcittFalse", "123456789%CRCF00", "31 32 33 34 35 36 37 38 39 29 B1", {} },
        EncodeRow { "Crc8", "123456789%CRC800", "31 32 33 34 35 36 37 38 39 F4", {} },
        EncodeRow { "Crc32", "123456789%CRC300", "31 32 33 34 35 36 37 38 39 26 39 F4 CB", {} },
        EncodeRow { "Lrc", "123456789%LRC00", "31 32 33 34 35 36 37 38 39 23", {} },
        // nn picks the first byte covered: a Modbus frame "address 01" after a "$FF" preamble.
        EncodeRow { "CrcFromIndex", "$FF123456789%CRCM01", "FF 31 32 33 34 35 36 37 38 39 37 4B", {} },
        // Every byte of a CRC is an entry: the sum after it covers both (0x37 + 0x4B = 0x82).
        EncodeRow { "ChecksumCoversCrcBytes", "123456789%CRCM00%SUM09", "31 32 33 34 35 36 37 38 39 37 4B 82", {} },
        EncodeRow { "CrcIndexPastListCoversNothing", "A%CRCM05%CRCX05", "41 FF FF 00 00", {} },
        EncodeRow { "DelayGoesBeforeFirstCrcByte", "A%DLY0020%CRC300", "41 8B+20 9E D9 D3", {} },
        EncodeRow { "CrcOtherKindIsPlain", "%CRCZ00", "25 43 52 43 5A 30 30", {} },
        EncodeRow { "CrcLowerKindIsPlain", "%CRCm00", "25 43 52 43 6D 30 30", {} },
        EncodeRow { "CrcAtEndIsPlain", "%CRC", "25 43 52 43", {} },
        EncodeRow { "PercentPercent", "%%", "25 25", {} },
        EncodeRow { "LowerCaseIsPlain", "%xor00", "25 78 6F 72 30 30", {} },
        EncodeRow { "OwnDelay", "ABC%DLY0123DEF", "41 42 43 44+123 45 46", {} },
        EncodeRow { "DelayAtEndProducesNothing", "ABC%DLY0500", "41 42 43", {} },
        EncodeRow { "BreakBeforeAllBytes", "$00$FF$00$FF%BRK0001", "00 FF 00 FF", { "BRK1" } },
        EncodeRow { "MacroThenDelay", "%M01%DLY0100A", "41+100", { "M1" } },
        EncodeRow { "DelayThenMacroIsPlain", "%DLY0100%M01", "25+100 4D 30 31", {} },
        EncodeRow { "MacroThenMacroIsPlain", "%M01%M02", "25 4D 30 32", { "M1" } },
        EncodeRow { "MacroAtEnd", "%M01", "", { "M1" } },
        EncodeRow { "MacroOneDigitAtEndIsTen", "%M1", "", { "M10" } },
        EncodeRow { "MacroZero", "%M00", "", { kRange } },
        EncodeRow { "MacroThirteen", "%M13", "", { kRange } },
        EncodeRow { "MacroNoDigits", "%M", "", { kRange } },
        EncodeRow { "ChecksumAfterCommand", "$05%M02%XOR00", "05 05", { "M2" } },
        EncodeRow { "ChecksumAfterDelay", "$05%DLY0007%SUM00", "05 05+7", {} },
        EncodeRow { "BaudListed", "%CBR09600", "", { "MSG[CBR  = 9600]", tag("BAUD", k9600) } },
        EncodeRow { "BaudPastEndReadsZero", "%CBR9600", "", { "MSG[CBR  = 96000]" } },
        EncodeRow { "BaudUnlisted", "%CBR00110X", "58", { "MSG[CBR  = 110]" } },
        EncodeRow { "BaudThenBreakThenDelay", "%CBR57600%BRK0020%DLY0003Z", "5A+3",
            { "MSG[CBR  = 57600]", tag("BAUD", k57600), "BRK20" } },
        EncodeRow { "BreakThenBaudIsPlain", "%BRK0001%CBR09600", "25 43 42 52 30 39 36 30 30", { "BRK1" } },
        EncodeRow { "RunQuoted", "%RUN\"xterm -e top\"!", "21", { "RUN[xterm -e top]" } },
        EncodeRow { "RunAnyOpener", "%RUN(notepad a.txt\"B", "42", { "RUN[notepad a.txt]" } },
        EncodeRow { "RunNoClosingQuote", "%RUN\"abc", "", { "RUN[abc]" } },
        EncodeRow { "RunAtEnd", "%RUN", "", { "RUN[]" } },
        EncodeRow { "UrlUntrimmed", "%URL\" http://x/ \"", "", { "URL[ http://x/ ]" } },
        EncodeRow { "UrlBeforeMacroBeforeRun", "%URL\"u\"%M03%RUN\"r\"", "", { "URL[u]", "M3", "RUN[r]" } },
        EncodeRow { "RunThenUrlIsPlain", "%RUN\"r\"%URL", "25 55 52 4C", { "RUN[r]" } },
        EncodeRow { "ScriptStart", "%SCRS\"a.ksc\"X", "58", { "SCRS[a.ksc]" } },
        EncodeRow { "ScriptStop", "%SCREX", "58", { "SCRE" } },
        EncodeRow { "ScriptOther", "%SCRXY", "59", {} },
        EncodeRow { "LogStartStop", "%LOGSA%LOGEB%LOGQC", "41 42 43", { "LOGS", "LOGE" } },
        EncodeRow { "ScriptThenLogThenMacro", "%SCRE%LOGS%M04", "", { "SCRE", "LOGS", "M4" } },
        EncodeRow { "LogThenScriptIsPlain", "%LOGS%SCRE", "25 53 43 52 45", { "LOGS" } },
        EncodeRow { "EndsAtNul", std::string("AB\0CD", 5), "41 42", {} },
        EncodeRow { "ZeroByteKept", "$00A", "00 41", {} }),
    [](const ::testing::TestParamInfo<EncodeRow>& info) { return std::string(info.param.name); });

// The limit is 128 characters of macro text, tested on both sides of the boundary.
TEST(MacroEncoder, LengthLimit)
{
    RecordingCommands cmds;
    const std::string ok(128, 'a');
    EXPECT_EQ(TMacroEncoder::encode(ok, cmds).entries.size(), 128u);
    // One character more: refused before anything acts.
    const std::string tooLong = "%LOGS" + std::string(124, 'a');
    // The 5 characters of %LOGS plus 124 letters make 129. They would yield only 124 bytes, so
    // this also proves that the limit counts the characters typed and not the entries produced.
    const TMacroEncoding enc = TMacroEncoder::encode(tooLong, cmds);
    EXPECT_EQ(enc.status, TMacroEncoding::Status::TooLong);
    EXPECT_TRUE(enc.entries.empty());
    EXPECT_TRUE(cmds.log.empty());
}

TEST(MacroEncoder, FailedScriptLoadDropsTheRest)
{
    RecordingCommands cmds;
    // Makes the recorder report a failed script load; the attempt itself is still logged, as the
    // expected log shows.
    cmds.scriptLoads = false;
    // Commands run from left to right during encoding, so %LOGS has already acted when the script
    // fails and is not undone. The bytes A and B are dropped although they came before the
    // failure, and %LOGE is never reached.
    const TMacroEncoding enc = TMacroEncoder::encode("%LOGSAB%SCRS\"gone.ksc\"%LOGECD", cmds);
    EXPECT_EQ(enc.status, TMacroEncoding::Status::Aborted);
    EXPECT_TRUE(enc.entries.empty());
    EXPECT_EQ(cmds.log, (std::vector<std::string> { "LOGS", "SCRS[gone.ksc]" }));
}

// status is the expected exit code and out the exact standard output. err is only a fragment to
// look for, except that an empty err demands that nothing was written there.
struct CliRow {
    const char* name;
    QStringList args;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const CliRow& r, std::ostream* os)
{
    *os << r.name;
}

class EncodeCli : public ::testing::TestWithParam<CliRow> { };

TEST_P(EncodeCli, OutputAndStatus)
{
    const CliRow& row = GetParam();
    std::ostringstream out, err;
    // The arguments hold just what the user typed, without a program name, so a valid call has
    // exactly one element.
    EXPECT_EQ(tx::encodeMacroMain(row.args, out, err), row.status);
    EXPECT_EQ(out.str(), row.out);
    // An empty fragment is found in every string, so the search below would pass whatever was
    // printed; the empty case therefore needs its own exact comparison.
    if (row.err.empty())
        EXPECT_EQ(err.str(), "");
    else
        EXPECT_NE(err.str().find(row.err), std::string::npos) << err.str();
}

// Status 0 means encoded, 1 a text refused by the encoder and 2 a wrong number of arguments. An
// empty text is still one argument and prints an empty line, while no argument at all gives the
// usage message. Commands such as %M01 are recognised and taken out of the bytes but leave no
// trace in the output. Text is converted to one byte per character: é becomes E9, and the euro
// sign, which Latin-1 lacks, becomes 3F, a question mark.
INSTANTIATE_TEST_SUITE_P(Cli, EncodeCli,
    ::testing::Values(CliRow { "Bytes", { "AT#013$0a" }, 0, "41 54 0D 0A\n", "" },
        CliRow { "OwnDelay", { "A%DLY0250B" }, 0, "41 42+250\n", "" },
        CliRow { "CommandsNotCarriedOut", { "%M01%CBR09600X" }, 0, "58\n", "" },
        CliRow { "Empty", { "" }, 0, "\n", "" },
        CliRow { "Latin1", { QString::fromUtf8("\u00e9\u20ac") }, 0, "E9 3F\n", "" },
        CliRow { "TooLong", { QString(129, QLatin1Char('x')) }, 1, "", "Macro string is too long!\n" },
        CliRow { "NoText", {}, 2, "", "usage" }, CliRow { "TwoTexts", { "a", "b" }, 2, "", "usage" }),
    [](const ::testing::TestParamInfo<CliRow>& info) { return std::string(info.param.name); });

} // namespace
