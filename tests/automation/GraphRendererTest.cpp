// The receive graph: pixels read back at computed coordinates, the wrap, scales, saving.
#include "automation/GraphRenderer.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace automation;

namespace {

const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kGrid(240, 240, 240);

struct GraphTest : ::testing::Test {
    TGraphRenderer graph { "Kestrane test" };
    void SetUp() override
    {
        // The window is larger than the 500 x 277 picture. After these two calls the pen rests at
        // (0, 344), the window's height, so the first line enters the picture from below its lower
        // edge.
        graph.setWindowExtent(504, 344);
        graph.clear();
    }
    QColor at(int x, int y) { return graph.image().pixelColor(x, y); }
    // The right and bottom of a QRect are inclusive: QRect(260, 257, 240, 20) covers x 260 to 499
    // and y 257 to 276, the very corner of the picture.
    template <typename Pred> bool anyPixelIn(const QRect& r, Pred pred)
    {
        const QImage& img = graph.image();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (pred(img.pixelColor(x, y)))
                    return true;
        return false;
    }
    // Text is antialiased: its pixels are shades between the font colour and white.
    bool anyTextPixelIn(const QRect& r)
    {
        // Grid grey would count as text too, so callers pass areas from row 257 down, below the
        // last grid row at 256.
        return anyPixelIn(r, [](const QColor& c) { return c != kWhite; });
    }
};

} // namespace

TEST_F(GraphTest, BackgroundIsALightGreyGridWithTheStamp)
{
    // Column 499 lies on no vertical line, so the grey found there belongs to the horizontal ones;
    // row 100 below does the same for the columns.
    for (int y = 0; y <= 256; y += 32)
        EXPECT_EQ(at(499, y), kGrid) << "row " << y;
    for (int x : { 0, 125, 250, 375 })
        EXPECT_EQ(at(x, 100), kGrid) << "column " << x;
    EXPECT_EQ(at(300, 100), kWhite);
    EXPECT_EQ(at(125, 257), kWhite); // vertical lines end at 256
    EXPECT_TRUE(anyTextPixelIn(QRect(260, 257, 240, 20))); // "Graph@..."
    EXPECT_FALSE(anyTextPixelIn(QRect(0, 257, 250, 20)));
    EXPECT_EQ(graph.penColour(), kBlack);
    EXPECT_EQ(graph.penPosition(), QPoint(0, 344));
}

TEST_F(GraphTest, PlainBytesPlotAtTwoFiftyFiveMinusTheValue)
{
    graph.plotByte(0);
    graph.plotByte(255);
    // The repeated 255 is needed: a line leaves out its end point, so (2, 0) is painted only when
    // the third line starts there. The third line ends at (3, 0), which still shows the grid.
    graph.plotByte(255);
    EXPECT_EQ(graph.GraphX(), 3);
    EXPECT_EQ(at(1, 270), kBlack) << "the first line comes up from (0, window height)";
    EXPECT_EQ(at(1, 255), kBlack);
    EXPECT_EQ(at(2, 0), kBlack);
    EXPECT_EQ(at(3, 0), kGrid) << "a line leaves its end point unpainted";
}

TEST_F(GraphTest, FiveHundredAndFirstPointClearsAndDrawsAtZero)
{
    for (int i = 0; i < 500; ++i)
        graph.plotByte(100);
    EXPECT_EQ(graph.GraphX(), 500);
    EXPECT_EQ(at(251, 155), kBlack);
    // x 500 would be the next column but the picture ends at 499, so this point clears and starts
    // again at x 0. Its line runs straight up from (0, 344) to (0, 155): row 160 is black, while
    // the unpainted end at 155 shows grid column 0.
    graph.plotByte(100);
    EXPECT_EQ(graph.GraphX(), 0);
    EXPECT_EQ(at(251, 155), kWhite);
    EXPECT_EQ(at(0, 160), kBlack);
    EXPECT_EQ(at(0, 155), kGrid);
    graph.plotByte(100);
    EXPECT_EQ(graph.GraphX(), 1);
}

