// Profiles: the store's snapshots, every window taking a profile's settings, and a profile that
// cannot be read.
#include "MainFormFixture.h"
#include "app/CommandLine.h"
#include "app/ProfileBinder.h"
#include "app/StartOptions.h"
#include "common/ProfileStore.h"
#include "tx/MacroForm.h"

#include <QAction>
#include <QToolButton>
#include <QCheckBox>
#include <QFile>
#include <QMenu>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Drives profiles at three levels against the fixture's settings store: the profile store alone,
// the binder that puts profiles in a menu of the main window, and the start path that reads a
// profile named on the command line. Most tests save or plant a profile, change the live settings
// to different values, then load and see which values win. Where a load must fail, the value set
// beforehand has to survive it. Dialog answers are queued before the action that asks for them,
// and error texts are read back from the same fake dialogs.
class ProfileStoreTest : public testsupport::MainFormFixture { };

TEST_F(ProfileStoreTest, SaveLoadRemoveRoundTrip)
{
    // Built from the store's file name only; the settings to copy from or into are passed with
    // each call.
    const common::TProfileStore profiles(store->fileName());
    store->setValue(QStringLiteral("WindowState/BaudRateRG_ItemIndex"), 11);
    store->setValue(QStringLiteral("TmacroForm/macro1E_Text"), QStringLiteral("AT#013"));
    QString error;
    ASSERT_TRUE(profiles.save(*store, QStringLiteral("bench 2"), &error)) << error.toStdString();
    // Beside the main store, in its format.
    EXPECT_EQ(QFileInfo(profiles.profilePath(QStringLiteral("bench 2"))).absolutePath(),
        QFileInfo(store->fileName()).absolutePath());
    EXPECT_EQ(profiles.names(), QStringList { QStringLiteral("bench 2") });

    // One value differs from the snapshot and one key is new to it, so the load has to both
    // overwrite (2 back to 11) and delete. A load that merely merged would pass the first check
    // and leave Extra behind.
    store->setValue(QStringLiteral("WindowState/BaudRateRG_ItemIndex"), 2);
    store->setValue(QStringLiteral("WindowState/Extra"), 1);
    ASSERT_TRUE(profiles.load(QStringLiteral("bench 2"), *store, &error)) << error.toStdString();
    EXPECT_EQ(store->value(QStringLiteral("WindowState/BaudRateRG_ItemIndex")).toInt(), 11);
    EXPECT_EQ(store->value(QStringLiteral("TmacroForm/macro1E_Text")).toString(), QStringLiteral("AT#013"));
    EXPECT_FALSE(store->contains(QStringLiteral("WindowState/Extra"))); // the profile replaces all

    ASSERT_TRUE(profiles.remove(QStringLiteral("bench 2"), &error));
    EXPECT_TRUE(profiles.names().isEmpty());
}

// One way for a load to fail, with a part of the message that tells it from the others.
struct UnreadableRow {
    const char* name;
    const char* profile;
    bool makeFolder; // a folder where the profile's file should be
    const char* reasonPart;
};

class UnreadableProfile : public testsupport::MainFormFixture,
                          public ::testing::WithParamInterface<UnreadableRow> { };

TEST_P(UnreadableProfile, IsRefusedAndTheStoreStaysAsItWas)
{
    const UnreadableRow& row = GetParam();
    const common::TProfileStore profiles(store->fileName());
    // A folder at the profile's path makes the path exist yet impossible to read as a file, which
    // gives a different message from a missing one.
    if (row.makeFolder) {
        ASSERT_TRUE(QDir().mkpath(profiles.profilePath(QString::fromLatin1(row.profile))));
    }
    // Set before the failing load, so a load that cleared the store before finding the profile
    // unreadable would show up as a lost 11.
    store->setValue(QStringLiteral("WindowState/BaudRateRG_ItemIndex"), 11);
    QString error;
    EXPECT_FALSE(profiles.load(QString::fromLatin1(row.profile), *store, &error));
    EXPECT_TRUE(error.contains(QLatin1String(row.reasonPart))) << error.toStdString();
    EXPECT_EQ(store->value(QStringLiteral("WindowState/BaudRateRG_ItemIndex")).toInt(), 11);
}

