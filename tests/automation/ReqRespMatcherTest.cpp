// The request/response matcher, fed like the receive dispatcher feeds it.
#include "automation/ReqRespMatcher.h"
#include "automation/StringTable.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace automation;

namespace {

// Stands in for the receive dispatcher's ASCII line assembly until the end-to-end test runs
// the real one: the unfinished line carries over between blocks (as the receive box's last
// line), NUL becomes "<0>", backspace removes, LF ends a displayed line only with CR=LF and
// never matches, CR completes the line and hands it to the matcher.
struct MatcherFeed : ::testing::Test {
    TStringTableModel table { 2, 9, 1 };
    std::vector<std::string> sent;
    TReqRespMatcher matcher { table, [this](const std::string& m) { sent.push_back(m); } };
    std::string unfinished;
    bool crIsLf = false;

    void receive(const std::string& block)
    {
        std::string line = unfinished;
        for (const char b : block) {
            switch (b) {
            case 0:
                line += "<0>";
                break;
            case 8:
                if (!line.empty())
                    line.pop_back();
                break;
            case 10:
                if (crIsLf)
                    line.clear();
                break;
            case 13:
                matcher.Match(line);
                line.clear();
                break;
            default:
                line.push_back(b);
            }
        }
        unfinished = line;
    }
};

} // namespace

TEST_F(MatcherFeed, ExactLineSendsTheResponseAndOtherCaseDoesNot)
{
    table.setCell(0, 1, "PING");
    table.setCell(1, 1, "PONG#013");
    receive("PING\r");
    EXPECT_EQ(sent, std::vector<std::string>({ "PONG#013" }));
    receive("ping\r PING\rPING \r");
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(MatcherFeed, LineCarriedOverTwoBlocksMatches)
{
    table.setCell(0, 3, "PING");
    table.setCell(1, 3, "PONG");
    receive("PI");
    EXPECT_TRUE(sent.empty());
    receive("NG\r");
    EXPECT_EQ(sent, std::vector<std::string>({ "PONG" }));
}

TEST_F(MatcherFeed, LfNeverMatchesWithOrWithoutCrIsLf)
{
    table.setCell(0, 1, "PING");
    table.setCell(1, 1, "PONG");
    receive("PING\n");
    crIsLf = true;
    receive("PING\n");
    EXPECT_TRUE(sent.empty());
}

TEST_F(MatcherFeed, EqualRequestsAllAnswerUpperRowFirst)
{
    table.setCell(0, 2, "GO");
    table.setCell(1, 2, "first");
    table.setCell(0, 5, "GO");
    table.setCell(1, 5, "second");
    table.setCell(0, 8, "GO");
    table.setCell(1, 8, "third");
    receive("GO\r");
    EXPECT_EQ(sent, std::vector<std::string>({ "first", "second", "third" }));
}

TEST_F(MatcherFeed, EmptyLineAnswersEveryEmptyRequest)
{
    table.setCell(0, 1, "X");
    receive("X\r\r"); // the second CR completes an empty line
    EXPECT_EQ(sent, std::vector<std::string>({ "", "", "", "", "", "", "", "" }));
}

TEST_F(MatcherFeed, RawLineHasNulAsTextAndBackspacesApplied)
{
    table.setCell(0, 1, "A<0>B");
    table.setCell(1, 1, "nul");
    table.setCell(0, 2, "AC");
    table.setCell(1, 2, "bs");
    receive(std::string("A\0B\r", 4));
    receive("AB\bC\r");
    EXPECT_EQ(sent, std::vector<std::string>({ "nul", "bs" }));
}

TEST_F(MatcherFeed, HeadingRowNeverAnswers)
{
    table.setCell(0, 0, "REQUEST");
    table.setCell(1, 0, "RESPONSE");
    receive("REQUEST\r");
    EXPECT_TRUE(sent.empty());
}

TEST_F(MatcherFeed, EditsTakePartAtOnce)
{
    table.setCell(0, 1, "A");
    table.setCell(1, 1, "one");
    receive("A\r");
    table.setData(table.index(1, 1), QString("two"), Qt::EditRole);
    receive("A\r");
    EXPECT_EQ(sent, std::vector<std::string>({ "one", "two" }));
}

TEST(StringTable, EditedCellIsOneLineAndHeadingIsFixed)
{
    TStringTableModel table(2, 9, 1);
    EXPECT_TRUE(table.setData(table.index(1, 0), QString("a\r\nb"), Qt::EditRole));
    EXPECT_EQ(table.cell(0, 1), "a  b");
    EXPECT_FALSE(table.flags(table.index(0, 0)).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(table.flags(table.index(8, 1)).testFlag(Qt::ItemIsEditable));
    table.setData(
        table.index(2, 0), QString::fromUtf8("\xc3\xa9\xe2\x82\xac"), Qt::EditRole); // e-acute, euro
    EXPECT_EQ(table.cell(0, 2), "\xe9?");
}
