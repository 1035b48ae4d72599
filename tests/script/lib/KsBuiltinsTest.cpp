// Built-in routines called directly with values no script literal can spell (subnormals, the
// extremes of double), checked against texts worked out independently of this library.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "KsTestHost.h"

namespace {

// `name` becomes the suffix of the generated test's name, so it must be unique and made of letters
// and digits. `text` is a borrowed pointer, so its storage must live until the tests have run.
struct FloatCase {
    const char* name;
    double value;
    const char* text;
};

class KsFloatToStr : public ::testing::TestWithParam<FloatCase> { };

TEST_P(KsFloatToStr, PrintsTheExactValueWithTwelveDecimals)
{
    KsTestHost host;
    TKsEngine& e = host.engine;
    ASSERT_TRUE(e.LoadText("begin end."));
    TKsVarList args;
    // The double goes straight into an EXTENDED variant, bypassing the script's literal parser.
    // Widening it is exact, so the expected digits are those of the double itself.
    TKsVariant* x = args.Add(CreateVariant(e.FindTypeByName("EXTENDED")), "S");
    SetReal(x, GetParam().value);
    TKsVariant* r = e.CallRoutine(e.FindRoutine("FLOATTOSTR"), &args);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(GetParam().text, GetString(r));
    DestroyVariant(r);
}

// This is 2^1024 - 2^971 written out in full. It must be defined before kFloatCases, which stores
// its c_str() pointer while the file's constants are initialised in order.
const std::string kMaxDouble
    = "179769313486231570814527423731704356798070567525844996598917476803157260780028538"
      "760589558632766878171540458953514382464234321326889464182768467546703537516986049"
      "910576551282076245490090389328944075868508455133942304583236903222948165808559332"
      "123348274797826204144723168738177180919299881250404026184124858368.000000000000";
const std::string kMinusMaxDouble = "-" + kMaxDouble;

// Digits past the twelfth decimal are rounded, not cut: the double for 1e-12 lies slightly below
// it yet prints ...001. Negative values that round to zero keep their minus sign, as with -1e-13.
const FloatCase kFloatCases[] = {
    { "Two", 2.0, "2.000000000000" },
    { "NegativeQuarter", -0.25, "-0.250000000000" },
    { "OneTenth", 0.1, "0.100000000000" },
    { "Fraction", 123456789.123456789, "123456789.123456791043" },
    { "TenToThe22", 1e22, "10000000000000000000000.000000000000" },
    { "TenToThe115", 1e115,
        "1000000000000000015559416129466843024268201396921061433369770580430833781164755703264985389915047447"
        "6"
        "762062808678400.000000000000" },
    { "LargestDouble", std::numeric_limits<double>::max(), kMaxDouble.c_str() },
    { "MostNegativeDouble", std::numeric_limits<double>::lowest(), kMinusMaxDouble.c_str() },
    { "SmallestNormal", std::numeric_limits<double>::min(), "0.000000000000" },
    { "Subnormal", std::numeric_limits<double>::denorm_min(), "0.000000000000" },
    { "NegativeSubnormal", -std::numeric_limits<double>::denorm_min(), "-0.000000000000" },
    { "RoundsUpToLastDecimal", 1e-12, "0.000000000001" },
    { "NegativeTiny", -1e-13, "-0.000000000000" },
};

INSTANTIATE_TEST_SUITE_P(Values, KsFloatToStr, ::testing::ValuesIn(kFloatCases),
    [](const ::testing::TestParamInfo<FloatCase>& info) { return std::string(info.param.name); });

} // namespace
