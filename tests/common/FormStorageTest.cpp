// Form storage: restore through the controls' own handlers before the show handler, save on an
// accepted close and at the end, only after a restore; the settings store's file.
#include "common/FormStorage.h"
#include "common/RadioGroup.h"
#include "support/ScriptedDialogs.h"
#include "common/SettingsStore.h"
#include "support/Wait.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {

// A window with one control of each kind; its handlers write what they saw into a log.
class StoredWindow : public QWidget {
public:
    // The order of the steps matters. The controls get their designed values before the handlers
    // are connected, so the log starts empty. The controls are registered after that, and attach()
    // comes last, when the list is complete.
    StoredWindow(QSettings& store, common::IDialogs& dialogs, bool placement = true)
        : storage(store, dialogs, QStringLiteral("TTestForm"), placement)
    {
        auto* layout = new QVBoxLayout(this);
        // The name given to each control becomes part of its key in the store: box is kept as
        // box_Checked, spin as spin_Value. Renaming a control therefore loses its stored value.
        box = new QCheckBox(QStringLiteral("box"), this);
        box->setObjectName(QStringLiteral("box"));
        spin = new QSpinBox(this);
        spin->setObjectName(QStringLiteral("spin"));
        spin->setRange(0, 255);
        // The restore test stores this same 13 to show that an unchanged value runs no handler.
        spin->setValue(13);
        group = new common::RadioGroup(QStringLiteral("group"), QStringLiteral("Group"),
            { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }, 1, this);
        group->setItemIndex(0);
        edit = new QLineEdit(QStringLiteral("9600"), this);
        edit->setObjectName(QStringLiteral("edit"));
        memo = new QPlainTextEdit(this);
        memo->setObjectName(QStringLiteral("memo"));
        for (QWidget* w : std::initializer_list<QWidget*> { box, spin, group, edit, memo })
            layout->addWidget(w);
        connect(box, &QCheckBox::toggled, this, [this](bool on) { log << QStringLiteral("box=%1").arg(on); });
        connect(
            spin, &QSpinBox::valueChanged, this, [this](int v) { log << QStringLiteral("spin=%1").arg(v); });
        // A restored index has to arrive here as well, not just a click of the user: the restore
        // test expects group=2 in the log.
        connect(group, &common::RadioGroup::clicked, this,
            [this] { log << QStringLiteral("group=%1").arg(group->itemIndex()); });
        connect(edit, &QLineEdit::textChanged, this,
            [this](const QString& t) { log << QStringLiteral("edit=") + t; });
        // This order is the order of restoring, which the tests read back from the log.
        storage.addChecked(box);
        storage.addValue(spin);
        storage.addItemIndex(group);
        storage.addText(edit);
        // The limit is the largest number of characters taken from the store; a longer text is cut
        // to it.
        storage.addLines(memo, kMemoLimit);
        storage.addFont(memo);
        storage.attach(this);
    }

    QStringList log;
    bool refuseClose = false;
    // The window owns the controls as its Qt children. They are deleted by the QWidget base
    // destructor, which runs after the members are gone, so they still exist while storage is
    // destroyed.
    QCheckBox* box;
    QSpinBox* spin;
    common::RadioGroup* group;
    QLineEdit* edit;
    QPlainTextEdit* memo;
    static constexpr int kMemoLimit = 1000;
    common::FormStorage storage; // last: saves while the controls exist

protected:
    void showEvent(QShowEvent*) override { log << QStringLiteral("show"); }
    // An ignored event makes close() return false and leaves the window open, like a program that
    // refuses to quit.
    void closeEvent(QCloseEvent* e) override
    {
        if (refuseClose)
            e->ignore();
        else
            e->accept();
    }
};

// Gives rectangles as text such as "140,120 420x300", so that a failed comparison is readable.
std::string rectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

class FormStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("store.conf"));
        // An INI file in the temporary folder keeps the tests away from the settings of the user
        // who runs them.
        store = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
    // Keys live in the section named by the StoredWindow constructor, TTestForm; with another
    // prefix the window would not find them.
    void putStored(const QString& name, const QVariant& value)
    {
        store->setValue(QStringLiteral("TTestForm/") + name, value);
        store->sync();
    }
    // A key that is absent comes back as an invalid QVariant, which the tests use as proof that
    // nothing was saved.
    QVariant stored(const QString& name)
    {
        store->sync();
        return store->value(QStringLiteral("TTestForm/") + name);
    }

    QTemporaryDir dir;
    QString path;
    // The windows are locals of the tests, so they are destroyed before the store and the dialogs,
    // which they hold by reference and may still use for a last save.
    std::unique_ptr<QSettings> store;
    testsupport::ScriptedDialogs dialogs;
};

TEST_F(FormStorageTest, RestoreRunsHandlersInListOrderBeforeTheShowHandler)
{
    // Stored in another order than the controls were registered, so the expected log proves that
    // the list decides and not the store.
    putStored(QStringLiteral("edit_Text"), QStringLiteral("115200"));
    putStored(QStringLiteral("box_Checked"), true);
    putStored(QStringLiteral("group_ItemIndex"), 2);
    putStored(QStringLiteral("spin_Value"), 13); // same as the control: no handler runs
    StoredWindow w(*store, dialogs);
    w.show();
    EXPECT_EQ(w.log,
        (QStringList { QStringLiteral("box=1"), QStringLiteral("group=2"), QStringLiteral("edit=115200"),
            QStringLiteral("show") }));
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(FormStorageTest, EmptyStoreLeavesDesignedValues)
{
    StoredWindow w(*store, dialogs);
    w.show();
    // Without stored values no handler runs; a restore that set the designed values again through
    // the handlers could be seen here.
    EXPECT_EQ(w.log, QStringList { QStringLiteral("show") });
    EXPECT_FALSE(w.box->isChecked());
    EXPECT_EQ(w.spin->value(), 13);
    EXPECT_EQ(w.group->itemIndex(), 0);
    EXPECT_EQ(w.edit->text(), QStringLiteral("9600"));
}

TEST_F(FormStorageTest, AcceptedCloseSavesEveryPropertyAndFormVersion)
{
    {
        StoredWindow w(*store, dialogs);
        w.show();
        w.box->setChecked(true);
        w.spin->setValue(65);
        w.group->setItemIndex(1);
        w.edit->setText(QStringLiteral("250000"));
        w.close();
        // Must be true here, because a window restored and not saved since would save again when
        // it is destroyed.
        EXPECT_TRUE(w.storage.savedSinceRestore());
    }
    EXPECT_EQ(stored(QStringLiteral("box_Checked")).toBool(), true);
    EXPECT_EQ(stored(QStringLiteral("spin_Value")).toInt(), 65);
    EXPECT_EQ(stored(QStringLiteral("group_ItemIndex")).toInt(), 1);
    EXPECT_EQ(stored(QStringLiteral("edit_Text")).toString(), QStringLiteral("250000"));
    // FormVersion and Placement belong to no control; the storage adds them itself.
    EXPECT_TRUE(stored(QStringLiteral("FormVersion")).isValid());
    EXPECT_TRUE(stored(QStringLiteral("Placement")).isValid());

    // A second window on the same store starts with the designed values, so what it shows after
    // show() can come from nowhere but the store.
    StoredWindow again(*store, dialogs);
    again.show();
    EXPECT_TRUE(again.box->isChecked());
    EXPECT_EQ(again.spin->value(), 65);
    EXPECT_EQ(again.group->itemIndex(), 1);
    EXPECT_EQ(again.edit->text(), QStringLiteral("250000"));
}

TEST_F(FormStorageTest, PlacementComesBackWhereTheUserLeftIt)
{
    // Each start restores the placement the last one stored, whatever frame the window system
    // puts around the window (none without a window manager): first where the system put the
    // window, then where the user moved it.
    const QRect moved(140, 120, 420, 300);
    // Carries the geometry at the end of one start over to the check in the next.
    QRect left;
    for (int start = 0; start < 5; ++start) {
        SCOPED_TRACE(start);
        StoredWindow w(*store, dialogs);
        w.show();
        // The window system may place the window some time after show(), so the geometry counts
        // from the moment the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        if (start > 0) {
            // The first start has nothing stored to compare with. Start 1 must match the place the
            // system chose, starts 2 to 4 the moved one. An error of one frame width per start
            // would show up here.
            EXPECT_EQ(rectText(w.geometry()), rectText(left));
        }
        if (start == 1) {
            w.setGeometry(moved);
            // Moving is a request to the window system, so the test waits until the new geometry
            // is in effect before closing stores it.
            ASSERT_TRUE(testsupport::waitUntil([&] { return w.geometry() == moved; }, 15000));
        }
        left = w.geometry();
        w.close();
    }
    // Guards the loop as a whole: after three more starts the window must still be exactly where
    // it was moved.
    EXPECT_EQ(rectText(left), rectText(moved));
}

