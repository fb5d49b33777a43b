#pragma once
// Fixed values of the system that the balancer firmware must agree with.
// They are settings, not protocol: change them here, and only together with
// the firmware they talk to. Every word has exactly the length its frame slot
// holds (checked below).
#include <string_view>

namespace bus::settings {

// Serial number the tool uses as bus master (11 ASCII characters) in queries,
// test-mode, calibration and bootloader-entry frames.
inline constexpr std::string_view masterSerial = "KVSTMASTER1";

// TEST_CONTROL action words (4 characters each). "TESTER START" sends the enable word.
inline constexpr std::string_view testEnableWord = "TSEN";   // enter test mode
inline constexpr std::string_view testEndWord = "TSND";      // leave test mode, back to normal work
inline constexpr std::string_view testLoadOnWord = "LDON";   // balancing load on
inline constexpr std::string_view testLoadOffWord = "LDOF";  // balancing load off

// CURRENT_GAIN: one word for all four operations (4 characters).
inline constexpr std::string_view currentGainWord = "CGAN";

// Bootloader words: entry is 4 characters, the others 10.
inline constexpr std::string_view bootloaderEntryWord = "BOOT";
inline constexpr std::string_view updateStartWord = "UPDATESTRT";
inline constexpr std::string_view updateEndWord = "UPDATE_END";
inline constexpr std::string_view bootloaderExitWord = "BOOTL_EXIT";

// Baud rate of the balancer loop.
inline constexpr int baudRate = 250000;

static_assert(masterSerial.size() == 11);
static_assert(testEnableWord.size() == 4 && testEndWord.size() == 4 && testLoadOnWord.size() == 4 &&
              testLoadOffWord.size() == 4 && currentGainWord.size() == 4 && bootloaderEntryWord.size() == 4);
static_assert(updateStartWord.size() == 10 && updateEndWord.size() == 10 && bootloaderExitWord.size() == 10);

} // namespace bus::settings