TEST_F(GraphTest, CsvRecordDrawsFourColouredSeries)
{
    graph.plotCsvRecord("10,20,30,40");
    graph.plotCsvRecord("10,20,30,40");
    EXPECT_EQ(graph.GraphX(), 2);
    EXPECT_EQ(graph.seriesY(), (std::array<int, 4> { 245, 235, 225, 215 }));
    // Unlike plotByte, a series is painted at the column GraphX stands on: x 2 is coloured and x 3
    // still white. The rows follow from 255 minus the value, 10 giving 245.
    EXPECT_EQ(at(2, 245), QColor(255, 0, 0));
    EXPECT_EQ(at(2, 235), QColor(0, 128, 0));
    EXPECT_EQ(at(2, 225), QColor(0, 0, 255));
    EXPECT_EQ(at(2, 215), kBlack);
    EXPECT_EQ(at(3, 245), kWhite);
    EXPECT_EQ(graph.penColour(), kBlack);
}

TEST_F(GraphTest, PenColourOfAPointCarriesIntoTheReceivePlot)
{
    const auto red = TGraphRenderer::pointColour("R");
    ASSERT_TRUE(red);
    graph.setPenColour(*red);
    graph.plotPoint(10, 20);
    EXPECT_EQ(at(10, 20), QColor(255, 0, 0));
    EXPECT_EQ(at(11, 21), kWhite);
    graph.plotByte(55); // from (11, 21) to (1, 200)
    // The second byte starts a line at (1, 200) and so paints the point that the first one left
    // out as its end.
    graph.plotByte(55);
    EXPECT_EQ(at(1, 200), QColor(255, 0, 0));
}

TEST_F(GraphTest, WrongColourCodeStillPlotsInThePensColour)
{
    EXPECT_TRUE(graph.plotPoint(5, 6, "G"));
    // The order matters: "G" has left the pen green, and the unknown code "r" returns false but
    // draws with that pen.
    EXPECT_FALSE(graph.plotPoint(10, 20, "r"));
    EXPECT_EQ(at(5, 6), QColor(0, 255, 0));
    EXPECT_EQ(at(10, 20), QColor(0, 255, 0));
    EXPECT_EQ(graph.penColour(), QColor(0, 255, 0));
}

TEST(GraphColours, PointColourCodes)
{
    EXPECT_EQ(TGraphRenderer::pointColour("1"), QColor(0, 0, 0));
    EXPECT_EQ(TGraphRenderer::pointColour("0"), QColor(255, 255, 255));
    EXPECT_EQ(TGraphRenderer::pointColour("G"), QColor(0, 255, 0));
    EXPECT_EQ(TGraphRenderer::pointColour("B"), QColor(0, 0, 255));
    // Codes are case sensitive, and an unknown or empty one gives no colour at all rather than a
    // default.
    EXPECT_FALSE(TGraphRenderer::pointColour("r"));
    EXPECT_FALSE(TGraphRenderer::pointColour(""));
}

TEST_F(GraphTest, EmptyPictureKeepsThePositionAndDrawsNoBackground)
{
    graph.plotByte(1);
    graph.plotByte(2);
    graph.emptyPicture();
    // Both pixels lie on grid lines, so white here means that no background was drawn.
    EXPECT_EQ(at(0, 0), kWhite);
    EXPECT_EQ(at(250, 100), kWhite);
    EXPECT_EQ(graph.GraphX(), 2);
    graph.writeText(100, 100, "Hello");
    // The limit of 128 asks for really dark pixels, which the light edges of antialiased text
    // would not meet.
    EXPECT_TRUE(anyPixelIn(QRect(100, 100, 60, 20), [](const QColor& c) { return c.value() < 128; }));
}

TEST_F(GraphTest, ScriptCoordinatesFarOutsideArePlottedHarmlessly)
{
    graph.plotPoint(INT_MAX, INT_MIN);
    graph.writeText(INT_MAX, INT_MAX, "x");
    // 255 - (-2147483648) is 2147483903, more than a 32-bit int can hold. The next record, scaled
    // by 1e300, comes to about 2.1e309, beyond the largest double. Only survival and an unchanged
    // picture size are checked.
    graph.plotCsvRecord("2147483647,-2147483648");
    graph.setScaleText(1, "1e300");
    graph.plotCsvRecord("2147483647");
    EXPECT_EQ(graph.image().size(), QSize(500, 277));
}

// --- CSV records from a fresh graph (every series at y 0) ---

