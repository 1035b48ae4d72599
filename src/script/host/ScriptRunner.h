// The script runner: the program's one engine with its two host callbacks, the run state,
// run requests held back while the engine is busy, and the run's outcome for a view.
#pragma once

#include "script/engine/KsEngine.h"
#include "script/host/QtDateTimeHost.h"
#include "script/host/ScriptHostSide.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace host {

// The program-wide run state the macro encoder reads.
enum TScriptRunState : uint8_t { srIdle = 0, srRunning = 1 };

// What a run tells whoever shows it. Every call comes from inside requestRun().
class IScriptRunView {
public:
    virtual ~IScriptRunView() = default;
    // ScriptRunState() or runHeld() changed: Run and Stop follow them.
    virtual void runStateChanged() { }
    // A run begins (the debug pane is emptied); the load follows.
    virtual void runBegins() { }
    // The text loaded without error; the script runs now.
    virtual void scriptStarted() { }
    // The load or the run failed: report is "Error: MODULE(POS) TEXT"; position is the byte
    // offset of the offending token in the text that was loaded (-1 when there is none).
    virtual void scriptFailed(const std::string& report, int32_t position)
    {
        (void)report;
        (void)position;
    }
    // The script ended (also when it was stopped).
    virtual void scriptFinished() { }
    // A host routine failed in a way that ends the run (a file that cannot be written). Called
    // after the run state is back to idle and the engine is cleaned up; message carries the
    // system's reason.
    virtual void scriptAborted(const QString& message) { (void)message; }
};

// Owns the engine for the program's whole life. Each run loads the text afresh, so every run
// starts from fresh globals, types and routines; the engine is cleaned up after every run.
//
// The engine is never entered twice: a run request that comes while a run is active does
// nothing, and one that comes while a stopped run is still unwinding (inside a Delay, a message
// box) is held back and starts as soon as that run has ended. Stop cancels a held request.
class TScriptRunner {
public:
    // pumpEvents lets pending UI events run; the default is QCoreApplication::processEvents.
    // view may be null. All three must outlive the runner.
    TScriptRunner(IScriptHostSide& side, IScriptConsole& console, IScriptRunView* view = nullptr,
        std::function<void()> pumpEvents = {});
    TScriptRunner(const TScriptRunner&) = delete;
    TScriptRunner& operator=(const TScriptRunner&) = delete;

    TKsEngine& Engine() { return m_engine; }
    uint8_t ScriptRunState() const { return m_state; }
    // True while the engine is loading, running or unwinding a script.
    bool engineBusy() const { return m_inEngine; }
    // True while a run request waits for the previous run to end.
    bool runHeld() const { return m_held; }

    enum class TRequest { Ignored, Held, Ran };
    // The Run button. source gives the text at the moment its run starts. A held request's own
    // source is not kept (it may refer to a frame that has returned by then): the held run reads
    // the source of the request that is unwinding below it, which for every caller is the same
    // editor or script text. Returns when the run, and any run held back meanwhile, has ended;
    // Held when it was held back for the run that is unwinding below it.
    TRequest requestRun(const std::function<std::string()>& source);
    // The Stop button: a running script ends at its next statement; a held request is dropped.
    void stop();
    // Ends the running script as a Stop does and has the view report message once the run is
    // over. The first message of a run is kept.
    void abortRun(const QString& message);
    bool aborting() const { return m_aborting; }

    // The routines' services.
    IScriptHostSide& side() { return m_side; }
    IScriptConsole& console() { return m_console; }
    // A pseudo-random number 0 <= r < below (0 when below < 1), from the generator seeded once
    // when the runner was created.
    int32_t random(int32_t below);

    // "Error: " + module + "(" + position + ") " + the code's text.
    static std::string errorReport(const TKsEngine& engine);

    // Events are pumped before a statement when at least this long has passed since the last
    // pump; the stop code is answered at every statement after Stop regardless. The clock is
    // read only every m_stride statements, a stride recalibrated at each read so that reads come
    // about once an interval whatever a statement costs.
    static constexpr std::chrono::microseconds kPumpInterval { 1000 };
    // Limits of one run, so that a script growing without end gets error 32778 "out of memory"
    // and the terminal goes on. 16,777,216 array elements hold a 16 MiB capture at a byte an
    // element (about 1.4 GiB of values, so the budget below is met first); 1 GiB of heap for the
    // values a run grows is many times what a terminal script needs, and leaves the receive
    // buffer and the windows room on a machine with a few GiB.
    static constexpr int32_t kMaxArrayLength = 16 * 1024 * 1024;
    static constexpr size_t kMemoryBudget = size_t(1) << 30;
    static constexpr int32_t kMaxStride = 1 << 20;

private:
    void runOnce(const std::string& text);
    uint16_t unitHook(const std::string& unitName);
    uint16_t statementHook();
    uint16_t pollHook();
    void pumpWhenDue();
    void changed();

    IScriptHostSide& m_side;
    IScriptConsole& m_console;
    IScriptRunView* m_view;
    std::function<void()> m_pump;
    TQtDateTimeHost m_dateTimeHost; // outlives every run of the engine below
    TKsEngine m_engine;
    uint8_t m_state = srIdle;
    bool m_inEngine = false;
    bool m_held = false;
    bool m_aborting = false;
    QString m_abortMessage;
    std::chrono::steady_clock::time_point m_lastPump {};
    std::chrono::steady_clock::time_point m_lastRead {}; // the clock's last read by the hook
    int32_t m_stride = 1; // statements between two clock reads
    int32_t m_countdown = 1; // statements left until the next read
    std::mt19937 m_random;
};

} // namespace host
