// One XMODEM or YMODEM transfer at a time over the program's serial port, for the main window's
// Send File and Receive File and for the script routines.
#pragma once

#include "serial/SerialDriver.h"
#include "tx/XModem.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace tx {

// While a transfer runs it owns the received bytes: the receive handler hands each block to
// takeReceived() first and passes on only what is left (the bytes after the transfer's end).
// The protocol's frames never reach the receive box, the log, the matcher, the remote clients
// or the script slots.
class TFileTransfer final : public QObject, private ITransferLink {
    Q_OBJECT
public:
    // driver must outlive the transfer (or be replaced with setDriver first).
    explicit TFileTransfer(serial::TSerialDriver* driver, QObject* parent = nullptr);
    ~TFileTransfer() override;

    void setDriver(serial::TSerialDriver* driver);
    void setTimings(const TTransferTimings& timings) { m_timings = timings; }
    // Tells whether a received block is being handled right now. A transfer cannot start then:
    // the port delivers no further block until that handling ends, so its answers would never
    // arrive. Without a probe that case is not detected.
    void setDeliveryProbe(std::function<bool()> probe) { m_inDelivery = std::move(probe); }

    // Start a transfer and return at once; it runs from the event loop and ends with finished().
    // false, with the reason in *error, when one runs already, the port is closed or a received
    // block is being handled.
    bool startSend(TTransferProtocol protocol, const QStringList& files, QString* error = nullptr);
    bool startReceive(TTransferProtocol protocol, const QString& target, QString* error = nullptr);

    // The same, waiting with the event loop running until the transfer has ended (scripts).
    // A transfer that could not start gives a Failed result with the reason.
    TTransferResult runSend(TTransferProtocol protocol, const QStringList& files);
    TTransferResult runReceive(TTransferProtocol protocol, const QString& target);

    bool isRunning() const { return m_session != nullptr; }
    // The receive handler's first step: how many bytes at the start of the block belong to the
    // running transfer (0 when none runs). Never waits.
    int takeReceived(const char* data, int size);
    // Ends the running transfer from our side (CAN CAN); nothing when none runs.
    // (A port that is lost or closed while a transfer runs ends it at once as Failed.)
    void cancel();

    const TTransferResult& lastResult() const { return m_last; }

    // Status panel 4 while it runs: "XMODEM send: 4096 of 10000 bytes".
    static QString progressText(
        TTransferProtocol protocol, bool sending, qint64 done, qint64 total, const QString& file);

signals:
    // A transfer began (from a window, or from a script).
    void started();
    // Progress and the final message, for status panel 4.
    void statusText(const QString& text);
    void finished(const TTransferResult& result);

private:
    bool write(const char* data, int size) override;
    QString writeError() const override { return m_writeError; }
    bool begin(std::unique_ptr<TTransferSession> session, bool sending, QString* error);
    TTransferResult waitFor(bool started, const QString& error);
    void sessionFinished();

    QPointer<serial::TSerialDriver> m_driver;
    QMetaObject::Connection m_lostConnection;
    QMetaObject::Connection m_closedConnection;
    TTransferTimings m_timings;
    std::function<bool()> m_inDelivery;
    std::unique_ptr<TTransferSession> m_session;
    TTransferResult m_last;
    QString m_writeError;
};

} // namespace tx
