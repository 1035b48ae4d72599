// Log files written through the receive dispatcher, compared byte for byte.
#include "FakeClock.h"
#include "rx/ReceivePath.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

// Drives byte blocks through a receive path on a fixed clock and compares the log file with the
// expected text or bytes. A test opens a log with start, hands blocks to the dispatcher with feed
// and ends the log with stop, which adds the footer to a headed log. Options are changed through
// the settings reference between those calls, and the clock must be set before the call whose time
// is to appear in the file. The last tests write to a full device and follow a failure from the
// log writer to the dispatcher's logFailed callback.
const std::string kRule = "-----------------------------------------------\r\n";
// FakeClock: 5 March 2024, 14:03:09.500; short date dd.MM.yyyy, long time HH:mm:ss
const std::string kHeader = "Kestrane log file\r\nDate: 05.03.2024 - 14:03:09\r\n" + kRule;
// Starts with its own line end, so the rule stands apart even after HEX values that leave their
// row open; after a text record this shows as an empty line.
const std::string kFooter = "\r\n" + kRule + "Date: 05.03.2024 - 14:03:09\r\nEnd log file\r\n";

std::string readAll(const QString& path)
{
    // Opened without text mode, so CR LF pairs reach the comparison unchanged.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<cannot open>";
    return f.readAll().toStdString();
}

class Log : public ::testing::Test {
protected:
    QTemporaryDir dir;
    rxtest::FakeClock clock;
    rx::TReceivePath path { clock };
    rx::TRxSettings& settings = path.settings();
    QString failure;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Keeps the reason of a failed write so a test can check both that it was reported and
        // what it said.
        path.dispatcher().logFailed = [this](const QString& reason) { failure = reason; };
    }
    QString file(const char* name) const { return dir.filePath(QLatin1String(name)); }
    void start(const QString& f, rx::TLogWriter::Kind kind = rx::TLogWriter::Kind::Headed)
    {
        QString error;
        ASSERT_TRUE(path.log().start(f, kind, &error)) << error.toStdString();
    }
    void stop()
    {
        QString error;
        ASSERT_TRUE(path.log().stop(&error)) << error.toStdString();
    }
    // The length comes from the string, so NUL bytes inside a block are passed on as data.
    void feed(const std::string& block) { path.dispatcher().receiveBlock(block.data(), int(block.size())); }
};

struct StampRow {
    const char* name;
    bool time;
    bool date;
    std::string record;
};

void PrintTo(const StampRow& row, std::ostream* os)
{
    *os << row.name;
}

class LogStamps : public Log, public ::testing::WithParamInterface<StampRow> { };

TEST_P(LogStamps, HeadedAsciiLine)
{
    // Set before start, because the header takes its time from the clock. The header pads the hour
    // (09:05:07) while the record stamp does not (9:05:07.042).
    clock.when = QDateTime(QDate(2024, 3, 5), QTime(9, 5, 7, 42));
    settings.timeStamps = GetParam().time;
    settings.dateStamps = GetParam().date;
    start(file("a.log"));
    clock.when = QDateTime(QDate(2024, 3, 5), QTime(9, 5, 7, 42));
    feed("O");
    // The CR completes "OK" from two blocks; "partial" has no CR, so not even stop writes it.
    feed("K\rpartial");
    stop();
    const std::string header = "Kestrane log file\r\nDate: 05.03.2024 - 09:05:07\r\n" + kRule;
    const std::string footer = "\r\n" + kRule + "Date: 05.03.2024 - 09:05:07\r\nEnd log file\r\n";
    EXPECT_EQ(readAll(file("a.log")), header + GetParam().record + footer);
}

// The date is written only together with the time, so the last row expects a bare line.
const StampRow kStampRows[] = {
    { "TimeAndDate", true, true, "2024.03.05, 9:05:07.042, OK\r\n" },
    { "TimeOnly", true, false, "9:05:07.042, OK\r\n" },
    { "NoStamp", false, false, "OK\r\n" },
    { "DateWithoutTimeIsNoStamp", false, true, "OK\r\n" },
};