TEST_F(FormStorageTest, RefusedCloseSavesNothingButTheEndStillSaves)
{
    // Held by pointer so that the test can destroy the window at a chosen moment and look into the
    // store afterwards.
    auto w = std::make_unique<StoredWindow>(*store, dialogs);
    w->show();
    w->spin->setValue(42);
    w->refuseClose = true;
    EXPECT_FALSE(w->close());
    // Nothing was stored before, so even an invalid value is proof that the refused close did not
    // save.
    EXPECT_FALSE(stored(QStringLiteral("spin_Value")).isValid());
    w.reset(); // the end of the program: restored and not saved since
    EXPECT_EQ(stored(QStringLiteral("spin_Value")).toInt(), 42);
}

TEST_F(FormStorageTest, WindowNeverShownSavesNothing)
{
    putStored(QStringLiteral("spin_Value"), 99);
    {
        StoredWindow w(*store, dialogs);
        w.spin->setValue(1);
        // Without a restore the controls hold designed values, and saving those would overwrite
        // what the user had stored. save() therefore refuses and returns false.
        EXPECT_FALSE(w.storage.save());
    }
    // Checked after the window is gone, so it covers the save at destruction as well as the
    // explicit call.
    EXPECT_EQ(stored(QStringLiteral("spin_Value")).toInt(), 99);
    EXPECT_FALSE(stored(QStringLiteral("FormVersion")).isValid());
}

TEST_F(FormStorageTest, HiddenToolWindowRestoresAgainAtEachShow)
{
    StoredWindow w(*store, dialogs);
    w.show();
    w.spin->setValue(7);
    w.close(); // hides; saves
    // Differs from both the 7 just saved and the designed 13, so an 8 after the second show can
    // come from nothing but a fresh restore.
    putStored(QStringLiteral("spin_Value"), 8); // someone else wrote the store meanwhile
    w.show();
    EXPECT_EQ(w.spin->value(), 8);
}

TEST_F(FormStorageTest, UnusableStoredValuesAreReportedAndTheRestStillRestores)
{
    // Two kinds of bad value: "maybe" and "x" cannot be converted and leave the control as it is,
    // while 900 is a number and is brought into the range 0 to 255.
    putStored(QStringLiteral("box_Checked"), QStringLiteral("maybe"));
    putStored(QStringLiteral("spin_Value"), 900); // out of range
    putStored(QStringLiteral("group_ItemIndex"), QStringLiteral("x"));
    putStored(QStringLiteral("edit_Text"), QStringLiteral("300"));
    StoredWindow w(*store, dialogs);
    w.show();
    EXPECT_TRUE(w.isVisible());
    // edit comes after the three bad entries in the list, so its value shows that they do not stop
    // the restore.
    EXPECT_EQ(w.edit->text(), QStringLiteral("300"));
    EXPECT_FALSE(w.box->isChecked());
    EXPECT_EQ(w.spin->value(), 255); // limited to its range
    // All problems of one restore are gathered in a single message. ASSERT ends the test here,
    // because errors[0] is read next.
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains(QStringLiteral("box_Checked")));
    EXPECT_TRUE(dialogs.errors[0].contains(QStringLiteral("limited: spin_Value (900, now 255)")));
    EXPECT_TRUE(dialogs.errors[0].contains(QStringLiteral("group_ItemIndex")));
}

