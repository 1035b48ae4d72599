// The rows of the ASCII table window (codes 0 to 127), without any widget.
#include "infowin/AsciiTable.h"

namespace infowin {

namespace {

// Makes the text of each table cell from the code number alone. Codes 0 to 31 take their short and
// long names from a fixed array, 32 and 127 are named in the loop, and the rest show the character
// itself. The result is a new vector at each call, so the caller owns it.
struct ControlName {
    const char* symbol;
    const char* name;
};

// The index is the code, so the order may not change: entry 13 is CR.
constexpr ControlName kControls[32] = {
    { "NUL", "Null" },
    { "SOH", "Start of Heading" },
    { "STX", "Start of Text" },
    { "ETX", "End of Text" },
    { "EOT", "End of Transmission" },
    { "ENQ", "Enquiry" },
    { "ACK", "Acknowledge" },
    { "BEL", "Bell" },
    { "BS", "Backspace" },
    { "HT", "Horizontal Tab" },
    { "LF", "Line Feed" },
    { "VT", "Vertical Tab" },
    { "FF", "Form Feed" },
    { "CR", "Carriage Return" },
    { "SO", "Shift Out" },
    { "SI", "Shift In" },
    { "DLE", "Data Link Escape" },
    { "DC1", "Device Control 1 (XON)" },
    { "DC2", "Device Control 2" },
    { "DC3", "Device Control 3 (XOFF)" },
    { "DC4", "Device Control 4" },
    { "NAK", "Negative Acknowledge" },
    { "SYN", "Synchronous Idle" },
    { "ETB", "End of Transmission Block" },
    { "CAN", "Cancel" },
    { "EM", "End of Medium" },
    { "SUB", "Substitute" },
    { "ESC", "Escape" },
    { "FS", "File Separator" },
    { "GS", "Group Separator" },
    { "RS", "Record Separator" },
    { "US", "Unit Separator" },
};

} // namespace

std::vector<AsciiRow> asciiTableRows()
{
    std::vector<AsciiRow> rows;
    rows.reserve(128);
    for (int code = 0; code < 128; ++code) {
        AsciiRow row;
        row.code = code;
        row.dec = QString::number(code);
        // Padded with zeros to three digits, enough for the highest code: 10 gives "012" and 127
        // gives "177".
        row.oct = QStringLiteral("%1").arg(code, 3, 8, QLatin1Char('0'));
        // arg writes hexadecimal digits in lower case; 127 comes out as "7f" and becomes "7F".
        row.hex = QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
        row.bin = QStringLiteral("%1").arg(code, 8, 2, QLatin1Char('0'));
        if (code < 32) {
            row.symbol = QLatin1String(kControls[code].symbol);
            row.name = QLatin1String(kControls[code].name);
        } else if (code == 32) {
            row.symbol = QStringLiteral("SP");
            row.name = QStringLiteral("Space");
        } else if (code == 127) {
            row.symbol = QStringLiteral("DEL");
            row.name = QStringLiteral("Delete");
        } else {
            // Codes 33 to 126; the name stays empty.
            row.symbol = QChar(char16_t(code));
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace infowin