INSTANTIATE_TEST_SUITE_P(Profiles, UnreadableProfile,
    ::testing::Values(UnreadableRow { "Missing", "nothere", false, "no profile \"nothere\"" },
        UnreadableRow { "AFolder", "lab", true, "cannot be read" },
        UnreadableRow { "BadName", "../up", false, "not a profile name" }),
    [](const auto& info) { return std::string(info.param.name); });

class ProfileWindows : public testsupport::MainFormFixture { };

// The profile button's menu entry of that name, as it is when the menu opens.
QAction* menuEntry(app::TProfileBinder& profiles, const QString& name)
{
    // Entries are looked up after a refresh on every call, so a profile saved or deleted a moment
    // ago is reflected. The result is null when no entry has that name.
    profiles.refreshMenu();
    return profiles.menu()->findChild<QAction*>(name);
}

TEST_F(ProfileWindows, EveryWindowTakesTheChosenProfile)
{
    TApplicationWindows& w = makeWindows();
    TMainForm& f = w.MainForm();
    f.show();
    app::TProfileBinder& profiles = w.profiles();
    ASSERT_EQ(f.ProfileBtn->menu(), profiles.menu());
    TmacroForm* macros = w.tools().macroForm;
    ASSERT_NE(macros, nullptr);
    // Three settings held in two windows: a radio group and a check box in the main one, a text in
    // the macro window.
    testsupport::clickItem(f.BaudRateRG, 11);
    f.CRLFCBox->setChecked(true);
    macros->macroE[0]->setText(QStringLiteral("AT#013"));

    // Queued first because trigger() runs the save before it returns, and the save takes this
    // answer as the profile's name.
    dialogs.inputAnswers << QStringLiteral("lab");
    menuEntry(profiles, QStringLiteral("ProfileSave"))->trigger();
    EXPECT_EQ(profiles.currentProfile(), QStringLiteral("lab"));
    EXPECT_EQ(profiles.profiles().names(), QStringList { QStringLiteral("lab") });

    // Each of the three settings now differs from what "lab" holds, so none can match later by
    // having been left alone.
    testsupport::clickItem(f.BaudRateRG, 2);
    f.CRLFCBox->setChecked(false);
    macros->macroE[0]->setText(QStringLiteral("other"));
    dialogs.inputAnswers << QStringLiteral("slow");
    menuEntry(profiles, QStringLiteral("ProfileSave"))->trigger();
    EXPECT_EQ(profiles.profiles().names(), (QStringList { QStringLiteral("lab"), QStringLiteral("slow") }));
    EXPECT_TRUE(menuEntry(profiles, QStringLiteral("profile:slow"))->isChecked());

    // Choosing "lab": every window takes its settings, the port too.
    menuEntry(profiles, QStringLiteral("profile:lab"))->trigger();
    EXPECT_EQ(f.BaudRateRG->itemIndex(), 11);
    // Index 11 is 115200 baud; the driver is checked too, since a moved radio button alone would
    // not show that the port follows.
    EXPECT_EQ(driver->settings().comPortSpeed, serial::TBaudRate::br115200);
    EXPECT_TRUE(f.CRLFCBox->isChecked());
    EXPECT_EQ(macros->macroE[0]->text(), QStringLiteral("AT#013"));
    EXPECT_EQ(profiles.currentProfile(), QStringLiteral("lab"));
    EXPECT_TRUE(menuEntry(profiles, QStringLiteral("profile:lab"))->isChecked());

    // Delete asks first, and takes the current profile.
    dialogs.answers.push_back(common::IDialogs::Answer::Yes);
    menuEntry(profiles, QStringLiteral("ProfileDelete"))->trigger();
    // Only "lab" goes. No profile is current afterwards, not even the remaining "slow", which is
    // why the delete entry is disabled below.
    EXPECT_EQ(profiles.profiles().names(), QStringList { QStringLiteral("slow") });
    EXPECT_EQ(profiles.currentProfile(), QString());
    EXPECT_FALSE(menuEntry(profiles, QStringLiteral("ProfileDelete"))->isEnabled());
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join('\n').toStdString();
}

