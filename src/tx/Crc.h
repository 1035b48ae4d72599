// Checksums of the framed protocols the program speaks or lets macros build: the CRC-16
// variants, CRC-8, CRC-32 and the LRC. The macro encoder and the file transfers share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tx {

// Every function takes the bytes of one message and returns its check value; the bytes of the
// empty message give the variant's initial value run through its final step.
std::uint16_t crc16Modbus(const std::uint8_t* data, std::size_t size); // poly 8005 refl., init FFFF
std::uint16_t crc16Xmodem(const std::uint8_t* data, std::size_t size); // poly 1021, init 0000
std::uint16_t crc16Kermit(const std::uint8_t* data, std::size_t size); // poly 1021 refl., init 0000
std::uint16_t crc16CcittFalse(const std::uint8_t* data, std::size_t size); // poly 1021, init FFFF
std::uint8_t crc8(const std::uint8_t* data, std::size_t size); // poly 07, init 00
std::uint32_t crc32(const std::uint8_t* data, std::size_t size); // IEEE 802.3, as zlib computes it
std::uint8_t lrc(const std::uint8_t* data, std::size_t size); // two's complement of the byte sum

// The same over a byte string.
inline std::uint16_t crc16Xmodem(std::string_view s)
{
    return crc16Xmodem(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

} // namespace tx
