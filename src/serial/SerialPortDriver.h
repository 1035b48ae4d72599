// The program's serial port driver: settings, receive delivery and send timeout over a backend.
#pragma once

#include "serial/SerialBackend.h"
#include "serial/SerialDriver.h"

class QEventLoop;
class QTimer;

#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <string>
#include <vector>

namespace serial {

// Keeps the settings while closed and, at each OpenPort, creates the backend the port text
// names: "loop://" gives the built-in plug, "socket://" and "rfc2217://" a network port, anything
// else a system device.
// Received bytes are delivered in blocks of at most comPortInBufSize bytes as they arrive; a
// block that arrives while a handler runs waits until that handler has returned.
// A slow line is read in gathered passes: after a pass that took a little, the port is left
// alone for kGatherMs, so the next read takes what the line brought meanwhile in one block
// instead of waking the program for each piece. The first bytes after a quiet spell are read
// at once; a fast line (more than kGatherBelow bytes per kGatherMs) is read as it comes, and so
// is a line the program talks to (it sent something within kConversationMs): its answers come
// at once, so request and answer, packet and acknowledgement, never wait for a gathering pass.
// SendBytes waits for room up to OutputTimeout with the event loop running, so the program
// stays responsive on a port that does not drain; inside a delivery or another send's wait it
// queues instead (see TSerialDriver::SendBytes), so at most one send waits at any time.
class SerialPortDriver final : public TSerialDriver {
    Q_OBJECT
public:
    explicit SerialPortDriver(QObject* parent = nullptr);
    ~SerialPortDriver() override;

    const TSerialSettings& settings() const override { return m_settings; }
    void setComPort(const QString& name) override;
    void setComPortSpeed(TBaudRate rate) override;
    void setCustomBR(std::int32_t bps) override;
    void setComPortDataBits(TDataBits bits) override;
    void setComPortStopBits(TStopBits bits) override;
    void setComPortParity(TParity parity) override;
    void setComPortHwHandshaking(THwHandshaking hw) override;
    void setComPortSwHandshaking(TSwHandshaking sw) override;
    void setOutputTimeout(int ms) override;

    bool OpenPort() override;
    void ClosePort() override;
    bool IsOpen() const override;
    bool IsConnecting() const override;
    int SendBytes(const char* data, int count) override;
    bool SendText(const std::string& text) override;
    bool QueueText(const std::string& text) override;
    TSendQueueStats sendQueueStats() const override;
    void SetDtr(bool on) override;
    void SetRts(bool on) override;
    void SetBreak(bool on) override;
    TModemLines ReadModemLines() override;
    TLineErrors ReadLineErrors() override;
    std::string ReadText() override;
    QString lastError() const override { return m_lastError; }

    // The bits per second the current settings ask for (the custom rate for brCustom).
    std::int32_t requestedRate() const;

    static constexpr int kGatherMs = 10;
    static constexpr qint64 kGatherBelow = 4096;
    // A gathering pass that takes this much ends the gathering: the line is fast. Lower than
    // kGatherBelow, as one read from a terminal takes at most what its line discipline holds
    // (4 KiB less one byte on Linux).
    static constexpr qint64 kFastPass = kGatherBelow / 2;
    static constexpr qint64 kConversationMs = 1000;
    // The port is left alone until the gathering pass (a block came a moment ago).
    bool isGathering() const { return m_gathering; }
    // How long the port is left alone after a pass that took a little (kGatherMs; 0: never).
    void setGatherInterval(int ms) { m_gatherMs = std::max(ms, 0); }
    int gatherInterval() const { return m_gatherMs; }

private:
    enum class Setting { Rate, DataBits, StopBits, Parity, Flow };
    // Hands one setting to the open port; true when it took it. A refusal is reported.
    bool applySetting(Setting which);
    // A setting changed while open: apply it and discard the waiting bytes.
    void settingChanged(Setting which);
    void report(const QString& reason);
    void releaseBackend();
    void onBackendReadyRead();
    void deliverBlocks();
    void queueDelivery();
    // After a pass that took `taken` bytes and left `waiting`: gather, read on, or wait for the port.
    void afterPass(qint64 taken, qint64 waiting);
    void stopGathering();
    // Bytes go out: an answer may follow, so reading is prompt for a while.
    void noteSending();
    void onBackendLost(const QString& reason);

    // --- the send queue ---
    qint64 queuedBytes() const { return qint64(m_txQueue.size() - m_txHead); }
    // A send may wait for room only outside every delivery and every other send's wait.
    bool mayWait() const { return !m_delivering && !m_waitLoop; }
    // Writes as much of the queue as the port takes now.
    void flushQueue();
    void appendToQueue(const char* data, qint64 count);
    // Queues count bytes unless the queue would exceed kSendQueueLimit (then counted, reported).
    bool queueBounded(const char* data, qint64 count);
    // Waits until the queue up to the caller's bytes [start, end) has been written; the
    // caller's bytes still queued at a timeout are taken out again. Returns count or its negation.
    int waitForQueue(qint64 start, qint64 end, int count, qint64 direct);
    void noteOverflow(qint64 bytes);
    void queueDrained();
    // Throws the queue away (close, loss, write failure) and says so when it held anything.
    void discardQueue(const QString& why);

    TSerialSettings m_settings;
    QPointer<SerialBackend> m_backend;
    QString m_lastError;
    TLineErrors m_errors; // errors the driver itself noticed (send timeout, refused settings)
    std::vector<char> m_block;
    bool m_delivering = false;
    bool m_deliveryQueued = false;
    bool m_gathering = false;
    int m_gatherMs = kGatherMs;
    QTimer* m_gatherTimer = nullptr;
    // the line's pace: bytes taken since the window started
    QElapsedTimer m_paceWindow;
    qint64 m_paceBytes = 0;
    bool m_slowLine = true;
    QElapsedTimer m_sinceSend; // invalid until something is sent

    std::string m_txQueue; // bytes not yet taken by the port start at m_txHead
    size_t m_txHead = 0;
    qint64 m_txEnqueued = 0; // bytes ever queued (less those taken out again)
    qint64 m_txWritten = 0; // bytes ever written from the queue
    TSendQueueStats m_txStats;
    QEventLoop* m_waitLoop = nullptr; // the one send waiting for room, if any
    bool m_flushQueued = false; // QueueText's write at the next turn is on its way
    bool m_txOverflowing = false; // refused sends since the queue last drained
    qint64 m_txEpisodeDropped = 0;
    qint64 m_txEpisodeOverflows = 0;
    qint64 m_txLastNoteMs = 0;
    QElapsedTimer m_txClock;
};

} // namespace serial
