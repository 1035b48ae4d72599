// Golden scripts of the conversion and date/time libraries: each golden/*.ksc holds scripts
// started by a line "(*---- name ----*)"; each runs on a fresh host whose date/time host has the
// formats "dd/MM/yyyy" and "HH:mm:ss" and the clock at 14 July 2020, 13:05:09.042, and the
// collected output ("== name", the Writeln lines, an error line) must equal the .out file.
// KS_GOLDEN_UPDATE=1 rewrites the .out files instead (review the diff before committing).
#include "KsGolden.h"
#include "KsDataTestHost.h"

namespace {

class KsDataGolden : public ::testing::TestWithParam<std::string> { };

TEST_P(KsDataGolden, OutputMatches)
{
    ksgolden::expectGolden<KsDataTestHost>(KS_DATA_GOLDEN_DIR, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scripts, KsDataGolden,
    ::testing::ValuesIn(ksgolden::goldenNames(KS_DATA_GOLDEN_DIR)), ksgolden::paramName);

} // namespace
