// Flashing a board from `kestrane --run`: the script routines XmodemSend, YmodemReceive and a
// failure's message, with the program as a process of its own on one end of a pty null-modem
// line and lrzsz on the other.
#include "support/NullModem.h"
#include "support/TestFiles.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::randomBytes;
using testsupport::waitUntil;

class TransferScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(line.ok());
        ASSERT_TRUE(dir.isValid());
        for (const char* folder : { "ours", "theirs", "theirs/sub", "ours/in" })
            ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(folder)));
    }
    void TearDown() override
    {
        for (QProcess* p : { &kestrane, &peer })
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    bool write(const char* name, const QByteArray& data)
    {
        return testsupport::writeWholeFile(path(name), data);
    }
    QByteArray read(const char* name) const { return testsupport::readWholeFile(path(name)); }
    void startPeer(const QString& program, const QStringList& args)
    {
        QString name = program;
        if (QStandardPaths::findExecutable(name).isEmpty())
            name = QLatin1Char('l') + program;
        ASSERT_TRUE(line.startOnFarEnd(peer, name, args, path("theirs"))) << program.toStdString();
    }
    // Runs the script in the folder "ours" on our end of the line; its exit code (-1: no end).
    // A script that writes "ready" first has the peer started then, once the port is open (a
    // peer's prompt sent before would be lost and only repeated seconds later).
    int run(const QByteArray& script, const QString& program = {}, const QStringList& args = {})
    {
        EXPECT_TRUE(write("ours/flash.ksc", script));
        kestrane.setWorkingDirectory(path("ours"));
        kestrane.start(QStringLiteral(KESTRANE_BINARY),
            { QStringLiteral("--run"), QStringLiteral("flash.ksc"), QStringLiteral("--port"),
                QString::fromStdString(line.ours.slavePath()) });
        if (!program.isEmpty()) {
            if (!waitUntil([&] { return kestrane.canReadLine() || kestrane.state() == QProcess::NotRunning; },
                    20000))
                return -1;
            EXPECT_EQ(kestrane.readLine(), QByteArray("ready\n"));
            startPeer(program, args);
        }
        // The event loop runs while waiting, so the line and the peer's output go on.
        if (!waitUntil([&] { return kestrane.state() == QProcess::NotRunning; }, 120000))
            return -1;
        out = kestrane.readAllStandardOutput();
        return kestrane.exitStatus() == QProcess::NormalExit ? kestrane.exitCode() : -1;
    }
    int peerExit()
    {
        if (!waitUntil([&] { return peer.state() == QProcess::NotRunning; }, 30000))
            return -1;
        return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
    }

    testsupport::NullModem line;
    QTemporaryDir dir;
    QProcess kestrane;
    QProcess peer;
    QByteArray out;
};

TEST_F(TransferScript, XmodemSendFlashesTheBoard)
{
    const QByteArray image = randomBytes(128 * 300, 1);
    ASSERT_TRUE(write("ours/fw.bin", image));
    EXPECT_EQ(
        run("begin\n"
            "  Writeln('ready');\n"
            "  if XmodemSend('fw.bin') then Writeln('flashed') else Writeln('not flashed');\n"
            "end.\n",
            QStringLiteral("rx"), { QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("fw.bin") }),
        0);
    EXPECT_EQ(out, QByteArray("flashed\n"));
    EXPECT_EQ(peerExit(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(read("theirs/fw.bin"), image);
}

TEST_F(TransferScript, YmodemReceiveKeepsSentNamesInsideTheFolder)
{
    // sb -f sends the path as given: only its last part may be used.
    const QByteArray a = randomBytes(5000, 2), b = randomBytes(777, 3);
    ASSERT_TRUE(write("theirs/sub/a.bin", a));
    ASSERT_TRUE(write("theirs/b.bin", b));
    EXPECT_EQ(run("begin\n"
                  "  Writeln('ready');\n"
                  "  if YmodemReceive('in') then Writeln('received') else Writeln('failed');\n"
                  "end.\n",
                  QStringLiteral("sb"),
                  { QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("sub/a.bin"),
                      QStringLiteral("b.bin") }),
        0);
    EXPECT_EQ(out, QByteArray("received\n"));
    EXPECT_EQ(peerExit(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(read("ours/in/a.bin"), a);
    EXPECT_EQ(read("ours/in/b.bin"), b);
    EXPECT_FALSE(QFile::exists(path("ours/in/sub")));
}

TEST_F(TransferScript, AFailureSaysWhyAndGivesFalse)
{
    EXPECT_EQ(run("begin\n"
                  "  if not YmodemSend('missing.bin') then Writeln('not sent');\n"
                  "end.\n"),
        0);
    EXPECT_EQ(out, QByteArray("YMODEM: cannot read missing.bin: No such file or directory\nnot sent\n"));
}

} // namespace
