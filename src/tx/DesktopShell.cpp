// The desktop shell: detached programs and the desktop's document handler.
#include "tx/DesktopShell.h"

#include <QDesktopServices>
#include <QDir>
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
    return QDesktopServices::openUrl(documentUrl(address));
}

QUrl documentUrl(const QString& address)
{
    // Without the folder a bare file name would be taken for a host name.
    return QUrl::fromUserInput(address, QDir::currentPath());
}

} // namespace tx

namespace tx {

bool TDesktopShell::runCommandLine(const QString& command)
{
    return tx::runCommandLine(command);
}

bool TDesktopShell::openDocument(const QString& address)
{
    return tx::openDocument(address);
}

} // namespace tx
