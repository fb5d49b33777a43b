/*
 * Computes the bus checksum with one table lookup per byte, from a table built at compile time.
 */
#include "bus/crc8.h"

#include <array>

namespace bus {
namespace {

constexpr std::array<uint8_t, 256> makeTable()
{
    // Each entry is the CRC of that single byte: 1 shifts up to 0x80, then the eighth step gives
    // 0x07.
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = static_cast<uint8_t>(i);
        for (int b = 0; b < 8; ++b)
            c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : (c << 1));
        t[static_cast<size_t>(i)] = c;
    }
    return t;
}

constexpr auto crcTable = makeTable();

} // namespace

uint8_t crc8(const uint8_t* data, size_t num)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < num; ++i)
        crc = crcTable[crc ^ data[i]];
    return crc;
}

void calcCRC(uint8_t* data, size_t num) { data[num] = crc8(data, num); }

uint8_t getCRC(const uint8_t* data, size_t num) { return crc8(data, num); }

} // namespace bus
