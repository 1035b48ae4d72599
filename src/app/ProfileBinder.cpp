// The profile box of the main window: save every window's settings under a name, choose a
// profile (every window takes its settings at once), delete one.
#include "app/ProfileBinder.h"

#include "common/Dialogs.h"
#include "common/FormStorage.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>

namespace app {

namespace {
const QString kTitle = QStringLiteral("Profiles");
}

TProfileBinder::TProfileBinder(const TProfileWidgets& widgets, QSettings& store, common::IDialogs& dialogs,
    std::vector<QWidget*> windows, QObject* parent)
    : QObject(parent)
    , m_w(widgets)
    , m_store(store)
    , m_dialogs(dialogs)
    , m_windows(std::move(windows))
    , m_profiles(store.fileName())
{
    connect(m_w.ProfileSaveBtn, &QPushButton::clicked, this, &TProfileBinder::ProfileSaveBtnClick);
    connect(m_w.ProfileDelBtn, &QPushButton::clicked, this, &TProfileBinder::ProfileDelBtnClick);
    connect(m_w.ProfileCB, &QComboBox::textActivated, this, &TProfileBinder::ProfileCBChange);
    fillList();
}

void TProfileBinder::fillList()
{
    const QSignalBlocker block(m_w.ProfileCB);
    m_w.ProfileCB->clear();
    m_w.ProfileCB->addItem(QString());
    m_w.ProfileCB->addItems(m_profiles.names());
    const int index = m_w.ProfileCB->findText(m_current);
    m_w.ProfileCB->setCurrentIndex(index < 0 ? 0 : index);
    m_w.ProfileDelBtn->setEnabled(!m_current.isEmpty() && m_profiles.exists(m_current));
}

void TProfileBinder::setCurrentProfile(const QString& name)
{
    m_current = name;
    fillList();
}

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
    fillList();
    return true;
}

bool TProfileBinder::loadProfile(const QString& name, QString* error)
{
    if (!m_profiles.load(name, m_store, error)) {
        fillList(); // back to the profile the settings came from
        return false;
    }
    // Every window that has shown its settings takes the profile's now (its controls' own change
    // handlers apply them); the others take them when first shown.
    for (QWidget* window : m_windows)
        if (common::FormStorage* storage = common::FormStorage::of(window); storage && storage->restoredOnce())
            storage->restore();
    m_current = name;
    fillList();
    return true;
}

void TProfileBinder::ProfileSaveBtnClick()
{
    QString name = m_current;
    if (!m_dialogs.inputText(m_w.dialogParent, kTitle, QStringLiteral("Save the settings as profile:"), name))
        return;
    name = name.trimmed();
    if (name.isEmpty())
        return;
    if (!common::isProfileName(name)) {
        m_dialogs.showMessage(m_w.dialogParent, kTitle,
            QStringLiteral("\"%1\" cannot be a profile name: use letters, digits, spaces, '-', '_' and '.' "
                           "(at most 64, not starting with '.').")
                .arg(name));
        return;
    }
    if (m_profiles.exists(name)
        && m_dialogs.ask(m_w.dialogParent, kTitle, QStringLiteral("Replace the profile \"%1\"?").arg(name), false)
            != common::IDialogs::Answer::Yes)
        return;
    QString error;
    if (!saveProfile(name, &error))
        m_dialogs.showError(m_w.dialogParent, kTitle, error);
}

void TProfileBinder::ProfileDelBtnClick()
{
    const QString name = m_w.ProfileCB->currentText();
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
    if (m_current == name)
        m_current.clear();
    fillList();
}

void TProfileBinder::ProfileCBChange(const QString& name)
{
    if (name.isEmpty() || name == m_current)
        return;
    QString error;
    if (!loadProfile(name, &error))
        m_dialogs.showError(m_w.dialogParent, kTitle, error + QStringLiteral("\nThe settings stay as they are."));
}

} // namespace app
