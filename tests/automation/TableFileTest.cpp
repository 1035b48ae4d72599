// The table file: the saved layout, a round trip, and what short, long and odd files do.
#include "automation/TableFile.h"
#include "automation/StringTable.h"
#include "support/OddFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace automation;

namespace {

// The text "<unreadable>" stands for a file that cannot be opened, so a failed comparison shows
// that reason instead of an empty string that could pass for an empty file.
std::string readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll().toStdString();
}

// The ASSERT returns from this helper alone: after a failed open the calling test goes on, and its
// own checks then fail.
void writeAll(const QString& path, const std::string& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), qint64(bytes.size()));
}

// The request/response table: 2 x 9, one heading row.
struct TableFileTest : ::testing::Test {
    QTemporaryDir dir;
    TStringTableModel table { 2, 9, 1 };
    QString path() const { return dir.filePath("req_resp.dat"); }
};

} // namespace

TEST_F(TableFileTest, SavedTableIsTwentyCrLfLines)
{
    table.setCell(0, 0, "REQUEST");
    table.setCell(1, 0, "RESPONSE");
    table.setCell(0, 1, "AT");
    table.setCell(1, 1, "OK#013");
    ASSERT_TRUE(SaveTableFile(table, path()).ok());

    // Two header lines, then the cells row by row with the left column first. setCell takes the
    // column before the row, so (1, 1) is the right cell of the first row below the heading.
    std::string expected = "RQT\r\n1.0\r\nREQUEST\r\nRESPONSE\r\nAT\r\nOK#013\r\n";
    // 18 cells less the 4 set above leave 14 empty ones, each still written as a line end of its
    // own: 2 + 4 + 14 = 20 lines.
    for (int i = 0; i < 14; ++i)
        expected += "\r\n";
    EXPECT_EQ(readAll(path()), expected);
}

TEST_F(TableFileTest, SaveReplacesALongerFile)
{
    writeAll(path(), std::string(5000, 'x'));
    ASSERT_TRUE(SaveTableFile(table, path()).ok());
    // 10 bytes of header plus 18 empty cells of 2 bytes make 46. If the save did not truncate, the
    // rest of the 5000 old bytes would show in the size.
    EXPECT_EQ(readAll(path()).size(), std::string("RQT\r\n1.0\r\n").size() + 18 * 2);
}

TEST_F(TableFileTest, RoundTripGivesBackEveryCellByteForByte)
{
    for (int row = 0; row < 9; ++row) {
        // The length 4 is given because the text starts with a NUL byte, at which a plain literal
        // would end. The cell then holds NUL, 0xFF, a tab and # behind the row number.
        table.setCell(
            0, row, std::string("req").append(std::to_string(row)).append(std::string("\x00\xff\t#", 4)));
        // Odd rows get an empty response, so empty lines stand between filled ones and a loader
        // that skipped them would shift the later cells.
        table.setCell(
            1, row, row % 2 ? std::string() : std::string("resp %DLY100 ").append(std::to_string(row)));
    }
    ASSERT_TRUE(SaveTableFile(table, path()).ok());

    TStringTableModel loaded(2, 9, 1);
    const TableFileResult r = LoadTableFile(loaded, path());
    ASSERT_TRUE(r.ok()) << r.message.toStdString();
    for (int row = 0; row < 9; ++row)
        for (int col = 0; col < 2; ++col)
            EXPECT_EQ(loaded.cell(col, row), table.cell(col, row)) << "col " << col << " row " << row;
}

TEST_F(TableFileTest, MissingFileIsAnIoErrorWithTheReason)
{
    // A marker in the table shows that a failed load leaves the cells as they were.
    table.setCell(0, 1, "kept");
    const TableFileResult r = LoadTableFile(table, dir.filePath("nothing-here.dat"));
    EXPECT_EQ(r.error, TableFileError::EIoError);
    EXPECT_FALSE(r.message.isEmpty());
    EXPECT_EQ(table.cell(0, 1), "kept");
}

TEST_F(TableFileTest, UnwritableFileIsAnIoError)
{
    // The parent folder does not exist and saving does not create it, so the file cannot be opened
    // for writing.
    const TableFileResult r = SaveTableFile(table, dir.filePath("no-such-folder/req_resp.dat"));
    EXPECT_EQ(r.error, TableFileError::EIoError);
    EXPECT_TRUE(r.message.contains("no-such-folder"));
}

// --- files of various lengths: every cell starts as "old" ---

namespace {

struct LoadCase {
    const char* name;
    std::string content;
    TableFileError error;
    // Expected cells row by row ("old" where the file did not reach).
    std::vector<std::string> cells;
};

// Each line carries its own number in the file: lines(1, 5) gives L1 to L5, of which L1 and L2
// take the places of tag and version.
std::string lines(int first, int count, const char* eol = "\r\n")
{
    std::string s;
    for (int i = first; i < first + count; ++i)
        s.append("L").append(std::to_string(i)).append(eol);
    return s;
}

// Cell i comes from line i + 3, because two header lines precede the cells. cellsFilled(3) is L3,
// L4, L5 and then 15 times "old".
std::vector<std::string> cellsFilled(int filled)
{
    std::vector<std::string> c(18, "old");
    for (int i = 0; i < filled && i < 18; ++i)
        c[size_t(i)] = std::string("L").append(std::to_string(i + 3));
    return c;
}

// googletest finds this overload by the argument's type and prints the case name instead of a dump
// of the struct's bytes.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class TableFileLoad : public ::testing::TestWithParam<LoadCase> { };

} // namespace

