// The automation windows under the offscreen platform: table file at creation and close, the
// remote window's port setting, listen failure box and log view, the graph window's stored
// settings, clear and save.
#include "automation/FileStringGrid.h"
#include "automation/GraphForm.h"
#include "automation/RemoteForm.h"
#include "automation/ReqRespForm.h"
#include "support/OddFiles.h"
#include "support/ScriptedDialogs.h"
#include "support/Wait.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <functional>
#include <gtest/gtest.h>

using testsupport::ScriptedDialogs;
using testsupport::waitUntil;

namespace {

// Runs each test in its own current directory.
struct InTempDir : ::testing::Test {
    // The path back is read when the fixture is built, before SetUp changes directory. TearDown
    // restores it before dir is destroyed, so the folder is no longer the current directory when
    // it gets deleted.
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    void SetUp() override { ASSERT_TRUE(QDir::setCurrent(dir.path())); }
    void TearDown() override { QDir::setCurrent(previous); }
};

// ASSERT_TRUE needs a void function and leaves only this helper when it fails: the test fails, but
// its body runs on without the file.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that can't be opened gives an empty array, the same as an empty file. Compare with
// content that is not empty, or a missing file will pass.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// --- request/response window ---

struct ReqRespFormTest : InTempDir {
    // These members outlive the window, which each test holds as a local. That matters because the
    // window writes reqRespEnabled and its callback appends to sent.
    ScriptedDialogs dialogs;
    bool reqRespEnabled = true; // the window clears it
    std::vector<std::string> sent;
    // The window loads its table while it is built, so a test must put req_resp.dat in place
    // before it calls make().
    std::unique_ptr<TreqrespForm> make()
    {
        return std::make_unique<TreqrespForm>(
            dialogs, reqRespEnabled, [this](const std::string& m) { sent.push_back(m); });
    }
};

TEST_F(ReqRespFormTest, LoadsAtCreationAndWritesTheHeadings)
{
    // After the two header lines the cells follow row by row, request before response. "old" and
    // "heads" land in row 0 and are replaced by the fixed headings; PING and PONG#013 are row 1.
    // cell() takes the column first, so PING is cell(0, 1).
    writeFile("req_resp.dat", "RQT\r\n1.0\r\nold\r\nheads\r\nPING\r\nPONG#013\r\n");
    auto form = make();
    const auto& t = form->grid()->table();
    EXPECT_EQ(t.cell(0, 0), "REQUEST");
    EXPECT_EQ(t.cell(1, 0), "RESPONSE");
    EXPECT_EQ(t.cell(0, 1), "PING");
    EXPECT_FALSE(reqRespEnabled);

    auto* enable = form->findChild<QCheckBox*>("reqrespEnableCB");
    ASSERT_TRUE(enable);
    enable->click();
    EXPECT_TRUE(reqRespEnabled);
    EXPECT_EQ(form->Match("PING"), 1);
    // The response reaches the callback as it stands in the table: "#013" is still four characters
    // here, not a carriage return.
    EXPECT_EQ(sent, std::vector<std::string>({ "PONG#013" }));
    enable->click();
    EXPECT_FALSE(reqRespEnabled);
}

TEST_F(ReqRespFormTest, DamagedFileIsIgnoredSilently)
{
    // Only the first header line is there. The load gives up with neither an error nor a message
    // box, and the headings are written all the same.
    writeFile("req_resp.dat", "RQT");
    auto form = make();
    EXPECT_EQ(form->grid()->table().cell(0, 1), "");
    EXPECT_EQ(form->grid()->table().cell(0, 0), "REQUEST");
    EXPECT_TRUE(dialogs.errors.isEmpty());
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(ReqRespFormTest, CloseSavesToTheCurrentDirectoryOfThatMoment)
{
    auto form = make();
    form->show();
    auto* grid = form->grid();
    // The model index takes row then column, the reverse of cell(): index(1, 0) is the first
    // request, cell(0, 1).
    grid->table().setData(grid->table().index(1, 0), QString("AT"), Qt::EditRole);
    QTemporaryDir later;
    // Changing directory between creation and close shows when the file name is resolved. Had the
    // window kept the path from its creation, the file would turn up in dir, which the last check
    // rules out.
    ASSERT_TRUE(QDir::setCurrent(later.path()));
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(readFile(later.filePath("req_resp.dat"))
                    .startsWith("RQT\r\n1.0\r\nREQUEST\r\nRESPONSE\r\nAT\r\n\r\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath("req_resp.dat")));
}

TEST_F(ReqRespFormTest, TypingInACellTakesPartAtOnce)
{
    auto form = make();
    form->show();
    auto* grid = form->grid();
    const QModelIndex cell = grid->table().index(1, 0);
    grid->setCurrentIndex(cell);
    grid->edit(cell);
    // The open editor is a child of the grid, and no Return is sent to it, so what the table holds
    // afterwards came from the keystrokes alone.
    auto* editor = grid->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor, "OK");
    EXPECT_EQ(grid->table().cell(0, 1), "OK"); // still editing
    // The enable box was not clicked in this test and creation cleared the flag, so Match works on
    // the table without regard to reqRespEnabled.
    EXPECT_EQ(form->Match("OK"), 1);
}

TEST_F(ReqRespFormTest, SaveFailureShowsTheErrorBox)
{
    auto form = make();
    form->show();
    // The folder is made after the window, so loading is not disturbed and only the save at close
    // fails. A folder can't be opened for writing even by root, whom permission bits would not
    // stop.
    ASSERT_TRUE(QDir().mkdir("req_resp.dat")); // a folder where the file should go
    form->close();
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains("req_resp.dat"));
}

// A req_resp.dat that is no usable file (a named pipe hung the start, a link to /dev/zero filled
// the memory) or whose cells had to be cut is said once at creation; the window works.
struct ReqRespOddFile {
    const char* name;
    // Creates the odd file at the path and returns false if it couldn't, which ends the test
    // before a window is made.
    std::function<bool(const QString& path)> make;
    const char* said;
};

// GoogleTest finds this through the parameter's type; without it a failure would print the struct
// as raw bytes.
void PrintTo(const ReqRespOddFile& r, std::ostream* os)
{
    *os << r.name;
}

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
struct ReqRespFormOddFileTest : ReqRespFormTest, ::testing::WithParamInterface<ReqRespOddFile> { };

TEST_P(ReqRespFormOddFileTest, IsSaidAndTheWindowStillWorks)
{
    ASSERT_TRUE(GetParam().make(dir.filePath("req_resp.dat")));
    auto form = make();
    form->show();
    EXPECT_FALSE(form->grab().toImage().isNull()); // lays out and paints every cell
    // Exactly one box: neither showing nor painting the window may repeat what creation has said.
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains(QLatin1String(GetParam().said))) << dialogs.errors[0].toStdString();
    EXPECT_EQ(form->grid()->table().cell(0, 0), "REQUEST");
    // Row 2 is used because in the LongCells case row 1 already holds what is left of the cut
    // cells.
    form->grid()->table().setCell(0, 2, "PING");
    form->grid()->table().setCell(1, 2, "PONG");
    EXPECT_EQ(form->Match("PING"), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReqRespFormOddFileTest,
    ::testing::Values(
        ReqRespOddFile { "NamedPipe",
            [](const QString& p) { return testsupport::makeOddFile(p, testsupport::OddFile::NamedPipe); },
            "is a named pipe, not a regular file" },
        ReqRespOddFile { "LongCells",
            [](const QString& p) {
                // The comparison binds tighter than &&, so this means opened and more than 0 bytes
                // written. One request of 900000 and one response of 100000 characters are both
                // cut, hence "2 cells of". The file is closed when f goes out of scope, before the
                // window reads it.
                QFile f(p);
                return f.open(QIODevice::WriteOnly)
                    && f.write("RQT\r\n1.0\r\nREQUEST\r\nRESPONSE\r\n" + QByteArray(900000, 'x') + "\r\n"
                           + QByteArray(100000, 'y') + "\r\n")
                    > 0;
            },
            "2 cells of" }),
    [](const auto& info) { return std::string(info.param.name); });

// --- remote window ---

struct RemoteFormTest : ::testing::Test {
    ScriptedDialogs dialogs;
    // An empty optional stands for a setting that was never stored; a test sets it before make(),
    // since the port field is filled at creation.
    std::optional<QString> stored;
    QStringList written;
    std::vector<std::string> portWrites;
    std::unique_ptr<TremoteForm> make()
    {
        return std::make_unique<TremoteForm>(dialogs, "Kestrane test",
            TremoteForm::TcpPortSetting {
                [this] { return stored; }, [this](const QString& t) { written << t; } },
            automation::TRemoteServer::Hooks {
                [this](const std::string& b) { portWrites.push_back(b); }, {} });
    }
};

TEST_F(RemoteFormTest, PortIs23WhenNothingIsStoredAndIsWrittenAtClose)
{
    auto form = make();
    auto* port = form->findChild<QLineEdit*>("portEdit");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->text(), "23");
    EXPECT_FALSE(form->server().isListening());
    EXPECT_EQ(form->findChild<QPlainTextEdit*>("DisplayMemo")->toPlainText(), "Kestrane test");
    form->show();
    port->setText("4023");
    form->close();
    // The whole list is compared, so this also shows that setText alone wrote nothing: the single
    // write comes from close.
    EXPECT_EQ(written, QStringList({ "4023" }));
}

TEST_F(RemoteFormTest, ListenFailureShowsTheMessageBox)
{
    // Port 0 lets the system pick a free port. The occupier stays open to the end of the test, so
    // the window's attempt to listen on that same port must fail.
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::AnyIPv4, 0));
    stored = QString::number(occupier.serverPort());
    auto form = make();
    form->findChild<QCheckBox*>("enableCB")->click();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], "Kestrane: Remote Server Error\nPort " + *stored + " is in use.");
    EXPECT_FALSE(form->server().isListening());
}

