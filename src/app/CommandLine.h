// The command line: one parser for every mode of the program (window, --run, --encode-macro).
#pragma once

#include <QString>
#include <QStringList>

namespace app {

// What the command line asks for. Every option is checked before anything starts: a usage
// error says what is wrong in `error` and nothing runs.
struct TCommandLine {
    enum class Mode {
        Window, // the main window, with the options below on top of the stored settings
        Run, // --run FILE: the script without windows
        EncodeMacro, // --encode-macro TEXT
        Help, // -h / --help: print usage(), exit 0
        Version, // --version: print versionText(), exit 0
        UsageError, // print error and usage() on standard error, exit 2
    };
    Mode mode = Mode::Window;
    QString error; // UsageError: what was wrong

    QString profile; // --profile NAME
    QString port; // --port NAME
    int baud = 0; // --baud N (0: not given); a listed rate or any other positive rate
    bool connect = false; // --connect (window)
    QString logFile; // --log FILE (window)
    bool streamLog = false; // --stream (window, only with --log)
    QString scriptFile; // window: the script for the editor; --run: the script to run
    QString macroText; // --encode-macro TEXT
};

// Parses the arguments after the program name. The toolkit's own options (-platform NAME,
// --style=fusion, ...) are accepted in the window mode and left for the toolkit; anything else
// starting with '-' that is not one of ours is a usage error, so a typo never passes as a
// script file. Options take their value as the next argument or after '=' (--port=loop://).
TCommandLine parseCommandLine(const QStringList& args);

// The --help text.
QString usage();
// "Kestrane VERSION".
QString versionText();

// The exit codes.
inline constexpr int kExitUsage = 2;

} // namespace app
