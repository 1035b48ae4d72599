// Golden-file runner shared by the script test suites: a golden .ksc holds one or more scripts,
// each started by a line "(*---- name ----*)"; every script runs on a fresh Host and the
// collected output ("== name", then what Host::run returns) must equal the matching .out file.
// KS_GOLDEN_UPDATE=1 rewrites the .out files instead (review the diff before committing).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ksgolden {

inline std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Stems of every .ksc file in dir, sorted, for INSTANTIATE_TEST_SUITE_P.
inline std::vector<std::string> goldenNames(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".ksc")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Splits at the marker lines and runs every piece on a fresh Host.
template <class Host> std::string runGolden(const std::string& text)
{
    std::string out;
    size_t at = 0;
    const std::string marker = "(*----";
    while ((at = text.find(marker, at)) != std::string::npos) {
        const size_t nameEnd = text.find("----*)", at + marker.size());
        const size_t lineEnd = text.find('\n', at);
        std::string name = text.substr(at + marker.size(), nameEnd - at - marker.size());
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        const size_t bodyStart = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        const size_t next = text.find(marker, bodyStart);
        const std::string body
            = text.substr(bodyStart, next == std::string::npos ? std::string::npos : next - bodyStart);
        Host host;
        out += "== " + name + "\n" + host.run(body);
        at = bodyStart;
    }
    return out;
}

// Runs dir/name.ksc and compares with dir/name.out (or rewrites it under KS_GOLDEN_UPDATE).
template <class Host> void expectGolden(const std::filesystem::path& dir, const std::string& name)
{
    const std::string got = runGolden<Host>(readFile(dir / (name + ".ksc")));
    const std::filesystem::path expected = dir / (name + ".out");
    if (std::getenv("KS_GOLDEN_UPDATE")) {
        std::ofstream(expected, std::ios::binary) << got;
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
    EXPECT_EQ(readFile(expected), got);
}

inline std::string paramName(const ::testing::TestParamInfo<std::string>& info)
{
    return info.param;
}

} // namespace ksgolden
