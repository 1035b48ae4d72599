// The receive dispatcher over byte blocks: line assembly, stamps, modes, consumers and their order.
#include "FakeClock.h"
#include "rx/ReceivePath.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

#include <functional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using Lines = std::vector<std::string>;

// Includes the unfinished last line, which is an empty string right after a completed one: "E\r"
// gives { "E", "" }.
std::vector<std::string> boxLines(const rx::TRxDisplayModel& m)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m.lineCount(); ++i)
        out.push_back(m.line(i));
    return out;
}

class Dispatcher : public ::testing::Test {
protected:
    rxtest::FakeClock clock;
    rx::TReceivePath path { clock };
    // Refers into path, so it must be declared after it. Changes made here act on the running
    // dispatcher.
    rx::TRxSettings& settings = path.settings();

    void feed(const std::string& block) { path.dispatcher().receiveBlock(block.data(), int(block.size())); }
    // The method is const, which makes path const too; the cast is needed to reach display(), and
    // the lines are only copied.
    Lines box() const { return boxLines(const_cast<rx::TReceivePath&>(path).display()); }
};

// One step: change options, hand a block over, expect the box afterwards.
struct Step {
    // Left empty when the step changes nothing. Options stay as set for the steps that follow.
    std::function<void(rx::TRxSettings&)> set;
    std::string block;
    // The whole box after the block, not just what the block added.
    Lines box;
};

struct BlockRow {
    const char* name;
    std::vector<Step> steps;
    // Compared once, after the last step: the last line ended by CR in ASCII mode, without its
    // stamp.
    std::string lastRxLine;
};

// GoogleTest finds this by argument type and prints the row's name in messages instead of its raw
// bytes.
void PrintTo(const BlockRow& row, std::ostream* os)
{
    *os << row.name;
}

class DispatcherBlocks : public Dispatcher, public ::testing::WithParamInterface<BlockRow> { };

TEST_P(DispatcherBlocks, BoxAfterEachBlock)
{
    const BlockRow& row = GetParam();
    int n = 0;
    for (const Step& step : row.steps) {
        // Calling an empty std::function would throw, so steps without a change are skipped.
        if (step.set)
            step.set(settings);
        feed(step.block);
        EXPECT_EQ(box(), step.box) << "after block " << n;
        ++n;
    }
    EXPECT_EQ(path.rxSlots().LastRxLine, row.lastRxLine);
}

// Each of these helpers sets one option and leaves the others alone, so steps can build on each
// other.
auto crlf = [](rx::TRxSettings& s) { s.crlf = true; };
auto stamps = [](rx::TRxSettings& s) { s.timeStamps = true; };
auto hex = [](rx::TRxSettings& s) { s.hexMode = true; };
auto ascii = [](rx::TRxSettings& s) { s.hexMode = false; };

