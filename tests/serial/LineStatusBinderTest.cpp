// The line-status binder on loop:// (RTS drives CTS, DTR drives DSR and CD): each LED tick lights
// the four input LEDs from one reading of the modem lines, and shows the counters.
#include "common/LedIndicator.h"
#include "serial/SerialDriver.h"
#include "serial/ui/LineStatusBinder.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// loop:// with every modem-line reading counted.
class CountingDriver final : public serial::TSerialDriver {
public:
    // Each override below hands its call to this driver, and ReadModemLines also counts. Signals
    // that inner emits stay with inner, since nothing connects them to this object.
    std::unique_ptr<serial::TSerialDriver> inner = serial::createSerialDriver();
    int modemReads = 0;

    const serial::TSerialSettings& settings() const override { return inner->settings(); }
    void setComPort(const QString& name) override { inner->setComPort(name); }
    void setComPortSpeed(serial::TBaudRate r) override { inner->setComPortSpeed(r); }
    void setCustomBR(std::int32_t bps) override { inner->setCustomBR(bps); }
    void setComPortDataBits(serial::TDataBits b) override { inner->setComPortDataBits(b); }
    void setComPortStopBits(serial::TStopBits b) override { inner->setComPortStopBits(b); }
    void setComPortParity(serial::TParity p) override { inner->setComPortParity(p); }
    void setComPortHwHandshaking(serial::THwHandshaking h) override { inner->setComPortHwHandshaking(h); }
    void setComPortSwHandshaking(serial::TSwHandshaking s) override { inner->setComPortSwHandshaking(s); }
    void setOutputTimeout(int ms) override { inner->setOutputTimeout(ms); }
    bool OpenPort() override { return inner->OpenPort(); }
    void ClosePort() override { inner->ClosePort(); }
    bool IsOpen() const override { return inner->IsOpen(); }
    int SendBytes(const char* data, int count) override { return inner->SendBytes(data, count); }
    bool SendText(const std::string& text) override { return inner->SendText(text); }
    bool QueueText(const std::string& text) override { return inner->QueueText(text); }
    serial::TSendQueueStats sendQueueStats() const override { return inner->sendQueueStats(); }
    void SetDtr(bool on) override { inner->SetDtr(on); }
    void SetRts(bool on) override { inner->SetRts(on); }
    void SetBreak(bool on) override { inner->SetBreak(on); }
    serial::TModemLines ReadModemLines() override
    {
        // Counted before the call goes on, so a reading counts whatever state the port is in.
        ++modemReads;
        return inner->ReadModemLines();
    }
    serial::TLineErrors ReadLineErrors() override { return inner->ReadLineErrors(); }
    std::string ReadText() override { return inner->ReadText(); }
    QString lastError() const override { return inner->lastError(); }
};

struct Panel : ::testing::Test {
    void SetUp() override
    {
        for (auto*& led : leds)
            led = new common::LedIndicator(QStringLiteral("led"), QColor(Qt::green), &window);
        // The values follow the member order of TLineStatusWidgets. The empty braces leave the
        // panels null until the loop below fills them, and that loop needs the status bar as their
        // parent.
        w = { leds[0], leds[1], leds[2], leds[3], leds[4], leds[5], new QLabel(&window),
            new QPushButton(&window), new QStatusBar(&window), {}, new QTimer(&window) };
        for (auto*& panel : w.panels)
            panel = new QLabel(w.StatusBar);
        driver.setComPort(QString::fromLatin1(serial::kLoopPortName));
        ASSERT_TRUE(driver.OpenPort());
        // By now every pointer in w is set and the port is open; had opening failed, the assertion
        // would have returned with binder still null. The counters are the fixture's own
        // variables: tests change them and expect the next tick to show it.
        binder = std::make_unique<serial::TLineStatusBinder>(w, driver, serial::TLineCounters { rx, tx, counted });
        w.ledtimer->stop(); // ticks are run by the test
    }

    // Members are destroyed in reverse order, so the binder goes first, while the driver, the
    // counters and the widgets in window still exist.
    QWidget window;
    std::array<common::LedIndicator*, 6> leds {};
    serial::TLineStatusWidgets w;
    CountingDriver driver;
    std::int32_t rx = 7, tx = 9, counted = 3;
    std::unique_ptr<serial::TLineStatusBinder> binder;
};

TEST_F(Panel, OneTickReadsTheModemLinesOnceAndShowsThemAll)
{
    binder->DTRLedClick(); // DTR on: DSR and CD light on loop://
    // Drops the readings made by construction and by the click, so that the count below belongs to
    // the tick alone.
    driver.modemReads = 0;
    binder->ledtimerTimer();
    EXPECT_EQ(driver.modemReads, 1);
    EXPECT_FALSE(w.CTSLed->isLit());
    EXPECT_TRUE(w.DSRLed->isLit());
    EXPECT_TRUE(w.CDLed->isLit());
    EXPECT_FALSE(w.RILed->isLit());
    EXPECT_EQ(w.panels[1]->text(), QStringLiteral("Rx: 7"));
    EXPECT_EQ(w.panels[2]->text(), QStringLiteral("Tx: 9"));
    EXPECT_EQ(w.LabCount0->text(), QStringLiteral("3"));

    binder->RTSLedClick();
    binder->DTRLedClick();
    binder->ledtimerTimer();
    // The count was not reset after the first tick, so 2 also shows that neither click read the
    // lines.
    EXPECT_EQ(driver.modemReads, 2);
    EXPECT_TRUE(w.CTSLed->isLit());
    EXPECT_FALSE(w.DSRLed->isLit());
    EXPECT_TRUE(binder->wantedRts());
    EXPECT_FALSE(binder->wantedDtr());
}

// The counters change with every tick while data flows: a count that still fits its panel
// lays nothing out (a layout of the window for each tick would cost more than all the rest of
// the tick), and a count that no longer fits widens the panel so it shows whole.
TEST_F(Panel, ChangingCountsLayNothingOutAndALongerCountIsShownWhole)
{
    auto* layout = new QVBoxLayout(&window);
    layout->addStretch();
    layout->addWidget(w.StatusBar);
    for (QLabel* panel : w.panels)
        w.StatusBar->addWidget(panel);
    window.resize(600, 200);
    window.show();
    // The first tick and the event delivery settle the initial layout before the filters are
    // installed, so the layout caused by showing the window is not counted.
    binder->ledtimerTimer();
    QCoreApplication::sendPostedEvents();

    struct LayoutRequests : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The comparison adds 1 for a layout request and 0 otherwise; returning false lets the
            // event go on to its receiver.
            count += e->type() == QEvent::LayoutRequest;
            return false;
        }
    } requests;
    window.installEventFilter(&requests);
    w.StatusBar->installEventFilter(&requests);
    for (int i = 0; i < 20; ++i) {
        // The first pass already takes rx from 7 to 10 and tx from 9 to 10, a digit more each, so
        // the panels need spare room beforehand. After 20 passes they are 67 and 29.
        rx += 3;
        tx += 1;
        binder->ledtimerTimer();
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_EQ(w.panels[1]->text(), QStringLiteral("Rx: %1").arg(rx));
    EXPECT_EQ(requests.count, 0);

    // Ten digits, still below the 32-bit limit of 2147483647. The widening is a posted layout
    // request, so events must be delivered before the width is measured.
    rx = 2000000000;
    binder->ledtimerTimer();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(w.panels[1]->text(), QStringLiteral("Rx: 2000000000"));
    EXPECT_GE(w.panels[1]->width(), w.panels[1]->sizeHint().width());
}

} // namespace
