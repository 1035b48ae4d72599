// The receive path's logic in one piece for the main window to own: options, slots, the
// display model, the log writer and the dispatcher that ties them together.
#pragma once

#include "rx/LogWriter.h"
#include "rx/ReceiveDispatcher.h"
#include "rx/RxClock.h"
#include "rx/RxDisplayModel.h"
#include "rx/RxSettings.h"

namespace rx {

class TReceivePath {
public:
    explicit TReceivePath(IRxClock& clock)
        : m_clock(clock)
        , m_log(clock)
        , m_dispatcher(m_settings, m_slots, m_display, m_log, clock)
    {
    }
    TReceivePath(const TReceivePath&) = delete;
    TReceivePath& operator=(const TReceivePath&) = delete;

    TRxSettings& settings() { return m_settings; }
    TRxSlots& rxSlots() { return m_slots; }
    TRxDisplayModel& display() { return m_display; }
    TLogWriter& log() { return m_log; }
    TReceiveDispatcher& dispatcher() { return m_dispatcher; }
    IRxClock& clock() { return m_clock; }

private:
    IRxClock& m_clock;
    TRxSettings m_settings;
    TRxSlots m_slots;
    TRxDisplayModel m_display;
    TLogWriter m_log;
    TReceiveDispatcher m_dispatcher;
};

} // namespace rx
