#pragma once
// Every command code used on the balancer bus, with its trace text, its total
// frame length and whether its sender puts the wake-up preamble in front.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace bus {

enum Command : uint8_t {
    QUERY_BALANCER_INFO = 0x01,
    QUERY_CELL_MEASUREMENTS = 0x02,
    QUERY_CALIBRATION_DATA = 0x08,
    TEST_CONTROL = 0x10,
    CALIBRATE = 0x11,
    SAVE_CALIBRATION = 0x12,
    SET_BATTERY_PARAMETERS = 0x13,
    RELOAD_CALIBRATION = 0x14,
    ENTER_BOOTLOADER = 0x20,
    START_UPDATE = 0x21,
    END_UPDATE = 0x22,
    WRITE_FLASH_BLOCK = 0x23,
    EXIT_BOOTLOADER = 0x24,
    CURRENT_GAIN = 0x30,
    UPDATED_BATTERY_PRESET = 0x31,
    REQUEST_METRICS = 0x50,
    BALANCER_REPLY = 0x80, // balancers to master only; a 16-byte frame nobody reads
};

// Record types of following frames and their sizes.
enum RecordType : uint8_t { RECORD_BALANCER_INFO = 1, RECORD_CELL_MEASUREMENT = 2, RECORD_CALIBRATION = 8 };
inline constexpr int balancerInfoRecordSize = 32;
inline constexpr int cellMeasurementRecordSize = 12;
inline constexpr int calibrationRecordSize = 12;
// Size of a following frame of the given record type; 0 for a type whose
// frames cannot be delimited.
constexpr size_t recordSizeOfType(uint8_t type)
{
    switch (type) {
    case RECORD_BALANCER_INFO: return balancerInfoRecordSize;
    case RECORD_CELL_MEASUREMENT: return cellMeasurementRecordSize;
    case RECORD_CALIBRATION: return calibrationRecordSize;
    default: return 0;
    }
}

inline constexpr uint8_t startByte = 0xAA;
inline constexpr int wakeupPreambleSize = 10;

struct CommandInfo {
    uint8_t code;
    std::string_view name;   // the trace text
    int totalBytes;          // header length; request chains add 12 bytes per slot
    bool preamble;           // sent with the wake-up preamble
};

std::optional<CommandInfo> commandInfo(uint8_t code);

} // namespace bus
