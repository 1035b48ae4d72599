// Runs one script file through the test host and prints what it wrote (a tool for writing
// golden files and for trying scripts by hand).
#include <fstream>
#include <iostream>
#include <sstream>

#include "KsTestHost.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: ks_run FILE.ksc\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    KsTestHost host;
    std::cout << host.run(ss.str());
    return 0;
}