TEST_P(TableFileLoad, FillsCellsInFileOrder)
{
    const LoadCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("req_resp.dat");
    writeAll(path, c.content);
    TStringTableModel table(2, 9, 1);
    // The heading row is overwritten as well, since the file holds it too and a load replaces it.
    for (int row = 0; row < 9; ++row)
        for (int col = 0; col < 2; ++col)
            table.setCell(col, row, "old");

    const TableFileResult r = LoadTableFile(table, path);
    EXPECT_EQ(r.error, c.error);
    if (c.error == TableFileError::EInvalidFile) {
        EXPECT_EQ(r.message.toStdString(), "Invalid file. Program cannot read data");
    }
    if (c.error == TableFileError::ETooSmallGrid) {
        EXPECT_EQ(r.message.toStdString(), "Grid too small. Could not load all data");
    }
    // File order as column and row: cell 5 is column 1, row 2. The index is unchecked, so each
    // case must list exactly 18 cells.
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(table.cell(i % 2, i / 2), c.cells[size_t(i)]) << "cell " << i;
}

// The count of lines decides the result. Fewer than two is an invalid file; two to twenty load
// without error, even if cells stay untouched; the 21st would be a 19th cell, so it is dropped and
// reported after the 18 are filled. A last line counts with or without its line end, and the tag
// and version texts are not compared with anything.
INSTANTIATE_TEST_SUITE_P(Lengths, TableFileLoad,
    ::testing::Values(LoadCase { "ZeroLines", "", TableFileError::EInvalidFile, cellsFilled(0) },
        LoadCase { "OneLine", "RQT\r\n", TableFileError::EInvalidFile, cellsFilled(0) },
        LoadCase { "TwoLinesOnly", "RQT\r\n1.0", TableFileError::None, cellsFilled(0) },
        LoadCase { "FiveLines", lines(1, 5), TableFileError::None, cellsFilled(3) },
        LoadCase { "TwentyLines", lines(1, 20), TableFileError::None, cellsFilled(18) },
        LoadCase { "TwentyOneLines", lines(1, 21), TableFileError::ETooSmallGrid, cellsFilled(18) },
        LoadCase { "LfLineEnds", lines(1, 6, "\n"), TableFileError::None, cellsFilled(4) },
        LoadCase { "CrLineEnds", lines(1, 6, "\r"), TableFileError::None, cellsFilled(4) },
        LoadCase { "LastLineWithoutEnd", lines(1, 4) + "L5", TableFileError::None, cellsFilled(3) },
        LoadCase { "AnyTagAndVersion", "XYZ\r\n9.9\r\nREQUEST\r\nRESPONSE\r\nAT\r\n", TableFileError::None,
            { "REQUEST", "RESPONSE", "AT", "old", "old", "old", "old", "old", "old", "old", "old", "old",
                "old", "old", "old", "old", "old", "old" } }),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

namespace {

class TableFileOdd : public ::testing::TestWithParam<testsupport::OddFileRow> { };

} // namespace

// req_resp.dat in the current folder once hung the start (a named pipe) or filled the memory (a
// link to /dev/zero, a huge file): now it is refused with the reason, and no cell changes;
// nothing is written into it either.
TEST_P(TableFileOdd, IsRefusedWithTheReasonAndChangesNoCell)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("req_resp.dat");
    ASSERT_TRUE(testsupport::makeOddFile(path, GetParam().kind));
    TStringTableModel table(2, 9, 1);
    table.setCell(0, 1, "PING");
    const TableFileResult r = LoadTableFile(table, path);
    EXPECT_EQ(r.error, TableFileError::EUnsuitableFile);
    EXPECT_TRUE(r.message.contains(QLatin1String(GetParam().said))) << r.message.toStdString();
    EXPECT_EQ(table.cell(0, 1), "PING");
    const TableFileResult saved = SaveTableFile(table, path);
    if (GetParam().kind == testsupport::OddFile::HugeSparse) {
        EXPECT_TRUE(saved.ok()); // a regular file is replaced
    } else {
        // The same refusal has two codes: EUnsuitableFile when loading, EIoError when saving.
        EXPECT_EQ(saved.error, TableFileError::EIoError);
        EXPECT_TRUE(saved.message.contains(QLatin1String(GetParam().said))) << saved.message.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TableFileOdd, ::testing::ValuesIn(testsupport::kOddFiles),
    [](const auto& info) { return std::string(info.param.name); });

// A line longer than a cell may be (one such line of 200 MB brought the grid down) fills its
// cell with its beginning, and the load says so; the other cells are read as usual.
TEST_F(TableFileTest, ALineLongerThanACellIsCutAndSaid)
{
    writeAll(path(), "RQT\r\n1.0\r\nREQUEST\r\nRESPONSE\r\n" + std::string(300000, 'L') + "\r\nPONG\r\n");
    const TableFileResult r = LoadTableFile(table, path());
    // A cut cell is no error: ok() stays true, and cutCells and the message carry the news.
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.cutCells, 1);
    EXPECT_EQ(r.message, QStringLiteral("1 cells of %1 were longer than 4096 bytes and were cut.").arg(path()));
    EXPECT_EQ(table.cell(0, 1), std::string(kMaxCellBytes, 'L'));
    EXPECT_EQ(table.cell(1, 1), "PONG");
    // An edit is held to the same length.
    table.setData(table.index(2, 0), QString(5000, QLatin1Char('e')), Qt::EditRole);
    // index() takes the row first and cell() the column first, so index(2, 0) and cell(0, 2) are
    // the same cell.
    EXPECT_EQ(table.cell(0, 2).size(), kMaxCellBytes);
}
