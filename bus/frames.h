#pragma once
// Builders for every frame of the command table. Each returns the whole frame
// at its final length with the CRC in the last byte; the wake-up preamble is
// added by the sender (bus/sender.h), not here. Pure functions, any thread.
#include "bus/commands.h"
#include "bus/records.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bus {

using Frame = std::vector<uint8_t>;

// Generic header: AA, code, 01, L, payload, following-frames byte, CRC (L + 6 bytes).
Frame buildHeader(uint8_t code, std::span<const uint8_t> payload, uint8_t following = 0);

// Writes `text` as ASCII into frame[offset...].
void putAscii(Frame& frame, size_t offset, std::string_view text);

Frame queryBalancerInfo();
Frame queryCellMeasurementsHeader(uint16_t setpointMv, int16_t bmsCurrent, uint16_t systemVoltage, uint16_t bmsStatus);
Frame queryCalibrationDataHeader();
Frame updatedBatteryPreset();

// One 12-byte request slot: byte 1 = status with bit 6 cleared, bytes 4-9 as given
// (zero for calibration slots), byte 10 = type, or 0 for the last slot.
std::array<uint8_t, 12> requestSlot(uint8_t type, uint8_t status, int id, const uint8_t* bytes4to9, bool last);

// Header plus one slot per balancer 1..numCells, as one stream. Caller holds tables.mutex.
Frame cellMeasurementChain(uint16_t setpointMv, uint16_t systemVoltage, int numCells, const BalancerTables& tables);
Frame calibrationChain(int numCells, const BalancerTables& tables);

enum class TestAction { Enable, End, LoadOn, LoadOff };
Frame testControl(TestAction action);

enum class CalibrationStep : uint8_t { Voltage = 1, CurrentGain = 2, CurrentOffset = 3 };
Frame calibrate(uint8_t targetId, uint16_t value, CalibrationStep step);
Frame saveCalibration(uint8_t targetId);
// serial: 11 bytes (each the low 8 bits of a typed character).
Frame setBatteryParameters(uint16_t capacityAh, uint16_t productId, std::span<const uint8_t, 11> serial);
Frame reloadCalibration();

enum class GainOperation : uint8_t { ZeroCurrent = 3, DefaultGain = 4, Increment = 5, Decrement = 6 };
Frame currentGain(GainOperation op, std::span<const uint8_t, 11> batterySerial);

Frame enterBootloader();
Frame startUpdate();
Frame endUpdate();
Frame exitBootloader();
inline constexpr int flashBlockSize = 2048;
inline constexpr int flashBlockFrameSize = 2064;
// block: the 2048 image bytes of this block, already padded with 0xFF past the image.
Frame writeFlashBlock(uint8_t blockNum, bool force, uint32_t imageVersion, std::span<const uint8_t, flashBlockSize> block);

Frame requestMetrics(int instance);

// The deliberately malformed 20000-byte buffer of the "Garbage" button.
Frame garbageBuffer();

// Total length of a header from its first bytes, as receivers size it:
// 16 for 0x21/0x22/0x80, E + 6 for 0x23 (needs 6 bytes), L + 6 otherwise.
// Returns 0 while too few bytes are known.
int headerLength(std::span<const uint8_t> head, bool fixedPresetLength);

// Longest header a reader of the loop takes in; a longer one is dropped and
// the start byte hunted again.
inline constexpr size_t maxHeaderLength = 3000;

// Whether a complete header announces a chain of following records: not one
// of the fixed-size bootloader headers, and a non-zero following-frames byte
// (second to last). False for fewer than 2 bytes.
bool headerStartsChain(std::span<const uint8_t> header);

} // namespace bus
