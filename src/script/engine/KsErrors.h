// Script engine error codes. Codes below 32768 are errors of the script text; codes from 32768
// up are run-time errors that a script's TRY can catch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum TKsErrorCode : uint16_t {
    kErrNone = 0,
    kErrCanNotReadProperty = 1,
    kErrCanNotWriteProperty = 2,
    kErrUnknownIdentifier = 3,
    kErrIdentifierExpected = 4,
    kErrSemicolonExpected = 5,
    kErrBeginExpected = 6,
    kErrDuplicateIdentifier = 7,
    kErrUnexpectedEndOfFile = 8,
    kErrColonExpected = 9,
    kErrSyntaxError = 10,
    kErrStringError = 11,
    kErrErrorInStatement = 12,
    kErrAssignmentExpected = 13,
    kErrTypeMismatch = 14,
    kErrErrorInExpression = 15,
    kErrRoundOpenExpected = 16,
    kErrRoundCloseExpected = 17,
    kErrVariableExpected = 18,
    kErrCommaExpected = 19,
    kErrThenExpected = 20,
    kErrPeriodExpected = 21,
    kErrParameterError = 22,
    kErrToExpected = 23,
    kErrDoExpected = 24,
    kErrOfExpected = 25,
    kErrEndExpected = 26,
    kErrOpenBlockExpected = 27,
    kErrCloseBlockExpected = 28,
    kErrConstantExpected = 29,
    kErrIsExpected = 30,
    kErrIntegerVariableExpected = 31,
    kErrCloseRoundExpected = 32,
    kErrUntilExpected = 33,
    kErrClassNotAllowedHere = 34,
    kErrClassTypeExpected = 35,
    kErrCanNotOverride = 36,
    kErrUnsatisfiedForward = 37,
    kErrConstructorExpected = 38,
    kErrNoInheritedAllowedHere = 39,
    kErrCanNotReadOrWriteProperty = 40,
    kErrObjectExpected = 41,
    kErrCommentError = 42,
    kErrCharError = 43,
    kErrExceptExpected = 44,
    kErrStringExpected = 45,
    kErrUnitNotFound = 32768,
    kErrClassNotCreated = 32769,
    kErrOutOfRange = 32770,
    kErrDivideByZero = 32771,
    kErrCommandNotSupported = 32772,
    kErrStop = 32773, // EXIT and host stops; ends the innermost routine or the run without an error
    kErrClassAlreadyFreed = 32774,
    kErrClassRefNotAssigned = 32775,
    kErrVariantIsNil = 32776,
    kErrScriptRaised = 32777, // text is the parameter itself
    kErrOutOfMemory = 32778,
};

// True for the run-time codes that TRY catches.
inline bool KsIsRunTimeError(uint16_t code)
{
    return code >= 32768;
}

// The message of a code completed with its parameter ("unknown identifier: X").
std::string KsErrorText(uint16_t code, std::string_view param);

// The error state and the last-error record have this shape.
struct TKsError {
    uint16_t Code = 0;
    int32_t Pos = -1;
    std::string Param;
    std::string Module;
};
