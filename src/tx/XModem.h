// XMODEM (checksum, CRC, 1K) and YMODEM batch transfers over a byte link: a sender and a
// receiver driven by the bytes that arrive and by one timer, knowing no widget and no port.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <string>

namespace tx {

enum class TTransferProtocol {
    XmodemChecksum, // 128-byte blocks; a receiver asks with NAK and checks an 8-bit sum
    XmodemCrc, // 128-byte blocks; a receiver asks with "C" and checks a CRC-16
    Xmodem1k, // 1024-byte blocks (CRC only)
    Ymodem, // batch: a header block with name and size before each file, 1024-byte blocks
};

// "XMODEM", "XMODEM-1K" or "YMODEM".
QString protocolName(TTransferProtocol protocol);

// The protocols' waits and retries. The defaults are the customary ones; tests shorten them.
struct TTransferTimings {
    int startMs = 60000; // sender: how long the receiver may take to ask for the first block
    int promptMs = 3000; // receiver: the pause between two of its "C" or NAK prompts
    int prompts = 20; // receiver: prompts before it gives up waiting for a sender
    int crcPrompts = 3; // XMODEM receiver: "C" prompts before it falls back to checksum (NAK)
    int replyMs = 10000; // sender: wait for ACK or NAK; receiver: wait for the next block
    int charMs = 1000; // receiver: the longest pause inside a block
    int retries = 10; // tries of one block (sender), NAKs in a row (receiver)
    int drainMs = 500; // after sending a cancel: the quiet time that ends the transfer
};

// Where a transfer writes its bytes. write may wait with the event loop running (received
// bytes may arrive meanwhile); false when the bytes could not be written.
class ITransferLink {
public:
    virtual ~ITransferLink() = default;
    virtual bool write(const char* data, int size) = 0;
    // Why the last write failed, for the message ("" when unknown).
    virtual QString writeError() const { return {}; }
};

struct TTransferResult {
    enum class Status {
        Done,
        Cancelled, // by our side (cancel())
        PeerCancelled, // the other side sent CAN CAN
        Failed, // a timeout, too many errors, a file that cannot be read or written, a lost link
    };
    Status status = Status::Done;
    QString message; // one line for the status bar, naming the protocol
    qint64 bytes = 0; // file bytes sent or written
    QStringList files; // the files sent or written, complete or not
    bool ok() const { return status == Status::Done; }
};

// What both directions share: the output queue (written outside the delivery of received
// bytes), the timer, the cancel sequence and the end.
class TTransferSession : public QObject {
    Q_OBJECT
public:
    // link must outlive the session.
    TTransferSession(ITransferLink& link, TTransferProtocol protocol, const TTransferTimings& timings,
        QObject* parent = nullptr);
    ~TTransferSession() override;

    TTransferProtocol protocol() const { return m_protocol; }

    // Begins (the first prompt or the wait for one); the session runs from the event loop.
    virtual void start() = 0;
    // Hands received bytes to the session and returns how many it took: all of them while it
    // runs; fewer when it ended inside this block (the rest came after the transfer and belongs
    // to whoever reads the port otherwise). Never waits: what it answers is written later.
    int receive(const char* data, int size);
    // Our side gives up: sends CAN CAN and ends as Cancelled once the line is quiet.
    void cancel();
    // The link is gone (port closed or lost): ends at once as Failed with reason.
    void linkLost(const QString& reason);

    // True once the result is known and every answer has been written.
    bool isFinished() const { return m_finished; }
    // True while received bytes belong to the session (until the end, draining included).
    bool takesBytes() const { return m_state != State::Ended; }
    const TTransferResult& result() const { return m_result; }

signals:
    // About every 100 ms and at each file's end. total is -1 when unknown (XMODEM receive).
    void progress(qint64 done, qint64 total, const QString& file);
    // Once, after the end, never from inside receive().
    void finished();

protected:
    static constexpr std::uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18,
                                  CRC_REQUEST = 'C', PAD = 0x1A;

    virtual void takeByte(std::uint8_t b) = 0;
    virtual void timedOut() = 0;
    // After each received block of bytes (the receiver re-arms its inside-a-block timer here,
    // once per block rather than per byte).
    virtual void chunkTaken() { }
    // When the result is known: close files.
    virtual void ending() { }