// Steps of a row share one path, so later boxes contain earlier lines. In AutoClearKeepsLineBuffer
// the 'x' empties the box, but the line being assembled survives, so "L1\rabxcd" ends as the
// single line "abxcd". In AutoClearOnCr the box is emptied before the ended line is put back,
// which leaves L2 and the new empty line. A stamp joins its line only when the line ends; an LF
// into an empty box uses the unpadded form 14:3:9.500.
const BlockRow kBlockRows[] = {
    { "LineSplitAcrossBlocks",
        { { {}, "AB", { "AB" } }, { {}, "C\rD", { "ABC", "D" } }, { {}, "E\r", { "ABC", "DE", "" } } },
        "DE" },
    { "LfDroppedWithoutCrLf", { { {}, "AB\r\nCD", { "AB", "CD" } }, { {}, "E\r", { "AB", "CDE", "" } } },
        "CDE" },
    { "LfEndsLineWithCrLf", { { crlf, "AB\r\nCD", { "AB", "", "CD" } } }, "AB" },
    { "LfLineNeverReachesLastRxLine", { { crlf, "X\r", { "X", "" } }, { {}, "AB\n", { "X", "AB", "" } } },
        "X" },
    { "BackspaceRemovesLastCharacter", { { {}, "ABX\bC\r", { "ABC", "" } } }, "ABC" },
    { "BackspaceOnEmptyLine", { { {}, "\b\bA", { "A" } } }, "" },
    { "BackspaceAcrossBlocks", { { {}, "ABC", { "ABC" } }, { {}, "\b\b\r", { "A", "" } } }, "A" },
    // An unfinished line erased to nothing by the end of a block stays erased: its old text must
    // not come back as the start of the next block's line.
    { "BackspaceErasesLineAtBlockEnd",
        { { {}, "AB", { "AB" } }, { {}, "\b\b", { "" } }, { {}, "C\r", { "C", "" } } }, "C" },
    { "NulShownAsThreeCharacters", { { {}, "A"s + '\0' + "B\r", { "A<0>B", "" } } }, "A<0>B" },
    { "AutoClearOnCr", { { [](rx::TRxSettings& s) { s.rxClearChr = 13; }, "L1\rL2\r", { "L2", "" } } },
        "L2" },
    { "AutoClearKeepsLineBuffer",
        { { [](rx::TRxSettings& s) { s.rxClearChr = 'x'; }, "L1\rabxcd", { "abxcd" } } }, "L1" },
    { "AutoClearZeroNever",
        { { [](rx::TRxSettings& s) { s.rxClearChr = 0; }, "L1\r"s + '\0' + "\r", { "L1", "<0>", "" } } },
        "<0>" },
    { "AutoClearMinusOneNever",
        { { [](rx::TRxSettings& s) { s.rxClearChr = -1; }, "L1\rL2\r", { "L1", "L2", "" } } }, "L2" },
    { "StampOnCr", { { stamps, "OK\r", { "14:03:09.500> OK", "" } } }, "OK" },
    { "StampAddedOnlyWhenLineEnds",
        { { stamps, "O", { "O" } }, { {}, "K", { "OK" } }, { {}, "\r", { "14:03:09.500> OK", "" } } }, "OK" },
    { "StampLfIntoEmptyBox",
        { { [](rx::TRxSettings& s) { s.crlf = s.timeStamps = true; }, "\n", { "14:3:9.500> ", "" } } }, "" },
    { "StampCrLfPair",
        { { [](rx::TRxSettings& s) { s.crlf = s.timeStamps = true; }, "A\r\n",
            { "14:03:09.500> A", "14:03:09.500> ", "" } } },
        "A" },
    { "HexModeAppendsDigits", { { hex, "A\r", { "41 0D " } }, { {}, "\n\xff", { "41 0D 0A FF " } } }, "" },
    { "HexModeIgnoresLineRules",
        { { [](rx::TRxSettings& s) {
               // Each of these options would act on a CR in ASCII mode; here both CRs must come
               // out as plain digits.
               s.hexMode = s.timeStamps = s.crlf = true;
               s.rxClearChr = 13;
           },
            "\r\r", { "0D 0D " } } },
        "" },
    { "HexThenAsciiStartsAFreshLine", { { hex, "A", { "41 " } }, { ascii, "B\r", { "41 ", "B", "" } } },
        "B" },
    { "HexThenAsciiRunStartsAFreshLine", { { hex, "A", { "41 " } }, { ascii, "BC", { "41 ", "BC" } } }, "" },
    { "AsciiThenHexAppendsToLastLine", { { {}, "AB\rC", { "AB", "C" } }, { hex, "D", { "AB", "C44 " } } },
        "AB" },
};

INSTANTIATE_TEST_SUITE_P(Rows, DispatcherBlocks, ::testing::ValuesIn(kBlockRows),
    [](const auto& info) { return std::string(info.param.name); });

struct CountRow {
    const char* name;
    bool hexMode;
    // The code of the byte to count; 0 counts NUL bytes and does not mean off.
    int chCount0;
    std::string block;
    // Hits in one block; the test feeds the block twice.
    int counted;
};

void PrintTo(const CountRow& row, std::ostream* os)
{
    *os << row.name;
}

class DispatcherCounts : public Dispatcher, public ::testing::WithParamInterface<CountRow> { };

TEST_P(DispatcherCounts, CountsEveryByteAndTheChosenOne)
{
    const CountRow& row = GetParam();
    settings.hexMode = row.hexMode;
    settings.chCount0 = row.chCount0;
    feed(row.block);
    // The second block shows that the counters add up across blocks instead of starting anew.
    feed(row.block);
    EXPECT_EQ(path.rxSlots().RxByteCount, int(2 * row.block.size()));
    EXPECT_EQ(path.rxSlots().CountedCharCount, 2 * row.counted);
    // The raw last byte, even if it is a CR or LF that leaves no character in the box.
    EXPECT_EQ(path.rxSlots().LastRxChar, (unsigned char)row.block.back());
}

