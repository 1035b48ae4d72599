// --encode-macro.
#include "tx/EncodeMacroCli.h"

#include "common/Latin1.h"
#include "tx/MacroEncoder.h"

#include <iostream>

namespace tx {

int encodeMacroMain(const QStringList& args, std::ostream& out, std::ostream& err)
{
    // The text must arrive as one argument, so a macro with spaces has to be quoted in the shell.
    if (args.size() != 1) {
        err << "usage: kestrane --encode-macro TEXT" << std::endl;
        return 2;
    }
    // The encoder needs a command handler; this one stands in so that encoding a macro here has no
    // side effects.
    TNoMacroCommands none;
    const TMacroEncoding enc = TMacroEncoder::encode(common::textToBytes(args.front()), none);
    if (enc.status == TMacroEncoding::Status::TooLong) {
        err << kMacroTooLongText << std::endl;
        return 1;
    }
    // Reached only when the text fits, so out stays empty on both failures.
    out << formatEntries(enc.entries) << std::endl;
    return 0;
}

int encodeMacroMain(const QStringList& args)
{
    return encodeMacroMain(args, std::cout, std::cerr);
}

} // namespace tx
