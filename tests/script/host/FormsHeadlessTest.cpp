// Script windows under --run, which has no desktop: creating one is a run-time error with its
// own message, which a TRY catches; ProcessMessages still works.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(FormsHeadless, CreatingAWindowIsARunTimeErrorThatSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("forms.ksc"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("var f: TForm;\n"
            "begin\n"
            "  try f := TForm.Create; except Writeln(IntToStr(GetLastErrorCode)); end;\n"
            "  ProcessMessages;\n"
            "  Writeln('goes on');\n"
            "  f := TForm.Create;\n"
            "end.");
    f.close();
    QProcess p;
    p.start(QStringLiteral(KES_RUN_SCRIPT), { path });
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const QByteArray expected
        = "32777\n"
          "goes on\n"
          "Error: MAIN(154) script windows need the desktop; kestrane --run shows none\n";
    EXPECT_EQ(p.readAllStandardOutput(), expected);
}

} // namespace
