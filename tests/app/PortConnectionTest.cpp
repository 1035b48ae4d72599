// The main window's connection over ptys: refused modem lines noted in passing.
#include "MainFormFixture.h"
#include "common/LedIndicator.h"
#include "serial/ui/LineStatusBinder.h"
#include "support/Pty.h"
#include "support/Wait.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using testsupport::waitUntil;

class PortConnection : public testsupport::MainFormFixture { };

TEST_F(PortConnection, ARefusedModemLineIsNotedOncePerConnectionAndGoesAway)
{
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TMainForm& f = makeForm({ QString::fromStdString(pty.slavePath()) });
    f.show();
    f.lineStatus().setPassingNoteDuration(200);
    f.lineStatus().DTRLedClick(); // wanted on: a pty has no DTR
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    EXPECT_TRUE(f.statusPanelText(4).contains(QStringLiteral("DTR on refused"))) << f.statusPanelText(4).toStdString();
    EXPECT_TRUE(f.lineStatus().statusPanel(4)->toolTip().contains(QStringLiteral("DTR on refused")));
    ASSERT_TRUE(waitUntil([&] { return f.statusPanelText(4).isEmpty(); }, 5000));

    // Further refusals on the same connection stay quiet; the port keeps working.
    f.lineStatus().DTRLedClick();
    f.lineStatus().RTSLedClick();
    EXPECT_EQ(f.statusPanelText(4), QString());
    EXPECT_TRUE(driver->SendText("ok"));
    EXPECT_EQ(pty.readExactly(2, 3000), "ok");

    // A setting the device refuses stays noted, with the modem line in its tool tip.
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    testsupport::clickItem(f.ParityRG, 2);
    QTest::mouseClick(f.ConnectBtn, Qt::LeftButton);
    ASSERT_TRUE(driver->IsOpen());
    EXPECT_TRUE(f.statusPanelText(4).contains(QStringLiteral("arity"))) << f.statusPanelText(4).toStdString();
    EXPECT_TRUE(f.lineStatus().statusPanel(4)->toolTip().contains(QStringLiteral("RTS on refused")));
    waitUntil([] { return false; }, 400);
    EXPECT_TRUE(f.statusPanelText(4).contains(QStringLiteral("arity")));
}

} // namespace
