// Script dialogues with the device without poll loops: wait for a text, wait for a line.
#include "script/host/ScriptDialogues.h"

#include "rx/RxSettings.h"
#include "script/host/ScriptRunner.h"
#include "serial/SerialDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace host {

TWaitEnd waitWhileRunning(TScriptRunner& runner, int timeoutMs, const std::function<bool()>& met)
{
    auto stopped = [&runner] { return runner.ScriptRunState() != srRunning || runner.aborting(); };
    if (met())
        return TWaitEnd::Met;
    if (!QCoreApplication::instance())
        return TWaitEnd::TimedOut;
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The wake-up timer ends the blocking wait at the deadline; it is armed again when it fired
    // early, so the loop never blocks with nothing left to wake it.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        if (met())
            return TWaitEnd::Met;
        if (stopped())
            return TWaitEnd::Stopped;
        const qint64 left = qint64(timeoutMs) - clock.elapsed();
        if (left <= 0)
            return TWaitEnd::TimedOut;
        if (!wake.isActive())
            wake.start(int(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

bool comWaitFor(TScriptRunner& runner, serial::TSerialDriver& port, const std::string& text, int timeoutMs)
{
    if (text.empty())
        return true;
    // Only the tail that could begin a match across two blocks is kept between blocks.
    std::string seen;
    bool found = false;
    const QMetaObject::Connection c
        = QObject::connect(&port, &serial::TSerialDriver::OnReceiveData, [&](const char* data, int size) {
              if (found || size <= 0)
                  return;
              seen.append(data, size_t(size));
              if (seen.find(text) != std::string::npos) {
                  found = true;
                  return;
              }
              if (seen.size() >= text.size())
                  seen.erase(0, seen.size() - (text.size() - 1));
          });
    waitWhileRunning(runner, timeoutMs, [&found] { return found; });
    QObject::disconnect(c);
    return found;
}

std::string comReadLnWait(TScriptRunner& runner, int timeoutMs)
{
    rx::TRxSlots& rxs = runner.side().rxSlots();
    if (waitWhileRunning(runner, timeoutMs, [&rxs] { return !rxs.LineQueue.empty(); }) != TWaitEnd::Met)
        return {};
    std::string line = std::move(rxs.LineQueue.front());
    rxs.LineQueue.pop_front();
    return line;
}

void RegisterDialogueRoutines(TKsEngine& engine)
{
    for (std::string_view declaration : kDialogueRoutineDeclarations)
        engine.RegisterRoutine(&ScriptDialogueCall, declaration);
}

uint16_t ScriptDialogueCall(TKsEngine*, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    auto* runner = static_cast<TScriptRunner*>(hostData);
    if (!runner || !routine)
        return 0;
    if (routine->Name == "COMWAITFOR") {
        const bool found = comWaitFor(*runner, runner->side().SerialDriver(),
            GetString(Deref(args->Get(0))), int(GetInteger(Deref(args->Get(1)))));
        SetBoolean(result, found);
    } else if (routine->Name == "COMREADLNWAIT") {
        SetString(result, comReadLnWait(*runner, int(GetInteger(Deref(args->Get(0))))));
    }
    return 0;
}

} // namespace host
