// The command line's --run: a script run without windows, on the port the command line names.
#pragma once

#include <QString>
#include <QStringList>
#include <istream>
#include <ostream>

namespace host {

// What the command line gives a headless run.
struct THeadlessOptions {
    QString file; // the script
    QString port; // --port NAME; empty: the profile's port, or none
    int baud = 0; // --baud N; 0: the profile's rate, or the driver's default
    // --profile NAME: the profile's port and line settings are used under --port and --baud.
    // Empty: none.
    QString profile;
};

// Runs options.file as described below (the command line has been checked already).
int runScriptHeadless(const THeadlessOptions& options, std::ostream& out, std::ostream& err, std::istream& in);

// args: the arguments after "--run": FILE [--profile NAME] [--port NAME] [--baud N], checked by
// the program's one command-line parser.
//
// Runs FILE with the same engine, libraries and host routines as the script window, with the
// receive path behind them (ComReadChr and ComReadLn see what arrives), and shows no window.
// Writeln, ShowMessage and the routines' messages print their text and a newline to out;
// Readln reads a line from in (end of input reads as a cancelled box: the empty string).
// A load or run error prints its report line ("Error: MODULE(POS) TEXT") to out and returns 1;
// a host routine failure that ends the run (a file WriteToFile cannot write) prints
// "Error: " and the reason to out and returns 1; otherwise returns 0.
// Usage errors, a FILE that cannot be read, a profile that cannot be read and a port that cannot
// be opened print a message to err and return 2. Without --port (and without a profile naming a
// port) the port stays closed (sends do nothing); --baud N takes a listed rate or any other
// positive rate as a custom one. FILE must be a regular file of at most kMaxScriptFileBytes.
// While the script runs, a lost port prints "Port lost: " and the reason to err (the port is
// closed then: the script's sends do nothing, ComConnect opens it anew and prints
// "Error: port is not available: ..." when it cannot), as do the send queue's notes.
// The text is given to the engine as the
// file holds it, so error positions are byte offsets into the file.
// Creates an application when none exists (the receive path and waits need its events): a
// QGuiApplication on the offscreen platform, so the graph routines draw text without a display.
int runScriptHeadless(const QStringList& args, std::ostream& out, std::ostream& err, std::istream& in);
// The same on standard output, standard error and standard input.
int runScriptHeadless(const QStringList& args);

} // namespace host
