#pragma once
// In-memory balancer records. Each mirrors its wire record byte for byte so
// that fields can be copied between wire and memory by offset (a request slot
// carries bytes 4-9 of a measurement record unchanged). Filled through the LE
// helpers in bus/bytes.h, never by casting wire buffers.
#include "bus/serial_text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace bus {

struct balancerinfo {
    uint8_t type;          // never filled
    uint8_t status;        // bit 0 measures current, bit 1 high-range sensor
    uint16_t id;           // 12-bit balancer id
    char serial[11];       // battery serial, ASCII
    uint8_t serialEnd;     // always 0
    uint16_t productId;
    uint16_t capacityAh;
    uint32_t fwVersion;
    uint32_t bootVersion;
    uint8_t hwRevision;
    uint8_t inBootloader;  // non-zero while the bootloader runs
    uint8_t following;     // never filled
    uint8_t crc;           // as received, not verified

    // The serial as the lists show it (bus::serialText in bus/serial_text.h).
    std::string serialText() const;
};
static_assert(sizeof(balancerinfo) == 32);

// The serial up to 11 characters, stopping at a NUL, without a copy.
inline std::string_view serialOf(const balancerinfo& i)
{
    return {i.serial, strnlen(i.serial, sizeof i.serial)};
}

static_assert(offsetof(balancerinfo, serial) == 4 && offsetof(balancerinfo, productId) == 16 &&
              offsetof(balancerinfo, fwVersion) == 20 && offsetof(balancerinfo, bootVersion) == 24 &&
              offsetof(balancerinfo, hwRevision) == 28 && offsetof(balancerinfo, crc) == 31);

struct cellmeasurements {
    uint8_t type;          // never filled
    uint8_t status;        // bit 7 test mode, bit 6 as on the wire
    uint16_t id;
    int32_t packed;        // bits 0-11 voltage - 1000 mV, bits 12-31 current mA (signed); 0 = none
    int16_t temperature;   // >> 5 gives 0.1 degC
    uint8_t following;
    uint8_t crc;
};
static_assert(sizeof(cellmeasurements) == 12);
static_assert(offsetof(cellmeasurements, packed) == 4 && offsetof(cellmeasurements, temperature) == 8 &&
              offsetof(cellmeasurements, following) == 10);

struct calibrationdata {
    uint8_t type;
    uint8_t status;
    uint16_t id;
    uint16_t voltageGain;
    uint16_t currentGain;
    uint16_t currentOffset;
    uint8_t following;
    uint8_t crc;
};
static_assert(sizeof(calibrationdata) == 12);
static_assert(offsetof(calibrationdata, voltageGain) == 4 && offsetof(calibrationdata, currentOffset) == 8);

struct batData {
    char serial[12];       // NUL-terminated
    int32_t voltageSum;    // mV
    int32_t current;       // blended, mA
    int32_t currentLow;    // mA
    int32_t currentHigh;   // mA
};
static_assert(sizeof(batData) == 28);

// Decoding of the packed measurement and the temperature word.
inline int cellVoltageMv(int32_t packed) { return (packed & 0xFFF) + 1000; }
inline int cellCurrentMa(int32_t packed) { return packed >> 12; }          // arithmetic shift
inline int temperatureDeciC(int16_t word) { return word >> 5; }             // arithmetic shift
inline int32_t packMeasurement(int voltageMv, int currentMa)
{
    return static_cast<int32_t>((static_cast<uint32_t>(currentMa) << 12) |
                                (static_cast<uint32_t>(voltageMv - 1000) & 0xFFF));
}

inline constexpr int maxBalancers = 255;  // ids 1..255; index 0 unused
inline constexpr int tableSize = 256;
inline constexpr int maxBatteries = 32;

// The record tables. Written by the port thread (receive paths) and read by
// the window thread (poll tick, buttons): every access holds `mutex`, and a
// record is copied in as a whole under it, so a reader never sees half a record.
struct BalancerTables {
    mutable std::mutex mutex;
    std::array<balancerinfo, tableSize> balInfo{};
    std::array<cellmeasurements, tableSize> balancer{};
    std::array<calibrationdata, tableSize> balCalData{};
    std::array<batData, maxBatteries> batteryData{};

    // Zeroes the info and measurement records; calibration records and
    // battery aggregates stay. Caller holds `mutex`.
    void clearData();

    // Copies the 11 serial bytes of balancer `id`'s info record to data[index...].
    // Caller holds `mutex`.
    void replaceSerial(uint8_t* data, int index, int id) const;

    // Files one received wire record (type 1 with 32 bytes, 2 or 8 with 12)
    // under its id; ids of 256 and more are not stored. Caller holds `mutex`.
    void storeBalancerInfo(const uint8_t* rec);
    void storeCellMeasurement(const uint8_t* rec);
    void storeCalibration(const uint8_t* rec);
};

} // namespace bus
