// The XMODEM and YMODEM sender and receiver.
#include "tx/XModem.h"

#include "common/BoundedFile.h"
#include "tx/Crc.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace tx {

namespace {

// Progress signals closer together than this are dropped unless forced, so a fast link does not
// flood the receiver of the signal with one per block.
constexpr int kProgressEveryMs = 100;
constexpr int kCancelLength = 8; // CAN bytes we send; two in a row cancel
constexpr int kEndAckMs = 1000; // the wait for the ACK of YMODEM's closing empty header

// A 128-byte block carries up to this much of a file's tail before a 1K block pays off.
constexpr qint64 k1kThreshold = 896;

// The sum wraps at 256: bytes 200 and 100 give 300, kept as 44. Going through an unsigned byte
// keeps chars above 127 from being added as negative values.
std::uint8_t sum8(const std::string& data)
{
    std::uint8_t s = 0;
    for (char c : data)
        s = std::uint8_t(s + std::uint8_t(c));
    return s;
}

// The block frame: SOH or STX, number, its complement, the data (padded to its size), check.
std::string frame(std::uint8_t number, std::string data, int size, char pad, bool crc)
{
    // The length is fixed before the check is computed, so the check covers the padding too. Data
    // longer than size would be cut here; callers pass at most size bytes.
    data.resize(size_t(size), pad);
    std::string b;
    b.reserve(size_t(size) + 5);
    b += char(size == 1024 ? 0x02 : 0x01);
    b += char(number);
    // Number and complement add up to 255, which blockComplete tests on the other side: block 1
    // carries 254, block 200 carries 55.
    b += char(std::uint8_t(255 - number));
    b += data;
    if (crc) {
        const std::uint16_t c = crc16Xmodem(data);
        // The high byte goes first; blockComplete puts the two together in the same order. With a
        // CRC a 128-byte block takes 133 bytes on the wire, with a sum 132.
        b += char(c >> 8);
        b += char(c & 0xFF);
    } else {
        b += char(sum8(data));
    }
    return b;
}

// Rounds up to whole seconds, so 1500 ms reads "2" and a wait shorter than a second does not read
// "0".
QString seconds(int ms)
{
    return QString::number((ms + 999) / 1000);
}

} // namespace

QString protocolName(TTransferProtocol protocol)
{
    switch (protocol) {
    case TTransferProtocol::Xmodem1k:
        return QStringLiteral("XMODEM-1K");
    case TTransferProtocol::Ymodem:
        return QStringLiteral("YMODEM");
    case TTransferProtocol::XmodemChecksum:
    case TTransferProtocol::XmodemCrc:
        break;
    }
    return QStringLiteral("XMODEM");
}

// ---------------------------------------------------------------------------------------------
// TTransferSession

TTransferSession::TTransferSession(
    ITransferLink& link, TTransferProtocol protocol, const TTransferTimings& timings, QObject* parent)
    : QObject(parent)
    , m_timings(timings)
    , m_link(link)
    , m_protocol(protocol)
{
    // Each wait is armed afresh by the step that begins it, so a deadline fires once and does not
    // repeat by itself.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TTransferSession::onTimer);
    m_progressClock.start();
}

TTransferSession::~TTransferSession() = default;

// Returns how many bytes the session took. Bytes behind the one that ended it are left to the
// caller: if the third of ten ends it, the result is 3. While draining, bytes are swallowed and
// still count as taken.
int TTransferSession::receive(const char* data, int size)
{
    for (int i = 0; i < size; ++i) {
        if (m_state == State::Ended)
            return i;
        if (m_state == State::Running)
            takeByte(std::uint8_t(data[i]));
    }
    if (m_state == State::Draining) {
        // The peer is still talking: wait for quiet, but not for ever.
        if (m_drainClock.elapsed() < 4 * qint64(m_timings.drainMs))
            arm(m_timings.drainMs);
    } else if (m_state == State::Running) {
        // Runs once per chunk, after its last byte, so the step reached by then decides whether
        // the timer is restarted.
        chunkTaken();
    }
    return size;
}

