// A null-modem line for tests: two pty pairs whose masters a relay thread joins, so that two
// programs that each open a serial device (a slave) talk as over a crossed cable. A program
// that is not ours may instead write into a pipe (farOutput): a pty shares its queues between
// both ends, so a flush of a program's own output there would discard bytes a real line had
// already carried (lrzsz flushes its output as it exits, right after its last ACK).
//
// A line also takes time to carry a block, and some programs (lrzsz's receivers) flush their
// input right after each answer they write: an answer to that answer which arrived sooner than a
// wire could bring it would be thrown away, and the block would wait for a timeout and a resend.
// So bytes for a program started on the far end are held until it waits to read them.
#pragma once

#include "support/Pty.h"

#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

class NullModem {
public:
    NullModem()
    {
        if (::pipe(m_pipe) != 0)
            m_pipe[0] = m_pipe[1] = -1;
        m_thread = std::thread([this] { run(); });
    }
    ~NullModem()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_pipe)
            if (fd >= 0)
                ::close(fd);
    }
    NullModem(const NullModem&) = delete;
    NullModem& operator=(const NullModem&) = delete;

    bool ok() const { return ours.ok() && theirs.ok() && m_pipe[0] >= 0; }
    // The write end of a pipe whose bytes arrive at ours, like bytes from theirs.
    int farOutput() const { return m_pipe[1]; }

    PtyPair ours;
    PtyPair theirs;

    // Starts program (found on PATH; false when it is not there) in folder, its standard input
    // the far slave and its standard output the pipe; standard error stays with the process.
    bool startOnFarEnd(
        QProcess& process, const QString& program, const QStringList& args, const QString& folder)
    {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return false;
        const std::string tty = theirs.slavePath();
        const int out = farOutput();
        process.setChildProcessModifier([tty, out] {
            const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0)
                ::_exit(126);
            ::dup2(fd, 0);
            ::dup2(out, 1);
            ::close(fd);
        });
        process.setWorkingDirectory(folder);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(path, args);
        if (!process.waitForStarted(5000))
            return false;
        m_farPid = pid_t(process.processId());
        return true;
    }

private:
    // True while the process is blocked reading its standard input (or waiting in poll or
    // select), i.e. past any flush that came before that read.
    static bool waitsForInput(pid_t pid)
    {
        char path[48];
        std::snprintf(path, sizeof path, "/proc/%d/syscall", int(pid));
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        char text[160];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0)
            return false;
        text[got] = '\0';
        long number = -1;
        unsigned long firstArgument = 1;
        // "running" while it runs; else the call's number and its arguments in hex.
        if (std::sscanf(text, "%ld %lx", &number, &firstArgument) != 2)
            return false;
        if (number == SYS_read)
            return firstArgument == 0;
        return number == SYS_ppoll || number == SYS_pselect6
#ifdef SYS_poll
            || number == SYS_poll
#endif
#ifdef SYS_select
            || number == SYS_select
#endif
            ;
    }

    void run()
    {
        if (!ok())
            return;
        struct Way {
            int from, to;
            std::string pending;
        } ways[3] = { { ours.masterFd(), theirs.masterFd(), {} }, { theirs.masterFd(), ours.masterFd(), {} },
            { m_pipe[0], ours.masterFd(), {} } };
        char buf[65536];
        while (!m_stop) {
            pollfd p[3];
            bool held = false;
            for (int i = 0; i < 3; ++i) {
                Way& w = ways[i];
                p[i] = { w.pending.empty() ? w.from : w.to, short(w.pending.empty() ? POLLIN : POLLOUT), 0 };
            }
            // ways[0] leads to the far end: its bytes wait while a far program is busy.
            const pid_t far = m_farPid;
            if (!ways[0].pending.empty() && far > 0 && !waitsForInput(far)) {
                p[0].fd = -1; // poll skips it
                held = true;
            }
            const timespec wait = held ? timespec { 0, 200000 } : timespec { 0, 20000000 };
            if (::ppoll(p, 3, &wait, nullptr) <= 0)
                continue;
            for (int i = 0; i < 3; ++i) {
                Way& w = ways[i];
                if (!(p[i].revents & (POLLIN | POLLOUT)))
                    continue;
                if (w.pending.empty()) {
                    const ssize_t got = ::read(w.from, buf, sizeof buf);
                    if (got > 0)
                        w.pending.assign(buf, size_t(got));
                } else {
                    const ssize_t put = ::write(w.to, w.pending.data(), w.pending.size());
                    if (put > 0)
                        w.pending.erase(0, size_t(put));
                }
            }
        }
    }

    int m_pipe[2] = { -1, -1 };
    std::atomic<bool> m_stop { false };
    std::atomic<pid_t> m_farPid { 0 };
    std::thread m_thread;
};

} // namespace testsupport
