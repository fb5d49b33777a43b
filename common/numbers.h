#pragma once
// Numbers that machines read: files, database parameters, network lines,
// reports. Written with std::to_chars and read with std::from_chars, so the
// decimal point is '.' whatever locale the process runs under (a Qt program
// takes the user's at start, and a German one writes "3,298" through printf).
// Numbers shown to people in the window keep following the locale; they do
// not come through here.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace common {

// The shortest text that reads back to exactly `v` ("0.1", "1e+20", "nan", "-inf").
std::string shortestNumber(double v);
// As printf's "%.<digits>g" writes it in the C locale.
std::string generalNumber(double v, int digits);
// As printf's "%.<decimals>f" writes it in the C locale.
std::string fixedNumber(double v, int decimals);
// Without an exponent, with as few decimals as read back to exactly `v`.
std::string shortestFixedNumber(double v);

// The whole of `text` as a number, or nothing: no blanks, no '+', no
// trailing junk ("3,298" is refused, not read as 3). Accepts what the writers
// above write, "inf", "infinity" and "nan" in any case included.
std::optional<double> parseNumber(std::string_view text);

// The whole of `text` as an integer of type T in `base`, or nothing (also when it does not fit).
template <class T>
std::optional<T> parseInteger(std::string_view text, int base = 10)
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    T v{};
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v, base);
    if (text.empty() || ec != std::errc() || p != end)
        return std::nullopt;
    return v;
}

} // namespace common
