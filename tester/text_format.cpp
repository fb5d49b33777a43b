/*
 * Builds hex and version texts digit by digit from a lookup table, in fixed buffers.
 */
#include "tester/text_format.h"

#include <algorithm>
#include <string_view>

namespace tester {

std::string ConvertHex1(uint64_t value, int minDigits)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    char buf[16];
    int n = 0;
    do {
        buf[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);

    // A 64-bit value has at most 16 digits, so buf suffices; a negative minDigits counts as 0 and
    // an odd width grows by one.
    int width = std::max(n, std::clamp(minDigits, 0, 64));
    if (width % 2 != 0)
        ++width;
    std::string out(static_cast<size_t>(width - n), '0');
    out.reserve(static_cast<size_t>(width));
    while (n > 0)
        out.push_back(buf[--n]);
    return out;
}

std::string versionToString(uint32_t v)
{
    if ((v & 0xFFFFFF) == 0xFFFFFF)
        return "---";
    // Built in place: this runs twice per balancer on every poll tick.
    static constexpr char digits[] = "0123456789ABCDEF";
    char buf[16];
    size_t n = 0;
    auto hex2 = [&](uint32_t byte) {
        buf[n++] = digits[(byte >> 4) & 0xF];
        buf[n++] = digits[byte & 0xF];
    };
    buf[n++] = 'v';
    hex2(v >> 16);
    buf[n++] = '.';
    hex2(v >> 8);
    // 0x000102FF gives "v01.02", 0x00010203 gives "v01.02-beta03"; that longer form takes 13 of
    // the 16 characters.
    if ((v & 0xFF) != 0xFF) {
        for (char c : std::string_view("-beta"))
            buf[n++] = c;
        hex2(v);
    }
    return std::string(buf, n);
}

} // namespace tester
