// The ASCII table's rows: every code 0..127 in four bases, with the control characters' names.
#include "infowin/AsciiTable.h"

#include <gtest/gtest.h>

namespace {

struct AsciiCase {
    const char* label;
    int code;
    const char* dec;
    // Octal is padded to three digits, hex to two upper-case digits and binary to eight, while
    // decimal has no padding. Code 19 is 2*8+3 and 16+3, so it reads "19", "023", "13" and
    // "00010011".
    const char* oct;
    const char* hex;
    const char* bin;
    const char* symbol;
};

class AsciiTableTest : public ::testing::TestWithParam<AsciiCase> { };

TEST_P(AsciiTableTest, RowShowsTheCodeInEveryBase)
{
    const auto rows = infowin::asciiTableRows();
    // An assert, because the row is then fetched by using the code as an index.
    ASSERT_EQ(rows.size(), 128u);
    const AsciiCase& c = GetParam();
    const infowin::AsciiRow& row = rows[size_t(c.code)];
    EXPECT_EQ(row.code, c.code);
    EXPECT_EQ(row.dec.toStdString(), c.dec);
    EXPECT_EQ(row.oct.toStdString(), c.oct);
    EXPECT_EQ(row.hex.toStdString(), c.hex);
    EXPECT_EQ(row.bin.toStdString(), c.bin);
    EXPECT_EQ(row.symbol.toStdString(), c.symbol);
    // A name is missing for exactly 33..126: "A" (65) has none, while space (32) and DEL (127)
    // have one.
    EXPECT_EQ(row.name.isEmpty(), c.code > 32 && c.code < 127);
}

// Codes 31, 32, 126 and 127 sit on both sides of the limits where printable characters begin and
// end.
INSTANTIATE_TEST_SUITE_P(Codes, AsciiTableTest,
    ::testing::Values(AsciiCase { "Nul", 0, "0", "000", "00", "00000000", "NUL" },
        AsciiCase { "Tab", 9, "9", "011", "09", "00001001", "HT" },
        AsciiCase { "Cr", 13, "13", "015", "0D", "00001101", "CR" },
        AsciiCase { "Xoff", 19, "19", "023", "13", "00010011", "DC3" },
        AsciiCase { "Us", 31, "31", "037", "1F", "00011111", "US" },
        AsciiCase { "Space", 32, "32", "040", "20", "00100000", "SP" },
        AsciiCase { "UpperA", 65, "65", "101", "41", "01000001", "A" },
        AsciiCase { "Tilde", 126, "126", "176", "7E", "01111110", "~" },
        AsciiCase { "Del", 127, "127", "177", "7F", "01111111", "DEL" }),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
