// What the receive box shows for received bytes: UTF-8 across blocks, invalid and control bytes,
// Latin-1 unchanged. Bytes go through the real dispatcher into the display model, and the box's
// lines are decoded as the view decodes them.
#include "rx/RxTextCodec.h"
#include "FakeClock.h"
#include "rx/ReceivePath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

struct CodecRow {
    const char* name;
    common::TTextEncoding encoding;
    std::vector<std::string> blocks;
    std::vector<std::u16string> shown; // the unfinished line after each block
    std::u16string completed; // the same line once a CR ends it
};

class Codec : public ::testing::TestWithParam<CodecRow> { };

TEST_P(Codec, BoxShowsTheLine)
{
    const CodecRow& row = GetParam();
    rxtest::FakeClock clock;
    rx::TReceivePath path(clock);
    const rx::TRxDisplayModel& box = path.display();
    for (std::size_t i = 0; i < row.blocks.size(); ++i) {
        path.dispatcher().receiveBlock(row.blocks[i].data(), int(row.blocks[i].size()));
        const QString shown = box.isEmpty() ? QString() : rx::displayText(box.lastLine(), row.encoding, true);
        EXPECT_EQ(shown, QString::fromStdU16String(row.shown[i])) << "after block " << i;
    }
    const std::string bytes = box.lastLine();
    path.dispatcher().receiveBlock("\r", 1);
    ASSERT_EQ(box.lineCount(), 2u);
    EXPECT_EQ(rx::displayText(box.line(0), row.encoding, false), QString::fromStdU16String(row.completed));
    EXPECT_EQ(box.line(0), bytes); // the bytes stay as they came
}

constexpr auto utf8 = common::TTextEncoding::Utf8;
constexpr auto latin1 = common::TTextEncoding::Latin1;

const CodecRow kCodecRows[] = {
    { "TwoByteSplitAcrossBlocks", utf8,
        { "\xC2",
            "\xB0"
            "C" },
        { u"", u"°C" }, u"°C" },
    { "ThreeByteInThreeBlocks", utf8, { "ok \xE2", "\x9C", "\x93" }, { u"ok ", u"ok ", u"ok ✓" }, u"ok ✓" },
    { "FourByteCharacter", utf8, { "\xF0\x9F", "\x98\x80!" }, { u"", u"\U0001F600!" }, u"\U0001F600!" },
    { "LoneByteIsItsOwnGlyph", utf8,
        { "a\xFF"
          "b" },
        { u"a\xDCFF"
          u"b" },
        u"a\xDCFF"
        u"b" },
    { "CutSequenceThenTextIsNeverMerged", utf8, { "\xE2\x9C", "A" },
        { u"",
            u"\xDCE2\xDC9C"
            u"A" },
        u"\xDCE2\xDC9C"
        u"A" },
    { "CutSequenceAtLineEnd", utf8, { "x\xE2\x9C" }, { u"x" }, u"x\xDCE2\xDC9C" },
    { "OverlongForm", utf8, { "\xC0\xAF" }, { u"\xDCC0\xDCAF" }, u"\xDCC0\xDCAF" },
    { "EncodedSurrogate", utf8, { "\xED\xA0\x80" }, { u"\xDCED\xDCA0\xDC80" }, u"\xDCED\xDCA0\xDC80" },
    { "AboveTheLastCharacter", utf8, { "\xF4\x90\x80\x80" }, { u"\xDCF4\xDC90\xDC80\xDC80" },
        u"\xDCF4\xDC90\xDC80\xDC80" },
    { "ControlBytesAsPictures", utf8, { "\x01\x1b\x7f\t" }, { u"\u2401\u241B\u2421\u2409" },
        u"\u2401\u241B\u2421\u2409" },
    { "Latin1ByteByByte", latin1, { "\xC3\xA9\xB0\x85" }, { u"\u00C3\u00A9\u00B0\u0085" },
        u"\u00C3\u00A9\u00B0\u0085" },
    { "Latin1ControlPictures", latin1, { "\x1b" }, { u"\u241B" }, u"\u241B" },
};

INSTANTIATE_TEST_SUITE_P(Rows, Codec, ::testing::ValuesIn(kCodecRows),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
