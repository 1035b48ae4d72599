// The command line's options for the window, put on top of the stored settings at start-up.
#pragma once

#include "app/CommandLine.h"

#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class TMainForm;
namespace common {
class IDialogs;
}

namespace app {

// The settings the windows start with.
struct TStartStore {
    QSettings* store = nullptr; // what the windows use
    QString notice; // for applyStartOptions: why a profile could not be used, empty when all is well
    std::unique_ptr<QTemporaryDir> scratchFolder;
    std::unique_ptr<QSettings> scratch;
};

// Before the windows exist: --profile NAME replaces the stored settings by the profile's. A
// profile that cannot be read leaves the stored settings as they are: the windows start from
// their designed settings in a scratch store for this run (thrown away at the end), and notice
// says why. Without --profile the windows use stored.
TStartStore openStartStore(const TCommandLine& line, QSettings& stored);

// Once the main window is shown (its stored settings restored): the port and the baud rate
// as if chosen in the window, a log started into --log FILE, a connect for --connect (after the
// window is on screen), and notice, when not empty, in an error box.
void applyStartOptions(TMainForm& window, const TCommandLine& line, common::IDialogs& dialogs,
    const QString& notice = {});

} // namespace app
