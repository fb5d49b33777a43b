#pragma once
// Hex lines of the text protocol: ":" + command digit + two digits per data
// byte + a checksum byte that brings (command + data + checksum) mod 256 to
// 0x55. Digits are upper-case both ways. Pure functions, any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace textproto {

inline constexpr uint8_t hexLineChecksumTarget = 0x55;

// The line without the leading zero bytes and the line feed the port adds.
// Only the low nibble of cmd is used (commands are one digit).
std::string buildHexLine(uint8_t cmd, std::span<const uint8_t> data);

struct HexLine {
    uint8_t cmd = 0;
    std::vector<uint8_t> data; // without the checksum byte
};

// Reads a received line: everything before the first ':' is ignored. Refuses
// (nullopt) a line without ':', of 3 characters or fewer from the ':' on, with
// a digit outside 0-9/A-F, an unpaired digit, or a wrong checksum.
std::optional<HexLine> parseHexLine(std::string_view line);

} // namespace textproto
