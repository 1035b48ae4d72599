// The hexadecimal digits every byte display and encoder writes (upper case), one table for all.
#pragma once

namespace common {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The high and the low digit of byte b.
inline constexpr char hexHigh(unsigned char b)
{
    return kHexDigits[b >> 4];
}
inline constexpr char hexLow(unsigned char b)
{
    return kHexDigits[b & 15];
}

} // namespace common