// Counting looks at received bytes, not at what is shown: the dropped LFs of "A\n\nB" still give 2
// per block, 4 in all. The s suffix on the HexZero block keeps its leading NULs, which a plain
// literal would end at.
const CountRow kCountRows[] = {
    { "AsciiCr", false, 13, "A\rB\r\r", 3 },
    { "AsciiLfDroppedStillCounted", false, 10, "A\n\nB", 2 },
    { "HexLf", true, 10, "A\n\nB\n", 3 },
    { "HexZero", true, 0, "\0\0A"s, 2 },
    { "AsciiNone", false, 13, "ABC", 0 },
};

INSTANTIATE_TEST_SUITE_P(Rows, DispatcherCounts, ::testing::ValuesIn(kCountRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatcher, CountersWrapAt32Bits)
{
    // Preset so that one byte reaches the edge. Signed overflow is undefined in C++, so the count
    // has to be raised in a way that defines the wrap to INT32_MIN.
    path.rxSlots().RxByteCount = INT32_MAX;
    feed("A");
    EXPECT_EQ(path.rxSlots().RxByteCount, INT32_MIN);
}

TEST_F(Dispatcher, BoxOverLimitIsEmptiedAtTheNextBlock)
{
    // 2000 completed lines plus the empty one: 2001 lines
    feed(std::string(2000, '\r'));
    // The limit is tested at the start of a block, so the block that passes it is still shown
    // whole.
    ASSERT_EQ(path.display().lineCount(), 2001u);
    feed("Z");
    EXPECT_EQ(box(), Lines { "Z" });
}

TEST_F(Dispatcher, BoxAtLimitIsKept)
{
    // 1999 ended lines plus the open one make exactly 2000, which is still allowed; Z then goes
    // into the open line and adds none.
    feed(std::string(1999, '\r'));
    ASSERT_EQ(path.display().lineCount(), 2000u);
    feed("Z");
    EXPECT_EQ(path.display().lineCount(), 2000u);
    EXPECT_EQ(path.display().lastLine(), "Z");
}

TEST_F(Dispatcher, BoxOverLimitInHexModeEmptiedToo)
{
    feed(std::string(2000, '\r'));
    // The check comes before the bytes are handled in either mode, so the old text lines go and
    // only the new value is left.
    settings.hexMode = true;
    feed("A");
    EXPECT_EQ(box(), Lines { "41 " });
}

// HEX mode adds no line breaks, and a device may send text without CR: the box's text is bounded
// too, or a long capture would fill the memory. Checked once per block, like the line limit.
TEST_F(Dispatcher, BoxOverCharacterLimitIsEmptiedAtTheNextBlock)
{
    settings.hexMode = true;
    const std::string block(8192, 'A');
    // A byte takes three characters, two digits and a space, so a block adds 24576. The
    // rounded-down quotient plus one is the smallest number of blocks that passes the limit;
    // before the last of them the box is not yet over it, so nothing is cleared on the way.
    const std::size_t blocks = rx::TRxDisplayModel::kCharLimit / (3 * block.size()) + 1;
    for (std::size_t i = 0; i < blocks; ++i)
        feed(block);
    ASSERT_EQ(path.display().lineCount(), 1u);
    EXPECT_GT(path.display().charCount(), rx::TRxDisplayModel::kCharLimit);
    // This block finds the box over the limit and empties it first, leaving the three characters
    // "42 ".
    feed("B");
    EXPECT_EQ(box(), Lines { "42 " });
    EXPECT_EQ(path.display().charCount(), 3u);

    settings.hexMode = false;
    feed("one\rtwo");
    // Line breaks are not part of the count.
    EXPECT_EQ(path.display().charCount(), 3u + 3u + 3u); // "42 one", "two"
    settings.timeStamps = true;
    // Ends "two" and puts a stamp into it, so the clearing below starts from a box whose text also
    // grew by a stamp.
    feed("\r");
    path.display().clearBox();
    EXPECT_EQ(path.display().charCount(), 0u);
}

TEST_F(Dispatcher, SideColumnsGetEveryByteInBothModes)
{
    settings.decColumn = settings.binColumn = true;
    feed("A\r");
    settings.hexMode = true;
    // Switched on only now, so the HEX column holds just the LF while the decimal one already has
    // A and CR. A column gets no bytes from before it was enabled.
    settings.hexColumn = true;
    feed("\n");
    const auto& dec = path.display().decColumn();
    ASSERT_EQ(dec.size(), 3u);
    EXPECT_EQ(rx::formatDec(dec.at(0)), "65");
    EXPECT_EQ(rx::formatDec(dec.at(1)), "13");
    EXPECT_EQ(rx::formatDec(dec.at(2)), "10");
    ASSERT_EQ(path.display().hexColumn().size(), 1u);
    EXPECT_EQ(rx::formatHex(path.display().hexColumn().at(0)), "0A");
    EXPECT_EQ(rx::formatBin(path.display().binColumn().at(0)), "01000001");
}

TEST(SideColumn, KeepsTheNewestLines)
{
    // Capacity 4: after pushing 1 to 6 the values 3 to 6 remain, with index 0 the oldest.
    rx::TSideColumn col(4);
    for (int b = 1; b <= 6; ++b)
        col.push((unsigned char)b);
    ASSERT_EQ(col.size(), 4u);
    EXPECT_EQ(col.at(0), 3);
    EXPECT_EQ(col.at(3), 6);
    // Taking the changes also marks them as seen, which is why the next call reports only the one
    // value pushed in between.
    const auto c = col.takeChanges();
    EXPECT_TRUE(c.reset); // more new lines than kept: show all anew
    col.push(7);
    const auto c2 = col.takeChanges();
    EXPECT_FALSE(c2.reset);
    EXPECT_EQ(c2.appended, 1u);
}

TEST(SideColumn, Formats)
{
    EXPECT_EQ(rx::formatDec(0), "0");
    EXPECT_EQ(rx::formatDec(255), "255");
    // Binary and HEX have a fixed width with the highest digit first, decimal has no padding.
    EXPECT_EQ(rx::formatHex(0xAB), "AB");
    EXPECT_EQ(rx::formatBin(0x80), "10000000");
    EXPECT_EQ(rx::formatBin(0), "00000000");
}

// Records what each consumer saw, and the slots and box at that moment.
struct Recorder : rx::IRxGraphSink, rx::IRxLineMatcher, rx::IRxRemoteSink {
    // Must be set before the first line arrives, since matchLine and sendToAll read the slots
    // through it.
    rx::TReceivePath* path = nullptr;
    std::vector<std::string> events;
    // Optional; runs inside the matcher call, while the dispatcher is still busy with the CR.
    std::function<void()> onMatch;

    void plotByte(unsigned char b) override { events.push_back("plot:" + std::string(1, char(b))); }
    void plotCsvLine(const std::string& line) override { events.push_back("csv:" + line); }
    void matchLine(const std::string& line) override
    {
        // The slot is read at the moment of the call, so the text shows whether the consumer ran
        // before or after LastRxLine was updated.
        events.push_back("match:" + line + " last=" + path->rxSlots().LastRxLine);
        if (onMatch)
            onMatch();
    }
    void sendToAll(const std::string& text) override
    {
        events.push_back("remote:" + text + " last=" + path->rxSlots().LastRxLine
            + " lines=" + std::to_string(path->display().lineCount()));
    }
};

class DispatcherConsumers : public Dispatcher {
protected:
    Recorder rec;
    void SetUp() override
    {
        rec.path = &path;
        // One object takes all three roles, so a single list shows the order across consumers.
        path.dispatcher().setGraph(&rec);
        path.dispatcher().setMatcher(&rec);
        path.dispatcher().setRemote(&rec);
    }
};

TEST_F(DispatcherConsumers, CompletedLineGoesToCsvMatcherRemoteThenSlotThenBox)
{
    settings.GraphEnabled = settings.CsvGraphEnabled = settings.ReqRespEnabled = true;
    // Gives LastRxLine a known older value, so an update that came too early would show in the
    // events.
    feed("old\r");
    rec.events.clear();
    feed("ab\bc\r\n");
    const std::vector<std::string> expected
        = { "csv:ac", "match:ac last=old", "remote:ac\r\n last=old lines=2" };
    EXPECT_EQ(rec.events, expected);
    EXPECT_EQ(path.rxSlots().LastRxLine, "ac");
    EXPECT_EQ(box(), (Lines { "old", "ac", "" }));
}

TEST_F(DispatcherConsumers, PlainGraphGetsEveryByteOnlyWithoutCsv)
{
    settings.GraphEnabled = true;
    settings.hexMode = true;
    feed("a\r");
    EXPECT_EQ(rec.events, (std::vector<std::string> { "plot:a", "plot:\r" }));
    rec.events.clear();
    settings.CsvGraphEnabled = true;
    // With CSV on, single bytes are no longer plotted, and HEX mode completes no lines, so nothing
    // is left to send.
    feed("b");
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(DispatcherConsumers, MatcherOnlyWhenEnabledRemoteAlwaysLfNever)
{
    settings.crlf = true;
    // The line "x" ended by LF goes to no consumer and does not touch LastRxLine, hence the empty
    // last=. Only "y<0>" is sent, with NUL already replaced and CR LF added. The matcher is silent
    // because ReqRespEnabled is off.
    feed("x\ny"s + '\0' + "\r");
    EXPECT_EQ(rec.events, (std::vector<std::string> { "remote:y<0>\r\n last= lines=2" }));
}

TEST_F(DispatcherConsumers, HexModeForwardsNoLines)
{
    // The matcher is enabled here, so its silence comes from HEX mode and not from the option.
    settings.hexMode = settings.ReqRespEnabled = true;
    feed("a\r");
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(path.rxSlots().LastRxLine, "");
}

TEST_F(DispatcherConsumers, ModeChangedByAConsumerTakesEffectFromTheNextByte)
{
    settings.ReqRespEnabled = true;
    // Called from within the handling of CR. The line is still finished as text, and B, from the
    // same block, is already shown as 42, so the mode may not be read just once per block.
    rec.onMatch = [this] { settings.hexMode = true; }; // e.g. a click while the answer's macro waits
    feed("a\rB");
    EXPECT_EQ(box(), (Lines { "a", "42 " }));
}

TEST_F(Dispatcher, BlockArrivingDuringThePumpWaitsForTheCurrentOne)
{
    std::vector<std::string> order;
    int pumps = 0;
    // Runs while a block is being handled, so whatever it triggers can call receiveBlock again
    // before the outer call has returned.
    path.dispatcher().pumpEvents = [&] {
        ++pumps;
        order.push_back("pump in block " + std::to_string(pumps)
            + " inBlock=" + (path.dispatcher().inBlock() ? "1" : "0")
            + " box=" + std::to_string(path.display().lineCount()));
        // Only the first pump feeds, otherwise each block would bring in another. This inner call
        // must set the block aside: handled at once, its bytes would get in between those of the
        // first.
        if (pumps == 1)
            feed("second\r"); // delivered by an event the pump ran
    };
    feed("first\r");
    EXPECT_EQ(box(), (Lines { "first", "second", "" }));
    ASSERT_EQ(pumps, 2);
    // The second block's own pump ran after the first block was on the box.
    EXPECT_EQ(order[1], "pump in block 2 inBlock=1 box=2");
    EXPECT_FALSE(path.dispatcher().inBlock());
}

TEST_F(Dispatcher, OneTimeSamplePerBlock)
{
    settings.timeStamps = true;
    feed("a\r");
    clock.when = clock.when.addMSecs(42);
    const int reads = clock.reads;
    // Both lines must carry .542, 500 + 42 ms, from a single reading of the clock.
    feed("b\rc\r");
    EXPECT_EQ(clock.reads, reads + 1);
    EXPECT_EQ(box(), (Lines { "14:03:09.500> a", "14:03:09.542> b", "14:03:09.542> c", "" }));
}

TEST_F(Dispatcher, NoSampleWithoutStamps)
{
    feed("a\r");
    // No stamps and no open log, so nothing needs the time.
    EXPECT_EQ(clock.reads, 0);
}

struct ErrorRow {
    const char* name;
    rx::TRxLineErrors errors;
    // The full panel text; a frame error hides an overrun reported with it.
    const char* text;
};

void PrintTo(const ErrorRow& row, std::ostream* os)
{
    *os << row.name;
}

class DispatcherLineErrors : public Dispatcher, public ::testing::WithParamInterface<ErrorRow> { };

TEST_P(DispatcherLineErrors, StatusPanelText)
{
    // Serves as both source of the error flags and target of the text. The dispatcher is given its
    // address, so it has to exist for as long as blocks are fed.
    struct Status final : rx::IRxLineStatus {
        rx::TRxLineErrors errors;
        QString shown;
        rx::TRxLineErrors readLineErrors() override { return errors; }
        void showLineStatus(const QString& text) override { shown = text; }
    } status;
    status.errors = GetParam().errors;
    path.dispatcher().setLineStatus(&status);
    // One byte is enough, because the status is shown for a block whatever it contains.
    feed("x");
    EXPECT_EQ(status.shown.toStdString(), GetParam().text);
}

const ErrorRow kErrorRows[] = {
    { "None", { false, false }, "Rx OK" },
    { "Frame", { true, false }, "FRAME ERROR" },
    { "Overrun", { false, true }, "OVERRUN ERROR" },
    { "FrameWinsOverOverrun", { true, true }, "FRAME ERROR" },
};

INSTANTIATE_TEST_SUITE_P(Rows, DispatcherLineErrors, ::testing::ValuesIn(kErrorRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RxClock, StampTexts)
{
    // Year to milliseconds in order. Four texts come from one sample: the box forms end in "> ",
    // the log forms in ", ". The hour is unpadded in all of them, boxEmpty also leaves minutes and
    // seconds unpadded, and milliseconds have three digits throughout.
    const rx::TBlockStamps s = rx::stampsOf({ 2024, 3, 5, 9, 5, 7, 42 });
    EXPECT_EQ(s.box, "9:05:07.042> ");
    EXPECT_EQ(s.boxEmpty, "9:5:7.042> ");
    EXPECT_EQ(s.log, "9:05:07.042, ");
    EXPECT_EQ(s.logDated, "2024.03.05, 9:05:07.042, ");
}

TEST(RxClock, DefaultLogFileName)
{
    // Two-digit fields from the year down make the names sort by time.
    EXPECT_EQ(rx::defaultLogFileName(QDateTime(QDate(2024, 3, 5), QTime(14, 30, 5))), "20240305143005.log");
}

TEST(RxClock, LongTimeFormatDropsZone)
{
    // The zone letter goes together with the space before it.
    EXPECT_EQ(rx::longTimeFormatWithoutZone("HH:mm:ss t"), "HH:mm:ss");
    EXPECT_EQ(rx::longTimeFormatWithoutZone("h:mm:ss AP t"), "h:mm:ss AP");
    // The t inside quotes is literal text and must stay. A format without seconds gets ":ss"
    // added.
    EXPECT_EQ(rx::longTimeFormatWithoutZone("'at' HH:mm"), "'at' HH:mm:ss");
    EXPECT_EQ(rx::longTimeFormatWithoutZone("HH 'to' mm:ss"), "HH 'to' mm:ss");
}

} // namespace

namespace {

// Runs of ordinary bytes are handled in one go; byte by byte (one-byte blocks) must give the same
// box, columns, counters and log, in ASCII and in HEX mode. The box's line limit is checked per
// block, so the stream stays below it.
struct RunRow {
    const char* name;
    bool crlf;
    // 0 and -1 both mean that no character clears the box.
    int rxClearChr;
    int chCount0;
    rx::TLogWriter::Kind kind;
    // Defaulted so that the ASCII rows can leave it out.
    bool hex = false;
};

void PrintTo(const RunRow& row, std::ostream* os)
{
    *os << row.name;
}

class PlainRuns : public ::testing::TestWithParam<RunRow> { };

struct Outcome {
    Lines box;
    // Filled from the side columns, which hold the newest bytes up to their capacity.
    std::vector<unsigned char> dec, hex, bin;
    std::int32_t bytes, counted;
    unsigned char last;
    std::string lastLine, log;
};

Outcome runStream(const RunRow& row, const std::string& stream, std::size_t blockSize, const QString& logFile)
{
    // Each run gets its own clock and path, so the two runs share no state and can differ only by
    // block size.
    rxtest::FakeClock clock;
    rx::TReceivePath path(clock);
    rx::TRxSettings& s = path.settings();
    s.crlf = row.crlf;
    s.rxClearChr = row.rxClearChr;
    s.chCount0 = row.chCount0;
    s.hexMode = row.hex;
    // Switched on together before the first byte, so the three columns have equal length and one
    // index serves them all below.
    s.decColumn = s.hexColumn = s.binColumn = true;
    QString error;
    EXPECT_TRUE(path.log().start(logFile, row.kind, &error));
    for (std::size_t at = 0; at < stream.size(); at += blockSize)
        path.dispatcher().receiveBlock(stream.data() + at, int(std::min(blockSize, stream.size() - at)));
    // Closes the file before it is read back.
    path.log().closeWithoutFooter();
    Outcome o;
    o.box = boxLines(path.display());
    for (std::size_t i = 0; i < path.display().decColumn().size(); ++i) {
        o.dec.push_back(path.display().decColumn().at(i));
        o.hex.push_back(path.display().hexColumn().at(i));
        o.bin.push_back(path.display().binColumn().at(i));
    }
    o.bytes = path.rxSlots().RxByteCount;
    o.counted = path.rxSlots().CountedCharCount;
    o.last = path.rxSlots().LastRxChar;
    o.lastLine = path.rxSlots().LastRxLine;
    QFile f(logFile);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    o.log = f.readAll().toStdString();
    return o;
}

TEST_P(PlainRuns, SameAsByteByByte)
{
    // A fixed seed gives the same stream on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Repeated letters make runs of ordinary bytes likely, broken now and then by CR, LF,
    // backspace and NUL. The s suffix keeps the NUL in the alphabet.
    const std::string alphabet = "aaaaaaaabbbbbbbxyz\r\r\n\b\0"s;
    // With LF ending lines as well, about one character in eight ends a line, so some 1300 lines
    // are expected, below the limit of 2000.
    std::string stream(10000, ' '); // stays below the box's line limit, which is checked per block
    for (char& c : stream)
        c = alphabet[rng() % alphabet.size()];
    QTemporaryDir dir;
    const Outcome whole = runStream(GetParam(), stream, 8192, dir.filePath("a.log"));
    const Outcome single = runStream(GetParam(), stream, 1, dir.filePath("b.log"));
    EXPECT_EQ(whole.box, single.box);
    EXPECT_EQ(whole.dec, single.dec);
    EXPECT_EQ(whole.hex, single.hex);
    EXPECT_EQ(whole.bin, single.bin);
    // Past the limit the two runs would empty the box at different points, and comparing them
    // would say nothing.
    ASSERT_LT(whole.box.size(), 2000u);
    EXPECT_EQ(whole.bytes, 10000);
    EXPECT_EQ(whole.bytes, single.bytes);
    EXPECT_EQ(whole.counted, single.counted);
    // Guards against a row whose counted character does not occur, where equal counts of zero
    // would prove little.
    EXPECT_GT(whole.counted, 0);
    EXPECT_EQ(whole.last, single.last);
    EXPECT_EQ(whole.lastLine, single.lastLine);
    EXPECT_EQ(whole.log, single.log);
}

// Some rows clear on or count an ordinary letter, so these bytes turn up in the middle of a run
// and need their effect at the exact place.
const RunRow kRunRows[] = {
    { "HeadedCountingB", false, -1, 'b', rx::TLogWriter::Kind::Headed },
    { "HeadedCrLfClearOnX", true, 'x', 13, rx::TLogWriter::Kind::Headed },
    { "StreamClearOnA", false, 'a', 'a', rx::TLogWriter::Kind::Stream },
    { "StreamCountingNul", true, 0, 0, rx::TLogWriter::Kind::Stream },
    { "HexStreamCountingB", false, -1, 'b', rx::TLogWriter::Kind::Stream, true },
    { "HexHeadedCountingCr", false, -1, 13, rx::TLogWriter::Kind::Headed, true },
};

INSTANTIATE_TEST_SUITE_P(Rows, PlainRuns, ::testing::ValuesIn(kRunRows),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Each stamp format in the box and in a headed log, under a fixed clock: two lines in one block
// 12.345 ms after a first one, the port opened 2 s before the first.
struct StampRow {
    // LogWriterTest.cpp has a struct of the same name; the unnamed namespaces keep the two apart.
    const char* name;
    rx::TStampFormat format;
    bool dated;
    Lines box; // the three lines
    std::string log; // the body of the headed log
};

void PrintTo(const StampRow& row, std::ostream* os)
{
    *os << row.name;
}

class StampFormats : public Dispatcher, public ::testing::WithParamInterface<StampRow> { };

TEST_P(StampFormats, BoxAndLogAlike)
{
    const StampRow& row = GetParam();
    QTemporaryDir dir;
    const QString file = dir.filePath("s.log");
    ASSERT_TRUE(path.log().start(file, rx::TLogWriter::Kind::Headed, nullptr));
    settings.timeStamps = true;
    settings.dateStamps = row.dated;
    settings.stampFormat = row.format;
    // The fixed offset of 3600 s gives the +01:00 of the ISO rows whatever zone the machine is in.
    clock.when = QDateTime(QDate(2024, 3, 5), QTime(9, 5, 7, 42), Qt::OffsetFromUTC, 3600);
    clock.ns = 1000000000;
    // Marks the zero point for SinceConnect, so it must come before the clock moves on: 2000000000
    // ns later the first line reads 2.000000 s.
    path.dispatcher().portOpened();
    clock.ns += 2000000000;
    feed("a\r");
    clock.when = clock.when.addMSecs(12);
    // 12.345678 ms is cut to whole microseconds, 0.012345, where rounding would give 0.012346. The
    // wall clock moves separately by 12 ms, from .042 to .054.
    clock.ns += 12345678;
    feed("b\rc\r");
    EXPECT_EQ(box(), (Lines { row.box[0], row.box[1], row.box[2], "" }));
    path.log().closeWithoutFooter();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string text = f.readAll().toStdString();
    // Finds the header's rule, then its last dash with the line end, and skips those three
    // characters to reach the first record.
    const std::size_t body = text.find("-\r\n", text.find("---")) + 3;
    EXPECT_EQ(text.substr(body), row.log);
}

// The date option only adds a date to the log, not to the box, and ISO stamps already contain one,
// so it is not repeated there. The last two formats depend on the steady clock and ignore the wall
// clock.
const StampRow kStampRows[] = {
    { "Locale", rx::TStampFormat::Locale, false, { "9:05:07.042> a", "9:05:07.054> b", "9:05:07.054> c" },
        "9:05:07.042, a\r\n9:05:07.054, b\r\n9:05:07.054, c\r\n" },
    { "Clock24Dated", rx::TStampFormat::Clock24, true,
        { "09:05:07.042> a", "09:05:07.054> b", "09:05:07.054> c" },
        "2024.03.05, 09:05:07.042, a\r\n2024.03.05, 09:05:07.054, b\r\n2024.03.05, 09:05:07.054, c\r\n" },
    { "Iso8601", rx::TStampFormat::Iso8601, true,
        { "2024-03-05T09:05:07.042+01:00> a", "2024-03-05T09:05:07.054+01:00> b",
            "2024-03-05T09:05:07.054+01:00> c" },
        "2024-03-05T09:05:07.042+01:00, a\r\n2024-03-05T09:05:07.054+01:00, b\r\n"
        "2024-03-05T09:05:07.054+01:00, c\r\n" },
    // lines of one block arrived together
    { "SincePreviousLine", rx::TStampFormat::SincePrevious, false,
        { "+0.000000 s> a", "+0.012345 s> b", "+0.000000 s> c" },
        "+0.000000 s, a\r\n+0.012345 s, b\r\n+0.000000 s, c\r\n" },
    { "SinceConnect", rx::TStampFormat::SinceConnect, false,
        { "2.000000 s> a", "2.012345 s> b", "2.012345 s> c" },
        "2.000000 s, a\r\n2.012345 s, b\r\n2.012345 s, c\r\n" },
};

INSTANTIATE_TEST_SUITE_P(Rows, StampFormats, ::testing::ValuesIn(kStampRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RxClock, StampFormatNamesRoundTrip)
{
    // Covers the enum values 0 to 4, so a new format needs a higher bound here.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(int(rx::stampFormatFromName(rx::stampFormatName(rx::TStampFormat(i)))), i);
    // An unknown name falls back to Locale instead of failing.
    EXPECT_EQ(rx::stampFormatFromName("nonsense"), rx::TStampFormat::Locale);
}

// HEX mode with an idle gap: a pause of at least the gap since the previous block starts a new
// row, stamped while stamps are on; blocks closer together go on the same row.
struct GapRow {
    const char* name;
    bool stamps;
    // Rows after the third block, before the gap is switched off.
    Lines box;
};

class HexIdleGap : public Dispatcher, public ::testing::WithParamInterface<GapRow> { };

TEST_P(HexIdleGap, PauseStartsARow)
{
    settings.hexMode = true;
    settings.hexIdleGapMs = 100;
    settings.timeStamps = GetParam().stamps;
    settings.stampFormat = rx::TStampFormat::Clock24;
    feed("\x01\x02");
    // 99 ms, one less than the gap, so 03 joins the first row.
    clock.ns += 99000000; // within the gap
    feed("\x03");
    // Exactly 100 ms since the block with 03, which is enough. The pause is taken from the steady
    // clock, while the stamp comes from the wall clock: 500 + 199 gives .699.
    clock.ns += 100000000; // a pause: a new frame
    clock.when = clock.when.addMSecs(199);
    feed("\x04\x05");
    EXPECT_EQ(box(), GetParam().box);
    settings.hexIdleGapMs = 0; // off: everything on the one row again
    // Five times the old gap, yet 06 is added to the last row without a new stamp.
    clock.ns += 500000000;
    feed("\x06");
    EXPECT_EQ(box().back(), GetParam().box.back() + "06 ");
}

// The stamp stands in front of a row's first value and is not repeated when a later block
// continues the row.
const GapRow kGapRows[] = {
    { "Stamped", true, { "14:03:09.500> 01 02 03 ", "14:03:09.699> 04 05 " } },
    { "Plain", false, { "01 02 03 ", "04 05 " } },
};

INSTANTIATE_TEST_SUITE_P(Rows, HexIdleGap, ::testing::ValuesIn(kGapRows),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
