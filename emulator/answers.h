#pragma once
// The records the emulated balancers answer with, built straight into the
// answer buffer. Pure functions, any thread.
#include "emulator/cell_editing.h"
#include "emulator/presets.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace emulator {

// Balancer info record (type 1), by offset.
namespace infoRecord {
inline constexpr size_t type = 0;
inline constexpr size_t status = 1;
inline constexpr size_t id = 2;            // u16, byte 3 stays 0
inline constexpr size_t serial = 4;        // 10 characters of the battery serial
inline constexpr size_t batteryDigit = 14; // its 11th character: "1" + battery index
inline constexpr size_t productId = 16;    // u16
inline constexpr size_t capacityAh = 18;   // u16
inline constexpr size_t fwVersion = 20;    // u32
inline constexpr size_t bootVersion = 24;  // u32
inline constexpr size_t hwRevision = 28;
inline constexpr size_t bootloaderActive = 29;
inline constexpr size_t following = 30;
inline constexpr size_t crc = 31;
inline constexpr size_t size = 32;
} // namespace infoRecord

// Cell measurement record (type 2), by offset.
namespace cellRecord {
inline constexpr size_t type = 0;
inline constexpr size_t status = 1;
inline constexpr size_t id = 2;          // low 8 bits of the id
inline constexpr size_t idHigh = 3;      // bits 0-3 high id bits, bits 4-7 sequence counter
inline constexpr size_t packed = 4;      // u32
inline constexpr size_t temperature = 8; // i16
inline constexpr size_t following = 10;
inline constexpr size_t crc = 11;
inline constexpr size_t size = 12;
} // namespace cellRecord

// Firmware minor version the records report, whatever cbFwVersion shows.
inline constexpr int fwver = 2;
// v01.02 (bits 16-23 major, 8-15 minor, 0-7 0xFF) and v02.00-beta06.
inline constexpr uint32_t reportedFwVersion = 0x00010000u | (fwver << 8) | 0xFFu;
inline constexpr uint32_t reportedBootVersion = 0x00020006u;
// Capacities below this are reported as this.
inline constexpr int minReportedCapacityAh = 50;
// Status byte of every emulated cell measurement.
inline constexpr uint8_t measurementStatus = 0x40;

// The values one measurement answer sends for every battery: cells past the
// preset's count are 0.
struct MeasurementSet {
    std::array<int32_t, maxCellsPerBattery> voltage{};  // mV
    std::array<int32_t, maxCellsPerBattery> temp{};     // 0.1 degC
    int32_t current = 0;                                // mA
};
MeasurementSet measurementsFrom(const CellValues& cells, int cellsInSeries);

// Packed measurement and temperature word as they go on the wire.
uint32_t packedMeasurement(int voltageMv, int currentMa);
uint16_t temperatureWord(int temperatureDeciC);

// Appends cellsInSeries x numbat balancer info records, battery by battery,
// the last with following-frames byte 0. Nothing for numbat <= 0.
void appendBalancerInfoRecords(std::vector<uint8_t>& out, const BatteryPresetInfo& preset,
                               const BatterySerial& serial, int numbat);

// Appends cellsInSeries x numbat cell measurement records. idHighBits is the
// low nibble of byte 3 of the last request slot; seqNum goes into the high
// nibble.
void appendCellMeasurementRecords(std::vector<uint8_t>& out, const MeasurementSet& values, int cellsInSeries,
                                  int numbat, uint8_t idHighBits, uint8_t seqNum);
// The same with values of their own for each battery (one set per battery);
// the balancer `silentId` (0: none) leaves its record out, and the record
// before it then ends the chain where it was the last.
void appendCellMeasurementRecords(std::vector<uint8_t>& out, std::span<const MeasurementSet> batteries,
                                  int cellsInSeries, uint8_t idHighBits, uint8_t seqNum, int silentId = 0);

// Gives a share (0...1) of the `recordSize`-byte records from out[start] on a
// wrong CRC, evenly spread: `carry` holds the fraction between answers, so a
// share of 0.25 spoils every fourth record over any run of answers.
void spoilCrcShare(std::vector<uint8_t>& out, size_t start, size_t recordSize, double share, double& carry);

} // namespace emulator
