// The command line's --run, called in-process: output, error line, exit codes, loop:// trips.
#include "script/host/HeadlessRunner.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Each row is one in-process call of runScriptHeadless. The test writes the row's script to a
// temporary file, passes its path and the extra arguments with string streams in place of the
// standard ones, then compares the exit code and the whole output exactly. Of the error stream it
// compares only whether something was said. In these rows, code 0 is a script that ran to its end,
// 1 a script that failed to load or to run, and 2 a call refused before the script started.
struct HeadlessRow {
    const char* name;
    const char* script; // null: no script file is written
    QStringList extraArgs; // after the file
    const char* input;
    int exitCode;
    const char* out; // expected standard output
    bool errText; // something is said on standard error
};

class HeadlessRun : public ::testing::TestWithParam<HeadlessRow> { };

TEST_P(HeadlessRun, PrintsAndExitsAsTheCommandLineSays)
{
    const HeadlessRow& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("script.ksc"));
    if (row.script) {
        // The file object lives only in this block, so its destructor flushes and closes the
        // script before the runner opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(row.script);
    }
    QStringList args;
    // This row is picked by its name: renamed, it would pass a path to a file that was not written
    // and turn into a copy of MissingFile.
    if (QString::fromLatin1(row.name) != QLatin1String("NoFile"))
        args << path;
    args << row.extraArgs;
    std::ostringstream out, err;
    std::istringstream in(row.input);
    const int code = host::runScriptHeadless(args, out, err, in);
    EXPECT_EQ(code, row.exitCode) << err.str();
    EXPECT_EQ(out.str(), row.out);
    EXPECT_EQ(!err.str().empty(), row.errText) << err.str();
}

// The number in an error line is a zero-based offset into the source. FOO starts at 22 in the demo
// program: 13 characters and a line feed, then 5 and a line feed, then two blanks. The run errors
// point just past the failing expression or call: 56 and 58 are the semicolons after "1 div i" and
// SetArrayLength(...). The unit name is the program's in capitals, or MAIN without a program line.
INSTANTIATE_TEST_SUITE_P(Rows, HeadlessRun,
    ::testing::Values(
        HeadlessRow { "WritelnAndShowMessage", "begin Writeln('hello'); ShowMessage('box'); end.", {}, "", 0,
            "hello\nbox\n", false },
        HeadlessRow { "ReadlnFromInput", "var s: string;\r\nbegin Readln(s); Writeln('got ' + s); end.", {},
            "abc\r\ndef\n", 0, "got abc\n", false },
        HeadlessRow { "ReadlnAtEndOfInput",
            "var s: string; begin s := 'x'; Readln(s); Writeln('[' + s + ']'); end.", {}, "", 0, "[]\n",
            false },
        HeadlessRow { "LoadErrorLine", "program demo;\nbegin\n  FOO := 1;\nend.", {}, "", 1,
            "Error: DEMO(22) unknown identifier: FOO\n", false },
        HeadlessRow { "RunErrorAfterOutput", "var i: integer; begin Writeln('a'); i := 0; i := 1 div i; end.",
            {}, "", 1, "a\nError: MAIN(56) divide by zero\n", false },
        // The run's limits: a huge array is refused at once instead of taking gigabytes.
        HeadlessRow { "ArrayBeyondTheRunsLimits",
            "var a: array of integer;\nbegin SetArrayLength(a, 30000000); end.", {}, "", 1,
            "Error: MAIN(58) out of memory\n", false },
        HeadlessRow { "RoutineMessageOnOutput", "begin ComParity('Even'); end.", {}, "", 0,
            "Scripting Error: this parity type is not supported!\n", false },
        HeadlessRow { "NoFile", nullptr, {}, "", 2, "", true },
        HeadlessRow { "MissingFile", nullptr, {}, "", 2, "", true },
        HeadlessRow { "PortWithoutName", "begin end.", { "--port" }, "", 2, "", true },
        HeadlessRow { "BadBaud", "begin end.", { "--baud", "fast" }, "", 2, "", true },
        HeadlessRow { "UnknownOption", "begin end.", { "--verbose" }, "", 2, "", true },
        HeadlessRow {
            "PortThatDoesNotOpen", "begin end.", { "--port", "/nonexistent/ttyKES" }, "", 2, "", true }),
    [](const auto& info) { return std::string(info.param.name); });

// Returns the output followed by the error text, so comparing the result with the expected output
// alone also proves that nothing was said on the error stream. If the script cannot be written,
// code keeps the caller's value.
std::string runHeadless(const std::string& script, const QStringList& extra, int& code)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trip.ksc"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return "cannot write the script";
    f.write(script.data(), qint64(script.size()));
    // The file object is still in scope during the run, so the script must be closed here to be
    // complete on disk when the runner reads it.
    f.close();
    std::ostringstream out, err;
    std::istringstream in;
    code = host::runScriptHeadless(QStringList { path } + extra, out, err, in);
    return out.str() + err.str();
}

TEST(HeadlessLoop, ALineSentComesBackThroughTheReceivePath)
{
    int code = -1;
    // ComReadLn gives an empty string while no line is complete, hence the polling loop. The CR
    // stays behind as the latest character and has to be read off, or the second loop would end on
    // 13 instead of a byte of 'xyz'.
    const std::string out = runHeadless("var s: string; i: byte;\n"
                                        "begin\n"
                                        "  ComSendStr('ping'); ComSendChr(13);\n"
                                        "  s := '';\n"
                                        "  while s = '' do s := ComReadLn();\n"
                                        "  Writeln(s);\n"
                                        "  i := ComReadChr(); // the CR of that line\n"
                                        "  ComSendStr('xyz');\n"
                                        "  i := 0;\n"
                                        "  while i = 0 do i := ComReadChr();\n"
                                        "  Writeln(Chr(i));\n"
                                        "end.",
        { "--port", "loop://", "--baud", "115200" }, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "ping\nz\n");
}

TEST(HeadlessLoop, WithoutAPortSendsGoNowhereAndComConnectOpensNothing)
{
    int code = -1;
    const std::string out = runHeadless("var s: string;\n"
                                        "begin ComSendStr('x'); ComConnect; Delay(20); s := ComReadLn();\n"
                                        "  Writeln('[' + s + ']'); end.",
        {}, code);
    EXPECT_EQ(code, 0);
    // The exact match covers the error text too: neither the send nor ComConnect complains when no
    // port was named.
    EXPECT_EQ(out, "[]\n");
}

} // namespace
