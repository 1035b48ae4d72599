// The desktop shell: detached programs and the desktop's document handler.
#include "tx/DesktopShell.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace tx {

bool runCommandLine(const QString& command)
{
    QStringList parts = QProcess::splitCommand(command);
    if (parts.isEmpty())
        return false;
    const QString program = parts.takeFirst();
    return QProcess::startDetached(program, parts);
}

bool openDocument(const QString& address)
{
    if (address.trimmed().isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromUserInput(address));
}

} // namespace tx