TEST_F(RemoteFormTest, EachKeystrokeRestartsTheListenerAndTestReachesClients)
{
    // With "0" the system picks the port, so the test can't collide with a port in use; the client
    // asks listeningPort() for the real one.
    stored = "0";
    auto form = make();
    form->findChild<QCheckBox*>("enableCB")->click();
    ASSERT_TRUE(form->server().isListening());
    auto* port = form->findChild<QLineEdit*>("portEdit");
    port->clear(); // "" is no port: the message, nothing listens
    EXPECT_EQ(dialogs.messages.size(), 1);
    EXPECT_FALSE(form->server().isListening());
    // One key is enough to restart the listener. A longer number would also listen on each of its
    // beginnings on the way.
    QTest::keyClicks(port, "0");
    ASSERT_TRUE(form->server().isListening());

    QTcpSocket client;
    QByteArray got;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { got += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, form->server().listeningPort());
    // The greeting must have arrived in full before got is cleared, or its tail would spoil the
    // exact comparison below. TCP may deliver it in pieces, so the lambda collects them.
    ASSERT_TRUE(waitUntil([&] { return got.endsWith("server\r\n"); }));
    got.clear();
    form->findChild<QPushButton*>("Button1")->click();
    auto* edit = form->findChild<QLineEdit*>("Edit1");
    QTest::keyClicks(edit, "hi");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return got == "Test\n\rhi\r\n"; })) << got.toStdString();
}

