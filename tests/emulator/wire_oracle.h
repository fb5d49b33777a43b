#pragma once
// Test-side view of the wire: a bit-by-bit CRC-8 written independently of the
// table-driven one under test, builders for the BMS's queries, and a sink
// that keeps every write apart.
#include "bus/sender.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace oracle {

using Bytes = std::vector<uint8_t>;

inline uint8_t crc8(const uint8_t* p, size_t n)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Appends the CRC over everything in `b`.
inline Bytes& seal(Bytes& b)
{
    b.push_back(crc8(b.data(), b.size()));
    return b;
}

inline void ascii(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void le16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline constexpr std::string_view bmsSerial = "BMS40001234";

// QUERY_BALANCER_INFO as a BMS sends it: product id 0xE4A3 and its serial.
inline Bytes balancerInfoQuery(uint8_t following = 0)
{
    Bytes b{0xAA, 0x01, 0x01, 0x10, 0xA3, 0xE4, 0x00, 0x00};
    ascii(b, bmsSerial);
    b.push_back(0x00);
    b.push_back(following);
    return seal(b);
}

// QUERY_CELL_MEASUREMENTS header, 26 bytes.
inline Bytes cellQuery(int16_t current, uint16_t systemVoltage, uint8_t following = 2)
{
    Bytes b{0xAA, 0x02, 0x01, 0x14};
    le16(b, 3300);
    le16(b, static_cast<uint16_t>(current));
    le16(b, systemVoltage);
    le16(b, 0);
    ascii(b, bmsSerial);
    b.push_back(0x00);
    b.push_back(following);
    return seal(b);
}

// A 12-byte request slot of type 2 or 8.
inline Bytes slot(uint8_t type, uint8_t id, bool last, uint8_t idHigh = 0, Bytes body = Bytes(6, 0))
{
    Bytes b{type, 0x00, id, idHigh};
    b.insert(b.end(), body.begin(), body.end());
    b.push_back(last ? 0 : type);
    return seal(b);
}

inline Bytes preamble() { return Bytes(10, 0x00); }

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Keeps each write as it came, so a test sees how many pieces an answer took.
class RecordingSink : public bus::FrameSink {
public:
    bool open = true;
    bool isOpen() const override { return open; }
    void write(std::span<const uint8_t> bytes) override
    {
        std::lock_guard lock(mutex);
        writes.emplace_back(bytes.begin(), bytes.end());
    }
    std::vector<Bytes> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(writes, {});
    }
    std::mutex mutex;
    std::vector<Bytes> writes;
};

} // namespace oracle
