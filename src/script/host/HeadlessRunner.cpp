// --run: a script without windows.
#include "script/host/HeadlessRunner.h"

#include "app/CommandLine.h"
#include "automation/GraphRenderer.h"
#include "common/ProfileStore.h"
#include "common/SettingsStore.h"
#include "common/BoundedFile.h"
#include "common/Latin1.h"
#include "rx/ReceivePath.h"
#include "script/host/ScriptRunner.h"
#include "serial/SerialDriver.h"
#include "tx/DesktopShell.h"
#include "tx/FileTransfer.h"
#include "tx/MacroHost.h"
#include "tx/MacroSender.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <iostream>
#include <optional>

namespace host {

namespace {

// Reads a whole script file; false with the reason (a sentence). Only a regular file of at most
// common::kMaxScriptFileBytes is read: a named pipe would block the start for ever, a link to
// /dev/zero would fill the memory.
bool readFile(const QString& path, std::string& bytes, QString& reason)
{
    const common::TBoundedRead file
        = common::readBoundedFile(path, common::kMaxScriptFileBytes, QStringLiteral("script"));
    if (!file.ok) {
        reason = file.reason;
        return false;
    }
    bytes.assign(file.data.constData(), size_t(file.data.size()));
    return true;
}

std::optional<serial::TBaudRate> listedRate(int bps)
{
    for (int i = int(serial::TBaudRate::br110); i < int(serial::TBaudRate::brCustom); ++i)
        if (serial::baudRateValue(serial::TBaudRate(i)) == bps)
            return serial::TBaudRate(i);
    return std::nullopt;
}

// The program around a headless script: the port, the receive path, the macro sender; the
// main window's controls act on the port directly; output goes to the streams.
class THeadlessSide final : public IScriptHostSide,
                            public IScriptConsole,
                            public tx::ITransmitArea,
                            public tx::IMacroHost,
                            public IScriptRunView {
public:
    THeadlessSide(std::ostream& out, std::ostream& err, std::istream& in)
        : m_out(out)
        , m_err(err)
        , m_in(in)
        , m_driver(serial::createSerialDriver())
        , m_rx(m_clock)
        , m_sender(m_driver.get(), this, this, &m_shell)
        , m_graph(QStringLiteral("Kestrane " KESTRANE_VERSION))
    {
        // A running file transfer takes its bytes first; the rest goes the usual way.
        QObject::connect(m_driver.get(), &serial::TSerialDriver::OnReceiveData, [this](const char* data, int size) {
            const int taken = m_transfer.takeReceived(data, size);
            if (taken < size)
                m_rx.dispatcher().receiveBlock(data + taken, size - taken);
        });
        m_transfer.setDeliveryProbe([this] { return m_rx.dispatcher().inBlock(); });
    }

    void setRunner(TScriptRunner* runner) { m_runner = runner; }
    serial::TSerialDriver& driver() { return *m_driver; }

    // The outcome of the last run.
    bool failed = false;

    // IScriptHostSide
    serial::TSerialDriver& SerialDriver() override { return *m_driver; }
    rx::TRxSlots& rxSlots() override { return m_rx.rxSlots(); }
    void SendMacro(const std::string& text) override { m_sender.SendMacro(text); }
    void clickBaudRateItem(int index) override
    {
        // Items 0..11 are 600..115200 bps, two places after the first speeds of the port.
        const auto rate = serial::TBaudRate(index + int(serial::TBaudRate::br600));
        if (m_driver->settings().comPortSpeed != rate)
            m_driver->setComPortSpeed(rate);
    }
    void clickDataBitsItem(int index) override
    {
        const auto bits = serial::TDataBits(index);
        if (m_driver->settings().comPortDataBits != bits)
            m_driver->setComPortDataBits(bits);
    }
    void clickParityItem(int index) override
    {
        const auto parity = serial::TParity(index);
        if (m_driver->settings().comPortParity != parity)
            m_driver->setComPortParity(parity);
    }
    void pressConnectBtn() override
    {
        if (m_driver->IsOpen()) {
            m_driver->ClosePort();
        } else if (!m_driver->OpenPort() && !m_driver->settings().comPort.isEmpty()) {
            // The port stays closed, as in the window, which says so in its status bar. Without
            // a port named there is nothing to open, and nothing to say.
            m_err << "Error: port is not available: " << m_driver->settings().comPort.toLocal8Bit().constData();
            if (!m_driver->lastError().isEmpty())
                m_err << ": " << m_driver->lastError().toLocal8Bit().constData();
            m_err << std::endl;
        }
    }
    void setScriptStatus(const QString&) override { }
    void setGraphEnabled(bool on) override { m_rx.settings().GraphEnabled = on; }
    automation::TGraphRenderer* graph() override { return &m_graph; }
    void requestQuit() override { }
    tx::IDesktopShell& desktopShell() override { return m_shell; }
    tx::TFileTransfer* fileTransfer() override { return &m_transfer; }

    // IScriptConsole
    void writeln(const std::string& text) override { m_out << text << std::endl; }
    void showMessage(const std::string& text) override { m_out << text << std::endl; }
    bool readLine(std::string& text) override
    {
        if (!std::getline(m_in, text)) {
            m_in.clear();
            return false;
        }
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        return true;
    }
    void beep() override
    {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::beep();
    }

    // IScriptRunView
    void runBegins() override { failed = false; }
    void scriptFailed(const std::string& report, int32_t) override
    {
        failed = true;
        m_out << report << std::endl;
    }
    void scriptAborted(const QString& message) override
    {
        failed = true;
        m_out << "Error: " << message.toLocal8Bit().constData() << std::endl;
    }

    // tx::ITransmitArea and tx::IMacroHost
    int sendDelay() const override { return 0; }
    bool rtsOnTx() const override { return false; }
    bool rtsInvert() const override { return false; }
    void appendTxMemoLine(const QString&) override { }
    void addTxByteCount(int, bool) override { }
    void showMessage(const QString& text) override { showMessage(common::textToBytes(text)); }
    void showStatusMessage(const QString&) override { }
    void sendMacroNumber(int) override { } // no macro set without the macro window
    bool scriptRunning() const override { return m_runner && m_runner->ScriptRunState() == srRunning; }
    void pressScriptStop() override
    {
        if (m_runner)
            m_runner->stop();
    }
    bool loadScriptFile(const QString& file) override
    {
        QString reason;
        std::string text;
        if (!readFile(file, text, reason)) {
            m_out << "Error: " << reason.toLocal8Bit().constData() << std::endl;
            return false;
        }
        scriptText = std::move(text);
        return true;
    }
    void pressScriptRun() override
    {
        if (m_runner)
            m_runner->requestRun([this] { return scriptText; });
    }

    std::string scriptText; // what a run (also one a macro starts) loads

private:
    std::ostream& m_out;
    std::ostream& m_err;
    std::istream& m_in;
    std::unique_ptr<serial::TSerialDriver> m_driver;
    rx::TSystemClock m_clock;
    rx::TReceivePath m_rx;
    tx::TDesktopShell m_shell;
    tx::TMacroSender m_sender;
    tx::TFileTransfer m_transfer { m_driver.get() };
    automation::TGraphRenderer m_graph;
    TScriptRunner* m_runner = nullptr;
};


// The line settings a profile stored for the main window, handed to the driver as the window's
// radio groups would hand them over. Values that are missing or out of range are left alone.
void applyProfilePort(QSettings& profile, serial::TSerialDriver& driver)
{
    profile.beginGroup(QStringLiteral("WindowState"));
    auto index = [&profile](const char* name, int count) {
        bool ok = false;
        const int i = profile.value(QLatin1String(name)).toString().trimmed().toInt(&ok);
        return ok && i >= 0 && i < count ? i : -1;
    };
    const QString port = profile.value(QStringLiteral("ComSelectCB_Text")).toString().trimmed();
    if (!port.isEmpty())
        driver.setComPort(port);
    bool ok = false;
    const int custom = profile.value(QStringLiteral("cbr_value_Text")).toString().trimmed().toInt(&ok);
    if (ok && custom > 0)
        driver.setCustomBR(custom);
    if (const int i = index("BaudRateRG_ItemIndex", 15); i >= 0)
        driver.setComPortSpeed(serial::TBaudRate(i + 2));
    if (const int i = index("DataBitsRG_ItemIndex", 4); i >= 0)
        driver.setComPortDataBits(serial::TDataBits(i));
    if (const int i = index("ParityRG_ItemIndex", 5); i >= 0)
        driver.setComPortParity(serial::TParity(i));
    if (const int i = index("StopBitsRG_ItemIndex", 3); i >= 0)
        driver.setComPortStopBits(serial::TStopBits(i));
    if (const int i = index("HandshakingRG_ItemIndex", 4); i >= 0) {
        driver.setComPortHwHandshaking(i & 1 ? serial::THwHandshaking::hhRTSCTS : serial::THwHandshaking::hhNONE);
        driver.setComPortSwHandshaking(i & 2 ? serial::TSwHandshaking::shXONXOFF : serial::TSwHandshaking::shNONE);
    }
    profile.endGroup();
}

} // namespace

int runScriptHeadless(const QStringList& args, std::ostream& out, std::ostream& err, std::istream& in)
{
    const app::TCommandLine c = app::parseCommandLine(QStringList { QStringLiteral("--run") } + args);
    if (c.mode != app::TCommandLine::Mode::Run) {
        err << "kestrane: " << (c.error.isEmpty() ? QStringLiteral("not a --run command line") : c.error).toLocal8Bit().constData()
            << std::endl
            << "usage: kestrane --run FILE [--profile NAME] [--port NAME] [--baud N]" << std::endl;
        return app::kExitUsage;
    }
    THeadlessOptions options;
    options.file = c.scriptFile;
    options.port = c.port;
    options.baud = c.baud;
    options.profile = c.profile;
    return runScriptHeadless(options, out, err, in);
}

int runScriptHeadless(const THeadlessOptions& options, std::ostream& out, std::ostream& err, std::istream& in)
{
    const QString& file = options.file;
    const QString& port = options.port;
    const int baud = options.baud;
    std::string text;
    QString reason;
    if (!readFile(file, text, reason)) {
        err << reason.toLocal8Bit().constData() << std::endl;
        return 2;
    }

    // The port and the waits need an event loop to deliver to, and the graph's text needs the
    // fonts of a GUI application, which the offscreen platform gives without a display.
    int argc = 1;
    char name[] = "kestrane";
    char* argv[] = { name, nullptr };
    std::optional<QGuiApplication> app;
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app.emplace(argc, argv);
    }

