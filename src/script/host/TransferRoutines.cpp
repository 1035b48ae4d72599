// File transfers for scripts.
#include "script/host/TransferRoutines.h"

#include "common/Latin1.h"
#include "script/host/ScriptDialogues.h"
#include "script/host/ScriptRunner.h"
#include "tx/FileTransfer.h"

#include <QCoreApplication>

namespace host {

namespace {

// XMODEM sends 128-byte blocks, which every receiver takes (the receiver chooses sum or CRC);
// XMODEM receive asks for a CRC and takes 1K blocks too.
constexpr TTransferRoutine kTransferRoutines[] = {
    { { "function XmodemSend(fileName: string): boolean",
          "Sends the file by XMODEM (128-byte blocks, sum or CRC as the receiver asks) and waits: True "
          "when the receiver took it all. Stop cancels; a failure's reason is written to the output." },
        tx::TTransferProtocol::XmodemCrc, true },
    { { "function XmodemReceive(fileName: string): boolean",
          "Receives one file by XMODEM (CRC, falling back to the sum; 1K blocks taken too) into "
          "fileName and waits: True when it came complete. XMODEM carries no length: the file ends "
          "with its last block's padding." },
        tx::TTransferProtocol::XmodemCrc, false },
    { { "function YmodemSend(fileName: string): boolean",
          "Sends the file by YMODEM (name and size first, 1K blocks) and waits: True when it arrived." },
        tx::TTransferProtocol::Ymodem, true },
    { { "function YmodemReceive(folder: string): boolean",
          "Receives every file of a YMODEM batch into the folder and waits: True when the batch ended. "
          "A sent name keeps only its last part (no folders), '.' and '..' are refused, existing files "
          "are overwritten." },
        tx::TTransferProtocol::Ymodem, false },
};

// Blocks the calling script statement until the transfer is over, while events keep running. False
// covers a missing transfer object, a refused start and a failed or cancelled transfer; the reason
// goes to the console, since the script gets only the boolean. path is a file, except for
// YmodemReceive, where it is the target folder.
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
        // A refused start also shows in the main window's status bar; a failure later on is
        // written to the console only.
        runner.side().setScriptStatus(error);
        runner.console().writeln(common::textToBytes(error));
        return false;
    }
    // Every protocol wait is bounded, and so is the end of a cancel; Stop cancels.
    while (transfer->isRunning()) {
        // Any end of the wait other than Stopped leads back to the outer test, so a transfer
        // longer than one wait simply waits again.
        if (waitWhileRunning(runner, 1000, [transfer] { return !transfer->isRunning(); })
            == TWaitEnd::Stopped) {
            // The transfer is still winding down after cancel, so events must run until it reports
            // its end; only then is lastResult read. The engine is still busy here, so a Run
            // pressed meanwhile is held by requestRun.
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

std::span<const TTransferRoutine> transferRoutines()
{
    return kTransferRoutines;
}

void RegisterTransferRoutines(TKsEngine& engine)
{
    // Bound by reference because ScriptTransferCall later casts the routine's Row back to
    // TTransferRoutine; a loop copy would be gone by then.
    for (const TTransferRoutine& row : kTransferRoutines)
        engine.RegisterRoutine(&ScriptTransferCall, row);
}

uint16_t ScriptTransferCall(
    TKsEngine*, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    auto* runner = static_cast<TScriptRunner*>(hostData);
    // The handler check backs the downcast below: rows registered with this handler come from
    // kTransferRoutines.
    if (!runner || !routine || routine->Handler != &ScriptTransferCall || !routine->Row)
        return 0;
    const auto& row = static_cast<const TTransferRoutine&>(*routine->Row);
    const QString path = common::bytesToText(GetString(Deref(args->Get(0))));
    SetBoolean(result, runTransfer(*runner, row, path));
    // A failed transfer is no script error: the script goes on with False. After a Stop,
    // statementHook ends it at the next statement.
    return 0;
}

} // namespace host