INSTANTIATE_TEST_SUITE_P(Rows, LogStamps, ::testing::ValuesIn(kStampRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Log, StopRightAfterStart)
{
    start(file("empty.log"));
    stop();
    EXPECT_EQ(readAll(file("empty.log")), kHeader + kFooter);
}

TEST_F(Log, LineEndedByLfIsShownNotLogged)
{
    settings.crlf = true;
    start(file("lf.log"));
    // LF ends "A" without a record. The first backspace removes B, the second finds the line
    // empty, and NUL becomes the three characters <0>, leaving "C<0>" for the CR to log.
    feed("A\nB\b\bC"s + '\0' + "\r");
    stop();
    EXPECT_EQ(readAll(file("lf.log")), kHeader + "C<0>\r\n" + kFooter);
}

TEST_F(Log, HexColumnContinuesInTheNextLog)
{
    settings.hexMode = true;
    std::string twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back(char(0xA0 + i));
    start(file("h1.log"));
    feed(twenty.substr(0, 7));
    feed(twenty.substr(7));
    // A row holds 16 values, so 20 bytes leave the column at 20 - 16 = 4, although the bytes came
    // in blocks of 7 and 13.
    EXPECT_EQ(path.log().HexLogColumn(), 4);
    stop();
    EXPECT_EQ(readAll(file("h1.log")),
        kHeader + "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \r\nB0 B1 B2 B3 " + kFooter);

    // Neither stop nor start resets the column: the new file begins at column 4, so its first row
    // ends after 12 values and the other 8 follow on the next.
    start(file("h2.log"));
    feed(twenty);
    stop();
    EXPECT_EQ(readAll(file("h2.log")),
        kHeader + "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB \r\nAC AD AE AF B0 B1 B2 B3 " + kFooter);
}

TEST_F(Log, ModeSwitchMixesTextAndHexRecords)
{
    start(file("mix.log"));
    feed("ab\r");
    settings.hexMode = true;
    // In HEX mode CR is a value like the others and ends no line.
    feed("\r");
    settings.hexMode = false;
    feed("c\r");
    stop();
    // the text after the hex values is a line of its own, in the box and in the log
    EXPECT_EQ(readAll(file("mix.log")), kHeader + "ab\r\n0D \r\nc\r\n" + kFooter);
}

class StreamLog : public Log, public ::testing::WithParamInterface<bool> { };

TEST_P(StreamLog, HoldsEveryByteUnchanged)
{
    settings.hexMode = GetParam();
    // Options that alter the box or headed records are switched on to show that a stream log
    // ignores them; it has no header or footer either.
    settings.timeStamps = settings.dateStamps = settings.crlf = true;
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    start(file("s.log"), rx::TLogWriter::Kind::Stream);
    EXPECT_TRUE(path.log().StreamLogActive());
    feed(all.substr(0, 100));
    feed(all.substr(100));
    stop();
    EXPECT_FALSE(path.log().StreamLogActive());
    EXPECT_EQ(readAll(file("s.log")), all);
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamLog, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "Hex" : "Ascii"; });

TEST_F(Log, RecordsAreOnDiskAtTheEndOfEachBlock)
{
    start(file("flush.log"));
    feed("one\rtw");
    // Read while the log is still open, so this passes only if the block's end pushed the record
    // out. The unfinished "tw" is held back.
    EXPECT_EQ(readAll(file("flush.log")), kHeader + "one\r\n");
    path.log().closeWithoutFooter();
}

TEST_F(Log, CloseWithoutFooter)
{
    start(file("close.log"));
    feed("x\r");
    std::string note = "kept";
    QString error;
    ASSERT_TRUE(path.log().writeNote(note, &error));
    path.log().closeWithoutFooter();
    EXPECT_FALSE(path.log().isOpen());
    EXPECT_EQ(readAll(file("close.log")), kHeader + "x\r\n*NOTE-2024.03.05@14:03:09 - kept\r\n");
}

