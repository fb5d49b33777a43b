/*
 * Builds the text line for a frame. describeFrame() picks the shape by kind: headers and records
 * get a name, their decoded fields, the following-frames byte and the CRC state, while noise gets
 * a length and perhaps a hex excerpt. The field decoders read at fixed offsets and rely on the
 * splitter for whole frames. A bad CRC does not stop the decoding; it is only reported at the end
 * of the line.
 */
#include "capture/frame_text.h"

#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/records.h"
#include "tester/text_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace capture {
namespace {

// Pads with zeros to at least the given number of digits: hex(10, 4) gives "000A".
std::string hex(unsigned v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

std::string hexBytes(std::span<const uint8_t> bytes, size_t max)
{
    std::string s;
    for (size_t i = 0; i < bytes.size() && i < max; ++i)
        s += hex(bytes[i], 2);
    // The dots tell a cut excerpt from a complete one.
    if (bytes.size() > max)
        s += "...";
    return s;
}

// Printable ASCII up to the first NUL, other bytes as '.', so a line stays one line.
std::string ascii(const uint8_t* p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n && p[i] != 0; ++i)
        s += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '.';
    return s;
}

// A serial field, as every list and recording shows it.
std::string serial(const uint8_t* p)
{
    const auto* c = reinterpret_cast<const char*>(p);
    // A serial that fills its field has no NUL behind it, so the scan stops after 11 bytes.
    return bus::serialText({c, strnlen(c, 11)});
}

std::string tenths(int v)
{
    char buf[32];
    // The sign is printed on its own because integer division drops it for small values: -5 has a
    // whole part of 0 and would read "0.5" instead of "-0.5".
    std::snprintf(buf, sizeof buf, "%s%d.%d", v < 0 ? "-" : "", std::abs(v) / 10, std::abs(v) % 10);
    return buf;
}

// The frame's length is checked per command before its fields are read, since the length comes
// from the wire. A frame too short for its layout adds no fields here, yet describeFrame() still
// prints its name, length and CRC state. The frame must hold at least two bytes, as the command
// code is read unchecked.
std::string headerFields(std::span<const uint8_t> f)
{
    const uint8_t* p = f.data();
    const size_t n = f.size();
    std::string s;
    switch (p[1]) {
    case bus::QUERY_BALANCER_INFO:
    case bus::UPDATED_BATTERY_PRESET:
        if (n >= 22)
            s += " pid=" + hex(bus::getU16(p + 4), 4) + " serial=" + serial(p + 8);
        break;
    case bus::QUERY_CELL_MEASUREMENTS:
        // Current and system voltage arrive in tenths, so a raw 125 prints as 12.5; the current is
        // signed.
        if (n >= 26)
            s += " setpoint=" + std::to_string(bus::getU16(p + 4)) + "mV current=" + tenths(bus::getI16(p + 6)) +
                 "A sysv=" + tenths(bus::getU16(p + 8)) + "V status=" + hex(bus::getU16(p + 10), 4) +
                 " serial=" + serial(p + 12);
        break;
    case bus::QUERY_CALIBRATION_DATA:
        if (n >= 18)
            s += " serial=" + serial(p + 4);
        break;
    case bus::TEST_CONTROL:
    case bus::ENTER_BOOTLOADER:
        if (n >= 22)
            s += " word=" + ascii(p + 4, 4) + " serial=" + serial(p + 8);
        break;
    case bus::CALIBRATE:
        if (n >= 26)
            s += " target=" + std::to_string(p[4]) + " value=" + std::to_string(bus::getU16(p + 6)) +
                 " step=" + std::to_string(p[8]);
        break;
    case bus::SAVE_CALIBRATION:
        if (n >= 26)
            s += " target=" + std::to_string(p[4]);
        break;
    case bus::START_UPDATE:
    case bus::END_UPDATE:
    case bus::EXIT_BOOTLOADER:
        if (n >= 16)
            s += " word=" + ascii(p + 4, 10);
        break;
    case bus::WRITE_FLASH_BLOCK:
        if (n >= 14) {
            // The image word is big-endian. The cast keeps the top byte's shift out of the sign
            // bit of an int.
            s += " block=" + std::to_string(p[6]) + " force=" + std::to_string(p[7]) +
                 " image=" + hex(static_cast<unsigned>(p[8]) << 24 | p[9] << 16 | p[10] << 8 | p[11], 8);
            // The 16-bit sum of the block's bytes, big-endian, sits before the
            // following-frames byte.
            unsigned sum = 0;
            // Twelve bytes precede the data and four follow it: two of sum, the following-frames
            // byte and the CRC. With n = 272 the loop adds bytes 12 to 267 and the sent sum is in
            // bytes 268 and 269.
            for (size_t i = 12; i < n - 4; ++i)
                sum += p[i];
            const unsigned sent = static_cast<unsigned>(p[n - 4]) << 8 | p[n - 3];
            // Just the low 16 bits are compared: a total of 0x12345 matches a sent 0x2345.
            s += " sum=" + hex(sent, 4) + ((sum & 0xFFFF) == sent ? " sum=ok" : " sum=bad");
        }
        break;
    case bus::CURRENT_GAIN:
        if (n >= 26)
            s += " word=" + ascii(p + 4, 4) + " op=" + std::to_string(p[8]) + " serial=" + serial(p + 12);
        break;
    case bus::REQUEST_METRICS:
        if (n >= 19)
            s += " instance=" + std::to_string(p[4]);
        break;
    default:
        break;
    }
    return s;
}

// The type byte selects the layout. No lengths are checked here, because the splitter sizes a
// record by its type before handing it out.
std::string recordFields(std::span<const uint8_t> r)
{
    const uint8_t* p = r.data();
    std::string s = " id=" + std::to_string(bus::recordId(p));
    switch (p[0]) {
    case bus::RECORD_BALANCER_INFO:
        s += " status=" + hex(p[1], 2) + " serial=" + serial(p + 4) + " pid=" + hex(bus::getU16(p + 16), 4) +
             " capacity=" + std::to_string(bus::getU16(p + 18)) + "Ah fw=" + tester::versionToString(bus::getU32(p + 20)) +
             " boot=" + tester::versionToString(bus::getU32(p + 24)) + " hw=" + std::to_string(p[28]) +
             " bootloader=" + std::to_string(p[29]);
        break;
    case bus::RECORD_CELL_MEASUREMENT: {
        const int32_t packed = bus::getI32(p + 4);
        // The sequence number is the upper half of byte 3: 0x50 gives seq=5.
        s += " seq=" + std::to_string(p[3] >> 4) + " status=" + hex(p[1], 2);
        // A packed word of zero is shown as dashes, so it cannot be mistaken for a decoded
        // reading.
        if (packed == 0)
            s += " voltage=- current=-";
        else
            s += " voltage=" + std::to_string(bus::cellVoltageMv(packed)) +
                 "mV current=" + std::to_string(bus::cellCurrentMa(packed)) + "mA";
        s += " temp=" + tenths(bus::temperatureDeciC(bus::getI16(p + 8))) + "C";
        break;
    }
    case bus::RECORD_CALIBRATION:
        s += " status=" + hex(p[1], 2) + " vgain=" + std::to_string(bus::getU16(p + 4)) +
             " igain=" + std::to_string(bus::getU16(p + 6)) + " ioffset=" + std::to_string(bus::getU16(p + 8));
        break;
    default:
        break;
    }
    return s;
}

} // namespace

