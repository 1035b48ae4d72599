// The command line's --encode-macro: prints what a macro string encodes to.
#pragma once

#include <QStringList>
#include <ostream>

namespace tx {

// args: the arguments after "--encode-macro" (exactly one: the macro text). Prints the
// entries as upper-case hex pairs separated by single spaces ("HH+MS" for an own delay) and a
// newline to out; returns 0. Only the checksums and %DLY take effect; no other command is
// carried out. Too long: "Macro string is too long!" on err, returns 1. Usage error: a message
// on err, returns 2. Characters above U+00FF count as "?".
int encodeMacroMain(const QStringList& args, std::ostream& out, std::ostream& err);
// The same on standard output and standard error.
int encodeMacroMain(const QStringList& args);

} // namespace tx
