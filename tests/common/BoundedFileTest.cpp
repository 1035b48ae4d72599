// Files read by name: only regular files of bounded size; anything else is refused at once with
// a reason, never read without end and never waited for. The settings store is one of them.
#include "common/BoundedFile.h"
#include "common/SettingsStore.h"
#include "support/OddFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using testsupport::kOddFiles;
using testsupport::OddFileRow;

namespace {

class OddFileRead : public ::testing::TestWithParam<OddFileRow> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("odd"));
        ASSERT_TRUE(testsupport::makeOddFile(path, GetParam().kind));
    }
    QTemporaryDir dir;
    QString path;
};

TEST_P(OddFileRead, IsRefusedAtOnceWithTheReason)
{
    QElapsedTimer clock;
    clock.start();
    const common::TBoundedRead r = common::readBoundedFile(path, 1024 * 1024, QStringLiteral("script"));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.data.isEmpty());
    EXPECT_NE(r.status, common::TBoundedRead::Status::Ok);
    EXPECT_TRUE(r.reason.startsWith(QStringLiteral("The script ") + path)) << r.reason.toStdString();
    EXPECT_TRUE(r.reason.contains(QLatin1String(GetParam().said))) << r.reason.toStdString();
}

// Only a regular file is replaced by a save (a large one too); writing into a named pipe would
// wait for a reader, into a device or folder makes no sense.
TEST_P(OddFileRead, IsReplacedBySavingOnlyWhenItIsARegularFile)
{
    const QString refused = common::checkWritableFile(path);
    if (GetParam().kind == testsupport::OddFile::HugeSparse)
        EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
    else
        EXPECT_TRUE(refused.contains(QLatin1String(GetParam().said))) << refused.toStdString();
}

const QIODevice::OpenMode kOpenModes[] = { QIODevice::ReadOnly, QIODevice::WriteOnly | QIODevice::Append,
    QIODevice::WriteOnly | QIODevice::Truncate };

// Opened to read, append or rewrite only when it is a regular file, at once either way.
TEST_P(OddFileRead, IsOpenedOnlyWhenItIsARegularFile)
{
    const bool regular = GetParam().kind == testsupport::OddFile::HugeSparse;
    for (const QIODevice::OpenMode mode : kOpenModes) {
        QFile file;
        QString reason;
        EXPECT_EQ(common::openRegularFile(file, path, mode, &reason), regular) << reason.toStdString();
        EXPECT_EQ(file.isOpen(), regular);
        if (!regular) {
            EXPECT_EQ(reason, QStringLiteral("it ") + QLatin1String(GetParam().said));
        }
    }
    if (regular) {
        EXPECT_EQ(QFileInfo(path).size(), 0); // rewritten by the last open
    }
}

// A settings store of that name is left alone: the program starts from an empty store at once,
// says why, and what it saves meanwhile does not reach the odd file.
TEST_P(OddFileRead, AsTheSettingsStoreGivesAnEmptyStoreAndTheReason)
{
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    ::unlink(QFile::encodeName(path).constData());
    ::rmdir(QFile::encodeName(path).constData());
    const QString storePath = common::settingsStorePath(QStringLiteral("oddstore"));
    ASSERT_TRUE(testsupport::makeOddFile(storePath, GetParam().kind));
    QElapsedTimer clock;
    clock.start();
    auto store = common::openSettingsStore(QStringLiteral("oddstore"));
    EXPECT_TRUE(store->allKeys().isEmpty());
    store->setValue(QStringLiteral("WindowState/TCP_Port"), QStringLiteral("2323"));
    store->sync();
    EXPECT_EQ(store->value(QStringLiteral("WindowState/TCP_Port")).toString(), QStringLiteral("2323"));
    EXPECT_LT(clock.elapsed(), 2000);
    const QString problem = common::settingsStoreProblem(*store);
    EXPECT_TRUE(problem.contains(QLatin1String(GetParam().said))) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QStringLiteral("starts with its designed settings"))) << problem.toStdString();
    EXPECT_NE(store->fileName(), storePath);
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddFileRead, ::testing::ValuesIn(kOddFiles),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoundedFileRead, ARegularFileUpToTheBoundIsReadWholeAndOneByteMoreIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.ksc"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1000, 'a'));
    f.close();
    common::TBoundedRead r = common::readBoundedFile(path, 1000, QStringLiteral("script"));
    EXPECT_TRUE(r.ok) << r.reason.toStdString();
    EXPECT_EQ(r.data, QByteArray(1000, 'a'));
    r = common::readBoundedFile(path, 999, QStringLiteral("script"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, common::TBoundedRead::Status::TooLarge);
    EXPECT_EQ(r.reason, QStringLiteral("The script %1 is too large (1000 bytes; a script may have at most 999 bytes).").arg(path));
    r = common::readBoundedFile(dir.filePath(QStringLiteral("missing.ksc")), 1000, QStringLiteral("script"));
    EXPECT_EQ(r.status, common::TBoundedRead::Status::CannotRead);
    EXPECT_TRUE(r.reason.contains(QStringLiteral("No such file"))) << r.reason.toStdString();
    EXPECT_TRUE(common::checkWritableFile(path).isEmpty());
    EXPECT_TRUE(common::checkWritableFile(dir.filePath(QStringLiteral("new.ksc"))).isEmpty());
}

// A named pipe somebody reads lets a writer's open through: what was opened is refused all the
// same, and nothing reaches the reader.
TEST(OpenRegularFile, RefusesANamedPipeThatHasAReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pipe"));
    ASSERT_TRUE(testsupport::makeOddFile(path, testsupport::OddFile::NamedPipe));
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const QIODevice::OpenMode mode : kOpenModes) {
        QFile file;
        QString reason;
        EXPECT_FALSE(common::openRegularFile(file, path, mode, &reason));
        EXPECT_EQ(reason, QStringLiteral("it is a named pipe, not a regular file"));
    }
    char c = 0;
    EXPECT_LE(::read(reader, &c, 1), 0);
    ::close(reader);
}

} // namespace
