// The command line's options for the window, put on top of the stored settings at start-up.
#include "app/StartOptions.h"

#include "app/MainForm.h"
#include "common/Dialogs.h"
#include "common/ProfileStore.h"
#include "common/RadioGroup.h"
#include "rx/ui/RxPanelBinder.h"
#include "serial/ui/PortPanelBinder.h"
#include "serial/SerialTypes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

namespace app {

TStartStore openStartStore(const TCommandLine& line, QSettings& stored)
{
    TStartStore start;
    start.store = &stored;
    if (line.profile.isEmpty())
        return start;
    const common::TProfileStore profiles(stored.fileName());
    QString reason;
    if (profiles.load(line.profile, stored, &reason))
        return start;
    start.scratchFolder = std::make_unique<QTemporaryDir>();
    start.scratch = std::make_unique<QSettings>(
        start.scratchFolder->filePath(QFileInfo(stored.fileName()).fileName()), QSettings::IniFormat);
    start.store = start.scratch.get();
    start.notice = reason
        + QStringLiteral("\nKestrane starts with its default settings this time; the stored settings stay as "
                         "they were.");
    return start;
}

void applyStartOptions(TMainForm& w, const TCommandLine& line, common::IDialogs& dialogs, const QString& notice)
{
    if (!line.port.isEmpty())
        w.ComSelectCB->setCurrentText(line.port); // runs the port box's change handler
    if (line.baud > 0) {
        int item = -1;
        for (int i = 0; i < w.BaudRateRG->count() - 1; ++i)
            if (serial::baudRateValue(serial::TBaudRate(i + 2)) == line.baud)
                item = i;
        if (item < 0) {
            // Any other rate is the custom one.
            w.cbr_value->setText(QString::number(line.baud));
            item = w.BaudRateRG->count() - 1;
        }
        w.BaudRateRG->setItemIndex(item);
        w.portPanel().BaudRateRGClick();
    }
    if (!line.logFile.isEmpty()) {
        w.streamlogCB->setChecked(line.streamLog);
        QString error;
        w.rxPanel().startLogInto(line.logFile, line.streamLog, &error); // a failure is shown there
    }
    if (!notice.isEmpty())
        dialogs.showError(&w, QStringLiteral("Kestrane"), notice);
    if (line.connect) {
        // Once the window is on screen and its first events are handled.
        QTimer::singleShot(0, &w, [&w] {
            if (!w.SerialDriver().IsOpen())
                w.portPanel().ConnectBtnClick();
        });
    }
}

} // namespace app