// A damaged store (a crash of another program, a hand edit) is read within the limits of each
// control: the window opens, fits its screen and says what it changed.
struct DamagedRow {
    const char* name;
    const char* value; // stored as text, as a hand-edited file holds it; null: a very long text
    const char* property;
    // Called after the window was shown and painted, for what the row expects of the control or
    // the window.
    std::function<void(StoredWindow&)> check;
    const char* message; // part of the one message shown; empty: no message
};

void PrintTo(const DamagedRow& r, std::ostream* os)
{
    *os << r.name;
}

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class DamagedStore : public FormStorageTest, public ::testing::WithParamInterface<DamagedRow> { };

TEST_P(DamagedStore, ValueIsLimitedWhenReadAndTheWindowStillOpens)
{
    const DamagedRow& row = GetParam();
    // No value: a text of 40000 characters.
    putStored(QString::fromLatin1(row.property),
        row.value ? QString::fromLatin1(row.value) : QString(40000, QLatin1Char('x')));
    StoredWindow w(*store, dialogs);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QImage painted = w.grab().toImage(); // paints at the restored size
    EXPECT_FALSE(painted.isNull());
    row.check(w);
    // The message may be empty but not null, unlike the value, because its first character is read
    // here.
    if (*row.message) {
        ASSERT_EQ(dialogs.errors.size(), 1);
        EXPECT_TRUE(dialogs.errors[0].contains(QString::fromLatin1(row.message))) << dialogs.errors[0].toStdString();
    } else {
        EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
    }
}

// Measured with the window's frame and against the area left free by panels, so a title bar beyond
// the edge counts as off the screen.
bool onScreen(const QWidget& w)
{
    return QGuiApplication::primaryScreen()->availableGeometry().contains(w.frameGeometry());
}

