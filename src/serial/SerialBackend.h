// The inner interface of the serial port driver: one open port of some kind (a device or the loopback plug).
#pragma once

#include "serial/SerialTypes.h"

#include <QObject>
#include <QString>

namespace serial {

// A backend knows how to move bytes and set lines on one kind of port; the driver keeps the
// settings, the receive delivery and the send timeout. Setters return an empty string when the
// port took the setting, otherwise the port's reason for refusing it.
class SerialBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialBackend() override = default;

    // Opens the port with its default line settings; false with the reason when it cannot.
    virtual bool open(QString* reason) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // True while an open port is still reaching its far end (a network port connecting); bytes
    // sent meanwhile wait and go out once connected().
    virtual bool isConnecting() const { return false; }

    virtual QString setBaudRate(std::int32_t bps) = 0;
    virtual QString setDataBits(TDataBits bits) = 0;
    virtual QString setStopBits(TStopBits bits) = 0;
    virtual QString setParity(TParity parity) = 0;
    virtual QString setFlowControl(THwHandshaking hw, TSwHandshaking sw) = 0;
    // Throws away the bytes waiting in both directions.
    virtual void discardBuffers() = 0;

    virtual qint64 bytesAvailable() const = 0;
    // While paused the port raises no readyRead: bytes that arrive wait in the system until the
    // reader comes for them, and the process is not woken for each piece. On resuming, readyRead
    // follows when bytes are waiting. A port without such a switch keeps raising readyRead; the
    // reader may leave it unanswered and read later.
    virtual void pauseReadNotifications(bool paused) { Q_UNUSED(paused); }
    virtual qint64 read(char* data, qint64 maxSize) = 0;
    virtual qint64 peek(char* data, qint64 maxSize) = 0;
    // Hands as many bytes as the port takes now, without waiting: the count taken (0 when the
    // port is full; readyWrite() follows when room appears), or -1 on a write error (reason).
    virtual qint64 writeSome(const char* data, qint64 count, QString* reason) = 0;

    virtual QString setDtr(bool on) = 0;
    virtual QString setRts(bool on) = 0;
    virtual QString setBreak(bool on) = 0;
    virtual TModemLines modemLines() = 0;
    // Errors the port noticed since the last call; the call clears them.
    virtual TLineErrors takeLineErrors() = 0;

signals:
    void readyRead();
    void readyWrite();
    // The port went away while open (device unplugged, connection refused or dropped); it is
    // closed already.
    void lost(const QString& reason);
    // A port that was connecting reached its far end.
    void connected();
    // The far end refused a setting after the setter had returned (a network port hears it later).
    void refused(const QString& reason);
};

} // namespace serial
