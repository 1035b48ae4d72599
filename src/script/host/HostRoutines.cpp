// The port and host routines for scripts.
#include "script/host/HostRoutines.h"

#include "automation/GraphRenderer.h"
#include "common/BoundedFile.h"
#include "common/Latin1.h"
#include "rx/RxClock.h"
#include "rx/RxSettings.h"
#include "script/host/ScriptDialogues.h"
#include "script/host/ScriptRunner.h"
#include "script/host/TransferRoutines.h"
#include "serial/SerialDriver.h"
#include "tx/DesktopShell.h"
#include "tx/PumpDelay.h"

#include <QDate>
#include <QFile>
#include <QThread>
#include <QTime>
#include <cctype>

namespace host {

namespace {

// Linear search for an exact, case-sensitive match; the first equal entry wins and -1 means none.
// The callers pass the position on as a radio item number, so the order of each table is part of
// its meaning: moving an entry would select another setting.
template <size_t N> int indexOf(const std::array<std::string_view, N>& texts, const std::string& s)
{
    for (size_t i = 0; i < N; ++i)
        if (texts[i] == s)
            return int(i);
    return -1;
}

// Deref comes first so that an argument passed as a reference is read through to its value. The
// cast then keeps the low 32 bits of anything wider.
int32_t intArg(TKsVarList* args, int i)
{
    return int32_t(GetInteger(Deref(args->Get(i))));
}

// The result is the script's raw bytes. Routines that send to the port use them as they are; those
// that hand text to Qt convert them with common::bytesToText first.
std::string stringArg(TKsVarList* args, int i)
{
    return GetString(Deref(args->Get(i)));
}

bool boolArg(TKsVarList* args, int i)
{
    return GetBoolean(Deref(args->Get(i)));
}

// Appends text and CR LF to the file (created when missing); false with the reason. Only a
// regular file is written: a named pipe nobody reads would hold the program up for ever.
bool appendLine(const QString& fileName, const std::string& text, QString& reason)
{
    QFile file;
    // On failure the reason is filled in by the open itself, and nothing has been written yet.
    if (!common::openRegularFile(file, fileName, QIODevice::WriteOnly | QIODevice::Append, &reason))
        return false;
    // Text and line end are joined first so that they go out in one write, with a single length to
    // check.
    std::string line = text;
    line += "\r\n";
    // QFile buffers, so a full disk may show up only when the buffer is flushed. Without the flush
    // in this condition such a line would be reported as written.
    const bool written = file.write(line.data(), qint64(line.size())) == qint64(line.size()) && file.flush();
    // The reason is taken before close(), which resets the error string.
    if (!written)
        reason = file.errorString();
    file.close();
    return written;
}

// The routines in registration order.
const THostRoutine kHostRoutines[] = {
    { { "procedure ComSendChr(txchr: byte)",
          "Sends one byte (the low 8 bits of txchr) straight to the port: no memo line, no Tx "
          "count; nothing while the port is closed." },
        [](const THostCall& call) {
            // The mask wraps numbers outside 0..255: 321 & 0xFF = 65 sends "A", and -1 sends 255.
            // The string is built with an explicit length of 1, so a zero byte is sent as well
            // instead of ending the text.
            call.port.SendText(std::string(1, char(intArg(call.args, 0) & 0xFF)));
        } },
    { { "function ComReadChr: byte",
          "The latest byte received since the previous call, which it then clears; 0 when none "
          "came. Earlier bytes of the same block are not seen." },
        [](const THostCall& call) {
            // A reference, not a copy: the clearing below must reach the slot that the receive
            // path fills.
            rx::TRxSlots& rxs = call.side.rxSlots();
            SetInteger(call.result, rxs.LastRxChar);
            // Cleared only after the result has been set. A second call with nothing received in
            // between therefore gives 0, which is also what a received zero byte reads as.
            rxs.LastRxChar = 0;
        } },
    { { "function ComReadLn: string",
          "The latest line completed by CR in ASCII mode (without the CR), which it then clears; '' "
          "when none. Only the latest line is kept." },
        [](const THostCall& call) {
            rx::TRxSlots& rxs = call.side.rxSlots();
            SetString(call.result, rxs.LastRxLine);
            // Taking the line empties the slot, so the same line is not returned twice. A line
            // holding nothing but its CR also reads as ''.
            rxs.LastRxLine.clear();
        } },
    { { "procedure ComRead(var s: string; i: LongInt)",
          "Sets s to the bytes waiting in the port right now (read directly: they do not reach the "
          "receive box, the log or ComReadChr/ComReadLn)." },
        [](const THostCall& call) {
            // The count is not a limit: the port hands over whatever waits (at most 8192 bytes).
            SetString(Deref(call.args->Get(0)), call.port.ReadText());
        } },
    { { "procedure Delay(I: LongInt)",
          "Waits i ms while the program keeps working. Stop takes effect after the wait." },
        [](const THostCall& call) {
            // The statement check is not consulted meanwhile: a Stop takes effect after the wait.
            tx::PumpDelay(intArg(call.args, 0));
        } },
    { { "procedure Beep", "The system's alert sound." }, [](const THostCall& call) { call.console.beep(); } },
    { { "procedure Quit", "Closes the port and ends the program once the script has finished." },
        [](const THostCall& call) {
            if (call.port.IsOpen())
                call.port.ClosePort();
            // Only a request: the call returns and the script runs on with its port closed. The
            // headless side ignores the request, so there Quit does no more than close the port.
            call.side.requestQuit();
        } },
    { { "procedure Graph_Rx(enable: boolean)",
          "Switches plotting of received values in the graph on or off." },
        [](const THostCall& call) { call.side.setGraphEnabled(boolArg(call.args, 0)); } },
    { { "procedure Graph_Text(x: integer; y: integer; text: string)",
          "Writes text on the graph picture, its top left corner at (x, y)." },
        [](const THostCall& call) {
            // A side may have no graph; the call then does nothing and the script goes on without
            // a message.
            if (auto* graph = call.side.graph())
                graph->writeText(
                    intArg(call.args, 0), intArg(call.args, 1), common::bytesToText(stringArg(call.args, 2)));
        } },
    { { "procedure Graph_Clear", "Empties the graph picture." },
        [](const THostCall& call) {
            if (auto* graph = call.side.graph())
                graph->emptyPicture();
        } },
    { { "procedure Graph_Point(x: integer; y: integer; col: string)",
          "Plots the pixel (x, y) in col: '1' black, '0' white, 'R' red, 'G' green, 'B' blue." },
        [](const THostCall& call) {
            const std::string code = stringArg(call.args, 2);
            const auto colour = automation::TGraphRenderer::pointColour(code);
            // The pen keeps its colour between calls. After 'R' at (1, 1), a call with an unknown
            // code at (2, 2) first shows the message and then plots a red pixel, provided nothing
            // else has changed the pen.
            if (colour) {
                if (auto* graph = call.side.graph())
                    graph->setPenColour(*colour);
            } else {
                call.console.showMessage(kWrongColourText);
            }
            // Plotted in every case; a wrong colour leaves the pen as it was.
            if (auto* graph = call.side.graph())
                graph->plotPoint(intArg(call.args, 0), intArg(call.args, 1));
        } },
    { { "procedure ComSetRTS(state: boolean)", "Sets the RTS line (while the port is open)." },
        [](const THostCall& call) { call.port.SetRts(boolArg(call.args, 0)); } },
    { { "procedure ComSetDTR(state: boolean)", "Sets the DTR line (while the port is open)." },
        [](const THostCall& call) { call.port.SetDtr(boolArg(call.args, 0)); } },
    { { "procedure ShowMessage(s: string)", "Shows s in a message box and waits for OK." },
        [](const THostCall& call) { call.console.showMessage(stringArg(call.args, 0)); } },
    { { "procedure ComSendStr(s: string)",
          "Sends the bytes of s straight to the port: no memo line, no Tx count." },
        [](const THostCall& call) { call.port.SendText(stringArg(call.args, 0)); } },
    { { "procedure ComSendMacro(s: string)",
          "Sends s as a macro string: escapes, checksums, delays and commands all work." },
        [](const THostCall& call) { call.side.SendMacro(stringArg(call.args, 0)); } },
    { { "procedure Writeln(s: string)", "Adds s as a line to the script window's output pane." },
        [](const THostCall& call) { call.console.writeln(stringArg(call.args, 0)); } },
    { { "procedure Readln(var s: string)", "Asks for a line of text; s is '' when the box is cancelled." },
        [](const THostCall& call) {
            std::string line;
            // Cleared here so that the result does not depend on what a console leaves in the
            // string when it returns false.
            if (!call.console.readLine(line))
                line.clear();
            // Deref reaches the script's own variable behind the var parameter. It is set on a
            // cancel too, so the old content never passes for an answer.
            SetString(Deref(call.args->Get(0)), line);
        } },
    { { "procedure ComBaud(s: string)", "Selects a baud rate as a click in the main window would: %1." },
        [](const THostCall& call) {
            // The position found is the item number: on the headless side item 0 is br600. A rate
            // missing from the table only shows the message and leaves the port as it was; unlike
            // --baud, there is no custom rate here.
            const int i = indexOf(kScriptBaudRates, stringArg(call.args, 0));
            if (i < 0)
                call.console.showMessage(kBaudNotSupportedText);
            else
                call.side.clickBaudRateItem(i);
        } },
    { { "procedure ComDataBits(s: string)", "Selects the data bits: %1." },
        [](const THostCall& call) {
            // The headless side casts this position straight to serial::TDataBits, so the table
            // has to follow the order of that enum.
            const int i = indexOf(kScriptDataBits, stringArg(call.args, 0));
            if (i < 0)
                call.console.showMessage(kDataBitsNotSupportedText);
            else
                call.side.clickDataBitsItem(i);
        } },
    { { "procedure ComParity(s: string)", "Selects the parity: %1 (lower case)." },
        [](const THostCall& call) {
            // Letter case is not folded, so a parity spelt differently from its table entry gets
            // the message. The position becomes a serial::TParity on the headless side, which ties
            // the table to that order too.
            const int i = indexOf(kScriptParities, stringArg(call.args, 0));
            if (i < 0)
                call.console.showMessage(kParityNotSupportedText);
            else
                call.side.clickParityItem(i);
        } },
    { { "procedure ComConnect", "Presses Connect: connects, or disconnects when connected." },
        [](const THostCall& call) { call.side.pressConnectBtn(); } },
    { { "procedure ComSendBreak", "A short BREAK on the line." },
        [](const THostCall& call) {
            // A short BREAK; no events run during the millisecond.
            call.port.SetBreak(true);
            // A minimum, as a sleep may last longer. A wait that pumps events, like the one in
            // Delay, could run other handlers while the line is still held in BREAK.
            QThread::msleep(1);
            call.port.SetBreak(false);
        } },
    { { "function Random(I: Longint): Longint", "A random whole number from 0 to i - 1." },
        [](const THostCall& call) { SetInteger(call.result, call.runner.random(intArg(call.args, 0))); } },
    { { "function StrCpy(s1: string; s2: string): string", "s1 followed by s2." },
        [](const THostCall& call) {
            SetString(call.result, stringArg(call.args, 0) + stringArg(call.args, 1));
        } },
    { { "procedure RunApl(alpfilename: string)",
          "Starts a program from a command line (program and arguments); no wait." },
        [](const THostCall& call) {
            call.side.desktopShell().runCommandLine(common::bytesToText(stringArg(call.args, 0)));
        } },
    { { "procedure Browse(url: string)",
          "Opens a web address (or a document) with its default application." },
        [](const THostCall& call) {
            // Browse and OpenFile make the same shell call, so a change to how documents are
            // opened belongs in openDocument rather than in one of the two.
            call.side.desktopShell().openDocument(common::bytesToText(stringArg(call.args, 0)));
        } },
    { { "procedure OpenFile(filename: string)", "Opens a document with its default application." },
        [](const THostCall& call) {
            call.side.desktopShell().openDocument(common::bytesToText(stringArg(call.args, 0)));
        } },
    { { "function GetTimeStr: string", "The current time in the system's time format." },
        [](const THostCall& call) {
            // The clock object only does the formatting; the time itself comes from QTime.
            rx::TSystemClock clock;
            SetString(call.result, common::textToBytes(clock.longTime(QTime::currentTime())));
        } },
    { { "function GetDateStr: string", "The current date in the system's date format." },
        [](const THostCall& call) {
            rx::TSystemClock clock;
            SetString(call.result, common::textToBytes(clock.shortDate(QDate::currentDate())));
        } },
    { { "procedure WriteToFile(filename: string; text: string)",
          "Appends text and CR LF to the file, creating it when it does not exist." },
        [](const THostCall& call) {
            const QString fileName = common::bytesToText(stringArg(call.args, 0));
            QString reason;
            // A failed write ends the run instead of showing a box; in a headless run this leads
            // to exit code 1. The two-argument arg() fills both places in one pass, so a "%2"
            // inside the file name stays as it is.
            if (!appendLine(fileName, stringArg(call.args, 1), reason))
                call.runner.abortRun(QStringLiteral("Cannot write to file \"%1\": %2").arg(fileName, reason));
        } },
    // Dialogues with the device without poll loops (ScriptDialogues.h).
    { { "function ComWaitFor(s: string; timeoutMs: integer): boolean",
          "Waits until the bytes received from this call on contain s: True when they do, False after "
          "timeoutMs ms or Stop. The program keeps working meanwhile." },
        [](const THostCall& call) {
            // The runner is passed along because a Stop ends this wait early, which it does not do
            // for Delay.
            SetBoolean(call.result, comWaitFor(call.runner, call.port, stringArg(call.args, 0), intArg(call.args, 1)));
        } },
    { { "function ComReadLnWait(timeoutMs: integer): string",
          "The oldest line not yet read of the lines completed by CR in ASCII mode (kept from the "
          "start, the newest 1000), waiting up to timeoutMs ms for one; '' on timeout or Stop." },
        [](const THostCall& call) { SetString(call.result, comReadLnWait(call.runner, intArg(call.args, 0))); } },
};

} // namespace

// A view of the static table, not a copy: it stays valid for the whole program, and its order is
// the order of registration.
std::span<const THostRoutine> hostRoutines()
{
    return kHostRoutines;
}

// Gives the engine one shared handler for the whole table, with the row as the data that tells the
// routines apart. A new routine therefore needs only a new row.
void RegisterHostRoutines(TKsEngine& engine)
{
    // By reference, because the engine's Row is later cast back to this very element. A copy in
    // the loop variable would be gone after its turn.
    for (const THostRoutine& row : kHostRoutines)
        engine.RegisterRoutine(&ScriptHostCall, row);
    RegisterTransferRoutines(engine);
}

// The single entry from the engine into the table. It turns the untyped host data and row back
// into their types, gathers what a routine may need into a THostCall and runs the row's function.
// It returns 0 on both ways out; routines report trouble through the console or abortRun.
uint16_t ScriptHostCall(TKsEngine*, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    auto* runner = static_cast<TScriptRunner*>(hostData);
    // Checked before the casts: Row is an untyped pointer, and only a routine registered with this
    // handler can be expected to carry a THostRoutine there. Anything else is passed over without
    // a call, and its result is left untouched.
    if (!runner || !routine || routine->Handler != &ScriptHostCall || !routine->Row)
        return 0;
    IScriptHostSide& side = runner->side();
    // The braces fill THostCall by position, so this list has to follow the order of its members.
    // Port and console are fetched anew for each call, not kept from an earlier one.
    static_cast<const THostRoutine*>(routine->Row)
        ->Function({ *runner, side, runner->console(), side.SerialDriver(), result, args });
    return 0;
}

} // namespace host
