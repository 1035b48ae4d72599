// The port and host routines for scripts.
#include "script/host/HostRoutines.h"

#include "automation/GraphRenderer.h"
#include "common/Latin1.h"
#include "rx/RxClock.h"
#include "rx/RxSettings.h"
#include "script/host/ScriptDialogues.h"
#include "script/host/TransferRoutines.h"
#include "script/host/ScriptRunner.h"
#include "serial/SerialDriver.h"
#include "tx/DesktopShell.h"
#include "tx/PumpDelay.h"

#include <QDate>
#include <QFile>
#include <QThread>
#include <QTime>
#include <cctype>
#include <unordered_map>

namespace host {

namespace {

// In the order of kHostRoutineDeclarations.
enum class R {
    ComSendChr,
    ComReadChr,
    ComReadLn,
    ComRead,
    Delay,
    Beep,
    Quit,
    Graph_Rx,
    Graph_Text,
    Graph_Clear,
    Graph_Point,
    ComSetRTS,
    ComSetDTR,
    ShowMessage,
    ComSendStr,
    ComSendMacro,
    Writeln,
    Readln,
    ComBaud,
    ComDataBits,
    ComParity,
    ComConnect,
    ComSendBreak,
    Random,
    StrCpy,
    RunApl,
    Browse,
    OpenFile,
    GetTimeStr,
    GetDateStr,
    WriteToFile,
};

// The upper-case routine name of a declaration: the word after PROCEDURE or FUNCTION.
std::string upperNameOf(std::string_view declaration)
{
    const size_t start = declaration.find(' ') + 1;
    size_t end = start;
    while (end < declaration.size()
        && (std::isalnum(static_cast<unsigned char>(declaration[end])) || declaration[end] == '_'))
        ++end;
    std::string name(declaration.substr(start, end - start));
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

const std::unordered_map<std::string, R>& routineTable()
{
    static const std::unordered_map<std::string, R> table = [] {
        std::unordered_map<std::string, R> t;
        for (size_t i = 0; i < kHostRoutineDeclarations.size(); ++i)
            t.emplace(upperNameOf(kHostRoutineDeclarations[i]), R(i));
        return t;
    }();
    return table;
}

template <size_t N> int indexOf(const std::array<std::string_view, N>& texts, const std::string& s)
{
    for (size_t i = 0; i < N; ++i)
        if (texts[i] == s)
            return int(i);
    return -1;
}

int32_t intArg(TKsVarList* args, int i)
{
    return int32_t(GetInteger(Deref(args->Get(i))));
}

std::string stringArg(TKsVarList* args, int i)
{
    return GetString(Deref(args->Get(i)));
}

bool boolArg(TKsVarList* args, int i)
{
    return GetBoolean(Deref(args->Get(i)));
}

// Appends text and CR LF to the file (created when missing); false with the reason.
bool appendLine(const QString& fileName, const std::string& text, QString& reason)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        reason = file.errorString();
        return false;
    }
    std::string line = text;
    line += "\r\n";
    const bool written = file.write(line.data(), qint64(line.size())) == qint64(line.size()) && file.flush();
    if (!written)
        reason = file.errorString();
    file.close();
    return written;
}

} // namespace

void RegisterHostRoutines(TKsEngine& engine)
{
    for (std::string_view declaration : kHostRoutineDeclarations)
        engine.RegisterRoutine(&ScriptHostCall, declaration);
    RegisterDialogueRoutines(engine);
    RegisterTransferRoutines(engine);
}

