#pragma once
// Number and date forms of waveform files. They are fixed to the "en-US"
// culture on purpose: a file written on a machine with a decimal comma must
// read back anywhere, so nothing here consults the process locale (no
// printf, no iostream formatting, no strtod).
// Pure functions; any thread.
#include "waveform/date_time.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace LTSpice {

struct Culture {
    std::string_view name;
    char decimalSeparator;
    std::array<std::string_view, 7> abbreviatedDayNames;    // from Sunday
    std::array<std::string_view, 12> abbreviatedMonthNames; // from January
};

inline constexpr Culture kEnUs{
    "en-US",
    '.',
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
};

// "{0:D}": plain decimal integer.
std::string FormatInteger(std::int64_t value);

// "{0:eN}": one digit, ".", `digits` digits, "e", sign, at least three
// exponent digits (1.500000e+003). NaN and the infinities as "NaN",
// "Infinity" and "-Infinity".
std::string FormatExponential(double value, int digits);

// "ddd MMM dd HH:mm:ss yyyy", e.g. "Sun Dec 13 21:45:04 2026".
std::string FormatDate(const DateTime& date);

// Parsers; each throws WaveformError on anything that is not entirely the
// form it reads.
// An optionally signed decimal integer that fits 32 bits.
std::int32_t ParseInteger(std::string_view text);
// An optionally signed decimal number with "." and an optional exponent, or
// NaN / Infinity; a value beyond the double range is an error.
double ParseNumber(std::string_view text);
// Exactly the date form; names match without regard to case, and the day
// name must be the day of that date.
DateTime ParseDate(std::string_view text);

} // namespace LTSpice
