/*
 * Looks up a command's trace text, frame length and preamble flag by its code. The rows sit in a
 * constant table that is searched from the front, and an unknown code gives an empty optional.
 */
#include "bus/commands.h"

#include <array>

namespace bus {
namespace {

// The array size must match the number of rows. With too few rows the rest would be zeroed, and a
// lookup of code 0 would then succeed.
constexpr std::array<CommandInfo, 17> table{{
    {QUERY_BALANCER_INFO, "QUERY_BALANCER_INFO", 22, true},
    {QUERY_CELL_MEASUREMENTS, "QUERY_CELL_MEASUREMENTS", 26, true},
    {QUERY_CALIBRATION_DATA, "QUERY_CALIBRATION_DATA", 18, true},
    {TEST_CONTROL, "TEST_CONTROL", 22, true},
    {CALIBRATE, "CALIBRATE", 26, true},
    {SAVE_CALIBRATION, "SAVE_CALIBRATION", 26, true},
    {SET_BATTERY_PARAMETERS, "SET_BATTERY_PARAMETERS", 22, true},
    {RELOAD_CALIBRATION, "RELOAD_CALIBRATION", 16, true},
    {ENTER_BOOTLOADER, "ENTER_BOOTLOADER", 22, true},
    {START_UPDATE, "START_UPDATE", 16, false},
    {END_UPDATE, "END_UPDATE", 16, false},
    {WRITE_FLASH_BLOCK, "WRITE FLASH BLOCK", 2064, false},
    {EXIT_BOOTLOADER, "EXIT_BOOTLOADER", 16, true},
    {CURRENT_GAIN, "CURRENT_GAIN", 26, true},
    {UPDATED_BATTERY_PRESET, "UPDATED_BATTERY_PRESET", 22, true},
    {REQUEST_METRICS, "REQUEST_METRICS", 19, true},
    {BALANCER_REPLY, "", 16, false},
}};

} // namespace

std::optional<CommandInfo> commandInfo(uint8_t code)
{
    for (const auto& c : table)
        if (c.code == code)
            return c;
    return std::nullopt;
}

} // namespace bus
