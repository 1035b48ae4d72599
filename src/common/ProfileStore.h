// Named profiles: snapshots of the settings store, each its own settings file beside the store.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

namespace common {

// A profile name: 1 to 64 letters, digits, spaces, '-', '_' and '.', not starting with '.' or
// a space (it becomes part of a file name, so nothing that walks folders gets through).
inline bool isProfileName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64 || name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char(' ')))
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_')
                || c == QLatin1Char('.')))
            return false;
    }
    return true;
}

// The profiles of the store at storePath (the main settings file, <config>/kestrane.conf):
// profile NAME is <config>/kestrane.profile.NAME.conf, in the store's own INI format.
class TProfileStore {
public:
    explicit TProfileStore(QString storePath);

    // The file of profile name.
    QString profilePath(const QString& name) const;
    // The profiles that exist, sorted by name (case-insensitively).
    QStringList names() const;
    bool exists(const QString& name) const;

    // Writes every value of store into profile name, replacing what it held. False with the
    // reason when the name is not a profile name or the file cannot be written.
    bool save(QSettings& store, const QString& name, QString* reason) const;
    // True when profile name exists and can be read as a settings file; false with the reason.
    bool check(const QString& name, QString* reason) const;
    // Replaces every value of store by the values of profile name. When the profile is missing
    // or cannot be read, returns false with the reason and leaves store as it was.
    bool load(const QString& name, QSettings& store, QString* reason) const;
    // Removes profile name; false with the reason.
    bool remove(const QString& name, QString* reason) const;

private:
    QString m_folder;
    QString m_prefix; // "kestrane.profile."
};

} // namespace common
