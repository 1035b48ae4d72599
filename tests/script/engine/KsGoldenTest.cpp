// Golden script tests: each golden/*.ksc holds one or more scripts, each started by a line
// "(*---- name ----*)"; every script runs on a fresh test host and the collected output
// ("== name", the Writeln lines, an error line) must equal the matching .out file.
// KS_GOLDEN_UPDATE=1 rewrites the .out files instead (review the diff before committing).
#include "KsGolden.h"
#include "KsTestHost.h"

namespace {

class KsGolden : public ::testing::TestWithParam<std::string> { };

TEST_P(KsGolden, OutputMatches)
{
    ksgolden::expectGolden<KsTestHost>(KS_GOLDEN_DIR, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, KsGolden, ::testing::ValuesIn(ksgolden::goldenNames(KS_GOLDEN_DIR)), ksgolden::paramName);

// The same files with every expression read from its tokens: both paths give the golden output.
struct KsTokenReaderHost : KsTestHost {
    KsTokenReaderHost() { engine.CompileEnabled = false; }
};

class KsGoldenTokenReader : public ::testing::TestWithParam<std::string> { };

TEST_P(KsGoldenTokenReader, OutputMatches)
{
    ksgolden::expectGolden<KsTokenReaderHost>(KS_GOLDEN_DIR, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scripts, KsGoldenTokenReader, ::testing::ValuesIn(ksgolden::goldenNames(KS_GOLDEN_DIR)),
    ksgolden::paramName);

} // namespace