TEST_F(RemoteFormTest, LogViewFollowsThe201LineRule)
{
    auto form = make();
    auto* memo = form->findChild<QPlainTextEdit*>("DisplayMemo");
    // 260 lines are more than the log keeps. Each carries characters that could upset the view:
    // U+2029 is Qt's paragraph separator and would split a line into two blocks, so that the block
    // count no longer matched the log. The last block shows a space for both it and the carriage
    // return, while the null character stays.
    for (int i = 0; i < 260; ++i)
        form->AddDisplayLine(QString("line %1\r'x'").arg(i) + QChar(0) + QChar(0x2029));
    // The view follows once the lines' event has been handled.
    EXPECT_TRUE(waitUntil([&] { return memo->blockCount() == form->server().displayLog().lines().size(); }))
        << memo->blockCount();
    EXPECT_EQ(memo->document()->lastBlock().text(), QString("line 259 'x'") + QChar(0) + " ");
}

// --- graph window ---

struct GraphFormTest : InTempDir {
    ScriptedDialogs dialogs;
    // Created in SetUp as an INI file in the temporary folder, which keeps the user's own settings
    // out of the test. It is destroyed before dir, so a late write still finds its folder.
    std::unique_ptr<QSettings> store;
    // Both flags start opposite to what the tests look for: creation must clear the first, and
    // showing the window must set the second from the store.
    bool graphEnabled = true;
    bool csvGraphEnabled = false;
    void SetUp() override
    {
        // Overriding SetUp hides the base one, so it has to be called here for the test to run in
        // its own directory.
        InTempDir::SetUp();
        store = std::make_unique<QSettings>(dir.filePath("store.ini"), QSettings::IniFormat);
    }
    std::unique_ptr<TgraphForm> make()
    {
        return std::make_unique<TgraphForm>(dialogs, *store, "Kestrane test", graphEnabled, csvGraphEnabled);
    }
};

