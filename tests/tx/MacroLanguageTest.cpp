// The macro language table against the encoder: each element's example, placed between two
// plain bytes and a trailing "Z", must give exactly what the element says and take exactly its
// width, so a row the encoder does not recognise (or reads wider or narrower) fails here.
#include "tx/MacroLanguage.h"
#include "tx/MacroEncoder.h"

#include "RecordingCommands.h"

#include <cctype>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using txtest::RecordingCommands;
using txtest::tag;

struct Expected {
    std::string entries; // formatEntries of "AB" + example + "Z"
    std::vector<std::string> commands;
};

// What each element of the table does to "AB<example>Z" (A = 41, B = 42, Z = 5A).
const std::map<std::string, Expected>& expectations()
{
    static const std::map<std::string, Expected> table = {
        { "Plain character", { "41 42 41 5A", {} } },
        { "Hex byte", { "41 42 0D 5A", {} } },
        { "Dollar sign", { "41 42 24 5A", {} } },
        { "Decimal byte", { "41 42 0D 5A", {} } },
        { "Hash sign", { "41 42 23 5A", {} } },
        { "XOR checksum", { "41 42 03 5A", {} } },
        { "Sum checksum", { "41 42 83 5A", {} } },
        { "LRC checksum", { "41 42 7D 5A", {} } },
        { "CRC-16/MODBUS", { "41 42 B1 D1 5A", {} } },
        { "CRC-16/XMODEM", { "41 42 56 7B 5A", {} } },
        { "CRC-16/KERMIT", { "41 42 A8 3E 5A", {} } },
        { "CRC-16/CCITT-FALSE", { "41 42 4B 74 5A", {} } },
        { "CRC-8", { "41 42 87 5A", {} } },
        { "CRC-32", { "41 42 07 4C 69 30 5A", {} } },
        { "Delay", { "41 42 5A+250", {} } },
        { "Break", { "41 42 5A", { "BRK100" } } },
        { "Baud rate", { "41 42 5A", { "MSG[CBR  = 9600]", "BAUD9600" } } },
        { "Macro", { "41 42 5A", { "M5" } } },
        { "Run", { "41 42 5A", { "RUN[xterm -e top]" } } },
        { "Open", { "41 42 5A", { "URL[https://example.org]" } } },
        { "Script start", { "41 42 5A", { "SCRS[test.ksc]" } } },
        { "Script stop", { "41 42 5A", { "SCRE" } } },
        { "Log start", { "41 42 5A", { "LOGS" } } },
        { "Log stop", { "41 42 5A", { "LOGE" } } },
    };
    return table;
}

class MacroLanguageTable : public ::testing::TestWithParam<tx::TMacroElement> { };

TEST_P(MacroLanguageTable, ExampleIsRecognisedWithItsWidth)
{
    const tx::TMacroElement& e = GetParam();
    const std::string example(e.example);

    // The width column: the example is the element and nothing more.
    int width = e.width;
    if (e.quoted) {
        const size_t open = size_t(e.width) - 2; // the opening character comes right after the name
        const size_t close = example.find('"', open + 1);
        ASSERT_NE(close, std::string::npos) << e.name;
        width += int(close - open - 1);
    }
    EXPECT_EQ(int(example.size()), width) << e.name;
    EXPECT_FALSE(e.meaning.empty()) << e.name;
    EXPECT_FALSE(e.written.empty()) << e.name;

    const auto it = expectations().find(std::string(e.name));
    ASSERT_NE(it, expectations().end()) << "no expectation for " << e.name;
    RecordingCommands commands;
    const tx::TMacroEncoding result = tx::TMacroEncoder::encode("AB" + example + "Z", commands);
    ASSERT_EQ(result.status, tx::TMacroEncoding::Status::Ok) << e.name;
    EXPECT_EQ(tx::formatEntries(result.entries), it->second.entries) << e.name;
    EXPECT_EQ(commands.log, it->second.commands) << e.name;
}

std::string rowName(const ::testing::TestParamInfo<tx::TMacroElement>& info)
{
    std::string s;
    for (char c : info.param.name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            s += c;
    return s;
}

INSTANTIATE_TEST_SUITE_P(Elements, MacroLanguageTable, ::testing::ValuesIn(tx::kMacroElements), rowName);

TEST(MacroLanguage, EveryElementHasOneRow)
{
    // Each expectation belongs to a row, so a row removed from the table shows up here too.
    std::map<std::string, int> rows;
    for (const auto& e : tx::kMacroElements)
        ++rows[std::string(e.name)];
    for (const auto& [name, count] : rows)
        EXPECT_EQ(count, 1) << name;
    for (const auto& [name, expected] : expectations())
        EXPECT_EQ(rows.count(name), 1u) << name << " is missing from the table";
}

} // namespace

namespace {

TEST(MacroLanguage, BaudRateRowNamesTheRatesTheEncoderSets)
{
    const tx::TMacroElement* row = nullptr;
    for (const auto& e : tx::kMacroElements)
        if (e.name == "Baud rate")
            row = &e;
    ASSERT_NE(row, nullptr);
    // Every number of 300 and up in the text is a rate; the rest are widths and examples.
    std::set<int> named;
    const std::string text(row->meaning);
    for (size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
            ++j;
        const int n = std::stoi(text.substr(i, j - i));
        const bool example = i > 0 && text[i - 1] == 'R'; // the digits of "%CBR09600"
        if (n >= 300 && !example)
            named.insert(n);
        i = j;
    }
    std::set<int> listed;
    for (int bps : { 110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 56000, 57600, 115200,
             128000, 256000 }) {
        serial::TBaudRate rate;
        if (tx::TMacroEncoder::listedRate(bps, rate))
            listed.insert(bps);
    }
    EXPECT_EQ(named, listed);
}

} // namespace
