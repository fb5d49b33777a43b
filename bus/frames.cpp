/*
 * Builds the frames the bus carries and works out the length of received headers. Builders start
 * from a zeroed envelope of start byte, code, a fixed 0x01 and payload length, fill in the
 * payload, and seal the frame with a CRC in its last byte. The byte before the CRC names the
 * record type that follows, or is 0 for none. Request chains append one 12-byte slot per balancer
 * to a sealed header, each slot with its own CRC.
 */
#include "bus/frames.h"

#include "bus/bytes.h"
#include "bus/crc8.h"
#include "bus/settings.h"

#include <algorithm>
#include <cstring>

namespace bus {
namespace {

// Allocates a frame of `total` bytes with the fixed envelope fields set.
Frame envelope(uint8_t code, size_t total, uint8_t length)
{
    Frame f(total, 0);
    f[0] = startByte;
    f[1] = code;
    f[2] = 0x01;
    f[3] = length;
    return f;
}

// Must be the last step of a builder, since a byte changed afterwards no longer matches the CRC.
void seal(Frame& f) { calcCRC(f.data(), f.size() - 1); }

// The 16-byte payload shared by QUERY_BALANCER_INFO and UPDATED_BATTERY_PRESET.
Frame masterIdentityFrame(uint8_t code)
{
    // 22 bytes are 4 in front, 16 of payload, the following byte and the CRC. Bytes not written
    // here stay zero.
    Frame f = envelope(code, 22, 16);
    putU16(&f[4], 0xE4A3);
    putAscii(f, 8, settings::masterSerial);
    seal(f);
    return f;
}

// 16-byte bootloader frames carrying a 10-character word.
Frame wordFrame10(uint8_t code, std::string_view word)
{
    Frame f = envelope(code, 16, 10);
    putAscii(f, 4, word);
    seal(f);
    return f;
}

// 22-byte frames with a 4-character word and masterSerial (TEST_CONTROL, ENTER_BOOTLOADER).
Frame wordFrame4(uint8_t code, std::string_view word)
{
    Frame f = envelope(code, 22, 16);
    putAscii(f, 4, word);
    putAscii(f, 8, settings::masterSerial);
    seal(f);
    return f;
}

} // namespace

// Writes neither terminator nor padding and does no bounds check, so the caller must make sure
// that offset plus text fits the frame.
void putAscii(Frame& frame, size_t offset, std::string_view text)
{
    std::copy(text.begin(), text.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
}

Frame buildHeader(uint8_t code, std::span<const uint8_t> payload, uint8_t following)
{
    // The length field is one byte, so a longer payload is cut to 255. A payload of 2 gives 8
    // bytes, with the following type at index 6 and the CRC at 7.
    const size_t len = std::min<size_t>(payload.size(), 255);
    Frame f = envelope(code, len + 6, static_cast<uint8_t>(len));
    std::copy_n(payload.begin(), len, f.begin() + 4);
    f[4 + len] = following;
    seal(f);
    return f;
}

Frame queryBalancerInfo() { return masterIdentityFrame(QUERY_BALANCER_INFO); }
Frame updatedBatteryPreset() { return masterIdentityFrame(UPDATED_BATTERY_PRESET); }

Frame queryCellMeasurementsHeader(uint16_t setpointMv, int16_t bmsCurrent, uint16_t systemVoltage, uint16_t bmsStatus)
{
    Frame f = envelope(QUERY_CELL_MEASUREMENTS, 26, 20);
    putU16(&f[4], setpointMv);
    // The cast keeps the two's complement bits, so -1 goes out as FF FF.
    putU16(&f[6], static_cast<uint16_t>(bmsCurrent));
    putU16(&f[8], systemVoltage);
    putU16(&f[10], bmsStatus);
    putAscii(f, 12, settings::masterSerial);
    // Announces the slots that cellMeasurementChain appends. The header's CRC covers the header
    // alone, so appending them does not disturb it.
    f[24] = RECORD_CELL_MEASUREMENT;
    seal(f);
    return f;
}

Frame queryCalibrationDataHeader()
{
    Frame f = envelope(QUERY_CALIBRATION_DATA, 18, 12);
    putAscii(f, 4, settings::masterSerial);
    f[16] = RECORD_CALIBRATION;
    seal(f);
    return f;
}

// Builds one 12-byte slot. Null for bytes4to9 leaves those six bytes zero; otherwise the pointer
// must give six readable bytes.
std::array<uint8_t, 12> requestSlot(uint8_t type, uint8_t status, int id, const uint8_t* bytes4to9, bool last)
{
    std::array<uint8_t, 12> s{};
    s[0] = type;
    // Clears bit 6 and keeps the others, so 0xC1 becomes 0x81.
    s[1] = status & 0xBF;
    putU16(&s[2], static_cast<uint16_t>(id));
    if (bytes4to9)
        std::memcpy(&s[4], bytes4to9, 6);
    // Each slot announces the next one by repeating the type; 0 in the last slot ends the chain.
    s[10] = last ? 0 : type;
    calcCRC(s.data(), 11);
    return s;
}

namespace {
template <typename SlotFn>
Frame chain(Frame header, int numCells, SlotFn slotFor)
{
    const size_t headerSize = header.size();
    // A negative count is raised to 0 before the cast, which would otherwise turn it into an
    // enormous size.
    header.resize(headerSize + 12 * static_cast<size_t>(std::max(numCells, 0)));
    for (int id = 1; id <= numCells; ++id) {
        const auto s = slotFor(id, id == numCells);
        // Ids start at 1, so slot 3 behind a 26-byte header begins at byte 50.
        std::copy(s.begin(), s.end(), header.begin() + static_cast<std::ptrdiff_t>(headerSize + 12 * (id - 1)));
    }
    return header;
}
} // namespace

// Takes no lock itself: the caller passes a private snapshot or holds the tables' mutex while the
// port thread may be storing records.
Frame cellMeasurementChain(uint16_t setpointMv, uint16_t systemVoltage, int numCells, const BalancerTables& tables)
{
    // The count also indexes the tables, so it is limited to the highest id they hold.
    numCells = std::min(numCells, maxBalancers);
    return chain(queryCellMeasurementsHeader(setpointMv, 0, systemVoltage, 0), numCells, [&](int id, bool last) {
        const auto& m = tables.balancer[static_cast<size_t>(id)];
        uint8_t body[6];
        // Sends each balancer its stored reading back: four bytes of packed measurement, then two
        // of temperature, filling slot bytes 4 to 9.
        putU32(body, static_cast<uint32_t>(m.packed));
        putU16(body + 4, static_cast<uint16_t>(m.temperature));
        return requestSlot(RECORD_CELL_MEASUREMENT, m.status, id, body, last);
    });
}

Frame calibrationChain(int numCells, const BalancerTables& tables)
{
    numCells = std::min(numCells, maxBalancers);
    return chain(queryCalibrationDataHeader(), numCells, [&](int id, bool last) {
        // The status comes from the measurement table here too; the slot carries no other data.
        return requestSlot(RECORD_CALIBRATION, tables.balancer[static_cast<size_t>(id)].status, id, nullptr, last);
    });
}

Frame testControl(TestAction action)
{
    std::string_view word = settings::testEnableWord;
    switch (action) {
    case TestAction::Enable: word = settings::testEnableWord; break;
    case TestAction::End: word = settings::testEndWord; break;
    case TestAction::LoadOn: word = settings::testLoadOnWord; break;
    case TestAction::LoadOff: word = settings::testLoadOffWord; break;
    }
    // An action that matches no case keeps the enable word set at the top.
    return wordFrame4(TEST_CONTROL, word);
}

Frame calibrate(uint8_t targetId, uint16_t value, CalibrationStep step)
{
    Frame f = envelope(CALIBRATE, 26, 20);
    f[4] = targetId;
    putU16(&f[6], value);
    f[8] = static_cast<uint8_t>(step);
    putAscii(f, 12, settings::masterSerial);
    seal(f);
    return f;
}

Frame saveCalibration(uint8_t targetId)
{
    Frame f = envelope(SAVE_CALIBRATION, 26, 20);
    f[4] = targetId;
    putAscii(f, 12, settings::masterSerial);
    seal(f);
    return f;
}

Frame setBatteryParameters(uint16_t capacityAh, uint16_t productId, std::span<const uint8_t, 11> serial)
{
    Frame f = envelope(SET_BATTERY_PARAMETERS, 22, 16);
    putU16(&f[4], capacityAh);
    putU16(&f[6], productId);
    // The 11 serial bytes fill 8 to 18, and byte 19, the last of the payload, stays zero.
    std::copy(serial.begin(), serial.end(), f.begin() + 8);
    seal(f);
    return f;
}

Frame reloadCalibration()
{
    Frame f = envelope(RELOAD_CALIBRATION, 16, 10);
    seal(f);
    return f;
}

Frame currentGain(GainOperation op, std::span<const uint8_t, 11> batterySerial)
{
    Frame f = envelope(CURRENT_GAIN, 26, 20);
    putAscii(f, 4, settings::currentGainWord);
    f[8] = static_cast<uint8_t>(op);
    // Only the two stepping operations carry a 2 here; any other operation sends 0.
    f[10] = (op == GainOperation::Increment || op == GainOperation::Decrement) ? 2 : 0;
    std::copy(batterySerial.begin(), batterySerial.end(), f.begin() + 12);
    seal(f);
    return f;
}

Frame enterBootloader() { return wordFrame4(ENTER_BOOTLOADER, settings::bootloaderEntryWord); }
Frame startUpdate() { return wordFrame10(START_UPDATE, settings::updateStartWord); }
Frame endUpdate() { return wordFrame10(END_UPDATE, settings::updateEndWord); }
Frame exitBootloader() { return wordFrame10(EXIT_BOOTLOADER, settings::bootloaderExitWord); }

Frame writeFlashBlock(uint8_t blockNum, bool force, uint32_t imageVersion, std::span<const uint8_t, flashBlockSize> block)
{
    // The real payload length does not fit one byte, so byte 3 holds 0xFF and bytes 4 and 5 carry
    // 2058 as 0x08 0x0A.
    Frame f = envelope(WRITE_FLASH_BLOCK, flashBlockFrameSize, 0xFF);
    constexpr int extendedLength = flashBlockFrameSize - 6; // 2058: bytes 4 .. 2061
    f[4] = static_cast<uint8_t>(extendedLength >> 8);
    f[5] = static_cast<uint8_t>(extendedLength);
    f[6] = blockNum;
    f[7] = force ? 1 : 0;
    // The version goes out high byte first, unlike the fields written with putU16: 0x000102FF
    // becomes 00 01 02 FF.
    f[8] = static_cast<uint8_t>(imageVersion >> 24);
    f[9] = static_cast<uint8_t>(imageVersion >> 16);
    f[10] = static_cast<uint8_t>(imageVersion >> 8);
    f[11] = static_cast<uint8_t>(imageVersion);
    unsigned sum = 0;
    for (size_t i = 0; i < block.size(); ++i) {
        f[12 + i] = block[i];
        sum += block[i];
    }
    // Only the low 16 bits of the sum are sent. A full block can add up to far more than 65535, so
    // a comparison must use the same 16 bits.
    f[2060] = static_cast<uint8_t>(sum >> 8);
    f[2061] = static_cast<uint8_t>(sum);
    f[2062] = 0;
    seal(f);
    return f;
}

Frame requestMetrics(int instance)
{
    Frame f = envelope(REQUEST_METRICS, 19, 13);
    f[4] = static_cast<uint8_t>(instance);
    // Six identical pairs fill bytes 5 to 16, which with the instance byte makes the 13 bytes of
    // payload.
    for (int i = 0; i < 6; ++i) {
        f[5 + 2 * i] = 0x04;
        f[6 + 2 * i] = 0x00;
    }
    seal(f);
    return f;
}

Frame garbageBuffer()
{
    Frame f(20000, 0);
    f[0] = startByte;
    f[1] = ENTER_BOOTLOADER;
    // This buffer is not sealed like the others: its CRC covers only the first two bytes and sits
    // at index 2, where envelope puts 0x01.
    f[2] = crc8(f.data(), 2);
    f[3] = 16;
    putAscii(f, 4, settings::bootloaderEntryWord);
    putAscii(f, 8, settings::masterSerial);
    f[21] = 0xCC;
    return f;
}

// Returns the full header length including the CRC, or 0 while too few bytes are in to tell. Flash
// blocks need six bytes, other codes with a length field four.
int headerLength(std::span<const uint8_t> head, bool fixedPresetLength)
{
    if (head.size() < 2)
        return 0;
    const uint8_t code = head[1];
    if (code == START_UPDATE || code == END_UPDATE || code == BALANCER_REPLY)
        return 16;
    // Without the flag the preset's length comes from its own length byte, which also gives 22 for
    // a payload of 16.
    if (fixedPresetLength && code == UPDATED_BATTERY_PRESET)
        return 22;
    if (code == WRITE_FLASH_BLOCK)
        return head.size() >= 6 ? head[4] * 256 + head[5] + 6 : 0;
    return head.size() >= 4 ? head[3] + 6 : 0;
}

// Expects exactly one whole header, because it reads the byte before the CRC by counting back from
// the end. The codes listed as fixed start no chain, whatever that byte holds.
bool headerStartsChain(std::span<const uint8_t> header)
{
    if (header.size() < 2)
        return false;
    const uint8_t code = header[1];
    const bool fixed = code == START_UPDATE || code == END_UPDATE || code == BALANCER_REPLY || code == WRITE_FLASH_BLOCK;
    return !fixed && header[header.size() - 2] != 0;
}

} // namespace bus
