// File sending: byte-exact through a pty and the real device backend, progress, cancel, the
// send delay and the status texts.
#include "tx/FileSender.h"
#include "serial/SerialDriver.h"
#include "support/Pty.h"
#include "support/Wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// Sends temporary files through tx::TFileSender over a real serial driver, then checks the result,
// the status text and the bytes that arrived. One fixture opens the driver on a pty's slave while
// a second thread drains the master; the other opens the loop port and collects what comes back
// through OnReceiveData. A finished send does not mean the bytes have been received yet, so the
// tests pump events until the expected count is there before they compare contents.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& data)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return {};
    return path;
}

// The fixed seed gives the same bytes on each run, so a mismatch can be reproduced. Values span 0
// to 255, so control characters and zero bytes go over the line too.
QByteArray randomBytes(qsizetype n)
{
    QByteArray data(n, '\0');
    QRandomGenerator rng(4711);
    for (qsizetype i = 0; i < n; ++i)
        data[i] = char(rng.bounded(256));
    return data;
}

// Drains the pty's master on its own thread, so the sender on this thread never waits for room.
class MasterReader {
public:
    explicit MasterReader(int fd)
        : m_fd(fd)
        , m_thread([this] { run(); })
    {
    }
    ~MasterReader()
    {
        m_stop = true;
        // take() may have joined the thread already, and joining twice would throw.
        if (m_thread.joinable())
            m_thread.join();
    }
    size_t size() const { return m_size.load(); }
    // Valid once the reader was stopped or size() reached what the caller waits for.
    std::string take()
    {
        // Joining comes before m_data is touched: the string has no lock and belongs to the thread
        // until it ends. Bytes not yet read at this point are lost to the caller, hence the wait
        // on size() beforehand.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_data;
    }

private:
    void run()
    {
        char buf[65536];
        while (!m_stop) {
            pollfd p { m_fd, POLLIN, 0 };
            // The 20 ms limit lets the loop notice m_stop even when no data comes.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                m_data.append(buf, size_t(n));
                // Published after the append, so a size seen by the test thread is already stored
                // in m_data.
                m_size = m_data.size();
            }
        }
    }
    int m_fd;
    std::atomic<bool> m_stop { false };
    std::atomic<size_t> m_size { 0 };
    std::string m_data;
    // Declared last because members are initialised in this order: run() starts at once and uses
    // the ones above.
    std::thread m_thread;
};

class PtyFileSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(dir.isValid());
        driver = serial::createSerialDriver();
        driver->setComPort(QString::fromStdString(pty.slavePath()));
        ASSERT_TRUE(driver->OpenPort()) << driver->lastError().toStdString();
    }
    void TearDown() override { driver->ClosePort(); }

    // Declared before the driver, so it is destroyed after it and the pty outlives the port opened
    // on it.
    testsupport::PtyPair pty;
    QTemporaryDir dir;
    std::unique_ptr<serial::TSerialDriver> driver;
};