// Placements made of numbers are fitted to the screen without a message, whereas one that is not
// numeric is reported and left alone. Values of controls are limited to the control's own range or
// length, and the message gives the old and the new value, for example -99999999999, now 0. That
// number does not fit a 32-bit int, so the limiting has to happen before it is narrowed.
INSTANTIATE_TEST_SUITE_P(Rows, DamagedStore,
    ::testing::Values(
        DamagedRow { "HugePlacement", "2 2 999999999 999999999 normal", "Placement",
            [](StoredWindow& w) { EXPECT_TRUE(onScreen(w)) << rectText(w.frameGeometry()); }, "" },
        DamagedRow { "PlacementLargerThanTheScreen", "0 0 60000 60000 normal", "Placement",
            [](StoredWindow& w) {
                EXPECT_TRUE(onScreen(w)) << rectText(w.frameGeometry());
                // The window is cut to the width of the screen, not set back to its designed size.
                EXPECT_EQ(w.frameGeometry().width(), QGuiApplication::primaryScreen()->availableGeometry().width());
            },
            "" },
        DamagedRow { "PlacementFarOffEveryScreen", "-999999999 2147483647 300 320 normal", "Placement",
            [](StoredWindow& w) {
                EXPECT_TRUE(onScreen(w)) << rectText(w.frameGeometry());
                // Just the position was unusable here, so the stored size is kept.
                EXPECT_EQ(w.size(), QSize(300, 320));
            },
            "" },
        DamagedRow { "PlacementAtTheLargestNumbers", "2147483647 2147483647 2147483647 2147483647 maximized",
            "Placement", [](StoredWindow& w) { EXPECT_TRUE(onScreen(w)) << rectText(w.frameGeometry()); }, "" },
        DamagedRow { "PlacementNotNumbers", "a b c d normal", "Placement", [](StoredWindow&) {},
            "could not be used and were left as they are: Placement" },
        DamagedRow { "NumberBelowItsRange", "-99999999999", "spin_Value",
            [](StoredWindow& w) { EXPECT_EQ(w.spin->value(), 0); },
            "were out of range and were limited: spin_Value (-99999999999, now 0)" },
        DamagedRow { "LineTextTooLong", nullptr, "edit_Text",
            [](StoredWindow& w) { EXPECT_EQ(w.edit->text().size(), 32767); },
            "edit_Text (40000 characters, now 32767)" },
        DamagedRow { "MemoTextTooLong", nullptr, "memo_Lines",
            [](StoredWindow& w) { EXPECT_EQ(w.memo->toPlainText().size(), StoredWindow::kMemoLimit); },
            "memo_Lines (40000 characters, now 1000)" },
        DamagedRow { "FontOfAbsurdSize", "Sans Serif,99999999,-1,5,400,0,0,0,0,0,0,0,0,0,0,1", "memo_Font",
            [](StoredWindow& w) { EXPECT_EQ(w.memo->font().pointSize(), common::FormStorage::kMaxFontPoints); },
            "memo_Font (1e+08 points, now 144)" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormStorageTest, StoreThatCannotBeWrittenIsReportedAndTheWindowStillCloses)
{
    // A folder that is a plain file cannot hold the store, not even for root.
    QFile blocker(dir.filePath(QStringLiteral("notafolder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings broken(dir.filePath(QStringLiteral("notafolder/store.conf")), QSettings::IniFormat);
    StoredWindow w(broken, dialogs);
    w.show();
    w.spin->setValue(5);
    // The failed save must not block the close, or the user could not leave the program.
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains(QStringLiteral("notafolder")));
}

TEST_F(FormStorageTest, NamedValuesLiveInTheSameSection)
{
    // The window is not shown: named values can be read and written without a restore, unlike
    // save(), which needs one.
    StoredWindow w(*store, dialogs);
    // The second argument is the default, returned because the key is not in the store yet.
    EXPECT_EQ(w.storage.readValue(QStringLiteral("TCP_Port"), QStringLiteral("23")).toString(),
        QStringLiteral("23"));
    w.storage.writeValue(QStringLiteral("TCP_Port"), QStringLiteral("2323"));
    EXPECT_EQ(stored(QStringLiteral("TCP_Port")).toString(), QStringLiteral("2323"));
}

TEST(SettingsStoreTest, FileIsNamedAfterTheProgramInTheUsersConfigFolder)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    // Sends the user's config folder to the temporary one. It has to be set before the path is
    // asked for and the store opened, and is put back afterwards for the tests that follow in the
    // same process.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QString path = common::settingsStorePath();
    {
        auto store = common::openSettingsStore();
        store->setValue(QStringLiteral("WindowState/TCP_Port"), QStringLiteral("23"));
        store->sync();
        EXPECT_EQ(store->fileName(), path);
    }
    qputenv("XDG_CONFIG_HOME", old);
    // Without an argument the store takes the name of the running program, here the test program
    // itself.
    EXPECT_EQ(path, config.filePath(QStringLiteral("kes_common_tests.conf")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The part of a key before the slash becomes the INI section, the rest the name within it.
    EXPECT_TRUE(text.contains("[WindowState]"));
    EXPECT_TRUE(text.contains("TCP_Port=23"));
}

TEST(SettingsStoreTest, RenamedProgramStartsFromAnEmptyStore)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    {
        auto store = common::openSettingsStore(QStringLiteral("kestrane"));
        // Not synced by hand: QSettings writes pending changes when it is destroyed at the end of
        // this block.
        store->setValue(QStringLiteral("WindowState/BaudRateRG_ItemIndex"), 11);
    }
    auto renamed = common::openSettingsStore(QStringLiteral("kestrane-copy"));
    // The name given selects the file, so the copy sees none of the values stored under the first
    // name.
    EXPECT_FALSE(renamed->contains(QStringLiteral("WindowState/BaudRateRG_ItemIndex")));
    qputenv("XDG_CONFIG_HOME", old);
}

} // namespace
