// Named profiles: snapshots of the settings store, each its own settings file beside the store.
#include "common/ProfileStore.h"

#include "common/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace common {

namespace {
// Keeps named copies of a settings store as INI files in the store's own folder and copies them
// back on request. A name becomes a path only by joining prefix, name and suffix, so the
// operations that touch a file test it with isProfileName() first. save() and load() both go
// through copyValues() in opposite directions, and failures come back as false with a text in
// reason. Nothing is cached: each call looks at the folder anew.
const QString kSuffix = QStringLiteral(".conf");

// Copies every value of from into to, after emptying to.
void copyValues(QSettings& from, QSettings& to)
{
    // Without this, keys that from lacks would survive in to and mix two sets of settings.
    to.clear();
    for (const QString& key : from.allKeys())
        to.setValue(key, from.value(key));
    // Writes the file now, so that the status the callers ask for next covers the write as well.
    to.sync();
}
} // namespace

TProfileStore::TProfileStore(QString storePath)
{
    const QFileInfo info(storePath);
    m_folder = info.absolutePath();
    // For a store named kestrane.conf the prefix is "kestrane.profile."; completeBaseName() drops
    // only the last extension, so a.conf and a.b.conf get different prefixes.
    m_prefix = info.completeBaseName() + QStringLiteral(".profile.");
}

QString TProfileStore::profilePath(const QString& name) const
{
    return QDir(m_folder).filePath(m_prefix + name + kSuffix);
}

QStringList TProfileStore::names() const
{
    QStringList out;
    const QStringList files = QDir(m_folder).entryList({ m_prefix + QLatin1Char('*') + kSuffix }, QDir::Files);
    for (const QString& file : files) {
        // "kestrane.profile.Lab 2.conf" has 27 characters; less 17 for the prefix and 5 for the
        // suffix, the 5 of "Lab 2" remain.
        const QString name = file.mid(m_prefix.size(), file.size() - m_prefix.size() - kSuffix.size());
        // Leaves out files whose middle part the other methods would refuse as a name.
        if (isProfileName(name))
            out << name;
    }
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return out;
}

bool TProfileStore::exists(const QString& name) const
{
    return isProfileName(name) && QFileInfo(profilePath(name)).isFile();
}

bool TProfileStore::save(QSettings& store, const QString& name, QString* reason) const
{
    if (!isProfileName(name)) {
        *reason = QStringLiteral("\"%1\" is not a profile name (letters, digits, space, '-', '_' and '.', at "
                                 "most 64)")
                      .arg(name);
        return false;
    }
    store.sync();
    const QString path = profilePath(name);
    QDir().mkpath(m_folder);
    {
        // QSettings says little about a file it cannot write: try the file itself first.
        QFile probe(path);
        // Append keeps an existing profile's content during the test; a missing file is created
        // empty. The block closes the file before QSettings opens it.
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
            *reason = QStringLiteral("The profile file %1 cannot be written: %2").arg(path, probe.errorString());
            return false;
        }
    }
    QSettings profile(path, QSettings::IniFormat);
    copyValues(store, profile);
    if (const QString problem = settingsStoreProblem(profile); !problem.isEmpty()) {
        *reason = problem;
        return false;
    }
    return true;
}

bool TProfileStore::check(const QString& name, QString* reason) const
{
    if (!isProfileName(name)) {
        *reason = QStringLiteral("\"%1\" is not a profile name.").arg(name);
        return false;
    }
    const QString path = profilePath(name);
    const QFileInfo info(path);
    if (!info.exists()) {
        *reason = QStringLiteral("There is no profile \"%1\" (%2 does not exist).").arg(name, path);
        return false;
    }
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        *reason = QStringLiteral("The profile \"%1\" cannot be read: %2: %3")
                      .arg(name, path, info.isFile() ? file.errorString() : QStringLiteral("not a file"));
        return false;
    }
    file.close();
    QSettings profile(path, QSettings::IniFormat);
    profile.allKeys(); // reads the file
    if (const QString problem = settingsStoreProblem(profile); !problem.isEmpty()) {
        *reason = QStringLiteral("The profile \"%1\" cannot be read: %2").arg(name, problem);
        return false;
    }
    return true;
}

bool TProfileStore::load(const QString& name, QSettings& store, QString* reason) const
{
    // Must come before copyValues(), which empties store first: a missing or unreadable profile
    // would otherwise cost the user the present settings.
    if (!check(name, reason))
        return false;
    QSettings profile(profilePath(name), QSettings::IniFormat);
    copyValues(profile, store);
    // By now store already holds the profile's values; false here concerns store's own file, not
    // the profile.
    if (const QString problem = settingsStoreProblem(store); !problem.isEmpty()) {
        *reason = problem;
        return false;
    }
    return true;
}

bool TProfileStore::remove(const QString& name, QString* reason) const
{
    // exists() also refuses invalid names, so only a well-formed profile path reaches the removal.
    if (!exists(name)) {
        *reason = QStringLiteral("There is no profile \"%1\".").arg(name);
        return false;
    }
    QFile file(profilePath(name));
    if (!file.remove()) {
        *reason = QStringLiteral("The profile \"%1\" cannot be deleted: %2").arg(name, file.errorString());
        return false;
    }
    return true;
}

} // namespace common
