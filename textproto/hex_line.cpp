/*
 * Turns a command digit and data bytes into a checked hex line and back. Both directions keep a
 * running sum that starts with the command, and they share the same checksum target, so a built
 * line parses to the same command nibble and data.
 */
#include "textproto/hex_line.h"

namespace textproto {

namespace {

constexpr char digits[] = "0123456789ABCDEF";

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case is refused on purpose: devices send upper case
}

void appendByte(std::string& out, uint8_t b)
{
    out += digits[b >> 4];
    out += digits[b & 0x0F];
}

} // namespace

std::string buildHexLine(uint8_t cmd, std::span<const uint8_t> data)
{
    cmd &= 0x0F;
    std::string line;
    line.reserve(4 + 2 * data.size());
    line += ':';
    line += digits[cmd];
    unsigned sum = cmd;
    for (uint8_t b : data) {
        appendByte(line, b);
        sum += b;
    }
    // Only the low byte is kept, so a sum above 0x55 wraps correctly. Command 7 with data 01 00 00
    // sums to 8, and 0x55 - 8 = 0x4D gives ":70100004D".
    appendByte(line, static_cast<uint8_t>(hexLineChecksumTarget - sum));
    return line;
}

std::optional<HexLine> parseHexLine(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    line.remove_prefix(colon + 1);
    // ':' + command digit + checksum is the shortest line; the byte pairs after
    // the command digit must come out even.
    if (line.size() < 3 || (line.size() - 1) % 2 != 0)
        return std::nullopt;

    const int cmd = digitValue(line[0]);
    if (cmd < 0)
        return std::nullopt;
    HexLine out;
    out.cmd = static_cast<uint8_t>(cmd);
    unsigned sum = out.cmd;
    const size_t bytes = (line.size() - 1) / 2;
    out.data.reserve(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        const int hi = digitValue(line[1 + 2 * i]);
        const int lo = digitValue(line[2 + 2 * i]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        const auto b = static_cast<uint8_t>(hi << 4 | lo);
        // The checksum byte is summed and stored like data, so a valid line totals 0x55.
        sum += b;
        out.data.push_back(b);
    }
    if ((sum & 0xFF) != hexLineChecksumTarget)
        return std::nullopt;
    // The length check guarantees at least one byte here.
    out.data.pop_back(); // the checksum
    return out;
}

} // namespace textproto
