// The macro file (.kmf): names and texts of the 24 macros, written in the version 2 layout,
// read in the version 2 layout or the old 12-macro layout.
#pragma once

#include <QString>
#include <array>

namespace tx {

inline constexpr int kMacroCount = 24;
inline const char* const kMacroFileHeader = "# Kestrane macro file v2";
inline const char* const kMacroSaveFilter = "Kestrane Macro files (*.kmf);;All files (*)";
inline const char* const kMacroOpenFilter = "Kestrane Macro file (*.kmf);;All files (*)";

// A macro set as the macro window holds it. Index 0 is macro 1. Texts are stored exactly as
// typed (not encoded); characters are bytes (Latin-1).
struct TMacroSet {
    std::array<QString, kMacroCount> texts;
    std::array<QString, kMacroCount> names;
    QString fileName; // what the file-name label shows

    TMacroSet(); // empty texts, names "M1".."M24", file name "."
};

struct TMacroFileResult {
    bool ok = true;
    bool readFailed = false; // the file could not be read at all: nothing was changed
    QString error; // the reason, ready for the standard error box
};

// Writes the 49 lines (header, then name and text of each macro), each ended by CR LF,
// replacing the file; a name that leads to no regular file (a named pipe) is not written.
TMacroFileResult saveMacroFile(const QString& path, const TMacroSet& set);

// Reads path into set. Line ends may be CR, LF or CR LF. Version 2: line 2n is the name of
// macro n, line 2n+1 its text. Old layout (oldFormat): lines 2..13 are the texts of macros
// 1..12, lines 15..26 their names; macros 13..24 keep theirs. Line 1 is never examined.
// A file that cannot be read, or is no regular file of at most common::kMaxMacroFileBytes (a
// named pipe, a device, a folder, a huge file), changes nothing (readFailed, with the reason). A file with too few lines sets the fields in
// order up to the first missing line and then fails, naming that line; the rest keep their
// values. Only the texts and names are changed, never set.fileName.
TMacroFileResult loadMacroFile(const QString& path, bool oldFormat, TMacroSet& set);

} // namespace tx
