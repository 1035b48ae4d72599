// Kestrane's entry: the application, its settings store and its nine windows.
#include "app/AppWindows.h"
#include "common/AppIcon.h"
#include "common/Dialogs.h"
#include "common/SettingsStore.h"
#include "serial/PortScan.h"
#include "serial/SerialDriver.h"

#include <QApplication>
#include <QToolTip>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrane"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("kestrane"));
    QApplication::setWindowIcon(common::kestraneIcon());

    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, QColor(240, 250, 255));
    tips.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(tips);

    common::QtDialogs dialogs;
    const auto store = common::openSettingsStore();
    TApplicationWindows windows(
        dialogs, serial::createSerialDriver(), [] { return serial::scanFreePorts(); }, *store);
    const QStringList args = QApplication::arguments();
    if (args.size() > 1)
        windows.MainForm().setStartupScriptFile(args.at(1));
    windows.MainForm().show();
    return app.exec();
}
