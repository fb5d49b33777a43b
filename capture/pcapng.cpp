/*
 * Serialises pcapng blocks by appending to the caller's buffer. Each append function opens a block
 * with a placeholder length, writes the fixed fields and options, and lets closeBlock() fill in
 * the size at both ends. A readable file needs the section header first, then the interface, then
 * the packets, which refer to that interface by index 0.
 */
#include "capture/pcapng.h"

#include "bus/bytes.h"

#include <cstring>

namespace capture {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void pad4(std::vector<uint8_t>& out, size_t from)
{
    // Counts from the given start, not from the start of the buffer, so earlier contents do not
    // matter: 5 bytes get 3 zeros.
    while ((out.size() - from) % 4 != 0)
        out.push_back(0);
}

void option(std::vector<uint8_t>& out, uint16_t code, std::span<const uint8_t> value)
{
    // An option's length field is 16 bits; longer texts are cut.
    const size_t n = value.size() > 0xFFF0 ? 0xFFF0 : value.size();
    const size_t start = out.size();
    put16(out, code);
    // Holds the length without padding, as the format asks; a reader rounds it up itself to find
    // the next option.
    put16(out, static_cast<uint16_t>(n));
    out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n));
    pad4(out, start);
}

void textOption(std::vector<uint8_t>& out, uint16_t code, std::string_view text)
{
    if (!text.empty())
        option(out, code, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Opens a block and returns where it starts; closeBlock writes both lengths.
size_t openBlock(std::vector<uint8_t>& out, uint32_t type)
{
    const size_t start = out.size();
    put32(out, type);
    put32(out, 0);
    return start;
}

void closeBlock(std::vector<uint8_t>& out, size_t start, bool options)
{
    if (options)
        put32(out, 0); // opt_endofopt
    // The extra 4 is the trailing length field, not yet written. A 5-byte packet has 48 bytes at
    // this point, so both fields say 52.
    const auto total = static_cast<uint32_t>(out.size() - start + 4);
    put32(out, total);
    // The address is taken after the last append, since growing the vector may move its storage.
    bus::putU32(out.data() + start + 4, total);
}

} // namespace

void appendSectionHeader(std::vector<uint8_t>& out, const SectionInfo& info)
{
    const size_t start = openBlock(out, blockSectionHeader);
    put32(out, byteOrderMagic);
    put16(out, 1); // version 1.0
    put16(out, 0);
    put32(out, 0xFFFFFFFF); // section length unknown: the file grows while it is written
    put32(out, 0xFFFFFFFF);
    textOption(out, 2, info.hardware);    // shb_hardware
    textOption(out, 3, info.os);          // shb_os
    textOption(out, 4, info.application); // shb_userappl
    closeBlock(out, start, true);
}

void appendInterface(std::vector<uint8_t>& out, std::string_view name, std::string_view description)
{
    const size_t start = openBlock(out, blockInterface);
    put16(out, linkTypeBus);
    put16(out, 0);
    put32(out, snapLength);
    textOption(out, 2, name);        // if_name
    textOption(out, 3, description); // if_description
    // A power of ten: 6 means timestamps count units of 10^-6 seconds.
    const uint8_t microseconds = 6;
    option(out, 9, {&microseconds, 1}); // if_tsresol
    closeBlock(out, start, true);
}

void appendEnhancedPacket(std::vector<uint8_t>& out, int64_t timestampUs, Direction direction,
                          std::span<const uint8_t> data)
{
    const size_t start = openBlock(out, blockEnhancedPacket);
    const auto ts = static_cast<uint64_t>(timestampUs);
    put32(out, 0); // interface 0
    // The format stores the high half of the timestamp first, although each half is little-endian.
    put32(out, static_cast<uint32_t>(ts >> 32));
    put32(out, static_cast<uint32_t>(ts));
    // Captured and original length are equal because packets are stored uncut.
    put32(out, static_cast<uint32_t>(data.size()));
    put32(out, static_cast<uint32_t>(data.size()));
    const size_t dataStart = out.size();
    out.insert(out.end(), data.begin(), data.end());
    pad4(out, dataStart);
    const auto flags = static_cast<uint32_t>(direction);
    put16(out, 2); // epb_flags
    put16(out, 4);
    put32(out, flags);
    closeBlock(out, start, true);
}

} // namespace capture
