// Pieces the UI load benchmarks share.
#include "support/UiLoad.h"

#include <algorithm>
#include <random>

namespace testsupport {

// Builds the repeatable text that load benchmarks pour in, and times how far the gaps between
// timer ticks exceed 10 ms.
std::string makeLinePattern()
{
    std::mt19937 rng(42);
    std::string out;
    while (out.size() < (1u << 20)) {
        const int len = int(rng() % 101);
        for (int i = 0; i < len; ++i)
            out.push_back(char(' ' + rng() % 95));
        out += "\r\n";
    }
    return out;
}

UiLatenessMeter::UiLatenessMeter()
{
    m_tick.setTimerType(Qt::PreciseTimer);
    m_tick.setInterval(kIntervalMs);
    QObject::connect(&m_tick, &QTimer::timeout, [this] {
        const qint64 late = m_sinceTick.elapsed() - kIntervalMs;
        // A tick 13 ms after the previous one counts as 3 ms late; restarting the clock each time
        // keeps delays from adding up.
        if (m_ticks > 0)
            m_worstLate = std::max(m_worstLate, late);
        ++m_ticks;
        m_sinceTick.restart();
    });
}

void UiLatenessMeter::start()
{
    m_sinceTick.start();
    m_tick.start();
}

} // namespace testsupport
