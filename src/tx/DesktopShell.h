// The desktop shell: start a command line, open a document or address. One object serves the
// %RUN and %URL macro commands and the scripts' RunApl, Browse and OpenFile.
#pragma once

#include <QString>
#include <QUrl>

namespace tx {

class IDesktopShell {
public:
    virtual ~IDesktopShell() = default;
    // Both return at once; false when nothing could be started or opened (callers ignore it).
    virtual bool runCommandLine(const QString& command) = 0;
    virtual bool openDocument(const QString& address) = 0;
};

// The desktop's own: runCommandLine and openDocument below.
class TDesktopShell final : public IDesktopShell {
public:
    bool runCommandLine(const QString& command) override;
    bool openDocument(const QString& address) override;
};

// Starts command as a detached program, split into program and arguments the way a shell
// would quote them (QProcess::splitCommand) but never run through a shell. Returns at once;
// false when nothing could be started.
bool runCommandLine(const QString& command);
// Opens a document or address with the desktop's handler (documentUrl). Returns at once;
// false when it could not be opened.
bool openDocument(const QString& address);
// What openDocument opens: a file named relative to the current directory that exists there is
// that local file ("notes.txt"), anything else is read as an address ("example.org" is http).
QUrl documentUrl(const QString& address);

} // namespace tx
