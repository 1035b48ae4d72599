// The built program's --encode-macro on the checksum elements: each CRC's check value for
// "123456789", in its protocol's byte order, printed by a real kestrane process.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct CrcRow {
    const char* name;
    const char* macro;
    const char* check; // the bytes after the nine digits
};

void PrintTo(const CrcRow& r, std::ostream* os)
{
    *os << r.name;
}

class EncodeMacroProcess : public ::testing::TestWithParam<CrcRow> { };

TEST_P(EncodeMacroProcess, PrintsTheCheckValue)
{
    const CrcRow& row = GetParam();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY")); // the option needs no display
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KESTRANE_BINARY),
        { QStringLiteral("--encode-macro"), QStringLiteral("123456789") + QLatin1String(row.macro) });
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardOutput().toStdString(),
        std::string("31 32 33 34 35 36 37 38 39 ") + row.check + "\n");
    EXPECT_EQ(p.readAllStandardError().toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Crc, EncodeMacroProcess,
    ::testing::Values(CrcRow { "Modbus", "%CRCM00", "37 4B" }, CrcRow { "Xmodem", "%CRCX00", "31 C3" },
        CrcRow { "Kermit", "%CRCK00", "89 21" }, CrcRow { "CcittFalse", "%CRCF00", "29 B1" },
        CrcRow { "Crc8", "%CRC800", "F4" }, CrcRow { "Crc32", "%CRC300", "26 39 F4 CB" },
        CrcRow { "Lrc", "%LRC00", "23" }),
    [](const ::testing::TestParamInfo<CrcRow>& info) { return std::string(info.param.name); });

} // namespace
