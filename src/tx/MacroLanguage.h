// The macro language at a glance: each element, how it is written, how many characters of the
// string it takes and what it does. The quick help shows this table; a test runs every example
// through TMacroEncoder, so the table cannot say what the encoder does not do.
#pragma once

#include <array>
#include <string_view>

namespace tx {

// Describes the macro language as constant data: one row per element, then notes on rules that
// span several elements. It encodes nothing itself, so a change to how TMacroEncoder reads a
// string needs a matching change in the row or note that describes it. Within a row, width and
// quoted together say how far the element reaches in the string. The views point at string
// literals, so a row can be copied without owning any text.
struct TMacroElement {
    // A label for the reader, not something to type: the row named "Hash sign" is written ##.
    std::string_view name; // "Hex byte"
    // The x of the first row stands for a plain character, H and D for hexadecimal and decimal
    // digits, and in a quoted row the word between the quotes stands for the argument.
    std::string_view written; // "$HH": upper-case letters are literal, lower-case ones stand for digits
    // Counts characters of the macro string, not bytes sent: %CRC3nn takes 7 characters and yields
    // four bytes. For a quoted element it covers the command and both quotes, so %RUN"xterm -e
    // top" is 6 + 12 = 18 characters long.
    int width; // characters the element takes; for a quoted element, without its argument
    // True for the run, open and script start rows alone. Stepping over an element by width lands
    // on the next one only when this is false; otherwise the argument's length has to be added.
    bool quoted; // followed by a quoted argument, which adds its own length to the width
    // Carries the edge cases with worked numbers, such as 999 modulo 256 = 231. They are
    // statements about the encoder and must change with it.
    std::string_view meaning;
    // In an unquoted row its length equals width, as with %DLY0250 and 8, which is a quick check
    // when a row is added.
    std::string_view example; // exactly one such element, as it would stand in a macro string
};

// The values are assigned by position, so they must follow the member order above. The 24 has to
// grow with each added row: too many rows do not compile, while too few leave empty rows of width
// 0 at the end.
inline constexpr std::array<TMacroElement, 24> kMacroElements = { {
    { "Plain character", "x", 1, false,
        "Any character that begins no other element: one byte with its own code. A \"%\" that starts "
        "no command is plain too, so \"%%\" sends two \"%\" bytes.",
        "A" },
    { "Hex byte", "$HH", 3, false,
        "One byte from two hexadecimal digits (0-9, A-F, a-f): $0D is CR, $ff is 255. Any other "
        "character counts as 0.",
        "$0D" },
    { "Dollar sign", "$$", 2, false, "The byte \"$\" (36).", "$$" },
    { "Decimal byte", "#DDD", 4, false,
        "One byte from three decimal digits, modulo 256: #013 is CR, #999 is 231. A non-digit counts "
        "as 0, also past the end of the string (#65 at the end is 650 modulo 256 = 138).",
        "#013" },
    { "Hash sign", "##", 2, false, "The byte \"#\" (35).", "##" },
    { "XOR checksum", "%XORnn", 6, false,
        "One byte: the XOR of the bytes encoded so far, from byte number nn (the first byte is 00) to "
        "the last one. 0 when there is no such byte. A later checksum covers this byte too.",
        "%XOR00" },
    { "Sum checksum", "%SUMnn", 6, false,
        "One byte: the sum, modulo 256, of the bytes encoded so far from byte number nn on.", "%SUM00" },
    { "LRC checksum", "%LRCnn", 6, false,
        "One byte: the two's complement of the sum of the bytes from byte number nn on (the bytes "
        "and the LRC add up to 0), as Modbus ASCII frames end.",
        "%LRC00" },
    { "CRC-16/MODBUS", "%CRCMnn", 7, false,
        "Two bytes, low byte first: the Modbus RTU CRC (polynomial 8005 reflected, start FFFF) of the "
        "bytes from byte number nn on. \"123456789\" gives 37 4B. A later checksum covers both bytes.",
        "%CRCM00" },
    { "CRC-16/XMODEM", "%CRCXnn", 7, false,
        "Two bytes, high byte first: polynomial 1021, start 0000, as XMODEM and YMODEM blocks carry "
        "it. \"123456789\" gives 31 C3.",
        "%CRCX00" },
    { "CRC-16/KERMIT", "%CRCKnn", 7, false,
        "Two bytes, low byte first: polynomial 1021 reflected, start 0000. \"123456789\" gives 89 21.",
        "%CRCK00" },
    { "CRC-16/CCITT-FALSE", "%CRCFnn", 7, false,
        "Two bytes, high byte first: polynomial 1021, start FFFF. \"123456789\" gives 29 B1.", "%CRCF00" },
    { "CRC-8", "%CRC8nn", 7, false,
        "One byte: polynomial 07, start 00. \"123456789\" gives F4.", "%CRC800" },
    { "CRC-32", "%CRC3nn", 7, false,
        "Four bytes, low byte first: the CRC-32 of Ethernet, zip and PNG. \"123456789\" gives "
        "26 39 F4 CB. \"%CRC\" followed by any other character is plain text.",
        "%CRC300" },
    { "Delay", "%DLYnnnn", 8, false,
        "The next byte waits nnnn ms before it is sent. Not used while a send delay is set: then every "
        "byte waits that long instead.",
        "%DLY0250" },
    { "Break", "%BRKnnnn", 8, false,
        "BREAK on the line for nnnn ms. It happens at once, before any byte of the string is sent.",
        "%BRK0100" },
    { "Baud rate", "%CBRnnnnn", 9, false,
        "Shows the rate in a message, then sets the port speed when it is 600, 1200, 2400, 4800, 9600, "
        "14400, 19200, 28800, 38400, 56000 or 57600; other rates change nothing. Always five digits: "
        "%CBR09600.",
        "%CBR09600" },
    { "Macro", "%Mnn", 4, false, "Sends macro nn (01 to 12) completely, at once, before this string goes on.",
        "%M05" },
    { "Run", "%RUN\"command\"", 6, true,
        "Starts the command line (program and arguments). The argument runs to the next double quote, "
        "or to the end of the string.",
        "%RUN\"xterm -e top\"" },
    { "Open", "%URL\"address\"", 6, true, "Opens a web address or a document with its default application.",
        "%URL\"https://example.org\"" },
    { "Script start", "%SCRS\"file\"", 7, true,
        "Stops a running script, loads the script file into the script window and runs it; the rest "
        "of the string waits until the script has ended.",
        "%SCRS\"test.ksc\"" },
    { "Script stop", "%SCRE", 5, false, "Stops the running script.", "%SCRE" },
    { "Log start", "%LOGS", 5, false, "Starts the log file, as the Start log button does.", "%LOGS" },
    { "Log stop", "%LOGE", 5, false, "Stops the log file, as the Stop log button does.", "%LOGE" },
} };

// What holds for the language as a whole.
inline constexpr std::array<std::string_view, 7> kMacroLanguageNotes = {
    "A macro string is at most 128 characters long; a longer one is refused with "
    "\"Macro string is too long!\" and nothing of it is carried out.",
    "Command names are upper case and compared exactly: \"%xor00\" is six plain characters.",
    "Commands that send no byte (all but the checksums) act while the string is read, before "
    "its first byte goes out.",
    "Two commands in a row are both carried out only in the order script, log, open, macro, run, "
    "baud rate, break, delay: \"%M01%DLY0100A\" sends macro 1 and then \"A\" after 100 ms, while "
    "\"%DLY0100%M01\" sends the four characters \"%M01\".",
    "\"%SCR\" or \"%LOG\" followed by any other character is skipped (five characters, no effect).",
    "A number field that runs past the end of the string reads the missing digits as 0.",
    "A checksum covers the bytes from number nn to the last one encoded before it; when nn is past "
    "them it covers none: %XOR and %SUM give 0, a CRC the value of an empty message (FF FF for "
    "%CRCM).",
};

} // namespace tx
