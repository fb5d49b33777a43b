#pragma once
// Little-endian field access for wire buffers and records. All multi-byte
// fields on the bus are little-endian (the flash block's extended length and
// checksum are the only big-endian ones and are written byte by byte).
#include <cstddef>
#include <cstdint>

namespace bus {

inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t getI16(const uint8_t* p) { return static_cast<int16_t>(getU16(p)); }
inline uint32_t getU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t getI32(const uint8_t* p) { return static_cast<int32_t>(getU32(p)); }

inline void putU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 12-bit balancer id of a record (bytes 2-3); the top nibble is a sequence
// counter or unused and is masked off by every reader.
inline int recordId(const uint8_t* record) { return getU16(record + 2) & 0x0FFF; }

} // namespace bus
