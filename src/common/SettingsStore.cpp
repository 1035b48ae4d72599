// The per-user settings store: one INI file in the user's configuration folder.
#include "common/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

std::unique_ptr<QSettings> openSettingsStore(const QString& baseName)
{
    const QString path = settingsStorePath(baseName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QString settingsStoreProblem(const QSettings& store)
{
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
