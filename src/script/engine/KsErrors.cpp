// Script engine error texts.
#include "script/engine/KsErrors.h"

// Turns an error code into its message: low codes index a table, run-time codes go through a
// switch, and three codes work the caller's parameter into the text or use it as the whole text.
std::string KsErrorText(uint16_t code, std::string_view param)
{
    // The position in this list is the error code, so entries must keep the order of TKsErrorCode
    // without gaps. Code 14, for example, picks "type mismatch".
    static const char* const kTexts[] = { "no error", "can not read property", "can not write property",
        "unknown identifier", "identifier expected", "semicolon expected", "begin expected",
        "duplicate identifier", "unexpected end of file", "colon expected", "syntax error", "string error",
        "error in statement", "assignment expected", "type mismatch", "error in expression",
        "round open expected", "round close expected", "variable expected", "comma expected", "then expected",
        "period expected", "parameter error", "to expected", "do expected", "of expected", "end expected",
        "open block expected", "close block expected", "constant expected", "is expected",
        "integer variable expected", "close round expected", "until expected", "class not allowed here",
        "class type expected", "can not override", "unsatisfied forward: ", "constructor expected",
        "no inherited allowed here", "can not read or write property", "object expected", "comment error",
        "char error", "except expected", "string expected" };
    // Both codes that complete their text with the parameter are handled before the table lookup,
    // which would return their entries without the name.
    if (code == kErrUnknownIdentifier)
        return param.empty() ? "unknown identifier" : "unknown identifier: " + std::string(param);
    if (code == kErrUnsatisfiedForward)
        return "unsatisfied forward: " + std::string(param);
    // The bound follows the table's own size, so with 46 entries the codes 0 to 45 are answered
    // here and 32768 upwards reach the switch.
    if (code < sizeof(kTexts) / sizeof(kTexts[0]))
        return kTexts[code];
    switch (code) {
    case kErrUnitNotFound:
        return "unit is not found";
    case kErrClassNotCreated:
        return "class is not created";
    case kErrOutOfRange:
        return "out of range";
    case kErrDivideByZero:
        return "divide by zero";
    case kErrCommandNotSupported:
        return "command is not supported";
    case kErrClassAlreadyFreed:
        return "class already freed";
    case kErrClassRefNotAssigned:
        return "class reference not assigned";
    case kErrVariantIsNil:
        return "variant is nil";
    case kErrScriptRaised:
        return std::string(param);
    case kErrOutOfMemory:
        return "out of memory";
    default:
        return "unknown error";
    }
}
