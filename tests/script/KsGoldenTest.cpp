// Golden script tests: each golden/*.ksc holds one or more scripts, each started by a line
// "(*---- name ----*)"; every script runs on a fresh test host and the collected output
// ("== name", the Writeln lines, an error line) must equal the matching .out file.
// KS_GOLDEN_UPDATE=1 rewrites the .out files instead (review the diff before committing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KsTestHost.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> goldenNames()
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(KS_GOLDEN_DIR))
        if (e.path().extension() == ".ksc")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Splits at the marker lines and runs every piece.
std::string runGolden(const std::string& text)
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
        size_t next = text.find(marker, bodyStart);
        const std::string body
            = text.substr(bodyStart, next == std::string::npos ? std::string::npos : next - bodyStart);
        KsTestHost host;
        out += "== " + name + "\n" + host.run(body);
        at = bodyStart;
    }
    return out;
}

class KsGolden : public ::testing::TestWithParam<std::string> { };

TEST_P(KsGolden, OutputMatches)
{
    const fs::path dir(KS_GOLDEN_DIR);
    const std::string got = runGolden(readFile(dir / (GetParam() + ".ksc")));
    const fs::path expected = dir / (GetParam() + ".out");
    if (std::getenv("KS_GOLDEN_UPDATE")) {
        std::ofstream(expected, std::ios::binary) << got;
        return;
    }
    ASSERT_TRUE(fs::exists(expected)) << expected;
    EXPECT_EQ(readFile(expected), got);
}

INSTANTIATE_TEST_SUITE_P(Scripts, KsGolden, ::testing::ValuesIn(goldenNames()),
    [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
