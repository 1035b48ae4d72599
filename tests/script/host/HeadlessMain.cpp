// The --run entry as the program's main calls it, without any application object made before:
// a small executable the headless tests start as a process.
#include "script/host/HeadlessRunner.h"

#include <QString>
#include <QStringList>

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return host::runScriptHeadless(args);
}
