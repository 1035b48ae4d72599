// The port scan over the test's own ptys, the open-failure texts and the "COMs" listing lines.
#include "serial/PortScan.h"
#include "QtPrinters.h"
#include "serial/DeviceAccess.h"
#include "serial/SerialDriver.h"
#include "support/Pty.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <ostream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace serial;
using testsupport::PtyPair;

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The loop port's name as a QString; the scans in these tests expect it as the last entry,
// whatever else is found.
const QString kLoop = QString::fromLatin1(kLoopPortName);

// The lock file name QSerialPort and the UUCP tools use for a device, in the temp folder.
QString lockFileFor(const std::string& slavePath)
{
    // A worked case: "/dev/pts/7" loses its first five characters to give "pts/7", the slash
    // becomes an underscore, and the result is "LCK..pts_7" in the temp folder.
    QString name = q(slavePath).mid(5); // without "/dev/"
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QDir::tempPath() + QLatin1String("/LCK..") + name;
}

// Gives a pid that belonged to a real process which has already ended. Use it right away, since
// the kernel may hand the number out again later.
qint64 deadPid()
{
    const pid_t child = ::fork();
    // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
    // output buffers it inherited from the test program.
    if (child == 0)
        ::_exit(0);
    // Reaping the child matters: until waitpid collects it, it stays a zombie whose pid still
    // counts as existing when probed with a signal.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace

TEST(PortScan, FreePtysAreListedInOrderThenLoop)
{
    PtyPair a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    // The first pty is passed twice and the loop port is passed as a candidate too; each must come
    // out once, with the loop port still at the end.
    const QStringList found = scanFreePorts({ q(a.slavePath()), q(b.slavePath()), q(a.slavePath()), kLoop });
    EXPECT_EQ(found, QStringList({ q(a.slavePath()), q(b.slavePath()), kLoop }));
}

TEST(PortScan, NoCandidatesGiveLoopOnly)
{
    // The loop port is added by the scan itself, so it appears even though no candidate names it.
    EXPECT_EQ(scanFreePorts(QStringList {}), QStringList({ kLoop }));
}

TEST(PortScan, APtyHeldByADriverIsNotListedUntilItIsClosed)
{
    PtyPair a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    auto driver = createSerialDriver();
    driver->setComPort(q(a.slavePath()));
    ASSERT_TRUE(driver->OpenPort()) << driver->lastError().toStdString();
    // The driver in this same process holds the first pty, so the scan has to treat a port held by
    // its own program as taken, not just ports held by others.
    EXPECT_EQ(
        scanFreePorts({ q(a.slavePath()), q(b.slavePath()) }), QStringList({ q(b.slavePath()), kLoop }));
    // The probe did not disturb the holder.
    EXPECT_TRUE(driver->IsOpen());
    // IsOpen alone could be stale, so a byte is sent through the driver and read at the pty's
    // other end, which proves the connection survived the probe.
    EXPECT_EQ(driver->SendBytes("k", 1), 1);
    EXPECT_EQ(a.readExactly(1, 5000), "k");
    driver->ClosePort();
    // The same path is listed again after ClosePort, so it was the open driver that kept it out
    // before, not something about the pty.
    EXPECT_EQ(scanFreePorts({ q(a.slavePath()) }), QStringList({ q(a.slavePath()), kLoop }));
}

TEST(PortScan, PathsThatAreNoTerminalAreNotListed)
{
    // The process id in the name keeps test programs running at the same time from sharing the
    // file.
    QFile plain(
        QDir::tempPath() + QStringLiteral("/kestrane-scan-%1.txt").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Two different ways to fail: the first path doesn't exist, while the second exists and can be
    // opened but is a regular file.
    EXPECT_EQ(scanFreePorts({ QStringLiteral("/dev/kestrane-no-such-port"), plain.fileName() }),
        QStringList({ kLoop }));
    plain.remove();
}

// Another program holding the device without a lock file: in exclusive mode, or with a file lock.
TEST(PortScan, APtyHeldExclusivelyOrFileLockedElsewhereIsNotListed)
{
    PtyPair exclusive, flocked;
    ASSERT_TRUE(exclusive.ok() && flocked.ok());
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // open from waiting for a carrier.
    const int fd1 = ::open(exclusive.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const int fd2 = ::open(flocked.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd1, 0);
    ASSERT_GE(fd2, 0);
    // TIOCEXCL makes later opens by ordinary processes fail with EBUSY.
    ASSERT_EQ(::ioctl(fd1, TIOCEXCL), 0);
    // A file lock is advisory and doesn't stop another open, so a successful open alone doesn't
    // show that the device is free. The lock belongs to this open file description, so it
    // conflicts even with a second open from the same process.
    ASSERT_EQ(::flock(fd2, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(scanFreePorts({ q(exclusive.slavePath()), q(flocked.slavePath()) }), QStringList({ kLoop }));
    // Exclusive mode belongs to the terminal, not to the descriptor: the holder ends it.
    ASSERT_EQ(::ioctl(fd1, TIOCNXCL), 0);
    ::close(fd1);
    ::close(fd2);
    // Closing the descriptors also dropped the file lock. Both ptys coming back shows that the
    // holds, and nothing else, had hidden them.
    EXPECT_EQ(scanFreePorts({ q(exclusive.slavePath()), q(flocked.slavePath()) }),
        QStringList({ q(exclusive.slavePath()), q(flocked.slavePath()), kLoop }));
}

// The probe opens the device but changes none of its settings.
TEST(PortScan, ProbeLeavesTheDevicesSettingsAlone)
{
    PtyPair a;
    ASSERT_TRUE(a.ok());
    const int fd = ::open(a.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios before {};
    ASSERT_EQ(::tcgetattr(fd, &before), 0);
    // Unusual settings are chosen on purpose: 1200 baud, two stop bits and XON flow control would
    // show up as changed if the probe applied common serial defaults.
    cfsetispeed(&before, B1200);
    cfsetospeed(&before, B1200);
    // The character size is a multi-bit field, so its old bits are cleared before CS7 is put in.
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
    before.c_iflag |= IXON;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &before), 0);
    // Read back what was really stored: tcsetattr reports success if any of the changes could be
    // made, and a pty may not keep the size and parity bits asked for. Comparing with the
    // requested values could fail without the probe having touched anything.
    ASSERT_EQ(::tcgetattr(fd, &before), 0);
    EXPECT_EQ(scanFreePorts({ q(a.slavePath()) }), QStringList({ q(a.slavePath()), kLoop }));
    termios after {};
    ASSERT_EQ(::tcgetattr(fd, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    ::close(fd);
}

// One lock file case. PrintTo makes GoogleTest show the row by its name in failure messages.
struct LockRow {
    const char* name;
    // The lock file's content for the given pid.
    QByteArray (*content)(qint64 pid);
    // Chooses the pid handed to content: a running process when true, an ended one when false.
    bool livePid;
    // Whether the pty must still be offered with this lock file in place.
    bool listed;
    friend void PrintTo(const LockRow& r, std::ostream* os) { *os << r.name; }
};

class PortScanLocks : public ::testing::TestWithParam<LockRow> { };

// Lock files of live processes keep a device out of the list; a dead holder's lock does not.
TEST_P(PortScanLocks, LockFilesAreHonoured)
{
    const LockRow& row = GetParam();
    PtyPair a;
    ASSERT_TRUE(a.ok());
    QFile lock(lockFileFor(a.slavePath()));
    // The pty is brand new, so a lock file under its name can only be a leftover.
    QFile::remove(lock.fileName());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The parent process serves as the live holder because it is running and is not the test
    // program itself.
    lock.write(row.content(row.livePid ? qint64(::getppid()) : deadPid()));
    lock.close();
    const QStringList found = scanFreePorts({ q(a.slavePath()) });
    // The lock file goes away before the results are checked, so it cannot affect a later pty that
    // gets the same name.
    lock.remove();
    EXPECT_EQ(found.contains(q(a.slavePath())), row.listed) << found.join(",").toStdString();
    EXPECT_EQ(found.last(), kLoop);
}

// UUCP rows hold the pid padded to ten characters, so 1234 is written after six spaces.
// QtLockOtherHost uses a dead pid yet must hide the port, because a pid from another machine can't
// be checked here. Garbage holds no pid at all, so it doesn't block the port.
INSTANTIATE_TEST_SUITE_P(Rows, PortScanLocks,
    ::testing::Values(
        LockRow { "UucpLive",
            [](qint64 pid) { return QByteArray::number(pid).rightJustified(10, ' ') + '\n'; }, true, false },
        LockRow { "QtLockLive",
            [](qint64 pid) {
                // Three lines: pid, application name and host name. With this machine's own host
                // name the pid can be checked locally.
                return QByteArray::number(pid) + "\nsomeapp\n" + QSysInfo::machineHostName().toUtf8() + "\n";
            },
            true, false },
        LockRow { "QtLockOtherHost",
            [](qint64 pid) { return QByteArray::number(pid) + "\nsomeapp\nkestrane-elsewhere.invalid\n"; },
            false, false },
        LockRow { "UucpDead",
            [](qint64 pid) { return QByteArray::number(pid).rightJustified(10, ' ') + '\n'; }, false, true },
        LockRow { "Garbage", [](qint64) { return QByteArray("not a lock\n"); }, true, true }),
    [](const auto& info) { return std::string(info.param.name); });

// One console case: a device path, the text listing the active consoles, and whether the device is
// one of them.
struct ConsoleRow {
    const char* name;
    const char* location;
    const char* active;
    bool console;
    friend void PrintTo(const ConsoleRow& r, std::ostream* os) { *os << r.name; }
};

class SystemConsole : public ::testing::TestWithParam<ConsoleRow> { };

// The machine's console line is never offered as a free port.
TEST_P(SystemConsole, ActiveConsolesAreRecognisedByName)
{
    const ConsoleRow& row = GetParam();
    // Both inputs come from the row, so the result doesn't depend on which consoles the test
    // machine has.
    EXPECT_EQ(isSystemConsole(QString::fromLatin1(row.location), QByteArray(row.active)), row.console);
}

// Names are separated by spaces and may end in a newline, which must not spoil the match of the
// last one. Whole names are compared: "ttyS1" is not a match for "ttyS10".
INSTANTIATE_TEST_SUITE_P(Rows, SystemConsole,
    ::testing::Values(ConsoleRow { "SerialConsole", "/dev/ttyS0", "tty0 ttyS0\n", true },
        ConsoleRow { "OnlyConsole", "/dev/ttyS0", "ttyS0\n", true },
        ConsoleRow { "OtherPort", "/dev/ttyUSB0", "tty0 ttyS0\n", false },
        ConsoleRow { "NamePrefixIsNotEnough", "/dev/ttyS1", "ttyS10", false },
        ConsoleRow { "NoConsoles", "/dev/ttyS0", "", false }),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureRow {
    const char* name;
    OpenFailure failure;
    // Fragments rather than the full message, so the wording around them can change without
    // breaking the row.
    std::vector<std::string> mustContain;
    friend void PrintTo(const FailureRow& r, std::ostream* os) { *os << r.name; }
};

class OpenFailureText : public ::testing::TestWithParam<FailureRow> { };

TEST_P(OpenFailureText, NamesThePortAndTheReason)
{
    const FailureRow& row = GetParam();
    // The text is built from the failure record alone; no such port has to exist.
    const std::string text = describeOpenFailure(QStringLiteral("/dev/ttyUSB3"), row.failure).toStdString();
    EXPECT_NE(text.find("/dev/ttyUSB3"), std::string::npos) << text;
    for (const std::string& part : row.mustContain)
        EXPECT_NE(text.find(part), std::string::npos) << "missing \"" << part << "\" in: " << text;
}

// Denied, locked and busy rows all share PermissionError, so the other fields must decide the
// text: a holder's pid of 4242 gives "locked by process 4242", while the denied rows get the group
// hint. An empty group name falls back to "dialout".
INSTANTIATE_TEST_SUITE_P(Rows, OpenFailureText,
    ::testing::Values(FailureRow { "DeniedDialout",
                          { QSerialPort::PermissionError, "Permission denied", 0, true, "dialout" },
                          { "Permission denied", "\"dialout\" group", "usermod -aG dialout" } },
        FailureRow { "DeniedOtherGroup",
            { QSerialPort::PermissionError, "Permission denied", 0, true, "uucp" },
            { "Permission denied", "\"uucp\" group" } },
        FailureRow { "DeniedUnknownGroup", { QSerialPort::PermissionError, "Permission denied", 0, true, "" },
            { "\"dialout\" group" } },
        FailureRow { "LockedElsewhere", { QSerialPort::PermissionError, "", 4242, false, "" },
            { "in use", "locked by process 4242" } },
        FailureRow { "Busy", { QSerialPort::PermissionError, "Device or resource busy", 0, false, "" },
            { "Device or resource busy" } },
        FailureRow { "Missing",
            { QSerialPort::DeviceNotFoundError, "No such file or directory", 0, false, "" },
            { "No such file or directory" } }),
    [](const auto& info) { return std::string(info.param.name); });

// A user without access to the device node gets the system's reason and the group hint.
TEST(OpenFailure, PermissionDeniedNamesTheGroupToJoin)
{
    // Root is needed twice: to change the node's owner and group here, and for the helper to
    // switch to another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the device to a group and drop to another user";
    const group* dialout = ::getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "no dialout group on this machine";
    PtyPair a;
    ASSERT_TRUE(a.ok());
    // With owner 0, the dialout group and mode 0660, a user who is neither gets no access. The
    // helper also clears its supplementary groups, so none of them can let it in.
    ASSERT_EQ(::chown(a.slavePath().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(a.slavePath().c_str(), 0660), 0);
    QProcess helper;
    // A separate process is used because setuid as root gives up the privileges for good, which
    // would affect the tests that follow.
    helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/serial_open_as_user"),
        { QStringLiteral("65534"), QStringLiteral("65534"), q(a.slavePath()) });
    ASSERT_TRUE(helper.waitForFinished(20000));
    const std::string out = helper.readAllStandardOutput().toStdString();
    // Exit code 1 means the driver refused the port. The helper returns 0 if it opened, 2 for
    // wrong arguments and 3 if it couldn't drop privileges, so a setup problem isn't taken for a
    // refusal.
    EXPECT_EQ(helper.exitCode(), 1) << out << helper.readAllStandardError().toStdString();
    EXPECT_NE(out.find(a.slavePath()), std::string::npos) << out;
    EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
    EXPECT_NE(out.find("\"dialout\" group"), std::string::npos) << out;
}

TEST(PortListing, ListsEveryPortThenTheUsbOnes)
{
    TPortDescription plain;
    plain.location = QStringLiteral("/dev/ttyS1");
    plain.description = QStringLiteral("16550A UART");
    TPortDescription usb;
    usb.location = QStringLiteral("/dev/ttyUSB0");
    usb.description = QStringLiteral("FT232R USB UART");
    usb.manufacturer = QStringLiteral("FTDI");
    usb.serialNumber = QStringLiteral("A50285BI");
    usb.hasVidPid = true;
    usb.vendorId = 0x0403;
    usb.productId = 0x6001;
    // A USB port with ids but no texts: the empty fields must leave no stray separators in either
    // section.
    TPortDescription bare;
    bare.location = QStringLiteral("/dev/ttyACM0");
    bare.hasVidPid = true;
    bare.vendorId = 0x2341;
    bare.productId = 0x43;
    // USB ports appear in both sections, plain ones just in the first. Ids are padded to four hex
    // digits, so 0x43 becomes "0043".
    EXPECT_EQ(portListingLines({ plain, usb, bare }),
        QStringList({ "Available COM ports on system:", "/dev/ttyS1  16550A UART",
            "/dev/ttyUSB0  FT232R USB UART", "/dev/ttyACM0",
            "USB->COM adapters:", "/dev/ttyUSB0  0403:6001  FTDI  A50285BI", "/dev/ttyACM0  2341:0043" }));
}

TEST(PortListing, NoPortsGiveBothHeadings)
{
    // The headings stay even when there is nothing to put under them.
    EXPECT_EQ(portListingLines({}), QStringList({ "Available COM ports on system:", "USB->COM adapters:" }));
}

// The system's own listing only reads what the system reports; nothing is opened.
TEST(PortListing, SystemListingHasBothHeadingsAroundItsPorts)
{
    const QStringList lines = systemPortListing();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), "Available COM ports on system:");
    const qsizetype usbHeading = lines.indexOf("USB->COM adapters:");
    // indexOf gives -1 for a missing heading, and 0 would put it ahead of the first one; both are
    // rejected here.
    ASSERT_GE(usbHeading, 1);
    // The lines between the headings are the ports: with three ports the second heading is at
    // index 4, and 4 - 1 = 3.
    EXPECT_EQ(usbHeading - 1, systemPorts().size());
}
