// The serial port driver interface: every serial I/O of the program goes through one of these.
#pragma once

#include "serial/SerialTypes.h"

#include <QObject>
#include <QString>
#include <memory>
#include <string>

namespace serial {

// The send queue's figures since the port was opened.
struct TSendQueueStats {
    qint64 queued = 0; // bytes waiting in the queue now
    qint64 highWater = 0; // most bytes that waited at once
    qint64 overflows = 0; // sends refused, in whole or in part, because the queue was full
    qint64 droppedBytes = 0; // bytes of those sends, plus queued bytes a close threw away
};

// One serial port with its settings. Settings are kept while closed and applied at open;
// a change while open is applied at once and discards the bytes waiting in both directions.
// A setting the device refuses does not keep the port from opening or working: it is
// reported through settingRefused() and lastError().
// Everything runs on the thread that owns the object (the UI thread).
class TSerialDriver : public QObject {
    Q_OBJECT
public:
    explicit TSerialDriver(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    ~TSerialDriver() override = default;

    // --- settings ---
    virtual const TSerialSettings& settings() const = 0;
    virtual void setComPort(const QString& name) = 0; // ignored while open
    virtual void setComPortSpeed(TBaudRate rate) = 0;
    virtual void setCustomBR(std::int32_t bps) = 0;
    virtual void setComPortDataBits(TDataBits bits) = 0;
    virtual void setComPortStopBits(TStopBits bits) = 0;
    virtual void setComPortParity(TParity parity) = 0;
    virtual void setComPortHwHandshaking(THwHandshaking hw) = 0;
    virtual void setComPortSwHandshaking(TSwHandshaking sw) = 0;
    virtual void setOutputTimeout(int ms) = 0;

    // --- operations ---
    // Opens settings().comPort exclusively; false when it cannot be opened (reason in lastError()).
    virtual bool OpenPort() = 0;
    // Stops delivery and frees the port, raising portClosed() when it was open; harmless when closed.
    virtual void ClosePort() = 0;
    virtual bool IsOpen() const = 0;
    // True while an open network port is still connecting (IsOpen() is true already): what is
    // sent meanwhile waits and goes out once portConnected() is raised; a connection that fails
    // raises portLost() with the system's reason.
    virtual bool IsConnecting() const { return false; }
    // Sends count bytes; returns count when all were handed to the port, the negated count
    // handed over when the port took nothing for OutputTimeout ms (the rest is dropped), 0 when
    // closed. Bytes go out in the order of the calls.
    // While the port has no room the call waits with the event loop running (other handlers
    // may run meanwhile; the port may close during the wait), but never inside the delivery of
    // received data and never inside another send's wait: there what the port cannot take now
    // is queued and written as room appears (see QueueText), so no wait ever nests in another
    // and the delivery that would make room on the loop plug is never blocked by its own send.
    virtual int SendBytes(const char* data, int count) = 0;
    virtual bool SendText(const std::string& text) = 0; // true when all bytes were handed over
    // Hands text to the port without ever waiting: it is queued behind what waits already and
    // written at the event loop's next turn (with whatever else was queued by then) and as room
    // appears. The queue holds at most
    // kSendQueueLimit bytes; a text that does not fit is dropped whole, counted in
    // sendQueueStats() and reported through sendQueueNote(). False when dropped or closed.
    virtual bool QueueText(const std::string& text) = 0;
    virtual TSendQueueStats sendQueueStats() const = 0;
    virtual void SetDtr(bool on) = 0; // nothing when closed
    virtual void SetRts(bool on) = 0; // nothing when closed
    virtual void SetBreak(bool on) = 0; // nothing when closed
    virtual TModemLines ReadModemLines() = 0; // all off while closed
    virtual TLineErrors ReadLineErrors() = 0; // errors since the last call, then cleared
    // Bytes waiting now, at most 8192, cut at the first zero byte. The zero byte is consumed;
    // the bytes after it stay waiting for the next reading.
    virtual std::string ReadText() = 0;

    // The system's reason for the last failure (open refused, setting refused, device lost),
    // empty when the last operation succeeded. Ready for a tool tip.
    virtual QString lastError() const = 0;

signals:
    // Each received block, 1 to comPortInBufSize bytes, in arrival order. The data is valid
    // during the call only. A block is never delivered while a handler of an earlier block is
    // still running (a handler that pumps events does not see a second block inside itself).
    void OnReceiveData(const char* data, int size);
    // A setting the open device refused (e.g. a data-bit count a pty has no notion of).
    void settingRefused(const QString& reason);
    // The device went away while open (unplugged, a network connection refused or dropped):
    // the port has already been closed.
    void portLost(const QString& reason);
    // An open port was closed by ClosePort() (a loss raises portLost() instead).
    void portClosed();
    // The send queue overflowed (the first refusal after it last had room), or it drained
    // again after an overflow (with what was dropped meanwhile). Ready for the status bar.
    void sendQueueNote(const QString& note);
    // An open network port finished connecting.
    void portConnected();
};

// The largest number of bytes the send queue holds: a minute of output at 9600 bps, a
// fraction of a second on a fast link. More would only delay what is sent later.
inline constexpr qint64 kSendQueueLimit = 64 * 1024;

// Creates the program's driver: a device backend (QSerialPort), the built-in "loop://" plug, or
// a network port ("socket://HOST:PORT" raw TCP, "rfc2217://HOST:PORT" Telnet com port control),
// chosen by the port text at each OpenPort.
std::unique_ptr<TSerialDriver> createSerialDriver(QObject* parent = nullptr);

// The name of the built-in loopback plug.
inline const char* const kLoopPortName = "loop://";
// The port text prefixes of the network ports.
inline const char* const kSocketPortPrefix = "socket://";
inline const char* const kRfc2217PortPrefix = "rfc2217://";

} // namespace serial
