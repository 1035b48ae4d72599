// The per-user settings store: one INI file in the user's configuration folder.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace common {

// The store's file: <config folder>/<baseName>.conf, where the config folder honours
// XDG_CONFIG_HOME. An empty baseName means the running program file's base name, so a renamed
// program starts from an empty store.
QString settingsStorePath(const QString& baseName = {});

// Opens (or prepares, when it does not exist yet) the store at settingsStorePath(baseName).
// When that name leads to no regular file (a named pipe, a link to a device, a folder) or to a
// file larger than kMaxSettingsFileBytes, the file is left alone: the store returned starts
// empty, keeps what is saved until the program ends, and settingsStoreProblem() says why.
std::unique_ptr<QSettings> openSettingsStore(const QString& baseName = {});

// A readable reason for a store that could not be read or written, empty when all is well.
QString settingsStoreProblem(const QSettings& store);

} // namespace common
