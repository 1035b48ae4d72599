// The command line's --run: a script run without windows, on the port the command line names.
#pragma once

#include <QStringList>
#include <istream>
#include <ostream>

namespace host {

// args: the arguments after "--run": FILE [--port NAME] [--baud N].
//
// Runs FILE with the same engine, libraries and host routines as the script window, with the
// receive path behind them (ComReadChr and ComReadLn see what arrives), and shows no window.
// Writeln, ShowMessage and the routines' messages print their text and a newline to out;
// Readln reads a line from in (end of input reads as a cancelled box: the empty string).
// A load or run error prints its report line ("Error: MODULE(POS) TEXT") to out and returns 1;
// a host routine failure that ends the run (a file WriteToFile cannot write) prints
// "Error: " and the reason to out and returns 1; otherwise returns 0.
// Usage errors, a FILE that cannot be read and a port that cannot be opened print a message to
// err and return 2. Without --port the port stays closed (sends do nothing); --baud N takes a
// listed rate or any other positive rate as a custom one. The text is given to the engine as the
// file holds it, so error positions are byte offsets into the file.
// Creates a QCoreApplication when none exists (the receive path and waits need its events).
int runScriptHeadless(const QStringList& args, std::ostream& out, std::ostream& err, std::istream& in);
// The same on standard output, standard error and standard input.
int runScriptHeadless(const QStringList& args);

} // namespace host
