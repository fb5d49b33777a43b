#pragma once
// Fixed values the text-protocol devices must agree with. They are settings,
// not protocol: change them here, and only together with the device firmware.
#include <array>
#include <cstdint>
#include <string_view>

namespace textproto::settings {

// Two-byte word the device's bootloader waits for; command 0 carries it five
// times, low byte first each time.
inline constexpr uint16_t bootloaderEntryWord = 0xB007;
// How often the word is repeated in the bootloader-entry line.
inline constexpr int bootloaderEntryRepeats = 5;

// A model name a device reports under "ZKT" and the product id it stands for.
struct ZktModel {
    std::string_view name;
    uint16_t productId;
};

// Model names of the device family, compared exactly as received.
inline constexpr std::array<ZktModel, 4> zktModels{{
    {"ZKT-12V", 0x0410}, // 4 cells in series
    {"ZKT-24V", 0x0810}, // 8 cells in series
    {"ZKT-48V", 0x1010}, // 16 cells in series
    {"ZKT-BLE", 0x0090}, // wireless bridge
}};

// Product id that means "unknown"; never a model's id.
inline constexpr uint16_t unknownProductId = 0xFFFF;

static_assert(bootloaderEntryRepeats * 2 == 10, "the bootloader-entry line carries 10 data bytes");

} // namespace textproto::settings
