#pragma once
// Number texts of the BMS tester tab. The window passes the separators of the
// user's locale; the defaults are those of "en-US". Pure functions, any thread.
#include <cstdint>
#include <string>

namespace emulator {

struct NumberFormat {
    std::string decimalPoint = ".";
    std::string groupSeparator = ",";
};

// value / 10^decimals as a plain decimal number, trailing zeros and a bare
// decimal point dropped: (132, 1) -> "13.2", (130, 1) -> "13", (-5, 1) -> "-0.5".
std::string plainDecimal(int64_t value, int decimals, const NumberFormat& fmt = {});

// value / 10 with exactly one decimal and digit grouping: -125 -> "-12.5",
// 123456 -> "12,345.6".
std::string groupedOneDecimal(int64_t value, const NumberFormat& fmt = {});

// At least `minDigits` upper-case hex digits, always an even count.
std::string hexText(uint32_t value, int minDigits);

} // namespace emulator
