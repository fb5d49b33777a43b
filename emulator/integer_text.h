#pragma once
// Reading the numbers users type into the BMS tester's text fields. Pure
// functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

// An integer text: not empty, an optional leading "-", at least one digit and
// nothing but digits after it ("0042" and "-7" pass; "+3", " 3", "3.5" fail).
// A value outside the 32-bit range is refused too, so that no caller has to
// cope with an overflow.
bool isInteger(std::string_view s);

// The value of a text isInteger accepts; nullopt otherwise.
std::optional<int32_t> parseInteger(std::string_view s);

// tbNumBat_EnterKeyPressed: for a text isInteger accepts, the text that both
// tbNumBat and tbSentBMSInfoBattInParallel then show ("10" for 10 or more, the
// text unchanged below that, including "0" and negatives); nullopt when the
// text is refused and nothing changes.
std::optional<std::string> batteryCountEntered(std::string_view text);

// How the responder reads tbNumBat at each request: a decimal number whose
// fractional part is dropped, at most maxBatteries. A text that is no number
// gives nullopt. Values too large for any integer read as "above 10".
struct BatteryCount {
    int numbat;   // 10 at most; 0 or less means no records
    bool capped;  // the text held more than 10: tbNumBat is to read "10"
};
std::optional<BatteryCount> readBatteryCount(std::string_view text);

} // namespace emulator
