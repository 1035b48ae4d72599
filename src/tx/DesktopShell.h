// The desktop shell for the %RUN and %URL macro commands.
#pragma once

#include <QString>

namespace tx {

// Starts command as a detached program, split into program and arguments the way a shell
// would quote them (QProcess::splitCommand) but never run through a shell. Returns at once;
// false when nothing could be started (callers ignore it).
bool runCommandLine(const QString& command);
// Opens a document or address with the desktop's handler (QUrl::fromUserInput). Returns at
// once; false when it could not be opened (callers ignore it).
bool openDocument(const QString& address);

} // namespace tx
