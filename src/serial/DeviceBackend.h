// A system serial device (/dev/ttyUSB0, COM3) behind QSerialPort.
#pragma once

#include "serial/SerialBackend.h"

#include <QSerialPort>

class QSocketNotifier;

namespace serial {

// Opens the device exclusively: QSerialPort's lock file and exclusive mode, plus a file lock
// on Unix so that a second opener is refused even where exclusive mode is not enforced (root).
// A read or resource error while open means the device went away: the port is closed at once
// (Qt would otherwise repeat the error in a tight loop) and lost() is emitted once.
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

    qint64 bytesAvailable() const override { return m_port.bytesAvailable(); }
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

    QSerialPort m_port;
    QString m_name;
    QSocketNotifier* m_writeNotifier = nullptr;
    int m_callDepth = 0; // errors raised inside our own calls are answered by the call
    bool m_waitingForRoom = false;
    TLineErrors m_errors;
    // Line error counters of the device at the last reading (frame, parity, overrun, break,
    // buffer overrun), where the system keeps them.
    int m_counters[5] = {};
    bool m_haveCounters = false;
};

} // namespace serial
