// Table-driven CRCs: one 256-entry table per variant, built at compile time.
#include "tx/Crc.h"

#include <array>

namespace tx {

namespace {

// MSB-first table for a 16-bit polynomial.
constexpr std::array<std::uint16_t, 256> table16(std::uint16_t poly)
{
    // The index starts in the top byte and the eight shifts push it out, so entry i holds what the
    // byte i leaves behind in the register. With polynomial 0x1021 and i = 1, c goes from 0x0100
    // to 0x8000 in seven shifts, and the eighth drops the top bit and leaves 0x1021.
    std::array<std::uint16_t, 256> t {};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t c = std::uint16_t(i << 8);
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? std::uint16_t((c << 1) ^ poly) : std::uint16_t(c << 1);
        t[i] = c;
    }
    return t;
}

// LSB-first (reflected) table for a reflected polynomial of up to 32 bits.
template <typename T> constexpr std::array<T, 256> tableReflected(T poly)
{
    // The mirror image of table16: the index sits in the low byte and leaves to the right, so the
    // polynomial itself appears at entry 0x80 instead of entry 1.
    std::array<T, 256> t {};
    for (unsigned i = 0; i < 256; ++i) {
        T c = T(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? T((c >> 1) ^ poly) : T(c >> 1);
        t[i] = c;
    }
    return t;
}

constexpr auto kTable1021 = table16(0x1021);
constexpr auto kTableA001 = tableReflected<std::uint16_t>(0xA001); // 8005 reflected
constexpr auto kTable8408 = tableReflected<std::uint16_t>(0x8408); // 1021 reflected
constexpr auto kTableEdb88320 = tableReflected<std::uint32_t>(0xEDB88320u);

// The next byte meets the high byte of crc, which picks the entry, while the low byte moves up.
// The cast drops the bits that the shift pushes past 16.
std::uint16_t msbFirst16(std::uint16_t crc, const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        crc = std::uint16_t((crc << 8) ^ kTable1021[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

// The reflected step takes its table as a parameter because two variants share it. It must be
// given a table from tableReflected; one from table16 has the opposite bit order.
std::uint16_t lsbFirst16(
    const std::array<std::uint16_t, 256>& t, std::uint16_t crc, const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        crc = std::uint16_t((crc >> 8) ^ t[(crc ^ p[i]) & 0xFF]);
    return crc;
}

} // namespace

std::uint16_t crc16Modbus(const std::uint8_t* data, std::size_t size)
{
    return lsbFirst16(kTableA001, 0xFFFF, data, size);
}

std::uint16_t crc16Xmodem(const std::uint8_t* data, std::size_t size)
{
    return msbFirst16(0x0000, data, size);
}

std::uint16_t crc16Kermit(const std::uint8_t* data, std::size_t size)
{
    return lsbFirst16(kTable8408, 0x0000, data, size);
}

std::uint16_t crc16CcittFalse(const std::uint8_t* data, std::size_t size)
{
    return msbFirst16(0xFFFF, data, size);
}

// Works bit by bit without a table: a single byte 0x01 shifts to 0x80 in seven rounds, and the
// eighth gives 0x07.
std::uint8_t crc8(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80) ? std::uint8_t((crc << 1) ^ 0x07) : std::uint8_t(crc << 1);
    }
    return crc;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = (crc >> 8) ^ kTableEdb88320[(crc ^ data[i]) & 0xFF];
    // The final inversion undoes the initial value for an empty message, so no bytes give 0.
    return crc ^ 0xFFFFFFFFu;
}

std::uint8_t lrc(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum = std::uint8_t(sum + data[i]);
    // Adding the result to the byte sum gives 0 modulo 256: bytes 01 02 sum to 3 and return 0xFD.
    return std::uint8_t(-sum);
}

} // namespace tx