void TTransferSession::cancel()
{
    if (m_state != State::Running)
        return;
    finish(TTransferResult::Status::Cancelled,
        label() + QStringLiteral("cancelled after %1 bytes").arg(m_result.bytes), true);
}

void TTransferSession::linkLost(const QString& reason)
{
    if (m_state == State::Ended)
        return;
    // Nothing queued can reach the peer any more. For the same reason the finish below asks for no
    // cancel bytes and skips the draining.
    m_out.clear();
    if (m_state == State::Draining) {
        endNow(); // the cancel's own result stays
        return;
    }
    QString text = label() + QStringLiteral("the port was closed after %1 bytes").arg(m_result.bytes);
    if (!reason.isEmpty())
        text += QStringLiteral(" (%1)").arg(reason);
    finish(TTransferResult::Status::Failed, text);
}

// Bytes are queued and written from the event loop, not inside the handler that answers. Several
// sends in one handler go out as one write, such as the ACK and "C" after a YMODEM header.
void TTransferSession::send(const std::string& bytes)
{
    m_out += bytes;
    if (!m_flushQueued && !m_flushing) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, &TTransferSession::flush, Qt::QueuedConnection);
    }
}

void TTransferSession::flush()
{
    m_flushQueued = false;
    if (m_flushing)
        return;
    m_flushing = true;
    // The write may run the event loop, and the session can be deleted in there; no member may be
    // touched after it until this pointer has been checked.
    QPointer<TTransferSession> self(this);
    // A write may wait for room with the event loop running; what is answered meanwhile joins
    // the queue and goes out in the next round.
    while (!m_out.empty()) {
        std::string chunk;
        // The queue is emptied before the write, so bytes added during it are neither lost nor
        // sent twice.
        chunk.swap(m_out);
        const bool written = m_link.write(chunk.data(), int(chunk.size()));
        if (!self)
            return;
        if (!written) {
            m_out.clear();
            // Must be cleared before endNow or finish below: endNow does not queue the finished
            // signal while a flush is marked as running, and this flush returns without another
            // chance to do so.
            m_flushing = false;
            if (m_state == State::Ended)
                queueFinished(); // the link was lost during the write: its result stands
            else if (m_state == State::Draining)
                endNow();
            else if (m_state == State::Running) {
                QString text = label()
                    + QStringLiteral("could not write to the port after %1 bytes").arg(m_result.bytes);
                const QString reason = m_link.writeError();
                if (!reason.isEmpty())
                    text += QStringLiteral(" (%1)").arg(reason);
                finish(TTransferResult::Status::Failed, text);
            }
            return;
        }
    }
    m_flushing = false;
    // The session may have ended while bytes were still queued. endNow left the signal to this
    // place, so finished comes after the last ACK has been written.
    if (m_state == State::Ended)
        queueFinished();
}

// Restarting replaces the deadline that was running, so there is one wait at a time. Zero or
// negative times become 1 ms.
void TTransferSession::arm(int ms)
{
    m_timer.start(std::max(ms, 1));
}

// Counts across calls, and any other byte starts the count again: CAN, ACK, CAN does not cancel. A
// single CAN may be line noise, so it has no effect by itself.
bool TTransferSession::cancelSeen(std::uint8_t b)
{
    if (b != CAN) {
        m_cans = 0;
        return false;
    }
    return ++m_cans >= 2;
}

// The one way out of Running. The result is stored here and later calls return at once, so a
// timeout or lost link during draining cannot replace it. With sendCancel the session first goes
// to Draining and ends when the peer falls quiet; without it, it ends at once.
void TTransferSession::finish(TTransferResult::Status status, const QString& message, bool sendCancel)
{
    if (m_state != State::Running)
        return; // the first end stays
    disarm();
    m_result.status = status;
    m_result.message = message;
    ending();
    if (sendCancel) {
        send(std::string(kCancelLength, char(CAN)));
        m_state = State::Draining;
        m_drainClock.start();
        arm(m_timings.drainMs);
        return;
    }
    endNow();
}

