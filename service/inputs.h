#pragma once
// The checks of the calibration and battery-parameter text boxes. Each takes
// the text as typed (UTF-16, as the widget holds it) and returns how the box
// is to look and, when the input is good, the value to send. Pure functions,
// any thread.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace service {

enum class BoxColour { Unchanged, Black, Red };

struct BoxFeedback {
    BoxColour colour = BoxColour::Unchanged;
    std::optional<std::u16string> text; // replaces the box's text when set

    bool operator==(const BoxFeedback&) const = default;
};

// A checked measured value for a CALIBRATE frame.
struct MeasuredInput {
    BoxFeedback box;
    std::optional<uint16_t> value; // nothing is sent without it
};

// Reads a decimal number the way the user's locale writes it; empty when the
// text is no number.
using LocaleNumberReader = std::function<std::optional<double>(std::u16string_view)>;

// "Cell voltage" in volts to millivolts: digits, "." and "," only, then read
// in the user's locale, times 1000 in single precision, truncated. A value
// beyond the 16-bit field is refused rather than wrapped.
MeasuredInput cellVoltageMv(std::u16string_view text, bool rowSelected, const LocaleNumberReader& read);

// "2:Current" in amperes to tenths of an ampere, independent of the locale:
// 5 -> 50, 5.2 -> 52, 5,25 -> 52, 12.345 -> 123. Refused beyond 16 bits.
MeasuredInput currentTenthsA(std::u16string_view text, bool rowSelected);

struct BatteryParameters {
    uint16_t capacityAh = 0;
    uint16_t productId = 0;
    std::array<uint8_t, 11> serial{};

    bool operator==(const BatteryParameters&) const = default;
};

struct BatteryParametersCheck {
    BoxFeedback serial;
    BoxFeedback capacity;
    BoxFeedback productId;
    std::optional<BatteryParameters> params; // send SET_BATTERY_PARAMETERS when set
};

inline constexpr int maxCapacityAh = 1000;

// Serial (exactly 11 characters), capacity (digits, at most 1000 Ah) and
// product id (4 hexadecimal digits), checked in that order; the first
// failure stops the checks.
BatteryParametersCheck checkBatteryParameters(std::u16string_view serial, std::u16string_view capacity,
                                              std::u16string_view productId);

} // namespace service
