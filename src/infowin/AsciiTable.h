// The rows of the ASCII table window (codes 0 to 127), without any widget.
#pragma once

#include <QString>
#include <vector>

namespace infowin {

struct AsciiRow {
    int code;
    QString dec; // "65"
    QString oct; // "101"
    QString hex; // "41"
    QString bin; // "01000001"
    QString symbol; // "A"; a control character's short name ("CR"), "SP" for the space
    QString name; // a control character's long name ("Carriage Return"), empty otherwise
};

// The 128 rows in code order.
std::vector<AsciiRow> asciiTableRows();

} // namespace infowin
