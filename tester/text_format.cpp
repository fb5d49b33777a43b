#include "tester/text_format.h"

#include <algorithm>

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
    std::string out = "v" + ConvertHex1((v >> 16) & 0xFF, 2) + "." + ConvertHex1((v >> 8) & 0xFF, 2);
    if ((v & 0xFF) != 0xFF)
        out += "-beta" + ConvertHex1(v & 0xFF, 2);
    return out;
}

} // namespace tester
