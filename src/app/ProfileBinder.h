// The profile box of the main window: save every window's settings under a name, choose a
// profile (every window takes its settings at once), delete one.
#pragma once

#include "common/ProfileStore.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <vector>

class QComboBox;
class QPushButton;
class QWidget;

namespace common {
class IDialogs;
}

namespace app {

struct TProfileWidgets {
    QComboBox* ProfileCB = nullptr; // "" (the settings as they are), then the profiles
    QPushButton* ProfileSaveBtn = nullptr;
    QPushButton* ProfileDelBtn = nullptr;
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
    // The profile the windows' settings came from ("" when none), as the box shows it.
    QString currentProfile() const { return m_current; }
    // Shows name as the current profile (a profile loaded at start).
    void setCurrentProfile(const QString& name);

    // Save...: asks for a name (the current profile's at first) and saves every window's
    // settings under it; a profile of that name is replaced after a question.
    void ProfileSaveBtnClick();
    // Delete: the chosen profile goes, after a question.
    void ProfileDelBtnClick();
    // A profile chosen in the box: every window takes its settings now. One that cannot be read
    // is reported and the settings stay as they are.
    void ProfileCBChange(const QString& name);

    // The two steps, without questions (tests and the buttons use them).
    bool saveProfile(const QString& name, QString* error);
    bool loadProfile(const QString& name, QString* error);

private:
    void fillList();

    TProfileWidgets m_w;
    QSettings& m_store;
    common::IDialogs& m_dialogs;
    std::vector<QWidget*> m_windows;
    common::TProfileStore m_profiles;
    QString m_current;
};

} // namespace app
