// Fuzzer: the macro file reader on any file content, in both layouts, then a round trip: the set
// that was read, saved and read again is the same set.
#include "tx/MacroFile.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <unistd.h>

namespace {

QString scratchPath(const char* name)
{
    return QDir::temp().filePath(QStringLiteral("kes-fuzz-%1-%2").arg(::getpid()).arg(QLatin1String(name)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString in = scratchPath("in.kmf");
    static const QString out = scratchPath("out.kmf");
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    for (bool oldFormat : { false, true }) {
        tx::TMacroSet set;
        tx::loadMacroFile(in, oldFormat, set);
        if (!tx::saveMacroFile(out, set).ok)
            std::abort();
        tx::TMacroSet again;
        if (!tx::loadMacroFile(out, false, again).ok)
            std::abort();
        if (again.texts != set.texts || again.names != set.names)
            std::abort();
    }
    return 0;
}
