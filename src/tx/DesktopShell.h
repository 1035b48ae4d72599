// The desktop shell for the %RUN and %URL macro commands.
#pragma once

#include <QString>
#include <QUrl>

namespace tx {

// Starts command as a detached program, split into program and arguments the way a shell
// would quote them (QProcess::splitCommand) but never run through a shell. Returns at once;
// false when nothing could be started (callers ignore it).
bool runCommandLine(const QString& command);
// Opens a document or address with the desktop's handler (documentUrl). Returns at once;
// false when it could not be opened (callers ignore it).
bool openDocument(const QString& address);
// What openDocument opens: a file named relative to the current directory that exists there is
// that local file ("notes.txt"), anything else is read as an address ("example.org" is http).
QUrl documentUrl(const QString& address);

} // namespace tx
