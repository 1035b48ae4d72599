// Golden scripts of the conversion and date/time libraries: each data/golden/*.ksc holds scripts
// started by a line "(*---- name ----*)"; each runs on a fresh host whose date/time host has the
// formats "dd/MM/yyyy" and "HH:mm:ss" and the clock at 14 July 2020, 13:05:09.042, and the
// collected output ("== name", the Writeln lines, an error line) must equal the .out file.
// KS_GOLDEN_UPDATE=1 rewrites the .out files instead (review the diff before committing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/KsDataTestHost.h"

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
    for (const auto& e : fs::directory_iterator(KS_DATA_GOLDEN_DIR))
        if (e.path().extension() == ".ksc")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string runGolden(const std::string& text)
{
    std::string out;
    const std::string marker = "(*----";
    size_t at = 0;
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
        KsDataTestHost host;
        out += "== " + name + "\n" + host.run(body);
        at = bodyStart;
    }
    return out;
}

class KsDataGolden : public ::testing::TestWithParam<std::string> { };

TEST_P(KsDataGolden, OutputMatches)
{
    const fs::path dir(KS_DATA_GOLDEN_DIR);
    const std::string got = runGolden(readFile(dir / (GetParam() + ".ksc")));
    const fs::path expected = dir / (GetParam() + ".out");
    if (std::getenv("KS_GOLDEN_UPDATE")) {
        std::ofstream(expected, std::ios::binary) << got;
        return;
    }
    ASSERT_TRUE(fs::exists(expected)) << expected;
    EXPECT_EQ(readFile(expected), got);
}

INSTANTIATE_TEST_SUITE_P(Scripts, KsDataGolden, ::testing::ValuesIn(goldenNames()),
    [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
