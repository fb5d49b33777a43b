#pragma once
// The pcapng blocks a capture is made of: one section header, one interface
// description and one enhanced packet block per read or write. Blocks are
// built whole, in little-endian order, so a file that ends after any block is
// a complete capture. Pure functions, any thread.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace capture {

// From the range the pcap link-type registry leaves to private protocols:
// the loop's raw bytes, as they crossed the port.
inline constexpr uint16_t linkTypeBus = 147;

// Largest packet a block carries; longer writes are split over several blocks
// so that every reader's snapshot limit holds.
inline constexpr uint32_t snapLength = 65535;

// As in the enhanced packet block's flags (bits 0-1).
enum class Direction : uint8_t { Unknown = 0, Inbound = 1, Outbound = 2 };

// The direction an enhanced packet block's flags word gives. Both bits set
// (which another tool or a damaged file can write) means nothing known, so
// every Direction a reader hands out is one of the three above.
constexpr Direction directionOfFlags(uint32_t flags)
{
    switch (flags & 3) {
    case 1: return Direction::Inbound;
    case 2: return Direction::Outbound;
    default: return Direction::Unknown;
    }
}

inline constexpr uint32_t blockSectionHeader = 0x0A0D0D0A;
inline constexpr uint32_t blockInterface = 0x00000001;
inline constexpr uint32_t blockEnhancedPacket = 0x00000006;
inline constexpr uint32_t byteOrderMagic = 0x1A2B3C4D;

struct SectionInfo {
    std::string_view hardware;    // the port name
    std::string_view os;
    std::string_view application; // tool name and version
};

void appendSectionHeader(std::vector<uint8_t>& out, const SectionInfo& info);
void appendInterface(std::vector<uint8_t>& out, std::string_view name, std::string_view description);
// One packet; data.size() must not exceed snapLength.
void appendEnhancedPacket(std::vector<uint8_t>& out, int64_t timestampUs, Direction direction,
                          std::span<const uint8_t> data);

// Size appendEnhancedPacket adds for a packet of n bytes.
constexpr size_t enhancedPacketSize(size_t n) { return 28 + ((n + 3) & ~size_t{3}) + 12 + 4; }

} // namespace capture
