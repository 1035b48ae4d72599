// Test doubles for the script host: the program around a script over the loop:// plug with the
// real receive path, a recording console and scripted dialogs.
#pragma once

#include "automation/GraphRenderer.h"
#include "common/Dialogs.h"
#include "rx/ReceivePath.h"
#include "script/host/ScriptHostSide.h"
#include "serial/SerialDriver.h"
#include "tx/DesktopShell.h"

#include <QStringList>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace scripthosttest {

// The main window's part, reduced to what scripts reach: a loop:// port that is open, the
// receive dispatcher behind it, a graph, and records of every control the routines press.
class TLoopSide final : public host::IScriptHostSide {
public:
    TLoopSide()
        : driver(serial::createSerialDriver())
        , rxPath(clock)
        , renderer(QStringLiteral("Kestrane test"))
    {
        driver->setComPort(QString::fromLatin1(serial::kLoopPortName));
        driver->OpenPort();
        QObject::connect(driver.get(), &serial::TSerialDriver::OnReceiveData,
            [this](const char* data, int size) { rxPath.dispatcher().receiveBlock(data, size); });
    }

    serial::TSerialDriver& SerialDriver() override { return *driver; }
    rx::TRxSlots& rxSlots() override
    {
        ++slotReads;
        return rxPath.rxSlots();
    }
    void SendMacro(const std::string& text) override { macros.push_back(text); }
    void clickBaudRateItem(int index) override { clicks << QStringLiteral("baud %1").arg(index); }
    void clickDataBitsItem(int index) override { clicks << QStringLiteral("databits %1").arg(index); }
    void clickParityItem(int index) override { clicks << QStringLiteral("parity %1").arg(index); }
    void pressConnectBtn() override { clicks << QStringLiteral("connect"); }
    void setScriptStatus(const QString& text) override { scriptStatus = text; }
    void setGraphEnabled(bool on) override { rxPath.settings().GraphEnabled = on; }
    automation::TGraphRenderer* graph() override { return &renderer; }
    void requestQuit() override { ++quitRequests; }
    tx::IDesktopShell& desktopShell() override { return shell; }

    std::unique_ptr<serial::TSerialDriver> driver;
    rx::TSystemClock clock;
    rx::TReceivePath rxPath;
    automation::TGraphRenderer renderer;
    std::vector<std::string> macros;
    QStringList clicks;
    // The desktop shell: what it was asked to start and open.
    struct TRecordingShell final : tx::IDesktopShell {
        QStringList commands;
        QStringList documents;
        bool runCommandLine(const QString& command) override
        {
            commands << command;
            return true;
        }
        bool openDocument(const QString& address) override
        {
            documents << address;
            return true;
        }
    } shell;
    QStringList& commands = shell.commands;
    QStringList& documents = shell.documents;
    QString scriptStatus;
    int quitRequests = 0;
    int slotReads = 0; // calls of rxSlots(): one per ComReadChr / ComReadLn
};

// Output lines and messages as they came; Readln answers from a queue (empty: cancelled).
class TRecordingConsole final : public host::IScriptConsole {
public:
    void writeln(const std::string& text) override { lines.push_back(text); }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    bool readLine(std::string& text) override
    {
        if (answers.empty())
            return false;
        text = answers.front();
        answers.pop_front();
        return true;
    }
    void beep() override { ++beeps; }

    std::vector<std::string> lines;
    std::vector<std::string> messages;
    std::deque<std::string> answers;
    int beeps = 0;
};

} // namespace scripthosttest
