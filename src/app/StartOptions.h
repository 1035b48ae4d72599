// The command line's options for the window, put on top of the stored settings at start-up.
#pragma once

#include "app/CommandLine.h"

#include <QSettings>
#include <QString>

class TMainForm;
namespace common {
class IDialogs;
}

namespace app {

// Before the windows exist: --profile NAME replaces the stored settings by the profile's.
// A profile that cannot be read empties the store instead, so the windows start from their
// designed settings; the reason is returned for startupNotice() (empty when all went well).
QString loadStartProfile(const TCommandLine& line, QSettings& store);

// Once the main window is shown (its stored settings restored): the port and the baud rate
// as if chosen in the window, a log started into --log FILE, a connect for --connect (after the
// window is on screen), and notice, when not empty, in an error box.
void applyStartOptions(TMainForm& window, const TCommandLine& line, common::IDialogs& dialogs,
    const QString& notice = {});

} // namespace app
