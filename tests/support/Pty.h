// A pseudo-terminal pair for tests: the slave path is opened by the code under test through
// the real serial backend, the test reads and writes the raw master.
#pragma once

#include <string>

namespace testsupport {

class PtyPair {
public:
    PtyPair();   // opens a raw pty pair; ok() tells whether it worked
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0; }
    const std::string& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // Writes all of data to the master (blocks until written); false on error.
    bool write(const std::string& data);
    // Reads what is available on the master within timeoutMs, up to maxBytes; may be empty.
    std::string read(int timeoutMs, size_t maxBytes = 1 << 20);
    // Reads until exactly n bytes arrived or timeoutMs passed, pumping Qt events meanwhile
    // (the code under test usually runs on the same thread).
    std::string readExactly(size_t n, int timeoutMs);
    // Closes the master: the slave side sees a hang-up, like a USB adapter pulled out.
    void closeMaster();

private:
    int m_master = -1;
    int m_slave = -1;  // kept open so the pty stays alive between openers
    std::string m_slavePath;
};

} // namespace testsupport
