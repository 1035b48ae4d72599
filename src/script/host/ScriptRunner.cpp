// The script runner: engine callbacks, run state and run requests.
#include "script/host/ScriptRunner.h"

#include "script/host/HeapUsage.h"
#include "script/host/HostRoutines.h"
#include "script/lib/KsBuiltins.h"
#include "script/lib/KsConversion.h"
#include "script/lib/KsDateTime.h"
#include "script/lib/KsForms.h"
#include "script/lib/KsStdControls.h"

#include <QCoreApplication>
#include <algorithm>
#include <exception>

namespace host {

TScriptRunner::TScriptRunner(
    IScriptHostSide& side, IScriptConsole& console, IScriptRunView* view, std::function<void()> pumpEvents)
    : m_side(side)
    , m_console(console)
    , m_view(view)
    , m_pump(std::move(pumpEvents))
    , m_engine(this)
{
    if (!m_pump)
        m_pump = [] { QCoreApplication::processEvents(); };
    m_engine.OnRunLine = [](void* hostData, TKsEngine*, int32_t) -> uint16_t {
        return static_cast<TScriptRunner*>(hostData)->statementHook();
    };
    // The engine counts the statements of a stride itself and asks statementHook at its end,
    // or at the next statement once a stop has been asked for (m_countdown set to 0).
    m_engine.LineCountdown = &m_countdown;
    m_engine.OnUses = [](void* hostData, TKsEngine*, const std::string& unitName) -> uint16_t {
        return static_cast<TScriptRunner*>(hostData)->unitHook(unitName);
    };
    m_engine.MaxBlockDepth = 1000;
    m_engine.MaxArrayLength = kMaxArrayLength;
    m_engine.MemoryBudget = kMemoryBudget;
    m_engine.MemoryInUse = heapUsageProbe();
    m_engine.OnPoll = [](void* hostData, TKsEngine*) -> uint16_t {
        return static_cast<TScriptRunner*>(hostData)->pollHook();
    };
    // Seeded once, from the time of day: the sequence goes on across runs.
    m_random.seed(uint32_t(std::chrono::system_clock::now().time_since_epoch().count()));
}

uint16_t TScriptRunner::unitHook(const std::string& unitName)
{
    if (unitName != "SYSTEM")
        return kErrUnitNotFound; // no unit but SYSTEM exists
    // The libraries, in this order.
    RegisterBuiltins(m_engine); // built-in routines with the mathematical ones
    RegisterStringListClass(m_engine);
    RegisterConversionLibrary(m_engine);
    RegisterFormsLibrary(m_engine);
    RegisterStdControlsLibrary(m_engine);
    m_engine.RegisterErrorRoutines();
    RegisterDateTimeLibrary(m_engine, &m_dateTimeHost);
    RegisterHostRoutines(m_engine);
    return 0;
}

uint16_t TScriptRunner::statementHook()
{
    // The events run at most about once a millisecond, so a tight loop spends its time in the
    // script and not in an empty event queue; a countdown spares the clock read in between (the
    // engine counts it down, and calls here when it has run out).
    if (--m_countdown <= 0) [[unlikely]]
        pumpWhenDue();
    if (m_state == srIdle || m_aborting)
        return kErrStop;
    return 0;
}

uint16_t TScriptRunner::pollHook()
{
    // Inside one long statement the events run as they do between statements, at most about
    // once a millisecond, and a Stop ends the statement.
    if (std::chrono::steady_clock::now() - m_lastPump >= kPumpInterval) {
        m_pump();
        m_lastPump = std::chrono::steady_clock::now();
    }
    if (m_state == srIdle || m_aborting)
        return kErrStop;
    return 0;
}

void TScriptRunner::pumpWhenDue()
{
    using namespace std::chrono;
    const steady_clock::time_point now = steady_clock::now();
    const auto sinceRead = duration_cast<nanoseconds>(now - m_lastRead).count();
    auto untilDue = duration_cast<nanoseconds>(m_lastPump + kPumpInterval - now).count();
    steady_clock::time_point after = now;
    if (untilDue <= 0) {
        m_pump();
        after = m_lastPump = steady_clock::now();
        untilDue = duration_cast<nanoseconds>(kPumpInterval).count();
    }
    // The statements of the last stride took sinceRead: scale the stride to the time until the
    // next pump is due, growing at most fourfold at a time (one quick stride proves little).
    const double perStatement = double(std::max<int64_t>(sinceRead, 1)) / m_stride;
    const double fit = double(untilDue) / perStatement;
    m_stride = int32_t(std::clamp(fit, 1.0, std::min(4.0 * m_stride, double(kMaxStride))));
    m_countdown = m_stride;
    m_lastRead = after;
}

void TScriptRunner::changed()
{
    if (m_view)
        m_view->runStateChanged();
}

TScriptRunner::TRequest TScriptRunner::requestRun(const std::function<std::string()>& source)
{
    if (m_state == srRunning)
        return TRequest::Ignored;
    if (m_inEngine) {
        // A stopped run is still unwinding below us: start when it has ended.
        if (!m_held) {
            m_held = true;
            changed();
        }
        return TRequest::Held;
    }
    do {
        m_held = false;
        runOnce(source());
    } while (m_held);
    return TRequest::Ran;
}

void TScriptRunner::stop()
{
    const bool wasHeld = m_held;
    m_held = false;
    if (m_state != srIdle || wasHeld) {
        m_state = srIdle;
        m_countdown = 0; // a run sees it at its next statement
        changed();
    }
}

void TScriptRunner::abortRun(const QString& message)
{
    if (!m_inEngine || m_aborting)
        return;
    m_aborting = true;
    m_countdown = 0; // seen at the next statement
    m_abortMessage = message;
}

int32_t TScriptRunner::random(int32_t below)
{
    if (below < 1)
        return 0;
    return std::uniform_int_distribution<int32_t>(0, below - 1)(m_random);
}

std::string TScriptRunner::errorReport(const TKsEngine& engine)
{
    return "Error: " + engine.ErrorModule() + "(" + std::to_string(engine.ErrorPos()) + ") "
        + TKsEngine::ErrorText(engine.ErrorCode(), engine.ErrorParam());
}

void TScriptRunner::runOnce(const std::string& text)
{
    m_state = srRunning;
    m_aborting = false;
    m_abortMessage.clear();
    changed();
    if (m_view)
        m_view->runBegins();
    m_inEngine = true;
    bool thrown = false;
    try {
        m_engine.LoadText(text);
        if (m_engine.ErrorCode() == 0) {
            if (m_view)
                m_view->scriptStarted();
            m_lastPump = m_lastRead = std::chrono::steady_clock::now();
            m_stride = m_countdown = 1;
            m_engine.RunScript();
        }
        if (!m_aborting) {
            if (m_engine.ErrorCode() != 0) {
                if (m_view)
                    m_view->scriptFailed(errorReport(m_engine), m_engine.ErrorPos());
            } else if (m_view) {
                m_view->scriptFinished();
            }
        }
    } catch (const std::exception& e) {
        // Nothing is meant to leave the engine; should something do, the run ends as a failed
        // host routine does and the next load resets the engine.
        thrown = true;
        m_aborting = true;
        m_abortMessage = QString::fromLocal8Bit(e.what());
    }
    m_state = srIdle;
    if (!thrown)
        m_engine.Cleanup();
    m_inEngine = false;
    changed();
    if (m_aborting) {
        m_aborting = false;
        if (m_view)
            m_view->scriptAborted(m_abortMessage);
    }
}

} // namespace host