namespace {

struct CsvCase {
    const char* name;
    std::array<const char*, 4> scales;
    std::string line;
    // A 0 marks a series the record did not move: its field was missing, or an unusable scale
    // stopped the record there or earlier. A field that is present but empty or no whole number
    // counts as 0 and gives 255.
    std::array<int, 4> y;
};

void PrintTo(const CsvCase& c, std::ostream* os)
{
    *os << c.name;
}

class CsvRecords : public GraphTest, public ::testing::WithParamInterface<CsvCase> { };

} // namespace

TEST_P(CsvRecords, MoveTheSeries)
{
    const CsvCase& c = GetParam();
    // Scales are numbered from 1, the array from 0. All four are set before the record, which
    // reads them as it is plotted.
    for (int i = 0; i < 4; ++i)
        graph.setScaleText(i + 1, c.scales[size_t(i)]);
    graph.plotCsvRecord(c.line);
    EXPECT_EQ(graph.seriesY(), c.y);
}

// The product is rounded before it is taken from 255, halves going to the even number: 3.5 becomes
// 4 and gives 251, 0.5 becomes 0 and gives 255, 1.5 becomes 2 and gives 253. Results may leave the
// picture: -5 gives 260 and 300 gives -45.
INSTANTIATE_TEST_SUITE_P(Records, CsvRecords,
    ::testing::Values(
        CsvCase { "AllOnes", { "1.0", "1.0", "1.0", "1.0" }, "10,20,30,40", { 245, 235, 225, 215 } },
        CsvCase { "FieldNotANumberIsZero", { "1.0", "1.0", "1.0", "1.0" }, "10,x,30", { 245, 255, 225, 0 } },
        CsvCase { "ScaleTwoAndAHalf", { "2.5", "1.0", "1.0", "1.0" }, "1", { 253, 0, 0, 0 } },
        CsvCase {
            "HalfRoundsToEvenUpwards", { "3.5", "0.5", "1.5", "1.0" }, "1,1,1,1", { 251, 255, 253, 254 } },
        CsvCase { "NegativeIsNotClamped", { "1.0", "1.0", "1.0", "1.0" }, "-5,300", { 260, -45, 0, 0 } },
        CsvCase { "BadScaleStopsThere", { "1.0", "abc", "1.0", "1.0" }, "1,2,3,4", { 254, 0, 0, 0 } },
        CsvCase { "EmptyScaleStops", { "", "1.0", "1.0", "1.0" }, "1,2,3,4", { 0, 0, 0, 0 } },
        CsvCase { "EmptyFieldsCount", { "1.0", "1.0", "1.0", "1.0" }, ",,,7", { 255, 255, 255, 248 } },
        CsvCase { "FieldsAfterTheFourthIgnored", { "1.0", "1.0", "1.0", "1.0" }, "1,2,3,4,5",
            { 254, 253, 252, 251 } },
        CsvCase { "EmptyLineIsOneField", { "1.0", "1.0", "1.0", "1.0" }, "", { 255, 0, 0, 0 } },
        CsvCase {
            "DecimalFieldIsNotAWholeNumber", { "1.0", "1.0", "1.0", "1.0" }, "1.5,2", { 255, 253, 0, 0 } },
        CsvCase { "IntegerScale", { "2", "-1", "1.0", "1.0" }, "10,10", { 235, 265, 0, 0 } }),
    [](const ::testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

TEST_F(GraphTest, SavedFileIsAJpegOfThePicturesSize)
{
    QTemporaryDir dir;
    graph.plotByte(10);
    // A fixed time makes the file name predictable: year to second, each part padded to two digits
    // after the year.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 30, 5));
    QString path, error;
    ASSERT_TRUE(graph.save(when, dir.path(), &path, &error)) << error.toStdString();
    EXPECT_EQ(path, dir.filePath("Graph20240305143005.jpg"));
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage back = reader.read();
    EXPECT_EQ(back.size(), QSize(500, 277));
    // This looks at the graph's own picture, not the file read back: save draws the time stamp
    // into it, in the lower left area that is blank after a clear.
    EXPECT_TRUE(anyTextPixelIn(QRect(10, 257, 120, 20))) << "the time stamp";
}

TEST_F(GraphTest, SaveIntoAMissingFolderFailsWithAReason)
{
    // A fresh temporary folder guarantees that "missing" does not exist; save must report this and
    // not create it.
    QTemporaryDir dir;
    QString path, error;
    EXPECT_FALSE(graph.save(QDateTime::currentDateTime(), dir.filePath("missing"), &path, &error));
    EXPECT_TRUE(error.contains("missing")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}