void TTransferSession::endNow()
{
    m_state = State::Ended;
    disarm();
    // With a flush queued or running, the finished signal is left to flush, which raises it after
    // the remaining bytes are out.
    if (!m_flushing && !m_flushQueued)
        queueFinished();
}

// The signal is emitted at most once, and from the event loop rather than from within receive,
// cancel or a write, so a slot does not run in the middle of a session method. If the session is
// deleted first, Qt drops the queued call.
void TTransferSession::queueFinished()
{
    if (m_finishQueued)
        return;
    m_finishQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_finished = true;
            emit finished();
        },
        Qt::QueuedConnection);
}

void TTransferSession::onTimer()
{
    if (m_state == State::Draining)
        endNow();
    else if (m_state == State::Running)
        timedOut();
}

// The first and last reports of a file are forced, because the throttle could otherwise swallow
// the final byte count.
void TTransferSession::reportProgress(qint64 done, qint64 total, const QString& file, bool force)
{
    if (!force && m_progressClock.elapsed() < kProgressEveryMs)
        return;
    m_progressClock.restart();
    emit progress(done, total, file);
}

// ---------------------------------------------------------------------------------------------
// TXmodemSender

TXmodemSender::TXmodemSender(ITransferLink& link, TTransferProtocol protocol, const QStringList& files,
    const TTransferTimings& timings, QObject* parent)
    : TTransferSession(link, protocol, timings, parent)
    , m_files(files)
{
    if (protocol != TTransferProtocol::Ymodem && m_files.size() > 1)
        m_files = m_files.mid(0, 1); // XMODEM carries one file
}

// Gives an empty string once m_index has passed the last file, which is the case when the batch is
// being closed.
QString TXmodemSender::currentPath() const
{
    return m_files.value(m_index);
}

QString TXmodemSender::currentName() const
{
    return QFileInfo(currentPath()).fileName();
}

void TXmodemSender::start()
{
    if (m_files.isEmpty()) {
        finish(TTransferResult::Status::Failed, label() + QStringLiteral("no file to send"));
        return;
    }
    // Every file must be readable before the receiver is kept waiting for one.
    // A named pipe or a device is refused here: opening one could wait for ever.
    for (const QString& path : m_files) {
        QFile f;
        QString why;
        if (!common::openRegularFile(f, path, QIODevice::ReadOnly, &why)) {
            finish(TTransferResult::Status::Failed,
                label() + QStringLiteral("cannot read %1: %2").arg(path, why));
            return;
        }
    }
    // The test opens above are closed again as each QFile goes out of scope; just the first file
    // stays open from here.
    if (!openNext())
        return;
    m_step = Step::WaitStart;
    arm(m_timings.startMs);
}

bool TXmodemSender::openNext()
{
    m_file.close();
    QString why;
    if (!common::openRegularFile(m_file, currentPath(), QIODevice::ReadOnly, &why)) {
        // In WaitStart the receiver has had no answer yet, so no cancel goes out. When a later
        // YMODEM file cannot be opened, the step is WaitNextHeader and the waiting receiver is
        // told to stop.
        finish(TTransferResult::Status::Failed,
            label() + QStringLiteral("cannot read %1: %2").arg(currentPath(), why),
            m_step != Step::WaitStart);
        return false;
    }
    m_fileSize = m_file.size();
    m_fileSent = 0;
    // Data blocks count from 1 in each file; number 0 is the YMODEM header. On the wire the number
    // is one byte, so 255 is followed by 0.
    m_blockNo = 1;
    return true;
}

