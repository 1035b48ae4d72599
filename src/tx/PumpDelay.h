// The wait every transmit path uses: it keeps the event loop running while it waits.
#pragma once

namespace tx {

// Waits at least ms milliseconds while processing the events that arrive meanwhile; pending
// events are processed at least once, also for 0 or a negative value. Between events it
// sleeps in the event dispatcher until the next event or the deadline, so a long wait costs
// no CPU. Handlers run inside the wait (timers, received data, clicks) and may send too.
// Without a QCoreApplication it simply sleeps.
void PumpDelay(int ms);

} // namespace tx
