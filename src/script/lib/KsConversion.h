// Conversion library: numbers to the byte strings of their in-memory layout and back.
#pragma once

#include <cstdint>

#include "script/engine/KsEngine.h"

// Registers the sixteen Transform... routines, all served by ConversionCall. Call it from the
// host's OnUses("SYSTEM"). Layouts are little-endian (least significant byte first):
// Extended 10 bytes (80-bit extended: 64-bit significand with its explicit integer bit, then the
// 15-bit exponent with the sign in the top bit), Double 8, Single 4 (IEEE 754), Longint 4,
// SmallInt 2, Word 2, Byte 1, ShortInt 1.
void RegisterConversionLibrary(TKsEngine& engine);

// The handler of every conversion routine; dispatches on the routine's upper-case name.
// A String-to-number routine given a string whose length is not the type's byte count returns
// 32770 "out of range" and leaves the result unset; every byte pattern of the right length is
// accepted, invalid floating-point patterns included.
uint16_t ConversionCall(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);

// The 80-bit extended layout computed arithmetically, for platforms whose long double is not
// that format (and to check the direct copy used where it is). Finite values whose precision
// fits 64 significand bits, infinities and zeros are exact; a NaN becomes the quiet NaN.
void KsPackExtended80(long double x, uint8_t out[10]);
long double KsUnpackExtended80(const uint8_t in[10]);