    void send(const std::string& bytes);
    void sendByte(std::uint8_t b) { send(std::string(1, char(b))); }
    void arm(int ms);
    void disarm() { m_timer.stop(); }
    // Counts CAN bytes in a row where a CAN is no data; true at the second.
    bool cancelSeen(std::uint8_t b);
    // Ends the transfer: Done and PeerCancelled end at once (after the pending answers);
    // sendCancel sends CAN CAN first and ends once the line has been quiet for drainMs.
    void finish(TTransferResult::Status status, const QString& message, bool sendCancel = false);
    void reportProgress(qint64 done, qint64 total, const QString& file, bool force = false);
    QString label() const { return protocolName(m_protocol) + QStringLiteral(": "); }

    const TTransferTimings m_timings;
    TTransferResult m_result;

private:
    enum class State { Running, Draining, Ended };
    void flush();
    void onTimer();
    void endNow();
    void queueFinished();

    ITransferLink& m_link;
    const TTransferProtocol m_protocol;
    QTimer m_timer;
    State m_state = State::Running;
    std::string m_out;
    bool m_flushQueued = false;
    bool m_flushing = false;
    bool m_finished = false;
    bool m_finishQueued = false;
    int m_cans = 0;
    QElapsedTimer m_drainClock;
    QElapsedTimer m_progressClock;
};

// Sends one file (XMODEM) or several (YMODEM). The files are read block by block while they go.
class TXmodemSender final : public TTransferSession {
    Q_OBJECT
public:
    TXmodemSender(ITransferLink& link, TTransferProtocol protocol, const QStringList& files,
        const TTransferTimings& timings = {}, QObject* parent = nullptr);
    void start() override;

protected:
    void takeByte(std::uint8_t b) override;
    void timedOut() override;
    void ending() override { m_file.close(); }

private:
    enum class Step {
        WaitStart,
        WaitHeaderAck,
        WaitDataStart,
        WaitBlockAck,
        WaitEotAck,
        WaitNextHeader,
        WaitEndAck
    };
    bool openNext(); // opens m_files[m_index]; false (and finished) when it cannot be read
    void sendHeader(); // YMODEM block 0 of the current file, or the empty one that ends the batch
    void sendNextBlock(); // the next data block of the current file, or EOT after the last
    void resend();
    void writeBlock();
    void fileDone();
    void batchDone();
    QString currentPath() const;
    QString currentName() const;

    QStringList m_files;
    int m_index = 0;
    QFile m_file;
    qint64 m_fileSize = 0;
    qint64 m_fileSent = 0; // bytes of the current file in blocks ACKed
    Step m_step = Step::WaitStart;
    bool m_crc = true;
    bool m_endOfBatch = false;
    std::string m_block; // the block last sent, complete with header and check
    qint64 m_blockData = 0; // file bytes in m_block
    std::uint8_t m_blockNo = 1;
    int m_tries = 0;
};

// Receives one file into a path (XMODEM) or a batch into a folder (YMODEM). A YMODEM file name
// loses any folder part; "." and ".." are refused. Existing files are overwritten. What came in
// before a failure stays in the file.
class TXmodemReceiver final : public TTransferSession {
    Q_OBJECT
public:
    // target: the file (XMODEM) or the folder (YMODEM).
    TXmodemReceiver(ITransferLink& link, TTransferProtocol protocol, const QString& target,
        const TTransferTimings& timings = {}, QObject* parent = nullptr);
    void start() override;

    // The name a YMODEM header gives, reduced to a plain file name inside the folder: the part
    // after the last "/" or "\". Empty when nothing usable is left ("", ".", "..").
    static QString safeFileName(const std::string& sent);

protected:
    void takeByte(std::uint8_t b) override;
    void timedOut() override;
    void chunkTaken() override;
    void ending() override { closeFile(); }

private:
    enum class Step { Prompting, WaitBlock, InBlock, Purging };
    void prompt();
    void blockComplete();
    void rejectBlock(); // purge the line, then NAK
    void nakOrGiveUp(const QString& why);
    bool openFile(const QString& path);
    void acceptHeader();
    void acceptData();
    void closeFile();

    const QString m_target;
    Step m_step = Step::Prompting;
    int m_promptsSent = 0;
    bool m_crc = true;
    bool m_modeFixed = false;
    bool m_expectHeader = false; // YMODEM: the next block is a header (block 0)
    std::string m_block;
    int m_blockSize = 0;
    std::uint8_t m_expected = 1;
    int m_errors = 0;
    QFile m_file;
    QString m_path; // of m_file
    QString m_fileName; // as shown
    qint64 m_fileSize = -1; // from the YMODEM header; -1 unknown
    qint64 m_fileGot = 0;
    bool m_haveBlock = false; // a block of the current file was accepted (duplicates are recognised)
};

} // namespace tx
