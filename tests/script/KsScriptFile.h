// Reading the script file a command-line tool was given (ks_run, ks_bench).
#pragma once

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace ksfile {

// The whole file at path, or nothing after printing "cannot open PATH" to stderr.
inline std::optional<std::string> readScriptFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << path << "\n";
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace ksfile
