// Kestrane's entry: the command line, the application, its settings store and its nine windows.
#include "app/AppWindows.h"
#include "common/AppIcon.h"
#include "common/Dialogs.h"
#include "common/SettingsStore.h"
#include "script/host/HeadlessRunner.h"
#include "serial/PortScan.h"
#include "serial/SerialDriver.h"
#include "tx/EncodeMacroCli.h"

#include <QApplication>
#include <QSet>
#include <QToolTip>
#include <cstdio>

namespace {

const char kUsage[] = "Usage: kestrane [FILE]\n"
                      "       kestrane --run FILE [--port NAME] [--baud N]\n"
                      "       kestrane --encode-macro TEXT\n"
                      "FILE is loaded into the script editor. --run runs the script FILE without\n"
                      "windows, on the port NAME (loop:// echoes what is sent), printing its output.\n"
                      "--encode-macro prints the bytes TEXT encodes to as hexadecimal pairs.\n";

// The toolkit's own options, which it also takes with two leading dashes.
bool isToolkitOption(const QString& arg)
{
    static const QSet<QString> options = { QStringLiteral("platform"), QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"), QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowicon"), QStringLiteral("qwindowtitle"), QStringLiteral("reverse"),
        QStringLiteral("session"), QStringLiteral("display"), QStringLiteral("geometry"),
        QStringLiteral("style"), QStringLiteral("stylesheet"), QStringLiteral("widgetcount"),
        QStringLiteral("name"), QStringLiteral("title"), QStringLiteral("nograb"), QStringLiteral("dograb"),
        QStringLiteral("sync"), QStringLiteral("qmljsdebugger") };
    QString name = arg.mid(2);
    name = name.left(name.indexOf(QLatin1Char('=')));
    return options.contains(name);
}

} // namespace

int main(int argc, char** argv)
{
    // Options that need no window are handled before anything of the toolkit exists.
    QStringList rawArgs;
    for (int i = 0; i < argc; ++i)
        rawArgs << QString::fromLocal8Bit(argv[i]);
    if (rawArgs.size() > 1 && rawArgs.at(1).startsWith(QLatin1String("--"))) {
        const QString option = rawArgs.at(1);
        if (option == QLatin1String("--encode-macro"))
            return tx::encodeMacroMain(rawArgs.mid(2));
        if (option == QLatin1String("--run")) {
            // The port and the script's waits need an event loop, but no display.
            QCoreApplication app(argc, argv);
            return host::runScriptHeadless(app.arguments().mid(2));
        }
        if (option == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!isToolkitOption(option)) {
            std::fprintf(stderr, "kestrane: unknown option %s\n%s", qPrintable(option), kUsage);
            return 2;
        }
    }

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
