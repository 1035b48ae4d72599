// The receive box searches.
#include "rx/RxFind.h"

#include <gtest/gtest.h>

namespace {

struct LineFindRow {
    const char* name;
    QStringList lines;
    QString needle;
    bool found;
    qsizetype line;
    qsizetype column;
    // Characters before the match with two counted for each line end: in LaterLineCountsLineEnds 5
    // + 2 for "hello", 0 + 2 for the empty line and 8 for the column make 17.
    qsizetype crlfOffset;
};

void PrintTo(const LineFindRow& row, std::ostream* os)
{
    *os << row.name;
}

class FindInLines : public ::testing::TestWithParam<LineFindRow> { };

TEST_P(FindInLines, FirstLineHolding)
{
    const LineFindRow& r = GetParam();
    const rx::TLineMatch m = rx::findInLines(r.lines, r.needle);
    ASSERT_EQ(m.found, r.found);
    // After a miss the three position values are not compared, so the zeros in those rows are mere
    // fillers.
    if (r.found) {
        EXPECT_EQ(m.line, r.line);
        EXPECT_EQ(m.column, r.column);
        EXPECT_EQ(m.crlfOffset, r.crlfOffset);
    }
}

const LineFindRow kLineRows[] = {
    { "FirstLine", { "abc", "abc" }, "bc", true, 0, 1, 1 },
    { "LaterLineCountsLineEnds", { "hello", "", "say Abc abc" }, "abc", true, 2, 8, 5 + 2 + 0 + 2 + 8 },
    { "CaseSensitive", { "abc" }, "ABC", false, 0, 0, 0 },
    { "NotAcrossLines", { "ab", "c" }, "abc", false, 0, 0, 0 },
    { "EmptyNeedle", { "abc" }, "", false, 0, 0, 0 },
};

INSTANTIATE_TEST_SUITE_P(Rows, FindInLines, ::testing::ValuesIn(kLineRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindSequence, IgnoresCaseFirstOccurrence)
{
    // The result is an index in characters, and a byte takes three of them with its space: the
    // second byte starts at 3, the third at 6.
    EXPECT_EQ(rx::findSequence("41 0D 0A 0D ", "0d"), 3);
    EXPECT_EQ(rx::findSequence("41 0D 0A 0D ", "0A 0d"), 6);
    EXPECT_EQ(rx::findSequence("41 0D", "FF"), -1);
    EXPECT_EQ(rx::findSequence("41 0D", ""), -1);
}

} // namespace
