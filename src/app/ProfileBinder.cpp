// The main window's profile button: its menu lists the profiles (choosing one gives every window
// its settings at once), saves every window's settings under a name, and deletes the current one.
#include "app/ProfileBinder.h"

#include "common/Dialogs.h"
#include "common/FormStorage.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

namespace app {

namespace {
const QString kTitle = QStringLiteral("Profiles");
}

// The binder keeps references to the store and the dialogs, so both must outlive it. The profile
// store is built from the settings file's name alone, and useProfilesBeside can point it elsewhere
// later.
TProfileBinder::TProfileBinder(const TProfileWidgets& widgets, QSettings& store, common::IDialogs& dialogs,
    std::vector<QWidget*> windows, QObject* parent)
    : QObject(parent)
    , m_w(widgets)
    , m_store(store)
    , m_dialogs(dialogs)
    , m_windows(std::move(windows))
    , m_profiles(store.fileName())
{
    // The button is the menu's parent and so deletes it; setMenu by itself takes no ownership.
    m_menu = new QMenu(m_w.ProfileBtn);
    m_menu->setObjectName(QStringLiteral("ProfileMenu"));
    m_w.ProfileBtn->setMenu(m_menu);
    // Rebuilding at each opening picks up profiles added or removed since the last one. The direct
    // call that follows fills the menu once at construction, so its entries can be found before it
    // has ever been opened.
    connect(m_menu, &QMenu::aboutToShow, this, &TProfileBinder::refreshMenu);
    refreshMenu();
}

// Clearing deletes the actions the menu owns. A rebuild from inside an entry's own handler would
// delete the action that is still emitting, which is why the click handlers end in showCurrent and
// leave the entries to the next opening.
void TProfileBinder::refreshMenu()
{
    m_menu->clear();
    const QStringList names = m_profiles.names();
    for (const QString& name : names) {
        QAction* a = m_menu->addAction(name);
        a->setObjectName(QStringLiteral("profile:") + name);
        a->setCheckable(true);
        // A click flips a checkable entry by itself, even when the load then fails or the entry
        // was already current. Setting the mark from m_current at each rebuild puts it right
        // again.
        a->setChecked(name == m_current);
        // The name is captured by value because the list it comes from is gone by the time the
        // entry is clicked.
        connect(a, &QAction::triggered, this, [this, name] { ProfileChosen(name); });
    }
    if (names.isEmpty())
        m_menu->addAction(QStringLiteral("(no profiles yet)"))->setEnabled(false);
    m_menu->addSeparator();
    QAction* save = m_menu->addAction(QStringLiteral("Save as..."));
    save->setObjectName(QStringLiteral("ProfileSave"));
    connect(save, &QAction::triggered, this, &TProfileBinder::ProfileSaveClick);
    // The current name can outlive its profile, for instance when the profile was removed by other
    // means, so a non-empty name alone does not enable Delete.
    const bool deletable = !m_current.isEmpty() && m_profiles.exists(m_current);
    QAction* remove = m_menu->addAction(
        deletable ? QStringLiteral("Delete \"%1\"").arg(m_current) : QStringLiteral("Delete"));
    remove->setObjectName(QStringLiteral("ProfileDelete"));
    remove->setEnabled(deletable);
    connect(remove, &QAction::triggered, this, &TProfileBinder::ProfileDeleteClick);
    showCurrent();
}

void TProfileBinder::showCurrent()
{
    m_w.ProfileBtn->setToolTip(m_current.isEmpty()
            ? QStringLiteral("Profiles: the settings of every window, saved under a name")
            : QStringLiteral("Profile \"%1\": the settings of every window, saved under a name").arg(m_current));
}

// Only the name and the tool tip change here; no settings are read. The caller must already have
// loaded the profile, or the menu would mark one that the windows do not show.
void TProfileBinder::setCurrentProfile(const QString& name)
{
    m_current = name;
    showCurrent();
}

// Works in two steps: the windows write into the shared store, then the store is saved as the
// profile. The reverse order would save values older than those on screen. When the second step
// fails, the current profile keeps its name, but the windows' values are already in the store.
bool TProfileBinder::saveProfile(const QString& name, QString* error)
{
    // Every window that has shown its settings writes them as they are now; the others' stored
    // values are still the ones the store holds.
    for (QWidget* window : m_windows)
        if (common::FormStorage* storage = common::FormStorage::of(window); storage && storage->restoredOnce())
            storage->save();
    if (!m_profiles.save(m_store, name, error))
        return false;
    m_current = name;
    showCurrent();
    return true;
}

// Mirror image of saveProfile: the store takes the profile first, then the windows read the store.
// A failed load returns before any window is touched and before m_current changes.
bool TProfileBinder::loadProfile(const QString& name, QString* error)
{
    if (!m_profiles.load(name, m_store, error))
        return false;
    // Every window that has shown its settings takes the profile's now (its controls' own change
    // handlers apply them); the others take them when first shown.
    for (QWidget* window : m_windows)
        if (common::FormStorage* storage = common::FormStorage::of(window); storage && storage->restoredOnce())
            storage->restore();
    m_current = name;
    showCurrent();
    return true;
}

void TProfileBinder::ProfileSaveClick()
{
    // This variable goes both ways: it offers the current profile's name in the input box and
    // comes back holding what was typed.
    QString name = m_current;
    if (!m_dialogs.inputText(m_w.dialogParent, kTitle, QStringLiteral("Save the settings as profile:"), name))
        return;
    name = name.trimmed();
    if (name.isEmpty())
        return;
    // The check comes after trimming, so " lab " is tested and saved as "lab", while a name of
    // blanks only has already ended the action without a message.
    if (!common::isProfileName(name)) {
        m_dialogs.showMessage(m_w.dialogParent, kTitle,
            QStringLiteral("\"%1\" cannot be a profile name: use letters, digits, spaces, '-', '_' and '.' "
                           "(at most 64, not starting with '.').")
                .arg(name));
        return;
    }
    // Saving under the current profile's own name also asks, since that profile exists. Any answer
    // other than Yes leaves it alone.
    if (m_profiles.exists(name)
        && m_dialogs.ask(m_w.dialogParent, kTitle, QStringLiteral("Replace the profile \"%1\"?").arg(name), false)
            != common::IDialogs::Answer::Yes)
        return;
    QString error;
    if (!saveProfile(name, &error))
        m_dialogs.showError(m_w.dialogParent, kTitle, error);
}

void TProfileBinder::ProfileDeleteClick()
{
    // The copy fixes which profile the question, the removal and the final comparison are about,
    // whatever happens to m_current meanwhile.
    const QString name = m_current;
    if (name.isEmpty() || !m_profiles.exists(name))
        return;
    if (m_dialogs.ask(m_w.dialogParent, kTitle, QStringLiteral("Delete the profile \"%1\"?").arg(name), false)
        != common::IDialogs::Answer::Yes)
        return;
    QString error;
    if (!m_profiles.remove(name, &error)) {
        m_dialogs.showError(m_w.dialogParent, kTitle, error);
        return;
    }
    // Only the link to the profile is dropped. The windows and the store keep the settings they
    // have, now under no profile name.
    if (m_current == name)
        m_current.clear();
    showCurrent();
}

void TProfileBinder::ProfileChosen(const QString& name)
{
    if (name.isEmpty())
        return; // (choosing the current profile again brings its saved settings back)
    QString error;
    if (!loadProfile(name, &error))
        m_dialogs.showError(m_w.dialogParent, kTitle, error + QStringLiteral("\nThe settings stay as they are."));
}

} // namespace app