TEST_F(PtyFileSend, TwoMegabytesArriveByteExactWithProgress)
{
    const QByteArray data = randomBytes(2 * 1024 * 1024);
    const QString path = writeFile(dir, "big.bin", data);
    ASSERT_FALSE(path.isEmpty());
    MasterReader reader(pty.masterFd());
    tx::TFileSender sender(driver.get());
    std::vector<qint64> progress;
    const tx::TFileSendResult r = sender.sendFile(path, 0, [&](qint64 sent, qint64 size) {
        EXPECT_EQ(size, data.size());
        progress.push_back(sent);
    });
    EXPECT_EQ(r.status, tx::TFileSendResult::Status::Done);
    EXPECT_EQ(r.sent, data.size());
    EXPECT_EQ(tx::fileSendStatusText(r), QStringLiteral("Send file: 2097152 bytes send"));
    // Stopping the reader before the full count arrived would cut off the tail still queued in the
    // pty.
    ASSERT_TRUE(testsupport::waitUntil([&] { return reader.size() >= size_t(data.size()); }, 20000));
    const std::string got = reader.take();
    ASSERT_EQ(got.size(), size_t(data.size()));
    // Compared as a bool so that a failure prints a short note rather than 2 MiB of binary.
    EXPECT_TRUE(got == data.toStdString()) << "content differs";
    // Progress starts at 0, grows, and ends at the full size.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), data.size());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(PtyFileSend, CancelStopsAndReportsCount)
{
    const QByteArray data = randomBytes(4 * 1024 * 1024);
    const QString path = writeFile(dir, "huge.bin", data);
    MasterReader reader(pty.masterFd());
    tx::TFileSender sender(driver.get());
    // The user's click arrives as an event while the file goes out.
    QTimer::singleShot(150, [&] {
        EXPECT_TRUE(sender.isSending());
        sender.cancel();
    });
    const tx::TFileSendResult r = sender.sendFile(path, 0);
    EXPECT_EQ(r.status, tx::TFileSendResult::Status::Cancelled);
    // Both bounds matter: the cancel has to land after some bytes went out and before the last of
    // the 4 MiB.
    EXPECT_GT(r.sent, 0);
    EXPECT_LT(r.sent, data.size());
    EXPECT_FALSE(sender.isSending());
    EXPECT_EQ(tx::fileSendStatusText(r),
        QStringLiteral("Send file: cancelled after %1 of %2 bytes").arg(r.sent).arg(data.size()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return reader.size() >= size_t(r.sent); }, 10000));
    // The predicate never holds, so this just pumps events for 100 ms while the reader keeps
    // collecting; any byte sent after the cancel would make the size check below fail.
    testsupport::waitUntil([] { return false; }, 100); // nothing more may follow
    const std::string got = reader.take();
    EXPECT_EQ(got.size(), size_t(r.sent));
    EXPECT_TRUE(got == data.left(r.sent).toStdString());

    // The next send is not affected by the earlier cancel.
    const QString small = writeFile(dir, "small.bin", "abc");
    // Uses the same sender object, so a cancel request left set would show up here as a status
    // other than Done.
    EXPECT_EQ(sender.sendFile(small, 0).status, tx::TFileSendResult::Status::Done);
}

class LoopFileSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        driver = serial::createSerialDriver();
        driver->setComPort(QString::fromLatin1(serial::kLoopPortName));
        ASSERT_TRUE(driver->OpenPort());
        QObject::connect(driver.get(), &serial::TSerialDriver::OnReceiveData,
            [this](const char* d, int n) { received.append(d, size_t(n)); });
    }
    QTemporaryDir dir;
    std::unique_ptr<serial::TSerialDriver> driver;
    std::string received;
};

TEST_F(LoopFileSend, SendDelayFollowsEveryByteAndIsReadOnce)
{
    const QString path = writeFile(dir, "three.txt", QByteArray("a\nb"));
    tx::TFileSender sender(driver.get());
    QElapsedTimer t;
    t.start();
    const tx::TFileSendResult r = sender.sendFile(path, 100);
    // Three bytes at 100 ms each give at least 300 ms; waiting only between bytes would take about
    // 200.
    EXPECT_GE(t.elapsed(), 300); // the wait also follows the last byte
    EXPECT_EQ(r.sent, 3);
    ASSERT_TRUE(testsupport::waitUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, "a\nb"); // no line end converted or added
}

TEST_F(LoopFileSend, EmptyMissingAndClosed)
{
    tx::TFileSender sender(driver.get());
    const QString empty = writeFile(dir, "empty.bin", QByteArray());
    tx::TFileSendResult r = sender.sendFile(empty, 0);
    EXPECT_EQ(r.status, tx::TFileSendResult::Status::Done);
    EXPECT_EQ(tx::fileSendStatusText(r), QStringLiteral("Send file: 0 bytes send"));

    r = sender.sendFile(dir.filePath("nope.bin"), 0);
    EXPECT_EQ(r.status, tx::TFileSendResult::Status::OpenFailed);
    EXPECT_FALSE(r.error.isEmpty());
    // The text is the same as for the empty file above; only status and error tell the two cases
    // apart.
    EXPECT_EQ(tx::fileSendStatusText(r), QStringLiteral("Send file: 0 bytes send"));

    // A closed port drops the bytes, and the full count is still reported.
    driver->ClosePort();
    r = sender.sendFile(writeFile(dir, "five.bin", "12345"), 0);
    EXPECT_EQ(tx::fileSendStatusText(r), QStringLiteral("Send file: 5 bytes send"));
    // Covers the whole test: neither the empty file, the missing one nor the five bytes sent to
    // the closed port came back.
    EXPECT_TRUE(received.empty());
}

} // namespace
