// Pieces the UI load benchmarks share: the stream of text lines they pour in and a timer that
// measures how late the UI thread gets.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <string>

namespace testsupport {

// 1 MiB of printable lines of 0..100 characters with CR LF ends (the same every run); its
// length is a whole number of lines, so the stream repeats it seamlessly.
std::string makeLinePattern();

// A 10 ms precise timer on the UI thread; worstLateMs() is the most a tick came late, ticks()
// how many came (the first tick is not counted as late).
class UiLatenessMeter {
public:
    static constexpr int kIntervalMs = 10;

    UiLatenessMeter();
    void start();
    void stop() { m_tick.stop(); }
    qint64 worstLateMs() const { return m_worstLate; }
    long long ticks() const { return m_ticks; }

private:
    QTimer m_tick;
    QElapsedTimer m_sinceTick;
    qint64 m_worstLate = 0;
    long long m_ticks = 0;
};

} // namespace testsupport