void TXmodemSender::takeByte(std::uint8_t b)
{
    // Checked before the step is looked at, so the receiver can cancel during any wait. Other
    // bytes that a step does not expect are ignored and do not extend its deadline.
    if (cancelSeen(b)) {
        finish(TTransferResult::Status::PeerCancelled,
            label() + QStringLiteral("the receiver cancelled after %1 bytes").arg(m_result.bytes));
        return;
    }
    const bool request = b == CRC_REQUEST || b == NAK;
    switch (m_step) {
    case Step::WaitStart:
        if (!request)
            return;
        // The receiver's first request settles the check for the whole session: "C" means CRC, NAK
        // means the plain sum, which also rules out 1K blocks in sendNextBlock.
        m_crc = b == CRC_REQUEST;
        m_tries = 0;
        if (protocol() == TTransferProtocol::Ymodem)
            sendHeader();
        else
            sendNextBlock();
        return;
    case Step::WaitHeaderAck:
        if (b == ACK) {
            // m_tries is not reset yet. If the "C" for the data never comes, timedOut sends the
            // header again, and those rounds must go on counting towards the limit.
            m_step = Step::WaitDataStart;
            arm(m_timings.replyMs);
        } else if (b == NAK) {
            resend();
        }
        return;
    case Step::WaitDataStart:
        if (request) {
            m_tries = 0;
            sendNextBlock();
        }
        return;
    case Step::WaitBlockAck:
        // A "C" here is a prompt that crossed the first block: answering it would send a block
        // twice and take its second ACK for the next one.
        if (b == ACK) {
            // Bytes count once they are acknowledged, and without padding: a 300-byte file in
            // 128-byte blocks adds 128, 128 and 44.
            m_fileSent += m_blockData;
            m_result.bytes += m_blockData;
            ++m_blockNo;
            m_tries = 0;
            reportProgress(m_fileSent, m_fileSize, currentName());
            sendNextBlock();
        } else if (b == NAK) {
            resend();
        }
        return;
    case Step::WaitEotAck:
        if (b == ACK)
            fileDone();
        else if (b == NAK)
            resend();
        return;
    case Step::WaitNextHeader:
        if (!request)
            return;
        m_tries = 0;
        // The index moves on when the receiver asks for the next header, not when the file ends,
        // so messages and progress in between still name the finished file.
        ++m_index;
        if (m_index < m_files.size()) {
            if (openNext())
                sendHeader();
        } else {
            m_endOfBatch = true;
            sendHeader();
        }
        return;
    case Step::WaitEndAck:
        if (b == ACK)
            batchDone();
        else if (b == NAK)
            send(m_block);
        // The timer is not restarted, so repeated NAKs cannot hold the batch open beyond the short
        // wait set in sendHeader.
        return;
    }
}

void TXmodemSender::timedOut()
{
    switch (m_step) {
    case Step::WaitStart:
        // No receiver has shown itself, so there is nobody to cancel.
        finish(TTransferResult::Status::Failed,
            label()
                + QStringLiteral("no receiver asked for the file within %1 s")
                      .arg(seconds(m_timings.startMs)));
        return;
    case Step::WaitDataStart:
        m_step = Step::WaitHeaderAck; // the receiver may not have seen the header
        resend();
        return;
    case Step::WaitNextHeader:
        finish(TTransferResult::Status::Failed,
            label() + QStringLiteral("the receiver did not ask for the next file"), true);
        return;
    case Step::WaitEndAck:
        // Silence counts as success here, since the files themselves have been acknowledged.
        batchDone();
        return;
    case Step::WaitHeaderAck:
    case Step::WaitBlockAck:
    case Step::WaitEotAck:
        resend();
        return;
    }
}

