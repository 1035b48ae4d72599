// File transfers for scripts.
#include "script/host/TransferRoutines.h"

#include "common/Latin1.h"
#include "script/host/ScriptDialogues.h"
#include "script/host/ScriptRunner.h"
#include "tx/FileTransfer.h"

#include <QCoreApplication>

namespace host {

namespace {

struct TTransferRoutine {
    const char* upperName;
    tx::TTransferProtocol protocol;
    bool sending;
};

// The routines by upper-case name. XMODEM sends 128-byte blocks, which every receiver takes
// (the receiver chooses sum or CRC); XMODEM receive asks for a CRC and takes 1K blocks too.
constexpr TTransferRoutine kRoutines[] = {
    { "XMODEMSEND", tx::TTransferProtocol::XmodemCrc, true },
    { "XMODEMRECEIVE", tx::TTransferProtocol::XmodemCrc, false },
    { "YMODEMSEND", tx::TTransferProtocol::Ymodem, true },
    { "YMODEMRECEIVE", tx::TTransferProtocol::Ymodem, false },
};

bool runTransfer(TScriptRunner& runner, const TTransferRoutine& r, const QString& path)
{
    tx::TFileTransfer* transfer = runner.side().fileTransfer();
    if (!transfer) {
        runner.console().writeln(common::textToBytes(
            tx::protocolName(r.protocol) + QStringLiteral(": file transfers are not available here")));
        return false;
    }
    QString error;
    const bool started = r.sending ? transfer->startSend(r.protocol, { path }, &error)
                                   : transfer->startReceive(r.protocol, path, &error);
    if (!started) {
        runner.side().setScriptStatus(error);
        runner.console().writeln(common::textToBytes(error));
        return false;
    }
    // Every protocol wait is bounded, and so is the end of a cancel; Stop cancels.
    while (transfer->isRunning()) {
        if (waitWhileRunning(runner, 1000, [transfer] { return !transfer->isRunning(); }) == TWaitEnd::Stopped) {
            transfer->cancel();
            while (transfer->isRunning())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    const tx::TTransferResult& result = transfer->lastResult();
    if (!result.ok())
        runner.console().writeln(common::textToBytes(result.message));
    return result.ok();
}

} // namespace

void RegisterTransferRoutines(TKsEngine& engine)
{
    for (std::string_view declaration : kTransferRoutineDeclarations)
        engine.RegisterRoutine(&ScriptTransferCall, declaration);
}

uint16_t ScriptTransferCall(TKsEngine*, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    auto* runner = static_cast<TScriptRunner*>(hostData);
    if (!runner || !routine)
        return 0;
    for (const TTransferRoutine& r : kRoutines) {
        if (routine->Name != r.upperName)
            continue;
        const QString path = common::bytesToText(GetString(Deref(args->Get(0))));
        SetBoolean(result, runTransfer(*runner, r, path));
        break;
    }
    return 0;
}

} // namespace host
