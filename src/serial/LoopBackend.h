// The built-in "loop://" plug: a loopback connector that needs no hardware.
#pragma once

#include "serial/SerialBackend.h"

#include <string>

namespace serial {

// Every byte sent is received back; RTS drives CTS, DTR drives DSR and CD, RI stays off.
// Every line setting is accepted (there is no wire to disagree with). A BREAK is accepted and
// seen by the receiving side as a break condition. The plug holds at most kCapacity bytes not
// yet read; a sender waits for room beyond that, as on a real port whose reader is slow.
class LoopBackend final : public SerialBackend {
    Q_OBJECT
public:
    static constexpr qint64 kCapacity = 1 << 20;

    explicit LoopBackend(QObject* parent = nullptr);

    bool open(QString* reason) override;
    void close() override;
    bool isOpen() const override { return m_open; }

    QString setBaudRate(std::int32_t bps) override;
    QString setDataBits(TDataBits) override { return {}; }
    QString setStopBits(TStopBits) override { return {}; }
    QString setParity(TParity) override { return {}; }
    QString setFlowControl(THwHandshaking, TSwHandshaking) override { return {}; }
    void discardBuffers() override;

    qint64 bytesAvailable() const override { return qint64(m_buffer.size() - m_readPos); }
    qint64 read(char* data, qint64 maxSize) override;
    qint64 peek(char* data, qint64 maxSize) override;
    qint64 writeSome(const char* data, qint64 count, QString* reason) override;

    QString setDtr(bool on) override;
    QString setRts(bool on) override;
    QString setBreak(bool on) override;
    TModemLines modemLines() override;
    TLineErrors takeLineErrors() override;

private:
    void scheduleReadyRead();
    void freeRoom();

    bool m_open = false;
    bool m_dtr = false;
    bool m_rts = false;
    bool m_break = false;
    bool m_readyReadQueued = false;
    bool m_senderWaiting = false;
    std::string m_buffer; // bytes sent and not yet read start at m_readPos
    size_t m_readPos = 0;
    TLineErrors m_errors;
};

} // namespace serial
