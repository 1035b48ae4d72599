// Runs one script file through the test host and prints what it wrote (a tool for writing
// golden files and for trying scripts by hand).
#include <iostream>

#include "KsScriptFile.h"
#include "KsTestHost.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: ks_run FILE.ksc\n";
        return 2;
    }
    const std::optional<std::string> text = ksfile::readScriptFile(argv[1]);
    if (!text)
        return 2;
    KsTestHost host;
    std::cout << host.run(*text);
    return 0;
}