uint16_t ScriptHostCall(TKsEngine*, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    auto* runner = static_cast<TScriptRunner*>(hostData);
    if (!runner || !routine)
        return 0;
    const auto& table = routineTable();
    const auto found = table.find(routine->Name);
    if (found == table.end())
        return 0;
    IScriptHostSide& side = runner->side();
    IScriptConsole& console = runner->console();
    serial::TSerialDriver& port = side.SerialDriver();

    switch (found->second) {
    case R::ComSendChr:
        port.SendText(std::string(1, char(intArg(args, 0) & 0xFF)));
        break;
    case R::ComReadChr: {
        rx::TRxSlots& rxs = side.rxSlots();
        SetInteger(result, rxs.LastRxChar);
        rxs.LastRxChar = 0;
        break;
    }
    case R::ComReadLn: {
        rx::TRxSlots& rxs = side.rxSlots();
        SetString(result, rxs.LastRxLine);
        rxs.LastRxLine.clear();
        break;
    }
    case R::ComRead:
        // The count is not a limit: the port hands over whatever waits (at most 8192 bytes).
        SetString(Deref(args->Get(0)), port.ReadText());
        break;
    case R::Delay:
        // The statement check is not consulted meanwhile: a Stop takes effect after the wait.
        tx::PumpDelay(intArg(args, 0));
        break;
    case R::Beep:
        console.beep();
        break;
    case R::Quit:
        if (port.IsOpen())
            port.ClosePort();
        side.requestQuit();
        break;
    case R::Graph_Rx:
        side.setGraphEnabled(boolArg(args, 0));
        break;
    case R::Graph_Text:
        if (auto* graph = side.graph())
            graph->writeText(intArg(args, 0), intArg(args, 1), common::bytesToText(stringArg(args, 2)));
        break;
    case R::Graph_Clear:
        if (auto* graph = side.graph())
            graph->emptyPicture();
        break;
    case R::Graph_Point: {
        const std::string code = stringArg(args, 2);
        const auto colour = automation::TGraphRenderer::pointColour(code);
        if (colour) {
            if (auto* graph = side.graph())
                graph->setPenColour(*colour);
        } else {
            console.showMessage(kWrongColourText);
        }
        // Plotted in every case; a wrong colour leaves the pen as it was.
        if (auto* graph = side.graph())
            graph->plotPoint(intArg(args, 0), intArg(args, 1));
        break;
    }
    case R::ComSetRTS:
        port.SetRts(boolArg(args, 0));
        break;
    case R::ComSetDTR:
        port.SetDtr(boolArg(args, 0));
        break;
    case R::ShowMessage:
        console.showMessage(stringArg(args, 0));
        break;
    case R::ComSendStr:
        port.SendText(stringArg(args, 0));
        break;
    case R::ComSendMacro:
        side.SendMacro(stringArg(args, 0));
        break;
    case R::Writeln:
        console.writeln(stringArg(args, 0));
        break;
    case R::Readln: {
        std::string line;
        if (!console.readLine(line))
            line.clear();
        SetString(Deref(args->Get(0)), line);
        break;
    }
    case R::ComBaud: {
        const int i = indexOf(kScriptBaudRates, stringArg(args, 0));
        if (i < 0)
            console.showMessage(kBaudNotSupportedText);
        else
            side.clickBaudRateItem(i);
        break;
    }
    case R::ComDataBits: {
        const int i = indexOf(kScriptDataBits, stringArg(args, 0));
        if (i < 0)
            console.showMessage(kDataBitsNotSupportedText);
        else
            side.clickDataBitsItem(i);
        break;
    }
    case R::ComParity: {
        const int i = indexOf(kScriptParities, stringArg(args, 0));
        if (i < 0)
            console.showMessage(kParityNotSupportedText);
        else
            side.clickParityItem(i);
        break;
    }
    case R::ComConnect:
        side.pressConnectBtn();
        break;
    case R::ComSendBreak:
        // A short BREAK; no events run during the millisecond.
        port.SetBreak(true);
        QThread::msleep(1);
        port.SetBreak(false);
        break;
    case R::Random:
        SetInteger(result, runner->random(intArg(args, 0)));
        break;
    case R::StrCpy:
        SetString(result, stringArg(args, 0) + stringArg(args, 1));
        break;
    case R::RunApl:
        side.desktopShell().runCommandLine(common::bytesToText(stringArg(args, 0)));
        break;
    case R::Browse:
    case R::OpenFile:
        side.desktopShell().openDocument(common::bytesToText(stringArg(args, 0)));
        break;
    case R::GetTimeStr: {
        rx::TSystemClock clock;
        SetString(result, common::textToBytes(clock.longTime(QTime::currentTime())));
        break;
    }
    case R::GetDateStr: {
        rx::TSystemClock clock;
        SetString(result, common::textToBytes(clock.shortDate(QDate::currentDate())));
        break;
    }
    case R::WriteToFile: {
        const QString fileName = common::bytesToText(stringArg(args, 0));
        QString reason;
        if (!appendLine(fileName, stringArg(args, 1), reason))
            runner->abortRun(QStringLiteral("Cannot write to file \"%1\": %2").arg(fileName, reason));
        break;
    }
    }
    return 0;
}

} // namespace host
