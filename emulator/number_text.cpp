/*
 * Formats scaled integers by cutting their digit strings, without floating point, so no rounding
 * occurs. The sign is set aside by digitsOf and put back by the callers, and hexText pads
 * separately.
 */
#include "emulator/number_text.h"

#include <algorithm>
#include <cstdio>

namespace emulator {
namespace {

// Magnitude as a digit string; int64 minimum included.
std::string digitsOf(int64_t value)
{
    // Negation happens after the conversion to unsigned, because negating the smallest int64 as a
    // signed value would overflow.
    uint64_t m = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return std::to_string(m);
}

} // namespace

std::string plainDecimal(int64_t value, int decimals, const NumberFormat& fmt)
{
    std::string digits = digitsOf(value);
    // Zeros are added until one digit is left for the whole part: 5 with one decimal becomes "05"
    // and then "0.5". decimals must not be negative, since it is converted to an unsigned length
    // below.
    if (decimals > 0 && digits.size() <= static_cast<size_t>(decimals))
        digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(decimals));
    std::string frac = digits.substr(digits.size() - static_cast<size_t>(decimals));
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    std::string out;
    if (value < 0)
        out.push_back('-');
    out += whole;
    if (!frac.empty())
        out += fmt.decimalPoint + frac;
    return out;
}

std::string groupedOneDecimal(int64_t value, const NumberFormat& fmt)
{
    std::string digits = digitsOf(value);
    if (digits.size() < 2)
        digits = "0" + digits;
    const std::string whole = digits.substr(0, digits.size() - 1);
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A separator goes in wherever the digits still to come are a multiple of three. For
        // "12345" that is at i = 2, giving "12,345".
        if (i != 0 && (whole.size() - i) % 3 == 0)
            grouped += fmt.groupSeparator;
        grouped.push_back(whole[i]);
    }
    std::string out;
    if (value < 0)
        out.push_back('-');
    return out + grouped + fmt.decimalPoint + digits.back();
}

std::string hexText(uint32_t value, int minDigits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", value);
    std::string s(buf);
    // The width is the larger of the natural length and minDigits, rounded up to even: 0x123 with
    // minDigits 3 becomes "0123".
    size_t width = std::max(s.size(), static_cast<size_t>(std::max(minDigits, 0)));
    width += width % 2;
    return std::string(width - s.size(), '0') + s;
}

} // namespace emulator