void TXmodemSender::batchDone()
{
    finish(TTransferResult::Status::Done,
        label()
            + QStringLiteral("sent %1 %2, %3 bytes")
                  .arg(m_result.files.size())
                  .arg(m_result.files.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                  .arg(m_result.bytes));
}

void TXmodemSender::sendHeader()
{
    std::string data;
    // The header holds the name, a NUL, the size in decimal, a space and the modification time in
    // octal seconds. At the end of the batch data stays empty, so the block is 128 NULs, which the
    // receiver reads as "no more files".
    if (!m_endOfBatch) {
        const QFileInfo info(currentPath());
        data = info.fileName().toUtf8().toStdString();
        data += '\0';
        data += std::to_string(m_fileSize);
        data += ' ';
        const qint64 mtime = info.lastModified().toSecsSinceEpoch();
        data += QString::number(mtime, 8).toStdString();
    }
    const int size = data.size() > 128 ? 1024 : 128;
    if (data.size() > 1024)
        data.resize(1024); // a name this long is cut; the receiver reads up to the NUL
    m_block = frame(0, data, size, '\0', m_crc);
    m_blockData = 0;
    // The step is chosen here because both kinds of header share this code, but only one of them
    // is followed by data.
    m_step = m_endOfBatch ? Step::WaitEndAck : Step::WaitHeaderAck;
    send(m_block);
    // Some receivers end the batch without acknowledging its empty header: every file was
    // acknowledged already, so a short wait for that ACK is enough.
    arm(m_endOfBatch ? std::min(m_timings.replyMs, kEndAckMs) : m_timings.replyMs);
}

void TXmodemSender::sendNextBlock()
{
    const bool may1k
        = m_crc && (protocol() == TTransferProtocol::Xmodem1k || protocol() == TTransferProtocol::Ymodem);
    const qint64 left = m_fileSize - m_fileSent;
    // With 1100 bytes left a 1K block goes out, and the 76 that remain fit one of 128. With 896
    // left, seven 128-byte blocks carry them exactly; with 897, one padded 1K block is used.
    const int size = may1k && left > k1kThreshold ? 1024 : 128;
    const QByteArray piece = m_file.read(size);
    // An empty read means either the end of the file or a read error, and the two must be told
    // apart: an EOT after an error would make the receiver take a cut file for a whole one. An
    // empty file gets its EOT straight away.
    if (piece.isEmpty()) {
        if (m_file.error() != QFileDevice::NoError) {
            finish(TTransferResult::Status::Failed,
                label() + QStringLiteral("cannot read %1: %2").arg(currentPath(), m_file.errorString()),
                true);
            return;
        }
        m_block = std::string(1, char(EOT));
        m_blockData = 0;
        m_step = Step::WaitEotAck;
        writeBlock();
        return;
    }
    m_block = frame(m_blockNo, piece.toStdString(), size, char(PAD), m_crc);
    m_blockData = piece.size();
    m_step = Step::WaitBlockAck;
    writeBlock();
}

void TXmodemSender::writeBlock()
{
    // m_block is kept unchanged until the next one is built, so resend can repeat the same bytes
    // without reading the file again.
    send(m_block);
    arm(m_timings.replyMs);
}

void TXmodemSender::resend()
{
    // The limit counts transmissions, the first one included: with retries at 3, the first two
    // failures send again and the third gives up. The count restarts at each acknowledged block.
    if (++m_tries >= m_timings.retries) {
        QString what;
        if (m_step == Step::WaitEotAck)
            what = QStringLiteral("the end of %1").arg(currentName());
        else if (m_step == Step::WaitHeaderAck || m_step == Step::WaitEndAck)
            what = QStringLiteral("the file header");
        else
            what = QStringLiteral("block %1").arg(m_blockNo);
        finish(TTransferResult::Status::Failed,
            label() + QStringLiteral("%1 was not acknowledged after %2 tries").arg(what).arg(m_tries), true);
        return;
    }
    writeBlock();
}

void TXmodemSender::fileDone()
{
    // A file is listed as sent only after its EOT was acknowledged, so a failed batch lists just
    // the completed ones.
    m_result.files << currentPath();
    reportProgress(m_fileSent, m_fileSize, currentName(), true);
    m_file.close();
    if (protocol() != TTransferProtocol::Ymodem) {
        finish(TTransferResult::Status::Done,
            label() + QStringLiteral("sent %1 bytes of %2").arg(m_result.bytes).arg(currentName()));
        return;
    }
    m_step = Step::WaitNextHeader;
    arm(m_timings.replyMs);
}

// ---------------------------------------------------------------------------------------------
// TXmodemReceiver

TXmodemReceiver::TXmodemReceiver(ITransferLink& link, TTransferProtocol protocol, const QString& target,
    const TTransferTimings& timings, QObject* parent)
    : TTransferSession(link, protocol, timings, parent)
    , m_target(target)
{
}

// Keeps what follows the last slash or backslash, so a path from the sender cannot choose a
// folder: "../../a.txt" and "C:\dir\a.txt" both become "a.txt". Returns an empty string when
// nothing usable is left, as for "dir/" or "..", and acceptHeader then refuses the file.
QString TXmodemReceiver::safeFileName(const std::string& sent)
{
    const size_t slash = sent.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? sent : sent.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return {};
    return QString::fromUtf8(base.data(), qsizetype(base.size()));
}

void TXmodemReceiver::start()
{
    // For XMODEM with CRC this is a first choice that prompt may change; for YMODEM it stays.
    m_crc = protocol() != TTransferProtocol::XmodemChecksum;
    if (protocol() == TTransferProtocol::Ymodem) {
        if (!QFileInfo(m_target).isDir()) {
            finish(
                TTransferResult::Status::Failed, label() + QStringLiteral("%1 is no folder").arg(m_target));
            return;
        }
        m_expectHeader = true;
    } else {
        // Opened before the first prompt, so a target that cannot be written is reported without
        // starting the sender. An existing file is emptied at this point, even if no sender ever
        // answers.
        if (!openFile(m_target))
            return;
        m_fileName = QFileInfo(m_target).fileName();
    }
    prompt();
}

bool TXmodemReceiver::openFile(const QString& path)
{
    closeFile();
    // A named pipe or a device is refused: opening one to write could wait for ever.
    QString why;
    if (!common::openRegularFile(m_file, path, QIODevice::WriteOnly | QIODevice::Truncate, &why)) {
        // Once a prompt has gone out a sender may be waiting for an answer, so it is told to stop;
        // before that, there is nothing to cancel.
        finish(TTransferResult::Status::Failed,
            label() + QStringLiteral("cannot write %1: %2").arg(path, why), m_promptsSent > 0);
        return false;
    }
    m_path = path;
    // Listed on opening, not on completion: after a failure the last entry may be a partly
    // received file.
    m_result.files << path;
    m_fileGot = 0;
    m_haveBlock = false;
    m_expected = 1;
    return true;
}

void TXmodemReceiver::closeFile()
{
    if (m_file.isOpen())
        m_file.close();
}

// Runs at the start, on each prompt timeout and again after every YMODEM file, where takeByte sets
// the count back to 0 first.
void TXmodemReceiver::prompt()
{
    if (m_promptsSent >= m_timings.prompts) {
        const bool first = m_result.files.isEmpty() || protocol() != TTransferProtocol::Ymodem;
        finish(TTransferResult::Status::Failed,
            first ? label()
                    + QStringLiteral("no sender started within %1 s")
                          .arg(seconds(m_timings.prompts * m_timings.promptMs))
                  : label() + QStringLiteral("the sender sent no further file header"));
        return;
    }
    // XMODEM asks for a CRC first and falls back to the plain sum for older senders.
    if (!m_modeFixed && protocol() != TTransferProtocol::Ymodem
        && protocol() != TTransferProtocol::XmodemChecksum)
        m_crc = m_promptsSent < m_timings.crcPrompts;
    // With crcPrompts at 3, the first three prompts are "C" and the later ones NAK. Once a block
    // has begun, m_modeFixed stops the switching, because the sender has already picked its check.
    sendByte(m_crc ? CRC_REQUEST : NAK);
    ++m_promptsSent;
    m_step = Step::Prompting;
    arm(m_timings.promptMs);
}

void TXmodemReceiver::takeByte(std::uint8_t b)
{
    // Inside a block each byte is data, whatever its value, so cancel, SOH and EOT are not looked
    // for. m_block leaves out the lead byte: number, complement, 128 bytes and CRC make 132.
    if (m_step == Step::InBlock) {
        m_block += char(b);
        if (int(m_block.size()) == 2 + m_blockSize + (m_crc ? 2 : 1))
            blockComplete();
        return;
    }
    if (m_step == Step::Purging)
        return;
    // Prompting or waiting for the next block.
    if (cancelSeen(b)) {
        finish(TTransferResult::Status::PeerCancelled,
            label() + QStringLiteral("the sender cancelled after %1 bytes").arg(m_result.bytes));
        return;
    }
    if (b == SOH || b == STX) {
        m_modeFixed = true;
        m_blockSize = b == STX ? 1024 : 128;
        m_block.clear();
        m_block.reserve(size_t(m_blockSize) + 4);
        m_step = Step::InBlock;
        arm(m_timings.charMs);
        return;
    }
    if (b != EOT)
        return; // line noise between blocks
    // Acknowledged before the header test, so a sender that missed the first ACK gets another and
    // can move on.
    sendByte(ACK);
    if (m_expectHeader)
        return; // the previous file's EOT again: our ACK was lost
    closeFile();
    if (protocol() != TTransferProtocol::Ymodem) {
        finish(TTransferResult::Status::Done,
            label() + QStringLiteral("received %1 bytes into %2").arg(m_fileGot).arg(m_fileName));
        return;
    }
    reportProgress(m_fileGot, m_fileSize, m_fileName, true);
    m_expectHeader = true;
    m_promptsSent = 0;
    prompt();
}

void TXmodemReceiver::chunkTaken()
{
    // The charMs limit applies to the gap between chunks, not to the whole block. In the other
    // steps the timer is left alone, so stray bytes cannot keep pushing back a prompt or a NAK.
    if (m_step == Step::InBlock || m_step == Step::Purging)
        arm(m_timings.charMs);
}

void TXmodemReceiver::blockComplete()
{
    const std::uint8_t number = std::uint8_t(m_block[0]);
    const std::uint8_t complement = std::uint8_t(m_block[1]);
    const std::string data = m_block.substr(2, size_t(m_blockSize));
    bool good = std::uint8_t(number + complement) == 0xFF;
    if (good && m_crc) {
        const std::uint16_t sent = std::uint16_t((std::uint8_t(m_block[size_t(m_blockSize) + 2]) << 8)
            | std::uint8_t(m_block[size_t(m_blockSize) + 3]));
        good = crc16Xmodem(data) == sent;
    } else if (good) {
        good = sum8(data) == std::uint8_t(m_block[size_t(m_blockSize) + 2]);
    }
    if (!good) {
        rejectBlock();
        return;
    }
    // Number and check are dropped here; acceptHeader and acceptData rely on m_block holding the
    // data alone.
    m_block = data;
    if (m_expectHeader && number == 0) {
        acceptHeader();
        return;
    }
    if (!m_expectHeader && number == m_expected) {
        acceptData();
        return;
    }
    // The block before the expected one again: our ACK was lost. After a YMODEM header that
    // is the header (block 0), which also wants its "C" again.
    const bool repeat = !m_expectHeader && number == std::uint8_t(m_expected - 1)
        && (m_haveBlock || protocol() == TTransferProtocol::Ymodem);
    if (repeat) {
        sendByte(ACK);
        if (!m_haveBlock)
            sendByte(CRC_REQUEST);
        m_step = Step::WaitBlock;
        arm(m_timings.replyMs);
        return;
    }
    // Any other number means that blocks were lost or the two sides disagree on the position;
    // asking again could not bring back a block the sender has passed, so the transfer is
    // cancelled.
    finish(TTransferResult::Status::Failed,
        m_expectHeader
            ? label() + QStringLiteral("block %1 came where a file header was expected").arg(number)
            : label()
                + QStringLiteral("block %1 came where block %2 was expected").arg(number).arg(m_expected),
        true);
}

void TXmodemReceiver::acceptHeader()
{
    const size_t nul = m_block.find('\0');
    const std::string name = m_block.substr(0, nul);
    if (name.empty()) {
        // The empty header ends the batch.
        sendByte(ACK);
        QStringList names;
        for (const QString& f : std::as_const(m_result.files))
            names << QFileInfo(f).fileName();
        finish(TTransferResult::Status::Done,
            label()
                + QStringLiteral("received %1 %2, %3 bytes")
                      .arg(names.size())
                      .arg(names.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                      .arg(m_result.bytes)
                + (names.isEmpty() ? QString()
                                   : QStringLiteral(" (%1)").arg(names.join(QStringLiteral(", ")))));
        return;
    }
    const QString safe = safeFileName(name);
    if (safe.isEmpty()) {
        finish(TTransferResult::Status::Failed,
            label()
                + QStringLiteral("refused the file name \"%1\": it names no file inside the folder")
                      .arg(QString::fromUtf8(name.data(), qsizetype(name.size()))),
            true);
        return;
    }
    // -1 means that the header gave no size. Digits are read up to the first other character, so
    // "300 1234" gives 300; the time behind it is not used.
    qint64 size = -1;
    if (nul != std::string::npos) {
        size_t i = nul + 1;
        if (i < m_block.size() && m_block[i] >= '0' && m_block[i] <= '9') {
            size = 0;
            for (; i < m_block.size() && m_block[i] >= '0' && m_block[i] <= '9'; ++i)
                size = size * 10 + (m_block[i] - '0');
        }
    }
    // The header is acknowledged after the file is open, so if opening fails the sender gets the
    // cancel rather than an ACK followed by a cancel.
    if (!openFile(QDir(m_target).filePath(safe)))
        return;
    m_fileName = safe;
    m_fileSize = size;
    m_expectHeader = false;
    m_errors = 0;
    sendByte(ACK);
    sendByte(CRC_REQUEST);
    m_step = Step::WaitBlock;
    arm(m_timings.replyMs);
    reportProgress(0, m_fileSize, m_fileName, true);
}

void TXmodemReceiver::acceptData()
{
    qint64 n = qint64(m_block.size());
    // With a size of 300 and 256 bytes already stored, 44 of the last 128 are written; blocks
    // beyond the size write nothing but are still acknowledged. Without a known size the whole
    // block is kept, padding included.
    if (m_fileSize >= 0)
        n = std::clamp<qint64>(m_fileSize - m_fileGot, 0, n); // the padding of the last block
    if (n > 0 && m_file.write(m_block.data(), n) != n) {
        finish(TTransferResult::Status::Failed,
            label() + QStringLiteral("cannot write %1: %2").arg(m_path, m_file.errorString()), true);
        return;
    }
    m_fileGot += n;
    m_result.bytes += n;
    ++m_expected;
    m_haveBlock = true;
    m_errors = 0;
    // Sent after the write has succeeded, because the sender goes on to the next block and will
    // not offer this one again.
    sendByte(ACK);
    m_step = Step::WaitBlock;
    arm(m_timings.replyMs);
    reportProgress(m_fileGot, m_fileSize, m_fileName);
}

void TXmodemReceiver::rejectBlock()
{
    // Let the rest of a damaged block pass before asking again, so it is not read as a new one.
    m_step = Step::Purging;
    // chunkTaken restarts this wait while bytes keep coming; when the line falls quiet, timedOut
    // sends the NAK through nakOrGiveUp.
    arm(m_timings.charMs);
}

void TXmodemReceiver::nakOrGiveUp(const QString& why)
{
    // Counts failures in a row, as acceptData sets the count back to 0. With retries at 10, nine
    // failures are answered with a NAK and the tenth cancels the transfer.
    if (++m_errors >= m_timings.retries) {
        finish(TTransferResult::Status::Failed,
            label() + QStringLiteral("gave up after %1 tries: %2").arg(m_errors).arg(why), true);
        return;
    }
    sendByte(NAK);
    m_step = Step::WaitBlock;
    arm(m_timings.replyMs);
}

void TXmodemReceiver::timedOut()
{
    switch (m_step) {
    case Step::Prompting:
        prompt();
        return;
    case Step::WaitBlock:
        nakOrGiveUp(QStringLiteral("no block for %1 s").arg(seconds(m_timings.replyMs)));
        return;
    case Step::InBlock:
        nakOrGiveUp(QStringLiteral("a block stopped short"));
        return;
    case Step::Purging:
        nakOrGiveUp(QStringLiteral("damaged blocks"));
        return;
    }
}

} // namespace tx
