// The per-user settings store: one INI file in the user's configuration folder.
#include "common/SettingsStore.h"

#include "common/BoundedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace common {

QString settingsStorePath(const QString& baseName)
{
    QString name = baseName;
    if (name.isEmpty())
        name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (name.isEmpty())
        name = QStringLiteral("kestrane");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(folder).filePath(name + QStringLiteral(".conf"));
}

namespace {

const char kRefusedNote[] = "kestraneRefusedStore";

// A store of its own in a temporary folder that goes with it: what the program saves while it
// runs is kept until it ends, and the refused file is never touched.
struct TemporaryFolder {
    QTemporaryDir folder;
};

class DetachedSettings final : private TemporaryFolder, public QSettings {
public:
    explicit DetachedSettings(const QString& note)
        : QSettings(folder.filePath(QStringLiteral("detached.conf")), QSettings::IniFormat)
    {
        setProperty(kRefusedNote, note);
    }
};

} // namespace

std::unique_ptr<QSettings> openSettingsStore(const QString& baseName)
{
    const QString path = settingsStorePath(baseName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The store is read whole when it is opened: a named pipe of that name would hang the
    // start, a link to /dev/zero fill the memory. Such a store is left alone and the program
    // starts from its designed settings.
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        const TBoundedRead probe = readBoundedFile(path, kMaxSettingsFileBytes, QStringLiteral("settings file"));
        if (probe.status == TBoundedRead::Status::NotRegular || probe.status == TBoundedRead::Status::TooLarge)
            return std::make_unique<DetachedSettings>(probe.reason
                + QStringLiteral(" Kestrane starts with its designed settings and keeps no changes."));
    }
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QString settingsStoreProblem(const QSettings& store)
{
    if (const QVariant note = store.property(kRefusedNote); note.isValid())
        return note.toString();
    switch (store.status()) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError:
        return QStringLiteral("The settings file %1 cannot be accessed (permission denied or read-only "
                              "folder).")
            .arg(store.fileName());
    case QSettings::FormatError:
        return QStringLiteral("The settings file %1 is not a valid settings file.").arg(store.fileName());
    }
    return {};
}

} // namespace common
