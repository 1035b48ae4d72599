// A system serial device (/dev/ttyUSB0, COM3) behind QSerialPort.
#pragma once

#include "serial/SerialBackend.h"

#include <QSerialPort>
#include <string>

class QSocketNotifier;

namespace serial {

// Opens the device exclusively: QSerialPort's lock file and exclusive mode, plus a file lock
// on Unix so that a second opener is refused even where exclusive mode is not enforced (root).
// A read or resource error while open means the device went away: the port is closed at once
// (Qt would otherwise repeat the error in a tight loop) and lost() is emitted once.
// On Unix the received bytes are read from the descriptor by the backend itself (QSerialPort only
// sets the line up), so that reading can pause: a reader that gathers bytes is not woken for
// each piece the system hands over.
class DeviceBackend final : public SerialBackend {
    Q_OBJECT
public:
    // Largest amount QSerialPort buffers ahead of the reader; beyond it the device's own flow
    // control holds the sender back.
    static constexpr qint64 kReadBufferLimit = 1 << 20;

    DeviceBackend(const QString& port, QObject* parent = nullptr);
    ~DeviceBackend() override;

    bool open(QString* reason) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }

    QString setBaudRate(std::int32_t bps) override;
    QString setDataBits(TDataBits bits) override;
    QString setStopBits(TStopBits bits) override;
    QString setParity(TParity parity) override;
    QString setFlowControl(THwHandshaking hw, TSwHandshaking sw) override;
    void discardBuffers() override;

    qint64 bytesAvailable() const override;
    void pauseReadNotifications(bool paused) override;
    qint64 read(char* data, qint64 maxSize) override;
    qint64 peek(char* data, qint64 maxSize) override;
    qint64 writeSome(const char* data, qint64 count, QString* reason) override;

    QString setDtr(bool on) override;
    QString setRts(bool on) override;
    QString setBreak(bool on) override;
    TModemLines modemLines() override;
    TLineErrors takeLineErrors() override;

private:
    void onError(QSerialPort::SerialPortError error);
    // The refusal text for a failed setter, from what QSerialPort reported.
    QString refusal(const QString& what);
    void readCounters(bool baselineOnly, TLineErrors* errors);
    // Unix: reading straight from the descriptor.
    void takeOverReading();
    void onReadable();
    // Bytes QSerialPort buffered itself (it should not, once reading is taken over) join the
    // front of m_peeked, so the order stays.
    void absorbPortBuffer();
    qint64 readDescriptor(char* data, qint64 maxSize);
    // The device hung up or went away while open: closes the port and emits lost().
    void hangUp(int err);

    QSerialPort m_port;
    QString m_name;
    QSocketNotifier* m_writeNotifier = nullptr;
    QSocketNotifier* m_readNotifier = nullptr;
    bool m_readPaused = false;
    std::string m_peeked; // read from the descriptor by peek(), not yet taken by read()
    bool m_noModemLines = false; // the device answered that it has none (a pseudo-terminal)
    int m_callDepth = 0; // errors raised inside our own calls are answered by the call
    bool m_waitingForRoom = false;
    TLineErrors m_errors;
    // Line error counters of the device at the last reading (frame, parity, overrun, break,
    // buffer overrun), where the system keeps them.
    int m_counters[5] = {};
    bool m_haveCounters = false;
    bool m_noCounters = false; // the device answered that it keeps none
};

} // namespace serial
