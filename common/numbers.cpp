#include "common/numbers.h"

#include <algorithm>

namespace common {
namespace {

// Large enough for any double in every form below: fixed notation of 1e308
// with its decimals is the longest.
constexpr size_t kBuf = 400;

template <class... Args>
std::string write(double v, Args... args)
{
    char buf[kBuf];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, args...);
    if (ec != std::errc())
        return std::string();
    return std::string(buf, end);
}

} // namespace

std::string shortestNumber(double v) { return write(v); }

std::string generalNumber(double v, int digits) { return write(v, std::chars_format::general, digits < 0 ? 6 : digits); }

std::string fixedNumber(double v, int decimals)
{
    // Fixed notation of a huge value with many decimals would not fit any
    // buffer; no machine text here asks for more than a few.
    return write(v, std::chars_format::fixed, decimals < 0 ? 6 : std::min(decimals, 40));
}

std::string shortestFixedNumber(double v) { return write(v, std::chars_format::fixed); }

std::optional<double> parseNumber(std::string_view text)
{
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    // Out of range ("1e999") is refused too: from_chars leaves no value then.
    if (text.empty() || ec != std::errc() || p != end)
        return std::nullopt;
    return v;
}

} // namespace common
