// Macro files: the version 2 layout written and read, the old layout read, short files.
#include "tx/MacroFile.h"
#include "support/OddFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Saves and loads macro sets in a temporary folder and compares them with raw file bytes, so that
// the layout on disk is pinned as well as the round trip. The helpers write and read files without
// line-end translation, and lines() builds the expected or input bytes. The caller's flag selects
// the layout at load: false for version 2, true for the old one. Later tests cover files that end
// early, cannot be opened or are not ordinary files.
class MacroFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString write(const char* name, const QByteArray& data)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // Opened without the Text flag, so the line ends under test reach the disk unchanged on
        // every platform. The file is closed when the function returns, before a test loads it.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }
    QByteArray read(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    // "L1\r\nL2\r\n..." for the given line texts.
    static QByteArray lines(const QStringList& texts, const char* end = "\r\n")
    {
        QByteArray out;
        // The last text gets a line end too, so the number of lines equals the number of texts.
        for (const QString& t : texts)
            out += t.toLatin1() + end;
        return out;
    }
    QTemporaryDir dir;
};

TEST_F(MacroFile, FreshSetWrites49Lines)
{
    const QString path = dir.filePath("fresh.kmf");
    ASSERT_TRUE(tx::saveMacroFile(path, tx::TMacroSet()).ok);
    QStringList expected { "# Kestrane macro file v2" };
    for (int n = 1; n <= 24; ++n)
        expected << QStringLiteral("M%1").arg(n) << QString();
    EXPECT_EQ(read(path), lines(expected));
}

TEST_F(MacroFile, RoundTripKeepsTextsExactlyAsTyped)
{
    tx::TMacroSet set;
    for (int i = 0; i < 24; ++i) {
        set.names[size_t(i)] = QStringLiteral("Name %1").arg(i);
        // arg() replaces only %1; %DLY, %M02 and the doubled percent sign stay, so the text for i
        // = 0 ends in "%%0".
        set.texts[size_t(i)] = QStringLiteral("AT#013$0D%DLY0100%M02 \u00e9%%%1").arg(i);
    }
    // An empty text in the middle must keep its line; a reader that skipped it would shift all
    // later macros.
    set.texts[5].clear();
    const QString path = dir.filePath("set.kmf");
    ASSERT_TRUE(tx::saveMacroFile(path, set).ok);
    tx::TMacroSet back;
    // The name is not part of the file format, so loading must leave the caller's value alone.
    back.fileName = "kept";
    ASSERT_TRUE(tx::loadMacroFile(path, false, back).ok);
    EXPECT_EQ(back.texts, set.texts);
    EXPECT_EQ(back.names, set.names);
    EXPECT_EQ(back.fileName, "kept");
    EXPECT_TRUE(read(path).contains("\xe9")); // one byte per character
}

TEST_F(MacroFile, OldLayoutSetsFirstTwelveOnly)
{
    QStringList l { "ignored header" };
    for (int n = 1; n <= 12; ++n)
        l << QStringLiteral("text%1").arg(n);
    l << "ignored";
    for (int n = 1; n <= 12; ++n)
        l << QStringLiteral("name%1").arg(n);
    l << "after the last line used";
    // Any line end is accepted: LF here.
    const QString path = write("old.kmf", lines(l, "\n"));
    tx::TMacroSet set;
    set.texts[12] = "thirteen";
    ASSERT_TRUE(tx::loadMacroFile(path, true, set).ok);
    EXPECT_EQ(set.texts[0], "text1");
    EXPECT_EQ(set.texts[11], "text12");
    EXPECT_EQ(set.names[0], "name1");
    EXPECT_EQ(set.names[11], "name12");
    EXPECT_EQ(set.texts[12], "thirteen");
    EXPECT_EQ(set.names[12], "M13");
}

TEST_F(MacroFile, Version2ReadAsOldLayoutWithoutWarning)
{
    tx::TMacroSet saved;
    saved.texts[0] = "first text";
    const QString path = dir.filePath("v2.kmf");
    ASSERT_TRUE(tx::saveMacroFile(path, saved).ok);
    tx::TMacroSet set;
    // The header is not checked against the flag: 49 lines are more than the old layout needs, so
    // the load succeeds with names and texts mixed up.
    ASSERT_TRUE(tx::loadMacroFile(path, true, set).ok);
    EXPECT_EQ(set.texts[0], "M1"); // line 2
    EXPECT_EQ(set.texts[1], "first text"); // line 3
    EXPECT_EQ(set.names[0], ""); // line 15: the text of macro 7
}

TEST_F(MacroFile, ShortFileSetsFieldsUpToTheMissingLine)
{
    // 10 lines: header, then name/text of macros 1..4 and the name of macro 5; CR-only ends.
    QStringList l { "# Kestrane macro file v2" };
    for (int n = 1; n <= 4; ++n)
        l << QStringLiteral("n%1").arg(n) << QStringLiteral("t%1").arg(n);
    l << "n5";
    const QString path = write("short.kmf", lines(l, "\r"));
    tx::TMacroSet set;
    set.texts[4] = "old5";
    const tx::TMacroFileResult r = tx::loadMacroFile(path, false, set);
    EXPECT_FALSE(r.ok);
    // Tells a file that was opened but ended early, whose fields up to that point are kept, from
    // one that could not be read at all.
    EXPECT_FALSE(r.readFailed);
    EXPECT_TRUE(r.error.contains("line 11")) << r.error.toStdString();
    EXPECT_EQ(set.names[3], "n4");
    EXPECT_EQ(set.texts[3], "t4");
    EXPECT_EQ(set.names[4], "n5");
    EXPECT_EQ(set.texts[4], "old5");
    EXPECT_EQ(set.names[5], "M6");
}

TEST_F(MacroFile, UnreadableAndUnwritableFilesReportAndChangeNothing)
{
    tx::TMacroSet set;
    const tx::TMacroFileResult r = tx::loadMacroFile(dir.filePath("missing.kmf"), false, set);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.readFailed);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(set.names[0], "M1");
    EXPECT_FALSE(tx::saveMacroFile(dir.filePath("no/such/folder/x.kmf"), set).ok);
}

} // namespace

namespace {

class MacroFileOdd : public ::testing::TestWithParam<testsupport::OddFileRow> { };

// A macro file name that leads to a named pipe, a device, a folder or a huge file is refused
// with the reason at once; the set stays as it was, and nothing is written into such a name.
TEST_P(MacroFileOdd, IsRefusedWithTheReasonAndChangesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("set.kmf");
    ASSERT_TRUE(testsupport::makeOddFile(path, GetParam().kind));
    tx::TMacroSet set;
    set.texts[0] = QStringLiteral("kept");
    const tx::TMacroFileResult r = tx::loadMacroFile(path, false, set);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.readFailed);
    EXPECT_TRUE(r.error.contains(QLatin1String(GetParam().said))) << r.error.toStdString();
    EXPECT_EQ(set.texts[0], QStringLiteral("kept"));
    // The huge file is too much to read but can be overwritten by a save; for the other kinds the
    // save must fail as well.
    EXPECT_EQ(tx::saveMacroFile(path, set).ok, GetParam().kind == testsupport::OddFile::HugeSparse);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MacroFileOdd, ::testing::ValuesIn(testsupport::kOddFiles),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