TEST_F(Log, NoteRecord)
{
    start(file("note.log"));
    // The note's time has whole seconds and a padded hour, so 999 ms must neither show nor round
    // up to 09:05:08.
    clock.when = QDateTime(QDate(2024, 3, 5), QTime(9, 5, 7, 999));
    QString error;
    ASSERT_TRUE(path.log().writeNote("hello \xe9", &error));
    // Set back so that the footer matches kFooter.
    clock.when = QDateTime(QDate(2024, 3, 5), QTime(14, 3, 9, 500));
    stop();
    EXPECT_EQ(readAll(file("note.log")), kHeader + "*NOTE-2024.03.05@09:05:07 - hello \xe9\r\n" + kFooter);
}

TEST_F(Log, NoteRefusedWithoutHeadedLog)
{
    QString error;
    EXPECT_FALSE(path.log().writeNote("x", &error));
    EXPECT_FALSE(error.isEmpty());
    start(file("s.log"), rx::TLogWriter::Kind::Stream);
    // Emptied so that the next check sees the text of the second refusal, not the first.
    error.clear();
    EXPECT_FALSE(path.log().writeNote("x", &error));
    EXPECT_FALSE(error.isEmpty());
    stop();
    EXPECT_EQ(readAll(file("s.log")), "");
}

TEST_F(Log, StartTruncatesAnExistingFile)
{
    {
        QFile f(file("old.log"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Longer than the new content: without truncation 997 of these characters would remain
        // behind "new".
        f.write(std::string(1000, 'z').c_str());
    }
    start(file("old.log"), rx::TLogWriter::Kind::Stream);
    feed("new");
    stop();
    EXPECT_EQ(readAll(file("old.log")), "new");
}

TEST_F(Log, CreateFailureLeavesNoLog)
{
    QString error;
    EXPECT_FALSE(path.log().start(dir.filePath("missing/dir/x.log"), rx::TLogWriter::Kind::Stream, &error));
    EXPECT_FALSE(path.log().isOpen());
    EXPECT_FALSE(path.log().StreamLogActive());
    EXPECT_TRUE(error.contains("No such file or directory")) << error.toStdString();
}

TEST_F(Log, HeaderWriteFailureLeavesNoLog)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    QString error;
    // The device opens normally but refuses writes, so start gets as far as the header and must
    // then close the file again.
    EXPECT_FALSE(path.log().start("/dev/full", rx::TLogWriter::Kind::Headed, &error));
    EXPECT_FALSE(path.log().isOpen());
    EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
}

TEST(LogWriteFailure, EndsTheBlockAndClosesTheLog)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    rxtest::FakeClock clock;
    rx::TRxSettings settings;
    // The trailing underscore avoids Qt's slots macro.
    rx::TRxSlots slots_;
    rx::TRxDisplayModel display;
    rx::TLogWriter log(clock, 1); // every record goes to the file at once
    rx::TReceiveDispatcher d(settings, slots_, display, log, clock);
    QString failure;
    d.logFailed = [&](const QString& reason) { failure = reason; };
    QString error;
    // A stream log writes no header, so the start succeeds and the first received byte meets the
    // failure.
    ASSERT_TRUE(log.start("/dev/full", rx::TLogWriter::Kind::Stream, &error));
    const std::string block = "abc";
    d.receiveBlock(block.data(), int(block.size()));
    EXPECT_EQ(slots_.RxByteCount, 1); // the bytes after the failing one are not handled
    EXPECT_TRUE(display.isEmpty()); // the failing byte itself got no further than the log
    EXPECT_FALSE(log.isOpen());
    EXPECT_TRUE(failure.contains("No space left on device")) << failure.toStdString();

    failure.clear();
    d.receiveBlock(block.data(), int(block.size())); // the next block is handled, with no log
    // 1 byte from the broken block plus 3 from this one.
    EXPECT_EQ(slots_.RxByteCount, 4);
    EXPECT_TRUE(failure.isEmpty());
}

TEST_F(Log, FlushFailureAtEndOfBlockIsReported)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    start("/dev/full", rx::TLogWriter::Kind::Stream);
    feed("abc");
    // With the default buffer the three bytes are accepted and the error appears only at the
    // flush, so all of them are counted, unlike with a buffer of 1.
    EXPECT_EQ(path.rxSlots().RxByteCount, 3);
    EXPECT_FALSE(path.log().isOpen());
    EXPECT_TRUE(failure.contains("No space left on device")) << failure.toStdString();
}

} // namespace