TEST_F(GraphFormTest, ShowRestoresScalesAndCsvBoxAndDrawsTheBackground)
{
    store->setValue("TgraphForm/scaleY1E_Text", "2.5");
    store->setValue("TgraphForm/csvGraphEnableCB_Checked", true);
    auto form = make();
    EXPECT_FALSE(graphEnabled);
    EXPECT_FALSE(csvGraphEnabled);
    form->show();
    EXPECT_TRUE(csvGraphEnabled);
    EXPECT_EQ(form->findChild<QLineEdit*>("scaleY1E")->text(), "2.5");
    EXPECT_EQ(form->renderer().image().pixelColor(499, 32), QColor(240, 240, 240));
    form->plotCsvRecord("1");
    // 1 times the restored scale 2.5 is 2.5, which rounds to the even 2, and 255 - 2 = 253. With
    // the scale at 1 it would be 254.
    EXPECT_EQ(form->renderer().seriesY()[0], 253);

    form->findChild<QLineEdit*>("scaleY2E")->setText("3");
    form->findChild<QCheckBox*>("graphEnable")->click();
    EXPECT_TRUE(graphEnabled);
    form->close();
    store->sync();
    EXPECT_EQ(store->value("TgraphForm/scaleY2E_Text").toString(), "3");
    EXPECT_TRUE(store->value("TgraphForm/csvGraphEnableCB_Checked").toBool());
}

TEST_F(GraphFormTest, DoubleClickClearsAndSaveWritesAJpegHere)
{
    auto form = make();
    form->show();
    for (int i = 0; i < 20; ++i)
        form->plotByte(100);
    auto* picture = form->findChild<QWidget*>("Image1");
    ASSERT_TRUE(picture);
    // Byte 100 is drawn at y = 255 - 100 = 155, and 20 points reach past x 10. The pixel lies on
    // no grid line, so it must be white again after the clear.
    EXPECT_EQ(form->renderer().image().pixelColor(10, 155), QColor(0, 0, 0));
    QTest::mouseDClick(picture, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(form->renderer().GraphX(), 0);
    EXPECT_EQ(form->renderer().image().pixelColor(10, 155), QColor(255, 255, 255));

    form->findChild<QPushButton*>("saveGraphB")->click();
    const QStringList saved = QDir(dir.path()).entryList({ "Graph*.jpg" });
    ASSERT_EQ(saved.size(), 1);
    // The time is the current one, so only the length is compared: "Graph", 14 digits and ".jpg"
    // make 23 characters.
    EXPECT_EQ(saved[0].size(), QString("Graph20240305143005.jpg").size());
    EXPECT_EQ(QImage(dir.filePath(saved[0])).size(), QSize(500, 277));
    EXPECT_TRUE(dialogs.errors.isEmpty());
}