    std::unique_ptr<QSettings> profile;
    if (!options.profile.isEmpty()) {
        const common::TProfileStore profiles(common::settingsStorePath());
        if (!profiles.check(options.profile, &reason)) {
            err << "kestrane: " << reason.toLocal8Bit().constData() << std::endl;
            return 2;
        }
        profile = std::make_unique<QSettings>(profiles.profilePath(options.profile), QSettings::IniFormat);
    }

    THeadlessSide side(out, err, in);
    TScriptRunner runner(side, side, &side);
    side.setRunner(&runner);
    side.scriptText = text;

    serial::TSerialDriver& driver = side.driver();
    // Where the window shows these in its status bar. A lost port is closed by the driver at
    // once, so the script goes on with a closed port: its sends do nothing, ComConnect opens anew.
    QObject::connect(&driver, &serial::TSerialDriver::portLost, [&err](const QString& reason) {
        err << "Port lost: " << reason.toLocal8Bit().constData() << std::endl;
    });
    QObject::connect(&driver, &serial::TSerialDriver::sendQueueNote,
        [&err](const QString& note) { err << note.toLocal8Bit().constData() << std::endl; });
    if (profile)
        applyProfilePort(*profile, driver);
    if (baud > 0) {
        if (const auto rate = listedRate(baud)) {
            driver.setComPortSpeed(*rate);
        } else {
            driver.setCustomBR(baud);
            driver.setComPortSpeed(serial::TBaudRate::brCustom);
        }
    }
    if (!port.isEmpty())
        driver.setComPort(port);
    if (!driver.settings().comPort.isEmpty()) {
        if (!driver.OpenPort()) {
            err << "Error: port is not available: " << driver.settings().comPort.toLocal8Bit().constData();
            if (!driver.lastError().isEmpty())
                err << ": " << driver.lastError().toLocal8Bit().constData();
            err << std::endl;
            return 2;
        }
    }

    runner.requestRun([&side] { return side.scriptText; });
    driver.ClosePort();
    return side.failed ? 1 : 0;
}

int runScriptHeadless(const QStringList& args)
{
    return runScriptHeadless(args, std::cout, std::cerr, std::cin);
}

} // namespace host
