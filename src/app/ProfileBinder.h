// The main window's profile button: its menu lists the profiles (choosing one gives every window
// its settings at once), saves every window's settings under a name, and deletes the current one.
#pragma once

#include "common/ProfileStore.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <vector>

class QAction;
class QMenu;
class QToolButton;
class QWidget;

namespace common {
class IDialogs;
}

namespace app {

struct TProfileWidgets {
    QToolButton* ProfileBtn = nullptr; // gets the menu
    QWidget* dialogParent = nullptr;
};

class TProfileBinder : public QObject {
    Q_OBJECT
public:
    // windows: every window whose settings a profile holds (those with a form storage). store is
    // the settings store they all use; profiles live beside it.
    TProfileBinder(const TProfileWidgets& widgets, QSettings& store, common::IDialogs& dialogs,
        std::vector<QWidget*> windows, QObject* parent = nullptr);

    const common::TProfileStore& profiles() const { return m_profiles; }
    // Profiles live beside storePath (the stored settings, when the windows run on a scratch
    // store because the profile named at start could not be read).
    void useProfilesBeside(const QString& storePath) { m_profiles = common::TProfileStore(storePath); }
    // The profile the windows' settings came from ("" when none), checked in the menu.
    QString currentProfile() const { return m_current; }
    // Shows name as the current profile (a profile loaded at start).
    void setCurrentProfile(const QString& name);

    // The menu: one checkable entry per profile (objectName "profile:" + name), then "Save
    // as..." (ProfileSave) and "Delete" (ProfileDelete). Rebuilt each time it opens (never
    // inside one of its own entries).
    QMenu* menu() const { return m_menu; }
    void refreshMenu();

    // Save as...: asks for a name (the current profile's at first) and saves every window's
    // settings under it; a profile of that name is replaced after a question.
    void ProfileSaveClick();
    // Delete: the current profile goes, after a question.
    void ProfileDeleteClick();
    // A profile chosen in the menu: every window takes its settings now. One that cannot be read
    // is reported and the settings stay as they are.
    void ProfileChosen(const QString& name);

    // The two steps, without questions (tests and the buttons use them).
    bool saveProfile(const QString& name, QString* error);
    bool loadProfile(const QString& name, QString* error);

private:
    void showCurrent(); // the button's tool tip names the current profile

    TProfileWidgets m_w;
    QSettings& m_store;
    common::IDialogs& m_dialogs;
    std::vector<QWidget*> m_windows;
    common::TProfileStore m_profiles;
    QString m_current;
    QMenu* m_menu = nullptr;
};

} // namespace app