std::string commandName(uint8_t code)
{
    // These two codes are named before the table is consulted, so their names do not depend on an
    // entry there.
    if (code == bus::WRITE_FLASH_BLOCK)
        return "WRITE_FLASH_BLOCK";
    if (code == bus::BALANCER_REPLY)
        return "BALANCER_REPLY";
    if (const auto info = bus::commandInfo(code))
        return std::string(info->name);
    return "CMD_0x" + hex(code, 2);
}

std::string recordName(uint8_t type)
{
    switch (type) {
    case bus::RECORD_BALANCER_INFO: return "BALANCER_INFO";
    case bus::RECORD_CELL_MEASUREMENT: return "CELL_MEASUREMENT";
    case bus::RECORD_CALIBRATION: return "CALIBRATION";
    default: return "RECORD_0x" + hex(type, 2);
    }
}

std::string describeFrame(const SplitFrame& frame)
{
    const auto b = frame.bytes;
    const std::string crc = frame.crcOk ? " crc=ok" : " crc=bad";
    switch (frame.kind) {
    case SplitFrame::Kind::Header:
        return commandName(b[1]) + " len=" + std::to_string(b.size()) + headerFields(b) +
               " next=" + std::to_string(b[b.size() - 2]) + crc;
    case SplitFrame::Kind::Record:
        return recordName(b[0]) + recordFields(b) + " next=" + std::to_string(b[b.size() - 2]) + crc;
    case SplitFrame::Kind::Noise: {
        // Noise made up of zeros alone is labelled as the preamble; one nonzero byte turns it into
        // NOISE with its first 16 bytes in hex.
        bool zeros = true;
        for (const uint8_t v : b)
            zeros = zeros && v == 0;
        return (zeros ? std::string("PREAMBLE len=") : std::string("NOISE len=")) + std::to_string(b.size()) +
               (zeros ? "" : " bytes=" + hexBytes(b, 16));
    }
    }
    return {};
}

} // namespace capture
