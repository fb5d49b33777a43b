/*
 * Reads typed numbers with two degrees of strictness. parseInteger takes nothing but an optional
 * minus and digits within 32 bits, and isInteger and batteryCountEntered are built on it.
 * readBatteryCount is the lenient reader, which tolerates surrounding blanks, either sign and a
 * fraction after a point or a comma.
 */
#include "emulator/integer_text.h"

#include "emulator/presets.h"

#include <limits>

namespace emulator {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<int32_t> parseInteger(std::string_view s)
{
    bool negative = false;
    if (!s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    // Checked after the sign is removed, so a lone "-" is refused as well as an empty text.
    if (s.empty())
        return std::nullopt;
    // Accumulate towards the limit of the sign so that INT32_MIN is reachable.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    // Testing the limit after each digit stops the loop long before 64 bits could overflow,
    // however long the text is.
    int64_t value = 0;
    for (char c : s) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

bool isInteger(std::string_view s) { return parseInteger(s).has_value(); }

std::optional<std::string> batteryCountEntered(std::string_view text)
{
    const auto value = parseInteger(text);
    if (!value)
        return std::nullopt;
    if (*value >= maxBatteries)
        return std::to_string(maxBatteries);
    return std::string(text);
}

std::optional<BatteryCount> readBatteryCount(std::string_view text)
{
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);

    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int64_t whole = 0;
    bool digits = false;
    size_t i = 0;
    // Digits beyond the saturation point are still scanned for validity. "123" leaves whole at 12,
    // which is enough to be capped, while "123x" is refused below.
    for (; i < text.size() && isDigit(text[i]); ++i) {
        digits = true;
        if (whole <= maxBatteries)  // saturate: only "above 10 or not" matters past here
            whole = whole * 10 + (text[i] - '0');
    }
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        for (++i; i < text.size() && isDigit(text[i]); ++i)
            digits = true;
    }
    // A digit on either side of the separator is enough: ".5" reads as 0 and "7," as 7, but "."
    // alone is refused. Stopping before the end means a foreign character was met.
    if (!digits || i != text.size())
        return std::nullopt;
    // A saturated negative is not exact, "-500" giving -50, but its being below zero is all that
    // is needed to yield no records.
    if (negative)
        return BatteryCount{static_cast<int>(-whole), false};
    if (whole > maxBatteries)
        return BatteryCount{maxBatteries, true};
    return BatteryCount{static_cast<int>(whole), false};
}

} // namespace emulator
