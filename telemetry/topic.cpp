/*
 * Escapes names into a form that fits one topic level or one discovery id, and reads levels back.
 * Both escapes share one loop and differ in the mark and in the bytes kept; neither keeps its own
 * mark, which is what makes them reversible. unescapeLevel accepts only what escapeLevel can
 * produce, so a change to keptInLevel or to the hex case affects both.
 */
#include "telemetry/topic.h"

namespace telemetry {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

void appendHex(std::string& out, char prefix, unsigned char b)
{
    out += prefix;
    out += hexDigits[b >> 4];
    out += hexDigits[b & 0x0F];
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // lower case is never produced, so never accepted: one spelling per name
}

bool keptInLevel(unsigned char b)
{
    return b > 0x20 && b < 0x7F && b != '/' && b != '+' && b != '#' && b != '%';
}

bool keptInId(unsigned char b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-';
}

template <typename Kept>
std::string escape(std::string_view name, char prefix, Kept kept)
{
    if (name.empty())
        return std::string(1, prefix);
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (kept(b))
            out += c;
        else
            appendHex(out, prefix, b);
    }
    return out;
}

} // namespace

std::string escapeLevel(std::string_view name)
{
    return escape(name, '%', keptInLevel);
}

std::optional<std::string> unescapeLevel(std::string_view level)
{
    if (level == "%")
        return std::string();
    if (level.empty())
        return std::nullopt;
    std::string out;
    out.reserve(level.size());
    for (size_t i = 0; i < level.size(); ++i) {
        const auto b = static_cast<unsigned char>(level[i]);
        if (b != '%') {
            if (!keptInLevel(b))
                return std::nullopt;
            out += level[i];
            continue;
        }
        // Both digits must lie inside the level: in a%4 the mark is at 1, and 1 + 2 reaches the
        // size 3.
        if (i + 2 >= level.size())
            return std::nullopt;
        const int hi = hexValue(level[i + 1]);
        const int lo = hexValue(level[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // %2F gives 2 * 16 + 15 = 47, the '/'. %41 gives 'A', which needs no escape and is
        // refused.
        const auto v = static_cast<unsigned char>(hi * 16 + lo);
        if (keptInLevel(v))
            return std::nullopt;
        out += static_cast<char>(v);
        i += 2;
    }
    return out;
}

std::string discoveryId(std::string_view name)
{
    return escape(name, '_', keptInId);
}

// station_ is declared before base_ and so is set first; base_ reads it, so that order must stay.
Topics::Topics(std::string_view station) : station_(escapeLevel(station)), base_("kvst/" + station_) {}

} // namespace telemetry
