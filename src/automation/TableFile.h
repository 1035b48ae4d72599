// The table file: a table's cells written one per line after the tag "RQT" and the version "1.0".
#pragma once

#include <QString>

namespace automation {

class TStringTableModel;

// Outcome of a table file operation. message is ready to show; empty on success.
enum class TableFileError {
    None,
    EIoError, // the file could not be opened, read, created or written (system's reason)
    EUnsuitableFile, // the name leads to no regular file (a pipe, a device, a folder) or a huge one
    EInvalidFile, // "Invalid file. Program cannot read data": fewer than two lines
    ETooSmallGrid, // "Grid too small. Could not load all data": more cell lines than cells
};

struct TableFileResult {
    TableFileError error = TableFileError::None;
    QString message; // also says, on success, that cells were cut
    int cutCells = 0; // cells longer than kMaxCellBytes that were cut when loading
    bool ok() const { return error == TableFileError::None; }
};

inline constexpr const char* kInvalidFileMessage = "Invalid file. Program cannot read data";
inline constexpr const char* kTooSmallGridMessage = "Grid too small. Could not load all data";

// Writes "RQT", "1.0", then every cell row by row (within a row column by column), each line
// ended by CR LF, replacing an existing file. On a write failure what was written stays.
TableFileResult SaveTableFile(const TStringTableModel& table, const QString& path);

// Reads the file written by SaveTableFile, when it is a regular file of at most
// common::kMaxTableFileBytes (EUnsuitableFile otherwise, with the reason, and no cell changes); lines may end in CR, LF or CR LF. The first two
// lines are skipped whatever they hold. Cells are filled in file order; cells for which no
// line is left keep their text. Fewer than two lines: EInvalidFile and no cell changes.
// Lines left over after the last cell: every cell is filled, then ETooSmallGrid. A line longer
// than kMaxCellBytes fills its cell with its first kMaxCellBytes bytes (counted in cutCells).
TableFileResult LoadTableFile(TStringTableModel& table, const QString& path);

} // namespace automation
