// --run in a process of its own: real standard streams and exit codes, no application made
// before the call.
#include "support/OddFiles.h"
#include "support/Pty.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs --run on the file at path.
Outcome runFile(const QString& path, const QStringList& extra, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral(KES_RUN_SCRIPT), QStringList { path } + extra);
    if (!p.waitForStarted(10000))
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    Outcome o;
    o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = p.readAllStandardOutput();
    o.err = p.readAllStandardError();
    return o;
}

Outcome runProcess(const QByteArray& script, const QStringList& extra, const QByteArray& input = {})
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("proc.ksc"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(script);
    f.close();
    return runFile(path, extra, input);
}

TEST(HeadlessProcess, LoopRoundTripWithReadlnOnTheStandardStreams)
{
    const Outcome o = runProcess("var s: string;\n"
                                 "begin\n"
                                 "  Readln(s);\n"
                                 "  ComSendStr(s + #13);\n"
                                 "  s := '';\n"
                                 "  while s = '' do s := ComReadLn();\n"
                                 "  Writeln('echo ' + s);\n"
                                 "end.",
        { "--port", "loop://", "--baud", "250000" }, "hello\n");
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_EQ(o.out, QByteArray("echo hello\n"));
    EXPECT_TRUE(o.err.isEmpty()) << o.err.toStdString();
}

TEST(HeadlessProcess, ErrorLineOnStandardOutputAndExitOne)
{
    const Outcome o = runProcess("begin\n  Writeln('before');\n  Nope;\nend.", {});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, QByteArray("before\nError: MAIN(29) unknown identifier: NOPE\n"));
}

TEST(HeadlessProcess, UsageErrorOnStandardErrorAndExitTwo)
{
    const Outcome o = runProcess("begin end.", { "--baud" });
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_TRUE(o.out.isEmpty());
    EXPECT_TRUE(o.err.contains("usage: kestrane --run FILE")) << o.err.toStdString();
}

// The device goes away mid-run (the far end of the pty closes, as when a USB adapter is pulled):
// --run says so on standard error and the script goes on with a closed port: its send does
// nothing, and ComConnect tries to open the port again (and says that it cannot).
TEST(HeadlessProcess, APortLostMidRunIsSaidAndTheScriptGoesOnWithAClosedPort)
{
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lost.ksc"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("begin\n"
            "  ComSendStr('ready'#13);\n"
            "  Delay(1500);\n"
            "  ComSendStr('after'#13);\n"
            "  ComConnect;\n"
            "  Writeln('end');\n"
            "end.\n");
    f.close();
    QProcess p;
    p.start(QStringLiteral(KES_RUN_SCRIPT), { path, QStringLiteral("--port"), QString::fromStdString(pty.slavePath()) });
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_EQ(pty.readExactly(6, 10000), "ready\r");
    pty.closeMaster();
    ASSERT_TRUE(p.waitForFinished(30000));
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(out, QByteArray("end\n"));
    const QByteArray lost = "Port lost: " + QByteArray::fromStdString(pty.slavePath()) + " was disconnected";
    EXPECT_TRUE(err.startsWith(lost)) << err.toStdString();
    EXPECT_EQ(err.count("Port lost: "), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("\nError: port is not available: " + QByteArray::fromStdString(pty.slavePath())))
        << err.toStdString();
}

class HeadlessOddFile : public ::testing::TestWithParam<testsupport::OddFileRow> { };

// --run on a named pipe blocked for ever, on /dev/zero read without end: now the script file is
// refused at once with the reason on standard error and exit code 2.
TEST_P(HeadlessOddFile, IsRefusedAtOnceWithTheReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("odd.ksc"));
    ASSERT_TRUE(testsupport::makeOddFile(path, GetParam().kind));
    QElapsedTimer clock;
    clock.start();
    const Outcome o = runFile(path, {});
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_TRUE(o.out.isEmpty()) << o.out.toStdString();
    EXPECT_TRUE(o.err.startsWith(QStringLiteral("The script %1 ").arg(path).toLocal8Bit())) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains(GetParam().said)) << o.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeadlessOddFile, ::testing::ValuesIn(testsupport::kOddFiles),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
