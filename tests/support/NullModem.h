// A null-modem line for tests: two pty pairs whose masters a relay thread joins, so that two
// programs that each open a serial device (a slave) talk as over a crossed cable. A program
// that is not ours may instead write into a pipe (farOutput): a pty shares its queues between
// both ends, so a flush of a program's own output there would discard bytes a real line had
// already carried (lrzsz flushes its output as it exits, right after its last ACK).
#pragma once

#include "support/Pty.h"

#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <string>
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
        return process.waitForStarted(5000);
    }

private:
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
            for (int i = 0; i < 3; ++i) {
                Way& w = ways[i];
                p[i] = { w.pending.empty() ? w.from : w.to, short(w.pending.empty() ? POLLIN : POLLOUT), 0 };
            }
            if (::poll(p, 3, 20) <= 0)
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
    std::thread m_thread;
};

} // namespace testsupport