TEST_F(ProfileWindows, ChoosingAProfileThatCannotBeReadLeavesTheSettings)
{
    TApplicationWindows& w = makeWindows();
    TMainForm& f = w.MainForm();
    f.show();
    QString error;
    ASSERT_TRUE(w.profiles().saveProfile(QStringLiteral("gone"), &error));
    testsupport::clickItem(f.BaudRateRG, 7);
    // Fetched while the file is still good, because menuEntry refreshes the menu; the profile
    // breaks between opening the menu and choosing from it.
    QAction* entry = menuEntry(w.profiles(), QStringLiteral("profile:gone"));
    ASSERT_NE(entry, nullptr);
    // The file has to go first: mkpath cannot create a folder where a file of that name exists.
    ASSERT_TRUE(QFile::remove(w.profiles().profiles().profilePath(QStringLiteral("gone"))));
    ASSERT_TRUE(QDir().mkpath(w.profiles().profiles().profilePath(QStringLiteral("gone"))));
    entry->trigger();
    EXPECT_EQ(f.BaudRateRG->itemIndex(), 7);
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors.front().contains(QStringLiteral("cannot be read")));
}

TEST_F(ProfileWindows, AProfileThatCannotBeReadAtStartGivesAMessageAndTheDefaults)
{
    store->setValue(QStringLiteral("WindowState/BaudRateRG_ItemIndex"), 11);
    store->sync();
    const common::TProfileStore profiles(store->fileName());
    ASSERT_TRUE(QDir().mkpath(profiles.profilePath(QStringLiteral("broken"))));
    const app::TCommandLine line = app::parseCommandLine({ "--profile", "broken" });
    app::TStartStore start = app::openStartStore(line, *store);
    EXPECT_TRUE(start.notice.contains(QStringLiteral("cannot be read"))) << start.notice.toStdString();
    // A different store from the main one, so what the window writes during this run does not land
    // in the user's settings.
    ASSERT_NE(start.store, store.get());
    {
        // Built by hand to run on start.store, which must outlive it. The inner scope destroys the
        // window before the main store is checked.
        TMainForm f(dialogs, serial::createSerialDriver(), [] { return QStringList { "loop://" }; }, *start.store);
        f.show();
        app::applyStartOptions(f, line, dialogs, start.notice);
        EXPECT_EQ(f.BaudRateRG->itemIndex(), 4); // the designed rate
        // A change and a close give the window something to save. The final check expects 11, so
        // neither the default 4 nor this 2 may reach the main store.
        testsupport::clickItem(f.BaudRateRG, 2);
        f.close();
    }
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors.front().contains(QStringLiteral("default settings")));
    // The stored settings stay as they were, also after the run's own changes.
    store->sync();
    EXPECT_EQ(store->value(QStringLiteral("WindowState/BaudRateRG_ItemIndex")).toInt(), 11);
}

TEST_F(ProfileWindows, AProfileNamedAtStartIsTheStartingPoint)
{
    // The profile captures 6 and the store then moves on to 2, so the 6 seen in the window can
    // only come from the profile.
    store->setValue(QStringLiteral("WindowState/BaudRateRG_ItemIndex"), 6);
    const common::TProfileStore profiles(store->fileName());
    QString error;
    ASSERT_TRUE(profiles.save(*store, QStringLiteral("lab"), &error));
    store->setValue(QStringLiteral("WindowState/BaudRateRG_ItemIndex"), 2);
    const app::TCommandLine line = app::parseCommandLine({ "--profile", "lab", "--baud", "57600" });
    const app::TStartStore start = app::openStartStore(line, *store);
    EXPECT_TRUE(start.notice.isEmpty());
    // A readable profile is loaded into the main store itself, unlike the broken one above, so the
    // form must be made after this call to pick it up.
    EXPECT_EQ(start.store, store.get());
    TMainForm& f = makeForm();
    f.show();
    EXPECT_EQ(f.BaudRateRG->itemIndex(), 6);
    // Applied after the profile's settings are in place: --baud 57600 moves the rate from index 6
    // to 10. In the opposite order the profile would win.
    app::applyStartOptions(f, line, dialogs);
    EXPECT_EQ(f.BaudRateRG->itemIndex(), 10); // the command line on top
}

} // namespace
