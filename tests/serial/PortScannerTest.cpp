// The port list over a folder of links to ptys: names, busy and refused entries, and devices
// coming and going seen without a rescan.
#include "serial/PortScanner.h"
#include "serial/SerialDriver.h"
#include "support/Pty.h"
#include "support/Wait.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace serial;
using testsupport::PtyPair;

namespace {

// Gives each test its own temporary folder to fill with links in place of real device links; the
// folder and its contents are removed with the fixture.
class PortScannerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Creates the link and returns its full path, which is the name the scanner reports. The
    // target need not exist, so dangling links can be made too.
    QString link(const QString& name, const std::string& target)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QFile::link(QString::fromStdString(target), path));
        return path;
    }
    // The result points into the given list, so keep that list in a variable for as long as the
    // pointer is used. Returns null if no entry has the name.
    const TPortEntry* find(const QList<TPortEntry>& entries, const QString& name)
    {
        for (const TPortEntry& e : entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }
    QTemporaryDir dir;
};

TEST_F(PortScannerTest, EachLinkOnceByItsNameFreeFirstBusyWithTheReasonLoopLast)
{
    PtyPair a, b, held;
    ASSERT_TRUE(a.ok() && b.ok() && held.ok());
    const QString nameB = link(QStringLiteral("usb-Board_B-if00"), b.slavePath());
    const QString nameA = link(QStringLiteral("usb-Board_A-if00"), a.slavePath());
    // "Aaa" would sort ahead of both boards, so finding it after them shows that free ports come
    // before busy ones.
    const QString nameHeld = link(QStringLiteral("usb-Aaa_Held-if00"), held.slavePath());
    QFile plain(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString nameFile = link(QStringLiteral("usb-Not_A_Tty"), plain.fileName().toStdString());
    link(QStringLiteral("usb-Gone"), "/nonexistent/ttyKES9"); // dangling: the device went away

    // The driver opens the pty by its real path while the scanner meets it through a link, so the
    // two must be matched by the link's target.
    auto driver = createSerialDriver();
    driver->setComPort(QString::fromStdString(held.slavePath()));
    ASSERT_TRUE(driver->OpenPort());

    TPortScanner scanner(TPortScanSource::folder(dir.path()));
    const QList<TPortEntry> entries = scanner.scan();
    // B was linked before A, so the expected order is by name, not by creation. The link to a text
    // file stays in the list as busy, while the dangling one is dropped.
    EXPECT_EQ(TPortScanner::names(entries),
        (QStringList { nameA, nameB, nameHeld, nameFile, QString::fromLatin1(kLoopPortName) }));
    const TPortEntry* e = find(entries, nameA);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->busy);
    EXPECT_EQ(e->location, QString::fromStdString(a.slavePath()));
    EXPECT_TRUE(e->displayText().startsWith(nameA));
    EXPECT_TRUE(e->displayText().contains(QString::fromStdString(a.slavePath())));

    e = find(entries, nameHeld);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->busy);
    EXPECT_EQ(e->busyReason, QStringLiteral("in use by this program"));
    EXPECT_TRUE(e->displayText().endsWith(QStringLiteral("(busy: in use by this program)")));
    e = find(entries, nameFile);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->busy);
    EXPECT_EQ(e->busyReason, QStringLiteral("not a serial device"));

    // Closed, the port is free again at the next scan.
    driver->ClosePort();
    // The old pointer refers to the first scan's entries, so it is cleared before the new list is
    // examined.
    e = nullptr;
    const QList<TPortEntry> again = scanner.scan();
    ASSERT_NE(find(again, nameHeld), nullptr);
    EXPECT_FALSE(find(again, nameHeld)->busy);
}

TEST_F(PortScannerTest, ADeviceComingAndGoingIsSignalledWithoutARescan)
{
    PtyPair a;
    ASSERT_TRUE(a.ok());
    TPortScanner scanner(TPortScanSource::folder(dir.path()));
    scanner.setSettleTime(20);
    // The spy has to be connected before the link is made, or the signal could be missed. No scan
    // has run yet, so watching must start with the scanner itself.
    QSignalSpy changed(&scanner, &TPortScanner::portsChanged);
    const QString name = link(QStringLiteral("usb-New-if00"), a.slavePath());
    ASSERT_TRUE(testsupport::waitUntil([&] { return changed.count() > 0; }));
    EXPECT_EQ(TPortScanner::names(scanner.scan()).value(0), name);

    // Without this the count left from the arrival would end the second wait at once.
    changed.clear();
    // Removes just the link; the pty stays open, so it is the folder's change that is noticed.
    ASSERT_TRUE(QFile::remove(name));
    ASSERT_TRUE(testsupport::waitUntil([&] { return changed.count() > 0; }));
    EXPECT_EQ(TPortScanner::names(scanner.scan()), QStringList { QString::fromLatin1(kLoopPortName) });
}

TEST(PortEntryText, NamesWhatIdentifiesTheDevice)
{
    TPortEntry e;
    e.name = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    e.location = QStringLiteral("/dev/ttyUSB0");
    e.description = QStringLiteral("FT232R USB UART");
    e.manufacturer = QStringLiteral("FTDI");
    e.serialNumber = QStringLiteral("A50285BI");
    e.hasVidPid = true;
    e.vendorId = 0x0403;
    e.productId = 0x6001;
    // Ids are written as four hex digits without a prefix, so 0x0403 reads "0403".
    EXPECT_EQ(e.displayText(),
        e.name + QStringLiteral("  FT232R USB UART, FTDI, serial A50285BI, USB 0403:6001, /dev/ttyUSB0"));
    e.busy = true;
    e.busyReason = QStringLiteral("in use by process 812");
    EXPECT_TRUE(e.displayText().endsWith(QStringLiteral("  (busy: in use by process 812)")));
}

} // namespace
