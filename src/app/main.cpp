// Kestrane's entry: the command line, the application, its settings store and its nine windows.
#include "app/AppWindows.h"
#include "app/CommandLine.h"
#include "app/ProfileBinder.h"
#include "app/StartOptions.h"
#include "common/AppIcon.h"
#include "common/Dialogs.h"
#include "common/SettingsStore.h"
#include "script/host/HeadlessRunner.h"
#include "serial/PortScan.h"
#include "serial/PortScanner.h"
#include "serial/ui/PortPanelBinder.h"
#include "serial/SerialDriver.h"
#include "tx/EncodeMacroCli.h"

#include <QApplication>
#include <QToolTip>
#include <cstdio>
#include <iostream>

// Turns the command line into one of several runs and returns its exit code. Help, version, usage
// errors, macro encoding and headless scripts finish inside the switch; only window mode goes on
// to build the graphical application. From there the order matters: the store is chosen before the
// windows that read it, the windows are shown before the command line's options are laid over
// their settings, and the event loop comes last. The objects are locals that refer to earlier
// ones, so their reverse destruction takes the windows down before the scanner and the stores.
int main(int argc, char** argv)
{
    // The whole command line is checked before anything of the toolkit exists.
    QStringList rawArgs;
    // Starts at 1 to leave out the program's own name. The bytes are decoded with the system's
    // local encoding, so file names with non-ASCII letters survive.
    for (int i = 1; i < argc; ++i)
        rawArgs << QString::fromLocal8Bit(argv[i]);
    const app::TCommandLine line = app::parseCommandLine(rawArgs);
    switch (line.mode) {
    case app::TCommandLine::Mode::Help:
        std::fputs(qPrintable(app::usage()), stdout);
        return 0;
    case app::TCommandLine::Mode::Version:
        std::printf("%s\n", qPrintable(app::versionText()));
        return 0;
    case app::TCommandLine::Mode::UsageError:
        std::fprintf(stderr, "kestrane: %s\n%s", qPrintable(line.error), qPrintable(app::usage()));
        return app::kExitUsage;
    case app::TCommandLine::Mode::EncodeMacro:
        return tx::encodeMacroMain({ line.macroText });
    case app::TCommandLine::Mode::Run: {
        host::THeadlessOptions options;
        options.file = line.scriptFile;
        options.port = line.port;
        options.baud = line.baud;
        options.profile = line.profile;
        // The runner makes its own application: events without a display.
        return host::runScriptHeadless(options, std::cout, std::cerr, std::cin);
    }
    case app::TCommandLine::Mode::Window:
        break;
    }

    // Created only now because a process may hold just one application object and the script
    // runner makes its own; the modes above thus also work without a display.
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
    const auto stored = common::openSettingsStore();
    // Must stay alive as long as the windows: it may own the scratch store, and the temporary
    // folder around it, that the next line refers to.
    app::TStartStore start = app::openStartStore(line, *stored);
    QSettings& store = *start.store;
    // The port box lists each device once, described, and follows devices coming and going
    // (KESTRANE_PORT_SCAN_DIR: only the links in that folder).
    serial::TPortScanner scanner(serial::TPortScanSource::fromEnvironment());
    // The port list is a callback, so each call scans anew. It captures the scanner by reference,
    // which is why the scanner is declared first.
    TApplicationWindows windows(
        dialogs, serial::createSerialDriver(), [&scanner] { return serial::TPortScanner::names(scanner.scan()); },
        store);
    // When a scratch store is in use, its file lies in a temporary folder where no profiles are
    // kept. The path of the stored settings is given instead, so the menu still lists the user's
    // profiles.
    windows.profiles().useProfilesBeside(stored->fileName());
    windows.MainForm().portPanel().setPortScanner(&scanner);
    if (!line.scriptFile.isEmpty())
        windows.MainForm().setStartupScriptFile(line.scriptFile);
    windows.MainForm().show();
    // An empty notice means the named profile was loaded; otherwise the windows run on defaults
    // and no profile may be marked as current.
    if (start.notice.isEmpty() && !line.profile.isEmpty())
        windows.profiles().setCurrentProfile(line.profile);
    app::applyStartOptions(windows.MainForm(), line, dialogs, start.notice);
    return app.exec();
}
